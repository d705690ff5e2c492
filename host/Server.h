// The server: the listening sockets (plain HTTP, and HTTPS with a
// certificate), the poller that accepts on them and the thread pool that
// serves their requests (Acceptor.h), and the handing of each request to
// the library: its client, its path, its body read within the deadlines and
// budgets of Connection.h, its reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include "host/Acceptor.h"
#include "host/Admission.h"
#include "host/Body.h"
#include "host/CommandLine.h"
#include "host/Connection.h"
#include "host/Library.h"
#include "host/Proxies.h"

namespace kshost {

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

    const TrustedProxies& Proxies() const { return FProxies; }
    UntrustedForwardingNotice& ForwardingNotice() { return FForwardingNotice; }
    BodyBudget& Budget() { return FBudget; }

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
    void Accept(Poco::Net::ServerSocket& socket, bool https);
    // Ends the connections' loops; abortCurrent also ends the requests in progress.
    void NotifyStopped(bool abortCurrent);

    HostOptions FOptions;
    ExtensionLibrary& FLibrary;
    std::unique_ptr<Poco::Net::ServerSocket> FPlainSocket, FTlsSocket;
    ConnectionLimits FLimits;
    TrustedProxies FProxies;
    UntrustedForwardingNotice FForwardingNotice;
    DeadlineWatch FWatch;  // outlives the connections
    BodyBudget FBudget;
    const uint64_t FDescriptors;  // the limit, as the host started
    Admission FAdmission;          // outlives the connections' places
    std::unique_ptr<Poco::ThreadPool> FPool;
    Refusals FRefusals;
    Acceptor FAcceptor;
    std::unique_ptr<Dispatcher> FDispatcher;
    // Each server's handlers: the connections follow their stop event.
    Poco::Net::HTTPRequestHandlerFactory::Ptr FPlainHandlers, FTlsHandlers;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FInFlight{0};
    bool FSslInitialised = false;
};

}  // namespace kshost
