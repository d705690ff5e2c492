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
