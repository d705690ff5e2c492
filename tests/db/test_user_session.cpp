// The user session: its creation from data.ini, the debug log of the
// gateway and the catalogue lookup.
#include <chrono>

#include "tests/db/DbTestSupport.h"

using namespace ks;

namespace {

class UserSession : public dbtest::DbFixture {};

// Creation holds no connection; the session's own opens at sign-in.
TEST_F(UserSession, CreationArmsTheDeadlineAndSignInConnects) {
    // The test clock fixes "now", and the session's deadline below is read against it.
    const TDateTime now = EncodeDate(2024, 3, 4) + EncodeTime(10, 0, 0, 0);
    SetTestNow(now);
    auto session = std::make_unique<TIWUserSession>();
    // The session's own connection is created but stays closed until OpenSessionConnection is
    // called.
    EXPECT_FALSE(session->FDConnection->Opened());
    session->OpenSessionConnection();
    EXPECT_TRUE(session->FDConnection->Connected());
    EXPECT_EQ(session->FDConnection->Name, "BaseGlob0");
    EXPECT_EQ(session->TimerInterval, 10);
    // With the clock at 10:00:00 and a TimerInterval of 10, the deadline comes out at 10:09:00.
    EXPECT_EQ(FormatDateTime("hh:nn:ss", session->TimeoutAfterDateTime), "10:09:00");
    EXPECT_EQ(session->UserID, 0);
    EXPECT_FALSE(session->DebugLoggingEnabled);
}

TEST_F(UserSession, SecondPassOverDataIni) {
    // An empty address means TIMEOUTURL was not set, so the address is built later from each
    // request.
    const std::string fallback;  // the address is derived from each request
    struct Case {
        const char* name;
        TStringList lines;
        std::string url;
        bool debugTitles;
    } cases[] = {
        {"no lines", {}, fallback, false},
        {"lower-case key keeps the address", {"timeouturl=https://Example.COM/Login.html"},
         "https://Example.COM/Login.html", false},
        {"later address wins", {"TIMEOUTURL=https://a/", "TimeoutUrl=https://b/"}, "https://b/", false},
        {"debug titles 1", {"USEDEBUGTITLES=1"}, fallback, true},
        {"debug titles true", {"usedebugtitles=true"}, fallback, true},
        {"debug titles TRUE", {"UseDebugTitles=TRUE"}, fallback, true},
        {"yes does not parse", {"USEDEBUGTITLES=yes"}, fallback, false},
        {"an unparsed value leaves the switch", {"USEDEBUGTITLES=1", "USEDEBUGTITLES=yes"}, fallback, true},
        {"later value wins", {"USEDEBUGTITLES=1", "USEDEBUGTITLES=0"}, fallback, false},
        {"blank after the equals sign", {"USEDEBUGTITLES= true"}, fallback, false},
    };
    // Keys match in any case, and a later line overrides an earlier one. USEDEBUGTITLES takes 1,
    // true or TRUE. A value that fails to parse, such as yes or one with a blank after the equals
    // sign, leaves the previous setting as it was.
    for (const auto& c : cases) {
        // Restarting the controller with each case's lines keeps one case's settings from reaching
        // the next.
        StartController(c.lines);
        auto session = NewSession();
        EXPECT_EQ(session->TimeoutURL, c.url) << c.name;
        EXPECT_EQ(session->UseDebugTitles, c.debugTitles) << c.name;
    }
}

// TIMEOUTURL overrides; without it a session ends at the application's own
// page, at the address of the request that ends it.
TEST_F(UserSession, TimeoutAddressIsTheOverrideOrTheRequestsOwn) {
    TIWApplication app;
    app.SetRequest({"https", "mobile.example.com:443", "/kestrane", "", "/$/event", ""});
    TApplicationScope scope(&app);
    StartController({});
    // Without an override, the address is the request's application path plus /files/timeout.html,
    // with no scheme or host.
    EXPECT_EQ(NewSession()->TimeoutAddress(), "/kestrane/files/timeout.html");
    StartController({"TIMEOUTURL=https://portal.example/Signed-Out"});
    EXPECT_EQ(NewSession()->TimeoutAddress(), "https://portal.example/Signed-Out");
}

TEST_F(UserSession, SignInConnectionFailsWithTheOutageText) {
    // The password setting is scrambled with the environment's key, so only the wrong password
    // keeps the sign-in from succeeding.
    StartController({}, ScrambleSetting("not the password", ScrambleKeyFromEnvironment()));
    auto session = std::make_unique<TIWUserSession>();
    try {
        session->OpenSessionConnection();
        FAIL();
    } catch (const EDatabaseUnavailable& e) {
        // what() gives the fixed outage text shown to users, while Reason() keeps the server's own
        // message for diagnosis.
        EXPECT_STREQ(e.what(), kDatabaseUnreachable);
        EXPECT_NE(e.Reason().find("password authentication failed"), std::string::npos) << e.Reason();
    }
}

// A visitor's calls borrow a pooled connection until the end of the request.
TEST_F(UserSession, VisitorsBorrowFromTheLoginPool) {
    auto first = std::make_unique<TIWUserSession>();
    auto second = std::make_unique<TIWUserSession>();
    TSQLParams none(0);
    for (int round = 0; round < 3; ++round) {
        for (auto* session : {first.get(), second.get()})
            EXPECT_EQ(session->ExecuteQuery(none, "SELECT 1 AS one")->Fields(0).AsInteger(), 1);
        // Each session holds one pooled connection until its request ends, so two sessions hold
        // two.
        EXPECT_EQ(controller_->LoginPool->Lent(), 2);
        first->EndRequest();
        second->EndRequest();
        EXPECT_EQ(controller_->LoginPool->Lent(), 0);
    }
    // Over three rounds the pool creates at most two connections, so connections that were
    // returned are lent again.
    EXPECT_LE(controller_->LoginPool->Created(), 2);
    // Calls made before sign-in never open the session's own connection.
    EXPECT_FALSE(first->FDConnection->Opened());
}

// Past StatementTimeout the call fails with its own text; the session goes on.
TEST_F(UserSession, StatementTimeout) {
    // The StatementTimeout line sits in the [BaseGlob] section, so each statement may run for 1
    // second.
    StartController({"[BaseGlob]", "StatementTimeout=1"});
    auto session = NewSession();
    TSQLParams none(0);
    const auto started = std::chrono::steady_clock::now();
    try {
        session->ExecuteQuery(none, "SELECT pg_sleep(5) AS slept");
        FAIL();
    } catch (const EDatabaseTimeout& e) {
        EXPECT_STREQ(e.what(), kDatabaseTimeout);
    }
    // The sleep of 5 seconds is cut off well before it ends. The 4-second limit leaves room for
    // reconnecting and for a slow server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // The timeout ends only the statement, so the same session runs its next call.
    EXPECT_EQ(session->ExecuteQuery(none, "SELECT 2 AS two")->Fields(0).AsInteger(), 2);
}

// Each test reads back only the entries written after SetUp, identified by this run's user id and
// by LogIDs above the baseline.
class DebugLog : public dbtest::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (HasFatalFailure()) return;
        session_ = NewSession();
        // A user id of this run only, so that the entries read back are ours.
        session_->UserID = 700000 + static_cast<int>(getpid() % 100000);
        session_->CompanyID = 77;
        session_->EnsureDebugTableExistance();
        // COALESCE makes the baseline 0 when the table is empty, so every entry then counts.
        baseline_ = session_->FDConnection->Query("SELECT COALESCE(max(LogID), 0) AS id FROM debug_logging_data", {})
                        ->Fields(0)
                        .AsLargeInt();
    }
    void TearDown() override {
        session_.reset();
        DbFixture::TearDown();
    }
    std::unique_ptr<TClientDataSet> Entries() {
        return session_->FDConnection->Query(
            "SELECT StartTime, DurationMS, UserID, CompanyID, SQLStmt, Params FROM debug_logging_data "
            "WHERE UserID = :u AND LogID > :baseline ORDER BY LogID",
            {TVariant(static_cast<int32_t>(session_->UserID)), TVariant(baseline_)});
    }
    std::unique_ptr<TIWUserSession> session_;
    int64_t baseline_ = 0;
};

