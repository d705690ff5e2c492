-- Demo report catalogue of both companies and who may run what. Safe to run
-- again: existing rows are left as they are.

INSERT INTO company_reports (ReportRecordID, CompanyNumber, ReportGroupDesc, ReportTitle, ReportFileName, ReportClass,
                             PartialRunOption, DateOption, PartialRunTransTable, PartialRunFieldNameInTransactionTable)
OVERRIDING SYSTEM VALUE
VALUES (1, 1, 'Accounts Receivable', 'Customer List',          'ARCUST.101', 101, 3, 1, 'ARTRANS', 'CustomerID'),
       (2, 1, 'Accounts Receivable', 'Customer Aging',         'ARAGE.102',  102, 3, 4, 'ARTRANS', 'CustomerID'),
       (3, 1, 'Accounts Payable',    'Vendor List',            'APVEND.201', 201, 2, 2, 'APTRANS', 'VendorID'),
       (4, 1, 'Accounts Payable',    'Open Payables',          'APOPEN.202', 202, 2, 2, 'APTRANS', 'VendorID'),
       (5, 1, 'Payroll',             'Employee List',          'PREMP.301',  301, 5, 4, 'PRTRANS', 'E_NO'),
       (6, 1, 'Payroll',             'Payroll Register',       'PRREG.302',  302, 5, 3, 'PRTRANS', 'E_NO'),
       (7, 1, 'Payroll',             'Certified Payroll',      'PRCERT.303', 303, 0, 3, NULL, NULL),
       (10, 1, 'Job Cost',           'Job Cost Summary',       'JCSUM.401',  401, 1, 3, 'JCTRANS', 'Job'),
       (11, 1, 'Job Cost',           'Equipment Usage',        'EQUSE.501',  501, 6, 3, 'EQTRANS', 'Equipment'),
       (8, 2, 'Accounts Payable',    'Vendor List',            'APVEND.201', 201, 2, 2, 'APTRANS', 'VendorID'),
       (9, 2, 'Payroll',             'Employee List',          'PREMP.301',  301, 5, 4, 'PRTRANS', 'E_NO')
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('company_reports', 'reportrecordid'),
              GREATEST((SELECT max(ReportRecordID) FROM company_reports), 100));

-- Every demo user with the reports menu may run the whole catalogue of the
-- company, except that the payroll reports stay with "demo".
INSERT INTO user_report_grants (UserRecordID, ReportRecordID)
SELECT u.UserRecordID, r.ReportRecordID
  FROM USERS u
  JOIN user_mobile_rights m ON m.UserRecordID = u.UserRecordID AND m.ReportsMenu = 1
  JOIN company_reports r ON r.CompanyNumber = u.CompanyNumber
 WHERE r.ReportGroupDesc <> 'Payroll' OR u.LoginID = 'demo'
ON CONFLICT DO NOTHING;

-- Reports that the demo user ran in the days before the demo day, so that
-- My Reports has files to open. They are written once the content folder is
-- known: `scripts/pg config` calls this after recording it. A file already
-- there is kept (a run never writes over a file).
CREATE OR REPLACE FUNCTION ks_demo_report_files()
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_folder text;
    v_day    date;
    v_run    record;
    v_result record;
    v_path   text;
BEGIN
    SELECT s.content_folder INTO v_folder FROM ks_files.settings s;
    SELECT d.Day INTO v_day FROM demo_day d;
    IF v_folder IS NULL OR v_day IS NULL THEN
        RETURN;
    END IF;
    FOR v_run IN
        SELECT * FROM (VALUES
            (401, 'JCSUM.401', 10, 3, 2, '07-42-18-311', 'Job Cost Summary', 0),
            (201, 'APVEND.201', 3, 2, 5, '16-05-51-87', 'Vendor List', 0)
        ) AS r (class, file, record, dateoption, daysago, stamp, title, filetype)
    LOOP
        v_path := v_folder || 'files/reports/1/' || to_char(v_day - v_run.daysago, 'YYYY-MM-DD') || '-'
                  || v_run.stamp || v_run.title || '.pdf';
        CONTINUE WHEN (pg_stat_file(v_path, true)).size IS NOT NULL;
        SELECT * INTO v_result FROM ksSy1_KSAEP_RunMARReport(
            1, v_run.class, v_run.file, '', to_char(v_day - v_run.daysago - 30, 'MM/DD/YYYY'),
            to_char(v_day - v_run.daysago, 'MM/DD/YYYY'), v_run.dateoption, 0, v_path, v_run.filetype, v_run.record);
        IF v_result.ResultStatus < 0 THEN
            RAISE WARNING 'demo report %: %', v_run.title, v_result.ResultMessage;
        END IF;
    END LOOP;
END;
$$;
