#include "host/Server.h"

#include <sys/stat.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/URI.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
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

std::string UrlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

template <class Predicate>
void WaitUntil(Predicate done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class ExtensionRequestHandler : public HTTPRequestHandler {
public:
    ExtensionRequestHandler(Server& server, bool https) : FServer(server), FHttps(https) {}
    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override;

private:
    void Serve(HTTPServerRequest& request, HTTPServerResponse& response);
    Server& FServer;
    bool FHttps;
};

class HandlerFactory : public StoppableHandlerFactory {
public:
    HandlerFactory(Server& server, bool https) : FServer(server), FHttps(https) {}
    HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
        HeaderWatch::Scope::HeadersRead();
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

// Poco's HTTP server, on connections with the header deadline.
class WatchedServer : public Poco::Net::TCPServer {
public:
    WatchedServer(HandlerFactory* handlers, HeaderWatch& watch, HeaderWatch::Clock::duration headerLimit,
                  Poco::ThreadPool& pool, const Poco::Net::ServerSocket& socket, HTTPServerParams::Ptr params)
        : WatchedServer(HTTPRequestHandlerFactory::Ptr(handlers), handlers, watch, headerLimit, pool, socket, params) {}
    // Stops accepting; abortCurrent also ends the open connections.
    void stopAll(bool abortCurrent) {
        stop();
        FHandlers->NotifyStopped(abortCurrent);
    }

private:
    WatchedServer(HTTPRequestHandlerFactory::Ptr owner, HandlerFactory* handlers, HeaderWatch& watch,
                  HeaderWatch::Clock::duration headerLimit, Poco::ThreadPool& pool,
                  const Poco::Net::ServerSocket& socket, HTTPServerParams::Ptr params)
        : TCPServer(new WatchedConnectionFactory(params, owner, watch, headerLimit), pool, socket, params),
          FOwner(owner), FHandlers(handlers) {}
    HTTPRequestHandlerFactory::Ptr FOwner;
    HandlerFactory* FHandlers;  // owned by FOwner
};

// ---------------------------------------------------------------- server

Server::Server(const HostOptions& options, ExtensionLibrary& library) : FOptions(options), FLibrary(library) {}

Server::~Server() {
    FPlain.reset();
    FTls.reset();
    if (FPlainPool) FPlainPool->joinAll();
    if (FTlsPool) FTlsPool->joinAll();
    if (FSslInitialised) Poco::Net::uninitializeSSL();
}

void Server::Bind() {
    FPlainSocket = Listen(FOptions.port, nullptr);
    if (!FOptions.tlsCert.empty()) {
        Poco::Net::initializeSSL();
        FSslInitialised = true;
        FTlsSocket = Listen(FOptions.tlsPort, TlsContext());
    }
}

void Server::Start() {
    const auto headerLimit = std::chrono::seconds(FOptions.headerTimeout);
    FPlainPool = std::make_unique<Poco::ThreadPool>(FOptions.readyThreads, FOptions.maxThreads, 60);
    FPlain = std::make_unique<WatchedServer>(new HandlerFactory(*this, false), FWatch, headerLimit, *FPlainPool,
                                             *FPlainSocket, Params());
    FPlain->start();
    if (FTlsSocket) {
        FTlsPool = std::make_unique<Poco::ThreadPool>(FOptions.readyThreads, FOptions.maxThreads, 60);
        FTls = std::make_unique<WatchedServer>(new HandlerFactory(*this, true), FWatch, headerLimit, *FTlsPool,
                                               *FTlsSocket, Params());
        FTls->start();
        std::cout << "Listening on https://" << UrlHost(FOptions.address) << ":"
                  << FTlsSocket->address().port() << std::endl;
    }
    std::cout << "Listening on http://" << UrlHost(FOptions.address) << ":" << FPlainSocket->address().port()
              << std::endl;
}

void Server::Stop() {
    FStopping = true;
    for (WatchedServer* server : {FPlain.get(), FTls.get()})
        if (server) server->stopAll(false);
    WaitUntil([this] { return FInFlight.load() == 0; }, std::chrono::seconds(60));
    for (WatchedServer* server : {FPlain.get(), FTls.get()})
        if (server) server->stopAll(true);
    WaitUntil(
        [this] {
            return (!FPlain || FPlain->currentConnections() == 0) && (!FTls || FTls->currentConnections() == 0);
        },
        std::chrono::seconds(5));
}

bool Server::BodyReservation::Add(std::size_t bytes) {
    const std::size_t cap = FServer.FOptions.maxBodiesBytes;
    std::size_t current = FServer.FBodyBytes.load();
    do {
        if (bytes > cap || current > cap - bytes) return false;
    } while (!FServer.FBodyBytes.compare_exchange_weak(current, current + bytes));
    FBytes += bytes;
    return true;
}

HTTPServerParams::Ptr Server::Params() const {
    HTTPServerParams::Ptr params = new HTTPServerParams;
    params->setMaxThreads(FOptions.maxThreads);
    params->setMaxQueued(FOptions.maxThreads);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(FOptions.keepAliveTimeout, 0));
    params->setTimeout(Poco::Timespan(60, 0));
    params->setServerName("kestrane-host");
    params->setSoftwareVersion("kestrane-host");
    return params;
}

Poco::Net::Context::Ptr Server::TlsContext() const {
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
            response.setKeepAlive(false);
            SendPlain(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error\n");
        }
    }
    // The next request's headers: within the keep-alive wait and the header time.
    HeaderWatch::Scope::AwaitNext(std::chrono::seconds(FServer.Options().keepAliveTimeout + FServer.Options().headerTimeout));
}

