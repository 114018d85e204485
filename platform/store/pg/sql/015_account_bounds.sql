-- What one account, or anyone holding the sign-up key, may take of the
-- server shared with everyone else: connections, memory, the notification
-- queue, locks held past the time-outs, room counted in the quota, and the
-- password rules. Limits a role cannot change are set on the roles and the
-- database; limits a session can SET away are enforced by vt.watchdog(),
-- which the set-up script runs every few seconds. What a tenant does not
-- need (large objects, the other sessions' activity) is taken away.
-- Run as a superuser (scripts/pg/migrate.sh).

-- Writers wait while the stored documents are counted again (below).
LOCK TABLE vt.docs, vt.objects IN SHARE ROW EXCLUSIVE MODE;

-- ---------------------------------------------------------------- settings
-- Read by the watchdog and the sign-up; changed by the administrator:
--   UPDATE vt.settings SET value = '512' WHERE key = 'backend_memory_mb';
INSERT INTO vt.settings VALUES
  ('statement_seconds', '35'),            -- a statement running longer is ended (the server's own limit is 30 s)
  ('idle_in_transaction_seconds', '65'),  -- a transaction left open longer is ended (the server's own: 60 s)
  ('backend_memory_mb', '256'),           -- private memory of one session (held cursors, SET work_mem ...)
  ('lock_hold_seconds', '10'),            -- a transaction this old that holds up another session's lock is ended
  ('notify_queue_share', '0.005'),        -- share of the notification queue past which its holders are ended
  ('notify_hold_seconds', '5'),           -- ... that is, sessions in a transaction for longer than this
  ('signups_per_hour', '60'),             -- new accounts per hour on the whole server
  ('temp_file_limit', '1GB')              -- temporary files of one session (superuser-only setting)
ON CONFLICT (key) DO NOTHING;

-- ---------------------------------------------------------------- connections
-- Every login role has a connection limit: the sign-up role's bounds how many
-- desktops may wait at the sign-in screen at once (each keeps one), an
-- account's how many its desktops hold. The administrator may raise them:
--   ALTER ROLE vt_anon CONNECTION LIMIT 80;
ALTER ROLE vt_anon CONNECTION LIMIT 50;
DO $$
DECLARE r name;
BEGIN
  FOR r IN SELECT rolname FROM pg_roles
            WHERE rolname LIKE 'vtu\_%' AND rolcanlogin AND rolconnlimit < 0 ORDER BY rolname LOOP
    EXECUTE format('ALTER ROLE %I CONNECTION LIMIT 10', r);
  END LOOP;
END $$;

-- ---------------------------------------------------------------- database limits
-- Superuser-only settings: a session cannot SET them back. A database made
-- as a copy of this one runs this again (copies keep no settings).
CREATE FUNCTION vt.apply_database_limits() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  EXECUTE format('ALTER DATABASE %I SET temp_file_limit = %L', current_database(),
                 coalesce((SELECT value FROM vt.settings WHERE key = 'temp_file_limit'), '1GB'));
END $$;
REVOKE EXECUTE ON FUNCTION vt.apply_database_limits() FROM PUBLIC;
DO $$ BEGIN PERFORM vt.apply_database_limits(); END $$;

-- ---------------------------------------------------------------- what a tenant does not need
-- Large objects: no row-level security, no quota, and an owner that blocks
-- dropping its role. Nobody but the administrator makes or reads them; the
-- purge may still unlink what an account owns.
DO $$
DECLARE f regprocedure;
BEGIN
  FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = 'pg_catalog'::regnamespace
              AND (p.proname LIKE 'lo\_%' OR p.proname IN ('loread', 'lowrite'))
              AND p.prokind = 'f' ORDER BY 1 LOOP
    EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
  END LOOP;
END $$;
GRANT EXECUTE ON FUNCTION pg_catalog.lo_unlink(oid) TO vt_rolemgr;

-- The other sessions' activity: their queries (a LISTEN names a channel),
-- addresses and start times. The backend functions that need it keep it.
DO $$
DECLARE f regprocedure;
BEGIN
  FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = 'pg_catalog'::regnamespace
              AND (p.proname = 'pg_stat_get_activity' OR p.proname LIKE 'pg_stat_get_backend\_%')
            ORDER BY 1 LOOP
    EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
    EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO vt_owner, vt_rolemgr', f);
  END LOOP;
END $$;
REVOKE SELECT ON pg_catalog.pg_stat_activity FROM PUBLIC;
GRANT SELECT ON pg_catalog.pg_stat_activity TO vt_owner, vt_rolemgr;
-- The start of a sign-in screen's session, for its channel (below).
GRANT pg_read_all_stats TO vt_owner;

-- ---------------------------------------------------------------- passwords
-- The verifier each account's password was last set to through the app
-- (sign-up, password change): the same text as the role's own, for the
-- watchdog to put back a password set around the app's rules (ALTER ROLE
-- from the account's own session). No grant: only its owner and superusers
-- read it.
CREATE TABLE vt.account_secrets (
  role_name name PRIMARY KEY,
  verifier  text NOT NULL
);
ALTER TABLE vt.account_secrets OWNER TO vt_rolemgr;
INSERT INTO vt.account_secrets (role_name, verifier)
  SELECT a.role_name, r.rolpassword FROM vt.accounts a JOIN pg_authid r ON r.rolname = a.role_name
   WHERE a.deleted_at IS NULL AND r.rolpassword IS NOT NULL;

-- Sign-up as before, with the server's pace of new accounts bounded and the
-- verifier recorded.
CREATE OR REPLACE FUNCTION vt.sign_up(p_email text, p_name text, p_verifier text) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE r text; u text; pace int;
BEGIN
  IF p_verifier !~ '^SCRAM-SHA-256\$[0-9]+:[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$' THEN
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
  RETURN jsonb_build_object('uid', u, 'role', r);
END $$;

CREATE OR REPLACE FUNCTION vt.fn_change_password(p_verifier text) RETURNS jsonb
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
  IF p_verifier IS NULL
     OR p_verifier !~ '^SCRAM-SHA-256\$[0-9]+:[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$' THEN
    RETURN vt.fail('invalid-argument', 'Credenziali non valide.');
  END IF;
  EXECUTE format('ALTER ROLE %I PASSWORD %L', r, p_verifier);
  INSERT INTO vt.account_secrets VALUES (r, p_verifier)
    ON CONFLICT (role_name) DO UPDATE SET verifier = EXCLUDED.verifier;
  RETURN jsonb_build_object('ok', true);
END $$;

-- ---------------------------------------------------------------- deleted accounts
-- A closed account's large objects go with it (made before they were
-- refused): the role is lent to vt_rolemgr for the time of the unlink.
CREATE OR REPLACE FUNCTION vt.close_my_role() RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE r name := session_user; lo oid;
BEGIN
  IF left(r, 4) <> 'vtu_' OR NOT pg_catalog.pg_has_role(r, 'vt_user', 'MEMBER') THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'permission-denied: non è il ruolo di un account';
  END IF;
  IF EXISTS (SELECT 1 FROM pg_catalog.pg_largeobject_metadata WHERE lomowner = r::regrole) THEN
    EXECUTE format('GRANT %I TO vt_rolemgr', r);
    FOR lo IN SELECT oid FROM pg_catalog.pg_largeobject_metadata WHERE lomowner = r::regrole LOOP
      PERFORM pg_catalog.lo_unlink(lo);
    END LOOP;
    EXECUTE format('REVOKE %I FROM vt_rolemgr', r);
  END IF;
  DELETE FROM vt.account_secrets WHERE role_name = r;
  EXECUTE format('ALTER ROLE %I NOLOGIN', r);
  EXECUTE format('REVOKE vt_user FROM %I', r);
END $$;

-- Each deleted account on its own: what one of them still owns (in this
-- database) goes with its role, and one that cannot go yet (a session, an
-- object in another database) is left for the next purge without holding
-- up the others.
CREATE OR REPLACE FUNCTION vt.purge_roles() RETURNS int
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE a record; n int := 0;
BEGIN
  FOR a IN SELECT role_name, uid FROM vt.accounts WHERE deleted_at IS NOT NULL ORDER BY role_name FOR UPDATE LOOP
    CONTINUE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_stat_activity WHERE usename = a.role_name);
    BEGIN
      IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = a.role_name) THEN
        EXECUTE format('GRANT %I TO vt_rolemgr', a.role_name);
        EXECUTE format('DROP OWNED BY %I', a.role_name);
        EXECUTE format('DROP ROLE %I', a.role_name);
      END IF;
      DELETE FROM vt.channels WHERE root = 'users' AND tenant = a.uid;
      DELETE FROM vt.account_secrets WHERE role_name = a.role_name;
      DELETE FROM vt.accounts WHERE role_name = a.role_name;
      n := n + 1;
    EXCEPTION WHEN OTHERS THEN
      RAISE WARNING 'ruolo % non eliminato: %', a.role_name, SQLERRM;
    END;
  END LOOP;
  RETURN n;
