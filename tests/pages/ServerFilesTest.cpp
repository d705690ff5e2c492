// The database server's file routines: a report file that the database
// writes is served to its owner only; paths outside the report and picture
// folders are refused; the application role holds no file right itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/ServerController.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;
namespace fs = std::filesystem;

std::string Content() { return CurrentServerController()->ContentPath; }

// A name of this run only, so reruns and parallel builds never meet.
std::string Unique(const std::string& name) { return std::to_string(getpid()) + "-" + name; }

bool Write(const std::string& path, const std::string& bytes) {
    return Sql("SELECT ks_write_server_file(:path, convert_to(:bytes, 'UTF8')) AS written", {path, bytes})
        ->Fields(0)
        .AsBoolean();
}

std::string Read(const std::string& path) {
    return Sql("SELECT convert_from(ks_read_server_file(:path), 'UTF8') AS text", {path})->Fields(0).AsString();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ServerFiles, AReportWrittenByTheDatabaseIsServedToItsOwnerOnly) {
    const std::string folder = Content() + "files/reports/1/";
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string name = Unique("Daily Report.pdf");
    const std::string path = folder + name;

    EXPECT_TRUE(Write(path, "%PDF-1.4 report"));
    EXPECT_FALSE(Write(path, "%PDF-1.4 another")) << "an existing file is never replaced";
    EXPECT_EQ(ReadFile(path), "%PDF-1.4 report");
    EXPECT_EQ(Read(path), "%PDF-1.4 report");

    TWebTestDriver owner;
    SignIn(owner, "demo");
    const THttpResponse served = owner.Get("/files/reports/1/" + name);
    EXPECT_EQ(served.Status, 200);
    EXPECT_EQ(served.Body, "%PDF-1.4 report");

    TWebTestDriver other;
    SignIn(other, "mytime");
    EXPECT_EQ(other.Get("/files/reports/1/" + name).Status, 403);

    // The application deletes what the database wrote.
    EXPECT_TRUE(DeleteFile(path));
}

TEST(ServerFiles, PicturesAreReadFromTheirFolders) {
    const std::string folder = Content() + "files/user_images/1/" + Unique("JOB-7") + "/42/";
    ASSERT_TRUE(ForceDirectories(folder));
    std::ofstream(folder + "123.jpg", std::ios::binary) << "jpeg bytes";
    EXPECT_EQ(Read(folder + "123.jpg"), "jpeg bytes");
    EXPECT_TRUE(Write(folder + "124.jpg", "copy"));
    EXPECT_EQ(ReadFile(folder + "124.jpg"), "copy");
    fs::remove_all(fs::path(folder).parent_path().parent_path());
}

TEST(ServerFiles, PathsOutsideTheReportAndPictureFoldersAreRefused) {
    const std::string content = Content();
    const std::string reports = content + "files/reports/1/";
    const std::string outside = ::testing::TempDir() + Unique("outside") + "/";
    ASSERT_TRUE(ForceDirectories(reports));
    ASSERT_TRUE(ForceDirectories(outside));
    std::ofstream(outside + "secret.txt") << "secret";
    const std::string linkedFolder = content + "files/user_images/1/" + Unique("linked");
    const std::string linkedFile = reports + Unique("linked.pdf");
    fs::create_directory_symlink(outside, linkedFolder);
    fs::create_symlink(outside + "new.pdf", linkedFile);  // nothing there yet

    const std::string refused[] = {
        reports + "../2/r.pdf",
        reports + "./r.pdf",
        content + "files/reports/1//r.pdf",
        "/etc/passwd",
        outside + "secret.txt",
        "files/reports/1/r.pdf",                 // not a full path
        content + "files/templates/r.pdf",       // another folder
        content + "files/r.pdf",
        content + "r.pdf",
        content + "files/reports/1/sub/r.pdf",   // reports lie directly in the user's folder
        content + "files/reports/01/r.pdf",      // a user id as the application never writes it
        content + "files/reports/x/r.pdf",
        content + "files/reports/1/a\\..\\r.pdf",
        content + "files/reports/1/",
        linkedFolder + "/secret.txt",            // a folder that leads elsewhere
        linkedFolder + "/new.pdf",
        linkedFile,                              // a link where a new file would go
    };
    for (const std::string& path : refused) {
        EXPECT_THROW(Read(path), EDatabaseError) << path;
        // A write is refused, or finds the name taken and leaves it alone.
        bool written = false;
        try {
            written = Write(path, "x");
        } catch (const EDatabaseError&) {
        }
        EXPECT_FALSE(written) << path;
    }
    EXPECT_EQ(ReadFile(outside + "secret.txt"), "secret");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

    // A user id given by the caller must be the folder's.
    EXPECT_THROW(Sql("SELECT ks_read_server_file(:path, 2)", {reports + "r.pdf"}), EDatabaseError);

    fs::remove(linkedFolder);
    fs::remove(linkedFile);
    fs::remove_all(outside);
}

TEST(ServerFiles, TheApplicationRoleHasNoFileRights) {
    EXPECT_THROW(Sql("SELECT pg_read_binary_file('/etc/hostname')"), EDatabaseError);
    EXPECT_THROW(Sql("COPY (SELECT 1) TO '/tmp/ks-app-copy.txt'"), EDatabaseError);
    EXPECT_THROW(Sql("UPDATE ks_files.settings SET content_folder = '/'"), EDatabaseError);
    EXPECT_THROW(Sql("SELECT ks_files.checked_path('/etc/passwd', NULL)"), EDatabaseError);
    EXPECT_FALSE(Sql("SELECT pg_has_role(current_user, 'pg_write_server_files', 'MEMBER') OR "
                     "pg_has_role(current_user, 'pg_read_server_files', 'MEMBER') AS held")
                     ->Fields(0)
                     .AsBoolean());
}

}  // namespace
}  // namespace ks
