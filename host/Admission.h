// Open connections per client address, bounded at the door. Every open
// connection holds a thread of the pool while it lives, idle or not, so one
// client that keeps thousands open (or reopens them at the header deadline)
// would queue everyone else's requests behind its own. The acceptor asks
// accept() before a connection is queued; a connection past the bound is
// closed there and then, before it takes a thread, and costs an accept, a
// lookup and a close: nothing is written to it, and the host logs a
// refusing address once a minute, not per connection.
//
// A client address here is the network the host's budgets count as one
// client: an IPv4 /24, an IPv6 /64 (an IPv4 address mapped into IPv6 counts
// as the IPv4 one). The connections of a trusted proxy (--trusted-proxies)
// carry many clients and are not counted: the proxy bounds its own clients'
// connections, and the pool bounds all of them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include <sys/socket.h>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>

#include "host/Proxies.h"

namespace kshost {

class ConnectionsPerAddress : public Poco::Net::TCPServerConnectionFilter {
public:
    using Ptr = Poco::AutoPtr<ConnectionsPerAddress>;
    using Clock = std::chrono::steady_clock;
    // A client address: the network's leading bytes, the rest zero (IPv4
    // mapped into IPv6).
    using Key = std::array<uint8_t, 16>;

    // limit: the connections one client address may hold open at once.
    // proxies must outlive the object.
    ConnectionsPerAddress(int limit, const TrustedProxies& proxies) : FLimit(limit), FProxies(proxies) {}

    // On the acceptor's thread: whether the new connection of socket may be
    // queued, counted to its address when so.
    bool accept(const Poco::Net::StreamSocket& socket) override;
    // A connection that accept() let in has ended. Call before its socket
    // is closed, while no other connection can have its descriptor.
    void Leave(const Poco::Net::StreamSocket& socket);

    // The key of a peer's address; one of another family than IPv4 and
    // IPv6 has the all-zero key.
    static Key KeyOf(const sockaddr_storage& address);
    // "192.0.2.0/24", "2001:db8:1:2::/64".
    static std::string Text(const Key& key);

private:
    struct Address {
        int open = 0;
        unsigned refused = 0;           // since the last notice
        Clock::time_point noticed{};  // of the last notice; epoch: none
    };
    // The entry of key holds nothing worth keeping.
    static bool Idle(const Address& address, Clock::time_point now);
    void Release(int fd);

    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    const int FLimit;
    const TrustedProxies& FProxies;
    std::mutex FMutex;  // guards the maps; never held while logging waits
    std::unordered_map<Key, Address, KeyHash> FAddresses;
    // The counted connections by descriptor: a descriptor is unique among
    // open sockets, so one met again at accept() belongs to a connection
    // that ended without Leave (the server dropped it from a full queue).
    std::unordered_map<int, Key> FCounted;
};

}  // namespace kshost
