// The PostgreSQL connection: value binding, field conversions, errors,
// transactions with statement savepoints and reconnects.
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tests/db/DbTestSupport.h"

using namespace ks;

namespace {

// Each test gets its own connection, opened through SecondConnection on the fixture's controller.
class Connection : public dbtest::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // The base SetUp fails before any controller exists when no test database is named;
        // returning here keeps SecondConnection from running without one.
        if (HasFatalFailure()) return;
        conn_ = SecondConnection();
    }
    void TearDown() override {
        // The connection was opened on the controller's FDManager, so it is closed before the base
        // TearDown resets the controller.
        conn_.reset();
        DbFixture::TearDown();
    }
    std::unique_ptr<TFDConnection> conn_;
};

TEST_F(Connection, FieldConversions) {
    auto r = conn_->Query(
        "SELECT true AS b, false AS bf, 42::int2 AS i2, -7::int4 AS i4, 9000000000::int8 AS i8, 2.5::float8 AS f, "
        "0.1::float4 AS f4, 12.50::numeric(10,2) AS n, -3.5::numeric AS nh, DATE '2024-03-04' AS d, "
        "TIME '13:05:09.5' AS t, TIMESTAMP '2024-03-04 13:05:09.25' AS ts, TIMESTAMPTZ '2024-03-04 00:00:00' AS tz, "
        "'abc'::text AS s, 'Yes'::varchar AS vy, 'no'::text AS vn, ' 12'::text AS snum, 'x'::citext AS ci, "
        "NULL::int AS ni, NULL::text AS ns, NULL::boolean AS nb, '2024-03-04 08:30:00'::text AS sdt",
        {});
    ASSERT_EQ(r->RecordCount(), 1);
    // Each row gives a field's expected type, its string and its conversions; a missing boolean
    // likewise means AsBoolean must raise EConvertError.
    struct Case {
        const char* field;
        TFieldType type;
        const char* asString;
        std::optional<int> asInteger;  // nullopt: raises EConvertError
        std::optional<bool> asBoolean;
    } cases[] = {
        {"b", TFieldType::ftBoolean, "True", 1, true},
        {"bf", TFieldType::ftBoolean, "False", 0, false},
        {"i2", TFieldType::ftSmallint, "42", 42, true},
        {"i4", TFieldType::ftInteger, "-7", -7, true},
        {"i8", TFieldType::ftLargeint, "9000000000", std::nullopt, true},
        {"f", TFieldType::ftFloat, "2.5", 3, true},
        {"f4", TFieldType::ftFloat, "0.1", 0, true},
        {"n", TFieldType::ftBCD, "12.5", 13, true},
        {"nh", TFieldType::ftBCD, "-3.5", -4, true},
        {"d", TFieldType::ftDate, "3/4/2024", std::nullopt, std::nullopt},
        {"t", TFieldType::ftTime, "1:05:09 PM", std::nullopt, std::nullopt},
        {"ts", TFieldType::ftDateTime, "3/4/2024 1:05:09 PM", std::nullopt, std::nullopt},
        {"tz", TFieldType::ftDateTime, "3/4/2024", std::nullopt, std::nullopt},
        {"s", TFieldType::ftWideString, "abc", std::nullopt, std::nullopt},
        {"vy", TFieldType::ftWideString, "Yes", std::nullopt, true},
        {"vn", TFieldType::ftWideString, "no", std::nullopt, false},
        {"snum", TFieldType::ftWideString, " 12", 12, true},
        {"ci", TFieldType::ftWideString, "x", std::nullopt, std::nullopt},
        {"ni", TFieldType::ftInteger, "", 0, false},
        {"ns", TFieldType::ftWideString, "", 0, false},
        {"nb", TFieldType::ftBoolean, "", 0, false},
    };
    // The int8 value exceeds int and cannot be read with AsInteger. Floats and numerics round
    // halves away from zero: 2.5 gives 3 and -3.5 gives -4. Text converts only when it reads as a
    // number or a word such as "Yes" or "no". NULL fields give "", 0 and false instead of
    // throwing.
    for (const auto& c : cases) {
        TField& f = r->FieldByName(c.field);
        EXPECT_EQ(f.DataType(), c.type) << c.field;
        EXPECT_EQ(f.AsString(), c.asString) << c.field;
        if (c.asInteger) {
            EXPECT_EQ(f.AsInteger(), *c.asInteger) << c.field;
        } else {
            EXPECT_THROW(f.AsInteger(), EConvertError) << c.field;
        }
        if (c.asBoolean) {
            EXPECT_EQ(f.AsBoolean(), *c.asBoolean) << c.field;
        } else {
            EXPECT_THROW(f.AsBoolean(), EConvertError) << c.field;
        }
    }
    // AsLargeInt reads the int8 value that AsInteger refused.
    EXPECT_EQ(r->FieldByName("i8").AsLargeInt(), 9000000000);
    EXPECT_DOUBLE_EQ(r->FieldByName("f4").AsFloat(), 0.1);
    EXPECT_EQ(r->FieldByName("d").AsDateTime(), EncodeDate(2024, 3, 4));
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", r->FieldByName("ts").AsDateTime()), "13:05:09.250");
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", r->FieldByName("t").AsDateTime()), "13:05:09.500");
    // A text column that holds a date and a time still converts with AsDateTime.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", r->FieldByName("sdt").AsDateTime()), "2024-03-04 08:30");
    EXPECT_EQ(r->FieldByName("ni").AsFloat(), 0);
    EXPECT_EQ(r->FieldByName("ns").AsDateTime(), 0);
    EXPECT_TRUE(r->FieldByName("ns").IsNull());
    EXPECT_TRUE(r->FieldByName("ns").Value().IsNull());
    EXPECT_EQ(r->FieldByName("i8").Value(), TVariant(int64_t{9000000000}));
    // Field lookup ignores case: "B" finds column b.
    EXPECT_EQ(r->FieldByName("B").Value(), TVariant(true));
    // Checks only the message; the loop has already checked that AsInteger throws for "s".
    try {
        r->FieldByName("s").AsInteger();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(r->FindField("missing"), nullptr);
    try {
        r->FieldByName("missing");
        // FieldByName must throw for an unknown name, while FindField returns null.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'missing' not found");
    }
}

// Values bind to markers by position and carry no type of their own; the casts in the SQL give
// each value its type. The string comes back unchanged, so quotes and semicolons in a value are
// never read as SQL.
TEST_F(Connection, ValuesAreBoundUntypedByPosition) {
    auto r = conn_->Query(
        "SELECT :i::int + 1 AS i, :big::int8 AS big, :f::float8 = 0.1 AS f, :b::boolean AS b, :s AS s, "
        ":n::int IS NULL AS n, :u::text IS NULL AS u, :neg::float8 AS neg",
        {TVariant(41), TVariant(int64_t{-9000000000}), TVariant(0.1), TVariant(true), TVariant("O'Brien; --"),
         TVariant::Null(), TVariant(), TVariant(-1e-7)});
    EXPECT_EQ(r->FieldByName("i").AsInteger(), 42);
    EXPECT_EQ(r->FieldByName("big").AsLargeInt(), -9000000000);
    EXPECT_TRUE(r->FieldByName("f").AsBoolean());
    EXPECT_TRUE(r->FieldByName("b").AsBoolean());
    EXPECT_EQ(r->FieldByName("s").AsString(), "O'Brien; --");
    // Both TVariant::Null() and an empty TVariant arrive as SQL NULL.
    EXPECT_TRUE(r->FieldByName("n").AsBoolean());
    EXPECT_TRUE(r->FieldByName("u").AsBoolean());
    EXPECT_DOUBLE_EQ(r->FieldByName("neg").AsFloat(), -1e-7);

    // The number of values must match the number of markers; one too many or one too few fails.
    EXPECT_THROW(conn_->Query("SELECT :a AS a", {TVariant(1), TVariant(2)}), EDatabaseError);
    EXPECT_THROW(conn_->Query("SELECT :a AS a, :b AS b", {TVariant(1)}), EDatabaseError);
}

TEST_F(Connection, DatasetNavigation) {
    auto r = conn_->Query("SELECT g AS n, 'Row' || g AS name FROM generate_series(1, 3) g ORDER BY g", {});
    // A fresh result stands on its first row.
    EXPECT_TRUE(r->Bof());
    EXPECT_EQ(r->RecNo(), 1);
    int sum = 0;
    for (r->First(); !r->Eof(); r->Next()) sum += r->FieldByName("n").AsInteger();
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(r->FieldByName("n").AsInteger(), 3);  // Eof stays on the last row
    // Found with loCaseInsensitive although the stored text is "Row2"; the plain Locate below
    // fails and leaves the position on row 2.
    EXPECT_TRUE(r->Locate("name", "row2", {loCaseInsensitive}));
    EXPECT_EQ(r->RecNo(), 2);
    EXPECT_FALSE(r->Locate("name", "row2"));
    EXPECT_EQ(r->RecNo(), 2);
    // Last leaves Eof set here, and Prior steps back from there to row 2.
    r->Last();
    EXPECT_TRUE(r->Eof());
    r->Prior();
    EXPECT_EQ(r->FieldByName("n").AsInteger(), 2);

    // An empty result is at Eof with RecNo 0; its fields read as null and convert to 0.
    auto empty = conn_->Query("SELECT 1 AS n WHERE false", {});
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->Eof());
    EXPECT_EQ(empty->RecNo(), 0);
    EXPECT_TRUE(empty->FieldByName("n").IsNull());
    EXPECT_EQ(empty->FieldByName("n").AsInteger(), 0);
}

