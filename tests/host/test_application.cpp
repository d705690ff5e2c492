// The host with the application library: its exports, its start-up against
// the configuration beside it, and a first request.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include "tests/host/HostProcess.h"

namespace {

namespace fs = std::filesystem;
using kstest::HostProcess;
using kstest::TempFolder;

// The folder of the built library: its wwwroot, and the data.ini and FDDrivers.ini that
// scripts/test may write, are read from here.
const fs::path kBin = fs::path(KS_LIBRARY).parent_path();

// A folder laid out as the library expects to find itself: the library (a
// link), its content folder and its two configuration files.
void LayOut(const fs::path& folder, const std::string& dataIni, const std::string& driversIni) {
    // The library and content are linked, not copied, so each test folder holds only its own
    // configuration; an empty text leaves that file out, as the broken-configuration cases need.
    fs::create_symlink(KS_LIBRARY, folder / "libkestrane.so");
    fs::create_directory_symlink(kBin / "wwwroot", folder / "wwwroot");
    if (!dataIni.empty()) kstest::WriteFile(folder / "data.ini", dataIni);
    if (!driversIni.empty()) kstest::WriteFile(folder / "FDDrivers.ini", driversIni);
}

// A driver KSPG based on PG with libpq; kData points BaseGlob at a loopback port where the tests
// expect no database to answer.
const char* const kDrivers = "[KSPG]\nBaseDriverID=PG\nVendorLib=libpq.so.5\n";
const char* const kData =
    "[BaseGlob]\nDriverID=KSPG\nServer=127.0.0.1\nPort=1\nDatabase=none\nUser_Name=\nPassword=\n";

// Only what these tests check; an absent header is read as an empty string.
struct Reply {
    int status = 0;
    std::string body;
    std::string setCookie;
    std::string retryAfter;
};

// GET / on a fresh connection, without a cookie.
Reply GetRoot(int port) {
    // A new session per call, so each request arrives on its own connection and without any
    // earlier cookie.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPRequest::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    Reply reply;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), reply.body);
    reply.status = response.getStatus();
    reply.setCookie = response.get("Set-Cookie", "");
    reply.retryAfter = response.get("Retry-After", "");
    return reply;
}

TEST(Application, LibraryExportsExactlyTheThreeEntryPoints) {
    // nm prints each defined dynamic symbol as "address type name"; the last word of each line is
    // kept.
    FILE* pipe = ::popen(("nm -D --defined-only " + std::string(KS_LIBRARY)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        names.insert(text.substr(text.rfind(' ') + 1));
    }
    // A non-zero status from pclose, when nm fails or cannot run, fails the test instead of
    // comparing an empty set.
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"GetExtensionVersion", "HttpExtensionProc", "TerminateExtension"}));
}

TEST(Application, HostRefusesABrokenConfigurationWithTheLibrarysReason) {
    struct Case {
        const char* what;
        std::string dataIni, driversIni, message;
    };
    // Each case leaves out one file or the section, and message is the word the library's reason
    // line must contain.
    for (const Case& c : {Case{"no data.ini", "", kDrivers, "data.ini"},
                          Case{"no FDDrivers.ini", kData, "", "FDDrivers.ini"},
                          Case{"no [BaseGlob]", "[Other]\nDriverID=KSPG\nUser_Name=\nPassword=\n", kDrivers,
                               "BaseGlob"}}) {
        TempFolder folder;
        LayOut(folder.Path(), c.dataIni, c.driversIni);
        HostProcess host({"--library", (folder.Path() / "libkestrane.so").string(), "--port", "0"});
        // The host must exit on its own; nullopt means it was still running after the default 60
        // seconds.
        auto code = host.WaitForExit();
        ASSERT_TRUE(code) << c.what;
        EXPECT_NE(*code, 0) << c.what;
        const std::string err = host.Stderr();
        const auto reason = err.find("kestrane: cannot start: ");
        ASSERT_NE(reason, std::string::npos) << c.what << "\n" << err;
        // Only the "cannot start" line itself is searched, so the word appearing elsewhere in
        // stderr does not count.
        EXPECT_NE(err.substr(reason, err.find('\n', reason) - reason).find(c.message), std::string::npos)
            << c.what << "\n" << err;
        EXPECT_NE(err.find("kestrane-host: the application library did not start"), std::string::npos) << err;
        // No "Listening" line means the host never opened its port.
        EXPECT_EQ(host.Stdout().find("Listening"), std::string::npos);
    }
}

