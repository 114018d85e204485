-- Sign-ups bounded per source address as well as in total, the
-- administrator's own sign-ups unbounded; the memory all the accounts and
-- the sign-up role hold together bounded, and the time one session may stay
-- near its own limit; the notification queue's holder told apart from a
-- session that merely ran long while someone else filled the queue.
-- Run as a superuser (scripts/pg/migrate.sh).

INSERT INTO vt.settings VALUES
  ('signups_per_hour_per_address', '20'),  -- new accounts an hour from one address (the server's own sessions are one)
  ('memory_near_seconds', '30'),           -- a session above half of backend_memory_mb longer than this is ended
  ('notify_queue_ceiling', '0.1')          -- share past which the oldest holder is ended whatever filled the queue
ON CONFLICT (key) DO NOTHING;
-- All the app's sessions together: a quarter of this machine's memory.
INSERT INTO vt.settings
  SELECT 'sessions_memory_mb',
         coalesce((substring(pg_read_file('/proc/meminfo', 0, 4096, true) FROM 'MemTotal:\s+([0-9]+) kB')::bigint
                   / 1024 / 4)::text, '4096')
ON CONFLICT (key) DO NOTHING;

-- ---------------------------------------------------------------- sign-ups
-- Each sign-up, with the address it came from (NULL: a session on the server itself).
CREATE TABLE vt.signups (
  at     timestamptz NOT NULL DEFAULT now(),
  source inet
);
CREATE INDEX signups_at ON vt.signups (at);
ALTER TABLE vt.signups OWNER TO vt_rolemgr;
GRANT SELECT ON vt.settings TO vt_rolemgr;

-- As before, with the pace checked per address too; the administrator's
-- sign-up (scripts/pg/create-account.sh, as a superuser) is never refused
-- for the pace.
CREATE OR REPLACE FUNCTION vt.sign_up(p_email text, p_name text, p_verifier text) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp SET lock_timeout = '5s' AS $$
DECLARE r text; u text; pace int; per_address int; src inet := inet_client_addr();
        admin boolean := (SELECT rolsuper FROM pg_roles WHERE rolname = session_user);
BEGIN
  IF NOT vt.is_scram_verifier(p_verifier) THEN
    RETURN vt.fail('invalid-argument', 'Credenziali non valide.');
  END IF;
  IF coalesce(btrim(p_email), '') !~ '^[^@\s]+@[^@\s]+$' THEN RETURN vt.fail('invalid-email', 'Email non valida.'); END IF;
  PERFORM pg_advisory_xact_lock(hashtextextended('vt.sign_up', 0));
  IF NOT coalesce(admin, false) THEN
    SELECT coalesce(max(value) FILTER (WHERE key = 'signups_per_hour'), '60')::int,
           coalesce(max(value) FILTER (WHERE key = 'signups_per_hour_per_address'), '20')::int
      INTO pace, per_address FROM vt.settings;
    IF (SELECT count(*) FROM vt.signups WHERE at > now() - interval '1 hour' AND source IS NOT DISTINCT FROM src)
       >= per_address THEN
      RETURN vt.fail('resource-exhausted',
                     'Troppi nuovi account da questo computer in poco tempo: riprova fra un''ora.');
    END IF;
    IF (SELECT count(*) FROM vt.accounts WHERE created_at > now() - interval '1 hour') >= pace THEN
      RETURN vt.fail('resource-exhausted', 'Troppi nuovi account sul server condiviso in poco tempo: riprova fra un''ora.');
    END IF;
  END IF;
  r := 'vtu_' || left(encode(sha256(convert_to(current_database() || E'\n' || lower(btrim(p_email)), 'UTF8')), 'hex'), 40);
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r) THEN
    RETURN vt.fail('email-already-in-use', 'Esiste già un account con questa email.');
  END IF;
  u := vt.new_id(28);
  EXECUTE format('CREATE ROLE %I LOGIN CONNECTION LIMIT 10 PASSWORD %L IN ROLE vt_user', r, p_verifier);
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), r);
  INSERT INTO vt.accounts (role_name, uid, email, display_name) VALUES (r, u, lower(btrim(p_email)), p_name);
  INSERT INTO vt.channels VALUES ('users', u, 'vt_' || lower(vt.new_id(24)));
  INSERT INTO vt.account_secrets VALUES (r, p_verifier);
  INSERT INTO vt.signups (source) VALUES (src);
  DELETE FROM vt.signups WHERE at < now() - interval '1 day';
  PERFORM vt.apply_role_limits(r);
  RETURN jsonb_build_object('uid', u, 'role', r);