END $$;

-- ---------------------------------------------------------------- notifications
-- Notices reach a desktop only on a channel no other account knows: its
-- account's own, or, while nobody is signed in, one made for its session.
-- The shared configuration's changes are sent to each of them; nobody
-- listens on a channel whose name every sign-up key holder can read, so a
-- forged notice reaches no one else's desktop.
SET ROLE vt_owner;

CREATE TABLE vt.session_channels (
  pid     int PRIMARY KEY,
  started timestamptz NOT NULL,
  channel text NOT NULL UNIQUE
);

CREATE OR REPLACE FUNCTION vt.my_channels() RETURNS TABLE (root text, tenant text, channel text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE me text := vt.uid(); began timestamptz;
BEGIN
  IF me IS NOT NULL THEN
    RETURN QUERY SELECT c.root, c.tenant, c.channel FROM vt.channels c WHERE c.root = 'users' AND c.tenant = me;
  ELSIF session_user = 'vt_anon' THEN
    SELECT backend_start INTO began FROM pg_catalog.pg_stat_activity WHERE pid = pg_catalog.pg_backend_pid();
    RETURN QUERY
      INSERT INTO vt.session_channels AS s (pid, started, channel)
      VALUES (pg_catalog.pg_backend_pid(), began, 'vt_' || lower(vt.new_id(24)))
      ON CONFLICT (pid) DO UPDATE SET started = EXCLUDED.started,
        channel = CASE WHEN s.started = EXCLUDED.started THEN s.channel ELSE EXCLUDED.channel END
      RETURNING 'app_config'::text, ''::text, s.channel;
  END IF;
END $$;

-- Where a change of a document is told: its account's channel (as before),
-- or, for the shared configuration, every account's and every live sign-in
-- screen's. Written out in each trigger: it runs for every written row.
CREATE OR REPLACE FUNCTION vt.notify_change() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE d vt.docs; ch text; msg text;
BEGIN
  d := CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  msg := json_build_object('x', pg_current_xact_id()::text, 'p', d.parent, 'n', d.name,
                           'v', CASE WHEN TG_OP = 'DELETE' THEN 0 ELSE d.version END)::text;
  IF d.root = 'app_config' THEN
    FOR ch IN SELECT c.channel FROM vt.channels c WHERE c.root = 'users'
              UNION ALL
              SELECT s.channel FROM vt.session_channels s
                JOIN pg_catalog.pg_stat_activity a ON a.pid = s.pid AND a.backend_start = s.started LOOP
      PERFORM pg_notify(ch, msg);
    END LOOP;
  ELSE
    ch := vt.channel_of(d.root, d.tenant);
    IF ch IS NOT NULL THEN
      PERFORM pg_notify(ch, msg);
    END IF;
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION vt.notify_commit() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE d vt.docs; ch text; msg text;
BEGIN
  d := CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  msg := json_build_object('x', pg_current_xact_id()::text, 'end', true)::text;
  IF d.root = 'app_config' THEN
    FOR ch IN SELECT c.channel FROM vt.channels c WHERE c.root = 'users'
              UNION ALL
              SELECT s.channel FROM vt.session_channels s
                JOIN pg_catalog.pg_stat_activity a ON a.pid = s.pid AND a.backend_start = s.started LOOP
      PERFORM pg_notify(ch, msg);
    END LOOP;
  ELSE
    ch := vt.channel_of(d.root, d.tenant);
    IF ch IS NOT NULL THEN
      PERFORM pg_notify(ch, msg);
    END IF;
  END IF;
  RETURN NULL;
END $$;

-- ---------------------------------------------------------------- quota
-- A document takes its data, its id and collection twice (the row and the
-- primary key's index) and a fixed overhead per row: that is what an
-- account is charged, so a million empty documents with long ids are not
-- free. A chat message is charged to its sender, a thread's own document to
-- its client.
CREATE FUNCTION vt.stored_bytes(p_parent text, p_name text, p_data jsonb) RETURNS bigint
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT 100 + 2 * (octet_length(p_parent) + octet_length(p_name))::bigint + octet_length(p_data::text)
$$;

CREATE FUNCTION vt.charged_account(p_root text, p_tenant text, p_parent text, p_data jsonb) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT CASE p_root
    WHEN 'users' THEN p_tenant
    WHEN 'vantoro_dm' THEN CASE WHEN p_parent = 'vantoro_dm' THEN (SELECT client_uid FROM vt.threads WHERE dm_id = p_tenant)
                                WHEN jsonb_typeof(p_data -> 'senderUid') = 'string' THEN p_data ->> 'senderUid' END
  END
$$;

-- One row per changed document: the account charged before and after, and
-- the size of its data before and after (NULL: absent).
CREATE TYPE vt.doc_bytes AS (acct_before text, acct_after text, parent text, name text, before bigint, after bigint);

-- After each statement on vt.docs: refuses a document grown past the cap
-- (54000), and adds the change in what the accounts store to their usage,
-- which also holds their files: growth past the quota is refused (53400).
CREATE OR REPLACE FUNCTION vt.count_document_bytes() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE ch vt.doc_bytes[]; big vt.doc_bytes; d record; total bigint; quota bigint;
BEGIN
  IF TG_OP = 'INSERT' THEN
    SELECT array_agg(ROW(NULL, vt.charged_account(n.root, n.tenant, n.parent, n.data), n.parent, n.name,
                         NULL, octet_length(n.data::text))::vt.doc_bytes) INTO ch FROM new_rows n;
  ELSIF TG_OP = 'DELETE' THEN
    SELECT array_agg(ROW(vt.charged_account(o.root, o.tenant, o.parent, o.data), NULL, o.parent, o.name,
                         octet_length(o.data::text), NULL)::vt.doc_bytes) INTO ch FROM old_rows o;
  ELSE
    SELECT array_agg(ROW(vt.charged_account(o.root, o.tenant, o.parent, o.data),
                         vt.charged_account(n.root, n.tenant, n.parent, n.data), n.parent, n.name,
                         octet_length(o.data::text), octet_length(n.data::text))::vt.doc_bytes)
      INTO ch FROM new_rows n JOIN old_rows o ON o.parent = n.parent AND o.name = n.name;
  END IF;
  SELECT * INTO big FROM unnest(ch) c WHERE c.after > vt.document_max_bytes() AND c.after > coalesce(c.before, 0) LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION USING ERRCODE = '54000',
      MESSAGE = format('resource-exhausted: Il documento «%s» supera 1 MB, il massimo per un documento: '
                       'la modifica non è stata salvata.', left(big.parent || '/' || big.name, 200));
  END IF;
  SELECT value::bigint INTO quota FROM vt.settings WHERE key = 'object_quota_bytes';
  FOR d IN SELECT x.acct, sum(x.delta) AS delta
             FROM (SELECT c.acct_before AS acct, -(100 + 2 * (octet_length(c.parent) + octet_length(c.name)) + c.before) AS delta
                     FROM unnest(ch) c WHERE c.before IS NOT NULL
                   UNION ALL
                   SELECT c.acct_after, 100 + 2 * (octet_length(c.parent) + octet_length(c.name)) + c.after
                     FROM unnest(ch) c WHERE c.after IS NOT NULL) x
            WHERE x.acct IS NOT NULL GROUP BY x.acct HAVING sum(x.delta) <> 0 ORDER BY x.acct LOOP
    INSERT INTO vt.usage AS u (tenant, bytes) VALUES (d.acct, d.delta)
      ON CONFLICT (tenant) DO UPDATE SET bytes = u.bytes + EXCLUDED.bytes
      RETURNING u.bytes INTO total;
    IF d.delta > 0 AND total > coalesce(quota, 1073741824) THEN
      RAISE EXCEPTION USING ERRCODE = '53400',
        MESSAGE = 'resource-exhausted: Lo spazio del tuo account sul server condiviso è esaurito: elimina qualche '
                  'documento o file, o chiedi all''amministratore del server di aumentarlo.';
    END IF;
  END LOOP;
  RETURN NULL;
END $$;

-- Counted again from what is stored, under the new measure.
DELETE FROM vt.usage;
INSERT INTO vt.usage (tenant, bytes)
  SELECT acct, sum(b) FROM (
    SELECT tenant AS acct, octet_length(bytes)::bigint AS b FROM vt.objects
    UNION ALL
    SELECT vt.charged_account(root, tenant, parent, data), vt.stored_bytes(parent, name, data) FROM vt.docs) x
  WHERE acct IS NOT NULL GROUP BY acct;

RESET ROLE;

REVOKE EXECUTE ON FUNCTION vt.stored_bytes(text, text, jsonb),
  vt.charged_account(text, text, text, jsonb) FROM PUBLIC;

-- ---------------------------------------------------------------- watchdog
-- The limits a session can SET away (statement_timeout,
-- idle_in_transaction_session_timeout, work_mem and held cursors), enforced
-- from outside: the set-up script runs this every few seconds as the
-- superuser. It ends the account and sign-up sessions of this database
--   - running one statement for longer than statement_seconds;
--   - in a transaction left idle for longer than idle_in_transaction_seconds;
--   - in a transaction older than lock_hold_seconds that another session
--     waits for (a desktop's commit waits 15 s for an account's or a
--     thread's lock before it gives up; the holder goes before that);
--   - holding more than backend_memory_mb of private memory (Linux);
--   - while the notification queue is fuller than notify_queue_share: in a
--     transaction for longer than notify_hold_seconds, or not reading what
--     the server sends them (the two ways a listener holds the queue);
-- and puts back a password an account set around the app's rules, ending
-- its sessions. Answers how many sessions it ended; each is logged in
-- vt.watchdog_log.
CREATE TABLE vt.watchdog_log (
  at        timestamptz NOT NULL DEFAULT now(),
  pid       int,
  role_name name NOT NULL,
  reason    text NOT NULL
);

CREATE FUNCTION vt.backend_private_kb(p_pid int) RETURNS bigint
LANGUAGE sql VOLATILE SET search_path = pg_catalog, pg_temp AS $$
  SELECT substring(pg_read_file('/proc/' || p_pid || '/status', 0, 100000, true) FROM 'RssAnon:\s+([0-9]+) kB')::bigint
$$;

CREATE FUNCTION vt.watchdog() RETURNS int
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  s record; n int := 0; victim int; why text;
  stmt interval; idle interval; hold interval; locked interval; memory_kb bigint; queue_full boolean;
  blockers int[];
BEGIN
  SELECT make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'statement_seconds'), '35')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'idle_in_transaction_seconds'), '65')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'notify_hold_seconds'), '5')::int),
         make_interval(secs => coalesce(max(value) FILTER (WHERE key = 'lock_hold_seconds'), '10')::int),
         coalesce(max(value) FILTER (WHERE key = 'backend_memory_mb'), '256')::bigint * 1024,
         pg_notification_queue_usage() > coalesce(max(value) FILTER (WHERE key = 'notify_queue_share'), '0.005')::float8
    INTO stmt, idle, hold, locked, memory_kb, queue_full
    FROM vt.settings;
  -- The sessions someone waits for.
  SELECT coalesce(array_agg(DISTINCT b), '{}') INTO blockers
    FROM pg_stat_activity w, unnest(pg_blocking_pids(w.pid)) b
   WHERE w.wait_event_type = 'Lock';

  FOR s IN SELECT a.pid, a.usename, a.state, a.query_start, a.state_change, a.xact_start, a.wait_event
             FROM pg_stat_activity a JOIN pg_roles r ON r.oid = a.usesysid
            WHERE a.datname = current_database() AND a.backend_type = 'client backend'
              AND a.pid <> pg_backend_pid() AND NOT r.rolsuper
              AND (r.rolname = 'vt_anon' OR r.rolname LIKE 'vtu\_%' OR pg_has_role(r.oid, 'vt_user', 'MEMBER')
                   OR EXISTS (SELECT 1 FROM vt.accounts k WHERE k.role_name = r.rolname))
            ORDER BY a.pid LOOP
    why := CASE
      WHEN s.state = 'active' AND clock_timestamp() - s.query_start > stmt THEN 'statement'
      WHEN s.state LIKE 'idle in transaction%' AND clock_timestamp() - s.state_change > idle THEN 'idle in transaction'
      WHEN s.pid = ANY (blockers) AND clock_timestamp() - s.xact_start > locked THEN 'lock held'
      WHEN queue_full AND (s.wait_event = 'ClientWrite' OR clock_timestamp() - s.xact_start > hold) THEN 'notification queue'
      WHEN vt.backend_private_kb(s.pid) > memory_kb THEN 'memory'
    END;
    IF why IS NOT NULL AND pg_terminate_backend(s.pid) THEN
      INSERT INTO vt.watchdog_log (pid, role_name, reason) VALUES (s.pid, s.usename, why);
      n := n + 1;
    END IF;
  END LOOP;

  -- A password set around the app goes back to the one set through it.
  FOR s IN SELECT k.role_name, k.verifier FROM vt.account_secrets k JOIN pg_authid r ON r.rolname = k.role_name
            WHERE r.rolpassword IS DISTINCT FROM k.verifier ORDER BY 1 LOOP
    EXECUTE format('ALTER ROLE %I PASSWORD %L', s.role_name, s.verifier);
    FOR victim IN SELECT a.pid FROM pg_stat_activity a WHERE a.usename = s.role_name ORDER BY 1 LOOP
      IF pg_terminate_backend(victim) THEN
        INSERT INTO vt.watchdog_log (pid, role_name, reason) VALUES (victim, s.role_name, 'password');
        n := n + 1;
      END IF;
    END LOOP;
  END LOOP;
  -- Accounts made outside sign-up (by the administrator), and the sign-up
  -- key before the set-up script recorded it, are known from now on.
  INSERT INTO vt.account_secrets (role_name, verifier)
    SELECT r.rolname, r.rolpassword FROM pg_authid r
     WHERE r.rolpassword IS NOT NULL AND r.rolcanlogin
       AND (r.rolname = 'vt_anon' OR EXISTS (SELECT 1 FROM vt.accounts a WHERE a.role_name = r.rolname AND a.deleted_at IS NULL))
    ON CONFLICT (role_name) DO NOTHING;
  DELETE FROM vt.watchdog_log WHERE at < now() - interval '30 days';
  -- The channels of sign-in screens that closed.
  DELETE FROM vt.session_channels c
   WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = c.pid AND a.backend_start = c.started);
  RETURN n;
END $$;

-- The password a role has now is the one to keep: for the administrator
-- after setting one by hand (the set-up script, for the sign-up key).
CREATE FUNCTION vt.keep_password(p_role name) RETURNS void
LANGUAGE sql SET search_path = pg_catalog, pg_temp AS $$
  INSERT INTO vt.account_secrets (role_name, verifier)
    SELECT rolname, rolpassword FROM pg_authid WHERE rolname = p_role AND rolpassword IS NOT NULL
    ON CONFLICT (role_name) DO UPDATE SET verifier = EXCLUDED.verifier
$$;
REVOKE EXECUTE ON FUNCTION vt.backend_private_kb(int), vt.watchdog(), vt.keep_password(name) FROM PUBLIC;
