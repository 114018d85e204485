-- The receivables view's rows name their buyer by normalised keys
-- (chiavePiva, chiaveCf): a customer's statement reads only that customer's
-- rows. One expression index per field across all collections, as for the
-- other indexed fields; only documents holding the field are in it.
SET ROLE vt_owner;
CREATE INDEX docs_k_chiavePiva ON vt.docs (parent, vt.key(data, '{chiavePiva}'), name) WHERE vt.key(data, '{chiavePiva}') IS NOT NULL;
CREATE INDEX docs_k_chiaveCf   ON vt.docs (parent, vt.key(data, '{chiaveCf}'), name)   WHERE vt.key(data, '{chiaveCf}') IS NOT NULL;
RESET ROLE;