void ExtensionRequestHandler::Serve(HTTPServerRequest& request, HTTPServerResponse& response) {
    if (FServer.Stopping()) {
        response.setKeepAlive(false);
        SendPlain(response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "The server is stopping\n");
        return;
    }

    RequestContext context(request, response, FHttps);
    try {
        Poco::URI uri(request.getURI());
        context.path = uri.getPath();
        context.query = uri.getRawQuery();
    } catch (const Poco::SyntaxException&) {
        response.setKeepAlive(false);
        SendPlain(response, HTTPResponse::HTTP_BAD_REQUEST, "Bad request\n");
        return;
    }
    if (context.path.empty()) context.path = "/";
    if (context.path.find('\0') != std::string::npos || context.path.front() != '/') {
        response.setKeepAlive(false);
        SendPlain(response, HTTPResponse::HTTP_BAD_REQUEST, "Bad request\n");
        return;
    }

    // The length must be a plain number; with chunks there is none.
    std::optional<std::size_t> declared;
    const bool chunked = request.getChunkedTransferEncoding();
    if (request.has(HTTPMessage::CONTENT_LENGTH)) {
        const std::string& text = request.get(HTTPMessage::CONTENT_LENGTH);
        std::size_t length = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || chunked) {
            response.setKeepAlive(false);
            SendPlain(response, HTTPResponse::HTTP_BAD_REQUEST, "Bad request\n");
            return;
        }
        declared = length;
    }

    // A request with neither a length nor chunks has no body (HTTP/1.1); do
    // not wait for the client to close. The limit is the library's for this
    // path and session (a visitor without a session posts small forms only),
    // known from the headers, so a refused body is never read. Up to
    // kMemoryBodyBytes the body is kept in memory; a larger one (an upload
    // of pictures) is streamed to a temporary file.
    Server::BodyReservation reservation(FServer);
    if (declared || chunked) {
        std::size_t limit = FServer.Options().maxBodyBytes;
        if (FServer.Library().MaxBodyBytes) {
            const std::string cookies = ServerVariable(context, "HTTP_COOKIE").value_or("");
            limit = std::min(limit, FServer.Library().MaxBodyBytes(context.path.c_str(), cookies.c_str()));
        }
        auto refuse = [&response](HTTPResponse::HTTPStatus status, const char* text) {
            // The body stays unread, so the connection cannot carry another request.
            response.setKeepAlive(false);
            if (status == HTTPResponse::HTTP_SERVICE_UNAVAILABLE) response.set("Retry-After", "5");
            SendPlain(response, status, text);
        };
        if (declared && *declared > limit)
            return refuse(HTTPResponse::HTTP_REQUESTENTITYTOOLARGE, "Request body too large\n");
        if (declared && !reservation.Add(*declared))
            return refuse(HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "The server is busy. Please try again in a moment.\n");
        std::istream& in = request.stream();
        if (declared && *declared <= kMemoryBodyBytes) {
            // Straight into the buffer the library reads in place.
            context.body.resize(*declared);
            in.read(context.body.data(), static_cast<std::streamsize>(*declared));
            context.bodyLength = static_cast<std::size_t>(in.gcount());
            context.body.resize(context.bodyLength);
        }
        int fd = -1;
        char buffer[65536];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            const auto got = static_cast<std::size_t>(in.gcount());
            if (context.bodyLength + got > limit || (!declared && !reservation.Add(got))) {
                if (fd >= 0) ::close(fd);
                if (context.bodyLength + got > limit)
                    return refuse(HTTPResponse::HTTP_REQUESTENTITYTOOLARGE, "Request body too large\n");
                return refuse(HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                              "The server is busy. Please try again in a moment.\n");
            }
            if (fd < 0 && context.bodyLength + got > kMemoryBodyBytes) {
                fd = CreateBodyFile(context.bodyFile);
                if (fd < 0 || !WriteAll(fd, context.body.data(), context.body.size())) {
                    if (fd >= 0) ::close(fd);
                    return refuse(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Cannot store the request body\n");
                }
                std::string().swap(context.body);
            }
            if (fd >= 0) {
                if (!WriteAll(fd, buffer, got)) {
                    ::close(fd);
                    return refuse(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Cannot store the request body\n");
                }
            } else {
                context.body.append(buffer, got);
            }
            context.bodyLength += got;
        }
        if (fd >= 0) ::close(fd);
    }

    // Plain connections only: a TLS connection encrypts in this process.
    KsExtensionControlBlock ecb = ControlBlock(context, !FHttps);
    uint32_t result;
    {
        Server::InFlight inFlight(FServer);
        result = FServer.Library().HttpExtensionProc(&ecb);
    }
    CompleteReply(context, result);
}

}  // namespace kshost
