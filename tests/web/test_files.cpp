// Content files, uploads, image resources and compression.
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "tests/web/FixturePages.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace ks::webtest {

namespace fs = std::filesystem;

namespace {

// One request of the path suite. status is the expected HTTP status, and contentType is the
// expected header, or nullptr to skip that check.
struct FileCase {
    const char* path;
    int userId;  // the signed-in user of the session (0: none)
    int status;
    const char* contentType;
};

class ContentFiles : public WebTest, public ::testing::WithParamInterface<FileCase> {
protected:
    // Runs once before the suite. secret.txt and templates/ sit outside files/, and the report
    // folders "7" and "8" belong to the user ids they are named after.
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
        // The error_code overloads keep a failed link from throwing. In that case no file exists
        // at the link's path, and the link cases still expect 404.
        std::error_code ignored;
        // link.txt sits inside files/ but points outside it. other.pdf sits in user 7's folder but
        // points at user 8's report.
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
    browser.Action("count");  // the session's user as a request leaves it
    const THttpResponse reply = browser.Get(c.path);
    EXPECT_EQ(reply.Status, c.status) << c.path;
    if (c.contentType) {
        EXPECT_EQ(reply.Header("Content-Type"), c.contentType) << c.path;
    }
    // Whatever the status, no reply may contain the text of secret.txt, so an escape out of files/
    // fails even with a matching status.
    EXPECT_EQ(reply.Body.find("secret"), std::string::npos);
}

// Among the cases, a percent not followed by hex ("100%.txt") is served as a plain name, while
// encoded dots, a backslash, a NUL, a double slash, links, folders and templates all give 404. For
// owned folders, the owner gets 200, any other user or no user gets 403, and "07" does not count
// as user 7.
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

// Of five files, the "JPG" file passes in any letter case, and "dir/../pic.png" is stored under
// its last part. 65 bytes is one over the 64-byte limit, and an empty file is refused. The alerts
// come in the order the files were sent.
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
    // Each entry is the sent name, "->", then the stored name. Only the two accepted files appear.
    EXPECT_THAT(Main()->Uploaded, ElementsAre("photo.JPG->photo.JPG", "dir/../pic.png->pic.png"));
    EXPECT_THAT(Main()->Outcomes, ElementsAre("photo.JPG stored", "pic.png stored"));
    // The reply's X-KS-Stored header counts the files stored by this upload.
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Stored"), "2");
    EXPECT_TRUE(fs::exists(ContentPath() + "files/uploads/photo.JPG"));
    EXPECT_TRUE(fs::exists(ContentPath() + "files/uploads/pic.png"));

    // The browser knows the limit and the server's text for it, so that it
    // refuses a larger file before sending it.
    const std::string html = browser.ControlHtml("Uploader");
    EXPECT_NE(html.find(" data-ks-max=\"64\""), std::string::npos) << html;
    EXPECT_NE(html.find(" data-ks-too-large=\"{file} is too large, maximum file size is 64B.\""), std::string::npos)
        << html;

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
    // A 6 MiB file under an 8 MiB limit, sent as a file held by the host (third argument true).
    // Boundary-like bytes at its start must stay part of the stored content.
    Main()->Uploader->MaxFileSize = 8 * 1024 * 1024;
    std::string photo(6 * 1024 * 1024, 'p');
    photo.replace(0, 8, "\r\n--xx\r\n");  // boundary-like bytes inside the file
    browser.Upload("Uploader", {{"phone.jpg", photo}}, true);
    EXPECT_THAT(browser.Alerts(), IsEmpty());
    std::ifstream stored(ContentPath() + "files/uploads/phone.jpg", std::ios::binary);
    // The stored file is compared byte for byte with what was sent.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()), photo);

    // Nothing but an upload comes as a file.
    THttpRequest event;
    event.Method = "POST";
    event.Path = "/$/event";
    event.BodyFile = ContentPath() + "files/uploads/phone.jpg";
    // An event request whose body comes as a host file is refused with 413.
    EXPECT_EQ(browser.Request(event).Status, 413);
}