// A fetched result orders by its columns' types and takes edits like an
// in-memory table.
TEST_F(Connection, QueryResultSortsAndTakesEdits) {
    auto r = conn_->Query(
        "SELECT * FROM (VALUES ('job 9', DATE '2024-03-10', 10::int8, 2.50::numeric, TIMESTAMP '2024-03-10 08:00'),"
        " ('Job 9', DATE '2024-03-09', 9, 10, TIMESTAMP '2024-03-10 07:30'),"
        " ('job 10', DATE '2024-03-10', 100, -1, NULL)) v (job, workdate, pmid, hours, started)",
        {});
    // Index names match the columns regardless of case. Job compares without regard to case, so
    // "job 10" comes before both "job 9" rows because '1' sorts before '9'. Those two rows tie and
    // fall to WorkDate, 03-09 before 03-10, which gives PMIDs 100, 9, 10.
    r->IndexFieldNames("Job;WorkDate;PMID");
    std::string order;
    for (r->First(); !r->Eof(); r->Next()) order += r->FieldByName("PMID").AsString() + " ";
    EXPECT_EQ(order, "100 9 10 ");
    // Hours sorts as a number, and -1 (PMID 100) is the lowest.
    r->IndexFieldNames("Hours");
    r->First();
    EXPECT_EQ(r->FieldByName("PMID").AsInteger(), 100);
    r->IndexFieldNames("Started");
    r->First();
    EXPECT_EQ(r->FieldByName("PMID").AsInteger(), 100);  // null first
    r->Next();
    EXPECT_EQ(r->FieldByName("PMID").AsInteger(), 9);

    // Matches the int8 PMID column against the string "10".
    ASSERT_TRUE(r->Locate("Job;PMID", {TVariant("job 9"), TVariant("10")}));
    r->Edit();
    r->FieldByName("Hours").AsString("3.75");
    r->FieldByName("Started").AsDateTime(EncodeDate(2024, 3, 10) + EncodeTime(6, 15, 0, 0));
    r->FieldByName("Job").Clear();
    r->FieldByName("PMID").AsLargeInt(5000000000);
    // After Post the row moves by the Started index: the null row (PMID 100) stays first and 06:15
    // now comes before 07:30, so the edited row is second.
    r->Post();
    EXPECT_EQ(r->FieldByName("Hours").AsString(), "3.75");
    EXPECT_EQ(r->FieldByName("Started").AsString(), "3/10/2024 6:15:00 AM");
    EXPECT_TRUE(r->FieldByName("Job").IsNull());
    EXPECT_EQ(r->FieldByName("PMID").AsLargeInt(), 5000000000);
    EXPECT_EQ(r->RecNo(), 2);  // its new place by start time
}

