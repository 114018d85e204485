#!/usr/bin/env bash
# Creates an account of the shared server for an administrator, whatever the
# pace of new accounts allows the desktops (a newcomer refused with "riprova
# fra un'ora"). psql asks the password twice and sends the server only its
# SCRAM verifier; the account is made as a desktop's sign-up makes it.
# Run as root or as postgres on the server:
#   scripts/pg/create-account.sh [--port PORTA] EMAIL [NOME] [DATABASE]
set -euo pipefail
uso="uso: create-account.sh [--port PORTA] EMAIL [NOME] [DATABASE]"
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
nome="${args[1]:-}"
db="${args[2]:-vantoro}"
((${#args[@]} <= 3)) || { echo "$uso" >&2; exit 1; }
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

# The verifier is made by psql on a role that lives only inside this
# transaction; the e-mail and the name reach the server as values.
script="$(mktemp)"
trap 'rm -f "$script"' EXIT
cat > "$script" <<'SQL'
BEGIN;
SET LOCAL client_min_messages = warning;
CREATE ROLE vt_nuovo_account NOLOGIN;
\password vt_nuovo_account
SELECT vt.sign_up(:'email', :'nome', (SELECT rolpassword FROM pg_authid WHERE rolname = 'vt_nuovo_account'))::text AS esito \gset
DROP ROLE vt_nuovo_account;
COMMIT;
\echo :esito
SQL
chmod 644 "$script"
esito="$(as_postgres psql -X -q -v ON_ERROR_STOP=1 -v email="$email" -v nome="$nome" -d "$db" -f "$script")"
esito="$(tail -1 <<<"$esito")"
if [[ "$esito" == *'"uid"'* ]]; then
  echo "Account creato per $email: accede dal desktop con questa email e la password scelta."
else
  messaggio="$(sed -n 's/.*"message": *"\([^"]*\)".*/\1/p' <<<"$esito")"
  echo "Account non creato: ${messaggio:-$esito}" >&2
  exit 1
fi
