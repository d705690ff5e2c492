// Content files, uploads, image resources and compression.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/web/FixturePages.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace ks::webtest {

namespace fs = std::filesystem;

namespace {

struct FileCase {
    const char* path;
    int userId;  // the signed-in user of the session (0: none)
    int status;
    const char* contentType;
};

class ContentFiles : public WebTest, public ::testing::WithParamInterface<FileCase> {
protected:
    static void SetUpTestSuite() {
        WriteFile("files/ok.txt", "ok");
        WriteFile("files/100%.txt", "percent");
        WriteFile("files/style.css", "body{}");
        WriteFile("files/sub/inner.json", "{}");
        WriteFile("secret.txt", "secret");
        WriteFile("templates/x.html", "template");
        WriteFile("files/reports/7/r.pdf", "%PDF");
        WriteFile("files/reports/8/r.pdf", "%PDF");
        WriteFile("files/user_images/7/a.jpg", "jpg");
        std::error_code ignored;
        fs::create_symlink(fs::path(ContentPath()) / "secret.txt", fs::path(ContentPath()) / "files/link.txt", ignored);
        fs::create_symlink(fs::path(ContentPath()) / "files/reports/8/r.pdf",
                           fs::path(ContentPath()) / "files/reports/7/other.pdf", ignored);
    }
};

}  // namespace

TEST_P(ContentFiles, AreServedOnlyInsideTheirFolderAndToTheirOwner) {
    const FileCase& c = GetParam();
    browser.Open();
    browser.Session()->AuthenticatedUserId = c.userId;
    const THttpResponse reply = browser.Get(c.path);
    EXPECT_EQ(reply.Status, c.status) << c.path;
    if (c.contentType) {
        EXPECT_EQ(reply.Header("Content-Type"), c.contentType) << c.path;
    }
    EXPECT_EQ(reply.Body.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    PathChecks, ContentFiles,
    ::testing::Values(FileCase{"/files/ok.txt", 0, 200, "text/plain; charset=utf-8"},
                      FileCase{"/files/style.css", 0, 200, "text/css; charset=utf-8"},
                      FileCase{"/files/sub/inner.json", 0, 200, "application/json"},
                      FileCase{"/files/../secret.txt", 0, 404, nullptr},
                      FileCase{"/files/sub/../../secret.txt", 0, 404, nullptr},
                      FileCase{"/files/100%.txt", 0, 200, "text/plain; charset=utf-8"},
                      FileCase{"/files/%2e%2e/secret.txt", 0, 404, nullptr},
                      FileCase{"/files/%2E%2E%2Fsecret.txt", 0, 404, nullptr},
                      FileCase{"/files//etc/passwd", 0, 404, nullptr},
                      FileCase{"/files/..\\secret.txt", 0, 404, nullptr},
                      FileCase{"/files/ok.txt%00.png", 0, 404, nullptr},
                      FileCase{"/files/link.txt", 0, 404, nullptr},
                      FileCase{"/files/sub", 0, 404, nullptr},
                      FileCase{"/files/sub/", 0, 404, nullptr},
                      FileCase{"/files/", 0, 404, nullptr},
                      FileCase{"/templates/x.html", 0, 404, nullptr},
                      FileCase{"/files/reports/7/r.pdf", 0, 403, nullptr},
                      FileCase{"/files/reports/7/r.pdf", 8, 403, nullptr},
                      FileCase{"/files/reports/7/r.pdf", 7, 200, "application/pdf"},
                      FileCase{"/files/reports/7/other.pdf", 7, 404, nullptr},
                      FileCase{"/files/reports/7/", 7, 404, nullptr},
                      FileCase{"/files/user_images/7/a.jpg", 7, 200, "image/jpeg"},
                      FileCase{"/files/user_images/7/a.jpg", 0, 403, nullptr},
                      FileCase{"/files/user_images/07/a.jpg", 7, 403, nullptr}));

TEST_F(WebTest, UploadChecksExtensionSizeAndTheFinalName) {
    WriteFile("files/uploads/.keep", "");
    browser.Open();
    Main()->UploadFolder = ContentPath() + "files/uploads";
    browser.Upload("Uploader", {{"photo.JPG", "jpeg"},
                                {"tool.exe", "exe"},
                                {"dir/../pic.png", "png"},
                                {"big.gif", std::string(65, 'x')},
                                {"empty.jpeg", ""}});
    EXPECT_THAT(browser.Alerts(),
                ElementsAre("tool.exe has an invalid extension. Only jpg, jpeg, png, gif files are allowed.",
                            "big.gif is too large, maximum file size is 64B.",
                            "empty.jpeg is empty, please select files again without it."));
    EXPECT_THAT(Main()->Uploaded, ElementsAre("photo.JPG->photo.JPG", "dir/../pic.png->pic.png"));
    EXPECT_THAT(Main()->Outcomes, ElementsAre("photo.JPG stored", "pic.png stored"));
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Stored"), "2");
    EXPECT_TRUE(fs::exists(ContentPath() + "files/uploads/photo.JPG"));
    EXPECT_TRUE(fs::exists(ContentPath() + "files/uploads/pic.png"));

    // A minimum size, when set, refuses smaller files.
    Main()->Uploader->MinFileSize = 5;
    browser.Upload("Uploader", {{"tiny.jpg", "jpg"}});
    EXPECT_THAT(browser.Alerts(), ElementsAre("tiny.jpg is too small, minimum file size is 5B."));
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Stored"), "0");
}

TEST_F(WebTest, LargeUploadIsReadFromTheHostsFile) {
    WriteFile("files/uploads/.keep", "");
    browser.Open();
    Main()->UploadFolder = ContentPath() + "files/uploads";
    Main()->Uploader->MaxFileSize = 8 * 1024 * 1024;
    std::string photo(6 * 1024 * 1024, 'p');
    photo.replace(0, 8, "\r\n--xx\r\n");  // boundary-like bytes inside the file
    browser.Upload("Uploader", {{"phone.jpg", photo}}, true);
    EXPECT_THAT(browser.Alerts(), IsEmpty());
    std::ifstream stored(ContentPath() + "files/uploads/phone.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()), photo);

    // Nothing but an upload comes as a file.
    THttpRequest event;
    event.Method = "POST";
    event.Path = "/$/event";
    event.BodyFile = ContentPath() + "files/uploads/phone.jpg";
    EXPECT_EQ(browser.Request(event).Status, 413);
}

TEST_F(WebTest, UploadCutShortStoresNothing) {
    WriteFile("files/uploads/.keep", "");
    browser.Open();
    Main()->UploadFolder = ContentPath() + "files/uploads";
    // Cut inside the file's bytes, and just before the closing boundary.
    for (const size_t cut : {size_t{5000}, size_t{10}}) {
        browser.Upload("Uploader", {{"cut.jpg", std::string(20000, 'p')}}, false, cut);
        EXPECT_FALSE(fs::exists(ContentPath() + "files/uploads/cut.jpg")) << cut;
    }
    EXPECT_THAT(Main()->Uploaded, IsEmpty());
}

TEST_F(WebTest, UploadRefusesNamesAndFoldersThatLeaveTheContentFolder) {
    browser.Open();
    const std::vector<std::pair<std::string, std::string>> refused = {
        {ContentPath() + "files", "../escaped.png"},
        {ContentPath() + "files", ".."},
        {ContentPath() + "files", "a/b.png"},
        {fs::temp_directory_path().string(), "outside.png"},
        {ContentPath() + "files/../..", "up.png"},
        {ContentPath() + "files/missing", "x.png"},
    };
    for (const auto& [folder, name] : refused) {
        Main()->UploadFolder = folder;
        Main()->UploadName = name;
        browser.Upload("Uploader", {{"x.png", "png"}});
        EXPECT_THAT(browser.Alerts(), ElementsAre("Upload failed")) << folder << " " << name;
        EXPECT_EQ(Main()->Outcomes.back(), name + " failed") << folder;
    }
    EXPECT_FALSE(fs::exists(fs::path(ContentPath()) / "escaped.png"));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "outside.png"));
}

