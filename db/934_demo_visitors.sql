-- Demo job contacts and visitors for the demo daily reports. Demo ids below
-- 10000 are these; new rows get ids from 10000 on. Safe to run again:
-- existing rows are left as they are.

INSERT INTO job_contacts (ContactID, CompanyNumber, Job, LastName, FirstName)
VALUES (1001, 1, '2301', 'Alvarez', 'Maria'),
       (1002, 1, '2301', 'Chen', 'David'),
       (1003, 1, '2301', 'Okafor', 'Grace'),
       (1004, 1, '2302', 'Brennan', 'Tom'),
       (1005, 1, '2302', 'Alvarez', 'Maria'),
       (1006, 1, '2305', 'Lindqvist', 'Erik'),
       (1007, 1, '2305', 'Patel', 'Anita'),
       (1008, 1, '2410', 'Novak', 'Jana'),
       (1009, 1, 'RIVERSIDE-MEDICAL-CENTER-PH2', 'Okafor', 'Grace'),
       (1051, 2, 'SB-100', 'Ramirez', 'Luis')
ON CONFLICT DO NOTHING;

INSERT INTO daily_report_visitors (RecID, PMID, ContactID, FullName, Category, Notes)
VALUES (1001, 1001, 1001, 'Alvarez, Maria', 9,   'Owner''s rep walked the east deck before the pour.'),
       (1002, 1001, 1003, 'Okafor, Grace',  1,   'Checked the rebar spacing; no comments.'),
       (1003, 1002, 1004, 'Brennan, Tom',   2,   ''),
       (1004, 1003, 1006, 'Lindqvist, Erik', 7.5, 'Approved the shelving samples.'),
       (1005, 1008, 1002, 'Chen, David',    9,   'Fire marshal pre-inspection.'),
       (1051, 1051, 1051, 'Ramirez, Luis',  9,   '')
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('job_contacts', 'contactid'),
              GREATEST((SELECT max(ContactID) FROM job_contacts), 10000));
SELECT setval(pg_get_serial_sequence('daily_report_visitors', 'recid'),
              GREATEST((SELECT max(RecID) FROM daily_report_visitors), 10000));
