-- The day the demo data was first loaded: its work dates count back from
-- it (CURRENT_DATE of the loading transaction). Kept on a later load, as
-- the rows dated from it are.
CREATE TABLE IF NOT EXISTS demo_day (Day date NOT NULL);
INSERT INTO demo_day (Day) SELECT CURRENT_DATE WHERE NOT EXISTS (SELECT 1 FROM demo_day);