TEST_F(Connection, ServerErrorsCarryThePrimaryMessage) {
    struct Case {
        const char* sql;
        const char* message;
    } cases[] = {
        {"SELECT 1/0", "division by zero"},
        {"EXECUTE PROCEDURE ksm_NoSuchProcedure(:a);", "function ksm_nosuchprocedure(unknown) does not exist"},
        {"SELEKT 1", "syntax error at or near \"SELEKT\""},
    };
    for (const auto& c : cases) {
        // MarkerNames counts the statement's markers so that each one gets a value.
        // ksm_NoSuchProcedure(:a) needs one value, and because that value is bound untyped the
        // server reports its type as unknown.
        std::vector<TVariant> values(TFDConnection::MarkerNames(c.sql).size(), TVariant(1));
        try {
            conn_->Query(c.sql, values);
            ADD_FAILURE() << c.sql;
        } catch (const EDatabaseError& e) {
            // Only the server's primary message is expected, with nothing added to it.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The connection is still usable.
    EXPECT_EQ(conn_->Query("SELECT 5 AS v", {})->Fields(0).AsInteger(), 5);
}

TEST_F(Connection, TransactionsCommitOrLeaveNothing) {
    // A temporary table belongs to this connection. count runs on the same connection and
    // therefore sees rows that are not yet committed.
    conn_->ExecSQL("CREATE TEMP TABLE tx_probe (v integer)");
    auto count = [&] { return conn_->Query("SELECT count(*) AS c FROM tx_probe", {})->Fields(0).AsInteger(); };

    conn_->StartTransaction();
    EXPECT_TRUE(conn_->InTransaction());
    conn_->ExecSQL("INSERT INTO tx_probe VALUES (:v)", {TVariant(1)});
    conn_->ExecSQL("INSERT INTO tx_probe VALUES (:v)", {TVariant(2)});
    EXPECT_EQ(count(), 2);
    conn_->Rollback();
    EXPECT_FALSE(conn_->InTransaction());
    EXPECT_EQ(count(), 0);

    conn_->StartTransaction();
    conn_->ExecSQL("INSERT INTO tx_probe VALUES (3)");
    conn_->Commit();
    EXPECT_EQ(count(), 1);

    // A failed statement undoes only itself: the transaction goes on, its
    // other statements commit, and the caller sees the statement's own error.
    conn_->StartTransaction();
    conn_->ExecSQL("INSERT INTO tx_probe VALUES (4)");
    try {
        // The whole statement fails, so 5 is not kept even though its row was valid.
        conn_->ExecSQL("INSERT INTO tx_probe VALUES (5), (1/0)");
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "division by zero");
    }
    EXPECT_TRUE(conn_->InTransaction());
    conn_->ExecSQL("INSERT INTO tx_probe VALUES (6)");
    conn_->Commit();
    EXPECT_EQ(conn_->Query("SELECT string_agg(v::text, ',' ORDER BY v) AS s FROM tx_probe", {})->Fields(0).AsString(),
              "3,4,6");
}

// The text a caller gets when the connection is lost during a call or while its transaction was
// open.
const char* const kLost =
    "The connection to the database was lost. Your last change may not have been saved; please check it and try again.";

// A server process ended while the connection was idle is found before the
// next statement is sent: outside a transaction the call runs on a new
// connection; inside one the transaction is gone, which the call reports.
TEST_F(Connection, DeadIdleConnectionIsReplacedBeforeTheCall) {
    const int before = BackendPid(*conn_);
    TerminateBackend(before);
    // The next call, made outside a transaction, runs on a new server process.
    const int after = BackendPid(*conn_);
    EXPECT_NE(after, before);
    EXPECT_TRUE(conn_->Connected());

    conn_->StartTransaction();
    TerminateBackend(BackendPid(*conn_));
    try {
        conn_->Query("SELECT 1 AS one", {});
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), kLost);
    }
    EXPECT_FALSE(conn_->InTransaction());
    // Rollback after the lost transaction does not throw, and the following query reconnects.
    EXPECT_NO_THROW(conn_->Rollback());
    EXPECT_EQ(conn_->Query("SELECT 1 AS one", {})->Fields(0).AsInteger(), 1);
}

