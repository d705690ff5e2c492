/*
 * Holds the helpers the page tests share. A gtest global environment starts the web dispatcher
 * before the first test and stops it after the last. Sql, SqlExec and SqlInt run statements on one
 * lazily opened connection, reopened whenever it is missing or has dropped. The PDF helpers pull
 * each page's lines out of report-writer output and turn WinAnsi bytes into UTF-8.
 * CleanReportFolder and SlowProcedure set their state up in the constructor and undo it in the
 * destructor. SignIn opens a session, then posts the login page through TryLogin.
 */
#include "tests/pages/PageTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/ReportFiles.h"
#include "core/ServerController.h"

namespace ks::pagetest {

namespace {

// Starts the application once for the whole test program.
class PageEnvironment : public ::testing::Environment {
public:
    void SetUp() override { TWebDispatcher::Start(); }
    void TearDown() override { TWebDispatcher::Stop(); }
};

// Registering at static initialisation hands the environment to gtest, which owns it. The variable
// exists only so that the call runs.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PageEnvironment);

// The static connection lives for the whole program. It is rebuilt only when it is absent or no
// longer connected.
TFDConnection& TestConnection() {
    static std::unique_ptr<TFDConnection> connection;
    if (!connection || !connection->Connected()) {
        connection = std::make_unique<TFDConnection>();
        connection->ConnectionDefName = "BaseGlob";
        connection->Open(CurrentServerController()->FDManager);
    }
    return *connection;
}

}  // namespace

std::unique_ptr<TClientDataSet> Sql(const std::string& sql, const std::vector<TVariant>& values) {
    return TestConnection().Query(sql, values);
}

void SqlExec(const std::string& sql, const std::vector<TVariant>& values) { TestConnection().ExecSQL(sql, values); }

int SqlInt(const std::string& sql, const std::vector<TVariant>& values) {
    return Sql(sql, values)->Fields(0).AsInteger();
}

TDateTime DemoDay(int offset) {
    // Takes Day from the first row of demo_day and adds offset days; an offset of -1 gives the day
    // before it.
    return IncDay(Sql("SELECT Day FROM demo_day")->Fields(0).AsDateTime(), offset);
}

TIWUserSession* UserSessionOf(const ks::testing::TWebTestDriver& driver) {
    TIWApplication* app = driver.Session();
    // Returns null when there is no session, and also when the session's data is of another type,
    // because dynamic_cast yields null then.
    return app ? dynamic_cast<TIWUserSession*>(app->Data.get()) : nullptr;
}

std::string FileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty stream, hence "".
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool QpdfAccepts(const std::string& pdf) {
    // mkstemp replaces the X's and creates the file. The descriptor is closed, and the file is
    // rewritten by name.
    char path[] = "/tmp/ks-report-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::ofstream(path, std::ios::binary) << pdf;
    // A nonzero status, whether qpdf found a fault or could not run at all, gives false.
    const int status = std::system(("qpdf --check " + std::string(path) + " >/dev/null 2>&1").c_str());
    std::remove(path);
    return status == 0;
}

namespace {

// A WinAnsi byte in UTF-8.
std::string WinAnsiToUtf8(unsigned char c) {
    static const char16_t k80to9F[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E,
        0x0178};
    // Bytes 0x80 to 0x9F are looked up in the table. Every other byte is used directly as its code
    // point.
    const unsigned code = c >= 0x80 && c < 0xA0 ? k80to9F[c - 0x80] : c;
    if (code < 0x80) return std::string(1, static_cast<char>(code));
    // For example, 0xE9: 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9, giving two bytes.
    if (code < 0x800) return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    // The table holds only 16-bit values, so no result needs four bytes.
    return {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
}

// The text of a PDF string literal's body.
std::string PdfString(const std::string& body) {
    std::string text;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            text += WinAnsiToUtf8(static_cast<unsigned char>(body[i]));
        } else if (i + 3 < body.size() && std::isdigit(static_cast<unsigned char>(body[i + 1]))) {
            text += WinAnsiToUtf8(static_cast<unsigned char>(std::stoi(body.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else if (i + 1 < body.size()) {
            text += body[++i];
        }
    }
    return text;
}

}  // namespace

std::vector<std::vector<std::string>> PdfPageLines(const std::string& pdf) {
    // A page's lines lie between the body's start and the page number's text
    // object; a bold line is set in 11 points.
    static const std::regex body("13 TL\n50 716 Td\n([\\s\\S]*?)ET\nBT\n/F1 8 Tf");
    // Group 1 catches an optional switch to the bold 11-point font just before the text show.
    // Group 2 is the string body, which may hold escaped characters, parentheses included.
    static const std::regex line("(/F2 11 Tf\\n)?\\(((?:[^\\\\()]|\\\\.)*)\\) Tj");
    std::vector<std::vector<std::string>> pages;
    // Each body match adds one page, even when it holds no lines.
    for (std::sregex_iterator page(pdf.begin(), pdf.end(), body), end; page != end; ++page) {
        pages.emplace_back();
        const std::string content = (*page)[1];
        for (std::sregex_iterator l(content.begin(), content.end(), line); l != end; ++l) {
            pages.back().push_back(((*l)[1].matched ? "# " : "") + PdfString((*l)[2]));
        }
    }
    return pages;
}

// Removing the folder first and recreating it means each test starts with an existing, empty
// folder. The destructor removes it entirely.
CleanReportFolder::CleanReportFolder(int userID) : folder(UserReportFolder(userID)) {
    std::filesystem::remove_all(folder);
    ForceReportFolder(folder);
}

CleanReportFolder::~CleanReportFolder() { std::filesystem::remove_all(folder); }

void TryLogin(ks::testing::TWebTestDriver& driver, const std::string& login, const std::string& password,
              const std::string& company) {
    driver.Select("CompanyCB", company);
    driver.Set("UserIDEdit", login);
    driver.Set("PasswordEdit", password);
    driver.Click("LoginBtn");
}

void BackDiscarding(ks::testing::TWebTestDriver& driver) {
    driver.Set("Action", "backButton");
    driver.Async("Action", "click", {{"discard", "1"}});
}

SlowProcedure::SlowProcedure(const ks::testing::TWebTestDriver& driver, const std::string& procedure)
    : connection_(UserSessionOf(driver)->FDConnection.get()), schema_("ks_slow_" + std::to_string(getpid())) {
    SqlExec("CREATE SCHEMA IF NOT EXISTS " + schema_);
    // Builds one CREATE FUNCTION per public overload of the name, with the same arguments and
    // result and a body that only sleeps 60 seconds. The name is compared after lower().
    auto shadows = Sql(
        "SELECT format('CREATE OR REPLACE FUNCTION %I.%I(%s) RETURNS %s LANGUAGE plpgsql AS "
        "$f$BEGIN PERFORM pg_sleep(60); END$f$', CAST(:schema AS text), p.proname, pg_get_function_arguments(p.oid), "
        "pg_get_function_result(p.oid)) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
        "WHERE n.nspname = 'public' AND p.proname = lower(:name)",
        {schema_, procedure});
    // A name with no function fails the test but still builds the guard, so the destructor's
    // cleanup runs.
    EXPECT_FALSE(shadows->IsEmpty()) << procedure;
    for (shadows->First(); !shadows->Eof(); shadows->Next()) SqlExec(shadows->Fields(0).AsString());
    // Both settings go to the session's own connection, so only the page meets the shadows. The
    // 100 ms time-out cancels every call well before the sleep ends.
    connection_->ExecSQL("SET search_path = " + schema_ + ", public");
    connection_->ExecSQL("SET statement_timeout = 100");
}

SlowProcedure::~SlowProcedure() {
    // The settings are reset only on a live connection. The schema, with its functions through
    // CASCADE, is dropped on the test connection in either case.
    if (connection_->Connected()) {
        connection_->ExecSQL("RESET search_path");
        connection_->ExecSQL("RESET statement_timeout");
    }
    SqlExec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
}

void SignIn(ks::testing::TWebTestDriver& driver, const std::string& login, const std::string& password,
            const std::string& company) {
    driver.Open();
    // TryLogin fills the login page that Open brought up, so these two calls must run in this
    // order.
    TryLogin(driver, login, password, company);
}

}  // namespace ks::pagetest
