// The positional argument list and the statement rewriting, the latter
// also run on the server.
#include "tests/db/DbTestSupport.h"

using namespace ks;

namespace {

// Valid positions run from 0 to Size()-1. An Add outside them throws EIndexOutOfRangeException,
// and its message names both bounds.
TEST(SQLParams, PositionsAndSizes) {
    TSQLParams three(3);
    try {
        three.Add(3, 1);
        FAIL();
    } catch (const EIndexOutOfRangeException& e) {
        // For a size of 3 the upper bound is 3-1 = 2, so index 3, one past the end, is refused.
        EXPECT_STREQ(e.what(), "Index out of range. Index must be between 0 and 2");
    }
    EXPECT_THROW(three.Add(-1, 1), EIndexOutOfRangeException);
    EXPECT_EQ(three.Size(), 3);

    TSQLParams empty(0);
    try {
        empty.Add(0, 1);
        FAIL();
    } catch (const EIndexOutOfRangeException& e) {
        // With a size of 0 the upper bound reads 0-1 = -1, so every position is refused.
        EXPECT_STREQ(e.what(), "Index out of range. Index must be between 0 and -1");
    }

    TSQLParams two(2);
    two.Add(1, "x");
    // Positions are fixed slots: filling slot 1 leaves slot 0 unassigned instead of moving the
    // value down.
    EXPECT_TRUE(two.Value(0).IsUnassigned());
    EXPECT_EQ(two.Size(), 2);

    TSQLParams again(1);
    again.Add(0, 1);
    // A second Add at a taken position replaces the value.
    again.Add(0, 2);
    EXPECT_EQ(again.Value(0), TVariant(2));

    TSQLParams reuse(3);
    reuse.Add(0, 1);
    reuse.Add(1, 2);
    reuse.Add(2, 3);
    // SetSize keeps the values that still fit: growing from 3 to 4 keeps slot 2 and adds an
    // unassigned slot 3, and shrinking to 1 keeps slot 0.
    reuse.SetSize(4);
    EXPECT_EQ(reuse.Value(2), TVariant(3));
    EXPECT_TRUE(reuse.Value(3).IsUnassigned());
    reuse.SetSize(1);
    EXPECT_EQ(reuse.Size(), 1);
    EXPECT_EQ(reuse.Value(0), TVariant(1));
    // Unlike SetSize, Reset clears the values even when the size stays at 1.
    reuse.Reset(1);
    EXPECT_EQ(reuse.Size(), 1);
    EXPECT_TRUE(reuse.Value(0).IsUnassigned());
}

TEST(SQLParams, CopiesShareTheValuesUntilResized) {
    TSQLParams a(2);
    // A copy shares its values with the source, so b's Add is read back through a.
    TSQLParams b = a;
    b.Add(0, "shared");
    EXPECT_EQ(a.Value(0), TVariant("shared"));
    // Reset gives b values of its own, so from here on b's writes no longer reach a.
    b.Reset(2);
    b.Add(1, 5);
    EXPECT_TRUE(a.Value(1).IsUnassigned());
}

// Each :name becomes $n, numbered by its place in the text, so a repeated :a gets $3 and not $1
// again. A trailing semicolon and blanks are dropped, and EXECUTE PROCEDURE becomes SELECT * FROM.
// Colons and keywords inside casts, slices, quoted text, E'' escapes, identifiers, comments and $$
// bodies stay as written.
TEST(Statement, Rewriting) {
    struct Case {
        const char* sql;
        const char* sent;
        std::vector<std::string> markers;
    } cases[] = {
        {"EXECUTE PROCEDURE ksm_GetListCounts(:userid);", "SELECT * FROM ksm_GetListCounts($1)", {"userid"}},
        {"execute  procedure\r\n x(:a, :b, :a)  ;  ", "SELECT * FROM\r\n x($1, $2, $3)", {"a", "b", "a"}},
        {"EXECUTE PROCEDURE ksm_CreateDebugLoggingTableIfNecessary()",
         "SELECT * FROM ksm_CreateDebugLoggingTableIfNecessary()",
         {}},
        {"SELECT * FROM (EXECUTE PROCEDURE x(:a)) t ORDER BY c", "SELECT * FROM (SELECT * FROM x($1)) t ORDER BY c",
         {"a"}},
        {"SELECT :v::integer, ':no', 'it''s :no', \"Col:no\" FROM t",
         "SELECT $1::integer, ':no', 'it''s :no', \"Col:no\" FROM t",
         {"v"}},
        {"SELECT 'EXECUTE PROCEDURE x' AS s, E'\\' :no' -- :no\n/* :no */ FROM t WHERE a=:a",
         "SELECT 'EXECUTE PROCEDURE x' AS s, E'\\' :no' -- :no\n/* :no */ FROM t WHERE a=$1",
         {"a"}},
        {"SELECT a[1:2], $$ :no $$ FROM myexecute procedure", "SELECT a[1:2], $$ :no $$ FROM myexecute procedure", {}},
        {"SELECT ';'", "SELECT ';'", {}},
        {"SELECT /* a /* :no */ :no */ :a, 'x''y\\' :b", "SELECT /* a /* :no */ :no */ $1, 'x''y\\' $2", {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TFDConnection::RewriteStatement(c.sql), c.sent) << c.sql;
        // Names come back in order of appearance, repeats included, so entry n-1 names the value
        // bound to $n.
        EXPECT_EQ(TFDConnection::MarkerNames(c.sql), c.markers) << c.sql;
    }
}

class StatementOnServer : public dbtest::DbFixture {};

TEST_F(StatementOnServer, ProcedureCallsAndSelectionsFromThemRun) {
    auto session = NewSession();
    TSQLParams none(0);
    auto created = session->ExecuteQuery(none, "EXECUTE PROCEDURE ksm_CreateDebugLoggingTableIfNecessary();");
    EXPECT_EQ(created->FieldByName("resultstatus").AsInteger(), 0);

    // A plain statement over a procedure, its columns named unquoted in
    // mixed case, runs as written.
    TSQLParams user(1);
    user.Add(0, 1);
    auto rights = session->ExecuteQuery(
        user, "SELECT a.* FROM (EXECUTE PROCEDURE ksm_GetUserMobileRights3(:UserID)) AS a ORDER BY QuorvexMenu;");
    ASSERT_EQ(rights->RecordCount(), 1);
    EXPECT_EQ(rights->FieldByName("CustomersMenu").AsInteger(), 1);
    auto companies = session->ExecuteQuery(
        none, "SELECT a.CompanyName FROM (EXECUTE PROCEDURE ksm_GetCompanyNamesForLogin_Lookup()) AS a "
              "WHERE a.CompanyNumber IN (1, 2) ORDER BY CompanyName DESC;");
    ASSERT_EQ(companies->RecordCount(), 2);
    EXPECT_EQ(companies->FieldByName("CompanyName").AsString(), "Sample Builders");

    TSQLParams p(2);
    p.Add(0, 41);
    p.Add(1, "a:b 'c'");
    // The value holding a colon and quotes is bound as $2, not spliced into the text. The :x in
    // the literal is no marker, so two values match two markers.
    auto r = session->ExecuteQuery(p, "SELECT :n::integer + 1 AS n, :s AS s, 'lit :x' AS l;");
    EXPECT_EQ(r->FieldByName("N").AsInteger(), 42);
    EXPECT_EQ(r->FieldByName("s").AsString(), "a:b 'c'");
    EXPECT_EQ(r->FieldByName("l").AsString(), "lit :x");

    // Block comments nest: the marker after the inner one is still comment.
    auto commented = session->FDConnection->Query("SELECT /* /* :x */ :y */ :v::integer AS v", {TVariant(3)});
    EXPECT_EQ(commented->FieldByName("v").AsInteger(), 3);
}

}  // namespace
