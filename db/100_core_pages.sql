-- Procedures of the application core: the company list and login of the
-- sign-in page, the user's mobile rights and field settings, and the counts
-- of the main menu. Safe to run again.

-- A company can be kept off the sign-in list without deleting it.
ALTER TABLE companies ADD COLUMN IF NOT EXISTS MobileLoginEnabled boolean NOT NULL DEFAULT true;

-- ---------------------------------------------------------------- rights and settings

-- What a user may see on the mobile main menu (1 = allowed).
CREATE TABLE IF NOT EXISTS user_mobile_rights (
    UserRecordID       integer PRIMARY KEY REFERENCES USERS (UserRecordID) ON DELETE CASCADE,
    CustomersMenu      integer NOT NULL DEFAULT 0,
    VendorsMenu        integer NOT NULL DEFAULT 0,
    EmployeesMenu      integer NOT NULL DEFAULT 0,
    FieldReportingMenu integer NOT NULL DEFAULT 0,
    ReportsMenu        integer NOT NULL DEFAULT 0,
    QuickTimecardMenu  integer NOT NULL DEFAULT 0,
    MyTimeCardOnly     integer NOT NULL DEFAULT 0,
    QuorvexMenu        integer NOT NULL DEFAULT 0,
    WeeklyTimecard     integer NOT NULL DEFAULT 0,
    DisableCrewSetup   integer NOT NULL DEFAULT 0
);

-- How the entry pages behave for a user. A user without a row gets the
-- column defaults.
CREATE TABLE IF NOT EXISTS user_field_settings (
    UserRecordID                        integer PRIMARY KEY REFERENCES USERS (UserRecordID) ON DELETE CASCADE,
    UnionCodeEnabled                    boolean NOT NULL DEFAULT false,
    DeptCodeEnabled                     boolean NOT NULL DEFAULT false,
    StateCodeEnabled                    boolean NOT NULL DEFAULT false,
    CompCodeEnabled                     boolean NOT NULL DEFAULT false,
    EquipmentEnabled                    boolean NOT NULL DEFAULT false,
    CertifiedEnabled                    boolean NOT NULL DEFAULT false,
    NotesEnabled                        boolean NOT NULL DEFAULT false,
    DateTimeControlSetting              integer NOT NULL DEFAULT 0,
    JobPhaseLookupSetting               integer NOT NULL DEFAULT 0,
    JobCostPhaseRequirementDISABLED     integer NOT NULL DEFAULT 0,
    DFRJobLookupFormat                  integer NOT NULL DEFAULT 0,
    DFREquipmentScreenFormat            integer NOT NULL DEFAULT 0,
    DailyReportTimeCardFormat           integer NOT NULL DEFAULT 0,
    DFRMenu_Timecards_DISABLED          boolean NOT NULL DEFAULT false,
    DFRMenu_Workforce_DISABLED          boolean NOT NULL DEFAULT false,
    DFRMenu_Visitors_DISABLED           boolean NOT NULL DEFAULT false,
    DFRMenu_Equipment_DISABLED          boolean NOT NULL DEFAULT false,
    DFRMenu_Materials_DISABLED          boolean NOT NULL DEFAULT false,
    DFRMenu_Weather_DISABLED            boolean NOT NULL DEFAULT false,
    DFRMenu_ProductionUnits_DISABLED    boolean NOT NULL DEFAULT false,
    DFRMenu_JobsitePictures_DISABLED    boolean NOT NULL DEFAULT false,
    DFRMenu_GenerateDailyReport_DISABLED boolean NOT NULL DEFAULT false,
    EquipmentListSetting                integer NOT NULL DEFAULT 0,
    ProductionUnitSetting               integer NOT NULL DEFAULT 0,
    CrewMemberListSetting               integer NOT NULL DEFAULT 0,
    DebugLoggingEnabled                 boolean NOT NULL DEFAULT false,
    MobileTimeoutInMinutes              integer NOT NULL DEFAULT 0
);

-- ---------------------------------------------------------------- directory

-- The directories of a company. Minimal here; the directory pages add their
-- columns.
CREATE TABLE IF NOT EXISTS customers (
    CompanyNumber integer NOT NULL REFERENCES companies (CompanyNumber),
    CustomerID    text    NOT NULL,
    CustomerName  text    NOT NULL,
    PRIMARY KEY (CompanyNumber, CustomerID)
);

CREATE TABLE IF NOT EXISTS vendors (
    CompanyNumber integer NOT NULL REFERENCES companies (CompanyNumber),
    VendorID      text    NOT NULL,
    VendorName    text    NOT NULL,
    PRIMARY KEY (CompanyNumber, VendorID)
);

