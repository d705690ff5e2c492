-- Demo data of the multi-phase time card and the pending listing: a user who
-- records crews on the grid ("grid", password "demo", every right), his crew
-- of four (one employee filed under a name without a comma), a daily report
-- of his with pending and approved cards. Safe to run again.

INSERT INTO employees (CompanyNumber, E_NO, EmployeeName, Active)
VALUES (1, '114', 'Nakamura, Yui', true),
       (1, '115', 'Tiago Silva',   true)
ON CONFLICT DO NOTHING;

INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess, EmployeeNumber)
VALUES ('Grid Foreman', 1, 'grid', crypt('demo', gen_salt('bf', 8)), true, '105')
ON CONFLICT (CompanyNumber, LoginID) DO NOTHING;

INSERT INTO user_mobile_rights (UserRecordID, CustomersMenu, VendorsMenu, EmployeesMenu, FieldReportingMenu,
                                ReportsMenu, QuickTimecardMenu, MyTimeCardOnly, QuorvexMenu, WeeklyTimecard,
                                DisableCrewSetup)
SELECT u.UserRecordID, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0 FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'grid'
ON CONFLICT DO NOTHING;

INSERT INTO user_field_settings (UserRecordID, UnionCodeEnabled, DeptCodeEnabled, StateCodeEnabled,
                                 CompCodeEnabled, EquipmentEnabled, CertifiedEnabled, NotesEnabled,
                                 DateTimeControlSetting, JobPhaseLookupSetting, DailyReportTimeCardFormat)
SELECT u.UserRecordID, false, true, false, false, true, true, true, 1, 0, 1
  FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'grid'
ON CONFLICT DO NOTHING;

INSERT INTO crew_master (CrewNumber, CompanyNumber, CrewDesc, CrewStatus, CreatedBy)
SELECT 5, 1, 'Grid Crew', 'Active', u.UserRecordID FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'grid'
ON CONFLICT DO NOTHING;

INSERT INTO crew_members (CrewMemberRecID, CrewNumber, CompanyNumber, E_NO)
VALUES (17, 5, 1, '105'), (18, 5, 1, '106'), (19, 5, 1, '114'), (20, 5, 1, '115')
ON CONFLICT DO NOTHING;

INSERT INTO daily_reports (PMID, CompanyNumber, Job, WorkDate, WorkPerformed, Notes, Status, CreatedBy)
SELECT 1081, 1, '2302', CURRENT_DATE - 1, 'Framed interior walls of units 5A-5C; loaded trusses.', '', 0,
       u.UserRecordID
  FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'grid'
ON CONFLICT DO NOTHING;

-- Two cards still pending (one with the truck) and one the office approved,
-- which leaves the pending lists.
INSERT INTO time_cards (RecID, CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, StartTime, EndTime,
                        DeptCode, Job, Phase, Equipment, Certified, Notes, Approved, CreatedBy)
SELECT v.recid, 1, 1081, d.WorkDate, v.eno, 1, v.hours, d.WorkDate + time '07:00',
       d.WorkDate + time '07:00' + make_interval(mins => (v.hours * 60)::integer),
       1, d.Job, v.phase, v.equipment, false, v.notes, v.approved, d.CreatedBy
  FROM (VALUES
        (1061, '105', 4.0, 12.5::double precision, 'T100', 'Walls 5A.' || chr(13) || chr(10)
                                                        || 'Lunch From: 11:00 AM Lunch To: 11:30 AM', false),
        (1062, '106', 3.5, 610.25,                 NULL,   '', false),
        (1063, '114', 8.0, 12.5,                   NULL,   '', true)
       ) AS v (recid, eno, hours, phase, equipment, notes, approved)
  JOIN daily_reports d ON d.PMID = 1081
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('crew_master', 'crewnumber'),
              GREATEST((SELECT max(CrewNumber) FROM crew_master), 100));
SELECT setval(pg_get_serial_sequence('crew_members', 'crewmemberrecid'),
              GREATEST((SELECT max(CrewMemberRecID) FROM crew_members), 1000));
