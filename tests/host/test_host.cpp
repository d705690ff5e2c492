// The host on its own, with a library that echoes the control block.
#include <gtest/gtest.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/host/HostProcess.h"

namespace {

using kstest::HostProcess;
using kstest::TempFolder;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

struct Reply {
    int status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string Line(const std::string& name) const {  // the echoed "name=value" line
        auto at = body.find("\n" + name + "=");
        if (at == std::string::npos) return "<absent>";
        at += name.size() + 2;
        return body.substr(at, body.find('\n', at) - at);
    }
};

Reply Fetch(Poco::Net::HTTPClientSession& session, const std::string& method, const std::string& uri,
            const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
            bool chunked = false) {
    HTTPRequest request(method, uri, HTTPRequest::HTTP_1_1);
    for (const auto& [name, value] : headers) request.add(name, value);
    if (chunked)
        request.setChunkedTransferEncoding(true);
    else if (!body.empty() || method == HTTPRequest::HTTP_POST)
        request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Reply reply;
    reply.status = response.getStatus();
    Poco::StreamCopier::copyToString(in, reply.body);
    reply.body.insert(0, "\n");  // so that every echoed line starts after a line break
    for (const auto& [name, value] : response) reply.headers.emplace(name, value);
    return reply;
}

TEST(Host, PassesEachRequestThroughTheControlBlockAndStopsTheLibraryOnSigterm) {
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();

    // One keep-alive connection for all requests.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
    session.setKeepAlive(true);
    Reply get = Fetch(session, "GET", "/a%20b/%24/c?x=%20y&z",
                      {{"X-Test", "hello"}, {"Cookie", "s=1"}, {"Cookie", "t=2"}});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.Line("method"), "GET");
    EXPECT_EQ(get.Line("path"), "/a b/$/c");
    EXPECT_EQ(get.Line("query"), "x=%20y&z");
    EXPECT_EQ(get.Line("HTTPS"), "off");
    EXPECT_EQ(get.Line("REMOTE_ADDR"), "127.0.0.1");
    EXPECT_EQ(get.Line("HTTP_X_TEST"), "hello");
    EXPECT_EQ(get.Line("HTTP_COOKIE"), "s=1; t=2");
    EXPECT_EQ(get.Line("HTTP_NOT_SENT"), "<none>");
    EXPECT_NE(get.body.find("X-Test: hello\r\n"), std::string::npos) << get.body;  // ALL_HTTP
    EXPECT_EQ(get.headers.count("Set-Cookie"), 2u);
    // The host frames the reply itself, whatever length the library claims.
    EXPECT_EQ(get.headers.find("Content-Length")->second, std::to_string(get.body.size() - 1));

    Reply post = Fetch(session, "POST", "/post", {{"Content-Type", "application/x-www-form-urlencoded"}},
                       "a=1&b=\xC3\xA9");
    EXPECT_EQ(post.Line("method"), "POST");
    EXPECT_EQ(post.Line("contentType"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.Line("body"), "a=1&b=\xC3\xA9");

    EXPECT_EQ(Fetch(session, "GET", "/missing").status, 404);
    EXPECT_EQ(Fetch(session, "GET", "/silent").status, 500);

    EXPECT_EQ(host.Terminate(SIGTERM), 0) << host.Stderr();
    EXPECT_NE(host.Stdout().find("echo: terminated"), std::string::npos);
}

TEST(Host, RefusesBodiesAboveTheLimit) {
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0", "--max-body", "1024"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();
    struct Case {
        size_t size;
        bool chunked;
        int status;
    };
    for (const Case& c : {Case{1024, false, 200}, Case{1025, false, 413}, Case{1024, true, 200},
                          Case{5000, true, 413}}) {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
        Reply reply = Fetch(session, "POST", "/upload", {}, std::string(c.size, 'x'), c.chunked);
        EXPECT_EQ(reply.status, c.status) << c.size << (c.chunked ? " chunked" : "");
        if (c.status == 200) {
            EXPECT_EQ(reply.Line("body").size(), c.size);
        }
    }
}

TEST(Host, StreamsALargeBodyToATemporaryFile) {
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();
    const size_t size = 6 * 1024 * 1024 + 3;
    const std::string big = "0123456789abcdef" + std::string(size - 16, 'x');
    for (bool chunked : {false, true}) {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
        Reply reply = Fetch(session, "POST", "/upload", {}, big, chunked);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Line("body"), "<absent>");
        EXPECT_EQ(reply.Line("bodyFile"), std::to_string(size) + " " + std::to_string(size) + " 0123456789abcdef");
        // Removed with the request, just after the reply.
        const std::string path = reply.Line("bodyPath");
        for (int i = 0; i < 100 && std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A small body stays in memory.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
    EXPECT_EQ(Fetch(session, "POST", "/upload", {}, "small").Line("body"), "small");
}

TEST(Host, ServesHttpsBesidePlainHttp) {
    TempFolder folder;
    const std::string key = (folder.Path() / "key.pem").string(), cert = (folder.Path() / "cert.pem").string();
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                                key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a test certificate";

    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0", "--tls-cert", cert, "--tls-key", key,
                      "--tls-port", "0"});
    auto tlsPort = host.WaitForPort("https");
    auto plainPort = host.WaitForPort("http");
    ASSERT_TRUE(tlsPort && plainPort) << host.Stderr();

    Poco::Net::initializeSSL();
    {
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE);
        Poco::Net::HTTPSClientSession secure("127.0.0.1", static_cast<Poco::UInt16>(*tlsPort), context);
        EXPECT_EQ(Fetch(secure, "GET", "/").Line("HTTPS"), "on");
        Poco::Net::HTTPClientSession plain("127.0.0.1", static_cast<Poco::UInt16>(*plainPort));
        EXPECT_EQ(Fetch(plain, "GET", "/").Line("HTTPS"), "off");
    }
    Poco::Net::uninitializeSSL();
    EXPECT_EQ(host.Terminate(SIGINT), 0) << host.Stderr();
}

TEST(Host, RefusesToStartWithoutAUsableLibrary) {
    TempFolder folder;
    const std::string text = (folder.Path() / "notes.so").string();
    kstest::WriteFile(text, "not a library\n");
    struct Case {
        std::string library;
        std::string message;
    };
    for (const Case& c : {Case{(folder.Path() / "absent.so").string(), "library not found: "},
                          Case{text, "cannot load library " + text},
                          Case{KS_PARTIAL_EXTENSION, "does not export HttpExtensionProc"}}) {
        HostProcess host({"--library", c.library, "--port", "0"});
        auto code = host.WaitForExit();
        ASSERT_TRUE(code) << c.library;
        EXPECT_NE(*code, 0) << c.library;
        EXPECT_NE(host.Stderr().find(c.message), std::string::npos) << host.Stderr();
        EXPECT_EQ(host.Stdout().find("Listening"), std::string::npos);
    }
}

TEST(Host, RefusesAPortThatAnotherHostHolds) {
    HostProcess first({"--library", KS_ECHO_EXTENSION, "--port", "0"});
    auto port = first.WaitForPort();
    ASSERT_TRUE(port) << first.Stderr();
    HostProcess second({"--library", KS_ECHO_EXTENSION, "--port", std::to_string(*port)});
    auto code = second.WaitForExit();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(second.Stderr().find("cannot listen on"), std::string::npos) << second.Stderr();
}

}  // namespace
