-- Demo Quorvex categories and documents. The entries point at the demo
-- document page of the content folder. Safe to run again.

INSERT INTO quorvex_categories (CategoryId, CompanyNumber, Description)
VALUES (100, 1, 'Safety Forms'),
       (101, 1, 'Purchase Approvals'),
       (102, 1, 'Payroll Changes'),
       (200, 2, 'Sample Workflow')
ON CONFLICT DO NOTHING;

INSERT INTO quorvex_entries (CategoryId, SortOrder, Description, URL)
VALUES (100, 1, 'Toolbox Talk Sign-In', '../files/quorvex-document.html?doc=1001'),
       (100, 2, 'Incident Report', '../files/quorvex-document.html?doc=1002'),
       (100, 3, 'Site Inspection Checklist', '../files/quorvex-document.html?doc=1003'),
       (101, 1, 'Purchase Order Approval', '../files/quorvex-document.html?doc=1101'),
       (101, 2, 'Change Order Approval', '../files/quorvex-document.html?doc=1102'),
       (102, 1, 'Pay Rate Change', '../files/quorvex-document.html?doc=1201'),
       (200, 1, 'Sample Approval', '../files/quorvex-document.html?doc=2001')
ON CONFLICT DO NOTHING;

-- "demo" sees two of the three categories of Demo Construction.
INSERT INTO quorvex_category_grants (UserRecordID, CategoryId)
VALUES (1, 100), (1, 101),
       (4, 100), (6, 100), (6, 101), (7, 100),
       (8, 200)
ON CONFLICT DO NOTHING;
