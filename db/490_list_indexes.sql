-- Indexes on the columns the list procedures filter and sort on, so that a
-- page listing a large company's rows reads that company's rows, in the
-- list's order where it can, instead of scanning every company's. (Lists by
-- report, by crew and by key have theirs beside their tables.) Safe to run
-- again.

-- The directories, by name (ksm_GetCustomerSummary, ksm_GetVendorSummary,
-- ksm_GetEmployeeSummary and the employee lists of the time card pages).
CREATE INDEX IF NOT EXISTS customers_company_name ON customers (CompanyNumber, lower(CustomerName), RecordID);
CREATE INDEX IF NOT EXISTS vendors_company_name ON vendors (CompanyNumber, lower(VendorName), RecordID);
CREATE INDEX IF NOT EXISTS employees_company_name ON employees (CompanyNumber, EmployeeName);
-- The employees the list shows, as the main menu counts them
-- (ksm_GetListCounts): read from the index, without testing each number.
CREATE INDEX IF NOT EXISTS employees_listed ON employees (CompanyNumber) WHERE Active AND E_NO ~ '^[0-9]{1,9}$';

-- The crews by name (ksm_CrewMasterRecord_List), and the crews an employee
-- belongs to.
CREATE INDEX IF NOT EXISTS crew_master_company_name ON crew_master (CompanyNumber, CrewDesc, CrewNumber);
CREATE INDEX IF NOT EXISTS crew_members_employee ON crew_members (CompanyNumber, E_NO);

-- A user's reports, newest first (ksm_DailyReportRecordForUser_List).
CREATE INDEX IF NOT EXISTS daily_reports_creator_date ON daily_reports (CreatedBy, Status, WorkDate DESC, PMID DESC);

-- The pending time cards of a period (ks_pending_time_cards): the office
-- approves most cards, so the pending ones are few among a company's.
CREATE INDEX IF NOT EXISTS time_cards_pending ON time_cards (CompanyNumber, WorkDate) WHERE NOT Approved;

-- A job's visitors to choose from (ksm_DailyReportVisitor_Lookup) and
-- a bid item's tasks (ksm_Get_DPU_BidItemMasterRecs_Lookup).
CREATE INDEX IF NOT EXISTS job_contacts_job ON job_contacts (CompanyNumber, Job);
CREATE INDEX IF NOT EXISTS estimate_detail_items_bid_item ON estimate_detail_items (CompanyNumber, Job, BidItemNo);

-- A group's reports by title (ksm_GetUserReportList).
CREATE INDEX IF NOT EXISTS company_reports_group ON company_reports (CompanyNumber, ReportGroupDesc, ReportTitle);

-- An employee's record by number (ksm_GetEmployeeRecord), which compares the
-- number the list gave with this very expression.
CREATE INDEX IF NOT EXISTS employees_company_number
    ON employees (CompanyNumber, (CASE WHEN E_NO ~ '^[0-9]{1,9}$' THEN E_NO::integer END));
