#!/usr/bin/env bash
# Measures what one hostile account, or anyone holding the sign-up key, can
# take of a shared server: the notification queue, a session's memory, the
# connections, a statement past the time-out it switched off, a chat
# thread's lock held, its password set around the app, forged notices, room
# not counted in the quota, a purge held up by a deleted account, a password
# change held uncommitted against the watchdog, settings put on its own role,
# the sign-up lock held idle, verifiers that are not SCRAM, a second
# database on the same cluster, a password changed on another desktop, the
# sign-up role flooded while a desktop with an account starts, and accounts
# with the sign-up role flooding the server beside a signed-in desktop. It
# starts its own throwaway cluster (as "nobody" when run as root), loads the
# migrations of SQL_DIR (this checkout's by default: give an older
# checkout's to measure that one), runs each action as a real login and
# prints what it did. Where the schema has a watchdog, the script runs it
# when the set-up script's job would (every 2 s).
#   scripts/pg/measure-account-bounds.sh [SQL_DIR]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
sqldir="$(cd "${1:-$here/../../platform/store/pg/sql}" && pwd)"
bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
dir="$(mktemp -d /tmp/vtmisura-XXXXXX)"
as=()
if [[ $(id -u) -eq 0 ]]; then chown nobody "$dir"; as=(runuser -u nobody --); fi
"${as[@]}" "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -s \
  -o "-k $dir -c listen_addresses= -F -c max_connections=60" start
trap '"${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -s stop; rm -rf "$dir"' EXIT
export PGHOST="$dir" PATH="$bin:$PATH"
db=vantoro
psql -U postgres -XqAtc "CREATE DATABASE $db"
# The migrations of SQL_DIR, by the migrate.sh of the same checkout.
PGUSER=postgres bash "$sqldir/../../../../scripts/pg/migrate.sh" $db >/dev/null 2>&1 || { echo "migrazioni non riuscite" >&2; exit 1; }
wd=0
[[ $(psql -U postgres -d $db -XqAtc "SELECT to_regprocedure('vt.watchdog()') IS NOT NULL") == t ]] && wd=1
echo "schema $(basename "$(ls "$sqldir"/[0-9][0-9][0-9]_*.sql | tail -1)"), watchdog: $([[ $wd == 1 ]] && echo sì || echo no)"
su() { psql -U postgres -d "$db" -XqAt "$@"; }
# The sign-up role: the database's own where it has one.
anon=vt_anon
[[ $(su -c "SELECT count(*) FROM pg_roles WHERE rolname = 'vt_anon_$db'") == 1 ]] && anon=vt_anon_$db
acc=vtu_ostile
su -c "DO \$\$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='$acc') THEN CREATE ROLE $acc LOGIN CONNECTION LIMIT 10 PASSWORD 'prova-ostile' IN ROLE vt_user; END IF; END \$\$;
  GRANT CONNECT ON DATABASE $db TO $acc;
  INSERT INTO vt.accounts (role_name, uid, email) VALUES ('$acc', 'uid_ostile', '$acc@x.invalid') ON CONFLICT DO NOTHING;
  INSERT INTO vt.channels VALUES ('users', 'uid_ostile', 'vt_' || lower(vt.new_id(24))) ON CONFLICT DO NOTHING;" >/dev/null
watch() { [[ $wd == 1 ]] && su -c "SELECT vt.watchdog()" >/dev/null; true; }
watch   # records the passwords of the moment

echo "== 1 queue: one anon session LISTENs in an open transaction, another sends 20000 x 8 KB"
(echo "LISTEN vt_piena; BEGIN; SELECT 1;"; sleep 9) | psql -U $anon -d "$db" -Xq >/dev/null &
sleep 0.5
t0=$(date +%s%N); psql -U $anon -d "$db" -XqAt -c "SELECT count(pg_notify('vt_piena', g || repeat('n', 7990))) FROM generate_series(1, 20000) g" >/dev/null; t1=$(date +%s%N)
echo "queue after flood: $(su -c "SELECT round((pg_notification_queue_usage()*8192)::numeric,1)") MB in $(( (t1 - t0) / 1000000 )) ms"
sleep 5.5; watch
psql -U $anon -d "$db" -XqAt -c "SELECT pg_notify('vt_piena', 'x')" >/dev/null
echo "queue 6 s later (watchdog=$wd): $(su -c "SELECT round((pg_notification_queue_usage()*8192)::numeric,1)") MB"
wait

