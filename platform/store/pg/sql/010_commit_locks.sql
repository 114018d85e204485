-- Commits lock the accounts they touch instead of relying on SERIALIZABLE:
-- its predicate locks cover index pages that unrelated accounts share, so
-- desktops of different accounts aborted each other. A commit runs READ
-- COMMITTED and first takes the lock row of every tenant (an account's
-- users/U/**, a thread's vantoro_dm/T/**) it reads or writes, in one order
-- for every commit, then reads the current versions. Any other commit on the
-- same tenants waits for it to end, so a version it checked (a document
-- found absent included) stays true until it commits; commits of unrelated
-- accounts never meet. The shared configuration is written by the
-- administrator only and takes no lock.
SET ROLE vt_owner;

CREATE TABLE vt.commit_locks (
  root   text COLLATE "C" NOT NULL,
  tenant text COLLATE "C" NOT NULL,
  PRIMARY KEY (root, tenant)
);

-- Only tenants the caller may read are locked: nobody can hold up another
-- account's commits. The checks that follow refuse the rest.
CREATE FUNCTION vt.lock_commit(p_parents text[], p_names text[]) RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE k record;
BEGIN
  FOR k IN
    SELECT DISTINCT vt.root_of(u.p) AS root, vt.tenant_of(u.p, u.n) AS tenant
      FROM unnest(p_parents, p_names) u(p, n)
     WHERE vt.root_of(u.p) IN ('users', 'vantoro_dm')
     ORDER BY 1, 2
  LOOP
    CONTINUE WHEN k.tenant IS NULL OR NOT coalesce(vt.may_read(k.root, k.tenant), false);
    INSERT INTO vt.commit_locks (root, tenant) VALUES (k.root, k.tenant) ON CONFLICT DO NOTHING;
    PERFORM 1 FROM vt.commit_locks WHERE root = k.root AND tenant = k.tenant FOR UPDATE;
  END LOOP;
END $$;

RESET ROLE;
REVOKE EXECUTE ON FUNCTION vt.lock_commit(text[], text[]) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vt.lock_commit(text[], text[]) TO vt_user, vt_anon;
