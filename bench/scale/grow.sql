-- Grows the demo company (1, "Demo Construction") of a freshly loaded
-- database: copies number :from to :to - 1 of its rows as they were loaded,
-- so that the company holds :to times the demo's rows. Run with
-- `psql -v from=1 -v to=10` for 10x, then `-v from=10 -v to=100` for 100x.
--
-- Employees, crews and their members, jobs with their phases, equipment,
-- union codes, categories, contacts and estimate items, customers and vendors
-- with their contacts, and report lists (with the grants of their users) get
-- copies of their own. Daily reports get copies on the copied jobs; the
-- section rows, time cards and pictures' rows are copied onto the demo's own
-- reports, by the copied employees, so that one report's lists grow as the
-- company does (a report with 6 cards holds 600 at 100x).
\set ON_ERROR_STOP on
SET client_min_messages = warning;
BEGIN;

-- The demo's rows as loaded, kept for the later steps.
CREATE SCHEMA IF NOT EXISTS bench_base;
CREATE TABLE IF NOT EXISTS bench_base.employees AS SELECT * FROM employees WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.crew_master AS SELECT * FROM crew_master WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.crew_members AS SELECT * FROM crew_members WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.jobs AS SELECT * FROM jobs WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.job_phases AS SELECT * FROM job_phases WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.job_equipment AS SELECT * FROM job_equipment WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.job_union_codes AS SELECT * FROM job_union_codes WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.daily_report_categories AS
    SELECT * FROM daily_report_categories WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.job_contacts AS SELECT * FROM job_contacts WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.estimate_bid_items AS SELECT * FROM estimate_bid_items WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.estimate_detail_items AS
    SELECT * FROM estimate_detail_items WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.customers AS SELECT * FROM customers WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.vendors AS SELECT * FROM vendors WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.directory_contacts AS
    SELECT c.* FROM directory_contacts c
     WHERE c.RecordID IN (SELECT RecordID FROM customers WHERE CompanyNumber = 1
                          UNION SELECT RecordID FROM vendors WHERE CompanyNumber = 1);
CREATE TABLE IF NOT EXISTS bench_base.daily_reports AS SELECT * FROM daily_reports WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.daily_report_workforce AS
    SELECT w.* FROM daily_report_workforce w JOIN daily_reports d USING (PMID) WHERE d.CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.daily_report_equipment AS
    SELECT q.* FROM daily_report_equipment q JOIN daily_reports d USING (PMID) WHERE d.CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.daily_report_materials AS
    SELECT m.* FROM daily_report_materials m JOIN daily_reports d USING (PMID) WHERE d.CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.daily_report_weather AS
    SELECT w.* FROM daily_report_weather w JOIN daily_reports d USING (PMID) WHERE d.CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.daily_report_visitors AS
    SELECT v.* FROM daily_report_visitors v JOIN daily_reports d USING (PMID) WHERE d.CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.daily_report_files AS
    SELECT f.* FROM daily_report_files f JOIN daily_reports d USING (PMID) WHERE d.CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.production_unit_transactions AS
    SELECT * FROM production_unit_transactions WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.time_cards AS SELECT * FROM time_cards WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.company_reports AS SELECT * FROM company_reports WHERE CompanyNumber = 1;
CREATE TABLE IF NOT EXISTS bench_base.user_report_grants AS
    SELECT g.* FROM user_report_grants g JOIN company_reports r USING (ReportRecordID) WHERE r.CompanyNumber = 1;

CREATE TEMP TABLE copies ON COMMIT DROP AS SELECT k FROM generate_series(:from, :to - 1) AS k;

-- Copy k of employee 101 is 1101 (k = 1), ..., 99101 (k = 99).
CREATE FUNCTION pg_temp.eno(e text, k integer) RETURNS text LANGUAGE sql IMMUTABLE AS
    $$ SELECT (k * 1000 + e::integer)::text $$;
CREATE FUNCTION pg_temp.job(j text, k integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT j || '-' || k $$;
CREATE FUNCTION pg_temp.crew(c integer, k integer) RETURNS integer LANGUAGE sql IMMUTABLE AS
    $$ SELECT 100000 + k * 100 + c $$;

INSERT INTO employees (CompanyNumber, E_NO, EmployeeName, Active, FullName, HomePhoneNo, CellPhoneNo, EmailAddress,
                       EmergencyContactNo1, EmergencyPhone1, EmergencyContactNo2, EmergencyPhone2)
SELECT 1, pg_temp.eno(e.E_NO, k), e.EmployeeName || ' ' || k, e.Active, e.FullName, e.HomePhoneNo, e.CellPhoneNo,
       e.EmailAddress, e.EmergencyContactNo1, e.EmergencyPhone1, e.EmergencyContactNo2, e.EmergencyPhone2
  FROM bench_base.employees e CROSS JOIN copies;

INSERT INTO crew_master (CrewNumber, CompanyNumber, CrewDesc, CrewStatus, CreatedBy)
SELECT pg_temp.crew(c.CrewNumber, k), 1, c.CrewDesc || ' ' || k, c.CrewStatus, c.CreatedBy
  FROM bench_base.crew_master c CROSS JOIN copies;
INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO)
SELECT pg_temp.crew(m.CrewNumber, k), 1, pg_temp.eno(m.E_NO, k) FROM bench_base.crew_members m CROSS JOIN copies;

