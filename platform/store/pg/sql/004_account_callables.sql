-- The account's privileged callables on the shared server: the customer code
-- and the deletion of the account. Each acts on the caller the server itself
-- authenticated (vt.uid()), never on a uid the desktop sends. Expected
-- failures are returned as {"error": {"code", "message"}}.

-- Closing the caller's own login role: PostgreSQL will not drop the role of a
-- running session, so the role loses LOGIN and every right now and is dropped
-- later by the administrator (DROP ROLE of the accounts with deleted_at set).
-- Owned by the one role that may alter roles; only the deletion calls it.
CREATE FUNCTION vt.close_my_role() RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE r name := session_user;
BEGIN
  IF left(r, 4) <> 'vtu_' OR NOT pg_catalog.pg_has_role(r, 'vt_user', 'MEMBER') THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'permission-denied: non è il ruolo di un account';
  END IF;
  EXECUTE format('ALTER ROLE %I NOLOGIN', r);
  EXECUTE format('REVOKE vt_user FROM %I', r);
END $$;
ALTER FUNCTION vt.close_my_role() OWNER TO vt_rolemgr;
REVOKE EXECUTE ON FUNCTION vt.close_my_role() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.close_my_role() TO vt_owner;

-- Drops the roles of deleted accounts that no session uses any more, and
-- forgets those accounts (their e-mail may sign up again). For the
-- administrator, from time to time:  SELECT vt.purge_roles();
-- Answers how many went.
CREATE FUNCTION vt.purge_roles() RETURNS int
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE a record; n int := 0;
BEGIN
  FOR a IN SELECT role_name, uid FROM vt.accounts WHERE deleted_at IS NOT NULL ORDER BY role_name FOR UPDATE LOOP
    CONTINUE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_stat_activity WHERE usename = a.role_name);
    EXECUTE format('DROP ROLE IF EXISTS %I', a.role_name);
    DELETE FROM vt.channels WHERE root = 'users' AND tenant = a.uid;
    DELETE FROM vt.accounts WHERE role_name = a.role_name;
    n := n + 1;
  END LOOP;
  RETURN n;
END $$;
ALTER FUNCTION vt.purge_roles() OWNER TO vt_rolemgr;
REVOKE EXECUTE ON FUNCTION vt.purge_roles() FROM PUBLIC;
GRANT UPDATE, DELETE ON vt.accounts TO vt_rolemgr;
GRANT DELETE ON vt.channels TO vt_rolemgr;

SET ROLE vt_owner;

-- Nothing or an empty map: what a callable sent with no data carries.
CREATE FUNCTION vt.no_args(args jsonb) RETURNS boolean LANGUAGE sql IMMUTABLE AS
$$ SELECT args IS NULL OR args = 'null'::jsonb OR args = '{}'::jsonb $$;

-- "VT" and six characters without the ones that read alike (0/O, 1/I/L),
-- stored as codici_cliente/{code} -> uid and in the user document. Two
-- desktops of one account asking at once queue on the account's row and get
-- the same code; two accounts drawing the same code meet on the primary key.
CREATE FUNCTION vt.fn_assegna_codice_cliente(args jsonb) RETURNS jsonb
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text := vt.uid();
  alphabet constant text := '23456789ABCDEFGHJKMNPQRSTUVWXYZ';
  existing jsonb; code text; b bytea; i int;
