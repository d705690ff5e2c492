-- Users of the load harness, in the bench database only: load001, load002,
-- ... of "Demo Construction" with the rights and settings of "demo" and the
-- password "demo" (one hash, computed once). psql -v count=N.
INSERT INTO USERS (UserRecordID, User_Name, CompanyNumber, LoginID, user_password, MobileAccess)
SELECT 5000 + n, 'Load User ' || n, 1, 'load' || lpad(n::text, 3, '0'), h.hash, true
  FROM generate_series(1, :count) AS n,
       (SELECT crypt('demo', gen_salt('bf', 8)) AS hash) AS h
ON CONFLICT DO NOTHING;

INSERT INTO user_mobile_rights
SELECT (jsonb_populate_record(r, jsonb_build_object('userrecordid', 5000 + n))).*
  FROM user_mobile_rights r, generate_series(1, :count) AS n
 WHERE r.UserRecordID = 1
ON CONFLICT DO NOTHING;

INSERT INTO user_field_settings
SELECT (jsonb_populate_record(s, jsonb_build_object('userrecordid', 5000 + n))).*
  FROM user_field_settings s, generate_series(1, :count) AS n
 WHERE s.UserRecordID = 1
ON CONFLICT DO NOTHING;

-- Their reports of an earlier run go: every run starts on empty reports.
DELETE FROM daily_reports WHERE CreatedBy BETWEEN 5001 AND 5000 + :count;
