#include "host/Acceptor.h"

#include <poll.h>
#include <sys/socket.h>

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

Dispatcher::Dispatcher(Poco::ThreadPool& pool, int maxThreads) : FPool(pool), FMaxThreads(maxThreads) {}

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
            if (attempt == 100) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::lock_guard lock(FMutex);
    --FThreads;
    FIdle.notify_all();
}

void Dispatcher::Stop() {
    std::deque<Connection> waiting;
    {
        std::lock_guard lock(FMutex);
        FStopped = true;
        waiting.swap(FQueue);
    }
}

int Dispatcher::Current() const {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FQueue.size()) + FServing;
}

void Dispatcher::run() {
    for (;;) {
        Connection connection;
        {
            std::lock_guard lock(FMutex);
            if (FQueue.empty()) {
                --FThreads;
                FIdle.notify_all();
                return;
            }
            connection = std::move(FQueue.front());
            FQueue.pop_front();
            ++FServing;
        }
        try {
            connection->run();
        } catch (...) {
            // Its client's or its request's: the connection ends, the host goes on.
        }
        try {
            connection.reset();
        } catch (...) {
        }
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
    char buffer[16384];
    for (int reads = 0; reads < 4; ++reads) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
}

}  // namespace

Refusals::Refusals() : FThread([this] { Run(); }) {}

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
            if (draining.empty())
                FWake.wait(lock, [this] { return FStop || !FWaiting.empty(); });
            if (FStop) return;
            arrived.swap(FWaiting);
        }
        const std::string& reply = RefusalBytes();
        for (Poco::Net::StreamSocket& socket : arrived) {
            try {
                if (socket.secure()) {
                    // The handshake comes first, at the client's pace: a second at most.
                    socket.setSendTimeout(Poco::Timespan(1, 0));
                    socket.setReceiveTimeout(Poco::Timespan(1, 0));
                    socket.sendBytes(reply.data(), static_cast<int>(reply.size()));
                    continue;
                }
                const int fd = socket.impl()->sockfd();
                DrainArrived(fd);
                // A new connection's send buffer takes the whole reply.
                if (::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) continue;
                ::shutdown(fd, SHUT_WR);
                if (draining.size() < kDrainingRefusals)
                    draining.push_back({socket, std::chrono::steady_clock::now() + kDrainFor});
            } catch (const Poco::Exception&) {
            }
        }
        if (draining.empty()) continue;
        std::vector<pollfd> ready;
        for (const Draining& d : draining) ready.push_back({d.socket.impl()->sockfd(), POLLIN, 0});
        ::poll(ready.data(), ready.size(), 50);
        const auto now = std::chrono::steady_clock::now();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < draining.size(); ++i) {
            const bool open = now < draining[i].until && (ready[i].revents == 0 || DrainArrived(ready[i].fd));
            if (open) draining[kept++] = std::move(draining[i]);
        }
        draining.erase(draining.begin() + static_cast<std::ptrdiff_t>(kept), draining.end());
    }
}

// ---------------------------------------------------------------- acceptor

Acceptor::Acceptor(Poco::Net::ServerSocket& socket, Admission& admission, Dispatcher& dispatcher,
                   Refusals& refusals, Make make)
    : FSocket(socket), FAdmission(admission), FDispatcher(dispatcher), FRefusals(refusals), FMake(std::move(make)) {}

Acceptor::~Acceptor() { Stop(); }

void Acceptor::Start() { FThread = std::thread([this] { Run(); }); }

void Acceptor::Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
}

void Acceptor::Run() {
    while (!FStop) {
        try {
            if (FSocket.poll(Poco::Timespan(0, 250000), Poco::Net::Socket::SELECT_READ)) AcceptOne();
        } catch (...) {
            // Out of descriptors or memory, say: a moment, then on.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void Acceptor::AcceptOne() {
    Poco::Net::StreamSocket socket = FSocket.acceptConnection();
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A peer gone before it was accepted: nothing to serve.
    if (::getpeername(socket.impl()->sockfd(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    try {
        socket.setNoDelay(true);
    } catch (const Poco::Exception&) {
    }
    // An idle connection goes unless its next request's bytes have come:
    // then that request has begun. One its client has closed goes.
    Admission::CloseForRoom close = [socket]() mutable {
        const int fd = socket.impl()->sockfd();
        char byte;
        if (fd < 0 || ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return false;
        ::shutdown(fd, SHUT_RDWR);
        return true;
    };
    std::unique_ptr<Admission::Place> place = FAdmission.Admit(Admission::AddressOf(peer), std::move(close));
    if (!place) return FRefusals.Refuse(socket);
    FDispatcher.Enqueue(FMake(socket, std::move(place)));
}

}  // namespace kshost
