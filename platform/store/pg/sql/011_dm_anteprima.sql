-- A thread's last-message fields show the message written with them: when a
-- commit changes them, the same commit must create, in that thread, a
-- message of lastSenderUid dated lastMessageAt whose text the preview shows,
-- unless it takes all three away.
-- Checked at commit time, once every row of the commit is in place.
SET ROLE vt_owner;

-- Whether p is what a thread may show of the text t: the text itself, or a
-- non-empty beginning of it followed by "…".
CREATE FUNCTION vt.dm_is_preview_of(p text, t text) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT coalesce(p = t
                  OR (right(p, 1) = '…' AND length(p) > 1 AND length(t) > length(p) - 1
                      AND left(t, length(p) - 1) = left(p, length(p) - 1)), false)
$$;

CREATE FUNCTION vt.check_dm_preview() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE n jsonb;
BEGIN
  n := NEW.data;
  IF vt.same_json(OLD.data -> 'lastMessagePreview', n -> 'lastMessagePreview')
     AND vt.same_json(OLD.data -> 'lastMessageAt', n -> 'lastMessageAt')
     AND vt.same_json(OLD.data -> 'lastSenderUid', n -> 'lastSenderUid') THEN
    RETURN NULL;
  END IF;
  -- Fields taken away (a deleted account's last message) show nothing.
  IF n -> 'lastMessagePreview' IS NULL AND n -> 'lastMessageAt' IS NULL AND n -> 'lastSenderUid' IS NULL THEN
    RETURN NULL;
  END IF;
  IF jsonb_typeof(n -> 'lastMessagePreview') IS DISTINCT FROM 'string'
     OR NOT EXISTS (SELECT 1 FROM vt.docs m
                    WHERE m.parent = 'vantoro_dm/' || NEW.name || '/messages'
                      AND vt.same_json(m.data -> 'senderUid', n -> 'lastSenderUid')
                      AND vt.same_json(m.data -> 'createdAt', n -> 'lastMessageAt')
                      AND jsonb_typeof(m.data -> 'text') = 'string'
                      AND vt.dm_is_preview_of(n ->> 'lastMessagePreview', m.data ->> 'text')) THEN
    PERFORM vt.deny('anteprima senza il suo messaggio');
  END IF;
  RETURN NULL;
END $$;

CREATE CONSTRAINT TRIGGER docs_commit_dm_preview AFTER UPDATE ON vt.docs DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW WHEN (NEW.parent = 'vantoro_dm') EXECUTE FUNCTION vt.check_dm_preview();

RESET ROLE;

REVOKE EXECUTE ON FUNCTION vt.dm_is_preview_of(text, text), vt.check_dm_preview() FROM PUBLIC;
