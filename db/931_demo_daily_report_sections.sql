-- Demo categories of work and work force records for the demo daily
-- reports. Demo record ids 1001-1099 are these; new records get ids from
-- 10000 on. Safe to run again: existing rows are left as they are.

INSERT INTO daily_report_categories (CompanyNumber, Job, Category, CategoryDesc, ContractorName)
SELECT 1, j.Job, c.Category, c.CategoryDesc, c.ContractorName
  FROM (VALUES ('2301'), ('2302'), ('2305'), ('2410'), ('RIVERSIDE-MEDICAL-CENTER-PH2')) AS j (Job)
 CROSS JOIN (VALUES (1::numeric,  'Concrete',   'Allied Concrete Supply'),
                    (3::numeric,  'Site Work',  'Demo Construction'),
                    (7.5::numeric, 'Millwork',  'Oak & Pine Millwork'),
                    (9::numeric,  'Inspection', NULL)) AS c (Category, CategoryDesc, ContractorName)
ON CONFLICT DO NOTHING;

INSERT INTO daily_report_categories (CompanyNumber, Job, Category, CategoryDesc, ContractorName)
VALUES (1, '2301', 4, 'Electrical', 'Brightline Electric'),
       (1, '2302', 2, 'Framing',    'Summit Framing Co.'),
       (1, '2305', 2, 'Framing',    'Summit Framing Co.'),
       (1, '2305', 4, 'Electrical', 'Brightline Electric'),
       (2, 'SB-100', 1, 'Concrete',       'Valley Ready Mix'),
       (2, 'SB-100', 2, 'Steel Erection', 'Ironside Steel'),
       (2, 'SB-100', 9, 'Inspection',     NULL),
       (2, 'SB-200', 1, 'Concrete',       'Valley Ready Mix'),
       (2, 'SB-200', 2, 'Steel Erection', 'Ironside Steel')
ON CONFLICT DO NOTHING;

-- Report 1004 keeps a plumbing crew whose category (5) the job no longer has.
INSERT INTO daily_report_workforce (RecID, PMID, Category, CONo, COName, AreaSequenceNo,
                                    Supervisors, SupervisorHours, Foremen, ForemenHours,
                                    Journeymen, JourneymenHours, Apprentices, ApprenticeHours, Notes)
VALUES (1001, 1001, 1,   1, 'Allied Concrete Supply', NULL, 1, 8, 1, 9, 6, 48, 2, 16, 'Deck pour, east half.'),
       (1002, 1001, 3,   1, 'Demo Construction',      3,    0, 0, 1, 8, 3, 24, 0, 0,  'Cleanup and curing blankets in area 3.'),
       (1003, 1002, 2,   1, 'Summit Framing Co.',     NULL, 1, 8, 2, 16, 8, 64, 2, 16, ''),
       (1004, 1003, 7.5, 1, 'Oak & Pine Millwork',    NULL, 0, 0, 1, 8, 2, 16, 1, 8,  'Protected the existing shelving.'),
       (1005, 1004, 5,   1, 'Clearwater Plumbing',    NULL, 0, 0, 1, 8, 2, 16, 0, 0,  ''),
       (1006, 1004, 3,   1, 'Demo Construction',      NULL, 1, 10, 1, 10, 2, 20, 0, 0, 'Traffic control.'),
       (1007, 1005, 3,   1, 'Demo Construction',      NULL, 1, 10, 1, 10, 4, 40, 0, 0, ''),
       (1008, 1007, 2,   1, 'Summit Framing Co.',     NULL, 0, 0, 1, 8, 4, 32, 0, 0,  ''),
       (1051, 1051, 1,   1, 'Valley Ready Mix',       NULL, 0, 0, 1, 8, 3, 24, 0, 0,  'Sleeper grout.')
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('daily_report_workforce', 'recid'),
              GREATEST((SELECT max(RecID) FROM daily_report_workforce), 10000));
