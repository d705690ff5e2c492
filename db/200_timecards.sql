-- Time cards: the one writer every time card page stores its cards through,
-- the reading and deleting of a card, and the daily report list the pages
-- find a report of a job and date in. Safe to run again.

-- ---------------------------------------------------------------- helpers

-- A number as the pages send it (integer, float or text); null when empty or
-- unreadable.
CREATE OR REPLACE FUNCTION ks_to_float(p_value text)
RETURNS double precision
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN btrim(p_value) ~ '^[-+]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]{1,3})?$'
                THEN btrim(p_value)::double precision END;
$$;

-- A date and time as the pages send it, "mm/dd/yyyy hh:nn:ss AM/PM" (one or
-- two digits for month, day and hour; seconds optional). Null when the text
-- is no such moment, never an error.
CREATE OR REPLACE FUNCTION ks_parse_work_time(p_text text)
RETURNS timestamp
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    m text[];
    h integer;
BEGIN
    m := regexp_match(COALESCE(p_text, ''),
        '^\s*([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})\s+([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?\s*([AaPp][Mm])\s*$');
    IF m IS NULL THEN
        RETURN NULL;
    END IF;
    h := m[4]::integer;
    IF h < 1 OR h > 12 THEN
        RETURN NULL;
    END IF;
    h := h % 12 + CASE WHEN upper(m[7]) = 'PM' THEN 12 ELSE 0 END;
    RETURN make_timestamp(m[3]::integer, m[1]::integer, m[2]::integer, h, m[5]::integer,
                          COALESCE(m[6], '0')::integer);
EXCEPTION
    WHEN datetime_field_overflow OR invalid_datetime_format OR numeric_value_out_of_range THEN
        RETURN NULL;
END;
$$;

-- Whether a user may record or change a card of this employee: any employee
-- of the company, or only the own one for a user limited to the own card.
CREATE OR REPLACE FUNCTION ks_may_record_for(p_userid integer, p_eno text)
RETURNS boolean
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(r.MyTimeCardOnly, 0) = 0 OR u.EmployeeNumber = p_eno
      FROM USERS u
      LEFT JOIN user_mobile_rights r ON r.UserRecordID = u.UserRecordID
     WHERE u.UserRecordID = p_userid;
$$;

-- ---------------------------------------------------------------- daily reports