CREATE TABLE IF NOT EXISTS employees (
    CompanyNumber integer NOT NULL REFERENCES companies (CompanyNumber),
    E_NO          text    NOT NULL,
    EmployeeName  text    NOT NULL,
    PRIMARY KEY (CompanyNumber, E_NO)
);

-- ---------------------------------------------------------------- procedures

-- The companies offered on the sign-in page.
CREATE OR REPLACE FUNCTION ksm_GetCompanyNamesForLogin_Lookup()
RETURNS TABLE (CompanyName text, CompanyNumber integer)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN QUERY
        SELECT c.CompanyName::text, c.CompanyNumber::integer
          FROM companies c
         WHERE c.MobileLoginEnabled
         ORDER BY c.CompanyName, c.CompanyNumber;
END;
$$;

-- Signs a user of a company in. Always one row: the user's id, or -1 for an
-- unknown user, a wrong password or a user without mobile access. The
-- password is compared only with its salted hash; an unknown user, a user
-- without a password and a user without mobile access cost one comparison
-- too (against a fixed hash of the same cost), so the time of the answer
-- does not tell which user ids exist.
CREATE OR REPLACE FUNCTION ksSy1_KSAEP_MobileUserLogin(p_companynumber integer, p_userid text, p_password text)
RETURNS TABLE (UserID integer, UseHasMobileAccess boolean)
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_user USERS%ROWTYPE;
    v_found boolean;
    v_hash text;
    v_matches boolean;
BEGIN
    SELECT u.* INTO v_user
      FROM USERS u
     WHERE u.CompanyNumber = p_companynumber
       AND u.LoginID = p_userid
     LIMIT 1;
    v_found := FOUND;
    -- A bcrypt salt of cost 8, the cost the stored hashes use; nothing
    -- hashes to the salt itself.
    v_hash := COALESCE(CASE WHEN v_found THEN v_user.user_password END, '$2a$08$KestraneDummySaltValue');
    v_matches := crypt(COALESCE(p_password, ''), v_hash) = v_hash;
    IF NOT v_found OR v_user.user_password IS NULL OR p_password IS NULL OR NOT v_matches
       OR NOT COALESCE(v_user.MobileAccess, false) THEN
        RETURN QUERY SELECT -1, false;
        RETURN;
    END IF;
    RETURN QUERY SELECT v_user.UserRecordID::integer, true;
END;
$$;

-- The mobile rights of a user; no row for an unknown user.
CREATE OR REPLACE FUNCTION ksm_GetUserMobileRights3(p_userid integer)
RETURNS TABLE (
    CustomersMenu integer, VendorsMenu integer, EmployeesMenu integer, FieldReportingMenu integer,
    ReportsMenu integer, QuickTimecardMenu integer, MyTimeCardOnly integer, QuorvexMenu integer,
    WeeklyTimecard integer, DisableCrewSetup integer)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN QUERY
        SELECT COALESCE(r.CustomersMenu, 0), COALESCE(r.VendorsMenu, 0), COALESCE(r.EmployeesMenu, 0),
               COALESCE(r.FieldReportingMenu, 0), COALESCE(r.ReportsMenu, 0), COALESCE(r.QuickTimecardMenu, 0),
               COALESCE(r.MyTimeCardOnly, 0), COALESCE(r.QuorvexMenu, 0), COALESCE(r.WeeklyTimecard, 0),
               COALESCE(r.DisableCrewSetup, 0)
          FROM USERS u
          LEFT JOIN user_mobile_rights r ON r.UserRecordID = u.UserRecordID
         WHERE u.UserRecordID = p_userid;
END;
$$;

