// The places of open connections. Every open connection holds a thread of
// the pool while it lives, idle or not, so the host counts them: no more
// than --threads in all, and no more than --connections-per-address from one
// client network (the network the budgets count as one client, see
// ClientNetwork in Proxies.h), so that one network's requests cannot take
// every thread. A trusted proxy's connections carry many clients and count
// only in the total.
//
// A connection takes its place as it is accepted and holds it until its end,
// whatever ends it (its client, a deadline, a refusal, the server stopping
// while it waits for a thread); the place is an object the connection owns,
// so it is given back exactly once, at the latest when the connection object
// goes.
//
// A connection that is idle (kept alive between requests, or open with no
// request begun yet) gives its place up to a new one when the new one would
// pass a bound: at the network's bound, one of the network's; with every
// thread taken, one of the network that holds the most idle ones. Of a
// network, the address holding the most idle connections gives one first
// (so that an address that keeps many open pays for them, not its
// neighbours), its longest idle first. A connection in the middle of a
// request never does. Only when no idle connection can go is the new one
// refused (the acceptor writes 503 with Retry-After); the host notes a
// refusing network, or the pool, on its standard error once a minute.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <sys/socket.h>

#include "host/Proxies.h"

namespace kshost {

class Admission {
public:
    using Address = std::array<uint8_t, 16>;  // IPv4 mapped into IPv6
    using Clock = std::chrono::steady_clock;

    // Closes an idle connection to make room, on the acceptor's thread while
    // the admission is locked: it must not block. False when the connection
    // turns out to have begun a request (its bytes are waiting), which then
    // stays.
    using CloseForRoom = std::function<bool()>;

    class Place;

    // perNetwork: the connections one client network may hold; total: all
    // connections (the threads). proxies must outlive the object, and the
    // object every place.
    Admission(int perNetwork, int total, const TrustedProxies& proxies);
    ~Admission();
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // The place of a new connection from peer, idle, having closed an idle
    // connection when one had to make room; null when none could.
    std::unique_ptr<Place> Admit(const Address& peer, CloseForRoom close);

    // The connections that hold places: all, and those of peer's network.
    int Open() const;
    int Open(const Address& peer) const;

    // A peer's address as 16 bytes; all zero for another family than IPv4
    // and IPv6.
    static Address AddressOf(const sockaddr_storage& peer);

private:
    struct Key {
        Address bytes;  // the network; for a trusted proxy its own address
        bool proxy;
        bool operator==(const Key& other) const { return bytes == other.bytes && proxy == other.proxy; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    struct Network {
        int open = 0;
        // The idle connections by peer address, longest idle first.
        std::unordered_map<Key, std::list<Place*>, KeyHash> idle;
        int idleCount = 0;
        unsigned refused = 0;           // since the last notice
        Clock::time_point noticed{};  // of the last notice; epoch: none
    };
    using Networks = std::unordered_map<Key, Network, KeyHash>;

    // Closes an idle connection of network: of the address holding the
    // most idle connections, the longest idle first; false when none would
    // go. Under FMutex.
    bool CloseOneIdle(Network& network);
    // The same, of the network holding the most idle connections first.
    bool CloseOneIdle();
    // Place is idle, or no longer. Under FMutex.
    void AddIdle(Place& place);
    void RemoveIdle(Place& place);
    // Gives back place's place. Under FMutex.
    void Release(Place& place);
    // The notice for a refusal, once a minute per network or for the pool;
    // "" when it is not due. Under FMutex.
    std::string Notice(Network* network, const Key& key);

    const int FPerNetwork, FTotal;
    const TrustedProxies& FProxies;
    mutable std::mutex FMutex;  // guards everything below and every place's state
    Networks FNetworks;
    int FOpen = 0;
    unsigned FRefusedForThreads = 0;
    Clock::time_point FThreadsNoticed{};
};

// One connection's place, owned by the connection: given back when the
// connection closes it or it goes, whichever comes first.
class Admission::Place {
public:
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The connection waits for its next request: it may be closed to make
    // room until Busy.
    void Idle();
    // A request begins, or the wait ended: false when the connection was
    // closed to make room meanwhile, and must end.
    bool Busy();

private:
    friend class Admission;
    Place(Admission& admission, Networks::value_type& network, const Address& peer, CloseForRoom close)
        : FAdmission(admission), FNetwork(&network), FPeer{peer, false}, FClose(std::move(close)) {}

    enum class State { Idle, Busy, Gone };
    Admission& FAdmission;
    Networks::value_type* FNetwork;  // kept in the map while it holds places
    const Key FPeer;
    CloseForRoom FClose;
    State FState = State::Busy;
    std::list<Place*>::iterator FIdleAt;  // while Idle
    Clock::time_point FIdleSince{};
};

}  // namespace kshost
