-- Demo production: units of measure of the phases, the estimate of job 2301
-- (bid items and tasks of phases 100 and 300), production transactions on
-- its reports, one of each for "Sample Builders", and a foreman who records
-- production as unit transactions ("foreman", password "demo"; the user
-- "demo" books it task by task). Demo task ids below 10000 are these; new
-- rows get ids from 10000 on. Safe to run again.

UPDATE cost_phase_master p
   SET ProdUnitDesc = v.unit
  FROM (VALUES (12.5, 'SF'), (100, 'LS'), (200, 'CY'), (300, 'CY'), (400, 'SF'), (610.25, 'LF'), (900, 'LF'))
       AS v (phase, unit)
 WHERE p.Phase = v.phase AND p.ProdUnitDesc = '';
UPDATE job_phases p
   SET ProdUnitDesc = c.ProdUnitDesc
  FROM cost_phase_master c
 WHERE c.CompanyNumber = p.CompanyNumber AND c.Phase = p.Phase AND p.ProdUnitDesc = '';

INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess)
VALUES ('Field Foreman', 1, 'foreman', crypt('demo', gen_salt('bf', 8)), true)
ON CONFLICT (CompanyNumber, LoginID) DO NOTHING;

INSERT INTO user_mobile_rights (UserRecordID, FieldReportingMenu, QuickTimecardMenu, WeeklyTimecard)
SELECT u.UserRecordID, 1, 1, 1 FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'foreman'
ON CONFLICT DO NOTHING;

-- He also books equipment to the job's phases (equipment screen format 1)
-- from every piece of the company's equipment.
INSERT INTO user_field_settings (UserRecordID, JobPhaseLookupSetting, ProductionUnitSetting,
                                 DFREquipmentScreenFormat, EquipmentListSetting)
SELECT u.UserRecordID, 0, 0, 1, 0 FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'foreman'
ON CONFLICT DO NOTHING;

-- The foreman's own report of today, with the framing counted so far.
INSERT INTO daily_reports (PMID, CompanyNumber, Job, WorkDate, WorkPerformed, Notes, Status, CreatedBy)
SELECT 1040, 1, '2302', CURRENT_DATE, 'Wall framing of units 4E-4H.', '', 0, u.UserRecordID
  FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'foreman'
ON CONFLICT DO NOTHING;

INSERT INTO estimate_bid_items (CompanyNumber, Job, BidItemNo, Phase, BidItemDesc, EstimatedHours, EstimatedUnits)
VALUES (1, '2301',   10, 100, 'Site supervision',       400, 1),
       (1, '2301',   20, 100, 'Temporary facilities',   120, 1),
       (1, '2301',   30, 300, 'Level 2 deck slab',      640, 310),
       (2, 'SB-100', 10, 100, 'Supervision',            160, 1)
ON CONFLICT DO NOTHING;

INSERT INTO estimate_detail_items (EstDetlItemNo, CompanyNumber, Job, BidItemNo, TaskNo, TaskDesc,
                                   EstimatedHours, EstimatedUnits)
VALUES (1001, 1, '2301',   10, 1, 'Superintendent on site',          300, 1),
       (1002, 1, '2301',   10, 2, 'Layout and survey control',       100, 1),
       (1003, 1, '2301',   20, 1, 'Job trailer and utilities',        40, 1),
       (1004, 1, '2301',   20, 2, 'Temporary fencing and gates',      80, 1200),
       (1005, 1, '2301',   30, 1, 'Form and shore the deck',         380, 310),
       (1006, 1, '2301',   30, 2, 'Place and finish the concrete',   260, 310),
       (1051, 2, 'SB-100', 10, 1, 'Superintendent on site',          160, 1)
ON CONFLICT DO NOTHING;

-- Report 1001 has 8 payroll hours on phase 100 and 6 of them booked to
-- tasks; report 1006 carries the earlier hours of the job.
INSERT INTO production_unit_transactions (RecID, CompanyNumber, PMID, Job, TransDate, TransDesc, Phase, Units,
                                          Hours, DetailItemNo, CreatedBy)
SELECT v.recid, d.CompanyNumber, d.PMID, d.Job, d.WorkDate, v.descr, v.phase, v.units, v.hours, v.task, 1
  FROM (VALUES
        (1001, 1001, 'Superintendent on site',      100::double precision, 0::double precision, 4::double precision, 1001),
        (1002, 1001, 'Job trailer and utilities',   100, 0,  2, 1003),
        (1003, 1001, 'Deck slab east half',         300, 86, 0, NULL::integer),
        (1004, 1006, 'Superintendent on site',      100, 0,  8, 1001),
        (1005, 1006, 'Layout and survey control',   100, 0,  3, 1002),
        (1006, 1006, 'Level 2 columns A-D',         300, 24, 0, NULL),
        (1007, 1040, 'Units 4E-4F wall framing',    12.5, 1850, 0, NULL),
        (1051, 1051, 'Superintendent on site',      100, 0,  6, 1051),
        (1052, 1051, 'Gym floor sleepers',          100, 4800, 0, NULL)
       ) AS v (recid, pmid, descr, phase, units, hours, task)
  JOIN daily_reports d ON d.PMID = v.pmid
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('estimate_detail_items', 'estdetlitemno'),
              GREATEST((SELECT max(EstDetlItemNo) FROM estimate_detail_items), 10000));
SELECT setval(pg_get_serial_sequence('production_unit_transactions', 'recid'),
              GREATEST((SELECT max(RecID) FROM production_unit_transactions), 10000));
