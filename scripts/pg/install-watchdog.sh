#!/usr/bin/env bash
# Installs the shared server's watchdog inside PostgreSQL itself, so it runs
# wherever PostgreSQL runs (no systemd or cron needed): pg_cron starts, once a
# minute, vt.watchdog_loop() on the database, which runs vt.watchdog() every
# 2 seconds as the superuser. It ends the sessions of accounts that switched
# off their own limits (a statement or an idle transaction past the server's
# time-outs, a session holding too much memory, a lock or the notification
# queue), puts back a password set around the app and the roles' own
# settings. It then waits to see the watchdog run, and says so only then.
# Needs pg_cron loaded (shared_preload_libraries: the set-up script does it).
# Run as root by vantoro-server-setup.sh; safe to run again:
#   scripts/pg/install-watchdog.sh DATABASE PORT
set -euo pipefail
db="${1:?uso: install-watchdog.sh DATABASE PORTA}"
port="${2:?uso: install-watchdog.sh DATABASE PORTA}"
[[ "$db" =~ ^[a-z_][a-z0-9_]*$ ]] || { echo "Nome database non valido: $db" >&2; exit 1; }
[[ "$port" =~ ^[0-9]+$ ]] || { echo "Porta non valida: $port" >&2; exit 1; }
export PGPORT="$port"
psql_as() { runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 "$@"; }

# Earlier versions ran it from a systemd service or a cron entry.
unit="vantoro-watchdog-$db-$port.service"
if [[ -f "/etc/systemd/system/$unit" ]]; then
  systemctl disable --now "$unit" >/dev/null 2>&1 || true
  rm -f "/etc/systemd/system/$unit"
  systemctl daemon-reload >/dev/null 2>&1 || true
fi
rm -f "/etc/cron.d/vantoro-watchdog-$db-$port"

# pg_cron lives in one database of the cluster and runs jobs in the others.
crondb="$(runuser -u postgres -- psql -XtA -d postgres -c "SHOW cron.database_name")"
psql_as -d "$crondb" -c "SET client_min_messages = warning" -c "CREATE EXTENSION IF NOT EXISTS pg_cron"
started="$(runuser -u postgres -- psql -XtA -d "$db" -c "SELECT clock_timestamp()")"
psql_as -d "$crondb" -o /dev/null -v job="vantoro-watchdog-$db" -v db="$db" <<'SQL'
SELECT cron.schedule_in_database(:'job', '* * * * *', 'CALL vt.watchdog_loop()', :'db');
UPDATE cron.job SET active = true WHERE jobname = :'job' AND NOT active;
SQL

# The first run starts at the next minute: seen within about 70 s.
for _ in $(seq 80); do
  if [[ "$(runuser -u postgres -- psql -XtA -d "$db" -v t="$started" <<<"SELECT count(*) FROM vt.watchdog_beat WHERE at > :'t'::timestamptz")" == 1 ]]; then
    stato="$(runuser -u postgres -- psql -XtA -d "$db" -c "SELECT vt.watchdog_status()")"
    echo "Sorveglianza dei limiti attiva (dentro PostgreSQL, con pg_cron): ${stato#attiva: }"
    exit 0
  fi
  sleep 1
done
echo "Sorveglianza dei limiti NON attiva: il controllo non è partito entro 80 secondi." >&2
echo "Stato: $(runuser -u postgres -- psql -XtA -d "$db" -c "SELECT vt.watchdog_status()")" >&2
echo "Guarda il registro di PostgreSQL (righe «cron job») e riprova." >&2
exit 1
