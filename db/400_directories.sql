-- The customer, vendor and employee directories: record details, contacts
-- and the procedures of the directory pages. Safe to run again.

-- ---------------------------------------------------------------- filter

-- The directory lists' search: mode 'C' finds the text anywhere in the name,
-- any other mode at its start; letter case is ignored and the text is taken
-- literally (no wildcards). An empty text matches every name.
CREATE OR REPLACE FUNCTION directory_name_matches(p_name text, p_filterscope text, p_filtermode text)
RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN COALESCE(p_filtermode, '') = 'C'
                THEN strpos(lower(COALESCE(p_name, '')), lower(COALESCE(p_filterscope, ''))) > 0
                ELSE starts_with(lower(COALESCE(p_name, '')), lower(COALESCE(p_filterscope, '')))
           END;
$$;

-- ---------------------------------------------------------------- customers and vendors

-- Customers and vendors draw their record ids from one sequence, so that one
-- record procedure and one contact table serve both.
CREATE SEQUENCE IF NOT EXISTS directory_record_ids;

ALTER TABLE customers
    ADD COLUMN IF NOT EXISTS RecordID            integer NOT NULL DEFAULT nextval('directory_record_ids'),
    ADD COLUMN IF NOT EXISTS Phone               text,
    ADD COLUMN IF NOT EXISTS Fax                 text,
    ADD COLUMN IF NOT EXISTS MailingAddress      text,
    ADD COLUMN IF NOT EXISTS MailingCityStateZip text;
CREATE UNIQUE INDEX IF NOT EXISTS customers_recordid ON customers (RecordID);

ALTER TABLE vendors
    ADD COLUMN IF NOT EXISTS RecordID            integer NOT NULL DEFAULT nextval('directory_record_ids'),
    ADD COLUMN IF NOT EXISTS Phone               text,
    ADD COLUMN IF NOT EXISTS Fax                 text,
    ADD COLUMN IF NOT EXISTS MailingAddress      text,
    ADD COLUMN IF NOT EXISTS MailingCityStateZip text;
CREATE UNIQUE INDEX IF NOT EXISTS vendors_recordid ON vendors (RecordID);

-- The contacts of a customer or vendor, by record id, in their order.
CREATE TABLE IF NOT EXISTS directory_contacts (
    RecordID     integer NOT NULL,
    SortOrder    integer NOT NULL,
    FullName     text    NOT NULL,
    Title        text,
    OfficePhone  text,
    EmailAddress text,
    PRIMARY KEY (RecordID, SortOrder)
);

-- The customers and vendors of every company, side by side.
CREATE OR REPLACE VIEW directory_records AS
    SELECT c.CompanyNumber, c.RecordID, c.CustomerName AS Name, c.Phone, c.Fax, c.MailingAddress,
           c.MailingCityStateZip
      FROM customers c
    UNION ALL
    SELECT v.CompanyNumber, v.RecordID, v.VendorName, v.Phone, v.Fax, v.MailingAddress, v.MailingCityStateZip
      FROM vendors v;

