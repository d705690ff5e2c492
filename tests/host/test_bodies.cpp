// How the host shares what bodies hold while they arrive: the threads that
// wait for their bytes and the bytes themselves, between networks and
// users that hold little and those that hold the most, and when a slow
// body is cut. With the echo library.
#include <gtest/gtest.h>

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/EchoHost.h"
#include "tests/host/HostClient.h"
#include "tests/host/HostProcess.h"

namespace {

using kstest::BeginPost;
using kstest::Begun;
using kstest::ConnectFrom;
using kstest::Eventually;
using kstest::HostProcess;
using kstest::ReadUntilClosed;
using kstest::SendAll;
using namespace std::chrono_literals;

std::string StatusOf(const std::string& reply) { return reply.substr(0, 12); }

class HostBodies : public kstest::EchoHostTest {
protected:
    // The final status of a POST of length bytes whose body is sent only
    // once the host waits for it, so that it is certainly on its way.
    std::string Status(const std::string& from, const std::string& cookie, size_t length) {
        Begun begun = BeginPost(port, from, cookie, length);
        if (begun.status != "HTTP/1.1 100") return begun.status;
        try {
            SendAll(begun.socket, std::string(length, 'x'));
        } catch (const Poco::Exception&) {
        }
        return StatusOf(ReadUntilClosed(begun.socket, 10s));
    }
};

// The reply to a body begun and held, after the rest of its bytes are
// sent, and whether the host closed the connection.
std::string Finish(Begun& begun, size_t rest, bool* closed = nullptr) {
    try {
        SendAll(begun.socket, std::string(rest, 'x'));
    } catch (const Poco::Exception&) {
    }
    return StatusOf(ReadUntilClosed(begun.socket, 10s, closed));
}

// A newcomer's body of 1,000 bytes begun from an address with a cookie, and
// the status the host answers it with before its bytes: 100 or a refusal.
struct Newcomer {
    const char* what;
    const char* from;
    const char* cookie;
    std::string status;
};

// Begins each newcomer's body and checks its status; answers the bodies
// the host waits for.
std::vector<Begun> BeginEach(int port, const std::vector<Newcomer>& newcomers) {
    std::vector<Begun> served;
    for (const Newcomer& c : newcomers) {
        SCOPED_TRACE(c.what);
        Begun begun = BeginPost(port, c.from, c.cookie, 1000);
        EXPECT_EQ(begun.status, c.status);
        if (begun.status == "HTTP/1.1 100") served.push_back(std::move(begun));
    }
    return served;
}

// The first cut of the held bodies (1,000 bytes each) were cut with 408,
// the others are read whole; every connection ends.
void ExpectFirstCut(std::vector<Begun>& held, size_t cut, const std::string& name) {
    for (size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(name + " " + std::to_string(i + 1));
        bool closed = false;
        if (i < cut) {
            EXPECT_EQ(StatusOf(ReadUntilClosed(held[i].socket, 10s, &closed)), "HTTP/1.1 408");
        } else {
            EXPECT_EQ(Finish(held[i], 1000, &closed), "HTTP/1.1 200");
        }
        EXPECT_TRUE(closed);
    }
}

// When the anonymous share of the readers is taken, a network holding at
// least two fewer of it than the network holding the most gets a place:
// the slowest anonymous body of that network (of bodies that brought
// nothing, the oldest) is cut with 408 and its connection closed. A
// network that would then hold as many as the one it takes from, or more,
// is refused, so that places do not move back and forth; signed-in bodies
// keep their own readers.
TEST_F(HostBodies, AnonymousReadersGoFirstToNetworksThatHoldFewer) {
    // A long window, so that the bodies held outlive the cases.
    Start({"--body-readers", "8", "--body-readers-per-address", "8", "--anonymous-body-readers", "5",
           "--anonymous-body-readers-per-address", "5", "--body-timeout", "60"});
    std::vector<Begun> flood;
    for (const char* from : {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5"}) {
        flood.push_back(BeginPost(port, from, "", 1000));
        ASSERT_EQ(flood.back().status, "HTTP/1.1 100") << from;
    }
    std::vector<Begun> served = BeginEach(port, {
        {"a network that holds none", "127.0.2.1", "", "HTTP/1.1 100"},
        {"it again, holding one to the other's four", "127.0.2.2", "", "HTTP/1.1 100"},
        {"it again, one short of the other's three", "127.0.2.3", "", "HTTP/1.1 503"},
        {"the other, holding the most", "127.0.1.6", "", "HTTP/1.1 503"},
        {"a third network", "127.0.3.1", "", "HTTP/1.1 100"},
        {"the second, holding as many as the other", "127.0.2.4", "", "HTTP/1.1 503"},
        {"signed in while anonymous bodies hold their share", "127.0.3.2", "user=a", "HTTP/1.1 100"},
    });
    // The three oldest of the flood were cut, one for each place taken
    // from it; the youngest kept their places, as did every newcomer.
    ExpectFirstCut(flood, 3, "flood body");
    for (Begun& begun : served) EXPECT_EQ(Finish(begun, 1000), "HTTP/1.1 200");
}

// When every reader is taken, a newcomer, an upload of another user or a
// sign-in, takes the place of the slowest body of the user holding the
// most (of bodies that brought nothing, the oldest), not of an older body
// of a user holding fewer: one account's slow bodies from many networks
// leave room for everyone else's. As for networks, a client that would
// then hold as many as the one it takes from is refused.
TEST_F(HostBodies, AReaderIsTakenFromTheUserHoldingTheMost) {
    Start({"--body-readers", "6", "--body-readers-per-address", "6", "--body-timeout", "60"});
    std::vector<Begun> others;
    for (const char* from : {"127.0.1.1", "127.0.1.2"}) {
        others.push_back(BeginPost(port, from, "session=b1; user=b", 1000));
        ASSERT_EQ(others.back().status, "HTTP/1.1 100") << from;
    }
    std::vector<Begun> account;
    for (const char* from : {"127.0.2.1", "127.0.3.1", "127.0.4.1", "127.0.5.1"}) {
        account.push_back(BeginPost(port, from, "session=m1; user=m", 1000));
        ASSERT_EQ(account.back().status, "HTTP/1.1 100") << from;
    }
    std::vector<Begun> served = BeginEach(port, {
        {"another user's upload", "127.0.6.1", "session=c1; user=c", "HTTP/1.1 100"},
        {"a sign-in", "127.0.7.1", "session=visitor", "HTTP/1.1 100"},
        {"the account again, holding as many as another user", "127.0.8.1", "session=m2; user=m", "HTTP/1.1 503"},
        {"a user one short of the most", "127.0.6.2", "session=c1; user=c", "HTTP/1.1 503"},
        {"a sign-in from a network one short of the most", "127.0.7.2", "session=visitor2", "HTTP/1.1 503"},
    });
    // The account's two oldest bodies were cut; the other user's, older
    // still, and the account's youngest were read.
    ExpectFirstCut(account, 2, "the account's body");
    for (Begun& begun : others) EXPECT_EQ(Finish(begun, 1000), "HTTP/1.1 200");
    for (Begun& begun : served) EXPECT_EQ(Finish(begun, 1000), "HTTP/1.1 200");
}

// When the bytes of all bodies are taken, an upload of a user who holds
// less takes room from the user holding the most, whose body has stalled:
// that body is cut with 408 and its connection closed; the other keeps its
// bytes and is read. A user's own bound cuts nothing of another's.
TEST_F(HostBodies, AnUploadTakesRoomFromAStalledBodyOfTheUserHoldingTheMost) {
    Start({"--max-bodies", "400000", "--max-bodies-per-user", "200000", "--body-timeout", "60"});
    Begun a = BeginPost(port, "127.0.1.1", "session=live1; user=a", 200000);
    ASSERT_EQ(a.status, "HTTP/1.1 100");
    SendAll(a.socket, std::string(190000, 'x'));
    Begun b = BeginPost(port, "127.0.2.1", "session=live2; user=b", 200000);
    ASSERT_EQ(b.status, "HTTP/1.1 100");
    SendAll(b.socket, std::string(190000, 'x'));
    // Each holds its bytes once its own bound refuses another of its bodies.
    EXPECT_TRUE(Eventually([&] { return Status("127.0.1.2", "session=live3; user=a", 20000) == "HTTP/1.1 503"; }));
    EXPECT_TRUE(Eventually([&] { return Status("127.0.2.2", "session=live3; user=b", 20000) == "HTTP/1.1 503"; }));

    // 30,000 more do not fit beside the 380,000 they hold.
    EXPECT_EQ(Status("127.0.3.1", "session=live4; user=c", 30000), "HTTP/1.1 200");
    bool closed = false;
    EXPECT_EQ(StatusOf(ReadUntilClosed(a.socket, 10s, &closed)), "HTTP/1.1 408");
    EXPECT_TRUE(closed);
    EXPECT_EQ(Finish(b, 10000), "HTTP/1.1 200");
}

// A slow link finishes its upload however long it takes while it keeps
// the window's pace and no one needs its room; a body that stops sending
// is cut one window after its last bytes.
TEST_F(HostBodies, ASlowLinkFinishesItsUploadAndAStalledBodyIsCut) {
    // A window of 3 s that 300 bytes keep, so that the steady pace of
    // 10,000 bytes a second keeps it on any machine.
    Start({"--body-timeout", "3", "--body-rate", "100"});
    struct Case {
        const char* what;
        size_t sent;  // of 60,000, 1,000 every tenth of a second
        std::string status;
    };
    const Case cases[] = {
        {"60,000 bytes at 10,000 a second", 60000, "HTTP/1.1 200"},
        {"1,000 bytes, then nothing", 1000, "HTTP/1.1 408"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Begun begun = BeginPost(port, "127.0.0.1", "session=live", 60000);
        ASSERT_EQ(begun.status, "HTTP/1.1 100");
        try {
            for (size_t sent = 0; sent < c.sent; sent += 1000) {
                SendAll(begun.socket, std::string(1000, 'x'));
                std::this_thread::sleep_for(100ms);
            }
        } catch (const Poco::Exception&) {
        }
        bool closed = false;
        const std::string reply = ReadUntilClosed(begun.socket, 30s, &closed);
        EXPECT_EQ(StatusOf(reply), c.status) << reply;
        EXPECT_TRUE(closed);
    }
}

// A body that keeps arriving (an upload on a slow line) is told to the
// library now and then while it does, as its user's use of the session; one
// that came whole is not.
TEST_F(HostBodies, TheLibraryHearsOfABodyStillArriving) {
    Start({"--body-rate", "10"});
    Begun slow = BeginPost(port, "127.0.0.1", "session=live; slow=1", 600);
    ASSERT_EQ(slow.status, "HTTP/1.1 100");
    for (int step = 0; step < 12; ++step) {
        SendAll(slow.socket, std::string(50, 'x'));
        std::this_thread::sleep_for(500ms);
    }
    const std::string reply = ReadUntilClosed(slow.socket, 10s);
    EXPECT_EQ(StatusOf(reply), "HTTP/1.1 200") << reply;
    EXPECT_EQ(reply.find("arriving=0\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("arriving="), std::string::npos) << reply;

    Begun whole = BeginPost(port, "127.0.0.1", "session=live; whole=1", 600);
    ASSERT_EQ(whole.status, "HTTP/1.1 100");
    SendAll(whole.socket, std::string(600, 'x'));
    const std::string wholeReply = ReadUntilClosed(whole.socket, 10s);
    EXPECT_NE(wholeReply.find("arriving=0\n"), std::string::npos) << wholeReply;
}

// Whatever ends a body (served, refused, cut at its deadline, malformed,
// past its limit, its client gone), its reader and bytes are free again:
// afterwards bodies take every reader and the whole budget.
TEST_F(HostBodies, EveryEndOfABodyGivesBackWhatItHeld) {
    Start({"--body-readers", "2", "--body-readers-per-address", "2", "--max-bodies", "300000",
           "--max-bodies-per-address", "300000", "--body-timeout", "2", "--body-rate", "500"});
    const std::string user = "session=live; user=a";
    struct Case {
        const char* what;
        std::function<void(Begun&)> end;
        std::string status;  // "" for none
    };
    const Case cases[] = {
        {"served", [](Begun& b) { SendAll(b.socket, std::string(150000, 'x')); }, "HTTP/1.1 200"},
        {"stalled and cut at its deadline", [](Begun& b) { SendAll(b.socket, std::string(100000, 'x')); },
         "HTTP/1.1 408"},
        {"its client gone",
         [](Begun& b) {
             SendAll(b.socket, std::string(100000, 'x'));
             b.socket.shutdownSend();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Begun begun = BeginPost(port, "127.0.0.1", user, 150000);
        ASSERT_EQ(begun.status, "HTTP/1.1 100");
        c.end(begun);
        bool closed = false;
        const std::string reply = ReadUntilClosed(begun.socket, 10s, &closed);
        EXPECT_EQ(StatusOf(reply), c.status) << reply;
        EXPECT_TRUE(closed);
    }
    // Chunked bodies that hold bytes and end badly.
    struct Chunked {
        const char* what;
        std::string cookie, body, status;
    };
    const Chunked chunked[] = {
        {"a malformed chunk", user, "186a0\r\n" + std::string(100000, 'x') + "\r\nzz\r\n", "HTTP/1.1 400"},
        {"past the session's limit", "session=visitor", "ea60\r\n" + std::string(60000, 'x') + "\r\nea60\r\n",
         "HTTP/1.1 413"},
    };
    for (const Chunked& c : chunked) {
        SCOPED_TRACE(c.what);
        Poco::Net::StreamSocket socket = ConnectFrom(port);
        SendAll(socket, "POST /x HTTP/1.1\r\nHost: h\r\nCookie: " + c.cookie +
                            "\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n");
        EXPECT_EQ(StatusOf(kstest::ReadHead(socket, 10s)), "HTTP/1.1 100");
        SendAll(socket, c.body);
        bool closed = false;
        EXPECT_EQ(StatusOf(ReadUntilClosed(socket, 10s, &closed)), c.status);
        EXPECT_TRUE(closed);
    }
    // Both readers and the whole budget, once the last end is seen.
    std::vector<Begun> held;
    ASSERT_TRUE(Eventually([&] {
        Begun begun = BeginPost(port, "127.0.0.2", "session=live2; user=b", 150000);
        if (begun.status != "HTTP/1.1 100") return false;
        held.push_back(std::move(begun));
        return true;
    }));
    held.push_back(BeginPost(port, "127.0.0.3", "session=live3; user=c", 150000));
    ASSERT_EQ(held.back().status, "HTTP/1.1 100");
    for (Begun& begun : held) EXPECT_EQ(Finish(begun, 150000), "HTTP/1.1 200");
}

}  // namespace
