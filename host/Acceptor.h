// From an accepted socket to a thread. One poller (epoll) accepts the
// connections of every listening socket, gives each its place
// (Admission.h), and holds every connection that waits for bytes (just
// accepted, or kept alive between requests) with no thread: when its bytes
// come, its request takes its place among those in progress and the
// connection goes to the threads; when its wait ends first (the header
// deadline, the keep-alive wait) or its client closes, the poller closes
// it. A request past a bound of requests in progress waits a second at
// most, with no thread, for one of them to end (one that has just been
// answered, say, whose thread is on its way back). A connection or request
// that gets no place hears 503 from the refusals' own thread. The threads
// are one pool, never more than --threads at once, which the admission's
// count of requests keeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include "host/Admission.h"

namespace kshost {

// A connection as the poller and the threads hand it on: its socket, its
// place, and its requests served on a thread while their bytes come.
class HostConnection {
public:
    using Clock = std::chrono::steady_clock;

    HostConnection(const Poco::Net::StreamSocket& socket, std::unique_ptr<Admission::Place> place)
        : FSocket(socket), FPlace(std::move(place)) {}
    // Its place first, so that a client that sees the connection end finds
    // it free.
    virtual ~HostConnection() { FPlace.reset(); }
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Serves the requests whose bytes have come, on a thread of the pool.
    virtual void Serve() = 0;
    // After Serve: the end of the wait for its next request, when the
    // connection is kept alive and nothing of that request has come yet.
    std::optional<Clock::time_point> Waits() const { return FWaits; }

    Poco::Net::StreamSocket& Socket() { return FSocket; }
    // Null once given back.
    Admission::Place* Place() { return FPlace.get(); }

protected:
    void GiveBackPlace() { FPlace.reset(); }
    std::optional<Clock::time_point> FWaits;

private:
    friend class Acceptor;
    Poco::Net::StreamSocket FSocket;
    std::unique_ptr<Admission::Place> FPlace;
    uint64_t FId = 0;      // of its waits in the poller
    bool FPolled = false;  // in the poller's set (epoll), kept between waits
};

// Runs connections on the threads of a pool, at most maxThreads at once, in
// the order they came, and hands a connection that waits for its next
// request to park.
class Dispatcher : private Poco::Runnable {
public:
    using Connection = std::unique_ptr<HostConnection>;
    using Park = std::function<void(Connection)>;

    // pool must outlive the object and have room for maxThreads more.
    Dispatcher(Poco::ThreadPool& pool, int maxThreads, Park park);
    ~Dispatcher();  // Stop, then waits for the threads' connections to end
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void Enqueue(Connection connection);
    // Ends the connections still waiting for a thread; later ones end at once.
    void Stop();
    // The connections waiting or being served.
    int Current() const;

private:
    void run() override;

    Poco::ThreadPool& FPool;
    const int FMaxThreads;
    const Park FPark;
    mutable std::mutex FMutex;
    std::condition_variable FIdle;  // a thread left
    std::deque<Connection> FQueue;
    int FThreads = 0, FServing = 0;
    bool FStopped = false;
};

// Writes 503 with Retry-After to refused connections and closes them, having
// read what their clients sent (closing on unread bytes would reset the
// connection before the reply is read). On its own thread, a few seconds
// at most for each; refusals past what it holds are closed unanswered.
class Refusals {
public:
    Refusals();
    ~Refusals();
    Refusals(const Refusals&) = delete;
    Refusals& operator=(const Refusals&) = delete;

    void Refuse(const Poco::Net::StreamSocket& socket);

private:
    void Run();

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<Poco::Net::StreamSocket> FWaiting;
    bool FStop = false;
    std::thread FThread;
};

// The poller: accepts the connections of the listening sockets and holds
// those that wait for bytes, on a thread of its own.
class Acceptor {
public:
    using Clock = HostConnection::Clock;
    // A connection object for an accepted socket, owning its place.
    using Make = std::function<Dispatcher::Connection(const Poco::Net::StreamSocket&, std::unique_ptr<Admission::Place>)>;

    // Every argument must outlive the object; headerTimeout: how long a new
    // connection may wait for its first request's bytes.
    Acceptor(Admission& admission, Refusals& refusals, std::chrono::seconds headerTimeout);
    ~Acceptor();  // Stop
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Before Start: a listening socket (outliving the object) and how its
    // connections are made.
    void Listen(Poco::Net::ServerSocket& socket, Make make);
    void Start(Dispatcher& dispatcher);
    // Stops accepting and closes the waiting connections; returns once
    // the poller's thread has ended. Connections parked later close at once.
    void Stop();

    // A connection waits for its next request's bytes until its Waits();
    // from any thread.
    void Park(Dispatcher::Connection connection);

private:
    struct Parked {
        Dispatcher::Connection connection;
        Clock::time_point until;
    };

    void Run();
    void AcceptOne(std::size_t listener);
    void Ready(uint64_t id);
    // Adds connection to the waiting ones, under FMutex.
    void Wait(Dispatcher::Connection connection, Clock::time_point until);
    // Takes the waiting connection of id out, under FMutex; null when gone.
    Dispatcher::Connection Take(uint64_t id);
    void CloseExpired();
    // Gives the requests that wait for a place one, when requests ended
    // meanwhile; refuses those that waited too long.
    void PlaceWaiting();

    Admission& FAdmission;
    Refusals& FRefusals;
    const std::chrono::seconds FHeaderTimeout;
    Dispatcher* FDispatcher = nullptr;
    std::vector<std::pair<Poco::Net::ServerSocket*, Make>> FListeners;
    const int FPoll;  // the epoll set
    std::atomic<bool> FStop{false};
    std::thread FThread;

    std::mutex FMutex;  // guards what follows; taken before the admission's
    bool FStopped = false;
    uint64_t FNextId = 0;  // of a connection's waits, after those of the listeners
    std::map<uint64_t, Parked> FParked;
    std::set<std::pair<Clock::time_point, uint64_t>> FDeadlines;
    // Closed for room while the admission is locked, to go once it is not.
    std::vector<Dispatcher::Connection> FClosing;
    // Of the poller's thread: the requests past a bound of requests in
    // progress, oldest first, each with the end of its wait for a place,
    // and the requests ended when they last looked.
    std::deque<std::pair<Clock::time_point, Dispatcher::Connection>> FWaitingForPlace;
    uint64_t FEndedSeen = 0;
};

}  // namespace kshost
