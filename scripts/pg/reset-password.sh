#!/usr/bin/env bash
# Sets a new password for an account of the shared server, for an
# administrator (a forgotten password). psql asks for it twice and sends the
# server only its SCRAM verifier; the change is recorded, in the same
# transaction, as the one the watchdog keeps, and the account's sessions end
# (its desktops are signed out, saying the password was changed).
# Run as root or as postgres on the server:
#   scripts/pg/reset-password.sh [--port PORTA] EMAIL [DATABASE]
set -euo pipefail
uso="uso: reset-password.sh [--port PORTA] EMAIL [DATABASE]"
args=()
while (($#)); do
  case "$1" in
    --port) export PGPORT="${2:?$uso}"; shift 2 ;;
    --port=*) export PGPORT="${1#*=}"; shift ;;
    -h|--help) echo "$uso"; exit 0 ;;
    -*) echo "Opzione sconosciuta: $1" >&2; echo "$uso" >&2; exit 1 ;;
    *) args+=("$1"); shift ;;
  esac
done
email="${args[0]:?$uso}"
db="${args[1]:-vantoro}"
((${#args[@]} <= 2)) || { echo "$uso" >&2; exit 1; }
[[ "$db" =~ ^[a-z_][a-z0-9_]*$ ]] || { echo "Nome database non valido: $db" >&2; exit 1; }
[[ -z "${PGPORT:-}" || "$PGPORT" =~ ^[0-9]+$ ]] || { echo "Porta non valida: $PGPORT" >&2; exit 1; }
if [[ $(id -un) == postgres ]]; then
  as_postgres() { "$@"; }
elif [[ $(id -u) -eq 0 ]]; then
  as_postgres() { runuser -u postgres -- "$@"; }
else
  echo "Esegui come root o come postgres." >&2
  exit 1
fi
cd /

# The e-mail reaches the server as a value, never as SQL.
role="$(as_postgres psql -XtA -v ON_ERROR_STOP=1 -v email="$email" -d "$db" <<'SQL'
SELECT role_name FROM vt.accounts WHERE email = lower(btrim(:'email')) AND deleted_at IS NULL;
SQL
)"
if [[ -z "$role" ]]; then
  echo "Nessun account con l'email $email nel database $db." >&2
  exit 1
fi

# psql asks the password on the terminal (or reads it from the input when
# there is none); the script itself comes from a file.
script="$(mktemp)"
trap 'rm -f "$script"' EXIT
cat > "$script" <<'SQL'
BEGIN;
\password :"role"
SELECT vt.keep_password(:'role');
SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = :'role';
COMMIT;
SQL
chmod 644 "$script"
as_postgres psql -X -q -v ON_ERROR_STOP=1 -o /dev/null -v role="$role" -d "$db" -f "$script"
shopt -s extglob
email="${email##+([[:space:]])}"
echo "Password cambiata per ${email%%+([[:space:]])}: i suoi computer escono e chiedono la nuova password."
