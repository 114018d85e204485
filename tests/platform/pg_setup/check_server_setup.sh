#!/usr/bin/env bash
# The shared server's set-up script as an administrator runs it, on a
# throwaway PostgreSQL cluster of its own (configuration and data in a
# temporary folder, a free port), never on the machine's clusters:
# - the first run makes the certificates, the settings and the schema, and a
#   desktop connects over TLS with the sign-up key; it says the watchdog is
#   on only once it ran, on a machine with or without systemd or cron (it
#   runs inside PostgreSQL), and the watchdog puts back a password set
#   around the app; a forgotten password is reset by the administrator's
#   command;
# - a second run changes nothing: no restart, pg_hba.conf as it was, and it
#   says the schema is up to date;
# - a run for a second database adds that database's lines and keeps the
#   others (the first database's, and a line of another program): no
#   restart, and the first database's desktops still get in; each database
#   has its own sign-up role and key, neither key nor account opens the
#   other database, and the two watchdogs end none of each other's sessions;
# - a watchdog that stopped shows in its status.
# Needs root (the script does); skipped otherwise, or without PostgreSQL
# (failed instead under CI=true).
#   check_server_setup.sh SOURCE_DIR
set -euo pipefail
src="${1:?uso: check_server_setup.sh SOURCE_DIR}"
skip() {
  echo "salto: $1"
  [[ "${CI:-}" == true ]] && exit 1
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "serve root"
command -v pg_createcluster >/dev/null || skip "PostgreSQL non installato"
ver=15
[[ -x /usr/lib/postgresql/$ver/bin/postgres ]] || skip "PostgreSQL $ver non installato"

port=""
work="$(mktemp -d)"
chmod 755 "$work"
export PG_CLUSTER_CONF_ROOT="$work/etc"
name="vtcheck$$"
# Earlier versions of the script installed the watchdog as a systemd unit
# or a cron entry named after the database and the port: taken away after.
cleanup() {
  local rc=$?
  if ((rc)) && [[ -n "$port" ]]; then
    echo "-- registro di PostgreSQL (righe cron ed errori):"
    grep -aiE "cron|error|fatal|warning" "/var/log/postgresql/postgresql-$ver-$name.log" 2>/dev/null | tail -40 || true
  fi
  for d in vantoro studio2; do
    unit="vantoro-watchdog-$d-$port.service"
    if [[ -f "/etc/systemd/system/$unit" ]]; then
      systemctl disable --now "$unit" >/dev/null 2>&1 || true
      rm -f "/etc/systemd/system/$unit"
    fi
    rm -f "/etc/cron.d/vantoro-watchdog-$d-$port"
  done
  pg_dropcluster --stop "$ver" "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port nobody listens on.
for _ in $(seq 50); do
  p=$((20000 + RANDOM % 20000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[[ -n "$port" ]] || { echo "nessuna porta libera"; exit 1; }
pg_createcluster -d "$work/data" "$ver" "$name" >/dev/null

fail() { echo "FALLITO: $*" >&2; exit 1; }
setup() { bash "$src/scripts/pg/vantoro-server-setup.sh" --cluster "$ver/$name" --port "$port" localhost "$@" 2>&1; }
pid() { head -1 "$work/data/postmaster.pid"; }
conf="$PG_CLUSTER_CONF_ROOT/$ver/$name"
hba="$conf/pg_hba.conf"
latest=$(ls "$src/platform/store/pg/sql" | sed -n 's/^\([0-9][0-9][0-9]\)_.*\.sql$/\1/p' | sort | tail -1)
latest=$((10#$latest))
# A desktop: TLS checked against the server's CA, the database's sign-up
# role and key (another database's with a fourth argument).
desktop() {
  local keydb="${4:-$1}"
  local key="${2:-$(cat "$conf/vantoro-pki/signup-$keydb.key")}"
  PGPASSWORD="$key" psql -XtA \
    "host=localhost port=$port dbname=$1 user=vt_anon_$keydb sslmode=verify-full sslrootcert=$conf/vantoro-pki/ca.pem" \
    -c "${3:-SELECT vt.schema_version()}"
}
admin() { runuser -u postgres -- psql -XtA -p "$port" -d "$1" -c "$2"; }

echo "== prima esecuzione"
out="$(setup)" || { echo "$out"; fail "prima esecuzione"; }
echo "$out"
grep -q "schema aggiornato alla versione $latest" <<<"$out" || fail "versione dello schema non detta"
grep -q "porta $port, database vantoro" <<<"$out" || fail "porta non detta"
[[ "$(desktop vantoro)" == "$latest" ]] || fail "un desktop non entra in vantoro"
grep -q "Sorveglianza dei limiti attiva" <<<"$out" || fail "non dice che la sorveglianza è attiva"
[[ -z "$(ls /etc/cron.d/vantoro-watchdog-* /etc/systemd/system/vantoro-watchdog-* 2>/dev/null)" ]] ||
  fail "sorveglianza affidata a cron o systemd"
# The watchdog truly runs: a key changed around the app is put back.
desktop vantoro "" "ALTER ROLE CURRENT_USER PASSWORD 'scelta-a-mano'" >/dev/null
for _ in $(seq 20); do
  desktop vantoro >/dev/null 2>&1 && break
  sleep 1
done
[[ "$(desktop vantoro)" == "$latest" ]] || fail "la sorveglianza non rimette la chiave di registrazione"
desktop vantoro scelta-a-mano >/dev/null 2>&1 && fail "la chiave cambiata a mano entra ancora"
# A forgotten password, reset by the administrator's command: the account's
# open desktop is signed out, the new password works and stays (the
# watchdog keeps it), the old one no longer works.
admin vantoro "CREATE ROLE vt_prova_verifica PASSWORD 'vecchia-password'" >/dev/null
admin vantoro "SELECT vt.sign_up('anna@esempio.it', 'Anna', (SELECT rolpassword FROM pg_authid WHERE rolname = 'vt_prova_verifica'))" >/dev/null
admin vantoro "DROP ROLE vt_prova_verifica" >/dev/null
anna="vtu_$(printf 'vantoro\nanna@esempio.it' | sha256sum | cut -c1-40)"
account() {
  PGPASSWORD="$1" psql -XtA "host=localhost port=$port dbname=vantoro user=$anna sslmode=verify-full sslrootcert=$conf/vantoro-pki/ca.pem" -c "$2"
}
[[ "$(account vecchia-password "SELECT vt.uid() IS NOT NULL")" == t ]] || fail "l'account di prova non entra"
account vecchia-password "SELECT pg_sleep(30)" >/dev/null 2>&1 & aperto=$!
sleep 1
out="$(printf 'nuova-password\nnuova-password\n' | bash "$src/scripts/pg/reset-password.sh" --port "$port" ' Anna@Esempio.it ' vantoro 2>&1)" ||
  { echo "$out"; fail "reset della password"; }
echo "$out"
wait "$aperto" && fail "il desktop aperto con la vecchia password resta collegato"
account vecchia-password "SELECT 1" >/dev/null 2>&1 && fail "la vecchia password entra ancora"
sleep 5
[[ "$(account nuova-password "SELECT vt.uid() IS NOT NULL")" == t ]] || fail "la nuova password non resta"
bash "$src/scripts/pg/reset-password.sh" --port "$port" nessuno@esempio.it vantoro </dev/null >/dev/null 2>&1 &&
  fail "reset per un'email sconosciuta riuscito"
echo "== seconda esecuzione, uguale"
pid1="$(pid)"
hba1="$(sha256sum < "$hba")"
out="$(setup)" || { echo "$out"; fail "seconda esecuzione"; }
echo "$out"
grep -q "schema già aggiornato alla versione $latest" <<<"$out" || fail "non dice che lo schema è aggiornato"
grep -q "nessun riavvio" <<<"$out" || fail "non dice che non riavvia"
grep -q "Installo" <<<"$out" && fail "reinstalla pacchetti già presenti"
[[ "$(pid)" == "$pid1" ]] || fail "PostgreSQL riavviato senza motivo"
[[ "$(sha256sum < "$hba")" == "$hba1" ]] || fail "pg_hba.conf cambiato"
grep -q "Sorveglianza dei limiti attiva" <<<"$out" || fail "la sorveglianza non risulta attiva"

echo "== un secondo database"
echo "host    altro   all   10.1.2.0/24   scram-sha-256" >> "$hba"
out="$(setup studio2)" || { echo "$out"; fail "secondo database"; }
echo "$out"
[[ "$(pid)" == "$pid1" ]] || fail "PostgreSQL riavviato per un secondo database"
grep -Eq '^hostssl +vantoro +all +0\.0\.0\.0/0' "$hba" || fail "righe del primo database perse"
grep -Eq '^hostssl +studio2 +all +0\.0\.0\.0/0' "$hba" || fail "righe del secondo database mancanti"
grep -q "10.1.2.0/24" "$hba" || fail "riga di un altro programma persa"
[[ "$(desktop vantoro)" == "$latest" ]] || fail "i desktop del primo database non entrano più"
r="$(desktop studio2 2>&1)" || true
[[ "$r" == "$latest" ]] || fail "un desktop non entra nel secondo database: $r"
cmp -s "$conf/vantoro-pki/signup-vantoro.key" "$conf/vantoro-pki/signup-studio2.key" && fail "una chiave per due database"
desktop vantoro "" "SELECT 1" studio2 >/dev/null 2>&1 && fail "la chiave del secondo database apre il primo"
desktop studio2 "" "SELECT 1" vantoro >/dev/null 2>&1 && fail "la chiave del primo database apre il secondo"
# An account of the second database stays out of the first.
admin studio2 "CREATE ROLE vtu_prova_studio2 LOGIN PASSWORD 'prova-studio2' IN ROLE vt_user;
               GRANT CONNECT ON DATABASE studio2 TO vtu_prova_studio2" >/dev/null
PGPASSWORD=prova-studio2 psql -XtA "host=localhost port=$port dbname=vantoro user=vtu_prova_studio2 sslmode=verify-full sslrootcert=$conf/vantoro-pki/ca.pem" \
  -c "SELECT 1" >/dev/null 2>&1 && fail "un account del secondo database entra nel primo"
admin studio2 "DROP OWNED BY vtu_prova_studio2; DROP ROLE vtu_prova_studio2" >/dev/null
# Both watchdogs running, a desktop of each stays connected.
# (Between one minute's run and the next there are a few seconds without one.)
for d in vantoro studio2; do
  for _ in $(seq 20); do
    stato="$(admin "$d" "SELECT vt.watchdog_status()")"
    [[ "$stato" == attiva:* ]] && break
    sleep 1
  done
  echo "$d: $stato"
  [[ "$stato" == attiva:* ]] || fail "sorveglianza di $d non attiva"
done
desktop vantoro "" "SELECT pg_sleep(6)" >/dev/null & uno=$!
desktop studio2 "" "SELECT pg_sleep(6)" >/dev/null & due=$!
wait "$uno" || fail "la sorveglianza ha chiuso un desktop del primo database"
wait "$due" || fail "la sorveglianza ha chiuso un desktop del secondo database"
[[ "$(admin studio2 "SELECT count(*) FROM vt.watchdog_log")" == 0 ]] || fail "la sorveglianza del secondo database ha chiuso sessioni"
# Stopped, it shows in its status.
admin postgres "UPDATE cron.job SET active = false WHERE jobname = 'vantoro-watchdog-vantoro'" >/dev/null
admin vantoro "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE backend_type = 'pg_cron' AND datname = 'vantoro'" >/dev/null
admin vantoro "UPDATE vt.watchdog_beat SET at = at - interval '1 hour'" >/dev/null
stato="$(admin vantoro "SELECT vt.watchdog_status()")"
echo "stato della sorveglianza fermata: $stato"
[[ "$stato" == ferma:* ]] || fail "una sorveglianza ferma non si vede"

echo "ok"