-- The daily reports of a job in a status (0: open) that the user reaches,
-- newest id last within a date. An unknown user gets one failure row.
CREATE OR REPLACE FUNCTION ksm_DailyReportRecord_List(p_userid integer, p_job text, p_status integer)
RETURNS TABLE (Job text, WorkDate date, PMID integer, WorkPerformed text, Status integer,
               ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
#variable_conflict use_column
BEGIN
    IF ks_user_company(p_userid) IS NULL THEN
        RETURN QUERY SELECT NULL::text, NULL::date, NULL::integer, NULL::text, NULL::integer, -1, 'Unknown user'::text;
        RETURN;
    END IF;
    RETURN QUERY
        SELECT d.Job, d.WorkDate, d.PMID, d.WorkPerformed, d.Status, 0, ''::text
          FROM daily_reports d
         WHERE d.CompanyNumber = ks_user_company(p_userid)
           AND d.Job = COALESCE(p_job, '')
           AND d.Status = COALESCE(p_status, 0)
           AND ks_daily_report_reachable(p_userid, d.PMID)
         ORDER BY d.WorkDate, d.PMID;
END;
$$;

-- ---------------------------------------------------------------- time cards

-- Writes one time card: RecID 0 adds one, a positive RecID rewrites that
-- card. Codes, hours and the phase arrive as integers, floats or texts;
-- "0" (union, department), "-1" (state) and "" mean none. ResultStatus is
-- the card's RecID; a refusal writes nothing and gives -1 with the reason.
CREATE OR REPLACE FUNCTION ksm_DailyReportTimeCardRecord_Write(
    p_userid integer, p_recid integer, p_pmid integer, p_workdate text, p_eno text, p_transcode text,
    p_hours text, p_starttime text, p_endtime text, p_unioncode text, p_deptcode text, p_job text,
    p_phase text, p_statecode text, p_compcode text, p_equipment text, p_certified text, p_notes text)
RETURNS TABLE (ResultStatus integer, ResultCode integer, ResultMessage text)
LANGUAGE plpgsql VOLATILE AS $$
#variable_conflict use_column
DECLARE
    v_company   integer := ks_user_company(p_userid);
    v_eno       text    := btrim(COALESCE(p_eno, ''));
    v_date      date    := ks_parse_work_date(p_workdate);
    v_trans     integer := ks_to_int(p_transcode);
    v_hours     double precision := ks_to_float(p_hours);
    v_start     timestamp;
    v_end       timestamp;
    v_union     integer;
    v_dept      integer;
    v_state     integer;
    v_phase     double precision;
    v_certified boolean;
    v_active    boolean;
    v_recid     integer;
BEGIN
    IF v_company IS NULL THEN
        RETURN QUERY SELECT -1, -1, 'Unknown user'::text;
        RETURN;
    END IF;
    -- Employee numbers are plain decimals; "101.0" from a float is 101.
    IF v_eno ~ '^[0-9]+\.0*$' THEN
        v_eno := split_part(v_eno, '.', 1);
    END IF;
    IF p_pmid IS NULL OR NOT ks_daily_report_reachable(p_userid, p_pmid) THEN
        RETURN QUERY SELECT -1, -1, 'Daily report not found'::text;
        RETURN;
    END IF;
    IF COALESCE(p_recid, 0) < 0 OR (COALESCE(p_recid, 0) > 0 AND NOT EXISTS (
            SELECT 1 FROM time_cards t
             WHERE t.RecID = p_recid AND t.CompanyNumber = v_company
               AND ks_daily_report_reachable(p_userid, t.PMID) AND ks_may_record_for(p_userid, t.E_NO))) THEN
        RETURN QUERY SELECT -1, -1, 'Time card not found'::text;
        RETURN;
    END IF;
    SELECT e.Active INTO v_active FROM employees e WHERE e.CompanyNumber = v_company AND e.E_NO = v_eno;
    IF NOT FOUND THEN
        RETURN QUERY SELECT -1, -1, format('Unknown employee %s', v_eno);
        RETURN;
    END IF;
    IF NOT v_active THEN
        RETURN QUERY SELECT -1, -1, format('Employee %s is inactive', v_eno);
        RETURN;
    END IF;
    IF NOT ks_may_record_for(p_userid, v_eno) THEN
        RETURN QUERY SELECT -1, -1, 'You may only record your own time card'::text;
        RETURN;
    END IF;
    IF v_trans IS NULL OR NOT EXISTS (
            SELECT 1 FROM trans_codes c WHERE c.CompanyNumber = v_company AND c.Trans_Code = v_trans) THEN
        RETURN QUERY SELECT -1, -1, format('Unknown pay code %s', COALESCE(p_transcode, ''));
        RETURN;
    END IF;
    IF v_date IS NULL THEN
        RETURN QUERY SELECT -1, -1, format('Invalid work date %s', COALESCE(p_workdate, ''));
        RETURN;
    END IF;
    -- One card holds one day's hours at most.
    IF v_hours IS NULL OR v_hours < 0 OR v_hours > 24 THEN
        RETURN QUERY SELECT -1, -1, format('Invalid hours %s', COALESCE(p_hours, ''));
        RETURN;
    END IF;
    IF COALESCE(btrim(p_starttime), '') <> '' THEN
        v_start := ks_parse_work_time(p_starttime);
        IF v_start IS NULL THEN
            RETURN QUERY SELECT -1, -1, format('Invalid start time %s', p_starttime);
            RETURN;
        END IF;
    END IF;
    IF COALESCE(btrim(p_endtime), '') <> '' THEN
        v_end := ks_parse_work_time(p_endtime);
        IF v_end IS NULL THEN
            RETURN QUERY SELECT -1, -1, format('Invalid end time %s', p_endtime);
            RETURN;
        END IF;
    END IF;
    -- Codes left out: "0" or "" (union, department), "-1" or "" (state).
    v_union := ks_to_int(NULLIF(btrim(COALESCE(p_unioncode, '')), ''));
    v_dept  := ks_to_int(NULLIF(btrim(COALESCE(p_deptcode, '')), ''));
    v_state := ks_to_int(NULLIF(btrim(COALESCE(p_statecode, '')), ''));
    IF (btrim(COALESCE(p_unioncode, '')) <> '' AND v_union IS NULL)
       OR (btrim(COALESCE(p_deptcode, '')) <> '' AND v_dept IS NULL)
       OR (btrim(COALESCE(p_statecode, '')) <> '' AND v_state IS NULL) THEN
        RETURN QUERY SELECT -1, -1, 'Invalid union, department or state code'::text;
        RETURN;
    END IF;
    IF btrim(COALESCE(p_phase, '')) NOT IN ('', '0') THEN
        v_phase := ks_to_float(p_phase);
        IF v_phase IS NULL THEN
            RETURN QUERY SELECT -1, -1, format('Invalid phase %s', p_phase);
            RETURN;
        END IF;
    END IF;
    v_certified := CASE WHEN lower(btrim(COALESCE(p_certified, ''))) IN ('true', 't', 'yes', 'y', '1', '-1') THEN true
                        WHEN lower(btrim(COALESCE(p_certified, ''))) IN ('false', 'f', 'no', 'n', '0', '') THEN false END;
    IF v_certified IS NULL THEN
        RETURN QUERY SELECT -1, -1, format('Invalid certified flag %s', p_certified);
        RETURN;
    END IF;

    IF COALESCE(p_recid, 0) = 0 THEN
        INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, StartTime, EndTime,
                                UnionCode, DeptCode, Job, Phase, StateCode, CompCode, Equipment, Certified,
                                Notes, CreatedBy)
        VALUES (v_company, p_pmid, v_date, v_eno, v_trans, v_hours, v_start, v_end,
                NULLIF(v_union, 0), NULLIF(v_dept, 0), COALESCE(p_job, ''), v_phase, NULLIF(v_state, -1),
                NULLIF(p_compcode, ''), NULLIF(p_equipment, ''), v_certified, COALESCE(p_notes, ''), p_userid)
        RETURNING RecID INTO v_recid;
    ELSE
        UPDATE time_cards t
           SET PMID = p_pmid, WorkDate = v_date, E_NO = v_eno, Trans_Code = v_trans, Hours = v_hours,
               StartTime = v_start, EndTime = v_end, UnionCode = NULLIF(v_union, 0), DeptCode = NULLIF(v_dept, 0),
               Job = COALESCE(p_job, ''), Phase = v_phase, StateCode = NULLIF(v_state, -1),
               CompCode = NULLIF(p_compcode, ''), Equipment = NULLIF(p_equipment, ''), Certified = v_certified,
               Notes = COALESCE(p_notes, '')
         WHERE t.RecID = p_recid
        RETURNING t.RecID INTO v_recid;
    END IF;
    RETURN QUERY SELECT v_recid, 0, ''::text;
