-- Sort keys in SQL, byte for byte those of store_values::sortKey, computed
-- from the stored JSON form (tagged: {"$t": µs}, {"$b": base64}, {"$f": "NaN"},
-- {"$s": base64 of a text holding U+0000}; map keys starting with "$" get one
-- more "$"). bytea compares like memcmp, so ORDER BY / range filters on these
-- keys order exactly as the embedded engine and the live-query patching do.
-- Scalars (what queries filter and order on) stay in plain SQL expressions the
-- planner inlines; lists and maps go through PL/pgSQL.
SET ROLE vt_owner;

-- The double's bits as a signed integer (-0 read as 0).
CREATE FUNCTION vt.f8bits(d float8) RETURNS bigint
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT ('x' || encode(float8send(CASE WHEN d = 0 THEN 0::float8 ELSE d END), 'hex'))::bit(64)::bigint $$;

-- Rank 0x20, then: sign set -> every bit flipped, else the sign bit set; NaN before every number.
CREATE FUNCTION vt.number_key(d float8) RETURNS bytea
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN d = 'NaN'::float8 THEN '\x200000000000000000'::bytea
              ELSE '\x20'::bytea || int8send(CASE WHEN vt.f8bits(d) < 0 THEN ~vt.f8bits(d)
                                                  ELSE vt.f8bits(d) | (-9223372036854775807 - 1) END) END
$$;

-- 0x00 -> 0x00 0xFF, then the terminator 0x00 0x01 (texts from JSON hold no 0x00).
CREATE FUNCTION vt.key_escape(b bytea) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$
DECLARE out bytea := ''; p int;
BEGIN
  LOOP
    p := position('\x00'::bytea IN b);
    EXIT WHEN p = 0;
    out := out || substring(b FROM 1 FOR p - 1) || '\x00ff'::bytea;
    b := substring(b FROM p + 1);
  END LOOP;
  RETURN out || b || '\x0001'::bytea;
END $$;

-- Whether an object is one of the tagged scalars.
CREATE FUNCTION vt.tag_of(v jsonb) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN jsonb_typeof(v) = 'object' AND (v - ARRAY['$t', '$b', '$f', '$s']) = '{}'::jsonb
                   AND v <> '{}'::jsonb AND (SELECT count(*) FROM jsonb_object_keys(v)) = 1
              THEN (SELECT k FROM jsonb_object_keys(v) k) END
$$;

