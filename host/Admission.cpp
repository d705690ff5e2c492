#include "host/Admission.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <tuple>
#include <vector>

namespace kshost {

namespace {

// Between two notices for one network, or for the pool.
constexpr auto kNoticeEvery = std::chrono::minutes(1);

bool Due(Admission::Clock::time_point noticed, Admission::Clock::time_point now) {
    return noticed == Admission::Clock::time_point() || now - noticed >= kNoticeEvery;
}

}  // namespace

Admission::Admission(int perNetwork, int total, const TrustedProxies& proxies)
    : FPerNetwork(perNetwork), FTotal(total), FProxies(proxies) {}

Admission::~Admission() = default;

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

std::size_t Admission::KeyHash::operator()(const Key& key) const noexcept {
    uint64_t high = 0, low = 0;
    std::memcpy(&high, key.bytes.data(), 8);
    std::memcpy(&low, key.bytes.data() + 8, 8);
    return std::hash<uint64_t>()(high * 0x9e3779b97f4a7c15ULL ^ low ^ (key.proxy ? 1 : 0));
}

std::unique_ptr<Admission::Place> Admission::Admit(const Address& peer, CloseForRoom close) {
    const bool proxy = !FProxies.Empty() && FProxies.Contains(peer);
    const Key key{proxy ? peer : ClientNetwork(peer), proxy};
    std::string notice;
    {
        std::lock_guard lock(FMutex);
        auto& entry = *FNetworks.try_emplace(key).first;
        Network& network = entry.second;
        // Counted at once, so that the entry stays while room is made.
        ++network.open;
        // Room in the network first: its own idle connections make it, and
        // with it room in the pool.
        const bool networkFull = !proxy && network.open > FPerNetwork && !CloseOneIdle(network);
        if (!networkFull && (FOpen < FTotal || CloseOneIdle())) {
            ++FOpen;
            std::unique_ptr<Place> place(new Place(*this, entry, peer, std::move(close)));
            AddIdle(*place);
            return place;
        }
        --network.open;
        notice = Notice(networkFull ? &network : nullptr, key);
    }
    if (!notice.empty()) std::cerr << notice << std::endl;
    return nullptr;
}

std::string Admission::Notice(Network* network, const Key& key) {
    const auto now = Clock::now();
    std::string notice;
    if (network) {
        ++network->refused;
        if (Due(network->noticed, now)) {
            notice = "kestrane-host: refusing new connections from " + NetworkText(key.bytes) + " (503): its " +
                     std::to_string(network->open) +
                     " connections (--connections-per-address) are all in the middle of a request; " +
                     (network->noticed == Clock::time_point()
                          ? std::string("told once a minute")
                          : std::to_string(network->refused) + " refused since the last notice");
            network->noticed = now;
            network->refused = 0;
        }
    } else {
        ++FRefusedForThreads;
        if (Due(FThreadsNoticed, now)) {
            notice = "kestrane-host: refusing new connections (503): all " + std::to_string(FTotal) +
                     " threads (--threads) serve requests in progress; " +
                     (FThreadsNoticed == Clock::time_point()
                          ? std::string("told once a minute")
                          : std::to_string(FRefusedForThreads) + " refused since the last notice");
            FThreadsNoticed = now;
            FRefusedForThreads = 0;
        }
    }
    // Now and then, the entries of networks that hold nothing worth keeping.
    if (!notice.empty())
        std::erase_if(FNetworks, [now](const auto& entry) {
            return entry.second.open == 0 && Due(entry.second.noticed, now);
        });
    return notice;
}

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
    if (idle->second.empty()) network.idle.erase(idle);
    --network.idleCount;
    place.FState = Place::State::Busy;
}

namespace {

// The holders of idle connections, most first, then the one whose
// connection has been idle longest.
template <class Holder>
void MostIdleFirst(std::vector<std::tuple<std::size_t, Admission::Clock::time_point, Holder*>>& holders) {
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
}

}  // namespace

bool Admission::CloseOneIdle(Network& network) {
    std::vector<std::tuple<std::size_t, Clock::time_point, std::list<Place*>*>> addresses;
    for (auto& [peer, idle] : network.idle) addresses.emplace_back(idle.size(), idle.front()->FIdleSince, &idle);
    MostIdleFirst(addresses);
    for (const auto& address : addresses) {
        std::list<Place*>& idle = *std::get<2>(address);
        for (auto at = idle.begin(); at != idle.end();) {
            Place& place = **at++;
            if (!place.FClose()) continue;  // its request has begun
            Release(place);
            return true;
        }
    }
    return false;
}

bool Admission::CloseOneIdle() {
    std::vector<std::tuple<std::size_t, Clock::time_point, Network*>> holders;
    for (auto& [key, network] : FNetworks) {
        if (network.idleCount == 0) continue;
        Clock::time_point oldest = Clock::time_point::max();
        for (const auto& [peer, idle] : network.idle) oldest = std::min(oldest, idle.front()->FIdleSince);
        holders.emplace_back(static_cast<std::size_t>(network.idleCount), oldest, &network);
    }
    MostIdleFirst(holders);
    return std::any_of(holders.begin(), holders.end(), [this](const auto& holder) {
        return CloseOneIdle(*std::get<2>(holder));
    });
}

void Admission::Release(Place& place) {
    if (place.FState == Place::State::Gone) return;
    Network& network = place.FNetwork->second;
    if (place.FState == Place::State::Idle) RemoveIdle(place);
    place.FState = Place::State::Gone;
    --network.open;
    --FOpen;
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
    FAdmission.Release(*this);
}

void Admission::Place::Idle() {
    std::lock_guard lock(FAdmission.FMutex);
    if (FState == State::Busy) FAdmission.AddIdle(*this);
}

bool Admission::Place::Busy() {
    std::lock_guard lock(FAdmission.FMutex);
    if (FState == State::Gone) return false;
    if (FState == State::Idle) FAdmission.RemoveIdle(*this);
    return true;
}

}  // namespace kshost
