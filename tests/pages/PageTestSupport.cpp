#include "tests/pages/PageTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PageEnvironment);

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
    return IncDay(Sql("SELECT Day FROM demo_day")->Fields(0).AsDateTime(), offset);
}

TIWUserSession* UserSessionOf(const ks::testing::TWebTestDriver& driver) {
    TIWApplication* app = driver.Session();
    return app ? dynamic_cast<TIWUserSession*>(app->Data.get()) : nullptr;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool QpdfAccepts(const std::string& pdf) {
    char path[] = "/tmp/ks-report-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::ofstream(path, std::ios::binary) << pdf;
    const int status = std::system(("qpdf --check " + std::string(path) + " >/dev/null 2>&1").c_str());
    std::remove(path);
    return status == 0;
}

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

void SignIn(ks::testing::TWebTestDriver& driver, const std::string& login, const std::string& password,
            const std::string& company) {
    driver.Open();
    TryLogin(driver, login, password, company);
}

}  // namespace ks::pagetest
