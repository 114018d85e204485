#!/usr/bin/env bash
# The shared server's set-up script as an administrator runs it, on a
# throwaway PostgreSQL cluster of its own (configuration and data in a
# temporary folder, a free port), never on the machine's clusters:
# - the first run makes the certificates, the settings and the schema, and a
#   desktop connects over TLS with the sign-up key;
# - a second run changes nothing: no restart, pg_hba.conf as it was, and it
#   says the schema is up to date;
# - a run for a second database adds that database's lines and keeps the
#   others (the first database's, and a line of another program): no
#   restart, and the first database's desktops still get in.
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
# The script also installs the watchdog of each database (a systemd unit or
# a cron entry named after the database and the port): taken away after.
cleanup() {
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
# A desktop: TLS checked against the server's CA, the sign-up key.
desktop() {
  PGPASSWORD="$(cat "$conf/vantoro-pki/signup.key")" psql -XtA \
    "host=localhost port=$port dbname=$1 user=vt_anon sslmode=verify-full sslrootcert=$conf/vantoro-pki/ca.pem" \
    -c "SELECT vt.schema_version()"
}

echo "== prima esecuzione"
out="$(setup)" || { echo "$out"; fail "prima esecuzione"; }
echo "$out"
grep -q "schema aggiornato alla versione $latest" <<<"$out" || fail "versione dello schema non detta"
grep -q "porta $port, database vantoro" <<<"$out" || fail "porta non detta"
[[ "$(desktop vantoro)" == "$latest" ]] || fail "un desktop non entra in vantoro"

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

echo "== un secondo database"
echo "host    altro   all   10.1.2.0/24   scram-sha-256" >> "$hba"
out="$(setup studio2)" || { echo "$out"; fail "secondo database"; }
echo "$out"
[[ "$(pid)" == "$pid1" ]] || fail "PostgreSQL riavviato per un secondo database"
grep -Eq '^hostssl +vantoro +all +0\.0\.0\.0/0' "$hba" || fail "righe del primo database perse"
grep -Eq '^hostssl +studio2 +all +0\.0\.0\.0/0' "$hba" || fail "righe del secondo database mancanti"
grep -q "10.1.2.0/24" "$hba" || fail "riga di un altro programma persa"
[[ "$(desktop vantoro)" == "$latest" ]] || fail "i desktop del primo database non entrano più"
[[ "$(desktop studio2)" == "$latest" ]] || fail "un desktop non entra nel secondo database"
echo "ok"
