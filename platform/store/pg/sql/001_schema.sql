-- The shared engine's schema: accounts as login roles, documents under RLS, the
-- guard trigger, the notify trigger and the tables of the accountant link.
-- Run as a superuser on an empty database (scripts/pg/migrate.sh):
--   psql -v ON_ERROR_STOP=1 -d vantoro -f 001_schema.sql

-- Cluster-wide roles (created once; the migration tolerates them existing).
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vt_owner') THEN
    CREATE ROLE vt_owner NOLOGIN;            -- owns tables and the backend functions
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vt_rolemgr') THEN
    CREATE ROLE vt_rolemgr NOLOGIN CREATEROLE; -- owns only sign-up / account-role functions
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vt_user') THEN
    CREATE ROLE vt_user NOLOGIN;             -- group of every account role
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vt_anon') THEN
    CREATE ROLE vt_anon LOGIN; -- public: sign-up and app_config; its password is the server's sign-up key
  END IF;
END $$;

CREATE SCHEMA vt AUTHORIZATION vt_owner;
REVOKE ALL ON SCHEMA public FROM PUBLIC;
DO $$ BEGIN                                                  -- no CONNECT, no TEMP for strangers
  EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO vt_user, vt_anon', current_database());
END $$;
GRANT USAGE ON SCHEMA vt TO vt_user, vt_anon, vt_rolemgr;

SET ROLE vt_owner;

CREATE TABLE vt.accounts (
  role_name    name PRIMARY KEY,
  uid          text COLLATE "C" NOT NULL UNIQUE,
  email        text NOT NULL UNIQUE,
  display_name text,
  created_at   timestamptz NOT NULL DEFAULT now(),
  deleted_at   timestamptz
);

CREATE SEQUENCE vt.version_seq;

