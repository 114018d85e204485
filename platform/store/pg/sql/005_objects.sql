-- Objects (the user's files) on the shared server: one bytea row per object
-- under the same "users/{uid}/..." rule as the documents, at most 20 MiB each,
-- and a per-account quota kept by a trigger. Large objects are not used: they
-- have no row-level security and leave orphans behind.
SET ROLE vt_owner;

-- Server settings only the administrator changes (as vt_owner or a superuser):
--   UPDATE vt.settings SET value = '5368709120' WHERE key = 'object_quota_bytes';
-- A custom GUC would not do: any session may SET one.
CREATE TABLE vt.settings (
  key   text PRIMARY KEY,
  value text NOT NULL
);
INSERT INTO vt.settings VALUES ('object_quota_bytes', '1073741824');

CREATE TABLE vt.objects (
  path         text COLLATE "C" PRIMARY KEY,
  root         text COLLATE "C" GENERATED ALWAYS AS (split_part(path, '/', 1)) STORED,
  tenant       text COLLATE "C" GENERATED ALWAYS AS (split_part(path, '/', 2)) STORED,
  content_type text NOT NULL DEFAULT '' CHECK (length(content_type) <= 255),
  bytes        bytea NOT NULL CONSTRAINT objects_at_most_20_mib CHECK (octet_length(bytes) <= 20971520),
  created_at   timestamptz NOT NULL DEFAULT now(),
  -- users/{uid}/ and at least one more segment; no empty, "." or ".."
  -- segment, no backslash, no control character (the desktop checks the same).
  CONSTRAINT objects_path_well_formed CHECK (
    length(path) <= 1024
    AND path ~ '^users/[^/]+/[^/]'
    AND path !~ '//|/$|(^|/)\.\.?(/|$)'
    AND path !~ '[\x01-\x1f\x7f\\]')
);

-- Bytes held per account, kept by the trigger below.
CREATE TABLE vt.usage (
  tenant text COLLATE "C" PRIMARY KEY,
  bytes  bigint NOT NULL DEFAULT 0
);

-- The usage row is updated in place, so two uploads of one account queue on
-- its lock and the quota holds exactly. Growth past the quota is refused with
-- 53400; shrinking or deleting always passes (a lowered quota never traps files).
CREATE FUNCTION vt.count_object_bytes() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE total bigint; quota bigint; grew boolean;
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE vt.usage SET bytes = bytes - octet_length(OLD.bytes) WHERE tenant = OLD.tenant;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO vt.usage AS u (tenant, bytes) VALUES (NEW.tenant, octet_length(NEW.bytes))
      ON CONFLICT (tenant) DO UPDATE SET bytes = u.bytes + EXCLUDED.bytes
      RETURNING u.bytes INTO total;
    grew := TG_OP = 'INSERT' OR OLD.tenant IS DISTINCT FROM NEW.tenant
            OR octet_length(NEW.bytes) > octet_length(OLD.bytes);
    SELECT value::bigint INTO quota FROM vt.settings WHERE key = 'object_quota_bytes';
    IF grew AND total > coalesce(quota, 1073741824) THEN
      RAISE EXCEPTION USING ERRCODE = '53400', MESSAGE = 'resource-exhausted: spazio dell''archivio esaurito';
    END IF;
  END IF;
  RETURN NULL;
END $$;

CREATE TRIGGER objects_usage AFTER INSERT OR UPDATE OR DELETE ON vt.objects
  FOR EACH ROW EXECUTE FUNCTION vt.count_object_bytes();

ALTER TABLE vt.objects ENABLE ROW LEVEL SECURITY;
CREATE POLICY objects_own ON vt.objects FOR ALL TO vt_user
  USING (root = 'users' AND tenant = (SELECT vt.uid()))
  WITH CHECK (root = 'users' AND tenant = (SELECT vt.uid()));

GRANT SELECT (path, content_type, bytes, created_at), INSERT (path, content_type, bytes),
  UPDATE (content_type, bytes, created_at), DELETE ON vt.objects TO vt_user;
-- vt.usage and vt.settings: no grant.

RESET ROLE;

REVOKE EXECUTE ON FUNCTION vt.count_object_bytes() FROM PUBLIC;
