// The host on its own, with a library that echoes the control block.
#include <gtest/gtest.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "tests/host/HostClient.h"
#include "tests/host/HostProcess.h"

namespace {

using kstest::Fetch;
using kstest::HostProcess;
using kstest::RawExchange;
using kstest::Reply;
using kstest::TempFolder;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

// The echo library takes any body from a request with this cookie, 64 KiB from others.
const std::pair<std::string, std::string> kLiveSession{"Cookie", "session=live"};

// The host is started on port 0, so the real port comes from WaitForPort. Each check below reads
// one line of the echoed reply by name through Reply::Line.
TEST(Host, PassesEachRequestThroughTheControlBlockAndStopsTheLibraryOnSigterm) {
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0"});
    // WaitForPort returns an optional-like value. When no port was reported, the ASSERT stops the
    // test and prints the host's standard error.
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();

    // One keep-alive connection for all requests.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
    // Keep-alive lets the Poco session reuse its connection for the Fetch calls that follow, not
    // only for the first.
    session.setKeepAlive(true);
    // The path arrives decoded ("/a%20b/%24/c" becomes "/a b/$/c") while the query stays exactly
    // as sent ("x=%20y&z"). The two separate Cookie fields test how the host joins repeated
    // fields.
    Reply get = Fetch(session, "GET", "/a%20b/%24/c?x=%20y&z",
                      {{"X-Test", "hello"}, {"Cookie", "s=1"}, {"Cookie", "t=2"}});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.Line("method"), "GET");
    EXPECT_EQ(get.Line("path"), "/a b/$/c");
    EXPECT_EQ(get.Line("query"), "x=%20y&z");
    EXPECT_EQ(get.Line("HTTPS"), "off");
    EXPECT_EQ(get.Line("REMOTE_ADDR"), "127.0.0.1");
    EXPECT_EQ(get.Line("HTTP_X_TEST"), "hello");
    // Two Cookie fields reach the library as one HTTP_COOKIE value joined by "; ": "s=1" and "t=2"
    // give "s=1; t=2".
    EXPECT_EQ(get.Line("HTTP_COOKIE"), "s=1; t=2");
    EXPECT_EQ(get.Line("HTTP_NOT_SENT"), "<none>");
    // The echoed body also holds the request's own fields in "Name: value\r\n" form.
    EXPECT_NE(get.body.find("X-Test: hello\r\n"), std::string::npos) << get.body;  // ALL_HTTP
    // Two Set-Cookie fields must arrive as two separate headers, not merged into one.
    EXPECT_EQ(get.headers.count("Set-Cookie"), 2u);
    // The host frames the reply itself, whatever length the library claims.
    EXPECT_EQ(get.headers.find("Content-Length")->second, std::to_string(get.body.size() - 1));

    // The form body carries bytes above 0x7F, and the echo must return them unchanged.
    Reply post = Fetch(session, "POST", "/post", {{"Content-Type", "application/x-www-form-urlencoded"}},
                       "a=1&b=\xC3\xA9");
    EXPECT_EQ(post.Line("method"), "POST");
    EXPECT_EQ(post.Line("contentType"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.Line("body"), "a=1&b=\xC3\xA9");

    // The echo library answers these two paths with 404 and 500, and both statuses must reach the
    // client.
    EXPECT_EQ(Fetch(session, "GET", "/missing").status, 404);
    EXPECT_EQ(Fetch(session, "GET", "/silent").status, 500);

    // Terminate sends the signal and yields the exit code. Code 0 together with the library's
    // "echo: terminated" line shows the library was stopped before the host exited.
    EXPECT_EQ(host.Terminate(SIGTERM), 0) << host.Stderr();
    EXPECT_NE(host.Stdout().find("echo: terminated"), std::string::npos);
}

// The limit is inclusive: 1024 bytes pass and 1025 get 413. This holds with Content-Length and
// with chunked framing, where 5000 bytes are refused as well.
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
        // Each case gets a fresh session, so a refused body cannot disturb the next case.
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
        // The live-session cookie lifts the library's own 64 KiB cap, so only --max-body decides
        // the outcome.
        Reply reply = Fetch(session, "POST", "/upload", {kLiveSession}, std::string(c.size, 'x'), c.chunked);
        EXPECT_EQ(reply.status, c.status) << c.size << (c.chunked ? " chunked" : "");
        if (c.status == 200) {
            // A served body is echoed whole, so its echoed length equals c.size.
            EXPECT_EQ(reply.Line("body").size(), c.size);
        }
    }
}

