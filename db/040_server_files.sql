-- Files that the database server writes and reads for the application: the
-- report files of the report runs ("files/reports/<UserID>/<name>"), the
-- uploaded pictures ("files/user_images/<UserID>/.../<name>") and the
-- document store that keeps the registered pictures ("document_store/<name>",
-- never served to browsers), below the content folder that `scripts/pg
-- config` records here.
--
-- Only the role kestrane_files holds file rights (pg_read_server_files,
-- pg_write_server_files and the server-side functions they need); it cannot
-- log in and acts only through the two checked routines below, which run
-- with its rights. The application role calls those routines and has no
-- file right of its own. Safe to run again.

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kestrane_files') THEN
        CREATE ROLE kestrane_files NOLOGIN;
    END IF;
END;
$$;
GRANT pg_read_server_files, pg_write_server_files TO kestrane_files;
GRANT EXECUTE ON FUNCTION pg_catalog.lo_export(oid, text) TO kestrane_files;
GRANT EXECUTE ON FUNCTION pg_catalog.lo_import(text) TO kestrane_files;
GRANT EXECUTE ON FUNCTION pg_catalog.pg_stat_file(text, boolean) TO kestrane_files;
GRANT EXECUTE ON FUNCTION pg_catalog.pg_ls_dir(text, boolean, boolean) TO kestrane_files;
GRANT EXECUTE ON FUNCTION pg_catalog.pg_file_unlink(text) TO kestrane_files;

-- The schema of the file role: the application role owns the database and
-- its public schema, so what the routines trust lives where it cannot reach.
CREATE SCHEMA IF NOT EXISTS ks_files AUTHORIZATION kestrane_files;
REVOKE ALL ON SCHEMA ks_files FROM PUBLIC;

-- The content folder: an absolute path ending in "/", without links.
CREATE TABLE IF NOT EXISTS ks_files.settings (
    id             boolean PRIMARY KEY DEFAULT true CHECK (id),
    content_folder text    NOT NULL CHECK (content_folder ~ '^/(.*/)?$')
);
ALTER TABLE ks_files.settings OWNER TO kestrane_files;
REVOKE ALL ON ks_files.settings FROM PUBLIC;

-- The names of a folder's entries, sorted; NULL when it cannot be listed.
CREATE OR REPLACE FUNCTION ks_files.listing(p_folder text)
RETURNS text[]
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT array_agg(n ORDER BY n) FROM pg_ls_dir(p_folder, true, false) AS n;
$$;

-- The absolute path of a file that the routines may touch, or an error.
-- The path must be the content folder followed by "files/reports/<user>/"
-- and a file name, or "files/user_images/<user>/", any folders and a file
-- name, or "document_store/" and a file name; every part a plain name (no
-- "..", ".", empty part, backslash or control character); the user id
-- written as the application writes it, and equal to p_userid when that is
-- given (the document store belongs to no user: p_userid must be null).
-- The file's folder must exist.
CREATE OR REPLACE FUNCTION ks_files.checked_path(p_path text, p_userid integer)
RETURNS text
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    v_folder text;
    v_parts  text[];
    v_part   text;
    v_dir    text;
