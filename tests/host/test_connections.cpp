// The places of connections and of their requests: a connection waiting
// for bytes holds no thread, and only requests in progress count toward
// the threads and a network's bound; open connections are bounded by
// descriptors, and at that bound only an idle connection that has served a
// request makes room; each connection gives its place back at its end,
// whatever ends it, before its client sees the end. With the echo library.
#include <gtest/gtest.h>

#include <Poco/Net/StreamSocket.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <regex>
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

// A request until it is served: 503 means the host has not yet made room.
int ServedWithin(int port, const std::string& from, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        StreamSocket socket = ConnectFrom(port, from);
        const int status = Exchange(socket, kGet).status;
        if (status != 503 || std::chrono::steady_clock::now() > deadline) return status;
        std::this_thread::sleep_for(50ms);
    }
}

class HostConnections : public kstest::EchoHostTest {
protected:
    // Kept-alive and silent connections stay idle for the whole test.
    void Start(std::vector<std::string> options, std::optional<int> descriptors = std::nullopt) {
        options.insert(options.begin(), {"--keep-alive", "60", "--header-timeout", "60"});
        EchoHostTest::Start(std::move(options), descriptors);
        if (descriptors) {
            // The bounds the host says it took from the limit.
            std::smatch match;
            const std::string out = host->Stdout();
            ASSERT_TRUE(std::regex_search(out, match, std::regex("Open connections: at most (\\d+), (\\d+) from one network")))
                << out;
            open = std::stoi(match[1]);
            openPerNetwork = std::stoi(match[2]);
        }
    }
    // Silent connections from as many networks as it takes, none at its
    // network's bound.
    std::vector<StreamSocket> Silent(int count, int firstNetwork) {
        std::vector<StreamSocket> silent;
        for (int i = 0; i < count; ++i)
            silent.push_back(ConnectFrom(port, "127.1." + std::to_string(firstNetwork + i / (openPerNetwork - 1)) + "." +
                                                   std::to_string(1 + i % (openPerNetwork - 1))));
        return silent;
    }
    int open = 0, openPerNetwork = 0;
};

// Connections waiting for bytes, new or kept alive between requests, take
// no thread and count toward no bound of requests: far more of them than
// the threads, all from one network, each serve their requests.
TEST_F(HostConnections, AConnectionWaitingForBytesHoldsNoThread) {
    Start({"--threads", "2", "--connections-per-address", "2"});
    std::vector<StreamSocket> connections;
    for (int i = 0; i < 40; ++i) {
        connections.push_back(ConnectFrom(port, "127.0.40." + std::to_string(1 + i % 4)));
        if (i % 2 == 0) {
            ASSERT_EQ(Exchange(connections.back(), kGet).status, 200);
        }
    }
    for (int round = 0; round < 2; ++round)
        for (StreamSocket& connection : connections) EXPECT_EQ(Exchange(connection, kGet).status, 200);
}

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
    Start({"--threads", "6", "--connections-per-address", "4", "--body-timeout", "4"});
    std::vector<StreamSocket> holders;
    for (int network = 21; network <= 24; ++network) {
        for (int i = 0; i < 4; ++i) {
            holders.push_back(ConnectFrom(port, "127.0." + std::to_string(network) + "." + std::to_string(1 + i)));
            SendAll(holders.back(), kPostHeaders);
        }
    }
    StreamSocket late = ConnectFrom(port, "127.0.29.1");
    SendAll(late, kGet);
    int reading = 0, refused = 0;
    for (StreamSocket& holder : holders) {
        const Answer answer = ReadReply(holder, 5s);
        reading += answer.status == 100;
        refused += Refusal(answer);
    }
    EXPECT_EQ(reading, 6);
    EXPECT_EQ(refused, 10);
    EXPECT_TRUE(Refusal(ReadReply(late)));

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
// connections opened before its requests, far more than the network's
// bound of requests in progress: every page loads.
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