END $$;

-- ---------------------------------------------------------------- watchdog state
-- The notification queue's fill, as each run saw it: a session whose
-- transaction began while the queue was already full did not fill it.
CREATE TABLE vt.queue_samples (
  at    timestamptz PRIMARY KEY,
  usage float8 NOT NULL
);
-- Since when a session has held more than half of its memory limit.
CREATE TABLE vt.memory_near (
  pid     int PRIMARY KEY,
  started timestamptz NOT NULL,
  since   timestamptz NOT NULL
);

-- As in the version before, with the queue's holder told apart, and the
-- app's sessions' memory bounded together and over time:
--   - while the queue is fuller than notify_queue_share: a session not
--     reading what the server sends it, or in a transaction longer than
--     notify_hold_seconds that began before the queue was full (one that
--     began after did not fill it); past notify_queue_ceiling, the oldest
--     transaction whatever it is;
--   - a session above half of backend_memory_mb for longer than
--     memory_near_seconds;
--   - the largest sessions while all of them together hold more than
--     sessions_memory_mb.
CREATE OR REPLACE FUNCTION vt.watchdog() RETURNS int
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp SET lock_timeout = '100ms' AS $$
DECLARE
  s record; victim int; why text;
  stmt interval; idle interval; hold interval; locked interval; near interval; memory_kb bigint; total_kb bigint;
  queue float8; share float8; ceiling float8; queue_full boolean; oldest int;
  blockers int[];
  ended_pid int[] := '{}'; ended_role name[] := '{}'; ended_why text[] := '{}';
  failed text[] := '{}';
  mem_pid int[] := '{}'; mem_role name[] := '{}'; mem_kb bigint[] := '{}'; mem_start timestamptz[] := '{}';
  held bigint;