BEGIN
    SELECT s.content_folder INTO v_folder FROM ks_files.settings s;
    IF v_folder IS NULL THEN
        RAISE EXCEPTION 'No content folder is set for server files (run scripts/pg config)';
    END IF;
    IF p_path IS NULL OR left(p_path, length(v_folder)) <> v_folder THEN
        RAISE EXCEPTION 'The path % is not inside the content folder', p_path;
    END IF;
    v_parts := string_to_array(substr(p_path, length(v_folder) + 1), '/');
    FOREACH v_part IN ARRAY v_parts LOOP
        IF v_part IN ('', '.', '..') OR v_part ~ '[\\\x01-\x1f\x7f]' THEN
            RAISE EXCEPTION 'The path % holds a part that is not a plain name', p_path;
        END IF;
    END LOOP;
    IF v_parts[1] = 'document_store' AND cardinality(v_parts) = 2 THEN
        IF p_userid IS NOT NULL THEN
            RAISE EXCEPTION 'The path % is not in the folder of user %', p_path, p_userid;
        END IF;
    ELSIF NOT (v_parts[1] = 'files'
            AND ((v_parts[2] = 'reports' AND cardinality(v_parts) = 4)
                 OR (v_parts[2] = 'user_images' AND cardinality(v_parts) >= 4))
            AND v_parts[3] ~ '^[1-9][0-9]{0,9}$') THEN
        RAISE EXCEPTION 'The path % is not a file of a report or picture folder', p_path;
    ELSIF p_userid IS NOT NULL AND v_parts[3] <> p_userid::text THEN
        RAISE EXCEPTION 'The path % is not in the folder of user %', p_path, p_userid;
    END IF;

    v_dir := v_folder || array_to_string(v_parts[1 : cardinality(v_parts) - 1], '/');
    IF (pg_stat_file(v_dir, true)).isdir IS NOT TRUE THEN
        RAISE EXCEPTION 'The folder % does not exist', v_dir;
    END IF;
    RETURN p_path;
END;
$$;

-- The path by which the routines open a checked file: down to its folder,
-- up again as many levels and down once more. The file system reads ".."
-- from where a link led, so a folder on the way that is a link to
-- elsewhere makes the path lead nowhere. (lo_import and lo_export take the
-- path as it stands; the other file functions resolve ".." by its text.)
CREATE OR REPLACE FUNCTION ks_files.opening_path(p_path text)
RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT regexp_replace(p_path, '[^/]*$', '') || repeat('../', cardinality(r.parts) - 1) || r.rel
      FROM (SELECT string_to_array(substr(p_path, length(s.content_folder) + 1), '/') AS parts,
                   substr(p_path, length(s.content_folder) + 1) AS rel
              FROM ks_files.settings s) r;
$$;

-- The document store's folder, with its closing slash.
CREATE OR REPLACE FUNCTION ks_document_store_folder()
RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    v_folder text;
BEGIN
    SELECT s.content_folder INTO v_folder FROM ks_files.settings s;
    IF v_folder IS NULL THEN
        RAISE EXCEPTION 'No content folder is set for server files (run scripts/pg config)';
    END IF;
    RETURN v_folder || 'document_store/';
END;
$$;

-- Raises for a name that is not a plain file name.
CREATE OR REPLACE FUNCTION ks_refuse_file_name(p_name text)
RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    RAISE EXCEPTION 'The name % is not a plain file name', p_name;
END;
$$;

-- The path of a file of that name in a document store folder given by
-- ks_document_store_folder(), which a list of many files reads once;
-- raises for a name that is not plain. Plain SQL, so that a list's query
-- takes it in rather than calling it per file.
CREATE OR REPLACE FUNCTION ks_document_store_path(p_folder text, p_name text)
RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN p_name IS NULL OR p_name IN ('', '.', '..') OR p_name ~ '[/\\\x01-\x1f\x7f]'
                THEN ks_refuse_file_name(p_name)
                ELSE p_folder || p_name END;
$$;

-- The path of a file of that name in the document store; raises for a name
-- that is not plain.
CREATE OR REPLACE FUNCTION ks_document_store_path(p_name text)
RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT ks_document_store_path(ks_document_store_folder(), p_name);
$$;

-- Writes a new file at p_path with the given bytes, as the database server's
-- user. True when written; false when a file of that name exists already
-- (it is left as it is: a file is never replaced, so no link placed at its
-- name can redirect the write). Raises for a path refused above and for a
-- name that is listed but cannot be read (a link to nowhere).
CREATE OR REPLACE FUNCTION ks_write_server_file(p_path text, p_data bytea, p_userid integer DEFAULT NULL)
RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    v_path text := ks_files.checked_path(p_path, p_userid);
    v_oid  oid;