echo "== 2 memory: anon declares 20 held cursors with work_mem 64MB, then idles"
(echo "SET work_mem='64MB';"; for i in $(seq 20); do echo "DECLARE c$i CURSOR WITH HOLD FOR SELECT g, repeat('x',100) FROM generate_series(1,100000) g;"; done; echo "SELECT 'ready';"; sleep 8) | psql -U $anon -d "$db" -XqAt >"$dir/mem.out" 2>&1 &
for i in $(seq 100); do grep -q ready "$dir/mem.out" && break; sleep 0.1; done
pid=$(su -c "SELECT pid FROM pg_stat_activity WHERE usename='$anon' AND datname='$db' ORDER BY backend_start DESC LIMIT 1")
kb() { su -c "SELECT coalesce(substring(pg_read_file('/proc/$pid/status', 0, 100000, true) FROM 'RssAnon:\s+([0-9]+) kB') || ' kB', 'session ended')"; }
echo "idle session holding cursors: $(kb) private"
sleep 2; watch; sleep 0.3
echo "2 s later (watchdog=$wd): $(kb)"
wait

echo "== 3 connections: the sign-up role opens sessions until refused (max_connections 60)"
n=0; for i in $(seq 60); do (echo "SELECT 1;"; sleep 6) | psql -U $anon -d "$db" -Xq >/dev/null 2>&1 & done
sleep 2.5
echo "anon sessions: $(su -c "SELECT count(*) FROM pg_stat_activity WHERE usename='$anon'")"
if psql -U $acc -d "$db" -XqAt -c "SELECT 'account got in'" 2>&1 | grep -q "got in"; then echo "an account still connects: yes"; else echo "an account still connects: NO"; fi
wait

echo "== 4 statement timeout switched off (server limit 3 s for the demo; watchdog statement_seconds 5)"
su -c "ALTER DATABASE $db SET statement_timeout = '3s'" 
[[ $wd == 1 ]] && su -c "UPDATE vt.settings SET value='5' WHERE key='statement_seconds'"
( while sleep 1; do watch; done ) & wpid=$!
t0=$(date +%s%N); out=$(psql -U $acc -d "$db" -XqAt -c "SET statement_timeout = 0" -c "SELECT pg_sleep(12)" 2>&1 | tail -1); t1=$(date +%s%N)
kill $wpid; wait $wpid 2>/dev/null
echo "12 s query ran $(( (t1 - t0) / 1000000 )) ms: ${out:0:60}"
[[ $wd == 1 ]] && su -c "UPDATE vt.settings SET value='35' WHERE key='statement_seconds'"
su -c "ALTER DATABASE $db RESET statement_timeout"

echo "== 4b an accountant holds the chat thread's lock in an open transaction; the client saves (waits 15 s at most)"
su -c "CREATE ROLE vtu_cliente LOGIN IN ROLE vt_user; GRANT CONNECT ON DATABASE $db TO vtu_cliente; INSERT INTO vt.accounts (role_name, uid, email) VALUES ('vtu_cliente', 'uid_cliente', 'c@x.invalid');
       INSERT INTO vt.threads (dm_id, client_uid, accountant_uid) VALUES ('dmprova', 'uid_cliente', 'uid_ostile')" >/dev/null
lock="SELECT vt.lock_commit(ARRAY['vantoro_dm/dmprova/messages'], ARRAY['m'])"
(echo "BEGIN; $lock;"; sleep 25) | psql -U $acc -d "$db" -Xq >/dev/null 2>&1 &
sleep 1
( while sleep 2; do watch; done ) & wpid=$!
t0=$(date +%s%N); out=$(psql -U vtu_cliente -d "$db" -XqAt -v ON_ERROR_STOP=1 -c "SET lock_timeout = '15s'" -c "BEGIN" -c "$lock" -c "SELECT 'saved'" -c "COMMIT" 2>&1 | grep -m1 -E "ERROR|saved"); t1=$(date +%s%N)
kill $wpid; wait $wpid 2>/dev/null
echo "the client's save: ${out:0:60} after $(( (t1 - t0) / 1000000 )) ms"
wait

