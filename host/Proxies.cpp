/*
 * Decides which address a request comes from and under which keys it is counted. Addresses are
 * parsed into 16 bytes with IPv4 mapped into IPv6, so one prefix comparison in
 * TrustedProxies::Contains serves both families, and the constructor turns the --trusted-proxies
 * list into networks of that form. ClientAddress reads X-Forwarded-For only for a trusted peer.
 * AddressKey, ClientNetwork and NetworkKey reduce an address to the keys that budgets and counts
 * use, and UntrustedForwardingNotice rate-limits its line under its own mutex.
 */
#include "host/Proxies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <string_view>

#include "host/Host.h"

namespace kshost {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// An address as 16 bytes, IPv4 mapped into IPv6 (::ffff:a.b.c.d).
std::optional<std::array<uint8_t, 16>> ParseAddress(std::string_view text) {
    // Brackets come off first, so "[::1]" parses; text longer than 45 characters is refused before
    // it is copied.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > 45) return std::nullopt;
    const std::string s(text);
    std::array<uint8_t, 16> bytes{};
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &v4, 4);
        return bytes;
    }
    if (::inet_pton(AF_INET6, s.c_str(), bytes.data()) == 1) return bytes;
    return std::nullopt;
}

bool Mapped(const std::array<uint8_t, 16>& bytes) {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes.data(), prefix, sizeof prefix) == 0;
}

std::string Text(const std::array<uint8_t, 16>& bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    if (Mapped(bytes)) return ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text) ? text : "";
    return ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text) ? text : "";
}

// An element of X-Forwarded-For: an address, an IPv4 address with a port,
// or a bracketed IPv6 address with one.
std::optional<std::array<uint8_t, 16>> ForwardedAddress(std::string_view element) {
    element = Trim(element);
    if (auto address = ParseAddress(element)) return address;
    if (!element.empty() && element.front() == '[') {
        const size_t close = element.find(']');
        if (close != std::string_view::npos) return ParseAddress(element.substr(1, close - 1));
    }
    const size_t colon = element.find(':');
    if (colon != std::string_view::npos && element.find(':', colon + 1) == std::string_view::npos)
        return ParseAddress(element.substr(0, colon));
    return std::nullopt;
}

}  // namespace

TrustedProxies::TrustedProxies(const std::string& list) {
    std::string_view rest = list;
    while (true) {
        const size_t comma = rest.find(',');
        // With no comma left, substr(0, npos) takes the rest of the list; empty entries, such as
        // one after a trailing comma, are skipped.
        const std::string_view entry = Trim(rest.substr(0, comma));
        if (!entry.empty()) {
            const size_t slash = entry.find('/');
            auto address = ParseAddress(entry.substr(0, slash));
            int bits = 128;
            bool valid = address.has_value();
            if (valid && slash != std::string_view::npos) {
                const std::string_view prefix = entry.substr(slash + 1);
                auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
                const int most = Mapped(*address) ? 32 : 128;
                valid = ec == std::errc() && end == prefix.data() + prefix.size() && bits >= 0 && bits <= most;
                if (Mapped(*address)) bits += 96;
            }
            if (!valid)
                throw HostError("kestrane-host: --trusted-proxies needs addresses or networks (ADDRESS/BITS), not \"" +
                                std::string(entry) + "\"\n");
            FNetworks.push_back({*address, bits});
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

bool TrustedProxies::Contains(const std::string& text) const {
    const auto address = ParseAddress(text);
    return address && Contains(*address);
}

bool TrustedProxies::Contains(const std::array<uint8_t, 16>& address) const {
    return std::any_of(FNetworks.begin(), FNetworks.end(), [&address](const Network& network) {
        // Whole bytes are compared first, then the leading bits of the next byte. With 100 bits,
        // 12 bytes must match and then byte 12 under mask 0xf0.
        const int whole = network.bits / 8, rest = network.bits % 8;
        if (std::memcmp(address.data(), network.bytes.data(), static_cast<size_t>(whole)) != 0) return false;
        if (rest == 0) return true;
        const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
        return (address[static_cast<size_t>(whole)] & mask) == (network.bytes[static_cast<size_t>(whole)] & mask);
    });
}

bool ForwardedHeader(const std::string& name) {
    // Whether name begins with wanted (lower case), letter case ignored.
    auto is = [&name](std::string_view wanted) {
        auto same = [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); };
        return name.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), name.begin(), same);
    };
    // The length checks make "forwarded" and "x-real-ip" exact names, while any name beginning
    // "x-forwarded-" counts.
    return (is("forwarded") && name.size() == 9) || is("x-forwarded-") || (is("x-real-ip") && name.size() == 9);
}

std::string ClientAddress(const std::string& peer, const TrustedProxies& proxies, const std::string& forwardedFor) {
    if (forwardedFor.empty() || !proxies.Contains(peer)) return peer;
    std::string_view rest = forwardedFor;
    std::string client;
    while (!rest.empty()) {
        const size_t comma = rest.rfind(',');
        const std::string_view element = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        if (Trim(element).empty()) continue;
        const auto address = ForwardedAddress(element);
        if (!address) break;
        client = Text(*address);
        if (!proxies.Contains(client)) return client;
    }
    // Every address a trusted proxy: the first of them; none at all: the peer.
    return client.empty() ? peer : client;
}

std::string AddressKey(const std::string& text) {
    auto address = ParseAddress(text);
    if (!address) return text;
    // IPv6 keeps only its first 8 bytes (its /64); IPv4 stays whole; text that is no address is
    // its own key.
    if (!Mapped(*address)) std::fill(address->begin() + 8, address->end(), 0);
    return Text(*address);
}

std::array<uint8_t, 16> ClientNetwork(std::array<uint8_t, 16> address) {
    std::fill(address.begin() + (Mapped(address) ? 15 : 8), address.end(), 0);
    return address;
}

std::string NetworkText(const std::array<uint8_t, 16>& network) {
    const std::string text = Text(network);
    return (text.empty() ? "?" : text) + (Mapped(network) ? "/24" : "/64");
}

std::string NetworkKey(const std::string& text) {
    const auto address = ParseAddress(text);
    return address ? NetworkText(ClientNetwork(*address)) : text;
}

void UntrustedForwardingNotice::Refused(int status, const std::string& peer, const std::string& names) {
    if (const auto line = Due(status, peer, names, Clock::now())) std::cerr << *line << std::endl;
}

std::optional<std::string> UntrustedForwardingNotice::Due(int status, const std::string& peer,
                                                          const std::string& names, Clock::time_point now) {
    if (status != 403 || names.empty()) return std::nullopt;
    std::lock_guard lock(FMutex);
    // A default time point means nothing has been told yet, so the first refusal is always told.
    const bool first = FLast == Clock::time_point();
    // Within a minute of the last line only the count grows; the next line reports that count and
    // resets it.
    if (!first && now - FLast < std::chrono::minutes(1)) {
        ++FSinceLast;
        return std::nullopt;
    }
    std::string line = "kestrane-host: refused a request from " + peer +
                       " (403) that carried forwarded headers (" + names +
                       "); they count only from a peer named by --trusted-proxies, so a proxy in front of the "
                       "host must be named there; ";
    line += first ? std::string("told once a minute") : std::to_string(FSinceLast) + " more since the last notice";
    FLast = now;
    FSinceLast = 0;
    return line;
}

}  // namespace kshost
