-- Demo data of the weekly time card: a crew of three, a crew nobody has
-- joined yet, and a second open report of the bridge job on the day that
-- already has one (the week's cards go to the first). Safe to run again.

INSERT INTO crew_master (CrewNumber, CompanyNumber, CrewDesc, CrewStatus, CreatedBy)
VALUES (7, 1, 'Finishing Crew',   'Active', 1),
       (8, 1, 'Night Shift Crew', 'Active', 1)
ON CONFLICT DO NOTHING;

INSERT INTO crew_members (CrewMemberRecID, CrewNumber, CompanyNumber, E_NO)
VALUES (31, 7, 1, '106'), (32, 7, 1, '107'), (33, 7, 1, '111')
ON CONFLICT DO NOTHING;

INSERT INTO daily_reports (PMID, CompanyNumber, Job, WorkDate, WorkPerformed, Notes, Status, CreatedBy)
VALUES (1091, 1, '2410', CURRENT_DATE - 6,
        'Night shift: saw-cut and removed the joint headers at pier 4.',
        'Lane closure from 10 PM to 5 AM.', 0, 1)
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('crew_master', 'crewnumber'),
              GREATEST((SELECT max(CrewNumber) FROM crew_master), 100));
SELECT setval(pg_get_serial_sequence('crew_members', 'crewmemberrecid'),
              GREATEST((SELECT max(CrewMemberRecID) FROM crew_members), 1000));
