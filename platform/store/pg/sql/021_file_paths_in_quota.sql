-- A file takes its bytes, its path twice (the row and its index), its
-- content type and 100 bytes for the row, as a document takes its data and
-- its ids: files with long paths and no content were charged nothing.
-- The usage of every account is counted again under this measure.
-- Run as a superuser (scripts/pg/migrate.sh).

-- Writers wait while the stored room is counted again.
LOCK TABLE vt.docs, vt.objects IN SHARE ROW EXCLUSIVE MODE;

SET ROLE vt_owner;

CREATE FUNCTION vt.object_stored_bytes(p_path text, p_type text, p_bytes bytea) RETURNS bigint
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT 100 + 2 * octet_length(p_path)::bigint + octet_length(p_type) + octet_length(p_bytes)
$$;

-- As before, under the file's whole measure: growth past the quota is
-- refused (53400); shrinking or deleting always passes.
CREATE OR REPLACE FUNCTION vt.count_object_bytes() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE total bigint; quota bigint; grew boolean; before bigint; after bigint;
BEGIN
  IF TG_OP <> 'INSERT' THEN
    before := vt.object_stored_bytes(OLD.path, OLD.content_type, OLD.bytes);
    UPDATE vt.usage SET bytes = bytes - before WHERE tenant = OLD.tenant;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    after := vt.object_stored_bytes(NEW.path, NEW.content_type, NEW.bytes);
    INSERT INTO vt.usage AS u (tenant, bytes) VALUES (NEW.tenant, after)
      ON CONFLICT (tenant) DO UPDATE SET bytes = u.bytes + EXCLUDED.bytes
      RETURNING u.bytes INTO total;
    grew := TG_OP = 'INSERT' OR OLD.tenant IS DISTINCT FROM NEW.tenant OR after > before;
    SELECT value::bigint INTO quota FROM vt.settings WHERE key = 'object_quota_bytes';
    IF grew AND total > coalesce(quota, 1073741824) THEN
      RAISE EXCEPTION USING ERRCODE = '53400', MESSAGE = 'resource-exhausted: spazio dell''archivio esaurito';
    END IF;
  END IF;
  RETURN NULL;
END $$;

DELETE FROM vt.usage;
INSERT INTO vt.usage (tenant, bytes)
  SELECT acct, sum(b) FROM (
    SELECT tenant AS acct, vt.object_stored_bytes(path, content_type, bytes) AS b FROM vt.objects
    UNION ALL
    SELECT vt.charged_account(root, tenant, parent, data), vt.stored_bytes(parent, name, data) FROM vt.docs) x
  WHERE acct IS NOT NULL GROUP BY acct;

RESET ROLE;

REVOKE EXECUTE ON FUNCTION vt.object_stored_bytes(text, text, bytea) FROM PUBLIC;