// A connection that breaks while a write is running may have stored it: the
// call is reported, not run again, and the next call reconnects.
TEST_F(Connection, LostWhileAWriteRunsIsReportedNotRepeated) {
    // Creates the debug logging table that the statement below writes into.
    conn_->ExecSQL("EXECUTE PROCEDURE ksm_CreateDebugLoggingTableIfNecessary()");
    const std::string marker = "in flight " + std::to_string(getpid());
    const int pid = BackendPid(*conn_);
    // Polls up to 200 times, 20 ms apart, until conn_'s server process is in pg_sleep, then ends
    // that process so the loss falls while the statement runs. If the polls run out, it ends the
    // process anyway.
    std::thread killer([&] {
        auto admin = SecondConnection();
        for (int i = 0; i < 200; ++i) {
            auto r = admin->Query("SELECT count(*) AS c FROM pg_stat_activity WHERE pid = :p AND wait_event = 'PgSleep'",
                                  {TVariant(static_cast<int32_t>(pid))});
            if (r->Fields(0).AsInteger() > 0) break;
            usleep(20000);
        }
        admin->Query("SELECT pg_terminate_backend(:pid, 5000)", {TVariant(static_cast<int32_t>(pid))});
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        // In this one statement the insert runs before the 4-second sleep, so ending the process
        // mid-sleep cuts off a write that has already started.
        conn_->Query("SELECT pg_sleep(4) FROM ksm_InsertDebugLoggingData(now()::timestamp, 0, 0, 0, :m, '')",
                     {TVariant(marker)});
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), kLost);
    }
    killer.join();
    // A full run sleeps 4 seconds, so finishing sooner shows that the statement was cut off and
    // not sent again.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));  // no second run
    EXPECT_FALSE(conn_->Connected());
    // Runs on a new connection; the marker row is absent because the ended statement never
    // committed.
    EXPECT_EQ(conn_->Query("SELECT count(*) AS c FROM debug_logging_data WHERE sqlstmt = :m", {TVariant(marker)})
                  ->Fields(0)
                  .AsInteger(),
              0);
    EXPECT_NE(BackendPid(*conn_), pid);
}

// The user reads the outage text; the server's message is the reason for the log.
TEST_F(Connection, OpenFailsWithTheOutageTextAndTheServersReason) {
    // Rewrites the configuration with a scrambled wrong password and starts a new controller on
    // it.
    StartController({}, ScrambleSetting("wrong password", ScrambleKeyFromEnvironment()));
    TFDConnection c;
    c.ConnectionDefName = "BaseGlob";
    try {
        c.Open(controller_->FDManager);
        FAIL();
    } catch (const EDatabaseUnavailable& e) {
        // The user sees the fixed outage text. Reason keeps the server's message for the log and
        // must not contain the password that was tried.
        EXPECT_STREQ(e.what(), kDatabaseUnreachable);
        EXPECT_NE(e.Reason().find("password authentication failed"), std::string::npos) << e.Reason();
        EXPECT_EQ(e.Reason().find("wrong password"), std::string::npos);
    }
    EXPECT_FALSE(c.Connected());
    // A connection that never opened refuses queries with EDatabaseError.
    EXPECT_THROW(c.Query("SELECT 1", {}), EDatabaseError);
}

}  // namespace