TEST_F(WebTest, UploadCutShortStoresNothing) {
    WriteFile("files/uploads/.keep", "");
    browser.Open();
    Main()->UploadFolder = ContentPath() + "files/uploads";
    // Cut inside the file's bytes, and just before the closing boundary.
    for (const size_t cut : {size_t{5000}, size_t{10}}) {
        // The fourth argument cuts the body short. Neither cut may leave a file or a handler
        // record behind.
        browser.Upload("Uploader", {{"cut.jpg", std::string(20000, 'p')}}, false, cut);
        EXPECT_FALSE(fs::exists(ContentPath() + "files/uploads/cut.jpg")) << cut;
    }
    EXPECT_THAT(Main()->Uploaded, IsEmpty());
}

// A body that ended inside a part's headers once made the reader return
// empty parts forever (from a file, or with 0xFF as its last byte), holding
// the request and making a temporary file for each.
TEST_F(WebTest, UploadWithoutItsClosingBoundaryIsRefused) {
    WriteFile("files/uploads/.keep", "");
    browser.Open();
    Main()->UploadFolder = ContentPath() + "files/uploads";
    const std::string boundary = "ksCutBoundary";
    // Builds one form-data part: the boundary line, its disposition, a blank line, the value and a
    // line break.
    auto field = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The head is the page id, the token and the sender, then a file part's disposition with no
    // line break or blank line after it.
    const std::string head = field("ks_page", Main()->PageId()) + field("ks_token", Main()->Token()) +
                             field("ks_sender", "Uploader") + "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"cut.jpg\"";
    const std::string bodyFile = ContentPath() + "body.bin";
    // Sends the body either from a file, whose length is given in BodyLength, or in memory, and
    // returns only the status.
    auto upload = [&](const std::string& body, bool inFile) {
        THttpRequest request;
        request.Method = "POST";
        request.Path = "/$/upload";
        request.ContentType = "multipart/form-data; boundary=" + boundary;
        if (inFile) {
            std::ofstream(bodyFile, std::ios::binary | std::ios::trunc) << body;
            request.BodyFile = bodyFile;
            request.BodyLength = body.size();
        } else {
            request.Body = body;
        }
        return browser.Request(request).Status;
    };
    // Four bodies, each missing its closing boundary: the head alone from a file; the head plus
    // one 0xFF byte in memory; the file's content with no boundary after it; and the content
    // followed by a boundary that lacks the final "--".
    const struct {
        std::string body;
        bool inFile;
    } cut[] = {
        {head, true},
        {head + "\xFF", false},
        {head + "\r\n\r\njpeg\r\n", false},
        {head + "\r\n\r\njpeg\r\n--" + boundary, true},
    };
    for (const auto& [body, inFile] : cut) {
        EXPECT_EQ(upload(body, inFile), 400) << body.substr(head.size()) << " " << inFile;
        EXPECT_FALSE(fs::exists(ContentPath() + "files/uploads/cut.jpg"));
    }
    // The closing boundary without a line break after it is the end.
    EXPECT_EQ(upload(head + "\r\n\r\njpeg\r\n--" + boundary + "--", true), 200);
    EXPECT_TRUE(fs::exists(ContentPath() + "files/uploads/cut.jpg"));
}

TEST_F(WebTest, UploadRefusesNamesAndFoldersThatLeaveTheContentFolder) {
    browser.Open();
    // The refused pairs are a name that climbs out of the folder, a name that is "..", a name with
    // a subfolder in it, a folder outside the content folder, a folder that climbs out through
    // "../..", and a folder that does not exist.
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
        // Each refusal shows one "Upload failed" alert, and the handler records "name failed" as
        // its latest outcome.
        EXPECT_THAT(browser.Alerts(), ElementsAre("Upload failed")) << folder << " " << name;
        EXPECT_EQ(Main()->Outcomes.back(), name + " failed") << folder;
    }
    EXPECT_FALSE(fs::exists(fs::path(ContentPath()) / "escaped.png"));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "outside.png"));
}

