-- The catalogue of stored procedures as the application asks it: one row
-- per function of schema public (extension functions left out), the name
-- compared without regard to letter case. A connection may hide names from
-- itself (a comma-separated list in the setting ks.hidden_procedures), to
-- see how the pages behave on a database that lacks them.
CREATE SCHEMA IF NOT EXISTS system;

CREATE OR REPLACE VIEW system.storedprocedures AS
    SELECT DISTINCT p.proname::citext AS name
      FROM pg_catalog.pg_proc p
      JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
     WHERE n.nspname = 'public'
       AND p.prokind = 'f'
       AND lower(p.proname) <> ALL (string_to_array(lower(COALESCE(current_setting('ks.hidden_procedures', true), '')), ','))
       AND NOT EXISTS (SELECT 1
                         FROM pg_catalog.pg_depend d
                        WHERE d.classid = 'pg_catalog.pg_proc'::regclass
                          AND d.objid = p.oid
                          AND d.deptype = 'e');

DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kestrane_app') THEN
        GRANT USAGE ON SCHEMA system TO kestrane_app;
        GRANT SELECT ON system.storedprocedures TO kestrane_app;
    END IF;
END;
$$;
