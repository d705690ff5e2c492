// Which client address a connection counts to, for the bound on open
// connections per address: the network one client may hold whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "host/Admission.h"

namespace {

using kshost::ConnectionsPerAddress;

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

TEST(HostAdmission, CountsAClientByItsNetwork) {
    struct Case {
        const char* peer;
        const char* address;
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
        EXPECT_EQ(ConnectionsPerAddress::Text(ConnectionsPerAddress::KeyOf(Peer(c.peer))), c.address);
    }
}

}  // namespace
