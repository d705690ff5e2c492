-- Demo data of the field reports: the company's advanced setting and a user
-- who types the job and sees fewer sections ("fieldfmt", password "demo").
-- Safe to run again.

INSERT INTO company_advanced_settings (CompanyNumber, SettingName, Enabled)
VALUES (1, 'EnableProductionUnitByDetailItemJobCheck', true)
ON CONFLICT DO NOTHING;

INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess)
VALUES ('Field Format User', 1, 'fieldfmt', crypt('demo', gen_salt('bf', 8)), true)
ON CONFLICT (CompanyNumber, LoginID) DO NOTHING;

INSERT INTO user_mobile_rights (UserRecordID, FieldReportingMenu, QuickTimecardMenu, WeeklyTimecard)
SELECT u.UserRecordID, 1, 1, 1 FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'fieldfmt'
ON CONFLICT DO NOTHING;

INSERT INTO user_field_settings (UserRecordID, DFRJobLookupFormat, DailyReportTimeCardFormat,
                                 DFRMenu_Visitors_DISABLED, DFRMenu_Weather_DISABLED)
SELECT u.UserRecordID, 1, 1, true, true FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'fieldfmt'
ON CONFLICT DO NOTHING;

-- A report of the user's own, so that his list is not empty.
INSERT INTO daily_reports (PMID, CompanyNumber, Job, WorkDate, WorkPerformed, Notes, Status, CreatedBy)
SELECT 1020, 1, '2410', CURRENT_DATE - 2, 'Sandblasted girders, span 1.', '', 0, u.UserRecordID
  FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'fieldfmt'
ON CONFLICT DO NOTHING;
