-- Procedures of the field reports: the user's daily report list, one report's
-- header, the duplicate of a job's previous report, and the company's
-- advanced settings. Safe to run again.

-- ---------------------------------------------------------------- advanced settings

-- A company-wide switch, on when its row exists and is enabled. Names are
-- compared without regard to letter case.
CREATE TABLE IF NOT EXISTS company_advanced_settings (
    CompanyNumber integer NOT NULL REFERENCES companies (CompanyNumber),
    SettingName   citext  NOT NULL,
    Enabled       boolean NOT NULL DEFAULT true,
    PRIMARY KEY (CompanyNumber, SettingName)
);

CREATE OR REPLACE FUNCTION ksm_GetCompanyAdvancedSettingStatus(p_userid integer, p_settingname text)
RETURNS TABLE (AdvancedSettingExists boolean, ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_company integer := ks_user_company(p_userid);
BEGIN
    IF v_company IS NULL THEN
        RETURN QUERY SELECT false, -1, 'Unknown user'::text;
        RETURN;
    END IF;
    RETURN QUERY
        SELECT EXISTS (SELECT 1 FROM company_advanced_settings s
                        WHERE s.CompanyNumber = v_company
                          AND s.SettingName = p_settingname::citext
                          AND s.Enabled),
               0, ''::text;
END;
$$;

-- ---------------------------------------------------------------- daily reports

-- The reports of one status that the user created and still reaches, of one
-- job or (job '') of every job, newest work date first.
CREATE OR REPLACE FUNCTION ksm_DailyReportRecordForUser_List(p_userid integer, p_job text, p_status integer)
RETURNS TABLE (PMID integer, Job text, JobDesc text, WorkDate date, ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_company integer := ks_user_company(p_userid);
BEGIN
    IF v_company IS NULL THEN
        RETURN QUERY SELECT NULL::integer, NULL::text, NULL::text, NULL::date, -1, 'Unknown user'::text;
        RETURN;
    END IF;
    -- A report the user created is one he reaches while it is of his
    -- company (ks_daily_report_reachable), asked here once for all.
    RETURN QUERY
        SELECT d.PMID, d.Job, j.Job_Desc, d.WorkDate, 0, ''::text
          FROM daily_reports d
          JOIN jobs j ON j.CompanyNumber = d.CompanyNumber AND j.Job = d.Job
         WHERE d.CreatedBy = p_userid
           AND d.CompanyNumber = v_company
           AND d.Status = COALESCE(p_status, 0)
           AND (COALESCE(p_job, '') = '' OR d.Job = p_job)
         ORDER BY d.WorkDate DESC, d.PMID DESC;
END;
$$;

-- The header of a report the user reaches; no row otherwise.
CREATE OR REPLACE FUNCTION ksm_DailyReportRecord_Get(p_userid integer, p_pmid integer)
RETURNS TABLE (PMID integer, WorkDate date, Job text, JobDesc text, WorkPerformed text, Notes text,
               JobListUDFLogical1 boolean, ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN QUERY
        SELECT d.PMID, d.WorkDate, d.Job, j.Job_Desc, d.WorkPerformed, d.Notes, j.UDFLogical1, 0, ''::text
          FROM daily_reports d
          JOIN jobs j ON j.CompanyNumber = d.CompanyNumber AND j.Job = d.Job
         WHERE d.PMID = p_pmid
           AND ks_daily_report_reachable(p_userid, d.PMID);
END;
$$;

-- Copies the job's latest report the user reaches from before the work date
-- (ties: the highest id) to that date, as a new open report of the user. A
-- description or notes that are not blank replace the copied ones. What
-- carries over from day to day follows: every function named
-- ks_daily_report_carry_<section>(source pmid, new pmid, user id) is run, in
-- name order, so that each section adds its own step. Time cards, weather,
-- materials, production units, visitors and pictures never carry over.
-- ResultStatus is the new report's id; a failure writes nothing.
CREATE OR REPLACE FUNCTION ksm_DailyReport_Duplicate(p_userid integer, p_jobid text, p_workdate text,
                                                     p_description text, p_notes text)
RETURNS TABLE (ResultStatus integer, ResultCode integer, ResultMessage text)
LANGUAGE plpgsql VOLATILE AS $$
DECLARE
    v_company integer := ks_user_company(p_userid);
    v_date    date    := ks_parse_work_date(p_workdate);
    v_source  daily_reports%ROWTYPE;
    v_pmid    integer;
    v_step    regproc;
BEGIN
    IF v_company IS NULL THEN
        RETURN QUERY SELECT -1, -1, 'Unknown user'::text;
        RETURN;
    END IF;
    IF btrim(COALESCE(p_jobid, '')) = '' THEN
        RETURN QUERY SELECT -1, -1, 'No job was selected'::text;
        RETURN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM jobs j WHERE j.CompanyNumber = v_company AND j.Job = p_jobid) THEN
        RETURN QUERY SELECT -1, -1, 'Unknown job'::text;
        RETURN;
    END IF;
    IF v_date IS NULL THEN
        RETURN QUERY SELECT -1, -1, 'Invalid work date'::text;
        RETURN;
    END IF;
    SELECT d.* INTO v_source
      FROM daily_reports d
     WHERE d.CompanyNumber = v_company
       AND d.Job = p_jobid
       AND d.WorkDate < v_date
       AND ks_daily_report_reachable(p_userid, d.PMID)
     ORDER BY d.WorkDate DESC, d.PMID DESC
     LIMIT 1;
    IF NOT FOUND THEN
        RETURN QUERY SELECT -1, -1, 'There is no earlier daily report for this job'::text;
        RETURN;
    END IF;

    INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, WorkPerformed, Notes, Status, CreatedBy)
    VALUES (v_company, p_jobid, v_date,
            CASE WHEN btrim(COALESCE(p_description, ''), E' \t\r\n') = '' THEN v_source.WorkPerformed
                 ELSE rtrim(p_description, E' \t\r\n') END,
            CASE WHEN btrim(COALESCE(p_notes, ''), E' \t\r\n') = '' THEN v_source.Notes
                 ELSE rtrim(p_notes, E' \t\r\n') END,
            0, p_userid)
    RETURNING daily_reports.PMID INTO v_pmid;

    FOR v_step IN
        SELECT p.oid::regproc
          FROM pg_proc p
          JOIN pg_namespace n ON n.oid = p.pronamespace
         WHERE n.nspname = 'public'
           AND p.proname LIKE 'ks\_daily\_report\_carry\_%'
         ORDER BY p.proname
    LOOP
        EXECUTE format('SELECT %s($1, $2, $3)', v_step) USING v_source.PMID, v_pmid, p_userid;
    END LOOP;

    RETURN QUERY SELECT v_pmid, 0, ''::text;
END;
$$;
