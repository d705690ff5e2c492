// What the host lets a client do: the framing of requests (RFC 9112), the
// deadline and the lowest rate of a body, the budgets of the bodies being
// read, and the forwarded headers it believes. With the echo library.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/Proxies.h"
#include "tests/host/EchoHost.h"
#include "tests/host/HostClient.h"
#include "tests/host/HostProcess.h"

namespace {

using kstest::BeginPost;
using kstest::ConnectFrom;
using kstest::Eventually;
using kstest::Fetch;
using kstest::HostProcess;
using kstest::RawExchange;
using kstest::ReadUntilClosed;
using kstest::SendAll;
using namespace std::chrono_literals;
using namespace std::string_literals;

std::string StatusOf(const std::string& reply) { return reply.substr(0, 12); }

// The echoed "name=value" line of a raw reply.
std::string Echoed(const std::string& reply, const std::string& name) {
    auto at = reply.find("\n" + name + "=");
    if (at == std::string::npos) return "<absent>";
    at += name.size() + 2;
    return reply.substr(at, reply.find('\n', at) - at);
}

class HostLimits : public kstest::EchoHostTest {};

// A request the host cannot frame, or whose header section or Host it
// cannot read soundly, is refused with the status RFC 9110 and 9112 ask for,
// and the connection ends, since what follows it cannot be told apart from
// a next request.
TEST_F(HostLimits, RefusesRequestsItCannotFrameAndEndsTheConnection) {
    Start({});
    struct Case {
        const char* what;
        std::string request;
        std::string status;
    };
    const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        {"two different lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "400"},
        {"two different lengths in one field", post + "Content-Length: 5, 6\r\n\r\nhello!", "400"},
        {"a length beside chunks", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"chunks beside a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n0\r\n\r\n", "400"},
        {"codings that do not end in chunks", post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", "400"},
        {"chunks twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"a coding below the chunks", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "501"},
        {"chunks in HTTP/1.0", "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"a chunk size that is no number", chunked + "zz\r\nhello\r\n0\r\n\r\n", "400"},
        {"a chunk size with a sign", chunked + "-5\r\nhello\r\n0\r\n\r\n", "400"},
        {"a chunk size past 64 bits", chunked + "10000000000000005\r\nhello\r\n0\r\n\r\n", "400"},
        {"a chunk longer than its size", chunked + "3\r\nhello\r\n0\r\n\r\n", "400"},
        {"a chunk size line ended by LF alone", chunked + "5\nhello\r\n0\r\n\r\n", "400"},
        {"a trailer that is no field", chunked + "0\r\nnonsense\r\n\r\n", "400"},
        {"HTTP/9.9", "GET / HTTP/9.9\r\nHost: h\r\n\r\n", "505"},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", "505"},
        {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", "505"},
        {"a version that is none", "GET / HTTQ/1.1\r\nHost: h\r\n\r\n", "400"},
        // The header section, before any field is believed.
        {"chunks named with a space before the colon",
         post + "Transfer-Encoding : chunked\r\nContent-Length: 6\r\n\r\n0\r\n\r\n", "400"},
        {"a tab before the colon", post + "Content-Length\t: 0\r\n\r\n", "400"},
        {"a field name with a space", post + "Content Length: 0\r\n\r\n", "400"},
        {"a field name with a NUL", post + "X-A\0B: 1\r\nContent-Length: 0\r\n\r\n"s, "400"},
        {"a field name of a separator", post + "X(A): 1\r\nContent-Length: 0\r\n\r\n", "400"},
        {"an empty field name", post + ": 1\r\nContent-Length: 0\r\n\r\n", "400"},
        {"a line without a colon", post + "Content-Length 0\r\n\r\n", "400"},
        {"a line folded onto the one before", post + "Content-Length: 0\r\nX-A: 1\r\n 2\r\n\r\n", "400"},
        {"whitespace before the first field", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", "400"},
        {"a NUL in a value", post + "X-A: 1\0002\r\nContent-Length: 0\r\n\r\n"s, "400"},
        {"a bare CR in a value", post + "X-A: 1\r2\r\nContent-Length: 0\r\n\r\n", "400"},
        {"a name past what the parser takes", post + std::string(9000, 'x') + ": 1\r\n\r\n", "400"},
        // Host (RFC 9112 section 3.2).
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nX-A: 1\r\n\r\n", "400"},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: h\r\nhost: h\r\n\r\n", "400"},
        {"two Host fields in HTTP/1.0", "GET / HTTP/1.0\r\nHost: h\r\nHost: i\r\n\r\n", "400"},
        {"a Host that is no host", "GET / HTTP/1.1\r\nHost: h/x\r\n\r\n", "400"},
        {"a Host with a port that is none", "GET / HTTP/1.1\r\nHost: h:8x\r\n\r\n", "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool closed = false;
        // A request that the host would serve follows on the connection.
        const std::string reply = RawExchange(port, c.request + "GET /next HTTP/1.1\r\nHost: h\r\n\r\n", 3s, &closed);
        EXPECT_EQ(StatusOf(reply), "HTTP/1.1 " + c.status) << reply;
        EXPECT_NE(reply.find("Connection: Close\r\n"), std::string::npos) << reply;
        EXPECT_TRUE(closed);
        EXPECT_EQ(reply.find("path=/next"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "one reply only: " << reply;
    }
}

// What RFC 9112 allows is read as it says, and the connection carries on.
TEST_F(HostLimits, ReadsWellFramedBodiesAndTheRequestsAfterThem) {
    Start({});
    struct Case {
        const char* what;
        std::string request;
        std::string body;
    };
    const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
    const Case cases[] = {
        {"one length twice", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"chunks with extensions and trailers",
         post + "Transfer-Encoding: Chunked\r\n\r\n5;name=value\r\nhello\r\n3 ; x\r\nabc\r\n0\r\nChecksum: 1\r\n\r\n",
         "helloabc"},
        {"chunks in upper-case hex", post + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
         "0123456789"},
        {"no body", "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", ""},
        {"empty lines before the request", "\r\n\r\nGET /x HTTP/1.1\r\nHost: h:1621\r\n\r\n", ""},
        {"lines ended by LF alone", "POST /x HTTP/1.1\nHost: [::1]:80\nContent-Length: 2\n\nhi", "hi"},
        {"an empty Host and odd but valid names and values",
         "POST /x HTTP/1.1\r\nHost:\r\nX-a.b_c~!: \t x\"y\x80 \r\nContent-Length:2\r\n\r\nhi", "hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both requests sent at once: the first body's reader takes nothing of the next.
        const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
        const std::string reply = RawExchange(port, c.request + next, 3s);
        EXPECT_TRUE(reply.rfind("HTTP/1.", 0) == 0 && reply.substr(9, 3) == "200") << reply;
        EXPECT_EQ(Echoed(reply, "body"), c.body) << reply;
        EXPECT_NE(reply.find("path=/next"), std::string::npos) << reply;
    }
}

// Sends a body of length bytes on a new connection: atOnce of them with the
// headers, then bytesEach every tenth of a second, for 10 s at most. The
// status of the reply, and when it came after the first tenth began.
std::pair<std::string, std::chrono::steady_clock::duration> Paced(int port, size_t length, size_t atOnce,
                                                                   size_t bytesEach, const std::string& cookie = "") {
    Poco::Net::StreamSocket socket = ConnectFrom(port);
    SendAll(socket, "POST /x HTTP/1.1\r\nHost: h\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                        "Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(atOnce, 'x'));
    socket.setReceiveTimeout(Poco::Timespan(0, 1000));
    const auto started = std::chrono::steady_clock::now();
    std::string reply;
    char buffer[4096];
    for (size_t sent = atOnce; std::chrono::steady_clock::now() - started < 10s;) {
        if (sent < length) {
            const size_t n = std::min(bytesEach, length - sent);
            try {
                SendAll(socket, std::string(n, 'x'));
            } catch (const Poco::Exception&) {
            }
            sent += n;
        }
        try {
            const int got = socket.receiveBytes(buffer, sizeof buffer);
            if (got <= 0) break;
            reply.append(buffer, static_cast<size_t>(got));
            if (reply.find("\r\n\r\n") != std::string::npos) break;
        } catch (const Poco::TimeoutException&) {
        } catch (const Poco::Exception&) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    return {StatusOf(reply), std::chrono::steady_clock::now() - started};
}

// A body must bring its due in every window: a trickle is cut off with 408
// when its first window ends; a slow but steady body is read even when it
// takes longer than a window.
TEST_F(HostLimits, ABodyMustKeepUpWithTheLowestRate) {
    Start({"--body-timeout", "1", "--body-rate", "2000"});
    // 10 bytes a second: behind at once, cut when the first window ends.
    const auto [late, cutAfter] = Paced(port, 1000, 0, 1);
    EXPECT_EQ(late, "HTTP/1.1 408");
    EXPECT_GE(cutAfter, 900ms);
    EXPECT_LT(cutAfter, 2500ms);
    // 3,000 bytes a second for 2.5 s.
    const auto [steady, took] = Paced(port, 7500, 0, 300);
    EXPECT_EQ(steady, "HTTP/1.1 200");
    EXPECT_GT(took, 2s);
}

// Bytes sent early buy no time: a body that sends all but a few bytes at
// once and then trickles is cut one window after its fast start, with 408,
// and loses its connection; the trickle after a pause must bring a
// window's due again.
TEST_F(HostLimits, ABodyThatStallsAfterAFastStartIsCutWithinAWindow) {
    Start({"--body-timeout", "1", "--body-rate", "1000"});
    struct Case {
        const char* what;
        size_t length, atOnce, bytesEach;
        std::string status;
    };
    const Case cases[] = {
        {"1 MB at once, then a byte a tenth", 1000000, 1000000 - 64, 1, "HTTP/1.1 408"},
        {"half at once, then 50 bytes a tenth", 400000, 200000, 50, "HTTP/1.1 408"},
        {"a fifth at once, then 300 bytes a tenth for 2 s", 7500, 1500, 300, "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, after] = Paced(port, c.length, c.atOnce, c.bytesEach, "session=live");
        EXPECT_EQ(status, c.status);
        if (c.status == "HTTP/1.1 408") {
            EXPECT_LT(after, 2500ms);
        } else {
            EXPECT_GT(after, 1500ms);  // longer than a window
        }
    }
    // The connection of a body cut ends after the 408.
    Poco::Net::StreamSocket socket = ConnectFrom(port);
    SendAll(socket, "POST /x HTTP/1.1\r\nHost: h\r\nCookie: session=live\r\nContent-Length: 300000\r\n\r\n" +
                        std::string(299000, 'x'));
    bool closed = false;
    const std::string reply = ReadUntilClosed(socket, 4s, &closed);
    EXPECT_EQ(StatusOf(reply), "HTTP/1.1 408") << reply;
    EXPECT_TRUE(closed);
}

// Whether a body sent on socket waits for the rest of its bytes: no reply,
// and the connection open.
bool Waits(Poco::Net::StreamSocket& socket) {
    bool closed = false;
    const std::string reply = ReadUntilClosed(socket, 400ms, &closed);
    return reply.empty() && !closed;
}

// Threads that wait for body bytes are bounded, in all and per client
// network, an IPv4 /24; a body that has arrived whole waits for nothing and
// is read.
TEST_F(HostLimits, BoundsTheThreadsThatWaitForBodies) {
    Start({"--body-readers", "3", "--body-readers-per-address", "2"});
    const std::string slow = "POST /x HTTP/1.1\r\nHost: h\r\nCookie: user=a\r\nContent-Length: 1000\r\n\r\nab";
    std::vector<Poco::Net::StreamSocket> held;
    for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.1.1"}) {
        held.push_back(ConnectFrom(port, from));
        SendAll(held.back(), slow);
        EXPECT_TRUE(Waits(held.back())) << from;
    }
    struct Case {
        const char* what;
        const char* from;
        std::string request;
        std::string status;
    };
    const Case cases[] = {
        {"a third slow body from one address", "127.0.0.1", slow, "503"},
        {"a third slow body from another address of its /24", "127.0.0.2", slow, "503"},
        {"a fourth slow body in all", "127.0.2.1", slow, "503"},
        {"a body that arrived whole", "127.0.0.1",
         "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::StreamSocket socket = ConnectFrom(port, c.from);
        SendAll(socket, c.request);
        const auto started = std::chrono::steady_clock::now();
        const std::string reply = ReadUntilClosed(socket, 2s);
        EXPECT_EQ(StatusOf(reply), "HTTP/1.1 " + c.status) << reply;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        if (c.status == "503") {
            EXPECT_NE(reply.find("Retry-After: 5\r\n"), std::string::npos) << reply;
        }
    }
    // A place freed is taken again.
    held.front().close();
    std::this_thread::sleep_for(300ms);
    Poco::Net::StreamSocket again = ConnectFrom(port);
    SendAll(again, slow);
    EXPECT_TRUE(Waits(again));
}

// One signed-in user's bodies, from any number of networks and sessions,
// take at most --body-readers-per-user readers, and one session's at most
// six, whatever is free: one account's slow bodies leave readers for
// others' sign-ins and uploads. Past its own bound nothing is cut for it.
TEST_F(HostLimits, OneAccountCannotTakeEveryBodyReader) {
    // A long window, so that the bodies held outlive the cases.
    Start({"--body-readers", "24", "--body-readers-per-address", "8", "--body-readers-per-user", "16",
           "--body-timeout", "60"});
    std::vector<kstest::Begun> held;
    // Eight slow bodies from each of three networks, four of each session.
    for (int i = 0; i < 24; ++i) {
        const std::string from = "127.0." + std::to_string(1 + i / 8) + "." + std::to_string(1 + i % 8);
        kstest::Begun begun = BeginPost(port, from, "session=m" + std::to_string(i / 4) + "; user=m", 1000);
        EXPECT_EQ(begun.status, i < 16 ? "HTTP/1.1 100" : "HTTP/1.1 503") << "the account's body " << i + 1;
        if (begun.status == "HTTP/1.1 100") held.push_back(std::move(begun));
    }
    struct Case {
        const char* what;
        const char* from;
        const char* cookie;
        std::string status;
    };
    std::vector<Case> cases(6, {"another user's session, within its bound", "127.0.4.1", "session=n1; user=n",
                                "HTTP/1.1 100"});
    cases.push_back({"that session past its bound", "127.0.4.2", "session=n1; user=n", "HTTP/1.1 503"});
    cases.push_back({"a sign-in", "127.0.5.1", "session=visitor", "HTTP/1.1 100"});
    cases.push_back({"another user's upload", "127.0.6.1", "session=b1; user=b", "HTTP/1.1 100"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kstest::Begun begun = BeginPost(port, c.from, c.cookie, 1000);
        EXPECT_EQ(begun.status, c.status);
        if (begun.status == "HTTP/1.1 100") held.push_back(std::move(begun));
    }
    // No body held was cut for another.
    for (kstest::Begun& begun : held) {
        SendAll(begun.socket, std::string(1000, 'x'));
        EXPECT_EQ(StatusOf(ReadUntilClosed(begun.socket, 10s)), "HTTP/1.1 200");
    }
}

// Bodies of sessions not signed in take at most their share of the readers,
// in all and per network (past the share in all, a network gets a place
// only from one holding at least two more); the rest stays for signed-in
// users, whose bodies still wait for their bytes and are read.
TEST_F(HostLimits, AnonymousBodiesCannotTakeTheReadersOfSignedInUsers) {
    Start({"--body-readers", "8", "--body-readers-per-address", "4", "--anonymous-body-readers", "4",
           "--anonymous-body-readers-per-address", "2"});
    auto slow = [](const std::string& cookie) {
        return "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" +
               (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "Content-Length: 1000\r\n\r\nab";
    };
    struct Case {
        const char* what;
        const char* from;
        const char* cookie;
        bool waits;
    };
    const Case cases[] = {
        {"anonymous", "127.0.1.1", "", true},
        {"anonymous from the same /24", "127.0.1.2", "session=visitor", true},
        {"anonymous past the share of its /24", "127.0.1.3", "", false},
        {"signed in from that /24", "127.0.1.3", "user=a", true},
        {"anonymous from another /24", "127.0.2.1", "", true},
        {"anonymous from a third /24", "127.0.3.1", "", true},
        {"anonymous past the share in all, from a /24 that holds one", "127.0.2.1", "", false},
        {"signed in while anonymous bodies hold their share", "127.0.3.1", "user=b", true},
    };
    std::vector<std::pair<Poco::Net::StreamSocket, const Case*>> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::StreamSocket socket = ConnectFrom(port, c.from);
        SendAll(socket, slow(c.cookie));
        if (c.waits) {
            EXPECT_TRUE(Waits(socket));
            held.emplace_back(std::move(socket), &c);
        } else {
            EXPECT_EQ(StatusOf(ReadUntilClosed(socket, 2s)), "HTTP/1.1 503");
        }
    }
    // Every body held ends when its bytes come.
    for (auto& [socket, c] : held) {
        SCOPED_TRACE(c->what);
        SendAll(socket, std::string(998, 'x'));
        EXPECT_EQ(StatusOf(ReadUntilClosed(socket, 3s)), "HTTP/1.1 200");
    }
}

// A POST of declared bytes, of which sent follow the headers.
std::string Post(const std::string& cookie, size_t declared, size_t sent) {
    return "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nCookie: " + cookie +
           "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + std::string(sent, 'x');
}

// The status of request sent from the address from: at once, or asking for
// 100 Continue with its last `later` bytes sent only once the host has said
// it waits for them, so that its body has certainly not arrived whole.
std::string StatusFrom(int port, const std::string& from, const std::string& request, size_t later = 0) {
    Poco::Net::StreamSocket socket = ConnectFrom(port, from);
    if (later == 0) {
        SendAll(socket, request);
        return StatusOf(ReadUntilClosed(socket, 10s));
    }
    const size_t head = request.find("\r\n\r\n");
    SendAll(socket, request.substr(0, head) + "\r\nExpect: 100-continue" +
                        request.substr(head, request.size() - later - head));
    const std::string first = StatusOf(kstest::ReadHead(socket, 10s));
    if (first != "HTTP/1.1 100") return first;
    try {
        SendAll(socket, request.substr(request.size() - later));
    } catch (const Poco::Exception&) {
    }
    return StatusOf(ReadUntilClosed(socket, 10s));
}

// The bytes of bodies are booked as they arrive, not as declared: declaring
// a large body holds nothing. What all bodies, one client address and one
// session hold at once is bounded; past a bound a body gets 503, and a
// declared length past what may be held at once gets 413 at its headers.
TEST_F(HostLimits, BooksBodyBytesAsTheyArriveWithinTheBudgets) {
    Start({"--max-bodies", "400000", "--max-bodies-per-address", "200000"});
    auto status = [this](const std::string& from, const std::string& request, size_t later = 0) {
        return StatusFrom(port, from, request, later);
    };
    // Declared 180,000 bytes, 20,000 sent: it holds 20,000.
    kstest::Begun first = BeginPost(port, "127.0.0.1", "session=live", 180000);
    ASSERT_EQ(first.status, "HTTP/1.1 100");
    SendAll(first.socket, std::string(20000, 'x'));
    EXPECT_EQ(status("127.0.0.1", Post("session=live", 160000, 160000)), "HTTP/1.1 200");
    // 140,000 of the first arrived: its address holds them; one of its /24
    // holds bytes of its own.
    SendAll(first.socket, std::string(120000, 'x'));
    EXPECT_TRUE(Eventually([&] { return status("127.0.0.1", Post("session=live", 80000, 80000)) == "HTTP/1.1 503"; }));
    EXPECT_EQ(status("127.0.0.2", Post("session=live", 80000, 80000)), "HTTP/1.1 200");
    // Declared past what one address may hold at once.
    EXPECT_EQ(status("127.0.0.2", Post("session=live", 200001, 0)), "HTTP/1.1 413");

    // One session's bodies together: no more than one of its requests may
    // send (64 KiB here), from any address.
    kstest::Begun sessionBody = BeginPost(port, "127.0.0.3", "session=visitor", 60000);
    ASSERT_EQ(sessionBody.status, "HTTP/1.1 100");
    SendAll(sessionBody.socket, std::string(40000, 'x'));
    EXPECT_TRUE(Eventually(
        [&] { return status("127.0.0.4", Post("session=visitor", 30000, 30000), 29000) == "HTTP/1.1 503"; }));
    EXPECT_EQ(status("127.0.0.4", Post("session=other", 30000, 30000), 29000), "HTTP/1.1 200");

    // The first ends; what it held is free again.
    SendAll(first.socket, std::string(40000, 'x'));
    EXPECT_EQ(StatusOf(ReadUntilClosed(first.socket, 10s)), "HTTP/1.1 200");
    EXPECT_EQ(status("127.0.0.1", Post("session=live", 180000, 180000)), "HTTP/1.1 200");
}

// A small body that came whole with its headers is read whatever the
// budgets hold: a sign-in or an event is never refused for want of a budget
// that slow uploads (here of its own address, which no one cuts for it)
// have taken. One of the same size still on its way books as any other.
TEST_F(HostLimits, ASmallBodyThatArrivedWholeIsReadWhenTheBudgetIsTaken) {
    // The budget taken is the one in all, so that a body booked before the
    // upload's bytes makes it wait for room, not refuses it; a long window,
    // so that the stalled upload outlives the waits.
    Start({"--max-bodies", "200000", "--body-timeout", "120"});
    kstest::Begun upload = BeginPost(port, "127.0.1.1", "session=live", 200000);
    ASSERT_EQ(upload.status, "HTTP/1.1 100");
    SendAll(upload.socket, std::string(190000, 'x'));
    struct Case {
        const char* what;
        std::string request;
        size_t later;
        std::string status;
    };
    const Case cases[] = {
        {"a larger body that came whole", Post("session=live", 70000, 70000), 0, "HTTP/1.1 503"},
        {"a sign-in that came whole", Post("session=visitor", 30000, 30000), 0, "HTTP/1.1 200"},
        {"an event that came whole", Post("session=live; user=a", 65536, 65536), 0, "HTTP/1.1 200"},
        {"a small body on its way", Post("session=visitor", 30000, 30000), 29000, "HTTP/1.1 503"},
    };
    // The upload holds its bytes once the one on its way is refused. Until
    // then it holds 1,000 bytes that leave the upload room, and 29,000 more
    // only until it is answered, which the upload waits out.
    const Case& onItsWay = cases[3];
    EXPECT_TRUE(Eventually(
        [&] { return StatusFrom(port, "127.0.1.1", onItsWay.request, onItsWay.later) == onItsWay.status; }, 30s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StatusFrom(port, "127.0.1.1", c.request, c.later), c.status);
    }
}

// What one signed-in user's bodies hold at once is bounded across all its
// sessions and addresses; another user's bodies are not.
TEST_F(HostLimits, BoundsTheBodiesOfOneUserAcrossItsSessions) {
    Start({"--max-bodies-per-user", "150000"});
    kstest::Begun first = BeginPost(port, "127.0.1.1", "session=live1; user=a", 140000);
    ASSERT_EQ(first.status, "HTTP/1.1 100");
    SendAll(first.socket, std::string(100000, 'x'));
    struct Case {
        const char* what;
        std::string cookie;
        size_t length;
        std::string status;
    };
    const Case cases[] = {
        {"its other session, from another address", "session=live2; user=a", 70000, "HTTP/1.1 503"},
        {"another user", "session=live3; user=b", 70000, "HTTP/1.1 200"},
        {"within what the user has left", "session=live2; user=a", 50000, "HTTP/1.1 200"},
        {"past what one user may ever hold", "session=live2; user=a", 150001, "HTTP/1.1 413"},
    };
    // On its way, so that even a small one books.
    auto status = [this](const Case& c) {
        return StatusFrom(port, "127.0.2.1", Post(c.cookie, c.length, c.length), c.length - 100);
    };
    // The first holds its bytes once the first case is refused.
    EXPECT_TRUE(Eventually([&] { return status(cases[0]) == cases[0].status; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(status(c), c.status);
    }
    SendAll(first.socket, std::string(40000, 'x'));
    EXPECT_EQ(StatusOf(ReadUntilClosed(first.socket, 10s)), "HTTP/1.1 200");
    EXPECT_EQ(StatusFrom(port, "127.0.2.1", Post("session=live2; user=a", 70000, 70000), 69900), "HTTP/1.1 200");
}

// Forwarded headers are a proxy's word: they reach the library, and name
// the client, only when the peer is a trusted proxy; budgets then count by
// the client the proxy names.
TEST_F(HostLimits, BelievesForwardedHeadersFromTrustedProxiesOnly) {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-Forwarded-For: 198.51.100.1, 203.0.113.9\r\n"
        "X-Forwarded-Host: app.example\r\nX-Forwarded-Proto: https\r\nForwarded: for=192.0.2.1\r\n\r\n";
    struct Case {
        const char* what;
        const char* trusted;  // nullptr: the option not given
        const char* from;
        std::string remoteAddr;
    };
    const Case cases[] = {
        {"no proxy trusted", nullptr, "127.0.0.1", "127.0.0.1"},
        {"another peer trusted", "127.0.0.2", "127.0.0.1", "127.0.0.1"},
        {"the peer trusted", "127.0.0.1", "127.0.0.1", "203.0.113.9"},
        {"the peer's network trusted", "10.0.0.0/8, 127.0.0.0/8", "127.0.0.5", "203.0.113.9"},
        {"two proxies trusted", "127.0.0.1,203.0.113.0/24", "127.0.0.1", "198.51.100.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options;
        if (c.trusted) options = {"--trusted-proxies", c.trusted};
        Start(options);
        Poco::Net::StreamSocket socket = ConnectFrom(port, c.from);
        SendAll(socket, request);
        const std::string reply = ReadUntilClosed(socket, 3s);
        const bool trusted = c.remoteAddr != c.from;
        EXPECT_EQ(Echoed(reply, "REMOTE_ADDR"), c.remoteAddr) << reply;
        EXPECT_EQ(Echoed(reply, "HTTP_X_FORWARDED_HOST"), trusted ? "app.example" : "<none>");
        for (const char* header : {"X-Forwarded-For: ", "X-Forwarded-Proto: https", "Forwarded: for=192.0.2.1"})
            EXPECT_EQ(reply.find(header) != std::string::npos, trusted) << header;
    }

    // Behind the proxy, the budgets count by client.
    Start({"--trusted-proxies", "127.0.0.1", "--body-readers-per-address", "1"});
    auto slowFrom = [](const std::string& client) {
        return "POST /x HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: " + client + "\r\nContent-Length: 100\r\n\r\nab";
    };
    std::vector<Poco::Net::StreamSocket> sockets;
    std::vector<std::string> replies;
    // The third is of the first one's /24.
    for (const char* client : {"198.51.100.1", "198.51.101.1", "198.51.100.2"}) {
        sockets.push_back(ConnectFrom(port));
        SendAll(sockets.back(), slowFrom(client));
        replies.push_back(StatusOf(ReadUntilClosed(sockets.back(), 400ms)));
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"", "", "HTTP/1.1 503"}));
}

// A proxy left out of --trusted-proxies has every post refused by the
// library with 403 (its Origin matches nothing the host believes): the host
// names the likely cause on standard error, once a minute at most.
TEST_F(HostLimits, NamesAnUntrustedProxyAsTheLikelyCauseOfARefusal) {
    const std::string notice = "that carried forwarded headers (X-Forwarded-Host, X-Forwarded-Proto)";
    auto post = [this](const std::string& path, const std::string& headers) {
        return StatusOf(RawExchange(port,
                                    "POST " + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + headers +
                                        "Content-Length: 2\r\n\r\nab",
                                    3s));
    };
    const std::string forwarded = "X-Forwarded-Host: app.example\r\nX-Forwarded-Proto: https\r\n";
    struct Case {
        const char* what;
        const char* trusted;  // nullptr: the option not given
        const char* path;
        std::string headers;
        bool told;
    };
    const Case cases[] = {
        {"a proxy not trusted, refused", nullptr, "/forbidden", forwarded, true},
        {"a proxy not trusted, served", nullptr, "/x", forwarded, false},
        {"a client refused without forwarded headers", nullptr, "/forbidden", "", false},
        {"the proxy trusted, refused", "127.0.0.1", "/forbidden", forwarded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options;
        if (c.trusted) options = {"--trusted-proxies", c.trusted};
        Start(options);
        const std::string status = post(c.path, c.headers);
        EXPECT_EQ(status, c.path == "/forbidden"s ? "HTTP/1.1 403" : "HTTP/1.1 200");
        EXPECT_EQ(host->Stderr().find(notice) != std::string::npos, c.told) << host->Stderr();
    }

    // Told once, not per refusal.
    Start({});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/forbidden", forwarded), "HTTP/1.1 403");
    const std::string err = host->Stderr();
    const size_t first = err.find(notice);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(notice, first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("--trusted-proxies"), std::string::npos) << err;
}

// After the minute, the next refusal is told again with the number left untold.
TEST(UntrustedForwardingNotice, TellsOnceAMinuteAndCountsTheRest) {
    kshost::UntrustedForwardingNotice notice;
    const auto start = kshost::UntrustedForwardingNotice::Clock::now();
    EXPECT_FALSE(notice.Due(403, "127.0.0.1", "", start));
    EXPECT_FALSE(notice.Due(421, "127.0.0.1", "X-Forwarded-Host", start));
    ASSERT_TRUE(notice.Due(403, "127.0.0.1", "X-Forwarded-Host", start));
    EXPECT_FALSE(notice.Due(403, "127.0.0.1", "X-Forwarded-Host", start + 30s));
    EXPECT_FALSE(notice.Due(403, "127.0.0.1", "X-Forwarded-Host", start + 59s));
    const auto again = notice.Due(403, "127.0.0.1", "X-Forwarded-Host", start + 61s);
    ASSERT_TRUE(again);
    EXPECT_NE(again->find("2 more since the last notice"), std::string::npos) << *again;
}

// With --host-names, a request for another host is misdirected (421), as a
// page whose name was pointed at this host would be; behind a trusted proxy
// the host it forwards counts.
TEST_F(HostLimits, AnswersOnlyForItsHostNames) {
    Start({"--host-names", "a.example, B.Example.", "--trusted-proxies", "127.0.0.2"});
    struct Case {
        const char* what;
        const char* from;
        std::string headers;
        std::string status;
    };
    const Case cases[] = {
        {"a listed name", "127.0.0.1", "Host: a.example\r\n", "200"},
        {"a listed name with a port, in another case", "127.0.0.1", "Host: A.EXAMPLE:1621\r\n", "200"},
        {"a listed name with its dot", "127.0.0.1", "Host: b.example.\r\n", "200"},
        {"another name", "127.0.0.1", "Host: evil.example\r\n", "421"},
        {"a name that ends like a listed one", "127.0.0.1", "Host: xa.example\r\n", "421"},
        {"the host's address", "127.0.0.1", "Host: 127.0.0.1:1621\r\n", "421"},
        {"an empty Host", "127.0.0.1", "Host:\r\n", "421"},
        {"a forwarded name from a peer that is no proxy", "127.0.0.1",
         "Host: evil.example\r\nX-Forwarded-Host: a.example\r\n", "421"},
        {"a listed name forwarded by the proxy", "127.0.0.2", "Host: backend:8080\r\nX-Forwarded-Host: a.example\r\n",
         "200"},
        {"another name forwarded by the proxy", "127.0.0.2", "Host: a.example\r\nX-Forwarded-Host: evil.example\r\n",
         "421"},
        {"one name of two forwarded that is another", "127.0.0.2",
         "Host: a.example\r\nX-Forwarded-Host: a.example, evil.example\r\n", "421"},
        {"the proxy forwarding no name", "127.0.0.2", "Host: b.example\r\n", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::StreamSocket socket = ConnectFrom(port, c.from);
        SendAll(socket, "GET /x HTTP/1.1\r\n" + c.headers +
                            "\r\nGET /next HTTP/1.1\r\nHost: a.example\r\nConnection: close\r\n\r\n");
        bool closed = false;
        const std::string reply = ReadUntilClosed(socket, 3s, &closed);
        EXPECT_EQ(StatusOf(reply), "HTTP/1.1 " + c.status) << reply;
        EXPECT_TRUE(closed);
        // A misdirected request ends its connection.
        EXPECT_EQ(reply.find("path=/next") != std::string::npos, c.status == "200") << reply;
    }
    // A request target in absolute form names its host in place of Host.
    const std::pair<const char*, const char*> targets[] = {
        {"GET http://evil.example/x HTTP/1.1\r\nHost: a.example\r\n", "421"},
        {"GET http://a.example:1621/x HTTP/1.1\r\nHost: a.example\r\n", "200"},
    };
    for (const auto& [request, status] : targets) {
        SCOPED_TRACE(request);
        const std::string reply = RawExchange(port, std::string(request) + "Connection: close\r\n\r\n", 3s);
        EXPECT_EQ(StatusOf(reply), std::string("HTTP/1.1 ") + status) << reply;
    }
    // HTTP/1.0 names no host and is served.
    EXPECT_EQ(StatusOf(RawExchange(port, "GET / HTTP/1.0\r\n\r\n", 3s)), "HTTP/1.0 200");

    for (const char* list : {"a.example:80", "a b.example", "a.example/x"}) {
        HostProcess refused({"--library", KS_ECHO_EXTENSION, "--port", "0", "--host-names", list});
        auto code = refused.WaitForExit();
        ASSERT_TRUE(code) << list;
        EXPECT_NE(*code, 0);
        EXPECT_NE(refused.Stderr().find("--host-names needs host names"), std::string::npos) << refused.Stderr();
    }
}

// One client network (an IPv4 /24) has a bounded number of requests in
// progress: past it, a new request hears 503 with Retry-After and its
// connection is closed, before it takes a thread, while other networks are
// served at once; the host says so once a minute per network. A trusted
// proxy carries many clients and is not bounded.
TEST_F(HostLimits, BoundsTheConnectionsOfOneAddress) {
    Start({"--connections-per-address", "8", "--trusted-proxies", "127.0.2.1", "--body-timeout", "60"});
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    std::vector<Poco::Net::StreamSocket> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(ConnectFrom(port, "127.0.0." + std::to_string(2 + i)));
        // Its body is awaited: the host said so.
        SendAll(held.back(), "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        held.back().setReceiveTimeout(Poco::Timespan(10, 0));
        char reply[25] = {};
        ASSERT_EQ(held.back().receiveBytes(reply, sizeof reply), 25);
        ASSERT_EQ(std::string(reply, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    }
    // Past the bound, from any address of the /24.
    for (const char* from : {"127.0.0.2", "127.0.0.200", "127.0.0.2"}) {
        SCOPED_TRACE(from);
        Poco::Net::StreamSocket socket = ConnectFrom(port, from);
        bool closed = false;
        try {
            SendAll(socket, get);
        } catch (const Poco::Exception&) {
        }
        const std::string reply = ReadUntilClosed(socket, 10s, &closed);
        EXPECT_EQ(StatusOf(reply), "HTTP/1.1 503") << reply;
        EXPECT_NE(reply.find("\r\nRetry-After: "), std::string::npos) << reply;
        EXPECT_TRUE(closed);
    }
    // Other addresses meanwhile, at once.
    for (const char* from : {"127.0.1.2", "127.0.3.9"}) {
        SCOPED_TRACE(from);
        Poco::Net::StreamSocket socket = ConnectFrom(port, from);
        const auto started = std::chrono::steady_clock::now();
        SendAll(socket, get);
        socket.shutdownSend();
        EXPECT_EQ(StatusOf(ReadUntilClosed(socket, 2s)), "HTTP/1.1 200");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    }
    // The proxy's connections, past the bound, each carries requests.
    std::vector<Poco::Net::StreamSocket> proxied;
    for (int i = 0; i < 12; ++i) proxied.push_back(ConnectFrom(port, "127.0.2.1"));
    for (Poco::Net::StreamSocket& socket : proxied) {
        SendAll(socket, "GET / HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: 198.51.100.7\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(StatusOf(ReadUntilClosed(socket, 2s)), "HTTP/1.1 200");
    }
    // A connection that ends frees its place.
    SendAll(held.front(), "hello");
    EXPECT_EQ(StatusOf(ReadUntilClosed(held.front(), 2s)), "HTTP/1.1 200");
    held.front().close();
    Poco::Net::StreamSocket again = ConnectFrom(port, "127.0.0.77");
    SendAll(again, get);
    again.shutdownSend();
    EXPECT_EQ(StatusOf(ReadUntilClosed(again, 2s)), "HTTP/1.1 200");

    const std::string log = host->Stderr();
    const std::string notice = "refusing requests from 127.0.0.0/24 (503): its 8 requests in progress";
    EXPECT_NE(log.find(notice), std::string::npos) << log;
    EXPECT_EQ(log.find(notice, log.find(notice) + 1), std::string::npos) << "once a minute: " << log;
    EXPECT_EQ(log.find("127.0.1."), std::string::npos) << log;
}

TEST_F(HostLimits, RefusesATrustedProxyThatIsNoAddress) {
    for (const char* list : {"proxy.example", "10.0.0.0/33", "::1/129", "127.0.0.1/x"}) {
        HostProcess refused({"--library", KS_ECHO_EXTENSION, "--port", "0", "--trusted-proxies", list});
        auto code = refused.WaitForExit();
        ASSERT_TRUE(code) << list;
        EXPECT_NE(*code, 0);
        EXPECT_NE(refused.Stderr().find("--trusted-proxies needs addresses or networks"), std::string::npos)
            << refused.Stderr();
    }
}

}  // namespace
