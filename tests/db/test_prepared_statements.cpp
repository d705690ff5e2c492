// Prepared statements of a connection: a text sent again is prepared in the
// same round trip as its call, kept within the connection's limit, prepared
// anew when a procedure it calls was reloaded with other result columns,
// and never confused by statements that drop prepared statements.
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/db/DbTestSupport.h"

using namespace ks;

namespace {

class PreparedStatements : public dbtest::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (HasFatalFailure()) return;
        conn_ = SecondConnection();
        loader_ = SecondConnection();
        static int counter = 0;
        probe_ = "ks_probe_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        call_ = "EXECUTE PROCEDURE " + probe_ + "(:p);";
        loader_->ExecSQL("CREATE FUNCTION " + probe_ +
                         "(p integer) RETURNS TABLE (a integer) LANGUAGE sql AS $$ SELECT p $$");
    }

    void TearDown() override {
        if (loader_) loader_->ExecSQL("DROP FUNCTION IF EXISTS " + probe_ + "(integer)");
        conn_.reset();
        loader_.reset();
        DbFixture::TearDown();
    }

    // The procedure loaded again with a second result column, in one
    // transaction as the database's loader does it.
    void ReloadWithSecondColumn() {
        loader_->StartTransaction();
        loader_->ExecSQL("DROP FUNCTION " + probe_ + "(integer)");
        loader_->ExecSQL("CREATE FUNCTION " + probe_ +
                         "(p integer) RETURNS TABLE (a integer, b text) LANGUAGE sql AS $$ SELECT p, 'second'::text $$");
        loader_->Commit();
    }

    std::unique_ptr<TClientDataSet> Probe(TFDConnection& c, int value) { return c.Query(call_, {TVariant(value)}); }

    // A text of its own for each look at the server's prepared statements:
    // a text sent once is never prepared, so the look changes nothing.
    static std::string Once(const std::string& sql) {
        static int looks = 0;
        return sql + " /* look " + std::to_string(++looks) + " */";
    }

    // Executions of the connection's prepared statement of a text; -1 when
    // the text is not prepared.
    static int Executions(TFDConnection& c, const std::string& sql) {
        auto r = c.Query(Once("SELECT COALESCE(sum(generic_plans + custom_plans), -1) AS n FROM pg_prepared_statements "
                              "WHERE statement = :s"),
                         {TVariant(TFDConnection::RewriteStatement(sql))});
        return r->Fields(0).AsInteger();
    }

    static std::vector<std::string> PreparedTexts(TFDConnection& c) {
        auto r = c.Query(Once("SELECT statement FROM pg_prepared_statements ORDER BY statement"), {});
        std::vector<std::string> texts;
        for (r->First(); !r->Eof(); r->Next()) texts.push_back(r->Fields(0).AsString());
        return texts;
    }

    std::unique_ptr<TFDConnection> conn_;
    std::unique_ptr<TFDConnection> loader_;  // reloads the procedure
    std::string probe_, call_;
};

// The first call goes unprepared; the second prepares and executes in one
// round trip; later calls execute the prepared statement.
TEST_F(PreparedStatements, ASecondCallPreparesInTheSameRoundTrip) {
    const std::string sql = "SELECT :v::int + 1 AS n";
    auto roundTrips = [&](int value) {
        conn_->ResetStatistics();
        EXPECT_EQ(conn_->Query(sql, {TVariant(value)})->Fields(0).AsInteger(), value + 1);
        return conn_->Statistics().RoundTrips;
    };
    EXPECT_EQ(roundTrips(1), 1);
    EXPECT_EQ(Executions(*conn_, sql), -1);
    EXPECT_EQ(roundTrips(2), 1);
    EXPECT_EQ(Executions(*conn_, sql), 1);
    EXPECT_EQ(roundTrips(3), 1);
    EXPECT_EQ(roundTrips(4), 1);
    EXPECT_EQ(Executions(*conn_, sql), 3);

    // Inside a transaction too: savepoint, statement and release in one.
    conn_->StartTransaction();
    EXPECT_EQ(roundTrips(5), 1);
    conn_->Commit();
    EXPECT_EQ(Executions(*conn_, sql), 4);
}

