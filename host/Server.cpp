/*
 * Serves HTTP and HTTPS by handing each request to the loaded library. Server builds its limits,
 * proxies, budget, admission and acceptor from the options and binds a plain socket and, with a
 * certificate, a TLS one. Start creates the thread pool and dispatcher and gives each socket to
 * the acceptor together with a handler factory. Every request passes through Serve: stopping
 * check, target parsing, client, host names, body under budget, then HttpExtensionProc counted as
 * in flight. Stop closes in order, waiting first for library calls and then for connections.
 */
#include "host/Server.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>

#include <algorithm>
#include <string_view>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "host/ControlBlock.h"
#include "host/Host.h"

namespace kshost {

using Poco::Net::HTTPMessage;
using Poco::Net::HTTPRequestHandler;
using Poco::Net::HTTPRequestHandlerFactory;
using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerParams;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

namespace {

// IPv6 text contains colons and needs brackets in a URL: "::1" prints as "[::1]".
std::string UrlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The first value of the cookie of that name in a Cookie header, "" when
// the name is empty or the cookie absent.
std::string CookieValue(const std::string& cookies, const std::string& name) {
    if (name.empty()) return {};
    std::string_view rest = cookies;
    // Pairs split at ';' lose leading spaces. The first pair whose name matches exactly and is
    // followed by '=' wins, so the name "sid" does not match "sidx=1".
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
    }
    return {};
}

// The forwarded headers a request carries, by name, comma-separated.
std::string ForwardedHeaderNames(const HTTPServerRequest& request) {
    std::string names;
    for (const auto& [name, value] : request)
        if (ForwardedHeader(name) && names.find(name) == std::string::npos) names += (names.empty() ? "" : ", ") + name;
    return names;
}

template <class Predicate>
void WaitUntil(Predicate done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 20 ms and returns at the deadline even if done never became true, so the caller
    // goes on regardless.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class ExtensionRequestHandler : public HTTPRequestHandler {
public:
    ExtensionRequestHandler(Server& server, bool https) : FServer(server), FHttps(https) {}
    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override;

private:
    void Serve(HTTPServerRequest& request, HTTPServerResponse& response);
    bool ForOurHost(const RequestContext& context) const;
    Server& FServer;
    bool FHttps;
};

class HandlerFactory : public StoppableHandlerFactory {
public:
    HandlerFactory(Server& server, bool https) : FServer(server), FHttps(https) {}
    // A new handler for each request; all share the server and whether the socket is the TLS one.
    HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
        return new ExtensionRequestHandler(FServer, FHttps);
    }
    // Ends the connections' loops (abortCurrent: also their sockets), as
    // Poco's own server does on stopAll.
    void NotifyStopped(bool abortCurrent) { serverStopped(this, abortCurrent); }

private:
    Server& FServer;
    bool FHttps;
};

}  // namespace

// ---------------------------------------------------------------- server

namespace {

uint64_t DescriptorLimit() {
    rlimit limit{};
    // An unknown or unlimited descriptor limit counts as 2^20, so the admission bounds stay
    // finite.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
    return limit.rlim_cur;
}

Admission::Bounds AdmissionBounds(const HostOptions& options, uint64_t descriptors) {
    const auto [openPerNetwork, open] = Admission::OpenBounds(descriptors);
    // The per-address and thread bounds come from the options; the open-connection bounds are
    // derived from the descriptor count.
    return {options.connectionsPerAddress, options.maxThreads, openPerNetwork, open};
}

}  // namespace

// FWatch, FBudget, FAdmission and FAcceptor take FLimits, FProxies, FDescriptors and FRefusals, so
// those must be declared before them in the class.
Server::Server(const HostOptions& options, ExtensionLibrary& library)
    : FOptions(options),
      FLibrary(library),
      FLimits(options),
      FProxies(options.trustedProxies),
      FWatch(FLimits),
      FBudget(FLimits),
      FDescriptors(DescriptorLimit()),
      FAdmission(AdmissionBounds(options, FDescriptors), FProxies),
      FAcceptor(FAdmission, FRefusals, FLimits.headerTimeout) {}

Server::~Server() {
    // Teardown order: the acceptor stops before the dispatcher is destroyed and the pool joined,
    // so no connection reaches a dispatcher that is gone. SSL is uninitialised last, after the
    // pool's threads have ended.
    FAcceptor.Stop();
    FDispatcher.reset();
    if (FPool) FPool->joinAll();
    if (FSslInitialised) Poco::Net::uninitializeSSL();
}