BEGIN
  SELECT make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'statement_seconds'), '35')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'idle_in_transaction_seconds'), '65')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'notify_hold_seconds'), '5')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'lock_hold_seconds'), '10')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'memory_near_seconds'), '30')::int),
         coalesce(max(value) FILTER (WHERE key = 'backend_memory_mb'), '256')::bigint * 1024,
         coalesce(max(value) FILTER (WHERE key = 'sessions_memory_mb'), '4096')::bigint * 1024,
         coalesce(max(value) FILTER (WHERE key = 'notify_queue_share'), '0.005')::float8,
         coalesce(max(value) FILTER (WHERE key = 'notify_queue_ceiling'), '0.1')::float8
    INTO stmt, idle, hold, locked, near, memory_kb, total_kb, share, ceiling
    FROM vt.settings;
  queue := pg_notification_queue_usage();
  queue_full := queue > share;

  BEGIN
    INSERT INTO vt.queue_samples (at, usage) VALUES (clock_timestamp(), queue) ON CONFLICT (at) DO NOTHING;
    DELETE FROM vt.queue_samples WHERE at < now() - interval '15 minutes';
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('coda: ' || SQLERRM);
  END;

  -- Sessions past their limits.
  BEGIN
    SELECT coalesce(array_agg(pid), '{}') INTO blockers FROM vt.lock_holders();
    -- Past the ceiling, the oldest transaction of the app holds the queue's tail.
    IF queue > ceiling THEN
      SELECT a.pid INTO oldest FROM pg_stat_activity a JOIN pg_roles r ON r.oid = a.usesysid
       WHERE a.datname = current_database() AND a.backend_type = 'client backend' AND a.xact_start IS NOT NULL
         AND NOT r.rolsuper AND (r.rolname = vt.signup_role() OR EXISTS (SELECT 1 FROM vt.accounts k WHERE k.role_name = r.rolname))
       ORDER BY a.xact_start LIMIT 1;
    END IF;
    FOR s IN SELECT a.pid, a.usename, a.state, a.query_start, a.state_change, a.xact_start, a.wait_event, a.backend_start
               FROM pg_stat_activity a JOIN pg_roles r ON r.oid = a.usesysid
              WHERE a.datname = current_database() AND a.backend_type = 'client backend'
                AND a.pid <> pg_backend_pid() AND NOT r.rolsuper
                AND (r.rolname = vt.signup_role() OR r.rolname LIKE 'vtu\_%' OR pg_has_role(r.oid, 'vt_user', 'MEMBER')
                     OR EXISTS (SELECT 1 FROM vt.accounts k WHERE k.role_name = r.rolname))
              ORDER BY a.pid LOOP
      held := vt.backend_private_kb(s.pid);
      why := CASE
        WHEN s.state = 'active' AND clock_timestamp() - s.query_start > stmt THEN 'statement'
        WHEN s.state LIKE 'idle in transaction%' AND clock_timestamp() - s.state_change > idle THEN 'idle in transaction'
        WHEN s.pid = ANY (blockers) AND clock_timestamp() - coalesce(s.xact_start, s.state_change) > locked THEN 'lock held'
        WHEN queue_full AND s.wait_event = 'ClientWrite' THEN 'notification queue'
        WHEN queue_full AND clock_timestamp() - s.xact_start > hold
             AND coalesce((SELECT q.usage FROM vt.queue_samples q WHERE q.at <= s.xact_start ORDER BY q.at DESC LIMIT 1), 0)
                 <= share THEN 'notification queue'
        WHEN s.pid = oldest THEN 'notification queue'
        WHEN held > memory_kb THEN 'memory'
        WHEN held > memory_kb / 2 AND clock_timestamp() - coalesce(
               (SELECT m.since FROM vt.memory_near m WHERE m.pid = s.pid AND m.started = s.backend_start),
               clock_timestamp()) > near THEN 'memory'
      END;
      IF why IS NOT NULL AND pg_terminate_backend(s.pid) THEN
        ended_pid := ended_pid || s.pid; ended_role := ended_role || s.usename; ended_why := ended_why || why;
      ELSIF why IS NULL AND held IS NOT NULL THEN
        mem_pid := mem_pid || s.pid; mem_role := mem_role || s.usename; mem_kb := mem_kb || held;
        mem_start := mem_start || s.backend_start;
      END IF;
    END LOOP;
    -- All of them together: the largest go first.
    held := coalesce((SELECT sum(k) FROM unnest(mem_kb) k), 0);
    FOR s IN SELECT * FROM unnest(mem_pid, mem_role, mem_kb) m(pid, usename, kb) ORDER BY kb DESC LOOP
      EXIT WHEN held <= total_kb;
      IF pg_terminate_backend(s.pid) THEN
        ended_pid := ended_pid || s.pid; ended_role := ended_role || s.usename; ended_why := ended_why || 'memory (server)'::text;
        held := held - s.kb;
      END IF;
    END LOOP;
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('sessioni: ' || SQLERRM);
  END;

  -- Which sessions are near their memory limit, and since when.
  BEGIN
    DELETE FROM vt.memory_near m
     WHERE NOT EXISTS (SELECT 1 FROM unnest(mem_pid, mem_kb, mem_start) x(pid, kb, started)
                        WHERE x.pid = m.pid AND x.started = m.started AND x.kb > memory_kb / 2);
    INSERT INTO vt.memory_near (pid, started, since)
      SELECT x.pid, x.started, clock_timestamp() FROM unnest(mem_pid, mem_kb, mem_start) x(pid, kb, started)
       WHERE x.kb > memory_kb / 2
      ON CONFLICT (pid) DO NOTHING;
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('memoria: ' || SQLERRM);
  END;

  -- A password set around the app goes back to the one set through it,
  -- each role on its own.
  FOR s IN SELECT k.role_name, k.verifier FROM vt.account_secrets k JOIN pg_authid r ON r.rolname = k.role_name
            WHERE r.rolpassword IS DISTINCT FROM k.verifier ORDER BY 1 LOOP
    BEGIN
      FOR victim IN SELECT a.pid FROM pg_stat_activity a WHERE a.usename = s.role_name ORDER BY 1 LOOP
        IF pg_terminate_backend(victim, 200) THEN
          ended_pid := ended_pid || victim; ended_role := ended_role || s.role_name; ended_why := ended_why || 'password'::text;
        END IF;
      END LOOP;
      EXECUTE format('ALTER ROLE %I PASSWORD %L', s.role_name, s.verifier);
    EXCEPTION WHEN OTHERS THEN
      failed := failed || format('password di %s: %s', s.role_name, SQLERRM);
    END;
  END LOOP;

  -- Accounts made outside sign-up, and the sign-up key before the set-up
  -- script recorded it, are known from now on.
  BEGIN
    INSERT INTO vt.account_secrets (role_name, verifier)
      SELECT r.rolname, r.rolpassword FROM pg_authid r
       WHERE r.rolpassword IS NOT NULL AND r.rolcanlogin
         AND (r.rolname = vt.signup_role() OR EXISTS (SELECT 1 FROM vt.accounts a WHERE a.role_name = r.rolname AND a.deleted_at IS NULL))
      ON CONFLICT (role_name) DO NOTHING;
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('password nuove: ' || SQLERRM);
  END;

  -- The roles' own settings: the wanted ones here, nothing else anywhere.
  FOR s IN SELECT r.rolname FROM pg_roles r
            WHERE r.rolcanlogin
              AND (r.rolname = vt.signup_role() OR EXISTS (SELECT 1 FROM vt.accounts a WHERE a.role_name = r.rolname AND a.deleted_at IS NULL))
              AND (EXISTS (SELECT 1 FROM pg_db_role_setting d WHERE d.setrole = r.oid AND d.setdatabase = 0)
                   OR (SELECT array_agg(c ORDER BY c) FROM pg_db_role_setting d, unnest(d.setconfig) c
                        WHERE d.setrole = r.oid
                          AND d.setdatabase = (SELECT oid FROM pg_database WHERE datname = current_database()))
                      IS DISTINCT FROM (SELECT array_agg(c ORDER BY c) FROM unnest(vt.wanted_role_settings()) c))
            ORDER BY 1 LOOP
    BEGIN
      PERFORM vt.apply_role_limits(s.rolname);
    EXCEPTION WHEN OTHERS THEN
      failed := failed || format('impostazioni di %s: %s', s.rolname, SQLERRM);
    END;
  END LOOP;

  -- The channels of sign-in screens that closed.
  BEGIN
    DELETE FROM vt.session_channels c
     WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = c.pid AND a.backend_start = c.started);
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('canali: ' || SQLERRM);
  END;

  BEGIN
    INSERT INTO vt.watchdog_log (pid, role_name, reason)
      SELECT * FROM unnest(ended_pid, ended_role, ended_why);
    DELETE FROM vt.watchdog_log WHERE at < now() - interval '30 days';
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('registro: ' || SQLERRM);
  END;

  BEGIN
    INSERT INTO vt.watchdog_beat AS b (at, failed)
    VALUES (clock_timestamp(), nullif(array_to_string(failed, '; '), ''))
    ON CONFLICT (one) DO UPDATE SET at = EXCLUDED.at, failed = EXCLUDED.failed;
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('battito: ' || SQLERRM);
  END;
  IF cardinality(failed) > 0 THEN
    RAISE WARNING 'sorveglianza: rimandato al prossimo giro: %', array_to_string(failed, '; ');
  END IF;
  RETURN cardinality(ended_pid);
END $$;
REVOKE EXECUTE ON FUNCTION vt.watchdog() FROM PUBLIC;