TEST_F(DebugLog, SuccessfulCallWritesOneEntry) {
    const TDateTime start = EncodeDate(2024, 3, 4) + EncodeTime(13, 5, 9, 123);
    SetTestNow(start);
    session_->DebugLoggingEnabled = true;
    TSQLParams one(1);
    one.Add(0, 5);
    // The logged text is the statement as written, with its :name markers, not the rewritten $n
    // form.
    session_->ExecuteQuery(one, "SELECT :userid::integer AS uid;");
    TSQLParams three(3);
    three.Add(0, int64_t{7});
    three.Add(1, 0.5);
    session_->ExecuteQuery(three, "SELECT :a::int8 AS a,\n:b::float8 AS b, :c::int AS c");
    session_->DebugLoggingEnabled = false;

    auto log = Entries();
    ASSERT_EQ(log->RecordCount(), 2);
    EXPECT_EQ(log->FieldByName("SQLStmt").AsString(), "Success: SELECT :userid::integer AS uid;\r\n");
    // Params has one CRLF-terminated line per marker: name, value, and the field type chosen from
    // the value's type.
    EXPECT_EQ(log->FieldByName("Params").AsString(), "userid : 5, ftInteger\r\n");
    // StartTime is the test clock's time, so it matches exactly, milliseconds included.
    EXPECT_EQ(log->FieldByName("StartTime").AsDateTime(), start);
    EXPECT_GE(log->FieldByName("DurationMS").AsInteger(), 0);
    EXPECT_EQ(log->FieldByName("CompanyID").AsInteger(), 77);
    log->Next();
    EXPECT_EQ(log->FieldByName("SQLStmt").AsString(),
              "Success: SELECT :a::int8 AS a,\r\n:b::float8 AS b, :c::int AS c\r\n");
    // The marker :c was never given a value, so its line shows an empty value and ftUnknown.
    EXPECT_EQ(log->FieldByName("Params").AsString(), "a : 7, ftLargeint\r\nb : 0.5, ftFloat\r\nc : , ftUnknown\r\n");
}

