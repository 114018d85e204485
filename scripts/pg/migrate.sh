#!/usr/bin/env bash
# Loads the shared engine's schema into a database, each migration in one
# transaction, stopping at the first error. Run as a PostgreSQL superuser
# (for example: sudo -u postgres scripts/pg/migrate.sh vantoro).
#   scripts/pg/migrate.sh DATABASE
set -euo pipefail
db="${1:?uso: migrate.sh DATABASE}"
dir="$(cd "$(dirname "$0")/../../platform/store/pg/sql" && pwd)"
for f in "$dir"/[0-9][0-9][0-9]_*.sql; do
  echo "migrazione $(basename "$f")"
  psql -X -q -v ON_ERROR_STOP=1 -1 -d "$db" -f "$f"
done