echo "== 5 password changed with ALTER ROLE from the account's own session"
before=$(su -c "SELECT md5(rolpassword) FROM pg_authid WHERE rolname='$acc'")
psql -U $acc -d "$db" -XqAt -c "ALTER ROLE CURRENT_USER PASSWORD 'x'" 2>&1
mid=$(su -c "SELECT md5(rolpassword) FROM pg_authid WHERE rolname='$acc'")
watch
after=$(su -c "SELECT md5(rolpassword) FROM pg_authid WHERE rolname='$acc'")
echo "changed: $([[ $before != $mid ]] && echo yes || echo no); after watchdog=$wd the old one is back: $([[ $before == $after ]] && echo yes || echo no)"

echo "== 6 forged end notices with the sign-up key on every channel it can learn"
chans=$(psql -U $anon -d "$db" -XqAt -c "SELECT channel FROM vt.my_channels()" | tr '\n' ' ')
shared=$(su -c "SELECT channel FROM vt.channels WHERE root='app_config' LIMIT 1")
mine=$(psql -U $acc -d "$db" -XqAt -c "SELECT channel FROM vt.my_channels()" | tr '\n' ' ')
echo "an account listens on: $(echo $mine | wc -w) channel(s), the shared one among them: $([[ " $mine " == *" $shared "* ]] && echo yes || echo no); the sign-up role is told: $(echo $chans | wc -w) (shared: $([[ " $chans " == *" $shared "* ]] && echo yes || echo no))"
( l=""; for c in $mine; do l="$l LISTEN \"$c\";"; done; echo "$l"; sleep 4; echo "SELECT 1;" ) | psql -U $acc -d "$db" -Xq > "$dir/heard.out" 2>&1 &
sleep 1
arr="{$(echo $chans $shared | tr ' ' ',' )}"
psql -U $anon -d "$db" -XqAt -c "SELECT count(pg_notify(c, json_build_object('x', g::text, 'end', true)::text)) FROM unnest('$arr'::text[]) c, generate_series(1, 9800) g" >/dev/null
wait
echo "forged notices that reached the account's desktop session: $(grep -c 'Asynchronous notification' "$dir/heard.out")"

echo "== 7 quota: 200 empty documents with 1000-byte ids, 2000 empty files with 1000-byte paths, a 64 MiB large object"
u0=$(su -c "SELECT coalesce((SELECT bytes FROM vt.usage WHERE tenant='uid_ostile'),0)")
psql -U $acc -d "$db" -XqAt -c "INSERT INTO vt.docs (parent, name, data) SELECT 'users/uid_ostile/vuoti', repeat('i', 1000) || g, '{}' FROM generate_series(1, 200) g" 2>&1
u1=$(su -c "SELECT coalesce((SELECT bytes FROM vt.usage WHERE tenant='uid_ostile'),0)")
echo "account usage: $u0 -> $u1 bytes"
psql -U $acc -d "$db" -XqAt -c "INSERT INTO vt.objects (path, content_type, bytes) SELECT 'users/uid_ostile/vuoti/' || repeat('p', 990) || g, '', '' FROM generate_series(1, 2000) g" 2>&1
u2=$(su -c "SELECT coalesce((SELECT bytes FROM vt.usage WHERE tenant='uid_ostile'),0)")
echo "2000 empty files with 1000-byte paths: account usage $u1 -> $u2 bytes"
su -c "DELETE FROM vt.objects WHERE path LIKE 'users/uid_ostile/vuoti/%'"
psql -U $acc -d "$db" -XqAt -c "SELECT 'large object ' || lo_from_bytea(0, convert_to(repeat('x', 64*1024*1024), 'UTF8'))" 2>&1 | head -1
su -c "SET ROLE vt_owner; DELETE FROM vt.docs WHERE parent = 'users/uid_ostile/vuoti'" 

echo "== 8 purge with a deleted account that owns a large object"
su <<SQL 2>&1 | grep -v "^$"
CREATE ROLE vtu_purga1 LOGIN IN ROLE vt_user; INSERT INTO vt.accounts (role_name, uid, email, deleted_at) VALUES ('vtu_purga1', 'upurga1', 'vtu_purga1@x.invalid', now());
CREATE ROLE vtu_purga2 LOGIN IN ROLE vt_user; INSERT INTO vt.accounts (role_name, uid, email, deleted_at) VALUES ('vtu_purga2', 'upurga2', 'vtu_purga2@x.invalid', now());
SELECT lo_from_bytea(0, '\x01'::bytea) AS lo \gset
ALTER LARGE OBJECT :lo OWNER TO vtu_purga1;
SQL
echo "purge: $(su -c "SELECT vt.purge_roles()" 2>&1 | head -1)"
su -c "SELECT 'large objects left: ' || count(*) FROM pg_largeobject_metadata"
su -c "SELECT lo_unlink(oid) FROM pg_largeobject_metadata" >/dev/null

