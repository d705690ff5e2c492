-- A daily report of the demo foreman's own (user "foreman", made in 935),
-- whose equipment is booked to the job's phases. Safe to run again.

INSERT INTO daily_reports (PMID, CompanyNumber, Job, WorkDate, WorkPerformed, Notes, Status, CreatedBy)
SELECT 1021, 1, 'RIVERSIDE-MEDICAL-CENTER-PH2', CURRENT_DATE - 1, 'Excavated and formed footings F1-F6.', '', 0,
       u.UserRecordID
  FROM USERS u WHERE u.CompanyNumber = 1 AND u.LoginID = 'foreman'
ON CONFLICT DO NOTHING;

INSERT INTO daily_report_equipment (RecID, PMID, Category, EquipmentID, EquipDesc, UnitsUsed, RatePerUnit,
                                    UnitOfMeasure, Phase, TransType, Notes)
VALUES (1004, 1021, NULL, 'EX10', 'Excavator', 8, NULL, '-1', 200, 0, 'Footings F1-F6.'),
       (1005, 1021, NULL, 'L20', 'Wheel Loader', 5.5, NULL, '-1', 300, 0, '')
ON CONFLICT DO NOTHING;