BEGIN
  IF me IS NULL THEN RETURN vt.fail('unauthenticated', 'Accedi per usare questa funzione.'); END IF;
  IF NOT vt.no_args(args) THEN RETURN vt.fail('invalid-argument', 'Questa funzione non accetta dati.'); END IF;
  PERFORM 1 FROM vt.accounts WHERE uid = me FOR UPDATE;
  SELECT data -> 'codiceCliente' INTO existing FROM vt.docs WHERE parent = 'users' AND name = me;
  IF jsonb_typeof(existing) = 'string' AND btrim(existing #>> '{}') <> '' THEN
    RETURN jsonb_build_object('codiceCliente', existing);
  END IF;
  FOR attempt IN 1 .. 20 LOOP
    code := 'VT';
    b := uuid_send(gen_random_uuid());
    i := 0;
    WHILE length(code) < 8 LOOP
      IF i >= length(b) THEN b := uuid_send(gen_random_uuid()); i := 0; END IF;
      IF get_byte(b, i) < 248 THEN      -- 248 = 8 * 31: every character equally likely
        code := code || substr(alphabet, 1 + get_byte(b, i) % 31, 1);
      END IF;
      i := i + 1;
    END LOOP;
    INSERT INTO vt.docs (parent, name, data)
      VALUES ('codici_cliente', code,
              jsonb_build_object('uid', me, 'createdAt',
                                 jsonb_build_object('$t', floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint * 1000)))
      ON CONFLICT (parent, name) DO NOTHING;
    IF FOUND THEN
      PERFORM vt.merge_user_doc(me, jsonb_build_object('codiceCliente', code));
      RETURN jsonb_build_object('codiceCliente', code);
    END IF;
  END LOOP;
  RETURN vt.fail('resource-exhausted', 'Nessun codice cliente libero: riprova.');
END $$;

-- Everything the account owns, in one transaction: its documents at any
-- depth, its customer code, its objects and their usage, its invitations,
-- the links with its clients and its accountant (closed on both sides, the
-- other side's link fields dropped; threads where it is the client go with
-- it), then the account itself and its login role. The channels stay until
-- the role is purged: the end-of-transaction notice still goes out on them.
CREATE FUNCTION vt.fn_delete_my_account(args jsonb) RETURNS jsonb
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text := vt.uid();
  own_lo text; own_hi text;
  t record;
BEGIN
  IF me IS NULL THEN RETURN vt.fail('unauthenticated', 'Accedi per usare questa funzione.'); END IF;
  IF NOT vt.no_args(args) THEN RETURN vt.fail('invalid-argument', 'Questa funzione non accetta dati.'); END IF;
  PERFORM 1 FROM vt.accounts WHERE uid = me FOR UPDATE;
  -- Everything under users/{me}/: '0' follows '/' in byte order.
  own_lo := 'users/' || me || '/';
  own_hi := 'users/' || me || '0';

  FOR t IN SELECT * FROM vt.threads WHERE open AND me IN (client_uid, accountant_uid) ORDER BY dm_id FOR UPDATE LOOP
    UPDATE vt.threads SET open = false, closed_at = now() WHERE dm_id = t.dm_id;
    IF t.client_uid = me THEN
      UPDATE vt.docs SET data = data #- ARRAY['clienti', me]
        WHERE parent = 'users' AND name = t.accountant_uid;
    ELSE
      UPDATE vt.docs SET data = data - ARRAY['dmIdCommercialista', 'commercialistaUid', 'commercialistaName']
        WHERE parent = 'users' AND name = t.client_uid;
    END IF;
  END LOOP;
  DELETE FROM vt.docs
    WHERE parent >= 'vantoro_dm' AND parent < 'vantoro_dm0'
      AND vt.tenant_of(parent, name) IN (SELECT dm_id FROM vt.threads WHERE client_uid = me);
  DELETE FROM vt.invites WHERE inviter_uid = me;
  DELETE FROM vt.claim_failures WHERE uid = me;

  DELETE FROM vt.docs WHERE parent = 'codici_cliente' AND data ->> 'uid' = me;
  DELETE FROM vt.docs WHERE parent >= own_lo AND parent < own_hi;
  DELETE FROM vt.docs WHERE parent = 'users' AND name = me;
  DELETE FROM vt.objects WHERE path >= own_lo AND path < own_hi;
  DELETE FROM vt.usage WHERE tenant = me;

  UPDATE vt.accounts SET deleted_at = now() WHERE uid = me;
  PERFORM vt.close_my_role();
  RETURN 'null'::jsonb;
END $$;

RESET ROLE;

REVOKE EXECUTE ON FUNCTION vt.no_args(jsonb), vt.fn_assegna_codice_cliente(jsonb), vt.fn_delete_my_account(jsonb)
  FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.fn_assegna_codice_cliente(jsonb), vt.fn_delete_my_account(jsonb) TO vt_user;
