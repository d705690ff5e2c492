// The places of open connections: each connection holds one from its
// accept to its end, whatever ends it; past a network's bound or the
// threads, idle connections make room, and a connection is refused with a
// written 503 only when none is idle. With the echo library.
#include <gtest/gtest.h>

#include <Poco/Net/StreamSocket.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/EchoHost.h"
#include "tests/host/HostClient.h"
#include "tests/host/HostProcess.h"

namespace {

using kstest::ConnectFrom;
using kstest::HostProcess;
using kstest::SendAll;
using Poco::Net::StreamSocket;
using namespace std::chrono_literals;

// What the host answered on a connection: one reply's status (0 when the
// connection ended without one) and its header section.
struct Answer {
    int status = 0;
    std::string head;
};

// Reads one reply: its header section, and its body when it has a length.
Answer ReadReply(StreamSocket& socket, std::chrono::seconds wait = 20s) {
    Answer answer;
    std::string bytes;
    char buffer[4096];
    socket.setReceiveTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(wait).count()));
    try {
        size_t end;
        while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) return answer;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        answer.head = bytes.substr(0, end + 4);
        answer.status = std::stoi(answer.head.substr(9, 3));
        const size_t length = answer.head.find("Content-Length: ");
        if (answer.status >= 200 && length != std::string::npos) {
            const size_t want = end + 4 + std::stoul(answer.head.substr(length + 16));
            while (bytes.size() < want) {
                const int n = socket.receiveBytes(buffer, sizeof buffer);
                if (n <= 0) return Answer{};
                bytes.append(buffer, static_cast<size_t>(n));
            }
        }
    } catch (const Poco::Exception&) {
        return Answer{};
    }
    return answer;
}

Answer Exchange(StreamSocket& socket, const std::string& request, std::chrono::seconds wait = 20s) {
    try {
        SendAll(socket, request);
    } catch (const Poco::Exception&) {
        // A refusal may already be waiting.
    }
    return ReadReply(socket, wait);
}

const std::string kGet = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kGetAndClose = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
// Headers of a body the client sends once the host asks for it: an answer
// of 100 shows the host is reading this request.
const std::string kPostHeaders =
    "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";

// A page's request as a browser sends it on a kept-alive connection: when
// the host closed the connection before it began to answer, the browser
// sends it again on a new one.
int BrowserGet(StreamSocket& socket, int port, const std::string& from) {
    Answer answer = Exchange(socket, kGet);
    if (answer.status != 0) return answer.status;
    socket = ConnectFrom(port, from);
    return Exchange(socket, kGet).status;
}

// 503 with Retry-After, and the end of the connection announced.
bool Refusal(const Answer& answer) {
    std::string head = answer.head;
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer.status == 503 && head.find("\r\nretry-after: ") != std::string::npos &&
           head.find("\r\nconnection: close\r\n") != std::string::npos;
}

class HostConnections : public kstest::EchoHostTest {
protected:
    // Kept-alive and silent connections stay idle for the whole test.
    void Start(std::vector<std::string> options) {
        options.insert(options.begin(), {"--keep-alive", "60", "--header-timeout", "60"});
        EchoHostTest::Start(std::move(options));
    }
};

// Many more connections than the bound, one after the other, each closed
// after its request while the library keeps a descriptor (as a signed-in
// session keeps its database connection): every one is served, as each
// gave its place back at its end.
TEST_F(HostConnections, EveryEndedConnectionGivesBackItsPlace) {
    Start({"--connections-per-address", "8"});
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        StreamSocket first = ConnectFrom(port, "127.0.20.1"), second = ConnectFrom(port, "127.0.20.2");
        EXPECT_EQ(Exchange(first, kGetAndClose).status, 200);
        EXPECT_EQ(ReadReply(first).status, 0);  // closed
        EXPECT_EQ(Exchange(second, "GET /keep-descriptor HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").status,
                  200);
        EXPECT_EQ(ReadReply(second).status, 0);
    }
}

// With every thread taken by requests in progress, a new connection hears
// 503 with Retry-After; once those requests end, every network is served
// again, each up to its bound.
TEST_F(HostConnections, EveryNetworkIsServedAgainAfterTheThreadsWereFull) {
    Start({"--threads", "6", "--connections-per-address", "4", "--body-timeout", "2"});
    std::vector<StreamSocket> holders;
    int reading = 0, refused = 0;
    for (int network = 21; network <= 24; ++network) {
        for (int i = 0; i < 4; ++i) {
            holders.push_back(ConnectFrom(port, "127.0." + std::to_string(network) + "." + std::to_string(1 + i)));
            const Answer answer = Exchange(holders.back(), kPostHeaders, 5s);
            reading += answer.status == 100;
            refused += Refusal(answer);
        }
    }
    EXPECT_EQ(reading, 6);
    EXPECT_EQ(refused, 10);
    StreamSocket late = ConnectFrom(port, "127.0.29.1");
    EXPECT_TRUE(Refusal(Exchange(late, kGet)));

    // The bodies never come: each is cut at its deadline, and its connection ends.
    for (StreamSocket& holder : holders) {
        ReadReply(holder);
        EXPECT_EQ(ReadReply(holder).status, 0);
    }
    for (int network : {21, 22, 23, 24, 29}) {
        SCOPED_TRACE(network);
        std::vector<StreamSocket> clients;
        for (int i = 0; i < 4; ++i)
            clients.push_back(ConnectFrom(port, "127.0." + std::to_string(network) + "." + std::to_string(100 + i)));
        for (StreamSocket& client : clients) {
            EXPECT_EQ(Exchange(client, kGetAndClose).status, 200);
            EXPECT_EQ(ReadReply(client).status, 0);
        }
    }
}

