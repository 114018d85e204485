-- A signed-in account changes its own password and display name. The
-- password arrives as a SCRAM verifier computed by the desktop, never in the
-- clear; the role altered is always the caller's own session role.

CREATE FUNCTION vt.fn_change_password(p_verifier text) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE r name;
BEGIN
  SELECT role_name INTO r FROM vt.accounts WHERE role_name = session_user AND deleted_at IS NULL;
  IF r IS NULL THEN RETURN vt.fail('unauthenticated', 'Accedi per cambiare la password.'); END IF;
  IF p_verifier IS NULL
     OR p_verifier !~ '^SCRAM-SHA-256\$[0-9]+:[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$' THEN
    RETURN vt.fail('invalid-argument', 'Credenziali non valide.');
  END IF;
  EXECUTE format('ALTER ROLE %I PASSWORD %L', r, p_verifier);
  RETURN jsonb_build_object('ok', true);
END $$;
ALTER FUNCTION vt.fn_change_password(text) OWNER TO vt_rolemgr;

CREATE FUNCTION vt.fn_set_display_name(p_name text) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE n text := btrim(coalesce(p_name, ''));
BEGIN
  IF length(n) > 200 THEN RETURN vt.fail('invalid-argument', 'Il nome è troppo lungo.'); END IF;
  UPDATE vt.accounts SET display_name = nullif(n, '') WHERE role_name = session_user AND deleted_at IS NULL;
  IF NOT FOUND THEN RETURN vt.fail('unauthenticated', 'Accedi per cambiare il nome.'); END IF;
  RETURN jsonb_build_object('ok', true);
END $$;
GRANT UPDATE (display_name) ON vt.accounts TO vt_rolemgr;
ALTER FUNCTION vt.fn_set_display_name(text) OWNER TO vt_rolemgr;

CREATE FUNCTION vt.my_display_name() RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS
$$ SELECT display_name FROM vt.accounts WHERE role_name = session_user AND deleted_at IS NULL $$;
ALTER FUNCTION vt.my_display_name() OWNER TO vt_rolemgr;

REVOKE EXECUTE ON FUNCTION vt.fn_change_password(text), vt.fn_set_display_name(text), vt.my_display_name() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.fn_change_password(text), vt.fn_set_display_name(text), vt.my_display_name() TO vt_user;

-- Desktops of this schema (the migrations up to this one) check this number
-- at start and refuse any other.
CREATE OR REPLACE FUNCTION vt.schema_version() RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT 2 $$;