// A procedure dropped and created again with other result columns: the
// server refuses to bind the old statement, so the call did not run; it is
// prepared again and run once more, and the old statement deallocated.
TEST_F(PreparedStatements, AReloadedProcedureIsPreparedAgainOutsideATransaction) {
    Probe(*conn_, 1);
    Probe(*conn_, 2);
    ASSERT_EQ(Executions(*conn_, call_), 1);
    ReloadWithSecondColumn();

    conn_->ResetStatistics();
    auto r = Probe(*conn_, 3);
    EXPECT_EQ(conn_->Statistics().Statements, 1);
    EXPECT_EQ(conn_->Statistics().RoundTrips, 2);
    ASSERT_EQ(r->FieldCount(), 2);
    EXPECT_EQ(r->FieldByName("a").AsInteger(), 3);
    EXPECT_EQ(r->FieldByName("b").AsString(), "second");
    EXPECT_EQ(Executions(*conn_, call_), 1);  // one statement, the new one
    EXPECT_EQ(Probe(*conn_, 4)->FieldByName("b").AsString(), "second");
}

// Inside a transaction the statement runs under its savepoint: the refused
// statement undoes only itself, runs once more, and the transaction's other
// work commits. (A transaction sees a reload that was committed before it
// began.)
TEST_F(PreparedStatements, AReloadedProcedureIsPreparedAgainInsideATransaction) {
    conn_->ExecSQL("CREATE TEMP TABLE probe_rows (v integer)");
    Probe(*conn_, 1);
    Probe(*conn_, 2);
    ReloadWithSecondColumn();
    conn_->StartTransaction();
    conn_->ExecSQL("INSERT INTO probe_rows VALUES (:v)", {TVariant(1)});
    auto r = Probe(*conn_, 3);
    ASSERT_EQ(r->FieldCount(), 2);
    EXPECT_EQ(r->FieldByName("b").AsString(), "second");
    EXPECT_TRUE(conn_->InTransaction());
    conn_->ExecSQL("INSERT INTO probe_rows VALUES (:v)", {TVariant(2)});
    conn_->Commit();
    EXPECT_EQ(conn_->Query("SELECT string_agg(v::text, ',' ORDER BY v) AS s FROM probe_rows", {})->Fields(0).AsString(),
              "1,2");
    EXPECT_EQ(Executions(*conn_, call_), 1);
}

// A transaction opened with the caller's own SQL has no statement
// savepoint: the refused statement has ended it, so the call cannot run
// again. The failure is reported and the statement dropped; after the
// rollback the call prepares the new procedure.
TEST_F(PreparedStatements, InATransactionOfTheCallersOwnTheFailureIsReported) {
    Probe(*conn_, 1);
    Probe(*conn_, 2);
    ReloadWithSecondColumn();
    conn_->ExecSQL("BEGIN");
    try {
        Probe(*conn_, 3);
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cached plan must not change result type");
    }
    EXPECT_THROW(conn_->Query("SELECT 1 AS one", {}), EDatabaseError);  // the transaction is aborted
    conn_->ExecSQL("ROLLBACK");
    auto r = Probe(*conn_, 4);
    ASSERT_EQ(r->FieldCount(), 2);
    EXPECT_EQ(r->FieldByName("a").AsInteger(), 4);
    Probe(*conn_, 5);
    EXPECT_EQ(Executions(*conn_, call_), 2);  // the new statement's, the old one deallocated
}

// The session's debug log has one entry per call, the call run again after
// a reload included.
TEST_F(PreparedStatements, TheDebugLogHasAnEntryForEachCall) {
    auto session = NewSession();
    session->UserID = 710000 + static_cast<int>(getpid() % 100000);
    session->EnsureDebugTableExistance();
    const int64_t baseline =
        session->FDConnection->Query("SELECT COALESCE(max(LogID), 0) AS id FROM debug_logging_data", {})
            ->Fields(0)
            .AsLargeInt();
    session->DebugLoggingEnabled = true;
    TSQLParams p(1);
    p.Add(0, 7);
    for (int i = 0; i < 3; ++i) session->ExecuteQuery(p, call_);
    ReloadWithSecondColumn();
    EXPECT_EQ(session->ExecuteQuery(p, call_)->FieldCount(), 2);
    session->DebugLoggingEnabled = false;

    auto log = session->FDConnection->Query(
        "SELECT SQLStmt FROM debug_logging_data WHERE UserID = :u AND LogID > :b ORDER BY LogID",
        {TVariant(static_cast<int32_t>(session->UserID)), TVariant(baseline)});
    ASSERT_EQ(log->RecordCount(), 4);
    for (log->First(); !log->Eof(); log->Next())
        EXPECT_EQ(log->Fields(0).AsString(), "Success: " + call_ + "\r\n");
}

