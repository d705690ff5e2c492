-- The debug log: one row per database call of a session whose user has
-- debug logging switched on. Both procedures run with the rights of their
-- owner, so the application role needs no right to create tables.

-- Creates the log table when it is absent. One row: ResultStatus 0.
CREATE OR REPLACE FUNCTION ksm_CreateDebugLoggingTableIfNecessary()
RETURNS TABLE (ResultStatus integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    -- Two sign-ins may arrive here together: one creates, the other waits and
    -- then finds the table.
    PERFORM pg_advisory_xact_lock(hashtext('public.debug_logging_data'));
    IF to_regclass('public.debug_logging_data') IS NULL THEN
        CREATE TABLE public.debug_logging_data (
            LogID      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
            StartTime  timestamp   NOT NULL,
            DurationMS bigint      NOT NULL,
            UserID     integer     NOT NULL,
            CompanyID  integer     NOT NULL,
            SQLStmt    text        NOT NULL,
            Params     text        NOT NULL,
            LoggedAt   timestamptz NOT NULL DEFAULT now()
        );
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kestrane_app') THEN
            GRANT SELECT, INSERT ON public.debug_logging_data TO kestrane_app;
        END IF;
    END IF;
    RETURN QUERY SELECT 0;
END;
$$;

-- Writes one entry. One row: ResultStatus 0 and the entry's LogID.
CREATE OR REPLACE FUNCTION ksm_InsertDebugLoggingData(
    p_starttime timestamp, p_durationms bigint, p_userid integer, p_companyid integer,
    p_sqlstmt text, p_params text)
RETURNS TABLE (ResultStatus integer, LogID bigint)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    v_id bigint;
BEGIN
    INSERT INTO public.debug_logging_data (StartTime, DurationMS, UserID, CompanyID, SQLStmt, Params)
    VALUES (p_starttime, COALESCE(p_durationms, 0), COALESCE(p_userid, 0), COALESCE(p_companyid, 0),
            COALESCE(p_sqlstmt, ''), COALESCE(p_params, ''))
    RETURNING debug_logging_data.LogID INTO v_id;
    RETURN QUERY SELECT 0, v_id;
END;
$$;

REVOKE ALL ON FUNCTION ksm_CreateDebugLoggingTableIfNecessary() FROM PUBLIC;
REVOKE ALL ON FUNCTION ksm_InsertDebugLoggingData(timestamp, bigint, integer, integer, text, text) FROM PUBLIC;
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kestrane_app') THEN
        GRANT EXECUTE ON FUNCTION ksm_CreateDebugLoggingTableIfNecessary() TO kestrane_app;
        GRANT EXECUTE ON FUNCTION ksm_InsertDebugLoggingData(timestamp, bigint, integer, integer, text, text)
            TO kestrane_app;
    END IF;
END;
$$;
