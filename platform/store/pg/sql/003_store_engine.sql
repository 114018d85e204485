-- The error-parity checks pass for the backend itself, as the guard trigger
-- does: inside a backend function (and for the administrator's SET ROLE
-- vt_owner) current_user is vt_owner, which RLS does not bind either. No
-- client is a member of vt_owner, so none gets here.
SET ROLE vt_owner;

CREATE OR REPLACE FUNCTION vt.check_read(p_parent text, p_name text) RETURNS void
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE r text := split_part(p_parent, '/', 1);
        t text := CASE WHEN strpos(p_parent, '/') > 0 THEN split_part(p_parent, '/', 2) ELSE p_name END;
BEGIN
  IF current_user = 'vt_owner' THEN RETURN; END IF;
  IF p_name IS NULL AND strpos(p_parent, '/') = 0 AND r <> 'app_config' THEN t := NULL; END IF; -- "users", "vantoro_dm"
  IF NOT coalesce(vt.may_read(r, t), false) THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = format('permission-denied: lettura di «%s»', concat_ws('/', p_parent, p_name));
  END IF;
END $$;

CREATE OR REPLACE FUNCTION vt.check_write(p_parents text[], p_names text[], p_ops text[]) RETURNS void
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF current_user = 'vt_owner' THEN RETURN; END IF;
  FOR i IN 1 .. coalesce(array_length(p_parents, 1), 0) LOOP
    IF NOT coalesce(vt.may_write(vt.root_of(p_parents[i]), vt.tenant_of(p_parents[i], p_names[i]), p_parents[i], p_ops[i]), false) THEN
      RAISE EXCEPTION USING ERRCODE = '42501',
        MESSAGE = format('permission-denied: scrittura di «%s/%s»', p_parents[i], p_names[i]);
    END IF;
  END LOOP;
END $$;

RESET ROLE;

-- Sort keys cheap enough for the index predicates: every write evaluates
-- vt.key once per indexed field (a 500-document batch, 3,500 calls).
-- vt.sort_key is inlined only when all it calls is immutable (convert_to is
-- not: the UTF-8 bytes of a text come from the bytea input of the text with
-- its backslashes doubled, the same bytes in a UTF-8 database), and when
-- its argument is a plain value, so vt.key reads the field into a variable
-- first. The same keys as before, byte for byte.
SET ROLE vt_owner;

CREATE OR REPLACE FUNCTION vt.tag_of(v jsonb) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN jsonb_typeof(v) = 'object' AND (v - ARRAY['$t', '$b', '$f', '$s']) = '{}'::jsonb
                   AND (v ? '$t')::int + (v ? '$b')::int + (v ? '$f')::int + (v ? '$s')::int = 1
              THEN CASE WHEN v ? '$t' THEN '$t' WHEN v ? '$b' THEN '$b' WHEN v ? '$f' THEN '$f' ELSE '$s' END END
$$;

CREATE OR REPLACE FUNCTION vt.sort_key(v jsonb) RETURNS bytea
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE jsonb_typeof(v)
    WHEN 'null'    THEN '\x05'::bytea
    WHEN 'boolean' THEN CASE WHEN v = 'true'::jsonb THEN '\x1001'::bytea ELSE '\x1000'::bytea END
    WHEN 'number'  THEN vt.number_key((v::text)::float8)                 -- strtod of the JSON text, as double(x) in C++
    WHEN 'string'  THEN '\x40'::bytea || replace(v #>> '{}', E'\\', E'\\\\')::bytea || '\x0001'::bytea
    WHEN 'object'  THEN CASE
      WHEN v ? '$t' AND (v - '$t') = '{}'::jsonb THEN '\x30'::bytea || int8send(((v ->> '$t')::bigint) # (-9223372036854775807 - 1))
      WHEN v ? '$b' AND (v - '$b') = '{}'::jsonb THEN '\x50'::bytea || vt.key_escape(decode(v ->> '$b', 'base64'))
      WHEN v ? '$f' AND (v - '$f') = '{}'::jsonb THEN vt.number_key((v ->> '$f')::float8)
      WHEN v ? '$s' AND (v - '$s') = '{}'::jsonb THEN '\x40'::bytea || vt.key_escape(decode(v ->> '$s', 'base64'))
      ELSE vt.composite_key(v) END
    WHEN 'array'   THEN vt.composite_key(v)
  END
$$;

CREATE OR REPLACE FUNCTION vt.key(d jsonb, path text[]) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE v jsonb;
BEGIN
  IF array_length(path, 1) = 1 THEN v := d -> path[1]; ELSE v := vt.field_deep(d, path); END IF;
  IF v IS NULL THEN RETURN NULL; END IF;
  RETURN vt.sort_key(v);
END $$;

RESET ROLE;
-- CREATE OR REPLACE resets it (superuser only).
ALTER FUNCTION vt.key(jsonb, text[]) LEAKPROOF;
ALTER FUNCTION vt.sort_key(jsonb) LEAKPROOF;

-- Server timestamps: one per commit, in ms, strictly increasing per account
-- even when two commits fall in the same millisecond or the server's clock
-- steps back. Taken only by commits that hold a server timestamp.
SET ROLE vt_owner;
CREATE TABLE vt.clocks (
  tenant  text COLLATE "C" PRIMARY KEY,
  last_ms bigint NOT NULL
);
CREATE FUNCTION vt.commit_time() RETURNS bigint
LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  INSERT INTO vt.clocks AS c (tenant, last_ms)
  VALUES (coalesce(vt.uid(), ''), floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint)
  ON CONFLICT (tenant) DO UPDATE SET last_ms = greatest(EXCLUDED.last_ms, c.last_ms + 1)
  RETURNING last_ms
$$;
RESET ROLE;
REVOKE EXECUTE ON FUNCTION vt.commit_time() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.commit_time() TO vt_user;
