// The server controller's start: paths, the first pass over data.ini and
// the connection definition it completes. No database is reached.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/KSUtils.h"
#include "core/ServerController.h"
#include "core/ServerDisk.h"

using namespace ks;

namespace {

// The key that every expected credential below is scrambled with, so the first-pass cases only
// come out as plain text if the controller reads data.ini with this same key.
const TScrambleKey kDefaultKey{0x4B7D, 0x9E37, 0x3A61};

// Produces the text a data.ini line stores, so the cases can state their credentials in plain
// form.
std::string Scrambled(const std::string& plain) { return ScrambleSetting(plain, kDefaultKey); }

class ServerControllerTest : public ::testing::Test {
protected:
    // The scramble variables are cleared before every test so the process environment plays no
    // part in how data.ini is read. The folder name carries the process id so separate runs do not
    // share files. FDDrivers.ini maps the KSPG driver named by WriteDataIni onto PG.
    void SetUp() override {
        unsetenv("KESTRANE_SCRAMBLE_KEY");
        unsetenv("KESTRANE_SCRAMBLE_MULTIPLIER");
        unsetenv("KESTRANE_SCRAMBLE_ADDEND");
        folder_ = testing::TempDir() + "ks_controller_" + std::to_string(getpid()) + "/";
        ForceDirectories(folder_);
        Write("FDDrivers.ini", "[KSPG]\nBaseDriverID=PG\n");
    }
    // Only the two ini files are deleted, and rmdir removes the folder only when nothing else is
    // left in it.
    void TearDown() override {
        DeleteFile(folder_ + "data.ini");
        DeleteFile(folder_ + "FDDrivers.ini");
        rmdir(folder_.c_str());
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream out(folder_ + name, std::ios::binary);
        out << text;
    }
    // The section's own lines end in CRLF; callers pass credential lines with the same endings, or
    // an empty string for a section with no credentials.
    void WriteDataIni(const std::string& credentialLines) {
        Write("data.ini", "[BaseGlob]\r\nDriverID=KSPG\r\nServer=127.0.0.1\r\n" + credentialLines);
    }
    // The library file is never created: the controller is given only its path, and the tests
    // expect the folders to be derived from it.
    std::string Library() const { return folder_ + "libkestrane.so"; }

    std::string folder_;
};

// Key matching in the first pass is exact. In 'key case differs' only User_Name=app counts, so the
// user is app and the password stays empty; in 'only other case' neither USER_NAME nor password is
// taken. A repeated key keeps its last value, and a key preceded by a space is not recognised.
TEST_F(ServerControllerTest, FirstPassTakesTheCredentials) {
    struct Case {
        const char* name;
        std::string lines;
        std::string user, password;
    } cases[] = {
        {"both", "User_Name=" + Scrambled("app") + "\r\nPassword=" + Scrambled("pw") + "\r\n", "app", "pw"},
        {"key case differs", "user_name=" + Scrambled("other") + "\r\nUser_Name=" + Scrambled("app") + "\r\n", "app", ""},
        {"only other case", "USER_NAME=" + Scrambled("other") + "\r\npassword=" + Scrambled("x") + "\r\n", "", ""},
        {"password first", "Password=" + Scrambled("pw") + "\r\nUser_Name=" + Scrambled("app") + "\r\n", "app", "pw"},
        {"later password wins",
         "Password=" + Scrambled("one") + "\r\nUser_Name=" + Scrambled("app") + "\r\nPassword=" + Scrambled("two") +
             "\r\n",
         "app", "two"},
        {"missing lines", "", "", ""},
        {"key not at the first character", " User_Name=" + Scrambled("app") + "\r\n", "", ""},
    };
    // Each case rewrites data.ini and builds a fresh controller, so no state carries from one case
    // to the next.
    for (const auto& c : cases) {
        WriteDataIni(c.lines);
        TIWServerController controller(Library());
        const auto params = controller.FDManager.ResolvedParams("BaseGlob");
        // The lookup ignores case and yields an empty string when the key is absent, so an empty
        // expectation means no credential under any spelling reached the resolved parameters with
        // a value.
        auto value = [&](const char* key) {
            for (const auto& [k, v] : params)
                if (SameText(k, key)) return v;
            return std::string();
        };
        EXPECT_EQ(value("User_Name"), c.user) << c.name;
        EXPECT_EQ(value("Password"), c.password) << c.name;
    }
}

// The block scope ends the controller's life, so the checks after it see the global template
// folder and current controller as its destruction leaves them.
TEST_F(ServerControllerTest, PathsAndSettings) {
    WriteDataIni("User_Name=" + Scrambled("app") + "\r\n");
    {
        // The long-path prefix is dropped from the project file, and each folder is derived from
        // the library's folder: wwwroot/ for content and wwwroot/templates/ for templates.
        TIWServerController controller("\\\\?\\" + Library());
        EXPECT_EQ(controller.ProjectFile(), Library());
        EXPECT_EQ(controller.ContentPath, folder_ + "wwwroot/");
        EXPECT_EQ(controller.TemplateDir, folder_ + "wwwroot/templates/");
        EXPECT_EQ(TemplateFolder(), folder_ + "wwwroot/templates/");
        // The data.ini written here sets none of these, so they are the values the controller
        // falls back to.
        EXPECT_EQ(controller.Port, 1621);
        EXPECT_EQ(controller.SessionTimeout, 10);
        EXPECT_EQ(controller.MasterTemplate, "masterTemplate.html");
        EXPECT_FALSE(controller.AllowMultipleSessionsPerUser);
        EXPECT_EQ(CurrentServerController(), &controller);
    }
    EXPECT_EQ(TemplateFolder(), "");
    EXPECT_EQ(CurrentServerController(), nullptr);
    // A name without the long-path prefix is kept whole.
    TIWServerController plain(Library());
    EXPECT_EQ(plain.ProjectFile(), Library());
}

// Three failures, each expected to name what is missing: no data.ini, then no driver file, then a
// data.ini without the BaseGlob section.
TEST_F(ServerControllerTest, ConfigurationErrorsNameWhatIsMissing) {
    try {
        TIWServerController controller(Library());
        ADD_FAILURE() << "no data.ini";
    } catch (const Exception& e) {
        // rfind from position 0 returns 0 only when the message starts with the text, so this
        // checks a prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + folder_ + "data.ini\"", 0), 0u) << e.what();
    }
    // A constructor that throws must leave no template folder registered.
    EXPECT_EQ(TemplateFolder(), "");

    WriteDataIni("");
    DeleteFile(folder_ + "FDDrivers.ini");
    try {
        TIWServerController controller(Library());
        ADD_FAILURE() << "no FDDrivers.ini";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(folder_ + "FDDrivers.ini"), std::string::npos) << e.what();
    }