// The library with the test database's settings (scripts/test writes them
// beside it), served by a host on a free port.
class ConfiguredApplication : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the files the test is skipped, not failed, and the body never runs.
        if (!fs::exists(kBin / "data.ini") || !fs::exists(kBin / "FDDrivers.ini"))
            GTEST_SKIP() << "no data.ini and FDDrivers.ini beside the library (scripts/test writes them)";
        LayOut(folder.Path(), kstest::ReadFile(kBin / "data.ini"), kstest::ReadFile(kBin / "FDDrivers.ini"));
        // The host is an optional so that it is built only after the skip check; a skipped test
        // starts no host.
        host.emplace(std::vector<std::string>{"--library", (folder.Path() / "libkestrane.so").string(), "--port", "0"});
        port = host->WaitForPort();
        ASSERT_TRUE(port) << host->Stderr();
    }

    TempFolder folder;
    std::optional<HostProcess> host;
    std::optional<int> port;
};

TEST_F(ConfiguredApplication, HostServesTheFirstPage) {
    const Reply reply = GetRoot(*port);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("id=\"LoginBtn\""), std::string::npos) << reply.body;
    EXPECT_NE(reply.setCookie.find("HttpOnly"), std::string::npos);

    // The host must end with exit code 0 on SIGTERM, showing it shut down cleanly.
    EXPECT_EQ(host->Terminate(SIGTERM), 0) << host->Stderr();
}

// A posted form crosses from the host into the page: the library reads the
// host's buffer in place.
TEST_F(ConfiguredApplication, APostedFormReachesThePage) {
    const Reply first = GetRoot(*port);
    ASSERT_EQ(first.status, 200) << first.body;
    // Gives the content attribute of the named meta tag, or an empty string when absent: <meta
    // name="ks-page" content="abc"> gives abc.
    const auto meta = [&first](const std::string& name) {
        const std::string tag = "<meta name=\"" + name + "\" content=\"";
        const size_t at = first.body.find(tag);
        return at == std::string::npos ? std::string()
                                       : first.body.substr(at + tag.size(), first.body.find('"', at + tag.size()) - at - tag.size());
    };
    // The cookie's name=value only, cut before its first attribute.
    const std::string cookie = first.setCookie.substr(0, first.setCookie.find(';'));
    ASSERT_FALSE(meta("ks-page").empty()) << first.body;

    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
    // Past the small-string size and through the parser's every escape;
    // before sign-in a session posts 64 KiB at most.
    const std::string body = "ks_page=" + meta("ks-page") + "&ks_token=" + meta("ks-token") +
                             "&UserIDEdit=Ann+%26+Bob%3F&padding=" + std::string(60000, 'x');
    Poco::Net::HTTPRequest post(Poco::Net::HTTPRequest::HTTP_POST, "/$/", Poco::Net::HTTPRequest::HTTP_1_1);
    post.set("Cookie", cookie);
    post.setContentType("application/x-www-form-urlencoded");
    post.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(post) << body;
    Poco::Net::HTTPResponse posted;
    std::string ignored;
    Poco::StreamCopier::copyToString(session.receiveResponse(posted), ignored);
    // The post is answered with a 303; the following GET on the same connection shows the page
    // with the posted value.
    EXPECT_EQ(posted.getStatus(), 303);

    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, "/$/", Poco::Net::HTTPRequest::HTTP_1_1);
    get.set("Cookie", cookie);
    session.sendRequest(get);
    Poco::Net::HTTPResponse shown;
    std::string page;
    Poco::StreamCopier::copyToString(session.receiveResponse(shown), page);
    // The value comes back escaped for HTML: & as &amp;.
    EXPECT_NE(page.find("value=\"Ann &amp; Bob?\""), std::string::npos) << page;

    EXPECT_EQ(host->Terminate(SIGTERM), 0) << host->Stderr();
}