BEGIN
    IF (pg_stat_file(v_path, true)).size IS NOT NULL THEN
        RETURN false;
    END IF;
    IF regexp_replace(v_path, '^.*/', '') = ANY (ks_files.listing(regexp_replace(v_path, '[^/]*$', ''))) THEN
        RAISE EXCEPTION 'The name % is taken by an entry that is no file', p_path;
    END IF;
    v_oid := lo_from_bytea(0, COALESCE(p_data, ''::bytea));
    BEGIN
        PERFORM lo_export(v_oid, ks_files.opening_path(v_path));
    EXCEPTION WHEN OTHERS THEN
        -- A write cut short (a full disk) leaves no part of a file: there
        -- was none of that name before.
        IF (pg_stat_file(v_path, true)).size IS NOT NULL THEN
            PERFORM pg_file_unlink(v_path);
        END IF;
        RAISE;
    END;
    PERFORM lo_unlink(v_oid);
    RETURN true;
END;
$$;

-- The bytes of the file at p_path; raises for a path refused above and
-- for a file that does not exist.
CREATE OR REPLACE FUNCTION ks_read_server_file(p_path text, p_userid integer DEFAULT NULL)
RETURNS bytea
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    v_path text := ks_files.checked_path(p_path, p_userid);
    v_info record;
    v_oid  oid;
    v_data bytea;
BEGIN
    v_info := pg_stat_file(v_path, true);
    IF v_info.size IS NULL OR v_info.isdir THEN
        RAISE EXCEPTION 'The file % does not exist', p_path;
    END IF;
    v_oid := lo_import(ks_files.opening_path(v_path));
    v_data := lo_get(v_oid);
    PERFORM lo_unlink(v_oid);
    RETURN v_data;
END;
$$;

ALTER FUNCTION ks_files.listing(text) OWNER TO kestrane_files;
ALTER FUNCTION ks_files.checked_path(text, integer) OWNER TO kestrane_files;
ALTER FUNCTION ks_files.opening_path(text) OWNER TO kestrane_files;
ALTER FUNCTION ks_write_server_file(text, bytea, integer) OWNER TO kestrane_files;
ALTER FUNCTION ks_read_server_file(text, integer) OWNER TO kestrane_files;
ALTER FUNCTION ks_document_store_folder() OWNER TO kestrane_files;
REVOKE ALL ON FUNCTION ks_files.listing(text) FROM PUBLIC;
REVOKE ALL ON FUNCTION ks_files.checked_path(text, integer) FROM PUBLIC;
REVOKE ALL ON FUNCTION ks_files.opening_path(text) FROM PUBLIC;
REVOKE ALL ON FUNCTION ks_write_server_file(text, bytea, integer) FROM PUBLIC;
REVOKE ALL ON FUNCTION ks_read_server_file(text, integer) FROM PUBLIC;
REVOKE ALL ON FUNCTION ks_document_store_path(text) FROM PUBLIC;
REVOKE ALL ON FUNCTION ks_document_store_folder() FROM PUBLIC;
REVOKE ALL ON FUNCTION ks_document_store_path(text, text) FROM PUBLIC;
REVOKE ALL ON FUNCTION ks_refuse_file_name(text) FROM PUBLIC;
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kestrane_app') THEN
        GRANT EXECUTE ON FUNCTION ks_write_server_file(text, bytea, integer) TO kestrane_app;
        GRANT EXECUTE ON FUNCTION ks_read_server_file(text, integer) TO kestrane_app;
        GRANT EXECUTE ON FUNCTION ks_document_store_path(text) TO kestrane_app;
        GRANT EXECUTE ON FUNCTION ks_document_store_folder() TO kestrane_app;
        GRANT EXECUTE ON FUNCTION ks_document_store_path(text, text) TO kestrane_app;
        GRANT EXECUTE ON FUNCTION ks_refuse_file_name(text) TO kestrane_app;
    END IF;
END;
$$;