INSERT INTO jobs (CompanyNumber, Job, Job_Desc, Active, UDFLogical1)
SELECT 1, pg_temp.job(j.Job, k), j.Job_Desc || ' ' || k, j.Active, j.UDFLogical1
  FROM bench_base.jobs j CROSS JOIN copies;
INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc, ProdUnitDesc)
SELECT 1, pg_temp.job(p.Job, k), p.Phase, p.Phase_Desc, p.ProdUnitDesc FROM bench_base.job_phases p CROSS JOIN copies;
INSERT INTO job_equipment (CompanyNumber, Job, Equipment)
SELECT 1, pg_temp.job(q.Job, k), q.Equipment FROM bench_base.job_equipment q CROSS JOIN copies;
INSERT INTO job_union_codes (CompanyNumber, Job, UNION_Code)
SELECT 1, pg_temp.job(u.Job, k), u.UNION_Code FROM bench_base.job_union_codes u CROSS JOIN copies;
INSERT INTO daily_report_categories (CompanyNumber, Job, Category, CategoryDesc, ContractorName)
SELECT 1, pg_temp.job(c.Job, k), c.Category, c.CategoryDesc, c.ContractorName
  FROM bench_base.daily_report_categories c CROSS JOIN copies;
INSERT INTO job_contacts (CompanyNumber, Job, LastName, FirstName)
SELECT 1, pg_temp.job(c.Job, k), c.LastName, c.FirstName FROM bench_base.job_contacts c CROSS JOIN copies;
INSERT INTO estimate_bid_items (CompanyNumber, Job, BidItemNo, Phase, BidItemDesc, EstimatedHours, EstimatedUnits)
SELECT 1, pg_temp.job(b.Job, k), b.BidItemNo, b.Phase, b.BidItemDesc, b.EstimatedHours, b.EstimatedUnits
  FROM bench_base.estimate_bid_items b CROSS JOIN copies;
INSERT INTO estimate_detail_items (CompanyNumber, Job, BidItemNo, TaskNo, TaskDesc, EstimatedHours, EstimatedUnits)
SELECT 1, pg_temp.job(d.Job, k), d.BidItemNo, d.TaskNo, d.TaskDesc, d.EstimatedHours, d.EstimatedUnits
  FROM bench_base.estimate_detail_items d CROSS JOIN copies;

INSERT INTO customers (CompanyNumber, CustomerID, CustomerName, Phone, Fax, MailingAddress, MailingCityStateZip)
SELECT 1, c.CustomerID || '-' || k, c.CustomerName || ' ' || k, c.Phone, c.Fax, c.MailingAddress,
       c.MailingCityStateZip
  FROM bench_base.customers c CROSS JOIN copies;
INSERT INTO vendors (CompanyNumber, VendorID, VendorName, Phone, Fax, MailingAddress, MailingCityStateZip)
SELECT 1, v.VendorID || '-' || k, v.VendorName || ' ' || k, v.Phone, v.Fax, v.MailingAddress, v.MailingCityStateZip
  FROM bench_base.vendors v CROSS JOIN copies;
INSERT INTO directory_contacts (RecordID, SortOrder, FullName, Title, OfficePhone, EmailAddress)
SELECT n.RecordID, c.SortOrder, c.FullName, c.Title, c.OfficePhone, c.EmailAddress
  FROM copies
  JOIN (SELECT b.RecordID AS base, k, x.RecordID
          FROM bench_base.customers b CROSS JOIN copies
          JOIN customers x ON x.CompanyNumber = 1 AND x.CustomerID = b.CustomerID || '-' || k
        UNION ALL
        SELECT b.RecordID, k, x.RecordID
          FROM bench_base.vendors b CROSS JOIN copies
          JOIN vendors x ON x.CompanyNumber = 1 AND x.VendorID = b.VendorID || '-' || k) n USING (k)
  JOIN bench_base.directory_contacts c ON c.RecordID = n.base;

-- Reports of the copied jobs, on the demo's dates.
INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, WorkPerformed, Notes, Status, CreatedBy)
SELECT 1, pg_temp.job(d.Job, k), d.WorkDate, d.WorkPerformed, d.Notes, d.Status, d.CreatedBy
  FROM bench_base.daily_reports d CROSS JOIN copies;