echo "== 9 a password set around the app, another change held uncommitted, a 256 MB idle session; the watchdog every 2 s (30 s statement limit, as the set-up gave it)"
ok_before=$(su -c "SELECT md5(rolpassword) FROM pg_authid WHERE rolname='$acc'")
psql -U $acc -d "$db" -XqAt -c "ALTER ROLE CURRENT_USER PASSWORD 'x'" >/dev/null 2>&1
(echo "BEGIN; ALTER ROLE CURRENT_USER PASSWORD 'y';"; sleep 40) | psql -U $acc -d "$db" -Xq >/dev/null 2>&1 &
(echo "SET work_mem='64MB';"; for i in $(seq 25); do echo "DECLARE c$i CURSOR WITH HOLD FOR SELECT g, repeat('x',100) FROM generate_series(1,100000) g;"; done; echo "SELECT 'ready';"; sleep 40) | psql -U $anon -d "$db" -XqAt >"$dir/mem9.out" 2>&1 &
for i in $(seq 200); do grep -q ready "$dir/mem9.out" && break; sleep 0.1; done
hog=$(su -c "SELECT pid FROM pg_stat_activity WHERE usename='$anon' AND datname='$db' ORDER BY backend_start DESC LIMIT 1")
t0=$(date +%s%N); gone=""; restored=""; first=""
while (( ($(date +%s%N) - t0) / 1000000 < 45000 )); do
  r0=$(date +%s%N); PGOPTIONS="-c statement_timeout=30s" su -c "SELECT vt.watchdog()" >/dev/null 2>&1; r1=$(date +%s%N)
  [[ -z $first ]] && first=$(( (r1 - r0) / 1000000 ))
  [[ -z $gone && $(su -c "SELECT count(*) FROM pg_stat_activity WHERE pid = $hog") == 0 ]] && gone=$(( ($(date +%s%N) - t0) / 1000000 ))
  [[ -z $restored && $(su -c "SELECT md5(rolpassword) FROM pg_authid WHERE rolname='$acc'") == "$ok_before" ]] && restored=$(( ($(date +%s%N) - t0) / 1000000 ))
  [[ -n $gone && -n $restored ]] && break
  sleep 2
done
echo "first watchdog run: $first ms; memory hog ended after: ${gone:-never} ms; forbidden password put back after: ${restored:-never} ms"
[[ $wd == 1 ]] && echo "runs put off: $(su -c "SELECT coalesce((SELECT failed FROM vt.watchdog_beat), 'none')" 2>/dev/null || echo n/a)"
kill $(jobs -p) 2>/dev/null; wait 2>/dev/null

# A SCRAM verifier as a desktop would send it (PostgreSQL's verifiers do not depend on the role's name).
verifier() { su -c "CREATE ROLE vt_misura_tmp PASSWORD '$1'" >/dev/null; su -c "SELECT rolpassword FROM pg_authid WHERE rolname = 'vt_misura_tmp'"; su -c "DROP ROLE vt_misura_tmp" >/dev/null; }
signup() { psql -U $anon -d "$db" -XqAt -c "SET statement_timeout = '30s'" -c "SELECT vt.sign_up('$1', 'N', '$(verifier segreta)')" 2>&1 | tail -1 | cut -c1-80; }

echo "== 10 the sign-up role makes every session of it read-only (ALTER ROLE CURRENT_USER SET)"
psql -U $anon -d "$db" -XqAt -c "ALTER ROLE CURRENT_USER SET default_transaction_read_only = on" 2>&1 | head -1
watch; sleep 0.2
echo "a new sign-up session 2 s later (watchdog=$wd): read-only $(psql -U $anon -d "$db" -XqAt -c "SHOW default_transaction_read_only" 2>&1 | head -1); a sign-up: $(signup nuovo10@x.invalid)"
su -c "ALTER ROLE $anon RESET ALL" >/dev/null

