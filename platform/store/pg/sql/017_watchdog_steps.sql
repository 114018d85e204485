-- The watchdog as a scheduler inside PostgreSQL runs it, in steps nothing
-- can stall; the limits bound to the accounts' and sign-up roles instead of
-- the whole database; only SCRAM verifiers; a password change ending the
-- account's other sessions; a lock counted as held only once granted.
-- Run as a superuser (scripts/pg/migrate.sh).

-- ---------------------------------------------------------------- limits on the roles
-- The database's own statement_timeout and temp_file_limit bound the
-- administrator too (a large migration, the watchdog's own run): they move
-- to the roles of the accounts and of the sign-up, in this database only.
DO $$
BEGIN
  EXECUTE format('ALTER DATABASE %I RESET statement_timeout', current_database());
  EXECUTE format('ALTER DATABASE %I RESET temp_file_limit', current_database());
END $$;
DROP FUNCTION vt.apply_database_limits();

INSERT INTO vt.settings VALUES ('statement_timeout', '30s') ON CONFLICT (key) DO NOTHING;

-- The sign-up role of this database.
SET ROLE vt_owner;
CREATE FUNCTION vt.signup_role() RETURNS name
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$ SELECT 'vt_anon'::name $$;
RESET ROLE;
GRANT EXECUTE ON FUNCTION vt.signup_role() TO vt_rolemgr;

-- The settings a role of this database's app must have here, and only
-- those: whatever else is set on it (by itself, with ALTER ROLE ... SET)
-- would follow every one of its sessions.
CREATE FUNCTION vt.wanted_role_settings() RETURNS text[]
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT ARRAY['statement_timeout=' || coalesce(max(value) FILTER (WHERE key = 'statement_timeout'), '30s'),
               'temp_file_limit=' || coalesce(max(value) FILTER (WHERE key = 'temp_file_limit'), '1GB')]
    FROM vt.settings
$$;

-- Puts the wanted settings on one role of this database's app and takes
-- away any other, here and for every database. Owned by the superuser
-- (temp_file_limit is a superuser's setting); the sign-up runs it on the
-- role it has just made, the watchdog on a role found changed.
CREATE FUNCTION vt.apply_role_limits(p_role name) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE s text;
BEGIN
  IF NOT (p_role = vt.signup_role() OR EXISTS (SELECT 1 FROM vt.accounts WHERE role_name = p_role)) THEN
    RAISE EXCEPTION 'non è un ruolo di questo database: %', p_role;
  END IF;
  EXECUTE format('ALTER ROLE %I RESET ALL', p_role);
  EXECUTE format('ALTER ROLE %I IN DATABASE %I RESET ALL', p_role, current_database());
  FOREACH s IN ARRAY vt.wanted_role_settings() LOOP
    EXECUTE format('ALTER ROLE %I IN DATABASE %I SET %I = %L', p_role, current_database(),
                   split_part(s, '=', 1), substr(s, strpos(s, '=') + 1));
  END LOOP;
END $$;
REVOKE EXECUTE ON FUNCTION vt.wanted_role_settings(), vt.apply_role_limits(name) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.apply_role_limits(name) TO vt_rolemgr;

-- ---------------------------------------------------------------- verifiers
-- A SCRAM-SHA-256 verifier PostgreSQL takes as one: anything else would be
-- stored as a plain password's hash, never equal to what was recorded.
CREATE FUNCTION vt.is_scram_verifier(v text) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE m text[];
BEGIN
  m := regexp_match(v, '^SCRAM-SHA-256\$([0-9]{1,9}):([A-Za-z0-9+/=]+)\$([A-Za-z0-9+/=]+):([A-Za-z0-9+/=]+)$');
  IF m IS NULL OR m[1]::int < 1 THEN RETURN false; END IF;
  RETURN length(decode(m[2], 'base64')) > 0 AND length(decode(m[3], 'base64')) = 32
         AND length(decode(m[4], 'base64')) = 32;
EXCEPTION WHEN OTHERS THEN
  RETURN false;
END $$;
GRANT EXECUTE ON FUNCTION vt.is_scram_verifier(text) TO vt_rolemgr;

-- Verifiers recorded before the check that PostgreSQL did not take as such:
-- what the role really has is the one to keep (else it is rewritten at
-- every run of the watchdog).
UPDATE vt.account_secrets k SET verifier = r.rolpassword
  FROM pg_authid r
 WHERE r.rolname = k.role_name AND r.rolpassword IS NOT NULL AND NOT vt.is_scram_verifier(k.verifier);

-- ---------------------------------------------------------------- sign-up
-- As before, with the verifier checked whole and the new role's limits set
-- before its first session. A sign-up waits a few seconds at most for the
-- one before it.
CREATE OR REPLACE FUNCTION vt.sign_up(p_email text, p_name text, p_verifier text) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp SET lock_timeout = '5s' AS $$
DECLARE r text; u text; pace int;
BEGIN
  IF NOT vt.is_scram_verifier(p_verifier) THEN
    RETURN vt.fail('invalid-argument', 'Credenziali non valide.');
  END IF;
  IF coalesce(btrim(p_email), '') !~ '^[^@\s]+@[^@\s]+$' THEN RETURN vt.fail('invalid-email', 'Email non valida.'); END IF;
  PERFORM pg_advisory_xact_lock(hashtextextended('vt.sign_up', 0));
  SELECT value::int INTO pace FROM vt.settings WHERE key = 'signups_per_hour';
  IF (SELECT count(*) FROM vt.accounts WHERE created_at > now() - interval '1 hour') >= coalesce(pace, 60) THEN
    RETURN vt.fail('resource-exhausted', 'Troppi nuovi account sul server condiviso in poco tempo: riprova fra un''ora.');
  END IF;
  r := 'vtu_' || left(encode(sha256(convert_to(current_database() || E'\n' || lower(btrim(p_email)), 'UTF8')), 'hex'), 40);
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r) THEN
    RETURN vt.fail('email-already-in-use', 'Esiste già un account con questa email.');
  END IF;
  u := vt.new_id(28);
  EXECUTE format('CREATE ROLE %I LOGIN CONNECTION LIMIT 10 PASSWORD %L IN ROLE vt_user', r, p_verifier);
  INSERT INTO vt.accounts (role_name, uid, email, display_name) VALUES (r, u, lower(btrim(p_email)), p_name);
  INSERT INTO vt.channels VALUES ('users', u, 'vt_' || lower(vt.new_id(24)));
  INSERT INTO vt.account_secrets VALUES (r, p_verifier);
  PERFORM vt.apply_role_limits(r);
  RETURN jsonb_build_object('uid', u, 'role', r);
END $$;

-- ---------------------------------------------------------------- password change
-- As before, with the verifier checked whole; the account's other sessions
-- end with the change (another desktop finds, at its reconnection, that the
-- password changed), but for the caller's and the one it names (the same
-- desktop's main session, when the change runs on a fresh one).
DROP FUNCTION vt.fn_change_password(text);
CREATE FUNCTION vt.fn_change_password(p_verifier text, p_keep int DEFAULT NULL) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE r name; started timestamptz; recent int;
BEGIN
  SELECT role_name INTO r FROM vt.accounts WHERE role_name = session_user AND deleted_at IS NULL;
  IF r IS NULL THEN RETURN vt.fail('unauthenticated', 'Accedi per cambiare la password.'); END IF;
  SELECT backend_start INTO started FROM pg_catalog.pg_stat_activity WHERE pid = pg_catalog.pg_backend_pid();
  SELECT value::int INTO recent FROM vt.settings WHERE key = 'recent_sign_in_seconds';
  IF started IS NULL OR clock_timestamp() - started > make_interval(secs => coalesce(recent, 300)) THEN
    RETURN vt.fail('requires-recent-login', 'Per sicurezza accedi di nuovo e riprova.');
  END IF;
  IF NOT vt.is_scram_verifier(p_verifier) THEN
    RETURN vt.fail('invalid-argument', 'Credenziali non valide.');
  END IF;
  EXECUTE format('ALTER ROLE %I PASSWORD %L', r, p_verifier);
  INSERT INTO vt.account_secrets VALUES (r, p_verifier)
    ON CONFLICT (role_name) DO UPDATE SET verifier = EXCLUDED.verifier;
  PERFORM pg_catalog.pg_terminate_backend(a.pid)
     FROM pg_catalog.pg_stat_activity a
    WHERE a.usename = r AND a.pid <> pg_catalog.pg_backend_pid() AND a.pid IS DISTINCT FROM p_keep;
  RETURN jsonb_build_object('ok', true);
END $$;
ALTER FUNCTION vt.fn_change_password(text, int) OWNER TO vt_rolemgr;
REVOKE EXECUTE ON FUNCTION vt.fn_change_password(text, int) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.fn_change_password(text, int) TO vt_user;

-- ---------------------------------------------------------------- advisory locks
-- Taken only inside the server's own functions: an account or the sign-up
-- role holding one by hand (the sign-up's, a thread link's) would hold up
-- everybody's.
DO $$
DECLARE f regprocedure;
BEGIN
  FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = 'pg_catalog'::regnamespace
              AND p.proname ~ '^pg_(try_)?advisory_(xact_)?lock(_shared)?$' ORDER BY 1 LOOP
    EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
    EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO vt_owner, vt_rolemgr', f);
  END LOOP;
END $$;

-- ---------------------------------------------------------------- watchdog
-- When it last ran, and what of that run failed (a step it will try again).
CREATE TABLE vt.watchdog_beat (
  one    boolean PRIMARY KEY DEFAULT true CHECK (one),
  at     timestamptz NOT NULL,
  failed text
);

-- The sessions that hold a lock another session waits for: only a granted
-- lock counts, and a session itself waiting for a lock holds nothing but its
-- place in the queue (a row's first waiter holds the row's tuple lock).
CREATE FUNCTION vt.lock_holders() RETURNS TABLE (pid int)
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT DISTINCT h.pid
    FROM pg_locks w
    JOIN pg_locks h ON h.granted AND h.pid <> w.pid
                   AND h.locktype = w.locktype
                   AND h.database IS NOT DISTINCT FROM w.database
                   AND h.relation IS NOT DISTINCT FROM w.relation
                   AND h.page IS NOT DISTINCT FROM w.page
                   AND h.tuple IS NOT DISTINCT FROM w.tuple
                   AND h.virtualxid IS NOT DISTINCT FROM w.virtualxid
                   AND h.transactionid IS NOT DISTINCT FROM w.transactionid
                   AND h.classid IS NOT DISTINCT FROM w.classid
                   AND h.objid IS NOT DISTINCT FROM w.objid
                   AND h.objsubid IS NOT DISTINCT FROM w.objsubid
   WHERE NOT w.granted AND h.pid = ANY (pg_blocking_pids(w.pid))
     AND NOT EXISTS (SELECT 1 FROM pg_locks q WHERE q.pid = h.pid AND NOT q.granted)
$$;

-- Each step on its own: one that fails (or would wait for a lock: 100 ms at
-- most) is given up until the next run, and neither cancels the others nor
-- takes back what they did or logged. Ends, as before, the account and
-- sign-up sessions of this database
--   - running one statement for longer than statement_seconds;
--   - in a transaction left idle for longer than idle_in_transaction_seconds;
--   - holding, for longer than lock_hold_seconds, a granted lock another
--     session waits for (in a transaction, or idle with a session lock);
--   - holding more than backend_memory_mb of private memory (Linux);
--   - while the notification queue is fuller than notify_queue_share: in a
--     transaction for longer than notify_hold_seconds, or not reading what
--     the server sends them;
-- puts back a password set around the app (its sessions end first: one
-- holding the role's row lets go of it) and the roles' own settings, and
-- records its run in vt.watchdog_beat.
CREATE OR REPLACE FUNCTION vt.watchdog() RETURNS int
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp SET lock_timeout = '100ms' AS $$
DECLARE
  s record; victim int; why text;
  stmt interval; idle interval; hold interval; locked interval; memory_kb bigint; queue_full boolean;
  blockers int[];
  ended_pid int[] := '{}'; ended_role name[] := '{}'; ended_why text[] := '{}';
  failed text[] := '{}';
BEGIN
  SELECT make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'statement_seconds'), '35')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'idle_in_transaction_seconds'), '65')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'notify_hold_seconds'), '5')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'lock_hold_seconds'), '10')::int),
         coalesce(max(value) FILTER (WHERE key = 'backend_memory_mb'), '256')::bigint * 1024,
         pg_notification_queue_usage() > coalesce(max(value) FILTER (WHERE key = 'notify_queue_share'), '0.005')::float8
    INTO stmt, idle, hold, locked, memory_kb, queue_full
    FROM vt.settings;

  -- Sessions past their limits.
  BEGIN
    SELECT coalesce(array_agg(pid), '{}') INTO blockers FROM vt.lock_holders();
    FOR s IN SELECT a.pid, a.usename, a.state, a.query_start, a.state_change, a.xact_start, a.wait_event
               FROM pg_stat_activity a JOIN pg_roles r ON r.oid = a.usesysid
              WHERE a.datname = current_database() AND a.backend_type = 'client backend'
                AND a.pid <> pg_backend_pid() AND NOT r.rolsuper
                AND (r.rolname = vt.signup_role() OR r.rolname LIKE 'vtu\_%' OR pg_has_role(r.oid, 'vt_user', 'MEMBER')
                     OR EXISTS (SELECT 1 FROM vt.accounts k WHERE k.role_name = r.rolname))
              ORDER BY a.pid LOOP
      why := CASE
        WHEN s.state = 'active' AND clock_timestamp() - s.query_start > stmt THEN 'statement'
        WHEN s.state LIKE 'idle in transaction%' AND clock_timestamp() - s.state_change > idle THEN 'idle in transaction'
        WHEN s.pid = ANY (blockers) AND clock_timestamp() - coalesce(s.xact_start, s.state_change) > locked THEN 'lock held'
        WHEN queue_full AND (s.wait_event = 'ClientWrite' OR clock_timestamp() - s.xact_start > hold) THEN 'notification queue'
        WHEN vt.backend_private_kb(s.pid) > memory_kb THEN 'memory'
      END;
      IF why IS NOT NULL AND pg_terminate_backend(s.pid) THEN
        ended_pid := ended_pid || s.pid; ended_role := ended_role || s.usename; ended_why := ended_why || why;
      END IF;
    END LOOP;
  EXCEPTION WHEN OTHERS THEN
    failed := failed || ('sessioni: ' || SQLERRM);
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

  -- Accounts made outside sign-up (by the administrator), and the sign-up
  -- key before the set-up script recorded it, are known from now on.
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

