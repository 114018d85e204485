-- An account's deletion ends the account everywhere at once.
-- - A thread it leaves behind (it was the accountant) loses the last-message
--   fields of its last message whole: sender, preview and time together, as
--   the thread's preview rule asks of fields taken away.
-- - Its other sessions (another desktop of the same account) end with it:
--   they would otherwise go on showing its data until they close, and keep
--   the administrator's purge from dropping its role.
-- And the server names the oldest desktop it serves.
RESET ROLE;
-- Ending a session of another role is the privilege of pg_signal_backend
-- (never a superuser's session); only vt.close_my_role uses it, and only on
-- the sessions of the account that asked for its own deletion.
SET LOCAL client_min_messages = warning;
GRANT pg_signal_backend TO vt_rolemgr;
RESET client_min_messages;

-- As 015 left it (a closed account's large objects go with it), plus the end
-- of the account's other sessions.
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
  -- The account's other sessions end now; reconnecting, they meet the
  -- closed role ("not permitted to log in").
  PERFORM pg_catalog.pg_terminate_backend(a.pid)
     FROM pg_catalog.pg_stat_activity a
    WHERE a.usename = r AND a.pid <> pg_catalog.pg_backend_pid();
END $$;

SET ROLE vt_owner;

CREATE OR REPLACE FUNCTION vt.fn_delete_my_account(args jsonb) RETURNS jsonb
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text := vt.uid();
  gone constant text := 'account-eliminato';
  gone_name constant text := 'Account eliminato';
  own_lo text; own_hi text;
  t record; past jsonb; entry jsonb;
BEGIN
  IF me IS NULL THEN RETURN vt.fail('unauthenticated', 'Accedi per usare questa funzione.'); END IF;
  IF NOT vt.no_args(args) THEN RETURN vt.fail('invalid-argument', 'Questa funzione non accetta dati.'); END IF;
  PERFORM 1 FROM vt.accounts WHERE uid = me FOR UPDATE;
  -- Everything under users/{me}/: '0' follows '/' in byte order.
  own_lo := 'users/' || me || '/';
  own_hi := 'users/' || me || '0';

  -- As the client: the thread goes whole, and the accountant forgets the account.
  FOR t IN SELECT * FROM vt.threads WHERE client_uid = me ORDER BY dm_id FOR UPDATE LOOP
    UPDATE vt.docs SET data = data #- ARRAY['clienti', me]
     WHERE parent = 'users' AND name = t.accountant_uid AND jsonb_typeof(data -> 'clienti' -> me) IS NOT NULL;
    DELETE FROM vt.docs WHERE parent = 'vantoro_dm' AND name = t.dm_id;
    DELETE FROM vt.docs WHERE parent = 'vantoro_dm/' || t.dm_id || '/messages';
    UPDATE vt.threads SET open = false, closed_at = coalesce(closed_at, now()), client_uid = gone WHERE dm_id = t.dm_id;
  END LOOP;

  -- As the accountant: the client keeps the thread, closed, without the account.
  FOR t IN SELECT * FROM vt.threads WHERE accountant_uid = me ORDER BY dm_id FOR UPDATE LOOP
    DELETE FROM vt.docs
     WHERE parent = 'vantoro_dm/' || t.dm_id || '/messages' AND data ->> 'senderUid' = me;
    UPDATE vt.docs SET data = jsonb_set(data, '{readBy}',
                                        coalesce((SELECT jsonb_agg(r) FROM jsonb_array_elements(data -> 'readBy') r
                                                   WHERE r <> to_jsonb(me)), '[]'::jsonb))
     WHERE parent = 'vantoro_dm/' || t.dm_id || '/messages'
       AND jsonb_typeof(data -> 'readBy') = 'array' AND data -> 'readBy' @> jsonb_build_array(me);
    UPDATE vt.docs
       SET data = (data - 'commercialistaUid'
                        - CASE WHEN data ->> 'lastSenderUid' = me
                               THEN ARRAY['lastSenderUid', 'lastMessagePreview', 'lastMessageAt']
                               ELSE ARRAY[]::text[] END)
                  || jsonb_build_object('participants', jsonb_build_array(t.client_uid), 'stato', 'chiuso',
                                        'commercialistaName', gone_name)
                  || CASE WHEN t.open THEN jsonb_build_object('chiusoAt', vt.now_json()) ELSE '{}'::jsonb END
     WHERE parent = 'vantoro_dm' AND name = t.dm_id;

    -- The client's link or past collaborations, named anew.
    SELECT CASE WHEN jsonb_typeof(data -> 'commercialistiPassati') = 'array' THEN data -> 'commercialistiPassati'
                ELSE '[]'::jsonb END
      INTO past FROM vt.docs WHERE parent = 'users' AND name = t.client_uid;
    IF FOUND THEN
      entry := jsonb_build_object('dmId', t.dm_id, 'uid', gone, 'name', gone_name);
      SELECT coalesce(jsonb_agg(CASE WHEN p ->> 'dmId' = t.dm_id OR p ->> 'uid' = me
                                     THEN jsonb_build_object('dmId', p -> 'dmId', 'uid', gone, 'name', gone_name)
                                     ELSE p END ORDER BY i), '[]'::jsonb)
        INTO past FROM jsonb_array_elements(past) WITH ORDINALITY AS e(p, i);
      IF t.open AND NOT past @> jsonb_build_array(entry) THEN
        past := past || jsonb_build_array(entry);
      END IF;
      UPDATE vt.docs
         SET data = CASE WHEN t.open THEN data - ARRAY['dmIdCommercialista', 'commercialistaUid', 'commercialistaName']
                         ELSE data END
                    || CASE WHEN past = '[]'::jsonb AND NOT data ? 'commercialistiPassati' THEN '{}'::jsonb
                            ELSE jsonb_build_object('commercialistiPassati', past) END
       WHERE parent = 'users' AND name = t.client_uid;
    END IF;
    UPDATE vt.threads SET open = false, closed_at = coalesce(closed_at, now()), accountant_uid = gone WHERE dm_id = t.dm_id;
  END LOOP;

  DELETE FROM vt.invites WHERE inviter_uid = me OR claimed_by = me;
  DELETE FROM vt.claim_failures WHERE uid = me;

  DELETE FROM vt.docs WHERE parent = 'codici_cliente' AND data ->> 'uid' = me;
  DELETE FROM vt.docs WHERE parent >= own_lo AND parent < own_hi;
  DELETE FROM vt.docs WHERE parent = 'users' AND name = me;
  DELETE FROM vt.objects WHERE path >= own_lo AND path < own_hi;
  DELETE FROM vt.usage WHERE tenant = me;

  -- The role's name stands in for the e-mail (unique, and no address).
  UPDATE vt.accounts SET deleted_at = now(), email = role_name, display_name = NULL WHERE uid = me;
  PERFORM vt.close_my_role();
  RETURN 'null'::jsonb;
END $$;

RESET ROLE;

-- The oldest schema a desktop may be built for and still use this server:
-- desktops check it at start and at every reconnection. Desktops built
-- before 010 commit without the tenant locks. A migration that changes how
-- desktops must write raises it.
SET ROLE vt_owner;
CREATE FUNCTION vt.desktop_min_version() RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT 10 $$;
RESET ROLE;
REVOKE EXECUTE ON FUNCTION vt.desktop_min_version() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.desktop_min_version() TO vt_user, vt_anon;