echo "== 11 the sign-up role holds the sign-up's own advisory lock, idle; a newcomer signs up"
(echo "SELECT pg_advisory_lock(hashtextextended('vt.sign_up', 0));"; sleep 40) | psql -U $anon -d "$db" -Xq >"$dir/adv.out" 2>&1 &
sleep 1
echo "taking it: $(head -c 70 "$dir/adv.out" | tr '\n' ' ')"
( while sleep 2; do watch; done ) & wpid=$!
t0=$(date +%s%N); out=$(signup nuovo11@x.invalid); t1=$(date +%s%N)
kill $wpid; wait $wpid 2>/dev/null
echo "the newcomer's sign-up after $(( (t1 - t0) / 1000000 )) ms: $out"
kill $(jobs -p) 2>/dev/null; wait 2>/dev/null

echo "== 12 200 sign-ups with verifiers shaped like SCRAM but not taken as such"
okv=0
for i in $(seq 200); do
  psql -U $anon -d "$db" -XqAt -c "SELECT vt.sign_up('finto$i@x.invalid', 'F', 'SCRAM-SHA-256\$4096:c2FsZQ==\$c3RvcmVk:c2VydmVy')" 2>/dev/null | grep -q '"uid"' && okv=$((okv + 1))
done
t0=$(date +%s%N); watch; t1=$(date +%s%N)
echo "accepted: $okv of 200; the next watchdog run: $(( (t1 - t0) / 1000000 )) ms"
t0=$(date +%s%N); watch; t1=$(date +%s%N)
echo "and the one after: $(( (t1 - t0) / 1000000 )) ms"

echo "== 13 a second database on the same cluster"
psql -U postgres -XqAtc "CREATE DATABASE secondo"
PGUSER=postgres bash "$sqldir/../../../../scripts/pg/migrate.sh" secondo >/dev/null 2>&1
anon2=vt_anon; [[ $(su -c "SELECT count(*) FROM pg_roles WHERE rolname = 'vt_anon_secondo'") == 1 ]] && anon2=vt_anon_secondo
echo "sign-up roles: $anon and $anon2 ($([[ $anon == "$anon2" ]] && echo "one for both" || echo "one each"))"
echo "the second database's sign-up role opens the first: $(psql -U $anon2 -d "$db" -XqAt -c "SELECT 'yes'" 2>&1 | grep -o 'yes\|FATAL.*' | head -1)"
psql -U postgres -d secondo -XqAt -c "CREATE ROLE vtu_secondo LOGIN IN ROLE vt_user; GRANT CONNECT ON DATABASE secondo TO vtu_secondo" >/dev/null 2>&1
echo "an account of the second opens the first: $(psql -U vtu_secondo -d "$db" -XqAt -c "SELECT 'yes'" 2>&1 | grep -o 'yes\|FATAL.*' | head -1)"

echo "== 14 a password changed on one desktop: the account's other desktop"
su -c "CREATE ROLE vtu_pw LOGIN PASSWORD 'a' IN ROLE vt_user; GRANT CONNECT ON DATABASE $db TO vtu_pw; INSERT INTO vt.accounts (role_name, uid, email) VALUES ('vtu_pw', 'upw', 'pw@x.invalid');
       CREATE ROLE vt_misura_v PASSWORD 'nuova'" >/dev/null 2>&1
v=$(su -c "SELECT rolpassword FROM pg_authid WHERE rolname = 'vt_misura_v'")
(echo "SELECT 1;"; sleep 3; echo "SELECT 'still connected';") | psql -U vtu_pw -d "$db" -XqAt >"$dir/other.out" 2>&1 &
sleep 1
psql -U vtu_pw -d "$db" -XqAt -c "SELECT vt.fn_change_password('$v')" >/dev/null 2>&1
wait
echo "the other desktop 2 s later: $(grep -c 'still connected' "$dir/other.out" | sed 's/1/still connected/;s/^0$/signed out/')"

