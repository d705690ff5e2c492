-- Demo time cards on the demo daily reports, and a user who types hours and
-- the employee ("hours", password "demo"). Safe to run again.

INSERT INTO USERS (UserRecordID, User_Name, CompanyNumber, LoginID, user_password, MobileAccess, EmployeeNumber)
VALUES (9, 'Hours Entry User', 1, 'hours', crypt('demo', gen_salt('bf', 8)), true, '105')
ON CONFLICT DO NOTHING;

INSERT INTO user_mobile_rights (UserRecordID, FieldReportingMenu, QuickTimecardMenu, WeeklyTimecard)
VALUES (9, 1, 1, 1)
ON CONFLICT DO NOTHING;

INSERT INTO user_field_settings (UserRecordID, UnionCodeEnabled, DeptCodeEnabled, NotesEnabled,
                                 DateTimeControlSetting, JobPhaseLookupSetting, DFRJobLookupFormat)
VALUES (9, true, true, true, 0, 0, 1)
ON CONFLICT DO NOTHING;

INSERT INTO time_cards (RecID, CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, StartTime, EndTime,
                        UnionCode, DeptCode, Job, Phase, StateCode, CompCode, Equipment, Certified, Notes, CreatedBy)
SELECT v.recid, v.company, v.pmid, d.WorkDate, v.eno, v.trans, v.hours,
       d.WorkDate + v.starts, d.WorkDate + v.starts + make_interval(mins => (v.hours * 60)::integer),
       v.union_code, v.dept, d.Job, v.phase, v.state, v.comp, v.equipment, v.certified, v.notes, 1
  FROM (VALUES
        (1001, 1, 1001, '101', 1, 8.0,  time '07:00', 40, 1, 300::double precision, 6, '5213', 'C30',  true,  'Deck pour, east half.'),
        (1002, 1, 1001, '102', 1, 8.0,  time '07:00', 40, 1, 300,                    6, '5213', NULL,   true,  ''),
        (1003, 1, 1001, '103', 2, 2.5,  time '15:00', 40, 1, 300,                    6, '5213', NULL,   true,  'Finishing after the pump''s late arrival.'),
        (1004, 1, 1001, '104', 1, 8.0,  time '07:00', 20, 1, 100,                    6, '5606', 'T100', false, ''),
        (1005, 1, 1002, '105', 1, 8.5,  time '06:30', 10, 1, 12.5,                   6, '5403', NULL,   false, 'Units 4A-4B.'),
        (1006, 1, 1002, '106', 1, 8.5,  time '06:30', 10, 1, 12.5,                   6, '5403', NULL,   false, ''),
        (1007, 1, 1002, '107', 1, 8.5,  time '06:30', 10, 1, 610.25,                 6, '5403', 'L20',  false, ''),
        (1008, 1, 1006, '101', 1, 6.0,  time '07:00', 40, 1, 300,                    6, '5213', NULL,   true,  'Rain delay.'),
        (1009, 1, 1006, '109', 1, 6.0,  time '07:00', 20, 2, 300,                    32, NULL,  'G5',   false, ''),
        (1051, 2, 1051, '201', 1, 8.0,  time '07:30', NULL, 1, 100,                  6, '5403', 'T100', false, 'Sleepers leveled.')
       ) AS v (recid, company, pmid, eno, trans, hours, starts, union_code, dept, phase, state, comp, equipment, certified, notes)
  JOIN daily_reports d ON d.PMID = v.pmid
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('time_cards', 'recid'), GREATEST((SELECT max(RecID) FROM time_cards), 10000));