// A crew of phones behind one address, each browser with six kept-alive
// connections, far more than the network's bound: every page loads, as
// the crew's idle connections make room for its new ones.
TEST_F(HostConnections, ACrewOfPhonesBehindOneAddressIsServed) {
    Start({"--connections-per-address", "8"});
    constexpr int kPhones = 5, kConnections = 6, kLoads = 2;
    std::vector<int> served(kPhones, 0);
    std::vector<std::thread> phones;
    for (int phone = 0; phone < kPhones; ++phone) {
        phones.emplace_back([this, phone, &served] {
            std::vector<StreamSocket> connections;
            for (int i = 0; i < kConnections; ++i) connections.push_back(ConnectFrom(port, "127.0.30.1"));
            for (int load = 0; load < kLoads; ++load)
                for (StreamSocket& connection : connections)
                    served[static_cast<size_t>(phone)] += BrowserGet(connection, port, "127.0.30.1") == 200;
        });
    }
    for (std::thread& phone : phones) phone.join();
    for (int phone = 0; phone < kPhones; ++phone) EXPECT_EQ(served[static_cast<size_t>(phone)], kConnections * kLoads);
}

// One address holding idle connections up to its network's bound, some
// served and kept alive, some never used: the network's other addresses
// are served, and so is the holder's next request.
TEST_F(HostConnections, IdleConnectionsOfOneAddressDoNotShutOutItsNetwork) {
    Start({"--connections-per-address", "8"});
    std::vector<StreamSocket> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(ConnectFrom(port, "127.0.31.1"));
        if (i % 2 == 0) {
            ASSERT_EQ(Exchange(held.back(), kGet).status, 200);
        }
    }
    for (int neighbour = 2; neighbour <= 6; ++neighbour) {
        const std::string from = "127.0.31." + std::to_string(neighbour);
        SCOPED_TRACE(from);
        StreamSocket socket = ConnectFrom(port, from);
        EXPECT_EQ(Exchange(socket, kGet).status, 200);
    }
    EXPECT_EQ(BrowserGet(held.back(), port, "127.0.31.1"), 200);
}

// A connection in the middle of a request is never closed to make room: at
// the network's bound, or with every thread taken, a newcomer hears 503
// with Retry-After and its connection ends, and the requests in progress
// are answered.
TEST_F(HostConnections, NeverClosesAConnectionInTheMiddleOfARequest) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> busy;  // the connections' addresses
        std::string newcomer;
    };
    const Case cases[] = {
        {"at the network's bound", {"--connections-per-address", "3"}, {"127.0.32.1", "127.0.32.2", "127.0.32.3"},
         "127.0.32.4"},
        {"every thread taken", {"--threads", "3"}, {"127.0.33.1", "127.0.34.1", "127.0.35.1"}, "127.0.36.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.options);
        std::vector<StreamSocket> busy;
        for (const std::string& from : c.busy) {
            busy.push_back(ConnectFrom(port, from));
            ASSERT_EQ(Exchange(busy.back(), kPostHeaders).status, 100);
        }
        StreamSocket newcomer = ConnectFrom(port, c.newcomer);
        const Answer refusal = Exchange(newcomer, kGet);
        EXPECT_TRUE(Refusal(refusal)) << refusal.head;
        EXPECT_EQ(ReadReply(newcomer).status, 0);  // and closed
        for (StreamSocket& connection : busy) EXPECT_EQ(Exchange(connection, "hello").status, 200);
    }
}

// With every thread taken, the idle connection that goes is one of the
// network holding the most idle connections, its longest idle first, even
// when another network's idle connection is older.
TEST_F(HostConnections, TheNetworkHoldingTheMostIdleConnectionsGivesOneFirst) {
    Start({"--threads", "4"});
    StreamSocket other = ConnectFrom(port, "127.0.37.1");
    ASSERT_EQ(Exchange(other, kGet).status, 200);
    std::vector<StreamSocket> many;
    for (int i = 0; i < 3; ++i) {
        many.push_back(ConnectFrom(port, "127.0.38.1"));
        ASSERT_EQ(Exchange(many.back(), kGet).status, 200);
    }
    StreamSocket newcomer = ConnectFrom(port, "127.0.39.1");
    EXPECT_EQ(Exchange(newcomer, kGet).status, 200);
    EXPECT_EQ(Exchange(many.front(), kGet).status, 0);  // closed for the newcomer
    EXPECT_EQ(Exchange(many.back(), kGet).status, 200);
    EXPECT_EQ(Exchange(other, kGet).status, 200);
}

}  // namespace
