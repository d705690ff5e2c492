/*
 * Serves HTTP connections in three parts. The Acceptor's one thread epoll-waits on the listening
 * sockets and on parked connections; it admits each new client through Admission and parks it
 * until its bytes arrive or its deadline passes. Ready connections go to the Dispatcher, which
 * serves them on pool threads and hands those that wait again to its Park callback, which
 * Acceptor::Park can take back into the epoll set. The Refusals thread answers refused clients
 * with one fixed 503 reply and briefly reads what they send before closing. FMutex guards the
 * parked maps and FClosing, which the acceptor thread, dispatcher threads and Admission's room
 * callbacks all touch.
 */
#include "host/Acceptor.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>

#include "host/ControlBlock.h"

namespace kshost {

// ---------------------------------------------------------------- threads

Dispatcher::Dispatcher(Poco::ThreadPool& pool, int maxThreads, Park park)
    : FPool(pool), FMaxThreads(maxThreads), FPark(std::move(park)) {}

// Stop drops whatever is still queued; the wait then blocks until every runner started with *this
// has returned, because the pool threads are running this object's run().
Dispatcher::~Dispatcher() {
    Stop();
    std::unique_lock lock(FMutex);
    FIdle.wait(lock, [this] { return FThreads == 0; });
}

void Dispatcher::Enqueue(Connection connection) {
    {
        std::lock_guard lock(FMutex);
        if (FStopped) return;  // the connection ends here
        FQueue.push_back(std::move(connection));
        // At most FMaxThreads runners exist. Any connection beyond that waits in FQueue until a
        // running runner's loop takes it.
        if (FThreads >= FMaxThreads) return;  // the next thread free takes it
        ++FThreads;
    }
    // The pool's threads of connections that just ended may not be back in
    // it yet: a moment for them.
    for (int attempt = 0;; ++attempt) {
        try {
            FPool.start(*this);
            return;
        } catch (const Poco::NoThreadAvailableException&) {
            // Attempts 0 through 100 give 101 starts and up to 100 sleeps of 2 ms, about 200 ms,
            // before giving up.
            if (attempt == 100) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Giving up takes back the runner count, so a later Enqueue can start one; the connection
    // stays queued for the next runner.
    std::lock_guard lock(FMutex);
    --FThreads;
    FIdle.notify_all();
}

// The queued connections are moved into a local and destroyed when Stop returns, outside the
// mutex. FStopped makes every later Enqueue drop its connection.
void Dispatcher::Stop() {
    std::deque<Connection> waiting;
    {
        std::lock_guard lock(FMutex);
        FStopped = true;
        waiting.swap(FQueue);
    }
}

// Counts connections queued or being served; parked ones are not counted.
int Dispatcher::Current() const {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FQueue.size()) + FServing;
}

void Dispatcher::run() {
    for (;;) {
        Connection connection;
        {
            std::lock_guard lock(FMutex);
            // The empty check and the decrement share the lock with Enqueue's push and count
            // check, so a connection pushed just as a runner exits sees the lower count and starts
            // a new runner.
            if (FQueue.empty()) {
                --FThreads;
                FIdle.notify_all();
                return;
            }
            connection = std::move(FQueue.front());
            FQueue.pop_front();
            ++FServing;
        }
        // Waits is read only after Serve returns normally; a throw leaves this false, and the
        // connection is dropped.
        bool waits = false;
        try {
            connection->Serve();
            waits = connection->Waits().has_value();
        } catch (...) {
            // Its client's or its request's: the connection ends, the host goes on.
        }
        // Parking or destroying a connection may throw; swallowing it keeps the runner alive and
        // FServing balanced.
        try {
            if (waits)
                FPark(std::move(connection));
            else
                connection.reset();
        } catch (...) {
        }
        // FServing drops only after the connection is parked or gone, so Current counts it until
        // then.
        std::lock_guard lock(FMutex);
        --FServing;
    }
}

// ---------------------------------------------------------------- refusals

namespace {

// What the refusals hold at once, waiting and being read to their end.
constexpr std::size_t kWaitingRefusals = 256, kDrainingRefusals = 1024;
// How long a refused client's bytes are read before its connection closes.
constexpr auto kDrainFor = std::chrono::seconds(2);

// Built once, on first use, as the status and headers followed by the body. Keep-alive is off and
// the content length is set, so the client knows where the reply ends.
const std::string& RefusalBytes() {
    static const std::string bytes = [] {
        const std::string text = "The server is busy. Please try again in a moment.\n";
        Poco::Net::HTTPResponse response(Poco::Net::HTTPMessage::HTTP_1_1,
                                         Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        response.setContentType("text/plain; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(text.size()));
        response.setKeepAlive(false);
        response.set("Retry-After", "5");
        response.set("Cache-Control", "no-store");
        response.set("Server", "kestrane-host");
        AddSecurityHeaders(response);
        std::ostringstream reply;
        response.write(reply);
        return reply.str() + text;
    }();
    return bytes;
}

// Reads what has arrived, without waiting; false at the end of the
// connection or on an error.
bool DrainArrived(int fd) {
    // At most 4 reads of 16384 bytes, 64 KiB in one call. A short read still tries again; 0 means
    // the peer closed, which returns false, and EAGAIN means nothing more for now, which returns
    // true.
    char buffer[16384];
    for (int reads = 0; reads < 4; ++reads) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    // Four full reads: more may be pending, so the connection is kept.
    return true;
}

}  // namespace

// The thread starts with the object and runs Run until the destructor.
Refusals::Refusals() : FThread([this] { Run(); }) {}

// Run notices FStop at its next check, either on waking or after its 50 ms poll when draining; the
// waiting and draining sockets go with it.
Refusals::~Refusals() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void Refusals::Refuse(const Poco::Net::StreamSocket& socket) {
    {
        std::lock_guard lock(FMutex);
        // Past 256 waiting, the socket is not kept, so nothing holds it here for a reply.
        if (FWaiting.size() >= kWaitingRefusals) return;  // closed unanswered: a flood
        FWaiting.push_back(socket);
    }
    FWake.notify_one();
}

void Refusals::Run() {
    struct Draining {
        Poco::Net::StreamSocket socket;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<Draining> draining;
    for (;;) {
        std::deque<Poco::Net::StreamSocket> arrived;
        {
            std::unique_lock lock(FMutex);
            // It blocks only with nothing draining; otherwise it loops through the 50 ms poll,
            // which is how new arrivals are picked up.
            if (draining.empty())
                FWake.wait(lock, [this] { return FStop || !FWaiting.empty(); });
            if (FStop) return;
            arrived.swap(FWaiting);
        }
        const std::string& reply = RefusalBytes();
        for (Poco::Net::StreamSocket& socket : arrived) {
            try {
                // A secure socket gets the reply through its own send, which includes the
                // handshake; it is neither drained nor half-closed.
                if (socket.secure()) {
                    // The handshake comes first, at the client's pace: a second at most.
                    socket.setSendTimeout(Poco::Timespan(1, 0));
                    socket.setReceiveTimeout(Poco::Timespan(1, 0));
                    socket.sendBytes(reply.data(), static_cast<int>(reply.size()));
                    continue;
                }
                const int fd = socket.impl()->sockfd();
                // Bytes of the request that have already arrived are read before replying, so
                // fewer lie unread at close.
                DrainArrived(fd);
                // A new connection's send buffer takes the whole reply.
                if (::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) continue;
                ::shutdown(fd, SHUT_WR);
                // The client already has the reply and the end of the stream. Closing with unread
                // bytes can reset the connection and lose the reply, so the socket is read for up
                // to kDrainFor. Past 1024 draining, it is dropped at once.
                if (draining.size() < kDrainingRefusals)
                    draining.push_back({socket, std::chrono::steady_clock::now() + kDrainFor});
            } catch (const Poco::Exception&) {
            }
        }
        if (draining.empty()) continue;
        std::vector<pollfd> ready;
        for (const Draining& d : draining) ready.push_back({d.socket.impl()->sockfd(), POLLIN, 0});
        ::poll(ready.data(), ready.size(), 50);
        // The ready entries were built from draining in the same order, so ready[i] belongs to
        // draining[i] in the loop below.
        const auto now = std::chrono::steady_clock::now();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < draining.size(); ++i) {
            // An entry is kept while its deadline has not passed and either no event came or the
            // drain says it is still open; a hangup makes the read return 0 or fail.
            const bool open = now < draining[i].until && (ready[i].revents == 0 || DrainArrived(ready[i].fd));
            if (open) draining[kept++] = std::move(draining[i]);
        }
        // The kept entries were moved to the front in order; the rest are erased, which lets their
        // sockets go.
        draining.erase(draining.begin() + static_cast<std::ptrdiff_t>(kept), draining.end());
    }
}

// ---------------------------------------------------------------- acceptor

namespace {

// The ids of the listening sockets' events; those of waits come after.
constexpr uint64_t kListeners = 16;
// How often the waits' deadlines are looked at, and while requests wait
// for a place, how often those are.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);
// At 5 ms, requests waiting for a place are looked at about 200 times a second.
constexpr auto kPlaceEvery = std::chrono::milliseconds(5);
// How long a request waits for a place, and how many wait at most.
constexpr auto kPlaceWait = std::chrono::seconds(1);
constexpr std::size_t kWaitingForPlace = 1024;

int Descriptor(Poco::Net::Socket& socket) { return socket.impl()->sockfd(); }

}  // namespace

// Connection ids start at kListeners, so they never collide with listener indexes in the epoll
// data.
Acceptor::Acceptor(Admission& admission, Refusals& refusals, std::chrono::seconds headerTimeout)
    : FAdmission(admission),
      FRefusals(refusals),
      FHeaderTimeout(headerTimeout),
      FPoll(::epoll_create1(EPOLL_CLOEXEC)),
      FNextId(kListeners) {
    // An epoll set is needed to build the object at all.
    if (FPoll < 0) throw Poco::SystemException("cannot create an epoll set");
}

// Stop joins the thread and drops the parked connections before the epoll descriptor is closed.
Acceptor::~Acceptor() {
    Stop();
    ::close(FPoll);
}

// The event id is the listener's index in FListeners, which AcceptOne uses. Call this before
// Start: the Run thread reads FListeners without a lock.
void Acceptor::Listen(Poco::Net::ServerSocket& socket, Make make) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = FListeners.size();
    if (::epoll_ctl(FPoll, EPOLL_CTL_ADD, Descriptor(socket), &event) != 0)
        throw Poco::SystemException("cannot poll a listening socket");
    FListeners.emplace_back(&socket, std::move(make));
}

// FDispatcher is set before the thread starts, since Ready and PlaceWaiting use it.
void Acceptor::Start(Dispatcher& dispatcher) {
    FDispatcher = &dispatcher;
    FThread = std::thread([this] { Run(); });
}

// Run checks FStop on each loop, within one 100 ms wait. After the join, the parked connections
// are swapped out and destroyed outside the lock, and FStopped makes later Park and AcceptOne
// calls drop theirs.
void Acceptor::Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    std::map<uint64_t, Parked> parked;
    {
        std::lock_guard lock(FMutex);
        FStopped = true;
        parked.swap(FParked);
        FDeadlines.clear();
    }
}

// Requires Waits() to hold a deadline; it is read before locking. Without a place, or once
// stopped, the connection is dropped.
void Acceptor::Park(Dispatcher::Connection connection) {
    const Clock::time_point until = *connection->Waits();
    std::unique_lock lock(FMutex);
    if (FStopped || !connection->Place()) {
        lock.unlock();
        return;  // closes
    }
    // Idle as it is listed, so that it is listed whenever room is made with it.
    connection->Place()->Idle();
    Wait(std::move(connection), until);
}

// The caller holds FMutex. With one-shot polling, a socket reports one event and is then disabled
// until re-armed, so a connection already added is re-armed with MOD. A failed registration goes
// to FClosing, which Run empties.
void Acceptor::Wait(Dispatcher::Connection connection, Clock::time_point until) {
    const uint64_t id = connection->FId;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = id;
    const int fd = Descriptor(connection->Socket());
    if (::epoll_ctl(FPoll, connection->FPolled ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) {
        FClosing.push_back(std::move(connection));
        return;
    }
    connection->FPolled = true;
    FDeadlines.emplace(until, id);
    FParked.emplace(id, Parked{std::move(connection), until});
}

// The caller holds FMutex. Returns null when the id has already left the parked set by readiness,
// expiry or a room callback, so only one of these ever gets the connection.
Dispatcher::Connection Acceptor::Take(uint64_t id) {
    const auto at = FParked.find(id);
    if (at == FParked.end()) return nullptr;
    Dispatcher::Connection connection = std::move(at->second.connection);
    FDeadlines.erase({at->second.until, id});
    FParked.erase(at);
    return connection;
}

void Acceptor::Run() {
    std::vector<epoll_event> events(256);
    auto swept = Clock::now();
    while (!FStop) {
        // The wait is short while requests wait for a place, so they are retried promptly.
        const auto wait = FWaitingForPlace.empty() ? kSweepEvery : kPlaceEvery;
        const int n =
            ::epoll_wait(FPoll, events.data(), static_cast<int>(events.size()), static_cast<int>(wait.count()));
        for (int i = 0; i < n; ++i) {
            try {
                // Ids below kListeners are listener indexes; the rest are parked connections.
                if (events[i].data.u64 < kListeners)
                    AcceptOne(events[i].data.u64);
                else
                    Ready(events[i].data.u64);
            } catch (...) {
                // Out of descriptors or memory, say: a moment, then on.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The connections that Wait failures or room callbacks put in FClosing are swapped out
            // and destroyed here, after each event and outside the lock.
            std::vector<Dispatcher::Connection> closing;
            {
                std::lock_guard lock(FMutex);
                closing.swap(FClosing);
            }
        }
        if (!FWaitingForPlace.empty()) PlaceWaiting();
        if (Clock::now() - swept >= kSweepEvery) {
            CloseExpired();
            swept = Clock::now();
        }
    }
    FWaitingForPlace.clear();
}

// Waiting requests are retried only when the count of ended requests has moved. For example, with
// FEndedSeen 7 and RequestsEnded 9, each waiting request asks Busy again, in arrival order; if the
// count were still 7, only deadlines would be checked.
void Acceptor::PlaceWaiting() {
    const uint64_t ended = FAdmission.RequestsEnded();
    const bool ends = ended != FEndedSeen;
    FEndedSeen = ended;
    const auto now = Clock::now();
    std::deque<std::pair<Clock::time_point, Dispatcher::Connection>> waiting;
    waiting.swap(FWaitingForPlace);
    for (auto& [until, connection] : waiting) {
        if (ends && connection->Place()->Busy()) {
            FDispatcher->Enqueue(std::move(connection));
        } else if (now >= until) {
            // The place is given back before the socket is handed to Refusals.
            connection->Place()->Refused();
            const Poco::Net::StreamSocket socket = connection->Socket();
            connection.reset();
            FRefusals.Refuse(socket);
        } else {
            FWaitingForPlace.emplace_back(until, std::move(connection));
        }
    }
}

// FDeadlines is ordered by time, so the loop stops at the first future deadline. The expired
// connections are destroyed when this returns, after the lock is released.
void Acceptor::CloseExpired() {
    std::vector<Dispatcher::Connection> expired;
    {
        std::lock_guard lock(FMutex);
        const auto now = Clock::now();
        while (!FDeadlines.empty() && FDeadlines.begin()->first <= now)
            expired.push_back(Take(FDeadlines.begin()->second));
    }
}

void Acceptor::Ready(uint64_t id) {
    Dispatcher::Connection connection;
    {
        std::lock_guard lock(FMutex);
        // Taking the connection out of the parked set first means no expiry or room callback can
        // also claim it.
        connection = Take(id);
    }
    if (!connection) return;
    // A client that closed its end with nothing sent, or reset it: its
    // place goes back now.
    char byte;
    const ssize_t peeked = ::recv(Descriptor(connection->Socket()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    // A connection without a place is dropped.
    if (!connection->Place()) return;
    // Read first: a request that ends after it is one the waiting see.
    const uint64_t ended = FAdmission.RequestsEnded();
    if (connection->Place()->Busy()) return FDispatcher->Enqueue(std::move(connection));
    // At most 1024 requests wait for a place; any more are refused at once.
    if (FWaitingForPlace.size() < kWaitingForPlace) {
        // When the list was empty, the baseline is the count read above, so PlaceWaiting retries
        // only after a request ends later.
        if (FWaitingForPlace.empty()) FEndedSeen = ended;
        FWaitingForPlace.emplace_back(Clock::now() + kPlaceWait, std::move(connection));
        return;
    }
    // Its request is refused; its place goes back first.
    connection->Place()->Refused();
    const Poco::Net::StreamSocket socket = connection->Socket();
    connection.reset();
    FRefusals.Refuse(socket);
}

void Acceptor::AcceptOne(std::size_t listener) {
    auto& [listening, make] = FListeners[listener];
    Poco::Net::StreamSocket socket = listening->acceptConnection();
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A peer gone before it was accepted: nothing to serve.
    if (::getpeername(Descriptor(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    try {
        socket.setNoDelay(true);
    } catch (const Poco::Exception&) {
    }
    // The client must send its first bytes within FHeaderTimeout of being accepted.
    const auto until = Clock::now() + FHeaderTimeout;
    std::lock_guard lock(FMutex);
    // The id is taken under FMutex, and the room callback, Admit and Wait all run under it too.
    const uint64_t id = FNextId++;
    // Room is made with a connection that waits here, under FMutex.
    Admission::CloseForRoom close = [this, id] {
        if (Dispatcher::Connection closed = Take(id)) FClosing.push_back(std::move(closed));
    };
    std::unique_ptr<Admission::Place> place = FAdmission.Admit(Admission::AddressOf(peer), std::move(close));
    // No place means the client is refused at once, and it is never parked.
    if (!place) return FRefusals.Refuse(socket);
    // Once stopped, the place and socket are dropped unserved.
    if (FStopped) return;
    Dispatcher::Connection connection = make(socket, std::move(place));
    // FId is set before Wait, which registers the connection under this id.
    connection->FId = id;
    Wait(std::move(connection), until);
}

}  // namespace kshost