void Server::Bind() {
    FPlainSocket = Listen(FOptions.port, nullptr);
    if (!FOptions.tlsCert.empty()) {
        // SSL is initialised only when a certificate is given, and the flag lets the destructor
        // undo exactly that.
        Poco::Net::initializeSSL();
        FSslInitialised = true;
        FTlsSocket = Listen(FOptions.tlsPort, TlsContext());
    }
}

void Server::Accept(Poco::Net::ServerSocket& socket, bool https) {
    // The factory is kept per scheme so that NotifyStopped can reach it later. Each socket the
    // acceptor admits becomes a connection that holds its admission place.
    HTTPRequestHandlerFactory::Ptr handlers = new HandlerFactory(*this, https);
    (https ? FTlsHandlers : FPlainHandlers) = handlers;
    HTTPServerParams::Ptr params = Params();
    FAcceptor.Listen(socket, [this, handlers, params](const Poco::Net::StreamSocket& connection,
                                                      std::unique_ptr<Admission::Place> place) {
        return MakeConnection(connection, params, handlers, FWatch, std::move(place));
    });
}

void Server::Start() {
    // Room for a thread or two of connections that just ended, on their
    // way back to the pool.
    FPool = std::make_unique<Poco::ThreadPool>(FOptions.readyThreads, FOptions.maxThreads + 16, 60);
    // The dispatcher runs at most maxThreads connections at once; the connections it passes to
    // this callback are parked by the acceptor.
    FDispatcher = std::make_unique<Dispatcher>(*FPool, FOptions.maxThreads, [this](Dispatcher::Connection connection) {
        FAcceptor.Park(std::move(connection));
    });
    Accept(*FPlainSocket, false);
    if (FTlsSocket) Accept(*FTlsSocket, true);
    // The acceptor starts only after every socket has its callback.
    FAcceptor.Start(*FDispatcher);
    const auto [openPerNetwork, open] = Admission::OpenBounds(FDescriptors);
    std::cout << "Open connections: at most " << open << ", " << openPerNetwork
              << " from one network (descriptor limit " << FDescriptors << ")" << std::endl;
    if (FTlsSocket)
        std::cout << "Listening on https://" << UrlHost(FOptions.address) << ":"
                  << FTlsSocket->address().port() << std::endl;
    std::cout << "Listening on http://" << UrlHost(FOptions.address) << ":" << FPlainSocket->address().port()
              << std::endl;
}

void Server::NotifyStopped(bool abortCurrent) {
    // Only existing factories are told; the TLS one is null without a certificate.
    for (HTTPRequestHandlerFactory::Ptr* handlers : {&FPlainHandlers, &FTlsHandlers})
        if (*handlers) static_cast<HandlerFactory*>(handlers->get())->NotifyStopped(abortCurrent);
}

void Server::Stop() {
    // New requests now get 503, and the acceptor and dispatcher take nothing new. Connections'
    // loops end gently, library calls get up to 60 s, then sockets are aborted and connections get
    // up to 5 s to leave.
    FStopping = true;
    FAcceptor.Stop();
    if (FDispatcher) FDispatcher->Stop();
    NotifyStopped(false);
    WaitUntil([this] { return FInFlight.load() == 0; }, std::chrono::seconds(60));
    NotifyStopped(true);
    WaitUntil([this] { return !FDispatcher || FDispatcher->Current() == 0; }, std::chrono::seconds(5));
}

HTTPServerParams::Ptr Server::Params() const {
    HTTPServerParams::Ptr params = new HTTPServerParams;
    params->setKeepAlive(true);
    // The keep-alive wait comes from the options, in seconds; 60 s is the general socket timeout.
    params->setKeepAliveTimeout(Poco::Timespan(FOptions.keepAliveTimeout, 0));
    params->setTimeout(Poco::Timespan(60, 0));
    params->setServerName("kestrane-host");
    params->setSoftwareVersion("kestrane-host");
    return params;
}