    // The driver file is written back so that only the missing section can fail, and so TearDown
    // finds both files to delete.
    Write("FDDrivers.ini", "[KSPG]\nBaseDriverID=PG\n");
    Write("data.ini", "[Other]\nDriverID=KSPG\n");
    try {
        TIWServerController controller(Library());
        ADD_FAILURE() << "no BaseGlob";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("BaseGlob"), std::string::npos) << e.what();
    }
}

// The key is read regardless of case or of spaces around the equals sign. A unit suffix or a
// negative number makes the constructor throw, and an absent line gives the default, 2048.
TEST_F(ServerControllerTest, TheFloorOfFreeDiskSpaceComesFromDataIni) {
    struct Case {
        const char* line;
        int64_t megabytes;  // -1: refused
    } cases[] = {
        {"", kDefaultMinFreeDiskMB},
        {"MINFREEDISKMB=500\r\n", 500},
        {"MinFreeDiskMB = 0\r\n", 0},
        {"MINFREEDISKMB=2GB\r\n", -1},
        {"MINFREEDISKMB=-1\r\n", -1},
    };
    for (const Case& c : cases) {
        WriteDataIni(c.line);
        if (c.megabytes < 0) {
            EXPECT_THROW(TIWServerController controller(Library()), Exception) << c.line;
            continue;
        }
        TIWServerController controller(Library());
        EXPECT_EQ(controller.MinFreeDiskMB.load(), c.megabytes) << c.line;
    }
    EXPECT_EQ(kDefaultMinFreeDiskMB, 2048);
}

// The folders are measured by the nearest folder that exists (here the
// content folder is not made at all): a floor above the free space refuses
// with the caller's message, one below it or none passes.
TEST_F(ServerControllerTest, TheFloorRefusesOnlyBelowTheFreeSpace) {
    // DiskHasRoom and CheckDiskRoom take no controller; they use the one this constructor made
    // current, so assigning its floor below changes their answer.
    WriteDataIni("");
    TIWServerController controller(Library());
    const int64_t free = LeastFreeDiskBytes(controller.ContentPath);
    ASSERT_GT(free, 0);
    // A relative path that does not exist reads as -1, not as a size.
    EXPECT_EQ(LeastFreeDiskBytes("no/such/folder"), -1);
    // With 10 GiB free, for example, freeMB is 10240: floors 0, 1 and 5120 pass, while 21504 and
    // 2^40 MB refuse. Doubling and adding 1024 keeps the refusing floor above the free space even
    // if that space grows during the test.
    const int64_t freeMB = free / (1024 * 1024);
    struct Case {
        int64_t floorMB;
        bool room;
    } cases[] = {{0, true}, {1, true}, {freeMB / 2, true}, {freeMB * 2 + 1024, false}, {int64_t{1} << 40, false}};
    for (const Case& c : cases) {
        controller.MinFreeDiskMB = c.floorMB;
        EXPECT_EQ(DiskHasRoom(), c.room) << c.floorMB;
        if (c.room) {
            EXPECT_NO_THROW(CheckDiskRoom("full"));
            continue;
        }
        // A refusal throws an Exception whose message is exactly the text passed in.
        try {
            CheckDiskRoom("full");
            ADD_FAILURE() << c.floorMB;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "full");
        }
    }
}

// A driver that does not resolve to PG still lets the controller start, but resolving BaseGlob
// then throws. Naming PG directly is accepted once LoadConnectionDefFile rereads data.ini, and
// connection names match regardless of case.
TEST_F(ServerControllerTest, DriverMustBeBasedOnPostgreSQL) {
    Write("FDDrivers.ini", "[KSADS]\nBaseDriverID=ADS\n");
    Write("data.ini", "[BaseGlob]\nDriverID=KSADS\n");
    TIWServerController controller(Library());
    EXPECT_THROW(controller.FDManager.ResolvedParams("BaseGlob"), EDatabaseError);
    Write("data.ini", "[BaseGlob]\nDriverID=PG\nServer=h\n");
    controller.FDManager.LoadConnectionDefFile();
    EXPECT_EQ(controller.FDManager.ResolvedParams("BaseGlob").at("Server"), "h");
    EXPECT_TRUE(controller.FDManager.IsConnectionDef("baseglob"));
}

}  // namespace
