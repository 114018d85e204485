-- The server's limits and checks: well-formed document ids, a size cap per
-- document, documents counted in the account's quota with its files, the
-- recent sign-in a password change needs, server timestamps checked against
-- the stamp the commit took, the schema version read from the record of the
-- applied migrations, and no CONNECT to the cluster's other databases.

-- Writers wait while the existing documents are counted.
LOCK TABLE vt.docs IN SHARE ROW EXCLUSIVE MODE;

-- ---------------------------------------------------------------- ids
-- A document id is one path segment: not empty, not "." or "..", no "/".
-- Collection paths hold no such segment either. Rows stored before the
-- check stay readable (and deletable); the check binds every new write, and
-- is validated at once when no old row breaks it.
ALTER TABLE vt.docs ADD CONSTRAINT docs_path_well_formed CHECK (
  name <> '' AND name NOT IN ('.', '..') AND strpos(name, '/') = 0
  AND parent <> '' AND parent !~ '(^|/)\.\.?(/|$)|//|/$|^/') NOT VALID;
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM vt.docs WHERE NOT (name <> '' AND name NOT IN ('.', '..') AND strpos(name, '/') = 0
                                                 AND parent <> '' AND parent !~ '(^|/)\.\.?(/|$)|//|/$|^/')) THEN
    ALTER TABLE vt.docs VALIDATE CONSTRAINT docs_path_well_formed;
  END IF;
END $$;

SET ROLE vt_owner;

-- ---------------------------------------------------------------- size and quota
-- At most 1 MiB per document (its JSON text); files have their own store.
-- A document already larger may still shrink or be deleted.
CREATE FUNCTION vt.document_max_bytes() RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT 1048576::bigint $$;

CREATE TYPE vt.doc_size AS (root text, tenant text, parent text, name text, before bigint, after bigint);

-- After each statement on vt.docs: refuses a document grown past the cap
-- (54000), and adds the change in bytes of users/{uid}/** to the account's
-- usage, which also holds its files: growth past the quota is refused (53400).
-- The messages start with the code the desktop shows them under.
CREATE FUNCTION vt.count_document_bytes() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE ch vt.doc_size[]; big vt.doc_size; d record; total bigint; quota bigint;
BEGIN
  IF TG_OP = 'INSERT' THEN
    SELECT array_agg(ROW(n.root, n.tenant, n.parent, n.name, 0, octet_length(n.data::text))::vt.doc_size) INTO ch
      FROM new_rows n;
  ELSIF TG_OP = 'DELETE' THEN
    SELECT array_agg(ROW(o.root, o.tenant, o.parent, o.name, octet_length(o.data::text), 0)::vt.doc_size) INTO ch
      FROM old_rows o;
  ELSE
    SELECT array_agg(ROW(n.root, n.tenant, n.parent, n.name, octet_length(o.data::text), octet_length(n.data::text))::vt.doc_size)
      INTO ch FROM new_rows n JOIN old_rows o ON o.parent = n.parent AND o.name = n.name;
  END IF;
  SELECT * INTO big FROM unnest(ch) c WHERE c.after > vt.document_max_bytes() AND c.after > c.before LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION USING ERRCODE = '54000',
      MESSAGE = format('resource-exhausted: Il documento «%s» supera 1 MB, il massimo per un documento: '
                       'la modifica non è stata salvata.', left(big.parent || '/' || big.name, 200));
  END IF;
  SELECT value::bigint INTO quota FROM vt.settings WHERE key = 'object_quota_bytes';
  FOR d IN SELECT c.tenant, sum(c.after - c.before) AS delta FROM unnest(ch) c
           WHERE c.root = 'users' GROUP BY c.tenant HAVING sum(c.after - c.before) <> 0 ORDER BY c.tenant LOOP
    INSERT INTO vt.usage AS u (tenant, bytes) VALUES (d.tenant, d.delta)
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

CREATE TRIGGER docs_usage_insert AFTER INSERT ON vt.docs REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION vt.count_document_bytes();
CREATE TRIGGER docs_usage_update AFTER UPDATE ON vt.docs REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION vt.count_document_bytes();
CREATE TRIGGER docs_usage_delete AFTER DELETE ON vt.docs REFERENCING OLD TABLE AS old_rows
  FOR EACH STATEMENT EXECUTE FUNCTION vt.count_document_bytes();

-- The documents already stored, counted once.
INSERT INTO vt.usage AS u (tenant, bytes)
  SELECT tenant, sum(octet_length(data::text)) FROM vt.docs WHERE root = 'users' GROUP BY tenant
  ON CONFLICT (tenant) DO UPDATE SET bytes = u.bytes + EXCLUDED.bytes;

-- ---------------------------------------------------------------- server timestamps
-- The stamp this transaction's commit took for the caller (vt.commit_time),
-- in ms, or NULL when it took none: the clock row was written by this very
-- transaction. Written values are checked against it, not against the
-- server's clock, which may be behind the account's clock after a step back.
CREATE FUNCTION vt.my_commit_time() RETURNS bigint
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT last_ms FROM vt.clocks WHERE tenant = coalesce(vt.uid(), '') AND xmin = pg_current_xact_id()::xid
$$;

CREATE OR REPLACE FUNCTION vt.is_commit_time(v jsonb) RETURNS boolean
LANGUAGE sql VOLATILE AS $$
  SELECT coalesce(v = jsonb_build_object('$t', v -> '$t')
                  AND jsonb_typeof(v -> '$t') = 'number'
                  AND (v ->> '$t')::numeric = vt.my_commit_time()::numeric * 1000, false)
$$;

-- ---------------------------------------------------------------- recent sign-in
-- A password change needs a session opened in the last few minutes: the
-- desktop signs in again (a fresh connection) just before it.
INSERT INTO vt.settings VALUES ('recent_sign_in_seconds', '300') ON CONFLICT (key) DO NOTHING;

RESET ROLE;

REVOKE EXECUTE ON FUNCTION vt.document_max_bytes(), vt.count_document_bytes(), vt.my_commit_time() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.my_commit_time() TO vt_user;

-- The start of the caller's session is visible to the function below only
-- with this role (it runs as vt_rolemgr, not as the account).
GRANT pg_read_all_stats TO vt_rolemgr;
GRANT SELECT ON vt.settings TO vt_rolemgr;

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
  RETURN jsonb_build_object('ok', true);
END $$;

-- ---------------------------------------------------------------- schema version
-- The highest migration applied: a desktop accepts a server at or past the
-- version it needs.
CREATE OR REPLACE FUNCTION vt.schema_version() RETURNS int
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS
$$ SELECT coalesce(max(version), 0) FROM vt.migrations $$;

-- ---------------------------------------------------------------- other databases
-- Accounts connect to this database only; PUBLIC's default CONNECT on the
-- cluster's own databases is taken back (superusers keep theirs).
DO $$
DECLARE db name;
BEGIN
  FOR db IN SELECT datname FROM pg_database WHERE datname IN ('postgres', 'template1') LOOP
    EXECUTE format('REVOKE CONNECT ON DATABASE %I FROM PUBLIC', db);
  END LOOP;
END $$;
