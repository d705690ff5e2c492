// The server: the listening sockets (plain HTTP, and HTTPS with a
// certificate), a thread pool for each, and the handing of each request to
// the library: its path, its body read within the limits, its reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include "host/CommandLine.h"
#include "host/Connection.h"
#include "host/Library.h"

namespace kshost {

class WatchedServer;

class Server {
public:
    Server(const HostOptions& options, ExtensionLibrary& library);
    ~Server();

    // Binds the listening sockets; throws HostError when an address is taken.
    void Bind();
    // Starts serving and prints "Listening on" for each socket.
    void Start();
    // Stops accepting, lets running requests finish, then closes the idle
    // keep-alive connections. Afterwards no thread is inside the library.
    void Stop();

    const HostOptions& Options() const { return FOptions; }
    ExtensionLibrary& Library() { return FLibrary; }
    bool Stopping() const { return FStopping; }

    // The bytes of the bodies being read, reserved before they are read.
    class BodyReservation {
    public:
        explicit BodyReservation(Server& s) : FServer(s) {}
        ~BodyReservation() { FServer.FBodyBytes -= FBytes; }
        BodyReservation(const BodyReservation&) = delete;
        BodyReservation& operator=(const BodyReservation&) = delete;
        // False (and nothing reserved) when the total would pass the cap.
        bool Add(std::size_t bytes);

    private:
        Server& FServer;
        std::size_t FBytes = 0;
    };

    // Counts the requests inside the library so that Stop can wait for them.
    struct InFlight {
        explicit InFlight(Server& s) : server(s) { ++server.FInFlight; }
        ~InFlight() { --server.FInFlight; }
        Server& server;
    };

private:
    Poco::Net::HTTPServerParams::Ptr Params() const;
    Poco::Net::Context::Ptr TlsContext() const;
    std::unique_ptr<Poco::Net::ServerSocket> Listen(int port, Poco::Net::Context::Ptr tls) const;

    HostOptions FOptions;
    ExtensionLibrary& FLibrary;
    std::unique_ptr<Poco::Net::ServerSocket> FPlainSocket, FTlsSocket;
    std::unique_ptr<Poco::ThreadPool> FPlainPool, FTlsPool;
    HeaderWatch FWatch;  // outlives the servers' connections
    std::unique_ptr<WatchedServer> FPlain, FTls;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FInFlight{0};
    std::atomic<std::size_t> FBodyBytes{0};
    bool FSslInitialised = false;
};

}  // namespace kshost
