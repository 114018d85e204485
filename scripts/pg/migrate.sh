#!/usr/bin/env bash
# Brings a database to the shared engine's latest schema: applies, in order,
# the migrations platform/store/pg/sql/NNN_*.sql it has not applied yet, each
# in one transaction together with its entry in vt.migrations, stopping at
# the first error. Safe to run again: with nothing new it changes nothing.
# Run as a PostgreSQL superuser (for example:
# sudo -u postgres scripts/pg/migrate.sh vantoro); the connection comes from
# the usual PG* variables.
#   scripts/pg/migrate.sh DATABASE
set -euo pipefail
db="${1:?uso: migrate.sh DATABASE}"
dir="$(cd "$(dirname "$0")/../../platform/store/pg/sql" && pwd)"

# The database's own statement time-out (30 s for the desktops) does not
# bind a migration, which may rewrite every document of a large server.
export PGOPTIONS="${PGOPTIONS:-} -c statement_timeout=0"
sql() { psql -X -q -v ON_ERROR_STOP=1 -d "$db" "$@"; }
ask() { sql -tA -c "$1"; }
number() { local b; b="$(basename "$1")"; echo $((10#${b%%_*})); }
file_of() { local f; for f in "$dir"/[0-9][0-9][0-9]_*.sql; do [[ $(number "$f") -eq $1 ]] && basename "$f" && return; done; }

# A server set up before the applied migrations were recorded: what it holds
# is read from its catalog (each migration left something only it makes) and
# recorded, so none of them runs twice.
if [[ $(ask "SELECT to_regnamespace('vt') IS NOT NULL AND to_regclass('vt.migrations') IS NULL") == t ]]; then
  echo "schema senza registro delle migrazioni: registro quelle già applicate"
  found=($(ask "SELECT v FROM (VALUES
      (1, to_regnamespace('vt') IS NOT NULL),
      (2, to_regprocedure('vt.well_formed(jsonb)') IS NOT NULL),
      (3, to_regclass('vt.clocks') IS NOT NULL),
      (4, to_regprocedure('vt.purge_roles()') IS NOT NULL),
      (5, to_regclass('vt.objects') IS NOT NULL),
      (6, to_regprocedure('vt.fn_claim_vantoro_invite(jsonb)') IS NOT NULL),
      (7, to_regprocedure('vt.fn_change_password(text)') IS NOT NULL)) p(v, present)
    WHERE present ORDER BY v"))
  # All in one transaction: the first through migrations.sql, which makes the table.
  rest="SET LOCAL client_min_messages = warning"
  for v in "${found[@]:1}"; do rest="$rest; INSERT INTO vt.migrations (version, file) VALUES ($v, '$(file_of "$v")')"; done
  sql -1 -v version="${found[0]}" -v file="$(file_of "${found[0]}")" -f "$dir/migrations.sql" -c "$rest"
fi

applied=" "
if [[ $(ask "SELECT to_regclass('vt.migrations') IS NOT NULL") == t ]]; then
  applied=" $(ask "SELECT string_agg(version::text, ' ' ORDER BY version) FROM vt.migrations") "
fi
nuove=0
for f in "$dir"/[0-9][0-9][0-9]_*.sql; do
  n="$(number "$f")"
  [[ "$applied" == *" $n "* ]] && continue
  echo "migrazione $(basename "$f")"
  sql -1 -v version="$n" -v file="$(basename "$f")" -f "$f" -f "$dir/migrations.sql"
  nuove=$((nuove + 1))
done
versione="$(ask "SELECT max(version) FROM vt.migrations")"
if ((nuove)); then
  echo "schema aggiornato alla versione $versione ($nuove migrazioni applicate)"
else
  echo "schema già aggiornato alla versione $versione"
fi