// Before sign-in a session posts what signing in needs: a larger body is
// refused from its headers, before the host reads it.
TEST_F(ConfiguredApplication, ASessionBeforeSignInPostsSmallBodiesOnly) {
    const Reply first = GetRoot(*port);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string cookie = first.setCookie.substr(0, first.setCookie.find(';'));
    for (const char* path : {"/$/", "/$/event", "/$/upload"}) {
        SCOPED_TRACE(path);
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(*port)));
        // A raw socket is used so that the headers alone are sent: 65537 is one byte past 64 KiB,
        // and since no body follows, only a refusal decided from the headers can arrive within the
        // three-second wait.
        const std::string headers = std::string("POST ") + path + " HTTP/1.1\r\nHost: h\r\nCookie: " + cookie +
                                    "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                    "Content-Length: 65537\r\n\r\n";
        socket.sendBytes(headers.data(), static_cast<int>(headers.size()));
        socket.setReceiveTimeout(Poco::Timespan(3, 0));
        char reply[12] = {};
        // Twelve bytes hold exactly "HTTP/1.1 413"; a negative count is clamped to zero so the
        // comparison fails instead of building a string from it.
        const int got = socket.receiveBytes(reply, sizeof reply);
        EXPECT_EQ(std::string(reply, static_cast<size_t>(std::max(got, 0))), "HTTP/1.1 413");
    }
}