TEST_F(DebugLog, FailingCallIsLoggedThenRaised) {
    session_->DebugLoggingEnabled = true;
    TSQLParams p(2);
    p.Add(0, "abc");
    p.Add(1, true);
    const std::string sql = "EXECUTE PROCEDURE ksm_NoSuchProcedure(:name, :flag);";
    std::string message;
    try {
        session_->ExecuteQuery(p, sql);
        FAIL();
    } catch (const EDatabaseError& e) {
        message = e.what();
    }
    // The server sees the string and the boolean as unknown types, which is why its message lists
    // unknown twice.
    EXPECT_EQ(message, "function ksm_nosuchprocedure(unknown, unknown) does not exist");

    // More values than markers fails before the call and is not logged.
    TSQLParams tooMany(2);
    // Two values for one marker fail before the call is made. Nothing is logged, so only the first
    // failure's entry is counted below.
    EXPECT_THROW(session_->ExecuteQuery(tooMany, "SELECT :only AS v"), EDatabaseError);
    session_->DebugLoggingEnabled = false;

    auto log = Entries();
    ASSERT_EQ(log->RecordCount(), 1);
    // A failure's entry puts the server message after a blank line, in place of the success form's
    // trailing CRLF.
    EXPECT_EQ(log->FieldByName("SQLStmt").AsString(), "Failure: " + sql + "\r\n\r\n" + message);
    EXPECT_EQ(log->FieldByName("Params").AsString(), "name : abc, ftWideString\r\nflag : True, ftBoolean\r\n");
}

// Inside a transaction the failed call undoes only itself: its entry is
// written, the page sees the call's own message, and the transaction lives on.
TEST_F(DebugLog, FailingCallInsideATransaction) {
    session_->DebugLoggingEnabled = true;
    TSQLParams none(0);
    session_->FDConnection->StartTransaction();
    try {
        session_->ExecuteQuery(none, "SELECT 1/0 AS x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "division by zero");
    }
    // The failed call undid only itself, so the transaction stays usable for the next call.
    EXPECT_EQ(session_->ExecuteQuery(none, "SELECT 2 AS two")->Fields(0).AsInteger(), 2);
    session_->FDConnection->Commit();
    session_->DebugLoggingEnabled = false;

    auto log = Entries();
    // Both entries survive the commit, the failed call's included.
    ASSERT_EQ(log->RecordCount(), 2);
    EXPECT_EQ(log->FieldByName("SQLStmt").AsString(), "Failure: SELECT 1/0 AS x\r\n\r\ndivision by zero");
    log->Next();
    EXPECT_EQ(log->FieldByName("SQLStmt").AsString(), "Success: SELECT 2 AS two\r\n");
}

TEST_F(DebugLog, NothingIsLoggedWhileSwitchedOff) {
    TSQLParams none(0);
    session_->ExecuteQuery(none, "SELECT 1 AS one");
    // With logging off, even a successful call writes nothing.
    EXPECT_EQ(Entries()->RecordCount(), 0);
}

class Catalogue : public dbtest::DbFixture {};

TEST_F(Catalogue, ValidGlobalProcedure) {
    auto session = NewSession();
    EXPECT_TRUE(session->isValidGlobalProcedure("ksm_InsertDebugLoggingData"));
    // The lookup ignores case.
    EXPECT_TRUE(session->isValidGlobalProcedure("KSM_INSERTDEBUGLOGGINGDATA"));
    EXPECT_FALSE(session->isValidGlobalProcedure("ksm_NoSuchProcedure"));
    EXPECT_FALSE(session->isValidGlobalProcedure("crypt"));  // an extension's function is no procedure

    // Lost inside a transaction, the transaction is gone: the lookup fails
    // and answers false.
    session->FDConnection->StartTransaction();
    TerminateBackend(BackendPid(*session->FDConnection));
    // With the backend ended inside a transaction, the lookup answers false instead of throwing or
    // reconnecting.
    EXPECT_FALSE(session->isValidGlobalProcedure("ksm_InsertDebugLoggingData"));
    session->FDConnection->Rollback();
    // Outside a transaction the next call reconnects.
    EXPECT_TRUE(session->isValidGlobalProcedure("ksm_InsertDebugLoggingData"));

    session->FDConnection->Close();
    // After an explicit Close the lookup answers false and does not reopen the connection.
    EXPECT_FALSE(session->isValidGlobalProcedure("ksm_InsertDebugLoggingData"));
}

TEST_F(Catalogue, SessionReconnectsAfterTheServerClosedItsConnection) {
    auto session = NewSession();
    TSQLParams none(0);
    const int before = session->ExecuteQuery(none, "SELECT pg_backend_pid() AS pid")->Fields(0).AsInteger();
    TerminateBackend(before);
    // The server ended the first backend, so a new pid shows that the session reconnected before
    // running the call.
    const int after = session->ExecuteQuery(none, "SELECT pg_backend_pid() AS pid")->Fields(0).AsInteger();
    EXPECT_NE(after, before);
}

}  // namespace
