// Shared pieces of the page tests: the application runs once per test
// program against the database that "data.ini" beside the program names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/UserSessionUnit.h"
#include "platform/db/DB.h"
#include "tests/support/WebTestDriver.h"

namespace ks::pagetest {

// Runs a statement on a connection of its own (the application's role).
std::unique_ptr<TClientDataSet> Sql(const std::string& sql, const std::vector<TVariant>& values = {});
void SqlExec(const std::string& sql, const std::vector<TVariant>& values = {});
// The first column of the first row as an integer.
int SqlInt(const std::string& sql, const std::vector<TVariant>& values = {});

// A day of the demo data: offset days from the day it was loaded, from
// which its work dates count (not today's date, which a run across
// midnight moves).
TDateTime DemoDay(int offset);

// The user session of the driver's session.
TIWUserSession* UserSessionOf(const ks::testing::TWebTestDriver& driver);

// Opens a session and signs in through the login page.
void SignIn(ks::testing::TWebTestDriver& driver, const std::string& login, const std::string& password = "demo",
            const std::string& company = "Demo Construction");
// Posts one login attempt on the open login page.
void TryLogin(ks::testing::TWebTestDriver& driver, const std::string& login, const std::string& password,
              const std::string& company = "Demo Construction");

// Back, answering the question before changes are dropped with its
// second answer (discard), as the browser sends it.
void BackDiscarding(ks::testing::TWebTestDriver& driver);

// The whole content of a file ("" when it cannot be read).
std::string FileBytes(const std::string& path);
// Runs `qpdf --check` on the bytes; true when it finds no fault.
bool QpdfAccepts(const std::string& pdf);
// The lines below the title of each page of a PDF of the report writer, in
// UTF-8, a heading (set in bold) marked by a leading "# ".
std::vector<std::vector<std::string>> PdfPageLines(const std::string& pdf);

// Empties the user's report folder around a test.
struct CleanReportFolder {
    explicit CleanReportFolder(int userID);
    ~CleanReportFolder();
    std::string folder;
};

// While it lives, the driver's session calls procedure (every overload of
// the name) in vain: its call outlasts the session's statement time-out, so
// the page meets kDatabaseTimeout, however fast the machine. A shadow of
// the procedure that only sleeps stands first on the session's search path.
class SlowProcedure {
public:
    SlowProcedure(const ks::testing::TWebTestDriver& driver, const std::string& procedure);
    ~SlowProcedure();
    SlowProcedure(const SlowProcedure&) = delete;
    SlowProcedure& operator=(const SlowProcedure&) = delete;

private:
    TFDConnection* connection_;
    std::string schema_;
};

// Fixes the clock for one test and frees it again.
class TestClock {
public:
    explicit TestClock(TDateTime now) { SetTestNow(now); }
    ~TestClock() { ClearTestNow(); }
    void Set(TDateTime now) { SetTestNow(now); }
};

}  // namespace ks::pagetest