Poco::Net::Context::Ptr Server::TlsContext() const {
    // Each file is checked first, so that a missing one gets a plain message rather than the TLS
    // library's error.
    for (const std::string& file : {FOptions.tlsCert, FOptions.tlsKey}) {
        struct stat st{};
        if (::stat(file.c_str(), &st) != 0)
            throw HostError("kestrane-host: TLS file not found: " + file);
    }
    try {
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, FOptions.tlsKey, FOptions.tlsCert, "",
                                   Poco::Net::Context::VERIFY_NONE, 9, false,
                                   "HIGH:!aNULL:!eNULL:!MD5:!RC4:@STRENGTH");
        // Client certificates are not asked for, no CA location or default CAs are loaded, and
        // protocols below TLS 1.2 are refused.
        context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
        return context;
    } catch (const Poco::Exception& e) {
        throw HostError("kestrane-host: cannot use the TLS certificate " + FOptions.tlsCert + " and key " +
                        FOptions.tlsKey + ": " + e.displayText());
    }
}

std::unique_ptr<Poco::Net::ServerSocket> Server::Listen(int port, Poco::Net::Context::Ptr tls) const {
    try {
        Poco::Net::SocketAddress address(FOptions.address, static_cast<Poco::UInt16>(port));
        std::unique_ptr<Poco::Net::ServerSocket> socket =
            tls ? std::make_unique<Poco::Net::SecureServerSocket>(tls) : std::make_unique<Poco::Net::ServerSocket>();
        // Address reuse for quick restarts, but never port sharing: a second
        // host on a busy port must fail instead of splitting the sessions.
        socket->bind(address, true, false);
        // Up to 1024 connections may wait to be accepted.
        socket->listen(1024);
        return socket;
    } catch (const Poco::Exception& e) {
        throw HostError("kestrane-host: cannot listen on " + UrlHost(FOptions.address) + ":" +
                        std::to_string(port) + ": " + e.displayText());
    }
}

// ---------------------------------------------------------------- one request