TEST(Application, ADatabaseOutOfReachRefusesTheSessionAndTriesAgain) {
    TempFolder folder;
    LayOut(folder.Path(), kData, kDrivers);
    HostProcess host({"--library", (folder.Path() / "libkestrane.so").string(), "--port", "0"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();

    // Two rounds show that a failed session start is not remembered: the second request tries the
    // database again.
    for (int i = 0; i < 2; ++i) {
        // Each request tries to start a session anew; none is kept.
        const Reply reply = GetRoot(*port);
        EXPECT_EQ(reply.status, 503) << reply.body;
        EXPECT_EQ(reply.retryAfter, "5");
        EXPECT_NE(reply.body.find("cannot start your session"), std::string::npos) << reply.body;
        // The database's reason must stay out of the page; it is looked for in stderr after the
        // host ends.
        EXPECT_EQ(reply.body.find("connection"), std::string::npos) << "the reason is for the log only: " << reply.body;
        EXPECT_NE(reply.setCookie.find("Max-Age=0"), std::string::npos);
    }
    EXPECT_EQ(host.Terminate(SIGTERM), 0) << host.Stderr();
    EXPECT_NE(host.Stderr().find("kestrane: database: "), std::string::npos) << host.Stderr();
}

// Large files go out in chunks, whole, by ranges, or compressed on the way,
// without a database.
TEST(Application, HostStreamsLargeFilesWholeByRangesAndCompressed) {
    TempFolder folder;
    fs::create_symlink(KS_LIBRARY, folder.Path() / "libkestrane.so");
    fs::create_directories(folder.Path() / "wwwroot" / "files");
    // Only the templates come from the build; files is a real folder so that the large test files
    // can be written into it.
    fs::create_directory_symlink(kBin / "wwwroot" / "templates", folder.Path() / "wwwroot" / "templates");
    kstest::WriteFile(folder.Path() / "data.ini", kData);
    kstest::WriteFile(folder.Path() / "FDDrivers.ini", kDrivers);
    // 5 MiB plus 7 bytes, so the size is not a multiple of the 1 MiB pieces and the last range
    // returns a short piece.
    std::string binary(5 * 1024 * 1024 + 7, '\0'), text;
    unsigned state = 1;
    // A fixed linear congruential sequence, keeping the top byte of each step: the same bytes on
    // every run, which compress poorly.
    for (char& c : binary) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    // Repetitive lines up to at least 3 MiB, so that gzip shrinks them well.
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + " of the report\n";
    kstest::WriteFile(folder.Path() / "wwwroot" / "files" / "big.pdf", binary);
    kstest::WriteFile(folder.Path() / "wwwroot" / "files" / "big.html", text);

    HostProcess host({"--library", (folder.Path() / "libkestrane.so").string(), "--port", "0"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
    // Keep-alive makes every request below share one connection, as a viewer fetching pieces
    // would.
    session.setKeepAlive(true);
    auto get = [&session](const std::string& uri, const std::vector<std::pair<std::string, std::string>>& headers,
                          Poco::Net::HTTPResponse& response) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPRequest::HTTP_1_1);
        for (const auto& [name, value] : headers) request.set(name, value);
        session.sendRequest(request);
        std::string body;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        return body;
    };

    Poco::Net::HTTPResponse whole;
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of both strings.
    EXPECT_TRUE(get("/files/big.pdf", {}, whole) == binary);
    EXPECT_EQ(whole.getContentLength64(), static_cast<Poco::Int64>(binary.size()));
    const std::string etag = whole.get("ETag");

    // In pieces of a mebibyte on the same connection, as a viewer fetches it.
    std::string pieces;
    // Ranges start at 0, 1048576, up to 5242880; the last asks for bytes=5242880-6291455, past the
    // end, and must return only the 7 bytes that remain.
    for (size_t at = 0; at < binary.size(); at += 1024 * 1024) {
        Poco::Net::HTTPResponse part;
        pieces += get("/files/big.pdf", {{"Range", "bytes=" + std::to_string(at) + "-" + std::to_string(at + 1048575)}},
                      part);
        EXPECT_EQ(part.getStatus(), 206);
    }
    EXPECT_TRUE(pieces == binary);

    Poco::Net::HTTPResponse unchanged;
    // With the ETag of the whole file, the host answers 304 with an empty body.
    EXPECT_TRUE(get("/files/big.pdf", {{"If-None-Match", etag}}, unchanged).empty());
    EXPECT_EQ(unchanged.getStatus(), 304);

    // Text is compressed while it is sent; a picture or PDF is not.
    Poco::Net::HTTPResponse packed;
    const std::string gz = get("/files/big.html", {{"Accept-Encoding", "gzip"}}, packed);
    EXPECT_EQ(packed.get("Content-Encoding", ""), "gzip");
    // The compressed reply must be under a quarter of the text's size.
    EXPECT_LT(gz.size(), text.size() / 4);
    // One byte beyond the expected size: inflate reaches Z_STREAM_END with Z_FINISH only if all
    // the output fits, so output longer than the text makes the check fail.
    std::string plain(text.size() + 1, '\0');
    z_stream stream{};
    // A windowBits of 31 (15 plus 16) makes zlib expect a gzip header and trailer instead of a
    // bare zlib stream.
    inflateInit2(&stream, 31);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    stream.next_out = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_out = static_cast<uInt>(plain.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    plain.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_TRUE(plain == text);
    Poco::Net::HTTPResponse pdf;
    get("/files/big.pdf", {{"Accept-Encoding", "gzip"}}, pdf);
    // The PDF is sent without encoding even though gzip was accepted.
    EXPECT_EQ(pdf.get("Content-Encoding", ""), "");

    EXPECT_EQ(host.Terminate(SIGTERM), 0) << host.Stderr();
}

}  // namespace
