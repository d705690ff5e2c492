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
    std::shared_ptr<bool> begun = std::make_shared<bool>(false);  // its request's bytes wait
};

Connection Admit(Admission& admission, const std::string& from) {
    Connection connection;
    connection.place = admission.Admit(AddressOf(from), [closed = connection.closed, begun = connection.begun] {
        if (*begun) return false;
        *closed = true;
        return true;
    });
    return connection;
}

// At a network's bound a new connection takes the place of the network's
// longest idle one; a connection in the middle of a request, or whose
// request's bytes have come, keeps its place; with none idle the new one is
// refused. Other networks are not touched.
TEST(HostAdmission, ANetworkAtItsBoundMakesRoomWithItsLongestIdleConnection) {
    kshost::TrustedProxies proxies;
    Admission admission(3, 100, proxies);
    Connection other = Admit(admission, "198.51.100.1");
    Connection a = Admit(admission, "192.0.2.1"), b = Admit(admission, "192.0.2.2"), c = Admit(admission, "192.0.2.3");
    ASSERT_TRUE(a.place && b.place && c.place);
    ASSERT_TRUE(a.place->Busy());  // a request, then kept alive: idle again, and now the newest
    a.place->Idle();

    Connection d = Admit(admission, "192.0.2.4");
    ASSERT_TRUE(d.place);
    EXPECT_TRUE(*b.closed);
    EXPECT_FALSE(b.place->Busy());  // b ends
    EXPECT_FALSE(*a.closed || *c.closed || *other.closed);
    EXPECT_EQ(admission.Open(AddressOf("192.0.2.99")), 3);

    *c.begun = true;  // c's request arrived, not yet read
    ASSERT_TRUE(d.place->Busy());
    Connection e = Admit(admission, "192.0.2.5");
    ASSERT_TRUE(e.place);
    EXPECT_TRUE(*a.closed);
    EXPECT_FALSE(*c.closed);

    ASSERT_TRUE(c.place->Busy() && e.place->Busy());
    EXPECT_FALSE(Admit(admission, "192.0.2.6").place);  // all in the middle of a request
    EXPECT_TRUE(Admit(admission, "198.51.100.2").place);
}

// Within a network, the address holding the most idle connections gives
// one first, even when a neighbour's is older: an address that keeps many
// open cannot close its neighbours' connections by opening more.
TEST(HostAdmission, TheAddressHoldingTheMostIdleConnectionsGivesOneFirst) {
    kshost::TrustedProxies proxies;
    Admission admission(4, 100, proxies);
    Connection neighbour = Admit(admission, "192.0.2.7");
    std::vector<Connection> holder;
    for (int i = 0; i < 3; ++i) holder.push_back(Admit(admission, "192.0.2.1"));
    for (int round = 0; round < 10; ++round) {
        holder.push_back(Admit(admission, "192.0.2.1"));
        ASSERT_TRUE(holder.back().place);
    }
    EXPECT_FALSE(*neighbour.closed);
    EXPECT_TRUE(neighbour.place->Busy());
    EXPECT_EQ(admission.Open(AddressOf("192.0.2.1")), 4);
}

// With every place taken, the new connection takes that of the network
// holding the most idle connections, its longest idle one, even when
// another network's is older; with none idle it is refused.
TEST(HostAdmission, WithEveryThreadTakenTheNetworkHoldingTheMostIdleGivesOne) {
    kshost::TrustedProxies proxies;
    Admission admission(10, 4, proxies);
    Connection oldest = Admit(admission, "198.51.100.1");
    std::vector<Connection> many;
    for (int i = 0; i < 3; ++i) many.push_back(Admit(admission, "192.0.2." + std::to_string(1 + i)));
    Connection newcomer = Admit(admission, "203.0.113.1");
    ASSERT_TRUE(newcomer.place);
    EXPECT_TRUE(*many[0].closed);
    EXPECT_FALSE(*oldest.closed || *many[1].closed || *many[2].closed);
    EXPECT_EQ(admission.Open(), 4);

    for (Connection* busy : {&oldest, &many[1], &many[2], &newcomer}) ASSERT_TRUE(busy->place->Busy());
    EXPECT_FALSE(Admit(admission, "203.0.113.2").place);
    many[1].place.reset();  // a connection ends
    EXPECT_TRUE(Admit(admission, "203.0.113.2").place);
}

// A place is given back once, whatever ended the connection: closed for
// room and then ended, ended while idle, dropped before it ran. A trusted
// proxy's connections count in all, not in its network.
TEST(HostAdmission, EveryPlaceIsGivenBackOnce) {
    kshost::TrustedProxies proxies("192.0.2.9");
    Admission admission(2, 100, proxies);
    for (int round = 0; round < 50; ++round) {
        Connection a = Admit(admission, "192.0.2.1"), b = Admit(admission, "192.0.2.2");
        Connection c = Admit(admission, "192.0.2.3");  // a goes for it
        ASSERT_TRUE(a.place && b.place && c.place);
        EXPECT_TRUE(*a.closed);
        EXPECT_FALSE(a.place->Busy());
        a.place.reset();
        ASSERT_TRUE(b.place->Busy());
        b.place->Idle();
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