// One address holding idle connections past its network's bound of
// requests, some served and kept alive, some never used: the network's
// other addresses are served, and so is the holder's next request.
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
// the network's bound of requests in progress, or with every thread taken,
// a newcomer's request hears 503 with Retry-After and its connection ends,
// and the requests in progress are answered.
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

// At the bound of open connections only an idle connection that has served
// a request makes room, never one whose first request has not come: with
// none to close a newcomer hears 503, and once one has served its request
// and waits, it goes for the newcomer. At a network's own bound, only that
// network's connections make room.
TEST_F(HostConnections, AtTheOpenBoundOnlyAServedIdleConnectionMakesRoom) {
    Start({}, 96);
    // Another network's kept-alive connection, and new connections up to
    // the bound in all but one.
    StreamSocket other = ConnectFrom(port, "127.0.45.1");
    ASSERT_EQ(Exchange(other, kGet).status, 200);
    std::vector<StreamSocket> silent = Silent(open - 2, 50);
    StreamSocket served = ConnectFrom(port, "127.0.46.1");
    // It takes the last place, and waits once its reply is written.
    EXPECT_EQ(Exchange(served, kGet).status, 200);
    // Served once one has made room: the network holding the most idle
    // ones (other's and served's hold one each) gives its longest idle.
    EXPECT_EQ(ServedWithin(port, "127.0.47.1", 30s), 200);
    EXPECT_EQ(ReadReply(other).status, 0);  // closed for the newcomer
    // Every silent connection kept its place: each is served.
    for (StreamSocket& connection : silent) EXPECT_EQ(Exchange(connection, kGet).status, 200);
}

TEST_F(HostConnections, AtANetworksOpenBoundOnlyItsOwnConnectionsMakeRoom) {
    Start({}, 96);
    StreamSocket other = ConnectFrom(port, "127.0.55.1");
    ASSERT_EQ(Exchange(other, kGet).status, 200);
    std::vector<StreamSocket> silent;
    for (int i = 0; i < openPerNetwork - 1; ++i) silent.push_back(ConnectFrom(port, "127.0.56." + std::to_string(1 + i)));
    StreamSocket served = ConnectFrom(port, "127.0.56.200");
    ASSERT_EQ(Exchange(served, kGet).status, 200);
    // The network's own served connection goes, once it waits; the other
    // network's, older, stays.
    EXPECT_EQ(ServedWithin(port, "127.0.56.201", 30s), 200);
    EXPECT_EQ(ReadReply(served).status, 0);
    EXPECT_EQ(Exchange(other, kGet).status, 200);
    for (StreamSocket& connection : silent) EXPECT_EQ(Exchange(connection, kGet).status, 200);
}

// A connection whose client closed it while it waited for bytes gives its
// place back at once, long before its deadline: with every place held by
// connections that have not sent a request, a newcomer is refused, and once
// their clients close them, it is served.
TEST_F(HostConnections, AWaitingConnectionWhoseClientClosedGivesItsPlaceBack) {
    Start({}, 96);
    std::vector<StreamSocket> silent = Silent(open, 60);
    StreamSocket refused = ConnectFrom(port, "127.0.61.1");
    EXPECT_TRUE(Refusal(Exchange(refused, kGet)));
    for (StreamSocket& connection : silent) connection.close();
    // Well within the header deadline (60 s).
    EXPECT_EQ(ServedWithin(port, "127.0.61.1", 20s), 200);
}

// A connection gives its place back before its client sees it end, so that
// the client's next connection finds the place free, here the last place
// the descriptors leave.
TEST_F(HostConnections, APlaceIsGivenBackBeforeTheClientSeesTheEnd) {
    Start({}, 96);
    std::vector<StreamSocket> silent = Silent(open - 1, 70);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        StreamSocket connection = ConnectFrom(port, "127.0.62." + std::to_string(1 + round % 2));
        ASSERT_EQ(Exchange(connection, kGetAndClose).status, 200);
        ASSERT_EQ(ReadReply(connection).status, 0);  // closed
    }
}

}  // namespace
