-- The sign-up role cannot keep the office out: a desktop with an account
-- starts as the account, so the sign-up role's sessions are needed only to
-- sign up or sit at the sign-in screen; they are few (the role's connection
-- limit) and short (the watchdog ends them after signup_session_seconds).
-- The connections the accounts and the sign-up role hold together stay
-- below the server's maximum by connections_reserved, kept for the desktops
-- already signed in: past it, the watchdog ends the sign-up role's sessions
-- and each account's newest beyond its oldest, and holds an account cut back
-- to one connection until the server has room again (PostgreSQL 15 has no
-- limit for a group of roles, nor reserved_connections).
-- Run as a superuser (scripts/pg/migrate.sh).

INSERT INTO vt.settings VALUES
  ('signup_connections', '4'),         -- sessions of the sign-up role at once (its connection limit)
  ('signup_session_seconds', '10'),    -- a sign-up role's session older than this is ended
  ('account_connections', '10'),       -- an account's connection limit (given back after a cut)
  ('connections_reserved', 'auto')     -- kept below max_connections for the signed-in desktops; auto: a tenth, at least 5
ON CONFLICT (key) DO NOTHING;

-- How many connections the accounts and the sign-up role may hold together.
CREATE FUNCTION vt.connection_budget() RETURNS int
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT current_setting('max_connections')::int - current_setting('superuser_reserved_connections')::int
         - coalesce((SELECT nullif(value, 'auto')::int FROM vt.settings WHERE key = 'connections_reserved'),
                    greatest(5, current_setting('max_connections')::int / 10))
$$;
REVOKE EXECUTE ON FUNCTION vt.connection_budget() FROM PUBLIC;

-- Accounts held to one connection, and since when.
CREATE TABLE vt.connection_cuts (
  role_name name PRIMARY KEY,
  since     timestamptz NOT NULL DEFAULT now()
);
REVOKE ALL ON vt.connection_cuts FROM PUBLIC;

-- The sign-up role's limit at once; a database's new sign-up role takes
-- vt_anon's.
ALTER ROLE vt_anon CONNECTION LIMIT 4;
DO $$ BEGIN
  EXECUTE format('ALTER ROLE %I CONNECTION LIMIT 4', vt.signup_role());
END $$;

-- As in the version before, with the sign-up role's sessions ended past
-- signup_session_seconds and the server's connections kept within
-- vt.connection_budget().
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
  signup name := vt.signup_role(); signup_age interval; signup_limit int; account_limit int;
  budget int; total int; cut name[] := '{}'; room int; r name;
BEGIN
  SELECT make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'statement_seconds'), '35')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'idle_in_transaction_seconds'), '65')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'notify_hold_seconds'), '5')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'lock_hold_seconds'), '10')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'memory_near_seconds'), '30')::int),
         coalesce(max(value) FILTER (WHERE key = 'backend_memory_mb'), '256')::bigint * 1024,
         coalesce(max(value) FILTER (WHERE key = 'sessions_memory_mb'), '4096')::bigint * 1024,
         coalesce(max(value) FILTER (WHERE key = 'notify_queue_share'), '0.005')::float8,
         coalesce(max(value) FILTER (WHERE key = 'notify_queue_ceiling'), '0.1')::float8,
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'signup_session_seconds'), '10')::int),
         coalesce(max(value) FILTER (WHERE key = 'signup_connections'), '4')::int,
         coalesce(max(value) FILTER (WHERE key = 'account_connections'), '10')::int
    INTO stmt, idle, hold, locked, near, memory_kb, total_kb, share, ceiling, signup_age, signup_limit, account_limit
    FROM vt.settings;
  budget := vt.connection_budget();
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
        WHEN s.usename = signup AND clock_timestamp() - s.backend_start > signup_age THEN 'sign-up session'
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

  -- The server's connections: the accounts and the sign-up role together
  -- stay below what the server lets in by a margin kept for the desktops
  -- already signed in. Past it, the sign-up role's sessions go first, then
  -- every account's newest beyond its oldest (a signed-in desktop keeps
  -- its own); an account cut back may open no more than one until the
  -- server has room again.
  BEGIN
    SELECT count(*) - cardinality(ended_pid) INTO total
      FROM pg_stat_activity a JOIN pg_roles k ON k.oid = a.usesysid
     WHERE a.backend_type = 'client backend' AND NOT k.rolsuper;
    IF total > budget THEN
      FOR s IN SELECT x.pid, x.usename FROM (
                 SELECT a.pid, a.usename, a.backend_start,
                        row_number() OVER (PARTITION BY a.usename ORDER BY a.backend_start, a.pid) AS n
                   FROM pg_stat_activity a JOIN pg_roles k ON k.oid = a.usesysid
                  WHERE a.datname = current_database() AND a.backend_type = 'client backend'
                    AND a.pid <> pg_backend_pid() AND NOT k.rolsuper AND NOT (a.pid = ANY (ended_pid))
                    AND (k.rolname = signup OR EXISTS (SELECT 1 FROM vt.accounts c WHERE c.role_name = k.rolname))) x
                WHERE x.usename = signup OR x.n > 1
                ORDER BY x.usename = signup DESC, x.backend_start DESC, x.pid DESC LOOP
        EXIT WHEN total <= budget;
        IF pg_terminate_backend(s.pid) THEN
          ended_pid := ended_pid || s.pid; ended_role := ended_role || s.usename;
          ended_why := ended_why || 'connections (server)'::text;
          total := total - 1;
          IF s.usename <> signup AND NOT (s.usename = ANY (cut)) THEN
            cut := cut || s.usename;
          END IF;
        END IF;
      END LOOP;
      FOREACH r IN ARRAY cut LOOP
        EXECUTE format('ALTER ROLE %I CONNECTION LIMIT 1', r);
        INSERT INTO vt.connection_cuts (role_name) VALUES (r) ON CONFLICT (role_name) DO NOTHING;
      END LOOP;
    ELSE
      -- Room again: the accounts cut back first get their connections back,
      -- as many as the room takes.
      room := budget - total;
      FOR r IN SELECT c.role_name FROM vt.connection_cuts c ORDER BY c.since, c.role_name LOOP
        EXIT WHEN room < account_limit - 1;
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r) THEN
          EXECUTE format('ALTER ROLE %I CONNECTION LIMIT %s', r, account_limit);
        END IF;
        DELETE FROM vt.connection_cuts WHERE role_name = r;
        room := room - (account_limit - 1);
      END LOOP;
    END IF;
    -- The sign-up role's own limit, as set here.
    IF (SELECT rolconnlimit FROM pg_roles WHERE rolname = signup) IS DISTINCT FROM signup_limit THEN
      EXECUTE format('ALTER ROLE %I CONNECTION LIMIT %s', signup, signup_limit);
    END IF;
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('collegamenti: ' || SQLERRM);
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