CREATE FUNCTION vt.unescape_key(k text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $fn$ SELECT CASE WHEN k LIKE '$$%' THEN substr(k, 2) ELSE k END $fn$;

-- (PL/pgSQL bodies are resolved at run time, so this may call vt.sort_key, created next.)
-- Lists: each element's key, then 0x00. Maps: entries by UTF-8 key bytes, key escaped then value key, then 0x00 0x00.
CREATE FUNCTION vt.composite_key(v jsonb) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$
DECLARE out bytea; e jsonb; kv record;
BEGIN
  IF jsonb_typeof(v) = 'array' THEN
    out := '\x60'::bytea;
    FOR e IN SELECT a.value FROM jsonb_array_elements(v) WITH ORDINALITY a(value, i) ORDER BY a.i LOOP
      out := out || vt.sort_key(e);
    END LOOP;
    RETURN out || '\x00'::bytea;
  END IF;
  out := '\x70'::bytea;
  FOR kv IN SELECT convert_to(vt.unescape_key(j.key), 'UTF8') AS k, j.value FROM jsonb_each(v) j ORDER BY 1 LOOP
    out := out || vt.key_escape(kv.k) || vt.sort_key(kv.value);
  END LOOP;
  RETURN out || '\x0000'::bytea;
END $$;

CREATE FUNCTION vt.sort_key(v jsonb) RETURNS bytea
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE jsonb_typeof(v)
    WHEN 'null'    THEN '\x05'::bytea
    WHEN 'boolean' THEN CASE WHEN v = 'true'::jsonb THEN '\x1001'::bytea ELSE '\x1000'::bytea END
    WHEN 'number'  THEN vt.number_key((v::text)::float8)                 -- strtod of the JSON text, as double(x) in C++
    WHEN 'string'  THEN '\x40'::bytea || convert_to(v #>> '{}', 'UTF8') || '\x0001'::bytea
    WHEN 'object'  THEN CASE
      WHEN v ? '$t' AND (v - '$t') = '{}'::jsonb THEN '\x30'::bytea || int8send(((v ->> '$t')::bigint) # (-9223372036854775807 - 1))
      WHEN v ? '$b' AND (v - '$b') = '{}'::jsonb THEN '\x50'::bytea || vt.key_escape(decode(v ->> '$b', 'base64'))
      WHEN v ? '$f' AND (v - '$f') = '{}'::jsonb THEN vt.number_key((v ->> '$f')::float8)
      WHEN v ? '$s' AND (v - '$s') = '{}'::jsonb THEN '\x40'::bytea || vt.key_escape(decode(v ->> '$s', 'base64'))
      ELSE vt.composite_key(v) END
    WHEN 'array'   THEN vt.composite_key(v)
  END
$$;

-- The value at a nested field path (segments already "$"-escaped by the
-- client): only untagged maps are walked into; NULL when absent.
CREATE FUNCTION vt.field_deep(d jsonb, path text[]) RETURNS jsonb
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$
DECLARE cur jsonb := d;
BEGIN
  FOR i IN 1 .. coalesce(array_length(path, 1), 0) LOOP
    IF jsonb_typeof(cur) <> 'object' OR (i > 1 AND vt.tag_of(cur) IS NOT NULL) THEN RETURN NULL; END IF;
    cur := cur -> path[i];
    IF cur IS NULL THEN RETURN NULL; END IF;
  END LOOP;
  RETURN cur;
END $$;

-- The sort key of a document's field; NULL when the field is absent. A
-- document's data is always a map, so a top-level field is a plain ->.
-- PL/pgSQL, so never inlined: the planner must see this one LEAKPROOF
-- function, not the built-ins inside it. No SET clause on these pure
-- functions: a per-call search_path switch costs ~1 ms; clients own no schema
-- and may not create temporary objects, so nothing can shadow pg_catalog.
CREATE FUNCTION vt.key(d jsonb, path text[]) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
BEGIN
  RETURN vt.sort_key(CASE WHEN array_length(path, 1) = 1 THEN d -> path[1] ELSE vt.field_deep(d, path) END);
END $$;

RESET ROLE;
-- LEAKPROOF (superuser only): lets the planner use these in index conditions
-- under RLS instead of filtering row by row after the policy. Sound because
-- every stored document passed vt.well_formed (a CHECK constraint, which
-- itself never raises), so they never raise on a stored value.
CREATE FUNCTION vt.well_formed_value(v jsonb) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE t text := jsonb_typeof(v); n numeric; tag text;
BEGIN
  IF t = 'number' THEN
    n := abs(v::text::numeric);
    RETURN n = 0 OR (n < 1.79e308 AND n >= 4.95e-324);      -- a finite, representable double
  ELSIF t = 'array' THEN
    RETURN NOT EXISTS (SELECT 1 FROM jsonb_array_elements(v) e WHERE NOT vt.well_formed_value(e));
  ELSIF t = 'object' THEN
    tag := vt.tag_of(v);
    IF tag = '$t' THEN RETURN jsonb_typeof(v -> '$t') = 'number' AND (v ->> '$t') ~ '^-?[0-9]{1,18}$'; END IF;
    IF tag IN ('$b', '$s') THEN RETURN jsonb_typeof(v -> tag) = 'string' AND (v ->> tag) ~ '^[A-Za-z0-9+/]*={0,2}$'
                                       AND length(v ->> tag) % 4 = 0; END IF;
    IF tag = '$f' THEN RETURN (v ->> '$f') IN ('NaN', 'Infinity', '-Infinity', '-0.0'); END IF;
    RETURN NOT EXISTS (SELECT 1 FROM jsonb_each(v) e WHERE NOT vt.well_formed_value(e.value));
  END IF;
  RETURN true;                                                 -- null, boolean, string
END $$;
CREATE FUNCTION vt.well_formed(d jsonb) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT jsonb_typeof(d) = 'object' AND vt.tag_of(d) IS NULL AND vt.well_formed_value(d) $$;
ALTER FUNCTION vt.well_formed(jsonb) OWNER TO vt_owner;
ALTER FUNCTION vt.well_formed_value(jsonb) OWNER TO vt_owner;
ALTER TABLE vt.docs ADD CONSTRAINT docs_well_formed CHECK (vt.well_formed(data));
ALTER FUNCTION vt.key(jsonb, text[]) LEAKPROOF;
ALTER FUNCTION vt.sort_key(jsonb) LEAKPROOF;

SET ROLE vt_owner;
-- The app's indexed fields (store_indexes::allFields) and "data", one expression index
-- per field across all collections.
CREATE INDEX docs_k_createdAt     ON vt.docs (parent, vt.key(data, '{createdAt}'), name)     WHERE vt.key(data, '{createdAt}') IS NOT NULL;
CREATE INDEX docs_k_data          ON vt.docs (parent, vt.key(data, '{data}'), name)          WHERE vt.key(data, '{data}') IS NOT NULL;
CREATE INDEX docs_k_denominazione ON vt.docs (parent, vt.key(data, '{denominazione}'), name) WHERE vt.key(data, '{denominazione}') IS NOT NULL;
CREATE INDEX docs_k_piva          ON vt.docs (parent, vt.key(data, '{piva}'), name)          WHERE vt.key(data, '{piva}') IS NOT NULL;
CREATE INDEX docs_k_codiceFiscale ON vt.docs (parent, vt.key(data, '{codiceFiscale}'), name) WHERE vt.key(data, '{codiceFiscale}') IS NOT NULL;
CREATE INDEX docs_k_descrizione   ON vt.docs (parent, vt.key(data, '{descrizione}'), name)   WHERE vt.key(data, '{descrizione}') IS NOT NULL;
CREATE INDEX docs_k_letta         ON vt.docs (parent, vt.key(data, '{letta}'), name)         WHERE vt.key(data, '{letta}') IS NOT NULL;
RESET ROLE;

GRANT EXECUTE ON FUNCTION vt.f8bits(float8), vt.number_key(float8), vt.key_escape(bytea), vt.tag_of(jsonb),
  vt.sort_key(jsonb), vt.unescape_key(text), vt.composite_key(jsonb), vt.field_deep(jsonb, text[]),
  vt.key(jsonb, text[]), vt.well_formed(jsonb), vt.well_formed_value(jsonb) TO vt_user, vt_anon;