-- Section rows, cards and pictures' rows: onto the demo's own reports.
INSERT INTO daily_report_workforce (PMID, Category, CONo, COName, AreaSequenceNo, Supervisors, SupervisorHours,
                                    Foremen, ForemenHours, Journeymen, JourneymenHours, Apprentices,
                                    ApprenticeHours, Notes)
SELECT w.PMID, w.Category, w.CONo, w.COName, w.AreaSequenceNo, w.Supervisors, w.SupervisorHours, w.Foremen,
       w.ForemenHours, w.Journeymen, w.JourneymenHours, w.Apprentices, w.ApprenticeHours, w.Notes
  FROM bench_base.daily_report_workforce w CROSS JOIN copies;
INSERT INTO daily_report_equipment (PMID, Category, EquipmentID, EquipDesc, UnitsUsed, RatePerUnit, UnitOfMeasure,
                                    Phase, TransType, Notes)
SELECT q.PMID, q.Category, q.EquipmentID, q.EquipDesc, q.UnitsUsed, q.RatePerUnit, q.UnitOfMeasure, q.Phase,
       q.TransType, q.Notes
  FROM bench_base.daily_report_equipment q CROSS JOIN copies;
INSERT INTO daily_report_materials (PMID, Category, MaterialsDesc, Units, CostPerUnit, UnitOfMeasure, Notes)
SELECT m.PMID, m.Category, m.MaterialsDesc, m.Units, m.CostPerUnit, m.UnitOfMeasure, m.Notes
  FROM bench_base.daily_report_materials m CROSS JOIN copies;
INSERT INTO daily_report_weather (PMID, Hour, Skies, Temperature, Humidity, WindSpeed, WindDirection, Pressure, Notes)
SELECT w.PMID, w.Hour, w.Skies, w.Temperature, w.Humidity, w.WindSpeed, w.WindDirection, w.Pressure, w.Notes
  FROM bench_base.daily_report_weather w CROSS JOIN copies;
INSERT INTO daily_report_visitors (PMID, ContactID, FullName, Category, Notes)
SELECT v.PMID, v.ContactID, v.FullName || ' ' || k, v.Category, v.Notes
  FROM bench_base.daily_report_visitors v CROSS JOIN copies;
INSERT INTO daily_report_files (PMID, FileType, UploadedBy, OriginalDocumentName, StoredName, Filedescription,
                                Uploaded)
SELECT f.PMID, f.FileType, f.UploadedBy, f.OriginalDocumentName, f.StoredName, f.Filedescription || ' ' || k,
       f.Uploaded
  FROM bench_base.daily_report_files f CROSS JOIN copies;
INSERT INTO production_unit_transactions (CompanyNumber, PMID, Job, TransDate, TransDesc, Phase, Units, Hours,
                                          DetailItemNo, CreatedBy)
SELECT 1, p.PMID, p.Job, p.TransDate, p.TransDesc, p.Phase, p.Units, p.Hours, p.DetailItemNo, p.CreatedBy
  FROM bench_base.production_unit_transactions p CROSS JOIN copies;
INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, StartTime, EndTime, UnionCode,
                        DeptCode, Job, Phase, StateCode, CompCode, Equipment, Certified, Notes, Approved, CreatedBy)
SELECT 1, t.PMID, t.WorkDate, pg_temp.eno(t.E_NO, k), t.Trans_Code, t.Hours, t.StartTime, t.EndTime, t.UnionCode,
       t.DeptCode, t.Job, t.Phase, t.StateCode, t.CompCode, t.Equipment, t.Certified, t.Notes, t.Approved, t.CreatedBy
  FROM bench_base.time_cards t CROSS JOIN copies;

-- Report lists: every group holds :to times its reports.
INSERT INTO company_reports (CompanyNumber, ReportGroupDesc, ReportTitle, ReportFileName, ReportClass,
                             PartialRunOption, DateOption, PartialRunTransTable, PartialRunFieldNameInTransactionTable)
SELECT 1, r.ReportGroupDesc, r.ReportTitle || ' ' || k, regexp_replace(r.ReportFileName, '^([^.]*)', '\1-' || k),
       r.ReportClass, r.PartialRunOption, r.DateOption, r.PartialRunTransTable, r.PartialRunFieldNameInTransactionTable
  FROM bench_base.company_reports r CROSS JOIN copies;
INSERT INTO user_report_grants (UserRecordID, ReportRecordID)
SELECT g.UserRecordID, x.ReportRecordID
  FROM bench_base.user_report_grants g
  JOIN bench_base.company_reports r USING (ReportRecordID)
 CROSS JOIN copies
  JOIN company_reports x ON x.CompanyNumber = 1 AND x.ReportClass = r.ReportClass
                        AND x.ReportFileName = regexp_replace(r.ReportFileName, '^([^.]*)', '\1-' || k);

COMMIT;
ANALYZE;