TEST_F(WebTest, ImageIsServedAsAVersionedSessionResource) {
    browser.Open();
    const std::string html = browser.ControlHtml("Picture");
    const std::string src = "res/" + Main()->PageId() + "/Picture?v=1";
    EXPECT_THAT(html, HasSubstr("src=\"" + src + "\""));
    const THttpResponse reply = browser.Get("/$/res/" + Main()->PageId() + "/Picture");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "image/jpeg");
    ASSERT_GT(reply.Body.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(reply.Body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(reply.Body[1]), 0xD8);

    Main()->Picture->SetJpeg({0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_THAT(browser.ControlHtml("Picture"), HasSubstr("?v=2"));

    // Not without the session's cookie.
    THttpRequest foreign;
    foreign.Method = "GET";
    foreign.Path = "/$/res/" + Main()->PageId() + "/Picture";
    EXPECT_EQ(TWebDispatcher::Handle(foreign).Status, 404);
}

TEST_F(WebTest, RepliesAreCompressedWhenTheBrowserAcceptsIt) {
    browser.Open();
    THttpRequest request;
    request.Method = "GET";
    request.Path = "/$/";
    request.Headers["accept-encoding"] = "br;q=1, gzip;q=0.8, deflate";
    THttpResponse reply = browser.Request(request);
    ASSERT_EQ(reply.Header("Content-Encoding"), "deflate");  // the higher weight wins

    request.Headers["accept-encoding"] = "gzip";
    reply = browser.Request(request);
    ASSERT_EQ(reply.Header("Content-Encoding"), "gzip");
    std::string plain(1 << 20, '\0');
    z_stream stream{};
    inflateInit2(&stream, 31);
    stream.next_in = reinterpret_cast<Bytef*>(reply.Body.data());
    stream.avail_in = static_cast<uInt>(reply.Body.size());
    stream.next_out = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_out = static_cast<uInt>(plain.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    plain.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_THAT(plain, HasSubstr("<title>Main &lt;page&gt;</title>"));

    GServerController()->CompressionEnabled = false;
    reply = browser.Request(request);
    EXPECT_EQ(reply.Header("Content-Encoding"), "");
}

}  // namespace ks::webtest