TEST_F(WebTest, ImageIsServedAsAVersionedSessionResource) {
    browser.Open();
    const std::string html = browser.ControlHtml("Picture");
    // The image's src is relative and carries the page id and a version that starts at 1.
    const std::string src = "res/" + Main()->PageId() + "/Picture?v=1";
    EXPECT_THAT(html, HasSubstr("src=\"" + src + "\""));
    const THttpResponse reply = browser.Get("/$/res/" + Main()->PageId() + "/Picture");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "image/jpeg");
    ASSERT_GT(reply.Body.size(), 3u);
    // 0xFF 0xD8 is the start-of-image marker every JPEG begins with.
    EXPECT_EQ(static_cast<unsigned char>(reply.Body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(reply.Body[1]), 0xD8);

    // Setting new JPEG bytes raises the version in the rendered src to 2.
    Main()->Picture->SetJpeg({0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_THAT(browser.ControlHtml("Picture"), HasSubstr("?v=2"));

    // Not without the session's cookie.
    THttpRequest foreign;
    foreign.Method = "GET";
    foreign.Path = "/$/res/" + Main()->PageId() + "/Picture";
    // Handle is called directly, without the browser's session cookie, and must give 404.
    EXPECT_EQ(TWebDispatcher::Handle(foreign).Status, 404);
}

TEST_F(WebTest, AnImageIsEncodedOncePerPictureAndQuality) {
    browser.Open();
    TIWImage& picture = *Main()->Picture;
    auto served = [this] { return browser.Get("/$/res/" + Main()->PageId() + "/Picture").Body; };

    // However often the browser asks, one encoding serves.
    const std::string first = served();
    EXPECT_EQ(served(), first);
    EXPECT_EQ(served(), first);
    // Three fetches of the same picture at the same quality count as one encoding.
    EXPECT_EQ(picture.Encodings(), 1u);

    // A new quality, then a new picture, each take one encoding of their own.
    picture.JpegQuality = 20;
    const std::string lower = served();
    EXPECT_NE(lower, first);
    EXPECT_EQ(served(), lower);
    EXPECT_EQ(picture.Encodings(), 2u);
    // A 2x1 bitmap with 3 bytes per pixel. Byte 1 of each pixel is set to 255 and the other two to
    // 0.
    TBitmap green(2, 1);
    for (int x = 0; x < 2; ++x) {
        uint8_t* pixel = green.ScanLine(0) + 3 * x;
        pixel[0] = 0;
        pixel[1] = 255;
        pixel[2] = 0;
    }
    picture.SetBitmap(green);
    // The expected bytes use quality 20, so the quality set earlier still applies after the
    // picture changes.
    const std::vector<uint8_t> expected = EncodeJpeg(green, 20);
    EXPECT_EQ(served(), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(served(), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(picture.Encodings(), 3u);
}

TEST_F(WebTest, RepliesAreCompressedWhenTheBrowserAcceptsIt) {
    browser.Open();
    THttpRequest request;
    request.Method = "GET";
    request.Path = "/$/";
    request.Headers["accept-encoding"] = "br;q=1, gzip;q=0.8, deflate";
    THttpResponse reply = browser.Request(request);
    // deflate has no weight, so it counts as 1, above gzip's 0.8. br is not chosen even at weight
    // 1.
    ASSERT_EQ(reply.Header("Content-Encoding"), "deflate");  // the higher weight wins

    request.Headers["accept-encoding"] = "gzip";
    reply = browser.Request(request);
    ASSERT_EQ(reply.Header("Content-Encoding"), "gzip");
    std::string plain(1 << 20, '\0');
    z_stream stream{};
    // A windowBits of 31 (15 + 16) makes zlib expect a gzip wrapper. The 1 MiB buffer has to hold
    // the whole page in a single Z_FINISH call.
    inflateInit2(&stream, 31);
    stream.next_in = reinterpret_cast<Bytef*>(reply.Body.data());
    stream.avail_in = static_cast<uInt>(reply.Body.size());
    stream.next_out = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_out = static_cast<uInt>(plain.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    plain.resize(stream.total_out);
    inflateEnd(&stream);
    // The decompressed page must contain the title with its angle brackets escaped.
    EXPECT_THAT(plain, HasSubstr("<title>Main &lt;page&gt;</title>"));

    // With compression off, the same gzip request gets no Content-Encoding.
    GServerController()->CompressionEnabled = false;
    reply = browser.Request(request);
    EXPECT_EQ(reply.Header("Content-Encoding"), "");
}

}  // namespace ks::webtest

namespace ks::webtest {

namespace {

// Splits the path at its first '?' into Path and Query. For example, "/files/ks-runtime.js?v=old"
// gives Path "/files/ks-runtime.js" and Query "v=old".
THttpRequest FileRequest(const std::string& path, const std::map<std::string, std::string>& headers = {}) {
    THttpRequest request;
    request.Method = "GET";
    const size_t query = path.find('?');
    request.Path = path.substr(0, query);
    if (query != std::string::npos) request.Query = path.substr(query + 1);
    for (const auto& [name, value] : headers) request.Headers[name] = value;
    return request;
}

}  // namespace

// Browsers revalidate files with the tag or the date and get 304; the
// page's own scripts carry their version and may be kept for a year.
TEST_F(WebTest, ContentFilesAnswerConditionalRequestsAndCarryVersions) {
    WriteFile("files/ks-runtime.js", "var runtime = 1;" + std::string(400, ' '));
    // These requests go straight to the dispatcher, without a browser session.
    const THttpResponse first = TWebDispatcher::Handle(FileRequest("/files/ks-runtime.js"));
    ASSERT_EQ(first.Status, 200);
    const std::string etag = first.Header("ETag");
    EXPECT_THAT(etag, ::testing::StartsWith("\""));
    EXPECT_EQ(first.Header("Cache-Control"), "no-cache");
    EXPECT_THAT(first.Header("Last-Modified"), HasSubstr(" GMT"));

    struct Case {
        std::map<std::string, std::string> headers;
        int status;
    };
    // Each case expects the status that fits its tag or date. An exact tag gives 304, as does a
    // weak form of it inside a list. Another tag gives 200. The file's own Last-Modified date
    // gives 304, and an epoch date gives 200.
    for (const Case& c : {Case{{{"if-none-match", etag}}, 304}, Case{{{"if-none-match", "W/" + etag + ", \"x\""}}, 304},
                          Case{{{"if-none-match", "\"other\""}}, 200},
                          Case{{{"if-modified-since", first.Header("Last-Modified")}}, 304},
                          Case{{{"if-modified-since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200}}) {
        const THttpResponse reply = TWebDispatcher::Handle(FileRequest("/files/ks-runtime.js", c.headers));
        EXPECT_EQ(reply.Status, c.status) << c.headers.begin()->second;
        if (c.status == 304) {
            EXPECT_TRUE(reply.Body.empty());
        }
    }

    // Compressed once per version: the same bytes each time, under a tag of their own.
    const THttpResponse packed = TWebDispatcher::Handle(FileRequest("/files/ks-runtime.js", {{"accept-encoding", "gzip"}}));
    EXPECT_EQ(packed.Header("Content-Encoding"), "gzip");
    // The gzip form has a tag of its own, and its bytes repeat across requests. Its tag also earns
    // a 304.
    EXPECT_NE(packed.Header("ETag"), etag);
    EXPECT_EQ(TWebDispatcher::Handle(FileRequest("/files/ks-runtime.js", {{"accept-encoding", "gzip"}})).Body,
              packed.Body);
    EXPECT_EQ(TWebDispatcher::Handle(FileRequest("/files/ks-runtime.js", {{"accept-encoding", "gzip"},
                                                                          {"if-none-match", packed.Header("ETag")}}))
                  .Status,
              304);

    // The page names the script by its version, which may be kept.
    browser.Open();
    const std::string html = browser.RenderedPage();
    const size_t at = html.find("../files/ks-runtime.js?v=");
    ASSERT_NE(at, std::string::npos) << html;
    // at + 2 skips the leading "..": "../files/ks-runtime.js?v=abc" becomes
    // "/files/ks-runtime.js?v=abc".
    const std::string url = html.substr(at + 2, html.find('"', at) - at - 2);
    EXPECT_EQ(TWebDispatcher::Handle(FileRequest(url)).Header("Cache-Control"), "public, max-age=31536000, immutable");
    // A version that is not the current one gets "no-cache" and not the year-long caching.
    EXPECT_EQ(TWebDispatcher::Handle(FileRequest("/files/ks-runtime.js?v=old")).Header("Cache-Control"), "no-cache");

    // A change of the file changes its tag and its address.
    WriteFile("files/ks-runtime.js", "var runtime = 2;");
    // After the rewrite, the old tag no longer earns 304, and the rendered page no longer contains
    // the old address.
    EXPECT_EQ(TWebDispatcher::Handle(FileRequest("/files/ks-runtime.js", {{"if-none-match", etag}})).Status, 200);
    std::string page = browser.RenderedPage();
    EXPECT_THAT(page, ::testing::Not(HasSubstr(url)));

    // Pages look at a file at most once a second: a change that nobody
    // fetched shows in the address within that time.
    const size_t next = page.find("../files/ks-runtime.js?v=");
    const std::string current = page.substr(next, page.find('"', next) - next);
    WriteFile("files/ks-runtime.js", "var runtime = 33;");
    // Waiting 1.1 s passes the once-a-second check, so the next render sees the new file.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    page = browser.RenderedPage();
    EXPECT_THAT(page, HasSubstr("../files/ks-runtime.js?v="));
    EXPECT_THAT(page, ::testing::Not(HasSubstr(current)));
}

TEST_F(WebTest, ContentFilesAnswerOneByteRange) {
    std::string data;
    // 100000 bytes cycling through "a" to "z".
    for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
    WriteFile("files/data.bin", data);
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        size_t first, length;
    };
    for (const Case& c : {Case{"bytes=0-9", 206, "bytes 0-9/100000", 0, 10},
                          Case{"bytes=99990-", 206, "bytes 99990-99999/100000", 99990, 10},
                          Case{"bytes=-5", 206, "bytes 99995-99999/100000", 99995, 5},
                          Case{"bytes=50000-200000", 206, "bytes 50000-99999/100000", 50000, 50000},
                          Case{"bytes=100000-", 416, "bytes */100000", 0, 0},
                          Case{"bytes=0-1,5-6", 200, "", 0, 100000}, Case{"lines=1-2", 200, "", 0, 100000}}) {
        SCOPED_TRACE(c.range);
        const THttpResponse reply = TWebDispatcher::Handle(FileRequest("/files/data.bin", {{"range", c.range}}));
        EXPECT_EQ(reply.Status, c.status);
        EXPECT_EQ(reply.Header("Content-Range"), c.contentRange);
        EXPECT_EQ(reply.Body, data.substr(c.first, c.length));
    }
    // Another version than the one the browser holds: the whole file.
    const THttpResponse stale =
        TWebDispatcher::Handle(FileRequest("/files/data.bin", {{"range", "bytes=0-9"}, {"if-range", "\"old\""}}));
    EXPECT_EQ(stale.Status, 200);
    EXPECT_EQ(stale.Body.size(), data.size());
}

}  // namespace ks::webtest