-- Run by the scheduler inside PostgreSQL once a minute: the watchdog every
-- 2 seconds for most of that minute, each run committed on its own (no SET
-- clause: a procedure with one cannot commit).
CREATE PROCEDURE vt.watchdog_loop()
LANGUAGE plpgsql AS $$
DECLARE until timestamptz := pg_catalog.clock_timestamp() + interval '56 seconds';
BEGIN
  LOOP
    PERFORM vt.watchdog();
    COMMIT;
    EXIT WHEN pg_catalog.clock_timestamp() > until;
    PERFORM pg_catalog.pg_sleep(2);
  END LOOP;
END $$;

-- Whether the watchdog runs: 'attiva' with the seconds since its last run,
-- or 'ferma' (never ran, or not for 15 seconds), and what it put off.
CREATE FUNCTION vt.watchdog_status() RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE
    WHEN b.at IS NULL THEN 'ferma: la sorveglianza dei limiti non è mai partita'
    WHEN clock_timestamp() - b.at > interval '15 seconds'
      THEN format('ferma: ultimo controllo %s s fa (%s)', floor(extract(epoch FROM clock_timestamp() - b.at)),
                  to_char(b.at, 'YYYY-MM-DD HH24:MI:SS TZ'))
    ELSE format('attiva: ultimo controllo %s s fa', floor(extract(epoch FROM clock_timestamp() - b.at)))
  END || coalesce('; rimandato: ' || b.failed, '')
  FROM (SELECT NULL::int) x LEFT JOIN vt.watchdog_beat b ON true
$$;

REVOKE EXECUTE ON FUNCTION vt.lock_holders(), vt.watchdog(), vt.watchdog_status(), vt.keep_password(name) FROM PUBLIC;
REVOKE EXECUTE ON PROCEDURE vt.watchdog_loop() FROM PUBLIC;

-- Every role of the app as it should be from now on.
DO $$
DECLARE r name;
BEGIN
  FOR r IN SELECT rolname FROM pg_roles
            WHERE rolname = vt.signup_role()
               OR rolname IN (SELECT role_name FROM vt.accounts WHERE deleted_at IS NULL) ORDER BY 1 LOOP
    PERFORM vt.apply_role_limits(r);
  END LOOP;
END $$;
