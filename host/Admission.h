// The places of connections and of their requests. A connection that waits
// for bytes (just accepted, or kept alive between requests) holds no thread:
// it waits in the acceptor's poller (Acceptor.h) and costs a descriptor. So
// the host counts two things:
//
// - open connections, bounded by descriptors: in all, and from one client
//   network (the network the budgets count as one client, see
//   ClientNetwork in Proxies.h), both set from the descriptor limit
//   (RLIMIT_NOFILE) at start;
// - requests in progress, each on a thread from its first byte (a TLS
//   handshake's too) to its reply: no more than --threads in all and no
//   more than --connections-per-address from one client network, so that
//   one network's requests cannot take every thread.
//
// A trusted proxy's connections carry many clients and count only in all.
//
// A connection takes its place as it is accepted and holds it until its
// end, whatever ends it (its client, a deadline, a refusal, the server
// stopping); the place is an object the connection owns, so it is given
// back exactly once, at the latest when the connection object goes, and
// before its socket closes.
//
// Only at an open bound does the host close an idle connection for a new
// one: one that has served a request and waits for the next (a connection
// that has not yet sent its first request keeps its place until its header
// deadline). At the network's bound one of the network's; at the bound in
// all, one of the network that holds the most idle connections. Of a
// network, the address holding the most idle connections gives one first
// (so that an address that keeps many open pays for them, not its
// neighbours), its longest idle first. With none to close, the new
// connection is refused, as is a request that finds no place among the
// requests in progress within a second (the acceptor writes 503 with
// Retry-After); the host notes a
// refusing network, the threads or the descriptors on its standard error
// once a minute.
#pragma once

#include <array>
#include <atomic>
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

    // Closes an idle connection to make room, while the admission is
    // locked: it must not block, nor give the place back itself (the
    // admission has).
    using CloseForRoom = std::function<void()>;

    struct Bounds {
        int requestsPerNetwork;  // --connections-per-address
        int requests;            // --threads
        int openPerNetwork, open;
    };

    class Place;

    // proxies must outlive the object, and the object every place.
    Admission(const Bounds& bounds, const TrustedProxies& proxies);
    ~Admission();
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // The place of a new connection from peer, waiting for its first
    // request, having closed an idle connection when one had to make room;
    // null when none could.
    std::unique_ptr<Place> Admit(const Address& peer, CloseForRoom close);

    // The connections that hold places: all, and those of peer's network.
    int Open() const;
    int Open(const Address& peer) const;
    // How many requests in progress have ended so far: a request that
    // found no place may find one once this changes.
    uint64_t RequestsEnded() const { return FEnded.load(); }

    // The bounds of open connections that a descriptor limit allows: what
    // the host keeps for itself and the library (its files and database
    // connections) taken off, and a network half of the rest.
    static std::pair<int, int> OpenBounds(uint64_t descriptors);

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
        int open = 0, busy = 0;
        // The idle connections that have served a request, by peer
        // address, longest idle first.
        std::unordered_map<Key, std::list<Place*>, KeyHash> idle;
        int idleCount = 0;
        unsigned refused = 0;         // since the last notice
        Clock::time_point noticed{};  // of the last notice; epoch: none
    };
    using Networks = std::unordered_map<Key, Network, KeyHash>;
    enum class Refusal { NetworkOpen, Open, NetworkRequests, Requests };

    // Closes an idle connection of network: of the address holding the
    // most idle connections, the longest idle first; false when none is
    // idle. Under FMutex.
    bool CloseOneIdle(Network& network);
    // The same, of the network holding the most idle connections first.
    bool CloseOneIdle();
    // Place is idle, or no longer. Under FMutex.
    void AddIdle(Place& place);
    void RemoveIdle(Place& place);
    // Gives back place's place. Under FMutex.
    void Release(Place& place);
    // The notice for a refusal, once a minute per network, or for the
    // threads or the descriptors; "" when it is not due. Under FMutex.
    std::string Notice(Refusal refusal, Network& network, const Key& key);

    const Bounds FBounds;
    const TrustedProxies& FProxies;
    mutable std::mutex FMutex;  // guards everything below and every place's state
    Networks FNetworks;
    int FOpen = 0, FBusy = 0;
    std::atomic<uint64_t> FEnded{0};
    unsigned FRefusedInAll = 0;
    Clock::time_point FNoticedInAll{};
};

// One connection's place, owned by the connection: given back when the
// connection closes it or it goes, whichever comes first.
class Admission::Place {
public:
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Its request's bytes came: a request in progress, to its reply. False
    // when its network or the threads are at their bound of requests in
    // progress, or the connection was closed to make room. True at once
    // while a request is in progress.
    bool Busy();
    // Its request is refused, having found no place: noted.
    void Refused();
    // The reply is written and the connection waits for its next request:
    // it may be closed to make room until Busy.
    void Idle();

private:
    friend class Admission;
    Place(Admission& admission, Networks::value_type& network, const Address& peer, CloseForRoom close)
        : FAdmission(admission), FNetwork(&network), FPeer{peer, false}, FClose(std::move(close)) {}

    enum class State { New, Busy, Idle, Gone };
    Admission& FAdmission;
    Networks::value_type* FNetwork;  // kept in the map while it holds places
    const Key FPeer;
    CloseForRoom FClose;
    State FState = State::New;
    std::list<Place*>::iterator FIdleAt;  // while Idle
    Clock::time_point FIdleSince{};
};

}  // namespace kshost