-- The user's company's customers matching the filter, by name. An unknown
-- user gets one row with a negative ResultStatus.
CREATE OR REPLACE FUNCTION ksm_GetCustomerSummary(p_userid integer, p_filterscope text, p_filtermode text)
RETURNS TABLE (CustID integer, Name text, ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
#variable_conflict use_column
DECLARE
    v_company integer;
BEGIN
    SELECT u.CompanyNumber INTO v_company FROM USERS u WHERE u.UserRecordID = p_userid;
    IF NOT FOUND THEN
        RETURN QUERY SELECT NULL::integer, NULL::text, -1, 'Unknown user'::text;
        RETURN;
    END IF;
    RETURN QUERY
        SELECT c.RecordID, c.CustomerName, 0, ''::text
          FROM customers c
         WHERE c.CompanyNumber = v_company
           AND directory_name_matches(c.CustomerName, p_filterscope, p_filtermode)
         ORDER BY lower(c.CustomerName), c.RecordID;
END;
$$;

-- The same for vendors.
CREATE OR REPLACE FUNCTION ksm_GetVendorSummary(p_userid integer, p_filterscope text, p_filtermode text)
RETURNS TABLE (VendorID integer, Name text, ResultStatus integer, ResultMessage text)
LANGUAGE plpgsql STABLE AS $$
#variable_conflict use_column
DECLARE
    v_company integer;
BEGIN
    SELECT u.CompanyNumber INTO v_company FROM USERS u WHERE u.UserRecordID = p_userid;
    IF NOT FOUND THEN
        RETURN QUERY SELECT NULL::integer, NULL::text, -1, 'Unknown user'::text;
        RETURN;
    END IF;
    RETURN QUERY
        SELECT v.RecordID, v.VendorName, 0, ''::text
          FROM vendors v
         WHERE v.CompanyNumber = v_company
           AND directory_name_matches(v.VendorName, p_filterscope, p_filtermode)
         ORDER BY lower(v.VendorName), v.RecordID;
END;
$$;

-- One customer or vendor of the user's company; no row for another
-- company's record, an unknown id or an unknown user.
CREATE OR REPLACE FUNCTION ksm_GetVendorCustomerClientRecord(p_userid integer, p_recordid integer)
RETURNS TABLE (Name text, Phone text, Fax text, MailingAddress text, MailingCityStateZip text)
LANGUAGE plpgsql STABLE AS $$
#variable_conflict use_column
BEGIN
    RETURN QUERY
        SELECT r.Name, r.Phone, r.Fax, r.MailingAddress, r.MailingCityStateZip
          FROM directory_records r
          JOIN USERS u ON u.CompanyNumber = r.CompanyNumber
         WHERE u.UserRecordID = p_userid
           AND r.RecordID = p_recordid;
END;
$$;

-- The contacts of one customer or vendor of the user's company, in order.
CREATE OR REPLACE FUNCTION ksm_GetVendorCustomerClientContactList(p_userid integer, p_recordid integer)
RETURNS TABLE (FullName text, Title text, OfficePhone text, EmailAddress text)
LANGUAGE plpgsql STABLE AS $$
#variable_conflict use_column
BEGIN
    RETURN QUERY
        SELECT k.FullName, k.Title, k.OfficePhone, k.EmailAddress
          FROM directory_contacts k
          JOIN directory_records r ON r.RecordID = k.RecordID
          JOIN USERS u ON u.CompanyNumber = r.CompanyNumber
         WHERE u.UserRecordID = p_userid
           AND k.RecordID = p_recordid
         ORDER BY k.SortOrder;
END;
$$;

-- ---------------------------------------------------------------- employees

-- The employee directory's columns; the employee list is
-- ksm_GetEmployeeSummary, shared with the time cards.
ALTER TABLE employees
    ADD COLUMN IF NOT EXISTS FullName            text,
    ADD COLUMN IF NOT EXISTS HomePhoneNo         text,
    ADD COLUMN IF NOT EXISTS CellPhoneNo         text,
    ADD COLUMN IF NOT EXISTS EMailAddress        text,
    ADD COLUMN IF NOT EXISTS EmergencyContactNo1 text,
    ADD COLUMN IF NOT EXISTS EmergencyPhone1     text,
    ADD COLUMN IF NOT EXISTS EmergencyContactNo2 text,
    ADD COLUMN IF NOT EXISTS EmergencyPhone2     text;

-- One employee of the user's company by the key the employee list gives (the
-- employee number as an integer); no row for another company's employee, an
-- unknown key or an unknown user. The multi-phase time card reads E_NO.
DROP FUNCTION IF EXISTS ksm_GetEmployeeRecord(integer, integer);
CREATE FUNCTION ksm_GetEmployeeRecord(p_userid integer, p_employeeid integer)
RETURNS TABLE (E_NO integer, FullName text, HomePhoneNo text, CellPhoneNo text, EMailAddress text, EmergencyContactNo1 text,
               EmergencyPhone1 text, EmergencyContactNo2 text, EmergencyPhone2 text)
LANGUAGE sql STABLE AS $$
    SELECT e.E_NO::integer, COALESCE(e.FullName, e.EmployeeName), e.HomePhoneNo, e.CellPhoneNo, e.EMailAddress,
           e.EmergencyContactNo1, e.EmergencyPhone1, e.EmergencyContactNo2, e.EmergencyPhone2
      FROM employees e
     WHERE e.CompanyNumber = ks_user_company(p_userid)
       AND CASE WHEN e.E_NO ~ '^[0-9]{1,9}$' THEN e.E_NO::integer END = p_employeeid;
$$;
