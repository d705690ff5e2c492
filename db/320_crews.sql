-- Crew setup: a crew's record and the writes and deletes of crews and their
-- members. Every write checks that the crew, member and employee belong to
-- the user's company and that the user may edit crews; nothing commits.

-- Whether the user may edit crews: a user of a company whose rights do not
-- disable crew setup.
CREATE OR REPLACE FUNCTION ks_may_edit_crews(p_userid integer)
RETURNS boolean
LANGUAGE sql STABLE AS $$
    SELECT ks_user_company(p_userid) IS NOT NULL
       AND COALESCE((SELECT r.DisableCrewSetup FROM user_mobile_rights r WHERE r.UserRecordID = p_userid), 0) <> 1;
$$;

-- One crew of the user's company; no row for an unknown or foreign crew.
CREATE OR REPLACE FUNCTION ksm_CrewMasterRecord_Get(p_userid integer, p_crewnumber text)
RETURNS TABLE (CrewNumber integer, CrewDesc text, CrewStatus text)
LANGUAGE sql STABLE AS $$
    SELECT c.CrewNumber, c.CrewDesc, c.CrewStatus
      FROM crew_master c
     WHERE c.CrewNumber = ks_to_int(p_crewnumber)
       AND c.CompanyNumber = ks_user_company(p_userid);
$$;

-- Crew number 0 creates a crew and returns its number in ResultStatus;
-- another number renames that crew. The fourth value is "Active",
-- "Inactive" or a Boolean's text (true: active).
CREATE OR REPLACE FUNCTION ksm_CrewMasterRecord_Write(p_userid integer, p_crewnumber text, p_description text,
                                                      p_notes text)
RETURNS TABLE (CrewNumber integer, ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql VOLATILE AS $$
#variable_conflict use_column
DECLARE
    v_company integer := ks_user_company(p_userid);
    v_crew    integer := ks_to_int(p_crewnumber);
    v_status  text := CASE WHEN lower(btrim(COALESCE(p_notes, ''))) IN ('inactive', 'false', '0') THEN 'Inactive'
                           ELSE 'Active' END;
    v_number  integer;
BEGIN
    IF NOT ks_may_edit_crews(p_userid) THEN
        RETURN QUERY SELECT NULL::integer, -1, 'You may not edit crews'::text;
        RETURN;
    END IF;
    IF btrim(COALESCE(p_description, '')) = '' THEN
        RETURN QUERY SELECT NULL::integer, -1, 'You must provide a crew name'::text;
        RETURN;
    END IF;
    IF v_crew IS NULL THEN
        RETURN QUERY SELECT NULL::integer, -1, 'Unknown crew'::text;
        RETURN;
    END IF;
    IF v_crew = 0 THEN
        INSERT INTO crew_master (CompanyNumber, CrewDesc, CrewStatus, CreatedBy)
        VALUES (v_company, p_description, v_status, p_userid)
        RETURNING crew_master.CrewNumber INTO v_number;
    ELSE
        UPDATE crew_master c SET CrewDesc = p_description, CrewStatus = v_status
         WHERE c.CrewNumber = v_crew AND c.CompanyNumber = v_company
        RETURNING c.CrewNumber INTO v_number;
        IF v_number IS NULL THEN
            RETURN QUERY SELECT NULL::integer, -1, 'Unknown crew'::text;
            RETURN;
        END IF;
    END IF;
    RETURN QUERY SELECT v_number, v_number, ''::text;
END;
$$;

-- Deletes a crew of the user's company with its members. Time cards name
-- employees, not crews, and stay.
CREATE OR REPLACE FUNCTION ksm_CrewMasterRecord_Delete(p_userid integer, p_crewnumber text)
RETURNS TABLE (ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql VOLATILE AS $$
#variable_conflict use_column
DECLARE
    v_crew integer := ks_to_int(p_crewnumber);
BEGIN
    IF NOT ks_may_edit_crews(p_userid) THEN
        RETURN QUERY SELECT -1, 'You may not edit crews'::text;
        RETURN;
    END IF;
    DELETE FROM crew_members m
     WHERE m.CrewNumber = v_crew AND m.CompanyNumber = ks_user_company(p_userid);
    DELETE FROM crew_master c
     WHERE c.CrewNumber = v_crew AND c.CompanyNumber = ks_user_company(p_userid);
    IF NOT FOUND THEN
        RETURN QUERY SELECT -1, 'Unknown crew'::text;
        RETURN;
    END IF;
    RETURN QUERY SELECT 0, ''::text;
END;
$$;

-- Adds an active employee of the user's company to a crew of the company;
-- refuses one who is a member already.
CREATE OR REPLACE FUNCTION ksm_CrewMembersRecord_Write(p_userid integer, p_crewnumber text, p_eno text)
RETURNS TABLE (CrewMemberRecID integer, ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql VOLATILE AS $$
#variable_conflict use_column
DECLARE
    v_company integer := ks_user_company(p_userid);
    v_crew    integer := ks_to_int(p_crewnumber);
    v_eno     text    := btrim(COALESCE(p_eno, ''));
    v_id      integer;
BEGIN
    IF NOT ks_may_edit_crews(p_userid) THEN
        RETURN QUERY SELECT NULL::integer, -1, 'You may not edit crews'::text;
        RETURN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM crew_master c WHERE c.CrewNumber = v_crew AND c.CompanyNumber = v_company) THEN
        RETURN QUERY SELECT NULL::integer, -1, 'Unknown crew'::text;
        RETURN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM employees e WHERE e.CompanyNumber = v_company AND e.E_NO = v_eno AND e.Active) THEN
        RETURN QUERY SELECT NULL::integer, -1, ('Unknown employee ' || v_eno)::text;
        RETURN;
    END IF;
    IF EXISTS (SELECT 1 FROM crew_members m WHERE m.CrewNumber = v_crew AND m.E_NO = v_eno) THEN
        RETURN QUERY SELECT NULL::integer, -1,
            ((SELECT e.EmployeeName FROM employees e WHERE e.CompanyNumber = v_company AND e.E_NO = v_eno)
             || ' is already a member of this crew')::text;
        RETURN;
    END IF;
    INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO)
    VALUES (v_crew, v_company, v_eno)
    RETURNING crew_members.CrewMemberRecID INTO v_id;
    RETURN QUERY SELECT v_id, 0, ''::text;
END;
$$;

-- Removes one member record of a crew of the user's company.
CREATE OR REPLACE FUNCTION ksm_CrewMembersRecord_Delete(p_userid integer, p_crewid text)
RETURNS TABLE (ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql VOLATILE AS $$
#variable_conflict use_column
BEGIN
    IF NOT ks_may_edit_crews(p_userid) THEN
        RETURN QUERY SELECT -1, 'You may not edit crews'::text;
        RETURN;
    END IF;
    DELETE FROM crew_members m
     WHERE m.CrewMemberRecID = ks_to_int(p_crewid) AND m.CompanyNumber = ks_user_company(p_userid);
    IF NOT FOUND THEN
        RETURN QUERY SELECT -1, 'Unknown crew member'::text;
        RETURN;
    END IF;
    RETURN QUERY SELECT 0, ''::text;
END;
$$;
