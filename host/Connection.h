// One client connection, from its first byte to its end: Poco's request
// loop, with the deadline for a request's headers around it. A connection
// holds a thread of the server's pool while it lives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

namespace kshost {

// Bounds the time a client may take to send a request's headers. Each
// connection thread registers its socket with a deadline while it waits for
// headers; a watchdog shuts down the sockets past their deadline, which ends
// the blocked read and with it the connection. Without this a client
// sending a byte every few seconds would hold a thread for ever, as the
// socket's receive timeout applies per read.
class HeaderWatch {
public:
    using Clock = std::chrono::steady_clock;

    HeaderWatch();
    ~HeaderWatch();

private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        // Ticks of Clock, zero while a request is being served. Set twice a
        // request by its own thread without FMutex, which every connection
        // would otherwise take in turn.
        std::atomic<Clock::rep> deadline;
    };

public:
    // Registers the calling thread's connection while it lives.
    class Scope {
    public:
        Scope(HeaderWatch& watch, const Poco::Net::StreamSocket& socket, Clock::duration limit);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // The headers of the thread's request have arrived / the next ones are awaited.
        static void HeadersRead() { Set(0); }
        static void AwaitNext(Clock::duration limit) { Set((Clock::now() + limit).time_since_epoch().count()); }

    private:
        static void Set(Clock::rep deadline) {
            if (tCurrent) tCurrent->FEntry.deadline.store(deadline);
        }
        static thread_local Scope* tCurrent;
        HeaderWatch& FWatch;
        Entry FEntry;
    };

private:
    void Run();

    std::mutex FMutex;  // guards FEntries and FStop
    std::condition_variable FWake;
    std::set<Entry*> FEntries;
    bool FStop = false;
    std::thread FThread;
};

// Poco's handler factory, whose stop event the connections follow.
class StoppableHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    using HTTPRequestHandlerFactory::serverStopped;
};

// Makes the server's connections: each serves its requests through the
// handlers of factory (a StoppableHandlerFactory) within the header deadline
// of limit.
class WatchedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    WatchedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                             Poco::Net::HTTPRequestHandlerFactory::Ptr factory, HeaderWatch& watch,
                             HeaderWatch::Clock::duration limit)
        : FParams(params), FFactory(factory), FWatch(watch), FLimit(limit) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    Poco::Net::HTTPServerParams::Ptr FParams;
    Poco::Net::HTTPRequestHandlerFactory::Ptr FFactory;
    HeaderWatch& FWatch;
    HeaderWatch::Clock::duration FLimit;
};

}  // namespace kshost