-- Root collection and tenant (the uid of users/{uid}/**, the thread of
-- vantoro_dm/{dmId}/**) of a document: generated columns for the policies, and
-- called directly by the guard trigger, which runs before generated columns are filled.
CREATE FUNCTION vt.root_of(p_parent text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT split_part(p_parent, '/', 1) $$;
CREATE FUNCTION vt.tenant_of(p_parent text, p_name text) RETURNS text
LANGUAGE sql IMMUTABLE AS
$$ SELECT CASE WHEN strpos(p_parent, '/') > 0 THEN split_part(p_parent, '/', 2) ELSE p_name END $$;

CREATE TABLE vt.docs (
  parent  text COLLATE "C" NOT NULL,   -- collection path
  name    text COLLATE "C" NOT NULL,   -- document id
  root    text COLLATE "C" GENERATED ALWAYS AS (vt.root_of(parent)) STORED,
  tenant  text COLLATE "C" GENERATED ALWAYS AS (vt.tenant_of(parent, name)) STORED,
  version bigint NOT NULL DEFAULT 0,         -- set by docs_version, never by the client
  data    jsonb NOT NULL,
  PRIMARY KEY (parent, name)
);

-- Notification channels: one opaque name per tenant, readable only by who may read the tenant.
CREATE TABLE vt.channels (
  root    text COLLATE "C" NOT NULL,
  tenant  text COLLATE "C" NOT NULL,
  channel text NOT NULL UNIQUE,
  PRIMARY KEY (root, tenant)
);

CREATE TABLE vt.threads (
  dm_id          text COLLATE "C" PRIMARY KEY,
  client_uid     text COLLATE "C" NOT NULL,
  accountant_uid text COLLATE "C" NOT NULL,
  open           boolean NOT NULL DEFAULT true,
  created_at     timestamptz NOT NULL DEFAULT now(),
  closed_at      timestamptz
);
CREATE UNIQUE INDEX threads_one_open_link ON vt.threads (client_uid) WHERE open;

CREATE TABLE vt.invites (
  token_hash    bytea PRIMARY KEY,          -- sha256 of the token; the token itself is never stored
  inviter_uid   text COLLATE "C" NOT NULL,
  invitee_name  text NOT NULL,
  invitee_email text NOT NULL,
  invitee_phone text,
  created_at    timestamptz NOT NULL DEFAULT now(),
  expires_at    timestamptz NOT NULL,
  claimed_at    timestamptz,
  claimed_by    text
);
CREATE TABLE vt.claim_failures (uid text NOT NULL, at timestamptz NOT NULL DEFAULT now());

-- ---------------------------------------------------------------- identity
-- The caller's uid, from the login role PostgreSQL authenticated (session_user
-- cannot be changed by a non-superuser; current_user can, by SET ROLE).
CREATE FUNCTION vt.uid() RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS
$$ SELECT uid FROM vt.accounts WHERE role_name = session_user AND deleted_at IS NULL $$;

CREATE FUNCTION vt.new_id(n int) RETURNS text
LANGUAGE plpgsql VOLATILE SET search_path = pg_catalog, pg_temp AS $$
DECLARE a text := 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
        b bytea := ''; r text := '';
BEGIN
  WHILE length(b) < n LOOP b := b || uuid_send(gen_random_uuid()); END LOOP;
  FOR i IN 0 .. n - 1 LOOP r := r || substr(a, 1 + get_byte(b, i) % 62, 1); END LOOP;
  RETURN r;
END $$;

-- ---------------------------------------------------------------- predicates
-- One predicate per right; the policies and the engine's error-parity checks use the same ones.
CREATE FUNCTION vt.thread_role(p_dm text) RETURNS text   -- 'open' participant, 'archive' (closed, client), NULL
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN t.open AND me IN (t.client_uid, t.accountant_uid) THEN 'open'
              WHEN NOT t.open AND me = t.client_uid THEN 'archive' END
  FROM vt.threads t, (SELECT vt.uid() AS me) m WHERE t.dm_id = p_dm
$$;

CREATE FUNCTION vt.may_read(p_root text, p_tenant text) RETURNS boolean
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE p_root
    WHEN 'app_config' THEN true
    WHEN 'users'      THEN p_tenant = vt.uid()
    WHEN 'vantoro_dm' THEN vt.thread_role(p_tenant) IS NOT NULL
    ELSE false END
$$;

-- parent distinguishes a thread document (parent = 'vantoro_dm') from its messages.
CREATE FUNCTION vt.may_write(p_root text, p_tenant text, p_parent text, p_op text) RETURNS boolean
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE p_root
    WHEN 'users'      THEN p_tenant = vt.uid()
    WHEN 'vantoro_dm' THEN vt.thread_role(p_tenant) = 'open'
                           AND CASE p_op
                                 WHEN 'INSERT' THEN p_parent = 'vantoro_dm/' || p_tenant || '/messages'
                                 WHEN 'UPDATE' THEN p_parent IN ('vantoro_dm', 'vantoro_dm/' || p_tenant || '/messages')
                                 ELSE false END           -- no deletes in threads
    ELSE false END
$$;

-- Raised before an operation so a refused one says "permission-denied", as the
-- embedded engine does, instead of RLS's silent "0 rows".
CREATE FUNCTION vt.check_read(p_parent text, p_name text) RETURNS void
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE r text := split_part(p_parent, '/', 1);
        t text := CASE WHEN strpos(p_parent, '/') > 0 THEN split_part(p_parent, '/', 2) ELSE p_name END;
BEGIN
  IF p_name IS NULL AND strpos(p_parent, '/') = 0 AND r <> 'app_config' THEN t := NULL; END IF; -- "users", "vantoro_dm"
  IF NOT coalesce(vt.may_read(r, t), false) THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = format('permission-denied: lettura di «%s»', concat_ws('/', p_parent, p_name));
  END IF;
END $$;

-- The same for writes, before a commit touches any row: ops are INSERT,
-- UPDATE or DELETE, one per path.
CREATE FUNCTION vt.check_write(p_parents text[], p_names text[], p_ops text[]) RETURNS void
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  FOR i IN 1 .. coalesce(array_length(p_parents, 1), 0) LOOP
    IF NOT coalesce(vt.may_write(vt.root_of(p_parents[i]), vt.tenant_of(p_parents[i], p_names[i]), p_parents[i], p_ops[i]), false) THEN
      RAISE EXCEPTION USING ERRCODE = '42501',
        MESSAGE = format('permission-denied: scrittura di «%s/%s»', p_parents[i], p_names[i]);
    END IF;
  END LOOP;
END $$;

-- The schema the desktop expects; a mismatch is refused at start.
CREATE FUNCTION vt.schema_version() RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT 1 $$;

-- ---------------------------------------------------------------- triggers
CREATE FUNCTION vt.backend_keys(d jsonb) RETURNS jsonb
LANGUAGE sql IMMUTABLE AS $$
  SELECT coalesce(jsonb_object_agg(k, v), '{}'::jsonb) FROM jsonb_each(coalesce(d, '{}'::jsonb)) e(k, v)
  WHERE k IN ('codiceCliente', 'openapiSandbox', 'fic', 'dmIdCommercialista', 'commercialistaUid',
              'commercialistaName', 'clienti', 'commercialistiPassati')
$$;

CREATE FUNCTION vt.deny(what text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'permission-denied: ' || what; END $$;

-- Field-level rules RLS cannot express (it never sees OLD and NEW together).
-- SECURITY INVOKER on purpose: inside a backend function current_user is vt_owner.
CREATE FUNCTION vt.guard() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE me text; o jsonb; n jsonb; p text; r text; t text;
BEGIN
  IF current_user = 'vt_owner' THEN
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  END IF;
  me := vt.uid();
  IF me IS NULL THEN PERFORM vt.deny('non autenticato'); END IF;
  -- NEW.root and NEW.tenant are still NULL here (generated after BEFORE triggers): derive them.
  IF TG_OP <> 'INSERT' THEN o := OLD.data; p := OLD.parent; t := vt.tenant_of(OLD.parent, OLD.name); END IF;
  IF TG_OP <> 'DELETE' THEN n := NEW.data; p := NEW.parent; t := vt.tenant_of(NEW.parent, NEW.name); END IF;
  r := vt.root_of(p);
  IF TG_OP = 'UPDATE' AND (NEW.parent, NEW.name) IS DISTINCT FROM (OLD.parent, OLD.name) THEN
    PERFORM vt.deny('spostamento di un documento');
  END IF;

  IF p = 'users' AND vt.backend_keys(o) IS DISTINCT FROM vt.backend_keys(n) THEN
    PERFORM vt.deny('campi riservati al servizio');
  END IF;

  IF r = 'vantoro_dm' THEN
    IF p = 'vantoro_dm' THEN                       -- the thread document: last-message fields only
      IF (n - ARRAY['lastMessageAt', 'lastMessagePreview', 'lastSenderUid'])
         IS DISTINCT FROM (coalesce(o, '{}') - ARRAY['lastMessageAt', 'lastMessagePreview', 'lastSenderUid'])
         OR n ->> 'lastSenderUid' IS DISTINCT FROM me
         OR length(n ->> 'lastMessagePreview') > 4000 THEN
        PERFORM vt.deny('dati della conversazione');
      END IF;
    ELSIF TG_OP = 'INSERT' THEN                     -- a new message: the caller's own, well formed
      IF n ->> 'senderUid' IS DISTINCT FROM me
         OR n -> 'readBy' IS DISTINCT FROM jsonb_build_array(me)
         OR jsonb_typeof(n -> 'text') IS DISTINCT FROM 'string'
         OR length(btrim(n ->> 'text')) NOT BETWEEN 1 AND 4000
         OR n -> 'attachmentUrl' IS DISTINCT FROM 'null'::jsonb
         OR n -> 'attachmentName' IS DISTINCT FROM 'null'::jsonb
         OR EXISTS (SELECT 1 FROM jsonb_object_keys(n) k
                    WHERE k NOT IN ('senderUid', 'senderName', 'text', 'attachmentUrl', 'attachmentName',
                                    'createdAt', 'readBy')) THEN
        PERFORM vt.deny('messaggio non valido');
      END IF;
    ELSIF TG_OP = 'UPDATE' THEN                     -- a message: only the caller's uid added to readBy
      IF (n - 'readBy') IS DISTINCT FROM (o - 'readBy')
         OR jsonb_typeof(n -> 'readBy') IS DISTINCT FROM 'array'
         OR NOT (n -> 'readBy') @> coalesce(o -> 'readBy', '[]')
         OR NOT (coalesce(o -> 'readBy', '[]') || jsonb_build_array(me)) @> (n -> 'readBy') THEN
        PERFORM vt.deny('modifica del messaggio');
      END IF;
    END IF;
  END IF;
  RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END $$;

CREATE FUNCTION vt.bump_version() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN NEW.version := nextval('vt.version_seq'); RETURN NEW; END $$;

CREATE FUNCTION vt.channel_of(p_root text, p_tenant text) RETURNS text   -- not granted to clients
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS
$$ SELECT channel FROM vt.channels WHERE root = p_root AND tenant = p_tenant $$;

-- One small notification per changed row, on the tenant's opaque channel:
-- which document, its new version (0: deleted) and the transaction, never its data.
CREATE FUNCTION vt.notify_change() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE d vt.docs; ch text;
BEGIN
  d := CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  ch := vt.channel_of(d.root, d.tenant);
  IF ch IS NOT NULL THEN
    PERFORM pg_notify(ch, json_build_object('x', pg_current_xact_id()::text, 'p', d.parent, 'n', d.name,
                                            'v', CASE WHEN TG_OP = 'DELETE' THEN 0 ELSE d.version END)::text);
  END IF;
  RETURN NULL;
END $$;

-- The end of a transaction, once per channel: a deferred trigger runs at
-- COMMIT, after every row notification of the transaction was queued, and
-- PostgreSQL sends identical payloads of one transaction once. A listener
-- emits a transaction's changes when its first end marker arrives.
CREATE FUNCTION vt.notify_commit() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE d vt.docs; ch text;
BEGIN
  d := CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  ch := vt.channel_of(d.root, d.tenant);
  IF ch IS NOT NULL THEN
    PERFORM pg_notify(ch, json_build_object('x', pg_current_xact_id()::text, 'end', true)::text);
  END IF;
  RETURN NULL;
END $$;

CREATE TRIGGER docs_guard BEFORE INSERT OR UPDATE OR DELETE ON vt.docs FOR EACH ROW EXECUTE FUNCTION vt.guard();
CREATE TRIGGER docs_version BEFORE INSERT OR UPDATE ON vt.docs FOR EACH ROW EXECUTE FUNCTION vt.bump_version();
CREATE TRIGGER docs_notify AFTER INSERT OR UPDATE OR DELETE ON vt.docs FOR EACH ROW EXECUTE FUNCTION vt.notify_change();
CREATE CONSTRAINT TRIGGER docs_commit AFTER INSERT OR UPDATE OR DELETE ON vt.docs
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION vt.notify_commit();

-- ---------------------------------------------------------------- row-level security
ALTER TABLE vt.docs ENABLE ROW LEVEL SECURITY;
CREATE POLICY docs_read   ON vt.docs FOR SELECT TO vt_user, vt_anon
  USING ((root = 'users' AND tenant = (SELECT vt.uid())) OR root = 'app_config'
         OR (root = 'vantoro_dm' AND vt.thread_role(tenant) IS NOT NULL));
CREATE POLICY docs_insert ON vt.docs FOR INSERT TO vt_user
  WITH CHECK (vt.may_write(root, tenant, parent, 'INSERT'));
CREATE POLICY docs_update ON vt.docs FOR UPDATE TO vt_user
  USING (vt.may_write(root, tenant, parent, 'UPDATE')) WITH CHECK (vt.may_write(root, tenant, parent, 'UPDATE'));
CREATE POLICY docs_delete ON vt.docs FOR DELETE TO vt_user
  USING (vt.may_write(root, tenant, parent, 'DELETE'));

GRANT SELECT (parent, name, version, data) ON vt.docs TO vt_user, vt_anon;
GRANT INSERT (parent, name, data), UPDATE (data), DELETE ON vt.docs TO vt_user;
-- vt.accounts, vt.threads, vt.invites, vt.channels, vt.claim_failures: no grant at all.

-- The channels the caller may LISTEN to: its own and those of its threads.
CREATE FUNCTION vt.my_channels() RETURNS TABLE (root text, tenant text, channel text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT c.root, c.tenant, c.channel FROM vt.channels c
  WHERE (c.root = 'users' AND c.tenant = vt.uid())
     OR c.root = 'app_config'
     OR (c.root = 'vantoro_dm' AND vt.thread_role(c.tenant) IS NOT NULL)
$$;

-- ---------------------------------------------------------------- callables
-- Expected failures come back as {"error": {"code", "message"}} rather than
-- raised, so what the function recorded (failed claims) is committed.
CREATE FUNCTION vt.fail(code text, msg text) RETURNS jsonb LANGUAGE sql IMMUTABLE AS
$$ SELECT jsonb_build_object('error', jsonb_build_object('code', code, 'message', msg)) $$;

CREATE FUNCTION vt.display_name(p_uid text) RETURNS text LANGUAGE sql STABLE AS
$$ SELECT coalesce(nullif(btrim(display_name), ''), email) FROM vt.accounts WHERE uid = p_uid $$;

CREATE FUNCTION vt.merge_user_doc(p_uid text, patch jsonb) RETURNS void LANGUAGE sql AS $$
  INSERT INTO vt.docs (parent, name, data) VALUES ('users', p_uid, patch)
  ON CONFLICT (parent, name) DO UPDATE SET data = vt.docs.data || EXCLUDED.data
$$;

RESET ROLE;

-- Sign-up: owned by the one role that may create roles; the client sends a
-- SCRAM verifier it computed itself (PQencryptPasswordConn), never the password.
CREATE FUNCTION vt.sign_up(p_email text, p_name text, p_verifier text) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE r text; u text;
BEGIN
  IF p_verifier !~ '^SCRAM-SHA-256\$[0-9]+:[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$' THEN
    RETURN vt.fail('invalid-argument', 'Credenziali non valide.');
  END IF;
  IF coalesce(btrim(p_email), '') !~ '^[^@\s]+@[^@\s]+$' THEN RETURN vt.fail('invalid-email', 'Email non valida.'); END IF;
  r := 'vtu_' || left(encode(sha256(convert_to(current_database() || E'\n' || lower(btrim(p_email)), 'UTF8')), 'hex'), 40);
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r) THEN
    RETURN vt.fail('email-already-in-use', 'Esiste già un account con questa email.');
  END IF;
  u := vt.new_id(28);
  EXECUTE format('CREATE ROLE %I LOGIN CONNECTION LIMIT 10 PASSWORD %L IN ROLE vt_user', r, p_verifier);
  INSERT INTO vt.accounts (role_name, uid, email, display_name) VALUES (r, u, lower(btrim(p_email)), p_name);
  INSERT INTO vt.channels VALUES ('users', u, 'vt_' || lower(vt.new_id(24)));
  RETURN jsonb_build_object('uid', u, 'role', r);
END $$;
GRANT SELECT, INSERT ON vt.accounts, vt.channels TO vt_rolemgr;
ALTER FUNCTION vt.sign_up(text, text, text) OWNER TO vt_rolemgr;

-- Functions are executable by PUBLIC by default: take that back, grant per role.
REVOKE EXECUTE ON ALL FUNCTIONS IN SCHEMA vt FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.sign_up(text, text, text) TO vt_anon;
GRANT EXECUTE ON FUNCTION vt.root_of(text), vt.tenant_of(text, text) TO vt_user, vt_anon;
GRANT EXECUTE ON FUNCTION vt.uid(), vt.thread_role(text), vt.may_read(text, text), vt.may_write(text, text, text, text),
  vt.check_read(text, text), vt.my_channels(), vt.deny(text), vt.backend_keys(jsonb),
  vt.check_write(text[], text[], text[]), vt.schema_version()
  TO vt_user;
GRANT EXECUTE ON FUNCTION vt.uid(), vt.thread_role(text), vt.may_read(text, text), vt.check_read(text, text),
  vt.my_channels(), vt.schema_version() TO vt_anon;
GRANT EXECUTE ON FUNCTION vt.fail(text, text), vt.new_id(int) TO vt_rolemgr;

-- Shared configuration (written by the administrator, as vt_owner, read by everybody).
SET ROLE vt_owner;
INSERT INTO vt.channels VALUES ('app_config', 'forfettario_rates', 'vt_' || lower(vt.new_id(24)));
RESET ROLE;
