-- Each database its own sign-up role and key, and its accounts alone let in:
-- roles are the cluster's, so one sign-up role shared by two databases had
-- two keys fighting over its password (each database's watchdog putting its
-- own back and ending the role's sessions everywhere), and either key, or an
-- account of one, opened the other.
-- The database's sign-up role is vt_anon_DATABASE, a member of vt_anon (whose
-- rights it takes: vt_anon stays as their group); CONNECT is granted to it
-- and to each account's role, no longer to vt_anon or vt_user.
-- Run as a superuser (scripts/pg/migrate.sh).

SET ROLE vt_owner;
-- This database's sign-up role: the desktops name it from the database.
CREATE OR REPLACE FUNCTION vt.signup_role() RETURNS name
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$ SELECT ('vt_anon_' || current_database())::name $$;
RESET ROLE;

-- The rights on the database itself, which a copy of it does not keep: a
-- database made from this one (a template) runs it again. Makes the
-- sign-up role when missing, with vt_anon's key when it has one (the key
-- of a server set up before).
CREATE FUNCTION vt.apply_database_rights() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE r name := vt.signup_role(); a name; old text;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r) THEN
    EXECUTE format('CREATE ROLE %I LOGIN CONNECTION LIMIT %s IN ROLE vt_anon', r,
                   coalesce((SELECT nullif(rolconnlimit, -1) FROM pg_roles WHERE rolname = 'vt_anon'), 50));
    SELECT rolpassword INTO old FROM pg_authid WHERE rolname = 'vt_anon';
    IF old IS NOT NULL THEN
      EXECUTE format('ALTER ROLE %I PASSWORD %L', r, old);
    END IF;
  END IF;
  EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC, vt_anon, vt_user', current_database());
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), r);
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO vt_rolemgr WITH GRANT OPTION', current_database());
  FOR a IN SELECT k.role_name FROM vt.accounts k JOIN pg_roles p ON p.rolname = k.role_name
            WHERE k.deleted_at IS NULL ORDER BY 1 LOOP
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), a);
  END LOOP;
  -- The key this database keeps is its own role's.
  DELETE FROM vt.account_secrets WHERE role_name = 'vt_anon';
  INSERT INTO vt.account_secrets (role_name, verifier)
    SELECT rolname, rolpassword FROM pg_authid WHERE rolname = r AND rolpassword IS NOT NULL
    ON CONFLICT (role_name) DO NOTHING;
  PERFORM vt.apply_role_limits(r);
END $$;
REVOKE EXECUTE ON FUNCTION vt.apply_database_rights() FROM PUBLIC;

-- vt_anon's own settings here (the group's, no login of this database any more).
DO $$ BEGIN EXECUTE format('ALTER ROLE vt_anon IN DATABASE %I RESET ALL', current_database()); END $$;
DO $$ BEGIN PERFORM vt.apply_database_rights(); END $$;

-- Sign-up as before, the new account let into this database only.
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
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), r);
  INSERT INTO vt.accounts (role_name, uid, email, display_name) VALUES (r, u, lower(btrim(p_email)), p_name);
  INSERT INTO vt.channels VALUES ('users', u, 'vt_' || lower(vt.new_id(24)));
  INSERT INTO vt.account_secrets VALUES (r, p_verifier);
  PERFORM vt.apply_role_limits(r);
  RETURN jsonb_build_object('uid', u, 'role', r);
END $$;

-- A sign-in screen's channel: for this database's sign-up role.
SET ROLE vt_owner;
CREATE OR REPLACE FUNCTION vt.my_channels() RETURNS TABLE (root text, tenant text, channel text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE me text := vt.uid(); began timestamptz;
BEGIN
  IF me IS NOT NULL THEN
    RETURN QUERY SELECT c.root, c.tenant, c.channel FROM vt.channels c WHERE c.root = 'users' AND c.tenant = me;
  ELSIF session_user = vt.signup_role() THEN
    SELECT backend_start INTO began FROM pg_catalog.pg_stat_activity WHERE pid = pg_catalog.pg_backend_pid();
    RETURN QUERY
      INSERT INTO vt.session_channels AS s (pid, started, channel)
      VALUES (pg_catalog.pg_backend_pid(), began, 'vt_' || lower(vt.new_id(24)))
      ON CONFLICT (pid) DO UPDATE SET started = EXCLUDED.started,
        channel = CASE WHEN s.started = EXCLUDED.started THEN s.channel ELSE EXCLUDED.channel END
      RETURNING 'app_config'::text, ''::text, s.channel;
  END IF;
END $$;
RESET ROLE;

-- ---------------------------------------------------------------- purge
-- A deleted account's CONNECT goes with its role: the purge (vt_rolemgr's)
-- takes back what it granted at sign-up with DROP OWNED, and what the
-- administrator granted (this migration, for the accounts already there)
-- through this function, which runs as the superuser.
CREATE FUNCTION vt.revoke_connect(p_role name) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM vt.accounts WHERE role_name = p_role AND deleted_at IS NOT NULL) THEN
    RAISE EXCEPTION 'non è un account eliminato di questo database: %', p_role;
  END IF;
  EXECUTE format('REVOKE CONNECT ON DATABASE %I FROM %I', current_database(), p_role);
END $$;
REVOKE EXECUTE ON FUNCTION vt.revoke_connect(name) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.revoke_connect(name) TO vt_rolemgr;

CREATE OR REPLACE FUNCTION vt.purge_roles() RETURNS int
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE a record; n int := 0;
BEGIN
  FOR a IN SELECT role_name, uid FROM vt.accounts WHERE deleted_at IS NOT NULL ORDER BY role_name FOR UPDATE LOOP
    CONTINUE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_stat_activity WHERE usename = a.role_name);
    BEGIN
      IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = a.role_name) THEN
        PERFORM vt.revoke_connect(a.role_name);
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
