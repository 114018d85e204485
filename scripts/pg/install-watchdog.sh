#!/usr/bin/env bash
# Installs the shared server's watchdog: every 2 seconds, as the postgres
# superuser, SELECT vt.watchdog() on the database ends the sessions of
# accounts that switched off their own limits (a statement or an idle
# transaction past the server's time-outs, a session holding too much memory
# or the notification queue) and puts back a password set around the app.
# A systemd service where there is systemd, a cron entry otherwise. It also
# records the sign-up key the set-up script just set, as the one to keep.
# Run as root by vantoro-server-setup.sh; safe to run again:
#   scripts/pg/install-watchdog.sh DATABASE PORT
set -euo pipefail
db="${1:?uso: install-watchdog.sh DATABASE PORTA}"
port="${2:?uso: install-watchdog.sh DATABASE PORTA}"
[[ "$db" =~ ^[a-z_][a-z0-9_]*$ ]] || { echo "Nome database non valido: $db" >&2; exit 1; }
[[ "$port" =~ ^[0-9]+$ ]] || { echo "Porta non valida: $port" >&2; exit 1; }

runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -p "$port" -d "$db" -c "SELECT vt.keep_password('vt_anon')" -o /dev/null

run="while :; do psql -X -q -o /dev/null -p $port -d $db -c 'SELECT vt.watchdog()' || true; sleep 2; done"
if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
  unit="vantoro-watchdog-$db-$port.service"
  cat > "/etc/systemd/system/$unit" <<UNIT
[Unit]
Description=Vantoro: limiti degli account sul database $db (porta $port)
After=postgresql.service

[Service]
User=postgres
ExecStart=/bin/bash -c "$run"
Restart=always
RestartSec=5

[Install]
WantedBy=multi-user.target
UNIT
  systemctl daemon-reload
  systemctl enable --now "$unit" >/dev/null
  systemctl restart "$unit"
  echo "Sorveglianza dei limiti attiva: $unit"
else
  # cron starts at most once a minute: each run checks every 2 s for a minute.
  cat > "/etc/cron.d/vantoro-watchdog-$db-$port" <<CRON
* * * * * postgres for i in \$(seq 30); do psql -X -q -o /dev/null -p $port -d $db -c 'SELECT vt.watchdog()' || true; sleep 2; done
CRON
  chmod 644 "/etc/cron.d/vantoro-watchdog-$db-$port"
  echo "Sorveglianza dei limiti attiva: /etc/cron.d/vantoro-watchdog-$db-$port"
fi
