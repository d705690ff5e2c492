-- Quorvex, the workflow module: categories of documents per company, their
-- entries, and which users may open which category. Safe to run again.

CREATE TABLE IF NOT EXISTS quorvex_categories (
    CategoryId    integer PRIMARY KEY,
    CompanyNumber integer NOT NULL REFERENCES companies (CompanyNumber),
    Description   text    NOT NULL
);

-- URL is the document's address as the workflow server gives it; the page
-- appends the user's credentials to it.
CREATE TABLE IF NOT EXISTS quorvex_entries (
    CategoryId  integer NOT NULL REFERENCES quorvex_categories (CategoryId),
    SortOrder   integer NOT NULL,
    Description text    NOT NULL,
    URL         text    NOT NULL,
    PRIMARY KEY (CategoryId, SortOrder)
);

CREATE TABLE IF NOT EXISTS quorvex_category_grants (
    UserRecordID integer NOT NULL REFERENCES USERS (UserRecordID),
    CategoryId   integer NOT NULL REFERENCES quorvex_categories (CategoryId),
    PRIMARY KEY (UserRecordID, CategoryId)
);

-- The categories granted to the user (in the user's company) that match the
-- filter (directory_name_matches), by description.
CREATE OR REPLACE FUNCTION ksm_GetUserQuorvexCategoryReports(p_userid integer, p_filterscope text, p_filtermode text)
RETURNS TABLE (CategoryId integer, Description text)
LANGUAGE plpgsql STABLE AS $$
#variable_conflict use_column
BEGIN
    RETURN QUERY
        SELECT c.CategoryId, c.Description
          FROM quorvex_categories c
          JOIN quorvex_category_grants g ON g.CategoryId = c.CategoryId
          JOIN USERS u ON u.UserRecordID = g.UserRecordID AND u.CompanyNumber = c.CompanyNumber
         WHERE u.UserRecordID = p_userid
           AND directory_name_matches(c.Description, p_filterscope, p_filtermode)
         ORDER BY lower(c.Description), c.CategoryId;
END;
$$;

-- The entries of one category, in their order; none unless the category is
-- granted to the user.
CREATE OR REPLACE FUNCTION ksm_GetUserQuorvexReports(p_userid integer, p_menuid integer)
RETURNS TABLE (URL text, Description text)
LANGUAGE plpgsql STABLE AS $$
#variable_conflict use_column
BEGIN
    RETURN QUERY
        SELECT e.URL, e.Description
          FROM quorvex_entries e
          JOIN quorvex_categories c ON c.CategoryId = e.CategoryId
          JOIN quorvex_category_grants g ON g.CategoryId = c.CategoryId
          JOIN USERS u ON u.UserRecordID = g.UserRecordID AND u.CompanyNumber = c.CompanyNumber
         WHERE u.UserRecordID = p_userid
           AND c.CategoryId = p_menuid
         ORDER BY e.SortOrder;
END;
$$;
