// From an accepted socket to a thread: each listening socket's acceptor
// gives every new connection its place (Admission.h) and hands it, as a
// connection object that owns that place, to the threads; a connection
// that gets no place hears 503 from the refusals' own thread. The threads
// are one pool for all listening sockets, never more than --threads
// connections at once, which the admission's total keeps: a connection
// waits for a thread only while an ended or closed one gives its thread
// back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include "host/Admission.h"

namespace kshost {

// Runs connections on the threads of a pool, at most maxThreads at once, in
// the order they came.
class Dispatcher : private Poco::Runnable {
public:
    using Connection = std::unique_ptr<Poco::Net::TCPServerConnection>;

    // pool must outlive the object and have room for maxThreads more.
    Dispatcher(Poco::ThreadPool& pool, int maxThreads);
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

// Accepts the connections of one listening socket on a thread of its own.
class Acceptor {
public:
    // A connection object for an accepted socket, owning its place.
    using Make = std::function<Dispatcher::Connection(const Poco::Net::StreamSocket&, std::unique_ptr<Admission::Place>)>;

    // Every argument but make must outlive the object.
    Acceptor(Poco::Net::ServerSocket& socket, Admission& admission, Dispatcher& dispatcher, Refusals& refusals,
             Make make);
    ~Acceptor();  // Stop
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    void Start();
    // Stops accepting; returns once the acceptor's thread has ended.
    void Stop();

private:
    void Run();
    void AcceptOne();

    Poco::Net::ServerSocket& FSocket;
    Admission& FAdmission;
    Dispatcher& FDispatcher;
    Refusals& FRefusals;
    Make FMake;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace kshost
