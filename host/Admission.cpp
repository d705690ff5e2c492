/*
 * Counts, under one mutex, the open connections and the requests in progress, for each network key
 * and in all. Admit counts a new connection, and when a bound is reached it first closes an idle
 * connection to make room. Each Place then moves New → Busy → Idle → Busy … and ends Gone. Release
 * reverses its counts exactly once, whichever of the destructor or a close for room comes first.
 * Notice limits the standard-error messages and also prunes network entries that hold nothing.
 */
#include "host/Admission.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <tuple>
#include <vector>

namespace kshost {

namespace {

// Between two notices for one network, or for the bounds in all.
constexpr auto kNoticeEvery = std::chrono::minutes(1);

// An epoch time point means no notice has been given yet, so one is due at once. Otherwise a
// notice is due once a full minute has passed since the last one.
bool Due(Admission::Clock::time_point noticed, Admission::Clock::time_point now) {
    return noticed == Admission::Clock::time_point() || now - noticed >= kNoticeEvery;
}

}  // namespace

Admission::Admission(const Bounds& bounds, const TrustedProxies& proxies) : FBounds(bounds), FProxies(proxies) {}

Admission::~Admission() = default;

// Example: with 1024 descriptors, kept = max(64, 256) = 256 and open = 768, giving {384, 768}.
// With 50 descriptors, 50 is not above 64, so open is clamped up to 1 and the result is {1, 1}.
std::pair<int, int> Admission::OpenBounds(uint64_t descriptors) {
    // A quarter, and at least 64: the library's database connections and
    // files, the log, the listening sockets.
    const uint64_t kept = std::max<uint64_t>(64, descriptors / 4);
    const uint64_t open = std::clamp<uint64_t>(descriptors > kept ? descriptors - kept : 0, 1, 1u << 30);
    return {static_cast<int>(std::max<uint64_t>(1, open / 2)), static_cast<int>(open)};
}

// IPv4 is written as an IPv4-mapped IPv6 address: bytes 10 and 11 are 0xff, the last four hold the
// address, and the rest stay zero.
Admission::Address Admission::AddressOf(const sockaddr_storage& peer) {
    Address address{};
    if (peer.ss_family == AF_INET) {
        address[10] = address[11] = 0xff;
        std::memcpy(address.data() + 12, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
    } else if (peer.ss_family == AF_INET6) {
        std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16);
    }
    return address;
}

// Splits the 16 bytes into two 64-bit halves. It multiplies the high half, then XORs in the low
// half and the proxy flag, so a proxy key and a network key with the same bytes hash apart.
std::size_t Admission::KeyHash::operator()(const Key& key) const noexcept {
    uint64_t high = 0, low = 0;
    std::memcpy(&high, key.bytes.data(), 8);
    std::memcpy(&low, key.bytes.data() + 8, 8);
    return std::hash<uint64_t>()(high * 0x9e3779b97f4a7c15ULL ^ low ^ (key.proxy ? 1 : 0));
}

std::unique_ptr<Admission::Place> Admission::Admit(const Address& peer, CloseForRoom close) {
    // A trusted proxy is keyed by its own full address and skips the per-network bound. Any other
    // peer is keyed by its client network. Open(peer) derives the key the same way.
    const bool proxy = !FProxies.Empty() && FProxies.Contains(peer);
    const Key key{proxy ? peer : ClientNetwork(peer), proxy};
    std::string notice;
    {
        std::lock_guard lock(FMutex);
        // try_emplace reuses an existing entry. Elements of an unordered_map keep their address
        // across inserts, so the Place can hold a pointer to this entry.
        auto& entry = *FNetworks.try_emplace(key).first;
        Network& network = entry.second;
        // Counted at once, so that the entry stays while room is made.
        ++network.open;
        // Room in the network first: its own idle connections make it, and
        // with it room in all.
        const bool networkFull = !proxy && network.open > FBounds.openPerNetwork && !CloseOneIdle(network);
        if (!networkFull && (FOpen < FBounds.open || CloseOneIdle())) {
            ++FOpen;
            return std::unique_ptr<Place>(new Place(*this, entry, peer, std::move(close)));
        }
        // The count is undone, and the notice is built under the lock but written after it is
        // released.
        --network.open;
        notice = Notice(networkFull ? Refusal::NetworkOpen : Refusal::Open, network, key);
    }
    if (!notice.empty()) std::cerr << notice << std::endl;
    return nullptr;
}

// Every refusal is counted, even one that is not due, so the next notice can report how many were
// refused since the last. The network passed in is never pruned, because the caller still holds a
// reference to it.
std::string Admission::Notice(Refusal refusal, Network& network, const Key& key) {
    const auto now = Clock::now();
    const bool ofNetwork = refusal == Refusal::NetworkOpen || refusal == Refusal::NetworkRequests;
    unsigned& refused = ofNetwork ? network.refused : FRefusedInAll;
    Clock::time_point& noticed = ofNetwork ? network.noticed : FNoticedInAll;
    ++refused;
    if (!Due(noticed, now)) return {};
    const std::string since = noticed == Clock::time_point()
                                  ? std::string("told once a minute")
                                  : std::to_string(refused) + " refused since the last notice";
    std::string notice;
    switch (refusal) {
    case Refusal::NetworkOpen:
        notice = "kestrane-host: refusing new connections from " + NetworkText(key.bytes) + " (503): its " +
                 std::to_string(network.open) +
                 " open connections, the most one network may hold for the descriptor limit, are all new or in "
                 "the middle of a request; ";
        break;
    case Refusal::Open:
        notice = "kestrane-host: refusing new connections (503): all " + std::to_string(FBounds.open) +
                 " open connections the descriptor limit allows are new or in the middle of a request; ";
        break;
    case Refusal::NetworkRequests:
        notice = "kestrane-host: refusing requests from " + NetworkText(key.bytes) + " (503): its " +
                 std::to_string(network.busy) + " requests in progress are the most one network may have "
                 "(--connections-per-address); ";
        break;
    case Refusal::Requests:
        notice = "kestrane-host: refusing requests (503): all " + std::to_string(FBounds.requests) +
                 " threads (--threads) serve requests in progress; ";
        break;
    }
    noticed = now;
    refused = 0;
    // Now and then, the entries of networks that hold nothing worth keeping.
    std::erase_if(FNetworks, [now, &network](const auto& entry) {
        return &entry.second != &network && entry.second.open == 0 && Due(entry.second.noticed, now);
    });
    return notice + since;
}

// Appended at the back, so the front of each peer's list is the one idle longest. The stored list
// iterator makes removal constant-time.
void Admission::AddIdle(Place& place) {
    Network& network = place.FNetwork->second;
    auto& idle = network.idle[place.FPeer];
    idle.push_back(&place);
    place.FIdleAt = std::prev(idle.end());
    place.FIdleSince = Clock::now();
    place.FState = Place::State::Idle;
    ++network.idleCount;
}

void Admission::RemoveIdle(Place& place) {
    Network& network = place.FNetwork->second;
    const auto idle = network.idle.find(place.FPeer);
    idle->second.erase(place.FIdleAt);
    // An emptied peer list is dropped, because both CloseOneIdle overloads call front() on every
    // list they see.
    if (idle->second.empty()) network.idle.erase(idle);
    --network.idleCount;
}

namespace {

// The holders of idle connections, most first, then the one whose
// connection has been idle longest.
template <class Holder>
void MostIdleFirst(std::vector<std::tuple<std::size_t, Admission::Clock::time_point, Holder*>>& holders) {
    // Most idle connections first; on a tie, the one holding the older idle connection.
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
}

}  // namespace

bool Admission::CloseOneIdle(Network& network) {
    std::list<Place*>* most = nullptr;
    for (auto& [peer, idle] : network.idle) {
        if (!most || idle.size() > most->size() ||
            (idle.size() == most->size() && idle.front()->FIdleSince < most->front()->FIdleSince))
            most = &idle;
    }
    if (!most) return false;
    Place& place = *most->front();
    // Release comes first, so the counts are already lowered when FClose runs. FClose must not
    // give the place back, but if it does, Release then returns at once because the place is Gone.
    Release(place);
    place.FClose();
    return true;
}

bool Admission::CloseOneIdle() {
    std::vector<std::tuple<std::size_t, Clock::time_point, Network*>> holders;
    for (auto& [key, network] : FNetworks) {
        if (network.idleCount == 0) continue;
        Clock::time_point oldest = Clock::time_point::max();
        // Each network is ranked by its idle count and by the oldest front among its peers' lists.
        for (const auto& [peer, idle] : network.idle) oldest = std::min(oldest, idle.front()->FIdleSince);
        holders.emplace_back(static_cast<std::size_t>(network.idleCount), oldest, &network);
    }
    if (holders.empty()) return false;
    MostIdleFirst(holders);
    return CloseOneIdle(*std::get<2>(holders.front()));
}

void Admission::Release(Place& place) {
    // Gone makes Release idempotent. A Busy place ends its request and bumps FEnded, which lets a
    // request waiting for a place try again.
    if (place.FState == Place::State::Gone) return;
    Network& network = place.FNetwork->second;
    if (place.FState == Place::State::Idle) RemoveIdle(place);
    if (place.FState == Place::State::Busy) {
        --network.busy;
        --FBusy;
        ++FEnded;
    }
    place.FState = Place::State::Gone;
    --network.open;
    --FOpen;
    // An entry whose last notice is under a minute old stays, so its rate limit survives a quick
    // reconnect.
    if (network.open == 0 && Due(network.noticed, Clock::now())) FNetworks.erase(place.FNetwork->first);
}

int Admission::Open() const {
    std::lock_guard lock(FMutex);
    return FOpen;
}

int Admission::Open(const Address& peer) const {
    const bool proxy = !FProxies.Empty() && FProxies.Contains(peer);
    std::lock_guard lock(FMutex);
    const auto network = FNetworks.find(Key{proxy ? peer : ClientNetwork(peer), proxy});
    return network == FNetworks.end() ? 0 : network->second.open;
}

// ---------------------------------------------------------------- a place

Admission::Place::~Place() {
    std::lock_guard lock(FAdmission.FMutex);
    // Does nothing when the place was already released by a close for room.
    FAdmission.Release(*this);
}

bool Admission::Place::Busy() {
    std::lock_guard lock(FAdmission.FMutex);
    if (FState == State::Busy) return true;
    if (FState == State::Gone) return false;
    Network& network = FNetwork->second;
    const Bounds& bounds = FAdmission.FBounds;
    if (FState == State::Idle) {
        // Its request has begun: no longer one to close for room.
        FAdmission.RemoveIdle(*this);
        FState = State::New;
    }
    if ((!FNetwork->first.proxy && network.busy >= bounds.requestsPerNetwork) || FAdmission.FBusy >= bounds.requests)
        return false;
    FState = State::Busy;
    ++network.busy;
    ++FAdmission.FBusy;
    return true;
}

void Admission::Place::Refused() {
    std::string notice;
    {
        std::lock_guard lock(FAdmission.FMutex);
        if (FState == State::Gone) return;
        Network& network = FNetwork->second;
        // Blamed on the network only when its own bound is the one reached; otherwise the refusal
        // is blamed on the threads in all.
        const bool networkFull =
            !FNetwork->first.proxy && network.busy >= FAdmission.FBounds.requestsPerNetwork;
        notice = FAdmission.Notice(networkFull ? Refusal::NetworkRequests : Refusal::Requests, network,
                                   FNetwork->first);
    }
    if (!notice.empty()) std::cerr << notice << std::endl;
}

void Admission::Place::Idle() {
    std::lock_guard lock(FAdmission.FMutex);
    // Only a Busy place turns Idle; a New one that never got a place is not added to the idle
    // lists.
    if (FState != State::Busy) return;
    --FNetwork->second.busy;
    --FAdmission.FBusy;
    ++FAdmission.FEnded;
    FAdmission.AddIdle(*this);
}

}  // namespace kshost