void ExtensionRequestHandler::handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) {
    try {
        Serve(request, response);
    } catch (const std::exception& e) {
        // Mostly a client that went away; answer when the reply has not started.
        if (!response.sent()) {
            // After a throw the request's state is unknown, so the connection is not reused.
            response.setKeepAlive(false);
            SendPlain(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error\n");
        }
    }
    // The next request's headers: within the keep-alive wait and the header time.
    DeadlineWatch::Scope::AwaitNext();
}

void ExtensionRequestHandler::Serve(HTTPServerRequest& request, HTTPServerResponse& response) {
    ConnectionSession& session = SessionOf(request);
    // A reply before the body is read whole leaves the rest unread: the
    // connection cannot carry another request.
    auto refuse = [&](HTTPResponse::HTTPStatus status, const char* text) {
        response.setKeepAlive(false);
        session.CloseAfterReply();
        // Only a 503 tells the client when to retry: after 5 seconds.
        if (status == HTTPResponse::HTTP_SERVICE_UNAVAILABLE) response.set("Retry-After", "5");
        SendPlain(response, status, text);
    };
    // Checked before anything is read, so a stopping server reads no bodies.
    if (FServer.Stopping()) return refuse(HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "The server is stopping\n");

    RequestContext context(request, response, FHttps);
    try {
        Poco::URI uri(request.getURI());
        context.path = uri.getPath();
        context.query = uri.getRawQuery();
    } catch (const Poco::SyntaxException&) {
        return refuse(HTTPResponse::HTTP_BAD_REQUEST, "Bad request\n");
    }
    // An empty path becomes "/"; a NUL byte or a path not beginning with '/' gets a 400.
    if (context.path.empty()) context.path.push_back('/');
    if (context.path.find('\0') != std::string::npos || context.path.front() != '/')
        return refuse(HTTPResponse::HTTP_BAD_REQUEST, "Bad request\n");

    // The client: the peer, or the one a trusted proxy speaks for.
    const std::string peer = request.clientAddress().host().toString();
    // Only a trusted peer's X-Forwarded-For is read; otherwise ClientAddress gets "" and returns
    // the peer.
    context.trustedPeer = FServer.Proxies().Contains(peer);
    const std::string forwardedFor =
        context.trustedPeer ? ServerVariable(context, "HTTP_X_FORWARDED_FOR").value_or("") : std::string();
    context.clientAddress = ClientAddress(peer, FServer.Proxies(), forwardedFor);
    // Host names are checked only when some are configured.
    if (!FServer.Options().hostNames.empty() && !ForOurHost(context))
        return refuse(HTTPResponse::HTTP_MISDIRECTED_REQUEST, "Misdirected request\n");

    // The limit is the library's for this path and session (a visitor
    // signs in with a small form), known from the headers, so that a
    // refused body is never read.
    const std::string cookies = ServerVariable(context, "HTTP_COOKIE").value_or("");
    // The smaller limit wins: 10 MB from the options and 64 KB from the library gives 64 KB.
    std::size_t limit = FServer.Options().maxBodyBytes;
    if (FServer.Library().MaxBodyBytes)
        limit = std::min(limit, FServer.Library().MaxBodyBytes(context.path.c_str(), cookies.c_str()));
    const Framing framing = FramingOf(request);
    // Whose body it is, asked of the library only when there is one.
    const std::optional<std::string> user =
        framing.kind == Framing::None ? std::nullopt : FServer.Library().SignedInUser(cookies);
    // The hold budgets the body under the address key, network key, session cookie, user key, and
    // a flag for a library that reports no one signed in. It lives until Serve returns, so it
    // spans the library call.
    BodyBudget::Hold hold(FServer.Budget(),
                          {AddressKey(context.clientAddress), NetworkKey(context.clientAddress),
                           CookieValue(cookies, FServer.Library().SessionCookie), user.value_or(""),
                           user && user->empty()},
                          limit);
    if (FServer.Library().BodyArriving)
        context.bodyArriving = [&cookies, tell = FServer.Library().BodyArriving] { tell(cookies.c_str()); };
    const BodyOutcome outcome =
        ReadBody(session, response, request.getExpectContinue(), framing, limit, hold, context);
    switch (outcome) {
    case BodyOutcome::Read: break;
    case BodyOutcome::TooLarge: return refuse(HTTPResponse::HTTP_REQUESTENTITYTOOLARGE, "Request body too large\n");
    case BodyOutcome::Busy:
        return refuse(HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "The server is busy. Please try again in a moment.\n");
    case BodyOutcome::Malformed: return refuse(HTTPResponse::HTTP_BAD_REQUEST, "Bad request\n");
    case BodyOutcome::Late: return refuse(HTTPResponse::HTTP_REQUEST_TIMEOUT, "The request body came too slowly\n");
    case BodyOutcome::NotStored:
        return refuse(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Cannot store the request body\n");
    // The client is gone: the socket is shut down and nothing is sent.
    case BodyOutcome::Lost:
        response.setKeepAlive(false);
        session.socket().shutdown();
        return;
    }

    // Plain connections only: a TLS connection encrypts in this process.
    KsExtensionControlBlock ecb = ControlBlock(context, !FHttps);
    uint32_t result;
    {
        // The count lasts for the library call, so Stop waits for it for up to 60 s.
        Server::InFlight inFlight(FServer);
        result = FServer.Library().HttpExtensionProc(&ecb);
    }
    CompleteReply(context, result);
    // Only an untrusted peer's 403 can lead to the notice, which names the forwarded headers that
    // peer sent.
    if (!context.trustedPeer && context.status == HTTPResponse::HTTP_FORBIDDEN)
        FServer.ForwardingNotice().Refused(context.status, peer, ForwardedHeaderNames(request));
}

// Whether the request names one of the host names: its Host (HTTP/1.0
// may have none), or behind a trusted proxy each host that the proxies
// forward, when they do; and a request target in absolute form
// ("GET http://name/..."), which a server takes before Host, names one too.
bool ExtensionRequestHandler::ForOurHost(const RequestContext& context) const {
    const std::vector<std::string>& names = FServer.Options().hostNames;
    auto ours = [&names](std::string_view value) {
        return std::find(names.begin(), names.end(), HostNameOf(value)) != names.end();
    };
    // An absolute target must name one of the host names, whatever Host says.
    if (const Poco::URI target(context.request.getURI()); !target.isRelative() && !ours(target.getHost()))
        return false;
    if (context.trustedPeer) {
        // Every comma-separated element of X-Forwarded-Host must be ours; one foreign name refuses
        // the request.
        if (const auto forwarded = ServerVariable(context, "HTTP_X_FORWARDED_HOST")) {
            std::string_view rest = *forwarded;
            while (true) {
                const size_t comma = rest.find(',');
                if (!ours(rest.substr(0, comma))) return false;
                if (comma == std::string_view::npos) return true;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    // A request without Host passes (HTTP/1.0); otherwise Host must be one of the names.
    return !context.request.has(Poco::Net::HTTPRequest::HOST) || ours(context.request.getHost());
}

}  // namespace kshost
