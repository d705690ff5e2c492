#include "host/Admission.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <iostream>
#include <string>

namespace kshost {

namespace {

// Between two notices for one address.
constexpr auto kNoticeEvery = std::chrono::minutes(1);

bool Mapped(const ConnectionsPerAddress::Key& key) {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(key.data(), prefix, sizeof prefix) == 0;
}

}  // namespace

ConnectionsPerAddress::Key ConnectionsPerAddress::KeyOf(const sockaddr_storage& address) {
    Key key{};
    if (address.ss_family == AF_INET) {
        key[10] = key[11] = 0xff;
        std::memcpy(key.data() + 12, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 3);  // the /24
    } else if (address.ss_family == AF_INET6) {
        std::memcpy(key.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
        if (Mapped(key))
            key[15] = 0;  // the /24 of the IPv4 address
        else
            std::fill(key.begin() + 8, key.end(), 0);  // the /64
    }
    return key;
}

std::string ConnectionsPerAddress::Text(const Key& key) {
    char text[INET6_ADDRSTRLEN] = {};
    if (Mapped(key)) return std::string(::inet_ntop(AF_INET, key.data() + 12, text, sizeof text) ? text : "?") + "/24";
    return std::string(::inet_ntop(AF_INET6, key.data(), text, sizeof text) ? text : "?") + "/64";
}

std::size_t ConnectionsPerAddress::KeyHash::operator()(const Key& key) const noexcept {
    uint64_t high = 0, low = 0;
    std::memcpy(&high, key.data(), 8);
    std::memcpy(&low, key.data() + 8, 8);
    return std::hash<uint64_t>()(high * 0x9e3779b97f4a7c15ULL ^ low);
}

bool ConnectionsPerAddress::Idle(const Address& address, Clock::time_point now) {
    return address.open == 0 && (address.noticed == Clock::time_point() || now - address.noticed >= kNoticeEvery);
}

bool ConnectionsPerAddress::accept(const Poco::Net::StreamSocket& socket) {
    const int fd = socket.impl()->sockfd();
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A peer gone before it was accepted: nothing to serve.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    const Key key = KeyOf(peer);
    if (!FProxies.Empty()) {
        Key whole = key;
        if (peer.ss_family == AF_INET)
            std::memcpy(whole.data() + 12, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
        else if (peer.ss_family == AF_INET6)
            std::memcpy(whole.data(), &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16);
        if (FProxies.Contains(whole)) {
            std::lock_guard lock(FMutex);
            Release(fd);
            return true;
        }
    }

    std::string notice;
    {
        std::lock_guard lock(FMutex);
        Release(fd);
        Address& address = FAddresses[key];
        if (address.open < FLimit) {
            ++address.open;
            FCounted.emplace(fd, key);
            return true;
        }
        ++address.refused;
        const auto now = Clock::now();
        const bool first = address.noticed == Clock::time_point();
        if (first || now - address.noticed >= kNoticeEvery) {
            notice = "kestrane-host: closing new connections from " + Text(key) + ", which holds " +
                     std::to_string(address.open) + " open (--connections-per-address); " +
                     (first ? std::string("told once a minute")
                            : std::to_string(address.refused) + " closed since the last notice");
            address.noticed = now;
            address.refused = 0;
            // Now and then, the entries of addresses refused a while ago.
            std::erase_if(FAddresses, [now](const auto& entry) { return Idle(entry.second, now); });
        }
    }
    if (!notice.empty()) std::cerr << notice << std::endl;
    return false;
}

void ConnectionsPerAddress::Leave(const Poco::Net::StreamSocket& socket) {
    std::lock_guard lock(FMutex);
    Release(socket.impl()->sockfd());
}

void ConnectionsPerAddress::Release(int fd) {
    const auto counted = FCounted.find(fd);
    if (counted == FCounted.end()) return;
    const auto address = FAddresses.find(counted->second);
    FCounted.erase(counted);
    if (address == FAddresses.end()) return;
    --address->second.open;
    if (Idle(address->second, Clock::now())) FAddresses.erase(address);
}

}  // namespace kshost