END;
$$;

-- One card as the entry pages load it; no row for a card the user may not
-- reach.
CREATE OR REPLACE FUNCTION ksm_DailyReportTimeCardRecord_Get(p_userid integer, p_recid integer)
RETURNS TABLE (RecID integer, PMID integer, Job text, WorkDate date, E_NO integer, EmployeeName text,
               Trans_Code integer, Hours double precision, StartTime timestamp, EndTime timestamp,
               UnionCode integer, DeptCode integer, Phase double precision, StateCode integer, CompCode text,
               Equipment text, Certified boolean, Notes text)
LANGUAGE sql STABLE AS $$
    SELECT t.RecID, t.PMID, t.Job, t.WorkDate, t.E_NO::integer, e.EmployeeName, t.Trans_Code, t.Hours,
           t.StartTime, t.EndTime, t.UnionCode, t.DeptCode, t.Phase, t.StateCode, t.CompCode, t.Equipment,
           t.Certified, t.Notes
      FROM time_cards t
      JOIN employees e ON e.CompanyNumber = t.CompanyNumber AND e.E_NO = t.E_NO
     WHERE t.RecID = p_recid
       AND t.CompanyNumber = ks_user_company(p_userid)
       AND ks_daily_report_reachable(p_userid, t.PMID)
       AND ks_may_record_for(p_userid, t.E_NO);
$$;

