-- The receivables by invoice carry their place in the list by invoice date
-- (ordine): the issued invoices' list is read a page at a time in that
-- order. One expression index across all collections, as for the other
-- indexed fields; only documents holding the field are in it.
SET ROLE vt_owner;
CREATE INDEX docs_k_ordine ON vt.docs (parent, vt.key(data, '{ordine}'), name) WHERE vt.key(data, '{ordine}') IS NOT NULL;
RESET ROLE;
