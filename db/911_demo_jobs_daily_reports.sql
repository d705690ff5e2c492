-- Demo jobs and daily reports. Work dates follow the day the database is
-- loaded. Demo report ids 1001-1099 are these; new reports get ids from
-- 10000 on. Safe to run again: existing rows are left as they are.

INSERT INTO jobs (CompanyNumber, Job, Job_Desc, Active, UDFLogical1)
VALUES (1, '2301',                         'Riverside Medical Center Addition', true,  false),
       (1, '2302',                         'Harbor Point Apartments',           true,  false),
       (1, '2305',                         'Westfield Library Renovation',      true,  true),
       (1, '2410',                         'Oak Street Bridge Repair',          true,  false),
       (1, 'RIVERSIDE-MEDICAL-CENTER-PH2', 'Riverside Medical Center Phase 2', true,  false),
       (1, '1998',                         NULL,                                false, false),
       (2, 'SB-100',                       'Maple Grove Elementary Gym',        true,  false),
       (2, 'SB-200',                       'Valley Road Warehouse',             true,  false)
ON CONFLICT DO NOTHING;

INSERT INTO daily_reports (PMID, CompanyNumber, Job, WorkDate, WorkPerformed, Notes, Status, CreatedBy)
VALUES
    (1001, 1, '2301', CURRENT_DATE - 1,
     'Poured level 2 deck slab, east half. Finished and wet-cured for seven days.',
     'Pump truck arrived 30 minutes late.', 0, 1),
    (1002, 1, '2302', CURRENT_DATE - 2,
     'Framing of units 4A-4D; set roof trusses on building B.',
     '', 0, 1),
    (1003, 1, '2305', CURRENT_DATE - 4,
     'Demolition of the old reading room ceiling; asbestos survey passed.',
     'Owner''s representative on site in the morning.', 0, 1),
    (1004, 1, '2410', CURRENT_DATE - 6,
     'Removed deteriorated deck joints at piers 2 and 3.',
     'Lane closure from 9 AM to 3 PM.', 0, 1),
    (1005, 1, 'RIVERSIDE-MEDICAL-CENTER-PH2', CURRENT_DATE - 9,
     'Site layout and excavation for footings F1-F12.',
     '', 0, 1),
    (1006, 1, '2301', CURRENT_DATE - 13,
     'Formed and placed level 2 columns, grid lines A-D.',
     'Rain delay of two hours.', 0, 1),
    (1007, 1, '2302', CURRENT_DATE - 20,
     'Foundation waterproofing and backfill.',
     'Report closed by the office.', 1, 1),
    (1008, 1, '2301', CURRENT_DATE - 3,
     'Installed underground plumbing, north wing.',
     '', 0, 4),
    (1051, 2, 'SB-100', CURRENT_DATE - 1,
     'Gym floor sleepers set and leveled.',
     '', 0, 8),
    (1052, 2, 'SB-200', CURRENT_DATE - 5,
     'Tilt-up panels 1-6 erected and braced.',
     'Crane inspection passed.', 0, 8)
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('daily_reports', 'pmid'),
              GREATEST((SELECT max(PMID) FROM daily_reports), 10000));
