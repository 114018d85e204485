-- The receivables by invoice carry whether the invoice is still to be
-- settled (aperta): the pages that need only the open ones read them alone.
-- One expression index across all collections, as for the other indexed
-- fields; only documents holding the field are in it.
SET ROLE vt_owner;
CREATE INDEX docs_k_aperta ON vt.docs (parent, vt.key(data, '{aperta}'), name) WHERE vt.key(data, '{aperta}') IS NOT NULL;
RESET ROLE;