// At most the limit of statements stay prepared; the least recently used
// make room and are deallocated with the next call.
TEST_F(PreparedStatements, TheLeastRecentlyUsedMakeRoomWithinTheLimit) {
    conn_->PreparedStatementLimit(3);
    const std::string kept = "SELECT 0 AS n";
    conn_->Query(kept, {});
    for (int i = 1; i <= 10; ++i) {
        const std::string text = "SELECT " + std::to_string(i) + " AS n";
        EXPECT_EQ(conn_->Query(text, {})->Fields(0).AsInteger(), i);
        EXPECT_EQ(conn_->Query(text, {})->Fields(0).AsInteger(), i);
        EXPECT_EQ(conn_->Query(kept, {})->Fields(0).AsInteger(), 0);
    }
    EXPECT_EQ(PreparedTexts(*conn_), (std::vector<std::string>{"SELECT 0 AS n", "SELECT 10 AS n", "SELECT 9 AS n"}));

    // Inside a transaction the evicted wait for its end.
    conn_->StartTransaction();
    conn_->Query("SELECT 11 AS n", {});
    conn_->Query("SELECT 11 AS n", {});
    EXPECT_EQ(PreparedTexts(*conn_).size(), 4u);
    conn_->Commit();
    EXPECT_EQ(PreparedTexts(*conn_), (std::vector<std::string>{"SELECT 0 AS n", "SELECT 10 AS n", "SELECT 11 AS n"}));

    conn_->PreparedStatementLimit(0);
    EXPECT_TRUE(PreparedTexts(*conn_).empty());
    conn_->Query(kept, {});
    EXPECT_TRUE(PreparedTexts(*conn_).empty());
}

// DEALLOCATE and DISCARD are never prepared, and the statements they drop
// are prepared anew; a DEALLOCATE the connection cannot see (run by a
// procedure) makes the next call find its statement gone, which did not
// run: it is prepared again and run once more.
TEST_F(PreparedStatements, DroppedStatementsArePreparedAnew) {
    const std::string sql = "SELECT :v::int * 2 AS n";
    auto nameOf = [&] {
        auto r = conn_->Query("SELECT name FROM pg_prepared_statements WHERE statement = :s",
                              {TVariant(TFDConnection::RewriteStatement(sql))});
        return r->Fields(0).AsString();
    };
    const std::vector<std::string> drops = {
        "DEALLOCATE ALL", "deallocate prepare all", "DISCARD ALL", "DISCARD PLANS", "DEALLOCATE {name}",
        "DO $$ BEGIN EXECUTE 'DEALLOCATE ALL'; END $$",
    };
    for (const bool inTransaction : {false, true}) {
        for (std::string drop : drops) {
            if (inTransaction && drop.find("DISCARD ALL") != std::string::npos) continue;  // not allowed in one
            const std::string label = drop + (inTransaction ? " in a transaction" : "");
            conn_->Query(sql, {TVariant(1)});
            conn_->Query(sql, {TVariant(1)});
            if (const size_t at = drop.find("{name}"); at != std::string::npos) drop.replace(at, 6, nameOf());
            if (inTransaction) conn_->StartTransaction();
            conn_->ExecSQL(drop);
            if (drop.find("ks_p") == std::string::npos) conn_->ExecSQL(drop);  // a second time: never prepared
            EXPECT_EQ(conn_->Query(sql, {TVariant(21)})->Fields(0).AsInteger(), 42) << label;
            if (inTransaction) conn_->Commit();
            const std::vector<std::string> texts = PreparedTexts(*conn_);
            for (const std::string& text : texts) EXPECT_NE(text, drop) << label;
            EXPECT_EQ(Executions(*conn_, sql), 1) << label;
        }
    }
}

// A new connection has no prepared statements: after a reconnect a text
// sent before is prepared again with its next call.
TEST_F(PreparedStatements, AReconnectPreparesAgain) {
    Probe(*conn_, 1);
    Probe(*conn_, 2);
    const int before = BackendPid(*conn_);
    TerminateBackend(before);
    conn_->ResetStatistics();
    EXPECT_EQ(Probe(*conn_, 3)->FieldByName("a").AsInteger(), 3);
    EXPECT_EQ(conn_->Statistics().RoundTrips, 1);
    EXPECT_NE(BackendPid(*conn_), before);
    EXPECT_EQ(Executions(*conn_, call_), 1);
}

}  // namespace
