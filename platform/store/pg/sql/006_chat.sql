-- The accountant link and the shared chat: the rules of vantoro_dm/** as the
-- embedded engine has them, the notifications of a thread, and the three
-- privileged callables (mint an invitation, claim it, remove the link).
--
-- A thread's rights come from vt.threads, which only the callables below
-- write; the thread document vantoro_dm/{dm} mirrors it (participants,
-- stato) for the App:
--   open   -> both parties read and write (messages, the last-message fields);
--   closed -> the client alone reads, and may still mark messages read.
-- Nothing in a thread is ever deleted, and clients never create a thread.
SET ROLE vt_owner;

-- A client's other codes are voided once one is claimed.
ALTER TABLE vt.invites ADD COLUMN voided_at timestamptz;
CREATE INDEX invites_by_inviter ON vt.invites (inviter_uid, created_at);
CREATE INDEX claim_failures_by_uid ON vt.claim_failures (uid, at);

-- ---------------------------------------------------------------- value checks
-- The length the App measures (UTF-16 units): characters past U+FFFF count twice.
CREATE FUNCTION vt.utf16_length(t text) RETURNS int
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT length(t) + length(regexp_replace(t, '[^\U00010000-\U0010FFFF]', '', 'g')) $$;

-- Blank as the App trims: ASCII white space and the Unicode separators.
CREATE FUNCTION vt.dm_blank(t text) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT t ~ '^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$' $$;

CREATE FUNCTION vt.dm_trim(t text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT regexp_replace(t, '^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|'
                           '[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$', '', 'g')
$$;

-- Whether a stored value is this transaction's server time: the engine takes
-- it (in ms) between BEGIN and the write, so anything outside that span was
-- chosen by the client.
CREATE FUNCTION vt.is_commit_time(v jsonb) RETURNS boolean
LANGUAGE sql VOLATILE AS $$
  SELECT coalesce(v = jsonb_build_object('$t', v -> '$t')
                  AND jsonb_typeof(v -> '$t') = 'number'
                  AND (v ->> '$t')::numeric BETWEEN floor(extract(epoch FROM transaction_timestamp()) * 1000) * 1000
                                                AND extract(epoch FROM clock_timestamp()) * 1000000, false)
$$;

-- Stored values compared as stored (1 and 1.0 differ, as in the App).
CREATE FUNCTION vt.same_json(a jsonb, b jsonb) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT a::text IS NOT DISTINCT FROM b::text $$;

-- A message as the App creates it: the caller's own, a real text, no
-- attachment, read by its sender only, stamped with the server time.
CREATE FUNCTION vt.dm_new_message_ok(me text, n jsonb) RETURNS boolean
LANGUAGE sql VOLATILE AS $$
  SELECT coalesce(
    NOT EXISTS (SELECT 1 FROM jsonb_object_keys(n) k
                WHERE k NOT IN ('senderUid', 'senderName', 'text', 'attachmentUrl', 'attachmentName', 'createdAt', 'readBy'))
    AND jsonb_typeof(n -> 'senderUid') = 'string' AND n ->> 'senderUid' = me
    AND jsonb_typeof(n -> 'text') = 'string' AND NOT vt.dm_blank(n ->> 'text') AND vt.utf16_length(n ->> 'text') <= 4000
    AND (coalesce(jsonb_typeof(n -> 'senderName'), 'null') = 'null'
         OR (jsonb_typeof(n -> 'senderName') = 'string' AND vt.utf16_length(n ->> 'senderName') <= 200))
    AND coalesce(jsonb_typeof(n -> 'attachmentUrl'), 'null') = 'null'
    AND coalesce(jsonb_typeof(n -> 'attachmentName'), 'null') = 'null'
    AND vt.same_json(n -> 'readBy', jsonb_build_array(me))
    AND vt.is_commit_time(n -> 'createdAt'), false)
$$;

-- The only change of a stored message: the caller's uid appended to readBy.
CREATE FUNCTION vt.dm_read_mark_ok(me text, o jsonb, n jsonb) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$
  SELECT coalesce(
    vt.same_json(o - 'readBy', n - 'readBy')
    AND (vt.same_json(o -> 'readBy', n -> 'readBy')
         OR (coalesce(jsonb_typeof(o -> 'readBy'), 'null') IN ('null', 'array')
             AND NOT coalesce(nullif(o -> 'readBy', 'null'::jsonb), '[]') @> jsonb_build_array(me)
             AND vt.same_json(n -> 'readBy', coalesce(nullif(o -> 'readBy', 'null'::jsonb), '[]') || jsonb_build_array(me)))),
    false)
$$;

-- A merge into an active thread touching only the last-message fields.
CREATE FUNCTION vt.dm_thread_merge_ok(me text, o jsonb, n jsonb) RETURNS boolean
LANGUAGE sql VOLATILE AS $$
  SELECT coalesce(
    NOT EXISTS (SELECT 1 FROM (SELECT jsonb_object_keys(o) UNION SELECT jsonb_object_keys(n)) s(k)
                WHERE NOT vt.same_json(o -> k, n -> k))
    OR (NOT EXISTS (SELECT 1 FROM (SELECT jsonb_object_keys(o) UNION SELECT jsonb_object_keys(n)) s(k)
                    WHERE NOT vt.same_json(o -> k, n -> k)
                      AND k NOT IN ('lastMessageAt', 'lastMessagePreview', 'lastSenderUid'))
        AND vt.same_json(o -> 'stato', '"attivo"')
        AND jsonb_typeof(n -> 'lastSenderUid') = 'string' AND n ->> 'lastSenderUid' = me
        AND jsonb_typeof(n -> 'lastMessagePreview') = 'string' AND vt.utf16_length(n ->> 'lastMessagePreview') <= 160
        AND vt.is_commit_time(n -> 'lastMessageAt')), false)
$$;

-- The field-level rules of vantoro_dm/** (the paths were checked by the policies).
CREATE FUNCTION vt.guard_dm(op text, me text, p text, o jsonb, n jsonb) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF op = 'DELETE' THEN
    PERFORM vt.deny('cancellazione nella conversazione');
  ELSIF p = 'vantoro_dm' THEN
    IF op = 'INSERT' OR NOT vt.dm_thread_merge_ok(me, o, n) THEN
      PERFORM vt.deny('dati della conversazione');
    END IF;
  ELSIF p IS DISTINCT FROM 'vantoro_dm/' || split_part(p, '/', 2) || '/messages' THEN
    PERFORM vt.deny('percorso della conversazione');
  ELSIF op = 'INSERT' THEN
    IF NOT vt.dm_new_message_ok(me, n) THEN PERFORM vt.deny('messaggio non valido'); END IF;
  ELSIF NOT vt.dm_read_mark_ok(me, o, n) THEN
    PERFORM vt.deny('modifica del messaggio');
  END IF;
END $$;

-- The guard of 001 with its thread rules moved to vt.guard_dm; the rest is
-- unchanged (keep the two in step).
CREATE OR REPLACE FUNCTION vt.guard() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE me text; o jsonb; n jsonb; p text; r text; t text;
BEGIN
  IF current_user = 'vt_owner' THEN
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  END IF;
  me := vt.uid();
  IF me IS NULL THEN PERFORM vt.deny('non autenticato'); END IF;
  -- NEW.root and NEW.tenant are still NULL here (generated after BEFORE triggers): derive them.
  IF TG_OP <> 'INSERT' THEN o := OLD.data; p := OLD.parent; t := vt.tenant_of(OLD.parent, OLD.name); END IF;
  IF TG_OP <> 'DELETE' THEN n := NEW.data; p := NEW.parent; t := vt.tenant_of(NEW.parent, NEW.name); END IF;
  r := vt.root_of(p);
  IF TG_OP = 'UPDATE' AND (NEW.parent, NEW.name) IS DISTINCT FROM (OLD.parent, OLD.name) THEN
    PERFORM vt.deny('spostamento di un documento');
  END IF;

  IF p = 'users' AND vt.backend_keys(o) IS DISTINCT FROM vt.backend_keys(n) THEN
    PERFORM vt.deny('campi riservati al servizio');
  END IF;

  IF r = 'vantoro_dm' THEN
    PERFORM vt.guard_dm(TG_OP, me, p, o, n);
  END IF;
  RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END $$;

-- Which paths of a thread may be written: new messages and the thread's
-- last-message fields while it is open; read marks also by the client of a
-- closed one; nothing deleted.
CREATE OR REPLACE FUNCTION vt.may_write(p_root text, p_tenant text, p_parent text, p_op text) RETURNS boolean
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE p_root
    WHEN 'users'      THEN p_tenant = vt.uid()
    WHEN 'vantoro_dm' THEN CASE p_op
                             WHEN 'INSERT' THEN p_parent = 'vantoro_dm/' || p_tenant || '/messages'
                                                AND vt.thread_role(p_tenant) = 'open'
                             WHEN 'UPDATE' THEN (p_parent = 'vantoro_dm' AND vt.thread_role(p_tenant) = 'open')
                                                OR (p_parent = 'vantoro_dm/' || p_tenant || '/messages'
                                                    AND vt.thread_role(p_tenant) IS NOT NULL)
                             ELSE false END
    ELSE false END
$$;

-- ---------------------------------------------------------------- notifications
-- A thread's changes go to the user channels of whoever may read it at that
-- moment: no channel to learn when a link is made, and a removed accountant
-- hears nothing more from the commit that removes them. Payloads carry no
-- data; the listener re-reads under the rules.
CREATE FUNCTION vt.thread_channels(p_dm text) RETURNS SETOF text
LANGUAGE sql STABLE AS $$
  SELECT c.channel FROM vt.threads t
  JOIN vt.channels c ON c.root = 'users' AND (c.tenant = t.client_uid OR (t.open AND c.tenant = t.accountant_uid))
  WHERE t.dm_id = p_dm
$$;

CREATE FUNCTION vt.notify_dm_change() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE d vt.docs; ch text;
BEGIN
  d := CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  FOR ch IN SELECT vt.thread_channels(d.tenant) LOOP
    PERFORM pg_notify(ch, json_build_object('x', pg_current_xact_id()::text, 'p', d.parent, 'n', d.name,
                                            'v', CASE WHEN TG_OP = 'DELETE' THEN 0 ELSE d.version END)::text);
  END LOOP;
  RETURN NULL;
END $$;

CREATE FUNCTION vt.notify_dm_commit() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE d vt.docs; ch text;
BEGIN
  d := CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  FOR ch IN SELECT vt.thread_channels(d.tenant) LOOP
    PERFORM pg_notify(ch, json_build_object('x', pg_current_xact_id()::text, 'end', true)::text);
  END LOOP;
  RETURN NULL;
END $$;

CREATE TRIGGER docs_notify_dm AFTER INSERT OR UPDATE ON vt.docs
  FOR EACH ROW WHEN (NEW.root = 'vantoro_dm') EXECUTE FUNCTION vt.notify_dm_change();
CREATE TRIGGER docs_notify_dm_gone AFTER DELETE ON vt.docs
  FOR EACH ROW WHEN (OLD.root = 'vantoro_dm') EXECUTE FUNCTION vt.notify_dm_change();
CREATE CONSTRAINT TRIGGER docs_commit_dm AFTER INSERT OR UPDATE ON vt.docs DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW WHEN (NEW.root = 'vantoro_dm') EXECUTE FUNCTION vt.notify_dm_commit();
CREATE CONSTRAINT TRIGGER docs_commit_dm_gone AFTER DELETE ON vt.docs DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW WHEN (OLD.root = 'vantoro_dm') EXECUTE FUNCTION vt.notify_dm_commit();

-- ---------------------------------------------------------------- callable helpers
-- An expected failure inside a callable: caught by the callable, which rolls
-- back what it did, records what must stay (failed claims) and returns
-- vt.fail(code, message).
CREATE FUNCTION vt.callable_error(p_code text, p_message text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION USING ERRCODE = 'VT001', MESSAGE = p_message, HINT = p_code; END $$;

-- The request as a map ({} for none) holding only the allowed keys.
CREATE FUNCTION vt.arg_map(a jsonb, allowed text[]) RETURNS jsonb
LANGUAGE plpgsql AS $$
DECLARE k text;
BEGIN
  IF a IS NULL OR a = 'null'::jsonb THEN RETURN '{}'::jsonb; END IF;
  IF jsonb_typeof(a) <> 'object' THEN
    PERFORM vt.callable_error('invalid-argument', 'I dati della richiesta devono essere una mappa.');
  END IF;
  FOR k IN SELECT jsonb_object_keys(a) LOOP
    IF NOT k = ANY (allowed) THEN
      PERFORM vt.callable_error('invalid-argument', format('Campo non previsto: %s.', left(k, 40)));
    END IF;
  END LOOP;
  RETURN a;
END $$;

-- A required text field, trimmed, not empty, at most max_len long.
CREATE FUNCTION vt.arg_text(a jsonb, k text, max_len int) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE t text;
BEGIN
  IF jsonb_typeof(a -> k) IS DISTINCT FROM 'string' THEN
    PERFORM vt.callable_error('invalid-argument', format('Il campo %s deve essere un testo.', k));
  END IF;
  t := vt.dm_trim(a ->> k);
  IF t = '' THEN PERFORM vt.callable_error('invalid-argument', format('Il campo %s è vuoto.', k)); END IF;
  IF vt.utf16_length(t) > max_len THEN
    PERFORM vt.callable_error('invalid-argument', format('Il campo %s è troppo lungo.', k));
  END IF;
  RETURN t;
END $$;

-- A uid or a generated id usable as one path segment.
CREATE FUNCTION vt.safe_id(id text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT coalesce(id ~ '^[A-Za-z0-9_-]{1,128}$', false) $$;

-- The name a user goes by: the account's name, else its e-mail, else fallback.
CREATE FUNCTION vt.dm_name(p_uid text, p_fallback text) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT left(coalesce(
    (SELECT nullif(vt.dm_trim(d.data ->> f.k), '') FROM vt.docs d, (VALUES (1, 'displayName'), (2, 'email')) f(i, k)
      WHERE d.parent = 'users' AND d.name = p_uid AND jsonb_typeof(d.data -> f.k) = 'string'
        AND NOT vt.dm_blank(d.data ->> f.k) ORDER BY f.i LIMIT 1),
    (SELECT coalesce(nullif(vt.dm_trim(a.display_name), ''), a.email) FROM vt.accounts a WHERE a.uid = p_uid),
    p_fallback), 200)
$$;

CREATE FUNCTION vt.now_json() RETURNS jsonb
LANGUAGE sql VOLATILE AS
$$ SELECT jsonb_build_object('$t', floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint * 1000) $$;

-- 26 characters of 31 (no 0/O, 1/I/L): 128.8 bits from the server's strong
-- random source. The bytes of a UUID that hold its version and variant are
-- skipped; the others are drawn without bias.
CREATE FUNCTION vt.invite_code() RETURNS text
LANGUAGE plpgsql VOLATILE AS $$
DECLARE a constant text := '23456789ABCDEFGHJKMNPQRSTUVWXYZ'; b bytea; r text := ''; x int;
BEGIN
  WHILE length(r) < 26 LOOP
    b := uuid_send(gen_random_uuid());
    FOR i IN 0 .. 15 LOOP
      CONTINUE WHEN i IN (6, 8);
      x := get_byte(b, i);
      IF x < 248 AND length(r) < 26 THEN r := r || substr(a, 1 + x % 31, 1); END IF;
    END LOOP;
  END LOOP;
  RETURN r;
END $$;

CREATE FUNCTION vt.invite_hash(code text) RETURNS bytea
LANGUAGE sql IMMUTABLE AS $$ SELECT sha256(convert_to(code, 'UTF8')) $$;

-- Link changes of one client, one at a time.
CREATE FUNCTION vt.lock_client_link(p_client text) RETURNS void
LANGUAGE sql AS $$ SELECT pg_advisory_xact_lock(hashtextextended('vt.link/' || p_client, 0)) $$;

-- ---------------------------------------------------------------- callables
-- mintVantoroInvite {inviteeName, inviteeEmail, inviteePhone?, role: "commercialista"}
--   -> {token, expiresAt}. Only the code's hash is kept; it lasts 7 days.
CREATE FUNCTION vt.fn_mint_vantoro_invite(args jsonb) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE me text := vt.uid(); a jsonb; v_name text; v_email text; v_phone text; v_code text;
        v_expires timestamptz := date_trunc('milliseconds', clock_timestamp()) + interval '7 days';
BEGIN
  IF me IS NULL THEN RETURN vt.fail('unauthenticated', 'Accedi per usare questa funzione.'); END IF;
  BEGIN
    a := vt.arg_map(args, ARRAY['inviteeName', 'inviteeEmail', 'inviteePhone', 'role']);
    v_name := vt.arg_text(a, 'inviteeName', 120);
    v_email := vt.arg_text(a, 'inviteeEmail', 254);
    IF v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' THEN
      PERFORM vt.callable_error('invalid-argument', 'L''email del commercialista non è valida.');
    END IF;
    IF coalesce(jsonb_typeof(a -> 'inviteePhone'), 'null') <> 'null' THEN
      v_phone := vt.arg_text(a, 'inviteePhone', 40);
      IF v_phone !~ '^[0-9+ ()./-]{3,40}$' THEN
        PERFORM vt.callable_error('invalid-argument', 'Il telefono del commercialista non è valido.');
      END IF;
    END IF;
    IF vt.arg_text(a, 'role', 40) <> 'commercialista' THEN
      PERFORM vt.callable_error('invalid-argument', 'Ruolo non previsto.');
    END IF;
    IF EXISTS (SELECT 1 FROM vt.threads WHERE client_uid = me AND open) THEN
      PERFORM vt.callable_error('failed-precondition',
        'Hai già un commercialista collegato: rimuovilo prima di invitarne un altro.');
    END IF;
    IF (SELECT count(*) FROM vt.invites WHERE inviter_uid = me AND created_at > now() - interval '1 day') >= 20 THEN
      PERFORM vt.callable_error('resource-exhausted', 'Troppi inviti generati oggi: riprova domani.');
    END IF;
  EXCEPTION WHEN SQLSTATE 'VT001' THEN
    DECLARE c text; m text;
    BEGIN
      GET STACKED DIAGNOSTICS c = PG_EXCEPTION_HINT, m = MESSAGE_TEXT;
      RETURN vt.fail(c, m);
    END;
  END;
  v_code := vt.invite_code();
  INSERT INTO vt.invites (token_hash, inviter_uid, invitee_name, invitee_email, invitee_phone, expires_at)
  VALUES (vt.invite_hash(v_code), me, v_name, v_email, v_phone, v_expires);
  RETURN jsonb_build_object('token', v_code,
                            'expiresAt', to_char(v_expires AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
END $$;

-- claimVantoroInvite {token} -> {partnerUid, partnerName, dmId, myRole}.
-- The caller becomes the accountant of whoever minted the code: the thread,
-- its document and the link fields of both user documents are written here.
-- Failures the caller could be guessing with are counted; past 10 in an hour
-- every claim is refused.
CREATE FUNCTION vt.fn_claim_vantoro_invite(args jsonb) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE me text := vt.uid(); a jsonb; v_code text; inv vt.invites; v_dm text;
        v_client_name text; v_accountant_name text; v_now jsonb; v_result jsonb;
BEGIN
  IF me IS NULL THEN RETURN vt.fail('unauthenticated', 'Accedi per usare questa funzione.'); END IF;
  BEGIN
    a := vt.arg_map(args, ARRAY['token']);
    v_code := vt.arg_text(a, 'token', 200);
  EXCEPTION WHEN SQLSTATE 'VT001' THEN
    DECLARE c text; m text;
    BEGIN
      GET STACKED DIAGNOSTICS c = PG_EXCEPTION_HINT, m = MESSAGE_TEXT;
      RETURN vt.fail(c, m);
    END;
  END;
  IF (SELECT count(*) FROM vt.claim_failures WHERE uid = me AND at > now() - interval '1 hour') >= 10 THEN
    RETURN vt.fail('resource-exhausted', 'Troppi tentativi con codici non validi: riprova tra un''ora.');
  END IF;

  BEGIN
    -- As typed: case, spaces and dashes between groups do not matter.
    v_code := upper(regexp_replace(v_code, '[-\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]', '', 'g'));
    IF v_code !~ '^[23456789ABCDEFGHJKMNPQRSTUVWXYZ]{26}$' THEN
      PERFORM vt.callable_error('not-found', 'Codice invito inesistente.');
    END IF;
    -- The client's link lock before any invitation row lock: claims of two
    -- codes of one client queue on it instead of deadlocking on each other's rows.
    PERFORM vt.lock_client_link(i.inviter_uid) FROM vt.invites i WHERE i.token_hash = vt.invite_hash(v_code);
    SELECT * INTO inv FROM vt.invites WHERE token_hash = vt.invite_hash(v_code) FOR UPDATE;
    IF NOT FOUND THEN PERFORM vt.callable_error('not-found', 'Codice invito inesistente.'); END IF;
    IF inv.inviter_uid = me THEN
      PERFORM vt.callable_error('failed-precondition',
        'Questo invito l''hai generato tu: deve accettarlo il tuo commercialista.');
    END IF;
    IF inv.claimed_at IS NOT NULL OR inv.voided_at IS NOT NULL THEN
      PERFORM vt.callable_error('already-exists', 'Invito già utilizzato.');
    END IF;
    IF clock_timestamp() >= inv.expires_at THEN PERFORM vt.callable_error('deadline-exceeded', 'Invito scaduto.'); END IF;
    IF NOT vt.safe_id(inv.inviter_uid) OR NOT vt.safe_id(me) THEN
      RAISE EXCEPTION 'identificativo non utilizzabile in un percorso';
    END IF;
    IF EXISTS (SELECT 1 FROM vt.threads WHERE client_uid = inv.inviter_uid AND open) THEN
      PERFORM vt.callable_error('already-exists', 'Il cliente ha già un commercialista collegato.');
    END IF;

    v_client_name := vt.dm_name(inv.inviter_uid, 'Cliente');
    v_accountant_name := vt.dm_name(me, coalesce(nullif(vt.dm_trim(inv.invitee_name), ''), 'Commercialista'));
    v_now := vt.now_json();
    v_dm := vt.new_id(20);
    INSERT INTO vt.threads (dm_id, client_uid, accountant_uid) VALUES (v_dm, inv.inviter_uid, me);
    INSERT INTO vt.docs (parent, name, data) VALUES ('vantoro_dm', v_dm, jsonb_build_object(
      'participants', jsonb_build_array(inv.inviter_uid, me), 'stato', 'attivo',
      'clienteUid', inv.inviter_uid, 'commercialistaUid', me,
      'clienteName', v_client_name, 'commercialistaName', v_accountant_name, 'createdAt', v_now));
    PERFORM vt.merge_user_doc(inv.inviter_uid, jsonb_build_object(
      'dmIdCommercialista', v_dm, 'commercialistaUid', me, 'commercialistaName', v_accountant_name));
    INSERT INTO vt.docs (parent, name, data)
    VALUES ('users', me, jsonb_build_object('clienti', jsonb_build_object(inv.inviter_uid,
            jsonb_build_object('dmId', v_dm, 'name', v_client_name))))
    ON CONFLICT (parent, name) DO UPDATE SET data = jsonb_set(
      CASE WHEN jsonb_typeof(vt.docs.data -> 'clienti') = 'object' THEN vt.docs.data
           ELSE vt.docs.data || '{"clienti": {}}'::jsonb END,
      ARRAY['clienti', inv.inviter_uid], jsonb_build_object('dmId', v_dm, 'name', v_client_name));
    UPDATE vt.invites SET claimed_at = clock_timestamp(), claimed_by = me WHERE token_hash = inv.token_hash;
    UPDATE vt.invites SET voided_at = clock_timestamp()
     WHERE inviter_uid = inv.inviter_uid AND claimed_at IS NULL AND voided_at IS NULL;
    v_result := jsonb_build_object('partnerUid', inv.inviter_uid, 'partnerName', v_client_name,
                                   'dmId', v_dm, 'myRole', 'commercialista');
  EXCEPTION
    WHEN SQLSTATE 'VT001' THEN
      DECLARE c text; m text;
      BEGIN
        GET STACKED DIAGNOSTICS c = PG_EXCEPTION_HINT, m = MESSAGE_TEXT;
        IF c IN ('not-found', 'deadline-exceeded', 'already-exists', 'failed-precondition') THEN
          INSERT INTO vt.claim_failures (uid) VALUES (me);
        END IF;
        RETURN vt.fail(c, m);
      END;
    WHEN unique_violation THEN   -- another claim linked the same client meanwhile
      INSERT INTO vt.claim_failures (uid) VALUES (me);
      RETURN vt.fail('already-exists', 'Il cliente ha già un commercialista collegato.');
  END;
  RETURN v_result;
END $$;

-- rimuoviCommercialista {clienteUid?} -> {rimosso: true}.
-- Without clienteUid the caller removes their own accountant; with it the
-- caller must be that client's accountant. The thread stays, closed, for the
-- client alone.
CREATE FUNCTION vt.fn_rimuovi_commercialista(args jsonb) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE me text := vt.uid(); a jsonb; v_client text; th vt.threads; v_name text; v_past jsonb; ch text;
BEGIN
  IF me IS NULL THEN RETURN vt.fail('unauthenticated', 'Accedi per usare questa funzione.'); END IF;
  BEGIN
    a := vt.arg_map(args, ARRAY['clienteUid']);
    v_client := me;
    IF coalesce(jsonb_typeof(a -> 'clienteUid'), 'null') <> 'null' THEN
      v_client := vt.arg_text(a, 'clienteUid', 128);
      IF NOT vt.safe_id(v_client) THEN
        PERFORM vt.callable_error('invalid-argument', 'Identificativo del cliente non valido.');
      END IF;
    END IF;
    PERFORM vt.lock_client_link(v_client);
    SELECT * INTO th FROM vt.threads WHERE client_uid = v_client AND open FOR UPDATE;
    IF v_client <> me THEN
      IF NOT FOUND AND NOT EXISTS (SELECT 1 FROM vt.docs WHERE parent = 'users' AND name = me
                                     AND jsonb_typeof(data -> 'clienti' -> v_client) = 'object') THEN
        PERFORM vt.callable_error('not-found', 'Nessun collegamento con questo cliente.');
      END IF;
      IF NOT FOUND OR th.accountant_uid <> me THEN
        PERFORM vt.callable_error('permission-denied', 'Non risulti collegato a questo cliente.');
      END IF;
    ELSIF NOT FOUND THEN
      PERFORM vt.callable_error('not-found', 'Nessun commercialista collegato.');
    END IF;
  EXCEPTION WHEN SQLSTATE 'VT001' THEN
    DECLARE c text; m text;
    BEGIN
      GET STACKED DIAGNOSTICS c = PG_EXCEPTION_HINT, m = MESSAGE_TEXT;
      RETURN vt.fail(c, m);
    END;
  END;

  -- Closed first: from here on the thread's notifications reach the client only.
  UPDATE vt.threads SET open = false, closed_at = clock_timestamp() WHERE dm_id = th.dm_id;
  UPDATE vt.docs SET data = data || jsonb_build_object('participants', jsonb_build_array(th.client_uid),
                                                       'stato', 'chiuso', 'chiusoAt', vt.now_json())
   WHERE parent = 'vantoro_dm' AND name = th.dm_id;

  SELECT coalesce(nullif(vt.dm_trim(CASE WHEN jsonb_typeof(data -> 'commercialistaName') = 'string'
                                         THEN data ->> 'commercialistaName' END), ''),
                  vt.dm_name(th.accountant_uid, 'Commercialista')),
         CASE WHEN jsonb_typeof(data -> 'commercialistiPassati') = 'array' THEN data -> 'commercialistiPassati'
              ELSE '[]'::jsonb END
    INTO v_name, v_past
    FROM (SELECT coalesce((SELECT data FROM vt.docs WHERE parent = 'users' AND name = th.client_uid), '{}'::jsonb) AS data) c;
  PERFORM vt.merge_user_doc(th.client_uid, '{}'::jsonb);
  UPDATE vt.docs SET data = (data - ARRAY['dmIdCommercialista', 'commercialistaUid', 'commercialistaName'])
                            || jsonb_build_object('commercialistiPassati', v_past || jsonb_build_array(
                                 jsonb_build_object('dmId', th.dm_id, 'uid', th.accountant_uid, 'name', v_name)))
   WHERE parent = 'users' AND name = th.client_uid;
  UPDATE vt.docs SET data = data #- ARRAY['clienti', th.client_uid]
   WHERE parent = 'users' AND name = th.accountant_uid AND jsonb_typeof(data -> 'clienti' -> th.client_uid) IS NOT NULL;

  -- The accountant's listeners re-read now, and find the thread closed to them.
  FOR ch IN SELECT channel FROM vt.channels WHERE root = 'users' AND tenant = th.accountant_uid LOOP
    PERFORM pg_notify(ch, json_build_object('x', pg_current_xact_id()::text, 'end', true)::text);
  END LOOP;
  RETURN jsonb_build_object('rimosso', true);
END $$;

RESET ROLE;

-- Executable by no one but the roles named here.
REVOKE EXECUTE ON FUNCTION
  vt.utf16_length(text), vt.dm_blank(text), vt.dm_trim(text), vt.is_commit_time(jsonb), vt.same_json(jsonb, jsonb),
  vt.dm_new_message_ok(text, jsonb), vt.dm_read_mark_ok(text, jsonb, jsonb), vt.dm_thread_merge_ok(text, jsonb, jsonb),
  vt.guard_dm(text, text, text, jsonb, jsonb), vt.thread_channels(text), vt.notify_dm_change(), vt.notify_dm_commit(),
  vt.callable_error(text, text), vt.arg_map(jsonb, text[]), vt.arg_text(jsonb, text, int), vt.safe_id(text),
  vt.dm_name(text, text), vt.now_json(), vt.invite_code(), vt.invite_hash(text), vt.lock_client_link(text),
  vt.fn_mint_vantoro_invite(jsonb), vt.fn_claim_vantoro_invite(jsonb), vt.fn_rimuovi_commercialista(jsonb)
  FROM PUBLIC;
-- The guard runs as the writing account.
GRANT EXECUTE ON FUNCTION
  vt.utf16_length(text), vt.dm_blank(text), vt.is_commit_time(jsonb), vt.same_json(jsonb, jsonb),
  vt.dm_new_message_ok(text, jsonb), vt.dm_read_mark_ok(text, jsonb, jsonb), vt.dm_thread_merge_ok(text, jsonb, jsonb),
  vt.guard_dm(text, text, text, jsonb, jsonb)
  TO vt_user;
GRANT EXECUTE ON FUNCTION
  vt.fn_mint_vantoro_invite(jsonb), vt.fn_claim_vantoro_invite(jsonb), vt.fn_rimuovi_commercialista(jsonb)
  TO vt_user;