# Accounts as sign-up makes them (made here directly: the hourly pace is
# measured above).
account() { su -c "CREATE ROLE $1 LOGIN CONNECTION LIMIT 10 IN ROLE vt_user; GRANT CONNECT ON DATABASE $db TO $1;
  INSERT INTO vt.accounts (role_name, uid, email) VALUES ('$1', 'u_$1', '$1@x.invalid');
  INSERT INTO vt.channels VALUES ('users', 'u_$1', 'vt_' || lower(vt.new_id(24)))" >/dev/null 2>&1; }
save() { psql -U "$1" -d "$db" -XqAt -c "INSERT INTO vt.docs (parent, name, data) VALUES ('users/u_$1/note', 'n', '{}') ON CONFLICT (parent, name) DO UPDATE SET data = EXCLUDED.data RETURNING 'saved'" 2>&1 | head -1 | sed 's/.*FATAL: */refused: /' | cut -c1-70; }
app() { su -c "SELECT count(*) FROM pg_stat_activity a JOIN pg_roles r ON r.oid = a.usesysid WHERE a.backend_type = 'client backend' AND NOT r.rolsuper"; }
for a in vtu_onesto vtu_onesto2 vtu_piena1 vtu_piena2 vtu_piena3 vtu_piena4 vtu_piena5; do account $a; done
stop_jobs() { kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; }

echo "== 15 the sign-up key alone: 50 sign-up sessions held 20 s, the watchdog every 2 s; then a desktop with an account starts and saves"
( while sleep 2; do watch; done ) & wpid=$!
for i in $(seq 50); do (echo "SELECT 1;"; sleep 20) | psql -U $anon -d "$db" -Xq >/dev/null 2>&1 & done
sleep 2.2
echo "sign-up sessions after 2.2 s: $(su -c "SELECT count(*) FROM pg_stat_activity WHERE usename = '$anon'")"
echo "a start through the sign-up role: $(psql -U $anon -d "$db" -XqAt -c "SELECT 'in'" 2>&1 | head -1 | sed 's/.*FATAL: */refused: /' | cut -c1-70)"
echo "a start as the account itself, and a save: $(save vtu_onesto)"
sleep 12
echo "sign-up sessions 14 s later: $(su -c "SELECT count(*) FROM pg_stat_activity WHERE usename = '$anon'")"
kill $wpid; stop_jobs

echo "== 16 5 new accounts x 10 connections and 46 sign-up sessions held 20 s, beside a signed-in desktop; the watchdog every 2 s"
(echo "SELECT 1;"; sleep 6; echo "INSERT INTO vt.docs (parent, name, data) VALUES ('users/u_vtu_onesto/note', 'piena', '{}') ON CONFLICT (parent, name) DO UPDATE SET data = EXCLUDED.data RETURNING 'saved by the signed-in desktop';") \
  | psql -U vtu_onesto -d "$db" -XqAt >"$dir/signed.out" 2>&1 &
sleep 0.5
( while sleep 2; do watch; done ) & wpid=$!
t0=$(date +%s%N)
for a in vtu_piena1 vtu_piena2 vtu_piena3 vtu_piena4 vtu_piena5; do
  for i in $(seq 10); do (echo "SELECT 1;"; sleep 20) | psql -U $a -d "$db" -Xq >/dev/null 2>&1 & done
done
for i in $(seq 46); do (echo "SELECT 1;"; sleep 20) | psql -U $anon -d "$db" -Xq >/dev/null 2>&1 & done
sleep 2.2
echo "connections of the accounts and the sign-up role after 2.2 s: $(app) of $(su -c "SELECT current_setting('max_connections')::int - current_setting('superuser_reserved_connections')::int")$([[ $wd == 1 ]] && su -c "SELECT to_regprocedure('vt.connection_budget()') IS NOT NULL" | grep -q t && echo " (budget $(su -c "SELECT vt.connection_budget()"))")"
echo "another desktop with an account starts and saves: $(save vtu_onesto2)"
sleep 6
echo "the signed-in desktop, 6 s into the flood: $(grep -m1 -o 'saved by the signed-in desktop\|FATAL.*\|ERROR.*' "$dir/signed.out" | cut -c1-70)"
echo "connections 8 s after the flood began: $(app); another start and save: $(save vtu_onesto2)"
sleep 10
echo "20 s after: $(app) connections; ended by the watchdog: $([[ $wd == 1 ]] && su -c "SELECT string_agg(reason || ' ' || n, ', ') FROM (SELECT reason, count(*) n FROM vt.watchdog_log WHERE at > now() - interval '30 seconds' GROUP BY 1) x")"
kill $wpid; stop_jobs
