-- The record of the applied migrations, one row each, written in the same
-- transaction as the migration itself (scripts/pg/migrate.sh runs it after
-- each NNN_*.sql, with the psql variables version and file). Not a migration:
-- its name has no number.
RESET ROLE;
SET LOCAL client_min_messages = warning;
CREATE TABLE IF NOT EXISTS vt.migrations (
  version    int PRIMARY KEY,
  file       text NOT NULL,
  applied_at timestamptz NOT NULL DEFAULT now()
);
-- vt.schema_version(), owned by vt_owner, reads it; clients never do.
GRANT SELECT ON vt.migrations TO vt_owner;
INSERT INTO vt.migrations (version, file) VALUES (:version, :'file');
