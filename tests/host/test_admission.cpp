// The places of open connections: which client network a connection counts
// to, which idle connection makes room for a new one, and that every place
// is given back once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/Admission.h"
#include "host/Proxies.h"

namespace {

using kshost::Admission;

sockaddr_storage Peer(const std::string& text) {
    sockaddr_storage peer{};
    if (text.find(':') == std::string::npos) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(peer);
        v4.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &v4.sin_addr), 1) << text;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(peer);
        v6.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    }
    return peer;
}

Admission::Address AddressOf(const std::string& text) { return Admission::AddressOf(Peer(text)); }

// The connections and the budgets count a client by the same network.
TEST(HostAdmission, CountsAClientByItsNetwork) {
    struct Case {
        const char* peer;
        const char* network;
    };
    const Case cases[] = {
        {"192.0.2.77", "192.0.2.0/24"},
        {"192.0.2.1", "192.0.2.0/24"},
        {"::ffff:192.0.2.200", "192.0.2.0/24"},  // from a dual-stack socket
        {"192.0.3.77", "192.0.3.0/24"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(kshost::NetworkText(kshost::ClientNetwork(AddressOf(c.peer))), c.network);
        EXPECT_EQ(kshost::NetworkKey(c.peer), c.network);
    }
}

// A connection of the tests: its place, and whether it was closed for room.
struct Connection {
    std::unique_ptr<Admission::Place> place;
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
    // A request, its reply, and the wait for the next one.
    void Serve() {
        ASSERT_TRUE(place->Busy());
        place->Idle();
    }
};

Connection Admit(Admission& admission, const std::string& from) {
    Connection connection;
    connection.place = admission.Admit(AddressOf(from), [closed = connection.closed] { *closed = true; });
    return connection;
}

// requestsPerNetwork, requests, openPerNetwork, open
Admission::Bounds Bounds(int requestsPerNetwork, int requests, int openPerNetwork, int open) {
    return {requestsPerNetwork, requests, openPerNetwork, open};
}

// At a network's bound of open connections a new one takes the place of the
// network's longest idle connection that has served a request; one that has
// not yet sent its first request, and one in the middle of a request, keep
// theirs; with none to close the new one is refused. Other networks are not
// touched.
TEST(HostAdmission, ANetworkAtItsOpenBoundClosesItsLongestIdleServedConnection) {
    kshost::TrustedProxies proxies;
    Admission admission(Bounds(10, 100, 4, 100), proxies);
    Connection other = Admit(admission, "198.51.100.1");
    other.Serve();
    Connection fresh = Admit(admission, "192.0.2.1");
    Connection a = Admit(admission, "192.0.2.2"), b = Admit(admission, "192.0.2.3"), c = Admit(admission, "192.0.2.4");
    ASSERT_TRUE(fresh.place && a.place && b.place && c.place);
    b.Serve();
    a.Serve();  // served after b: idle for less time
    ASSERT_TRUE(c.place->Busy());

    Connection d = Admit(admission, "192.0.2.5");
    ASSERT_TRUE(d.place);
    EXPECT_TRUE(*b.closed);
    EXPECT_FALSE(b.place->Busy());  // b ends
    EXPECT_FALSE(*a.closed || *c.closed || *fresh.closed || *other.closed);
    EXPECT_EQ(admission.Open(AddressOf("192.0.2.99")), 4);

    Connection e = Admit(admission, "192.0.2.6");
    ASSERT_TRUE(e.place);
    EXPECT_TRUE(*a.closed);

    // fresh and d have not sent a request, c and e are in the middle of one.
    ASSERT_TRUE(e.place->Busy());
    EXPECT_FALSE(Admit(admission, "192.0.2.7").place);
    EXPECT_FALSE(*fresh.closed || *c.closed || *d.closed || *e.closed);
    EXPECT_TRUE(Admit(admission, "198.51.100.2").place);
    fresh.place.reset();  // its header deadline, say
    EXPECT_TRUE(Admit(admission, "192.0.2.7").place);
}

// Within a network, the address holding the most idle connections gives
// one first, even when a neighbour's is older: an address that keeps many
// open cannot close its neighbours' connections by opening more.
TEST(HostAdmission, TheAddressHoldingTheMostIdleConnectionsGivesOneFirst) {
    kshost::TrustedProxies proxies;
    Admission admission(Bounds(10, 100, 4, 100), proxies);
    Connection neighbour = Admit(admission, "192.0.2.7");
    neighbour.Serve();
    std::vector<Connection> holder;
    for (int i = 0; i < 3; ++i) {
        holder.push_back(Admit(admission, "192.0.2.1"));
        holder.back().Serve();
    }
    for (int round = 0; round < 10; ++round) {
        holder.push_back(Admit(admission, "192.0.2.1"));
        ASSERT_TRUE(holder.back().place);
        holder.back().Serve();
    }
    EXPECT_FALSE(*neighbour.closed);
    EXPECT_TRUE(neighbour.place->Busy());
    EXPECT_EQ(admission.Open(AddressOf("192.0.2.1")), 4);
}

// At the bound in all, the new connection takes the place of the network
// holding the most idle connections, its longest idle one, even when
// another network's is older.
TEST(HostAdmission, AtTheOpenBoundTheNetworkHoldingTheMostIdleGivesOne) {
    kshost::TrustedProxies proxies;
    Admission admission(Bounds(10, 100, 10, 4), proxies);
    Connection oldest = Admit(admission, "198.51.100.1");
    oldest.Serve();
    std::vector<Connection> many;
    for (int i = 0; i < 3; ++i) {
        many.push_back(Admit(admission, "192.0.2." + std::to_string(1 + i)));
        many.back().Serve();
    }
    Connection newcomer = Admit(admission, "203.0.113.1");
    ASSERT_TRUE(newcomer.place);
    EXPECT_TRUE(*many[0].closed);
    EXPECT_FALSE(*oldest.closed || *many[1].closed || *many[2].closed);
    EXPECT_EQ(admission.Open(), 4);
}

// Requests in progress are bounded per network and in all, whatever the
// connections open: a request past a bound is refused (its connection
// stays open, waiting), and one that ends makes room. A trusted proxy's
// count only in all.
TEST(HostAdmission, BoundsTheRequestsInProgress) {
    kshost::TrustedProxies proxies("192.0.2.9");
    Admission admission(Bounds(2, 4, 100, 100), proxies);
    std::vector<Connection> network;
    for (int i = 0; i < 5; ++i) network.push_back(Admit(admission, "192.0.2." + std::to_string(1 + i)));
    EXPECT_TRUE(network[0].place->Busy());
    EXPECT_TRUE(network[1].place->Busy());
    EXPECT_FALSE(network[2].place->Busy());
    network[0].place->Idle();  // its reply is written
    EXPECT_TRUE(network[2].place->Busy());
    network[1].place.reset();  // it ends
    EXPECT_TRUE(network[3].place->Busy());
    EXPECT_FALSE(network[4].place->Busy());

    Connection proxied = Admit(admission, "192.0.2.9"), other = Admit(admission, "198.51.100.1");
    EXPECT_TRUE(proxied.place->Busy());
    EXPECT_TRUE(other.place->Busy());  // the fourth in all
    Connection late = Admit(admission, "203.0.113.1");
    EXPECT_FALSE(late.place->Busy());
    other.place->Idle();
    EXPECT_TRUE(late.place->Busy());
    EXPECT_EQ(admission.Open(), 7);
}

// A place is given back once, whatever ended the connection: closed for
// room and then ended, ended while idle, in a request or before its first.
// A trusted proxy's connections count in all, not in its network.
TEST(HostAdmission, EveryPlaceIsGivenBackOnce) {
    kshost::TrustedProxies proxies("192.0.2.9");
    Admission admission(Bounds(2, 100, 2, 100), proxies);
    for (int round = 0; round < 50; ++round) {
        Connection a = Admit(admission, "192.0.2.1"), b = Admit(admission, "192.0.2.2");
        a.Serve();
        Connection c = Admit(admission, "192.0.2.3");  // a goes for it
        ASSERT_TRUE(a.place && b.place && c.place);
        EXPECT_TRUE(*a.closed);
        EXPECT_FALSE(a.place->Busy());
        a.place.reset();
        ASSERT_TRUE(b.place->Busy());
        ASSERT_TRUE(c.place->Busy());
    }
    EXPECT_EQ(admission.Open(), 0);
    EXPECT_EQ(admission.Open(AddressOf("192.0.2.1")), 0);

    std::vector<Connection> proxied;
    for (int i = 0; i < 5; ++i) proxied.push_back(Admit(admission, "192.0.2.9"));
    for (Connection& connection : proxied) {
        ASSERT_TRUE(connection.place);
        ASSERT_TRUE(connection.place->Busy());
    }
    EXPECT_EQ(admission.Open(), 5);
    EXPECT_TRUE(Admit(admission, "192.0.2.1").place);
}

}  // namespace
