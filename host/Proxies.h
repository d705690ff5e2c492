// Who the client of a request is. A reverse proxy in front of the host
// passes the client's address, the scheme and the host it was reached by in
// forwarded headers (X-Forwarded-For, X-Forwarded-Proto, X-Forwarded-Host,
// X-Forwarded-Prefix, Forwarded); any client can send those too, so they
// count only from the peers named by --trusted-proxies (none by default).
// From other peers the host hides them from the library.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kshost {

// Addresses and networks ("127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8").
class TrustedProxies {
public:
    TrustedProxies() = default;  // trusts nobody
    // A comma-separated list; throws HostError naming an entry that is no
    // address or network.
    explicit TrustedProxies(const std::string& list);

    bool Empty() const { return FNetworks.empty(); }
    // Whether address (textual; an IPv4 address mapped into IPv6 counts
    // as the IPv4 one) lies in one of the networks.
    bool Contains(const std::string& address) const;
    // The same for an address as 16 bytes, IPv4 mapped into IPv6.
    bool Contains(const std::array<uint8_t, 16>& address) const;

private:
    struct Network {
        std::array<uint8_t, 16> bytes;  // IPv4 mapped into IPv6
        int bits;                       // of the 128
    };
    std::vector<Network> FNetworks;
};

// Whether a request header is one a proxy forwards (letter case ignored).
bool ForwardedHeader(const std::string& name);

// The client's address: the peer's, or for a trusted peer the last address
// of X-Forwarded-For (forwardedFor: its fields joined by commas) that is
// not itself a trusted proxy, as each proxy appends the address it was
// reached from; the peer's when that is no address.
std::string ClientAddress(const std::string& peer, const TrustedProxies& proxies, const std::string& forwardedFor);

// The key under which a client address's body bytes are budgeted: an IPv4
// address whole, an IPv6 address by its /64 network, which one client holds.
std::string AddressKey(const std::string& address);

// The network the host counts as one client, as one client can take many
// addresses of it: an IPv4 /24 or an IPv6 /64, the rest of the address
// zero (IPv4 mapped into IPv6, as is the result).
std::array<uint8_t, 16> ClientNetwork(std::array<uint8_t, 16> address);
// A network of ClientNetwork as text: "192.0.2.0/24", "2001:db8:1:2::/64".
std::string NetworkText(const std::array<uint8_t, 16>& network);

// The key under which a client's body readers are counted: the text of its
// network; an address that is none stays as it is.
std::string NetworkKey(const std::string& address);

// A proxy in front that is not named by --trusted-proxies looks like any
// client: its forwarded headers are dropped, so every post fails the
// library's Origin check with a bare 403. Refused tells the likely cause on
// standard error, once a minute at most, so that a log full of refusals
// does not grow by one line each. Thread-safe.
class UntrustedForwardingNotice {
public:
    using Clock = std::chrono::steady_clock;
    // A refusal (status) of a request from peer, which is not trusted, that
    // carried the forwarded headers names (comma-separated; empty: none).
    void Refused(int status, const std::string& peer, const std::string& names);
    // The line Refused writes, when one is due at now.
    std::optional<std::string> Due(int status, const std::string& peer, const std::string& names,
                                   Clock::time_point now);

private:
    std::mutex FMutex;  // guards the two below
    Clock::time_point FLast{};
    long FSinceLast = 0;
};

}  // namespace kshost
