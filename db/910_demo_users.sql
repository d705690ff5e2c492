-- Demo users with different rights and settings, and a few directory rows
-- for the main menu's counts. Every demo password is "demo", stored only as
-- a bcrypt hash. Safe to run again: existing rows are left as they are.

INSERT INTO USERS (UserRecordID, User_Name, CompanyNumber, LoginID, user_password, MobileAccess)
SELECT v.id, v.name, v.company, v.login, crypt('demo', gen_salt('bf', 8)), v.mobile
  FROM (VALUES
        (1, 'Demo User',          1, 'demo',     true),
        (2, 'No Rights User',     1, 'norights', true),
        (3, 'My Time User',       1, 'mytime',   true),
        (4, 'No Crew Setup User', 1, 'nocrew',   true),
        (5, 'Office Only User',   1, 'nomobile', false),
        (6, 'Debug User',         1, 'debug',    true),
        (7, 'Slow Timeout User',  1, 'slow',     true),
        (8, 'Sample User',        2, 'demo',     true)
       ) AS v (id, name, company, login, mobile)
ON CONFLICT DO NOTHING;

-- Later users get ids after the demo users.
SELECT setval(pg_get_serial_sequence('users', 'userrecordid'),
              GREATEST((SELECT max(UserRecordID) FROM USERS), 100));

INSERT INTO user_mobile_rights (UserRecordID, CustomersMenu, VendorsMenu, EmployeesMenu, FieldReportingMenu,
                                ReportsMenu, QuickTimecardMenu, MyTimeCardOnly, QuorvexMenu, WeeklyTimecard,
                                DisableCrewSetup)
VALUES (1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0),
       (2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
       (3, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0),
       (4, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1),
       (5, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0),
       (6, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0),
       (7, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0),
       (8, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0)
ON CONFLICT DO NOTHING;

INSERT INTO user_field_settings (UserRecordID, UnionCodeEnabled, DeptCodeEnabled, StateCodeEnabled,
                                 CompCodeEnabled, EquipmentEnabled, CertifiedEnabled, NotesEnabled,
                                 DateTimeControlSetting, JobPhaseLookupSetting, EquipmentListSetting,
                                 ProductionUnitSetting, CrewMemberListSetting, DebugLoggingEnabled,
                                 MobileTimeoutInMinutes)
VALUES (1, true, true, true, true, true, true, true, 1, 1, 1, 1, 1, false, 0),
       (2, false, false, false, false, false, false, false, 0, 0, 0, 0, 0, false, 0),
       (3, false, false, false, false, true, false, true, 0, 0, 0, 0, 0, false, 0),
       (4, true, true, true, true, true, true, true, 1, 1, 1, 1, 1, false, 0),
       (5, false, false, false, false, false, false, false, 0, 0, 0, 0, 0, false, 0),
       (6, true, true, true, true, true, true, true, 1, 1, 1, 1, 1, true, 0),
       (7, true, true, true, true, true, true, true, 1, 1, 1, 1, 1, false, 30),
       (8, true, true, true, true, true, true, true, 0, 1, 0, 0, 0, false, 15)
ON CONFLICT DO NOTHING;

INSERT INTO customers (CompanyNumber, CustomerID, CustomerName)
VALUES (1, 'C1001', 'Riverside Medical Center'),
       (1, 'C1002', 'Harbor Point Apartments'),
       (1, 'C1003', 'City of Westfield'),
       (2, 'S2001', 'Maple Grove School District')
ON CONFLICT DO NOTHING;

INSERT INTO vendors (CompanyNumber, VendorID, VendorName)
VALUES (1, 'V100', 'Allied Concrete Supply'),
       (1, 'V200', 'Northern Steel Fabricators'),
       (2, 'V900', 'Valley Lumber Co.')
ON CONFLICT DO NOTHING;

INSERT INTO employees (CompanyNumber, E_NO, EmployeeName)
VALUES (1, '101', 'Alvarez, Maria'),
       (1, '102', 'Brooks, Daniel'),
       (1, '103', 'Chen, Wei'),
       (1, '104', 'Dubois, Claire'),
       (2, '201', 'Evans, Tom'),
       (2, '202', 'Fischer, Anna')
ON CONFLICT DO NOTHING;