-- Deletes one card the user may change.
CREATE OR REPLACE FUNCTION ksm_DailyReportTimeCardRecord_Delete(p_userid integer, p_recid integer)
RETURNS TABLE (ResultStatus integer, ResultCode integer, ResultMessage text)
LANGUAGE plpgsql VOLATILE AS $$
#variable_conflict use_column
BEGIN
    DELETE FROM time_cards t
     WHERE t.RecID = p_recid
       AND t.CompanyNumber = ks_user_company(p_userid)
       AND ks_daily_report_reachable(p_userid, t.PMID)
       AND ks_may_record_for(p_userid, t.E_NO);
    IF NOT FOUND THEN
        RETURN QUERY SELECT -1, -1, 'Time card not found'::text;
        RETURN;
    END IF;
    RETURN QUERY SELECT p_recid, 0, ''::text;
END;
$$;

-- The descriptions that a listed card shows beside its phase and equipment,
-- as the lookups of the time card pages give them for a job: the phase's
-- among the job's phases (ksm_GetJobPhase_Lookup) and among the company's
-- cost phases (ksm_GetCostPhaseMaster_Lookup), a card without phase taken as
-- phase 0; the equipment's among the company's active equipment
-- (ksm_GetEquipment_Lookup) and among the job's (ksm_GetEquipmentByJob_Lookup),
-- letter case counting. Null where the lookup has no such key. One row, so
-- that a list joins it laterally instead of its pages asking per card.
CREATE OR REPLACE FUNCTION ks_time_card_descriptions(p_company integer, p_job text, p_phase double precision,
                                                     p_equipment text)
RETURNS TABLE (JobPhase_Desc text, CostPhase_Desc text, EquipDesc text, JobEquipDesc text)
LANGUAGE sql STABLE AS $$
    SELECT (SELECT p.Phase_Desc FROM job_phases p
             WHERE p.CompanyNumber = p_company AND p.Job = p_job AND p.Phase = COALESCE(p_phase, 0)),
           (SELECT c.Phase_Desc FROM cost_phase_master c
             WHERE c.CompanyNumber = p_company AND c.Phase = COALESCE(p_phase, 0)),
           (SELECT q.EquipDesc FROM equipment q
             WHERE q.CompanyNumber = p_company AND q.Equipment = p_equipment AND q.Active),
           (SELECT q.EquipDesc
              FROM job_equipment j
              JOIN equipment q ON q.CompanyNumber = j.CompanyNumber AND q.Equipment = j.Equipment
             WHERE j.CompanyNumber = p_company AND j.Job = p_job AND j.Equipment = p_equipment AND q.Active);
$$;

-- The time cards of one daily report, by employee name and card: the
-- employee's name, the card's hours, phase (0 when none) and equipment (""
-- when none), with the descriptions of phase and equipment in the report's
-- job (ks_time_card_descriptions). A report the user cannot reach gives one
-- failure row; a user limited to the own time card sees only his own cards.
CREATE OR REPLACE FUNCTION ksm_DailyReportTimeCardRecord_List(p_userid integer, p_reportid integer)
RETURNS TABLE (FULLNAME text, RecID integer, Hours double precision, Phase double precision, Equipment text,
               JobPhase_Desc text, CostPhase_Desc text, EquipDesc text, JobEquipDesc text,
               ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
#variable_conflict use_column
BEGIN
    IF p_reportid IS NULL OR NOT COALESCE(ks_daily_report_reachable(p_userid, p_reportid), false) THEN
        RETURN QUERY SELECT NULL::text, NULL::integer, NULL::double precision, NULL::double precision, NULL::text,
                            NULL::text, NULL::text, NULL::text, NULL::text, -1, 'Daily report not found'::text;
        RETURN;
    END IF;
    RETURN QUERY
        SELECT e.EmployeeName, t.RecID, t.Hours, COALESCE(t.Phase, 0), COALESCE(t.Equipment, ''),
               x.JobPhase_Desc, x.CostPhase_Desc, x.EquipDesc, x.JobEquipDesc, 0, ''::text
          FROM time_cards t
          JOIN employees e ON e.CompanyNumber = t.CompanyNumber AND e.E_NO = t.E_NO
          JOIN daily_reports d ON d.PMID = t.PMID
         CROSS JOIN LATERAL ks_time_card_descriptions(t.CompanyNumber, d.Job, t.Phase, t.Equipment) x
         WHERE t.PMID = p_reportid
           AND t.CompanyNumber = ks_user_company(p_userid)
           AND ks_may_record_for(p_userid, t.E_NO)
         ORDER BY e.EmployeeName, t.RecID;
END;
$$;