-- The field settings of a user, with the outcome columns: an unknown user
-- gives one row with a negative ResultStatus.
CREATE OR REPLACE FUNCTION ksm_TimeCardLookupControlSettings(p_userid integer)
RETURNS TABLE (
    UnionCodeEnabled boolean, DeptCodeEnabled boolean, StateCodeEnabled boolean,
    CompCodeEnabled boolean, EquipmentEnabled boolean, CertifiedEnabled boolean, NotesEnabled boolean,
    DateTimeControlSetting integer, JobPhaseLookupSetting integer, JobCostPhaseRequirementDISABLED integer,
    DFRJobLookupFormat integer, DFREquipmentScreenFormat integer, DailyReportTimeCardFormat integer,
    DFRMenu_Timecards_DISABLED boolean, DFRMenu_Workforce_DISABLED boolean,
    DFRMenu_Visitors_DISABLED boolean, DFRMenu_Equipment_DISABLED boolean,
    DFRMenu_Materials_DISABLED boolean, DFRMenu_Weather_DISABLED boolean,
    DFRMenu_ProductionUnits_DISABLED boolean, DFRMenu_JobsitePictures_DISABLED boolean,
    DFRMenu_GenerateDailyReport_DISABLED boolean,
    EquipmentListSetting integer, ProductionUnitSetting integer, CrewMemberListSetting integer,
    DebugLoggingEnabled boolean, MobileTimeoutInMinutes integer,
    ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
    d user_field_settings%ROWTYPE;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM USERS u WHERE u.UserRecordID = p_userid) THEN
        RETURN QUERY SELECT NULL::boolean, NULL::boolean, NULL::boolean, NULL::boolean, NULL::boolean,
            NULL::boolean, NULL::boolean, NULL::integer, NULL::integer, NULL::integer, NULL::integer,
            NULL::integer, NULL::integer, NULL::boolean, NULL::boolean, NULL::boolean, NULL::boolean,
            NULL::boolean, NULL::boolean, NULL::boolean, NULL::boolean, NULL::boolean, NULL::integer,
            NULL::integer, NULL::integer, NULL::boolean, NULL::integer, -1, 'Unknown user'::text;
        RETURN;
    END IF;
    -- A user without a settings row reads the defaults (all off, timeout 0).
    SELECT s.* INTO d FROM user_field_settings s WHERE s.UserRecordID = p_userid;
    RETURN QUERY SELECT
        COALESCE(d.UnionCodeEnabled, false), COALESCE(d.DeptCodeEnabled, false),
        COALESCE(d.StateCodeEnabled, false), COALESCE(d.CompCodeEnabled, false),
        COALESCE(d.EquipmentEnabled, false), COALESCE(d.CertifiedEnabled, false),
        COALESCE(d.NotesEnabled, false),
        COALESCE(d.DateTimeControlSetting, 0), COALESCE(d.JobPhaseLookupSetting, 0),
        COALESCE(d.JobCostPhaseRequirementDISABLED, 0), COALESCE(d.DFRJobLookupFormat, 0),
        COALESCE(d.DFREquipmentScreenFormat, 0), COALESCE(d.DailyReportTimeCardFormat, 0),
        COALESCE(d.DFRMenu_Timecards_DISABLED, false), COALESCE(d.DFRMenu_Workforce_DISABLED, false),
        COALESCE(d.DFRMenu_Visitors_DISABLED, false), COALESCE(d.DFRMenu_Equipment_DISABLED, false),
        COALESCE(d.DFRMenu_Materials_DISABLED, false), COALESCE(d.DFRMenu_Weather_DISABLED, false),
        COALESCE(d.DFRMenu_ProductionUnits_DISABLED, false), COALESCE(d.DFRMenu_JobsitePictures_DISABLED, false),
        COALESCE(d.DFRMenu_GenerateDailyReport_DISABLED, false),
        COALESCE(d.EquipmentListSetting, 0), COALESCE(d.ProductionUnitSetting, 0),
        COALESCE(d.CrewMemberListSetting, 0), COALESCE(d.DebugLoggingEnabled, false),
        COALESCE(d.MobileTimeoutInMinutes, 0),
        0, ''::text;
END;
$$;

-- The sizes of the user's company's directories: the rows that each
-- directory's list shows without a filter (so inactive employees are not
-- counted); no row for an unknown user. The lists are those of
-- 120_employees_crews_codes.sql and 400_directories.sql; their tables are
-- found when called.
CREATE OR REPLACE FUNCTION ksm_GetListCounts(p_userid integer)
RETURNS TABLE (CustCount integer, VendCount integer, EmpCount integer)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    -- What ksm_GetCustomerSummary, ksm_GetVendorSummary and
    -- ksm_GetEmployeeSummary select without a filter, counted where it is
    -- kept rather than listed and sorted for a count.
    RETURN QUERY
        SELECT (SELECT count(*) FROM customers c WHERE c.CompanyNumber = u.CompanyNumber)::integer,
               (SELECT count(*) FROM vendors v WHERE v.CompanyNumber = u.CompanyNumber)::integer,
               (SELECT count(*) FROM employees e
                 WHERE e.CompanyNumber = u.CompanyNumber AND e.Active AND e.E_NO ~ '^[0-9]{1,9}$')::integer
          FROM USERS u
         WHERE u.UserRecordID = p_userid;
END;
$$;
