-- The pending time cards: cards not yet approved by the office, of the
-- user's own employee, of one daily report, or of the whole company. Every
-- list keeps to the reports the user reaches and the employees the user may
-- record for, and lists by work date, name and card id, with the
-- descriptions of each card's phase and equipment in the card's own job
-- (ks_time_card_descriptions). Safe to run again.

-- The rows of one pending list; the three procedures differ in their filter.
CREATE OR REPLACE FUNCTION ks_pending_time_cards(p_userid integer, p_own_only boolean, p_pmid integer,
                                                 p_start date, p_end date)
RETURNS TABLE (FULLNAME text, RecID integer, Hours double precision, Phase double precision, Job text,
               Equipment text, JobPhase_Desc text, CostPhase_Desc text, EquipDesc text, JobEquipDesc text,
               ResultStatus integer, ResultMessage text)
LANGUAGE sql STABLE AS $$
    SELECT e.EmployeeName, t.RecID, t.Hours, t.Phase, t.Job, t.Equipment, x.JobPhase_Desc, x.CostPhase_Desc,
           x.EquipDesc, x.JobEquipDesc, 0, ''::text
      FROM USERS u
      LEFT JOIN user_mobile_rights r ON r.UserRecordID = u.UserRecordID
      JOIN time_cards t ON t.CompanyNumber = u.CompanyNumber
      JOIN daily_reports d ON d.PMID = t.PMID AND d.CompanyNumber = u.CompanyNumber
      JOIN employees e ON e.CompanyNumber = t.CompanyNumber AND e.E_NO = t.E_NO
     CROSS JOIN LATERAL ks_time_card_descriptions(t.CompanyNumber, t.Job, t.Phase, t.Equipment) x
     WHERE u.UserRecordID = p_userid
       AND NOT t.Approved
       AND (p_pmid IS NULL OR t.PMID = p_pmid)
       AND (p_start IS NULL OR t.WorkDate BETWEEN p_start AND p_end)
       AND (NOT p_own_only OR t.E_NO = u.EmployeeNumber)
       -- ks_daily_report_reachable and ks_may_record_for of every card, as
       -- one join rather than two calls per card: a user limited to the own
       -- time card reaches the reports he created and records himself only.
       AND (COALESCE(r.MyTimeCardOnly, 0) = 0 OR (d.CreatedBy = p_userid AND t.E_NO = u.EmployeeNumber))
     ORDER BY t.WorkDate, e.EmployeeName, t.RecID;
$$;

-- The one failure row of a pending list, or none when the call is sound.
CREATE OR REPLACE FUNCTION ks_pending_time_cards_refusal(p_userid integer, p_start text, p_end text, p_period boolean)
RETURNS TABLE (FULLNAME text, RecID integer, Hours double precision, Phase double precision, Job text,
               Equipment text, JobPhase_Desc text, CostPhase_Desc text, EquipDesc text, JobEquipDesc text,
               ResultStatus integer, ResultMessage text)
LANGUAGE sql STABLE AS $$
    SELECT NULL::text, NULL::integer, NULL::double precision, NULL::double precision, NULL::text, NULL::text,
           NULL::text, NULL::text, NULL::text, NULL::text, -1,
           CASE WHEN ks_user_company(p_userid) IS NULL THEN 'Unknown user'
                ELSE format('Invalid period %s - %s', COALESCE(p_start, ''), COALESCE(p_end, '')) END
     WHERE ks_user_company(p_userid) IS NULL
        OR (p_period AND (ks_parse_work_date(p_start) IS NULL OR ks_parse_work_date(p_end) IS NULL));
$$;

-- The own employee's pending cards of a period (work dates inclusive).
CREATE OR REPLACE FUNCTION ksm_GetPendingTimeCardRecords(p_userid integer, p_startdate text, p_enddate text)
RETURNS TABLE (FULLNAME text, RecID integer, Hours double precision, Phase double precision, Job text,
               Equipment text, JobPhase_Desc text, CostPhase_Desc text, EquipDesc text, JobEquipDesc text,
               ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN QUERY SELECT * FROM ks_pending_time_cards_refusal(p_userid, p_startdate, p_enddate, true);
    IF FOUND THEN
        RETURN;
    END IF;
    RETURN QUERY SELECT * FROM ks_pending_time_cards(p_userid, true, NULL, ks_parse_work_date(p_startdate),
                                                     ks_parse_work_date(p_enddate));
END;
$$;

-- The pending cards of one daily report.
CREATE OR REPLACE FUNCTION ksm_GetPendingTimeCardRecordsForPMID(p_userid integer, p_pmid integer)
RETURNS TABLE (FULLNAME text, RecID integer, Hours double precision, Phase double precision, Job text,
               Equipment text, JobPhase_Desc text, CostPhase_Desc text, EquipDesc text, JobEquipDesc text,
               ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN QUERY SELECT * FROM ks_pending_time_cards_refusal(p_userid, NULL, NULL, false);
    IF FOUND THEN
        RETURN;
    END IF;
    IF NOT ks_daily_report_reachable(p_userid, p_pmid) THEN
        RETURN QUERY SELECT NULL::text, NULL::integer, NULL::double precision, NULL::double precision, NULL::text,
                            NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, -1,
                            'Daily report not found'::text;
        RETURN;
    END IF;
    RETURN QUERY SELECT * FROM ks_pending_time_cards(p_userid, false, p_pmid, NULL, NULL);
END;
$$;

-- The company's pending cards of a period (work dates inclusive).
CREATE OR REPLACE FUNCTION ksm_GetPendingTimeCardRecordsForAdminUser(p_userid integer, p_startdate text,
                                                                     p_enddate text)
RETURNS TABLE (FULLNAME text, RecID integer, Hours double precision, Phase double precision, Job text,
               Equipment text, JobPhase_Desc text, CostPhase_Desc text, EquipDesc text, JobEquipDesc text,
               ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN QUERY SELECT * FROM ks_pending_time_cards_refusal(p_userid, p_startdate, p_enddate, true);
    IF FOUND THEN
        RETURN;
    END IF;
    RETURN QUERY SELECT * FROM ks_pending_time_cards(p_userid, false, NULL, ks_parse_work_date(p_startdate),
                                                     ks_parse_work_date(p_enddate));
END;
$$;