// Whether a body may come is decided from the headers, before it is read.
TEST(Host, JudgesABodyByItsHeadersBeforeReadingIt) {
    // --max-bodies 3000000 bounds the bytes all bodies hold at once. The 4000000-byte case
    // declares more than that and is refused even with a live session.
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0", "--max-bodies", "3000000"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();
    struct Case {
        const char* what;
        std::string headers;
        std::string status;
    };
    const Case cases[] = {
        {"2 MiB without a session", "Content-Length: 2097152\r\n", "413"},
        {"negative length", "Content-Length: -5\r\n", "400"},
        {"length that is no number", "Content-Length: 12abc\r\n", "400"},
        {"length that is a word", "Content-Length: many\r\n", "400"},
        {"length beside chunks", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "400"},
        {"more than the bodies read at once may hold", "Cookie: session=live\r\nContent-Length: 4000000\r\n", "413"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = std::chrono::steady_clock::now();
        // The headers only: a host waiting for the body would not answer.
        const std::string reply =
            RawExchange(*port, "POST /x HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n", std::chrono::seconds(3));
        // The first 12 characters are "HTTP/1.1 " followed by the three-digit status, for example
        // "HTTP/1.1 413".
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + c.status) << reply;
        // RawExchange waits up to 3 s. An answer inside 2 s therefore came from the headers alone,
        // not after waiting for a body that never comes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        // The host's own replies carry the headers the library's do.
        EXPECT_NE(reply.find("X-Frame-Options: DENY\r\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find("Content-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos) << reply;
    }
    // A live session may send it.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
    // 2097152 bytes is the same 2 MiB refused in the first case. Served here with the live cookie,
    // it shows that the earlier 413 came from the missing session, not from --max-bodies.
    EXPECT_EQ(Fetch(session, "POST", "/x", {kLiveSession}, std::string(2097152, 'x')).status, 200);
}

// Idle connections hold threads, not the door: a new request is served
// while many phones keep their connections open, and so are theirs after.
TEST(Host, ManyIdleConnectionsDoNotDelayANewRequest) {
    // The 60-second keep-alive and header timeouts keep every idle connection open for the whole
    // test, so the host closing them cannot explain a fast reply.
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0", "--keep-alive", "60", "--header-timeout", "60"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();
    std::vector<std::unique_ptr<Poco::Net::HTTPClientSession>> kept;
    std::vector<Poco::Net::StreamSocket> silent;
    // 150 rounds open two connections each, 300 in all, over four /24 networks. i % 4 picks the
    // third octet and 1 + i % 200 the fourth, so i = 5 connects from 127.0.1.6.
    for (int i = 0; i < 150; ++i) {
        // Phones of a few networks, within what one may hold open.
        const std::string from = "127.0." + std::to_string(i % 4) + "." + std::to_string(1 + i % 200);
        // Served once and kept open, as a phone's browser does.
        kept.push_back(std::make_unique<Poco::Net::HTTPClientSession>(kstest::ConnectFrom(*port, from)));
        kept.back()->setKeepAlive(true);
        // The ASSERT ends the test at the first kept connection the host fails to serve.
        ASSERT_EQ(Fetch(*kept.back(), "GET", "/", {{"Host", "h"}}).status, 200);
        // Opened and never used.
        silent.push_back(kstest::ConnectFrom(*port, from));
    }
    // Three new connections, each with a 20-second timeout, must get 200 while all 300 others stay
    // open.
    for (int i = 0; i < 3; ++i) {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
        session.setTimeout(Poco::Timespan(20, 0));
        EXPECT_EQ(Fetch(session, "GET", "/").status, 200);
    }
    // The kept connections were left open and still serve.
    for (size_t i = 0; i < kept.size(); i += 30) EXPECT_EQ(Fetch(*kept[i], "GET", "/", {{"Host", "h"}}).status, 200);
}

// Threads made ready at launch, so that a burst of connections does not wait
// for their creation; never more than the pool.
TEST(Host, StartsTheReadyThreadsAtLaunch) {
    // Reads the "Threads:" line of /proc/<pid>/status, a Linux file, and yields 0 when that line
    // is not found.
    auto threads = [](pid_t pid) {
        std::smatch match;
        const std::string status = kstest::ReadFile("/proc/" + std::to_string(pid) + "/status");
        return std::regex_search(status, match, std::regex("Threads:\\s*(\\d+)")) ? std::stoi(match[1]) : 0;
    };
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0", "--ready-threads", "64"});
    ASSERT_TRUE(host.WaitForPort()) << host.Stderr();
    // Threads may still be starting after the port is reported, so the count is polled every 20 ms
    // for up to 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threads(host.Pid()) < 64 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(threads(host.Pid()), 64);

    // --ready-threads 9 above --threads 8 must make the host exit non-zero and print this message.
    HostProcess refused({"--library", KS_ECHO_EXTENSION, "--port", "0", "--threads", "8", "--ready-threads", "9"});
    auto code = refused.WaitForExit();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(refused.Stderr().find("--ready-threads cannot pass --threads"), std::string::npos) << refused.Stderr();
}

// A client that sends its headers a byte at a time loses its connection at
// the header deadline, also on a kept-alive connection after a first request.
TEST(Host, SlowHeadersAreCutOffAtTheirDeadline) {
    // Headers must be complete within 2 s. The second pass runs on a connection kept alive for 1 s
    // after its first reply.
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0", "--header-timeout", "2", "--keep-alive", "1"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();
    // The first pass uses a fresh connection. The second pass first completes a whole request and
    // reply on the same socket.
    for (bool afterARequest : {false, true}) {
        SCOPED_TRACE(afterARequest ? "after a request" : "first request");
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(*port)));
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        char buffer[4096];
        if (afterARequest) {
            const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
            socket.sendBytes(request.data(), static_cast<int>(request.size()));
            std::string reply;
            // Reads until the blank line that ends the reply's head. ASSERT_GT fails the test if
            // the host closes the connection first.
            while (reply.find("\r\n\r\n") == std::string::npos) {
                const int n = socket.receiveBytes(buffer, sizeof buffer);
                ASSERT_GT(n, 0);
                reply.append(buffer, static_cast<size_t>(n));
            }
        }
        // A 100 ms receive timeout lets each step look for a reply or a close without holding up
        // the next byte.
        socket.setReceiveTimeout(Poco::Timespan(0, 100000));
        const auto started = std::chrono::steady_clock::now();
        // The 64-byte request never reaches the end of its line. At about 300 ms per byte (a 200
        // ms sleep plus up to 100 ms of receive wait), sending it all would take about 19 s, far
        // past the deadline.
        const std::string slow = "GET / HTTP/1.1\r\nX-Slow: " + std::string(40, 'x');
        bool closed = false;
        for (size_t i = 0; i < slow.size() && !closed; ++i) {
            try {
                socket.sendBytes(&slow[i], 1);
                // Whatever the host answers (a 400 at most), then the end.
                const int n = socket.receiveBytes(buffer, sizeof buffer);
                // A zero-byte read means the host closed the connection. A timeout leaves closed
                // false and the loop goes on. Any other Poco error, such as a reset, counts as
                // closed.
                closed = n == 0;
            } catch (const Poco::TimeoutException&) {
            } catch (const Poco::Exception&) {
                closed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(closed);
        // The cut may not come before 1.5 s. The bound after a request is one second longer than
        // on a fresh connection.
        EXPECT_GE(took, std::chrono::milliseconds(1500));
        EXPECT_LT(took, std::chrono::milliseconds(afterARequest ? 5500 : 4500));
    }
}

TEST(Host, StreamsALargeBodyToATemporaryFile) {
    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0"});
    auto port = host.WaitForPort();
    ASSERT_TRUE(port) << host.Stderr();
    // The size is 6 MiB plus 3 bytes, 6291459 in all. A known 16-byte prefix lets the test check
    // the start of the stored file.
    const size_t size = 6 * 1024 * 1024 + 3;
    const std::string big = "0123456789abcdef" + std::string(size - 16, 'x');
    for (bool chunked : {false, true}) {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
        Reply reply = Fetch(session, "POST", "/upload", {kLiveSession}, big, chunked);
        ASSERT_EQ(reply.status, 200);
        // A body this large is not in memory. "bodyFile" must read "6291459 6291459
        // 0123456789abcdef".
        EXPECT_EQ(reply.Line("body"), "<absent>");
        EXPECT_EQ(reply.Line("bodyFile"), std::to_string(size) + " " + std::to_string(size) + " 0123456789abcdef");
        // Removed with the request, just after the reply.
        const std::string path = reply.Line("bodyPath");
        // The file is removed after the reply, so the test polls up to 100 × 20 ms = 2 s for it to
        // disappear.
        for (int i = 0; i < 100 && std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A small body stays in memory.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(*port));
    // Five bytes without the live cookie are echoed directly as "body".
    EXPECT_EQ(Fetch(session, "POST", "/upload", {}, "small").Line("body"), "small");
}

TEST(Host, ServesHttpsBesidePlainHttp) {
    TempFolder folder;
    const std::string key = (folder.Path() / "key.pem").string(), cert = (folder.Path() / "cert.pem").string();
    // openssl makes a self-signed RSA certificate for localhost, valid for one day, with its
    // output discarded. A non-zero exit code fails the test at the ASSERT.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                                key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a test certificate";

    HostProcess host({"--library", KS_ECHO_EXTENSION, "--port", "0", "--tls-cert", cert, "--tls-key", key,
                      "--tls-port", "0"});
    // Both ports are given as 0, and each is read by the scheme name the host reports it under.
    auto tlsPort = host.WaitForPort("https");
    auto plainPort = host.WaitForPort("http");
    ASSERT_TRUE(tlsPort && plainPort) << host.Stderr();

    // Poco's SSL layer is initialised before any Context is made. The inner block destroys the
    // sessions and sockets before uninitializeSSL runs.
    Poco::Net::initializeSSL();
    {
        // VERIFY_NONE is needed because the certificate is self-signed.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE);
        Poco::Net::HTTPSClientSession secure("127.0.0.1", static_cast<Poco::UInt16>(*tlsPort), context);
        EXPECT_EQ(Fetch(secure, "GET", "/").Line("HTTPS"), "on");
        Poco::Net::HTTPClientSession plain("127.0.0.1", static_cast<Poco::UInt16>(*plainPort));
        EXPECT_EQ(Fetch(plain, "GET", "/").Line("HTTPS"), "off");

        // A malformed request hears why over TLS as well.
        Poco::Net::SecureStreamSocket raw(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(*tlsPort)),
                                          context);
        const std::string bad = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: many\r\n\r\n";
        raw.sendBytes(bad.data(), static_cast<int>(bad.size()));
        raw.setReceiveTimeout(Poco::Timespan(3, 0));
        char reply[12] = {};
        // Reads at most 12 bytes, just enough for "HTTP/1.1 400". A negative count is clamped to 0
        // before the string is built.
        const int got = raw.receiveBytes(reply, sizeof reply);
        EXPECT_EQ(std::string(reply, static_cast<size_t>(std::max(got, 0))), "HTTP/1.1 400");
    }
    Poco::Net::uninitializeSSL();
    // SIGINT, like SIGTERM in the first test, must end the host with code 0.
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
    // The three cases are a path that does not exist, a file that is not a shared library, and a
    // library without HttpExtensionProc.
    for (const Case& c : {Case{(folder.Path() / "absent.so").string(), "library not found: "},
                          Case{text, "cannot load library " + text},
                          Case{KS_PARTIAL_EXTENSION, "does not export HttpExtensionProc"}}) {
        HostProcess host({"--library", c.library, "--port", "0"});
        auto code = host.WaitForExit();
        ASSERT_TRUE(code) << c.library;
        EXPECT_NE(*code, 0) << c.library;
        EXPECT_NE(host.Stderr().find(c.message), std::string::npos) << host.Stderr();
        // No "Listening" on standard output shows the host gave up before opening its port.
        EXPECT_EQ(host.Stdout().find("Listening"), std::string::npos);
    }
}

TEST(Host, RefusesAPortThatAnotherHostHolds) {
    HostProcess first({"--library", KS_ECHO_EXTENSION, "--port", "0"});
    auto port = first.WaitForPort();
    ASSERT_TRUE(port) << first.Stderr();
    // The first host holds the port until the test ends, so the second must exit non-zero with
    // "cannot listen on".
    HostProcess second({"--library", KS_ECHO_EXTENSION, "--port", std::to_string(*port)});
    auto code = second.WaitForExit();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(second.Stderr().find("cannot listen on"), std::string::npos) << second.Stderr();
}

}  // namespace
