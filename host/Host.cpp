#include "host/Host.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace kshost {

namespace {

using Poco::Net::HTTPMessage;
using Poco::Net::HTTPRequestHandler;
using Poco::Net::HTTPRequestHandlerFactory;
using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerParams;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "Accept-Encoding" -> "HTTP_ACCEPT_ENCODING", the form the server variables use.
std::string HeaderVariableName(const std::string& header) {
    std::string name = "HTTP_" + Upper(header);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

int ParsePort(const std::string& option, const std::string& text) {
    int port = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        throw HostError("kestrane-host: " + option + " needs a port number from 0 to 65535, not \"" + text + "\"");
    return port;
}

std::string UrlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// ---------------------------------------------------------------- one request

// Bodies above this size are streamed to a temporary file.
constexpr std::size_t kMemoryBodyBytes = 4u * 1024u * 1024u;

// A new private file in the temporary folder; its path goes to path.
int CreateBodyFile(std::string& path) {
    path = (std::filesystem::temp_directory_path() / "ks-body-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) path.clear();
    return fd;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct RequestContext {
    RequestContext(HTTPServerRequest& r, HTTPServerResponse& w, bool secure)
        : request(r), response(w), https(secure), method(r.getMethod()), contentType(r.getContentType()) {}

    HTTPServerRequest& request;
    HTTPServerResponse& response;
    bool https;
    std::string method;
    std::string path;
    std::string query;
    std::string contentType;
    std::string body;
    // A large body goes to a temporary file, removed with the request.
    std::string bodyFile;
    std::size_t bodyLength = 0;
    ~RequestContext() {
        if (!bodyFile.empty()) ::unlink(bodyFile.c_str());
    }

    bool headersSent = false;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string reply;
    // A reply written through as the library writes it (SendResponseHeadersEx).
    std::ostream* stream = nullptr;
    uint64_t streamLength = 0, streamed = 0;
};

// The library's headers on the reply; the host frames the reply itself.
void ApplyHeaders(const RequestContext& context, HTTPServerResponse& response) {
    response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(context.status));
    for (const auto& [name, value] : context.headers) {
        if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding") ||
            EqualsIgnoreCase(name, "Keep-Alive"))
            continue;
        if (EqualsIgnoreCase(name, "Connection")) {
            if (EqualsIgnoreCase(value, "close")) response.setKeepAlive(false);
            continue;
        }
        response.add(name, value);
    }
}

std::optional<std::string> ServerVariable(const RequestContext& c, const std::string& rawName) {
    const std::string name = Upper(rawName);
    const HTTPServerRequest& r = c.request;
    if (name == "HTTPS") return std::string(c.https ? "on" : "off");
    if (name == "SERVER_PORT_SECURE") return std::string(c.https ? "1" : "0");
    if (name == "REMOTE_ADDR" || name == "REMOTE_HOST") return r.clientAddress().host().toString();
    if (name == "REMOTE_PORT") return std::to_string(r.clientAddress().port());
    if (name == "LOCAL_ADDR") return r.serverAddress().host().toString();
    if (name == "SERVER_PORT") return std::to_string(r.serverAddress().port());
    if (name == "SERVER_NAME") {
        std::string host = r.getHost();
        if (host.empty()) return r.serverAddress().host().toString();
        auto colon = host.rfind(':');
        if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.erase(colon);
        return host;
    }
    if (name == "SERVER_PROTOCOL") return r.getVersion();
    if (name == "SERVER_SOFTWARE") return std::string("kestrane-host");
    if (name == "REQUEST_METHOD") return c.method;
    if (name == "QUERY_STRING") return c.query;
    if (name == "PATH_INFO" || name == "URL" || name == "SCRIPT_NAME") return c.path;
    if (name == "CONTENT_TYPE") return c.contentType;
    if (name == "CONTENT_LENGTH") return std::to_string(c.bodyLength);
    if (name == "ALL_HTTP") {
        std::string all;
        for (const auto& [header, value] : r) all += header + ": " + value + "\r\n";
        return all;
    }
    if (name.rfind("HTTP_", 0) == 0) {
        std::optional<std::string> joined;
        const char* separator = name == "HTTP_COOKIE" ? "; " : ", ";
        for (const auto& [header, value] : r) {
            if (HeaderVariableName(header) != name) continue;
            if (joined)
                *joined += separator + value;
            else
                joined = value;
        }
        return joined;
    }
    return std::nullopt;
}

int GetServerVariableCallback(void* connection, const char* name, char* buffer, size_t* length) {
    try {
        if (!connection || !name || !length) return 0;
        auto* context = static_cast<RequestContext*>(connection);
        std::optional<std::string> value = ServerVariable(*context, name);
        if (!value) {
            *length = 0;
            return 0;
        }
        const size_t needed = value->size() + 1;
        const size_t available = *length;
        *length = needed;
        if (!buffer || available < needed) return 0;
        std::memcpy(buffer, value->c_str(), needed);
        return 1;
    } catch (...) {
        return 0;
    }
}

int SendResponseHeadersCallback(void* connection, int status, const char* headers);

int SendResponseHeadersExCallback(void* connection, int status, const char* headers, uint64_t length) {
    if (!SendResponseHeadersCallback(connection, status, headers)) return 0;
    try {
        auto* context = static_cast<RequestContext*>(connection);
        ApplyHeaders(*context, context->response);
        if (length == KS_LENGTH_UNKNOWN)
            context->response.setChunkedTransferEncoding(true);
        else
            context->response.setContentLength64(static_cast<Poco::Int64>(length));
        context->streamLength = length;
        context->stream = &context->response.send();
        // The headers wait in the stream's buffer; a file sent with
        // TransmitFile goes to the socket after them.
        if (length != KS_LENGTH_UNKNOWN) context->stream->flush();
        return context->stream->good() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int SendResponseHeadersCallback(void* connection, int status, const char* headers) {
    try {
        auto* context = static_cast<RequestContext*>(connection);
        if (!context || context->headersSent || status < 200 || status > 599) return 0;
        std::vector<std::pair<std::string, std::string>> parsed;
        std::string_view rest = headers ? headers : "";
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) continue;
            auto colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) return 0;
            std::string name(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            if (name.find_first_of(" \t\r") != std::string::npos || value.find('\r') != std::string_view::npos)
                return 0;
            parsed.emplace_back(std::move(name), std::string(value));
        }
        context->status = status;
        context->headers = std::move(parsed);
        context->headersSent = true;
        return 1;
    } catch (...) {
        return 0;
    }
}

int WriteClientCallback(void* connection, const void* data, size_t length) {
    try {
        auto* context = static_cast<RequestContext*>(connection);
        if (!context || !context->headersSent || (!data && length > 0)) return 0;
        if (!context->stream) {
            context->reply.append(static_cast<const char*>(data), length);
            return 1;
        }
        if (context->streamLength != KS_LENGTH_UNKNOWN && length > context->streamLength - context->streamed) return 0;
        context->stream->write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
        context->streamed += length;
        return context->stream->good() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int TransmitFileCallback(void* connection, int fd, uint64_t offset, uint64_t length) {
    try {
        auto* context = static_cast<RequestContext*>(connection);
        if (!context || !context->stream || context->streamLength == KS_LENGTH_UNKNOWN ||
            length > context->streamLength - context->streamed)
            return 0;
        // The file goes from the page cache to the socket without passing
        // through this process (the headers went out before, see
        // SendResponseHeadersExCallback). The socket's send timeout bounds
        // a client that stops reading.
        const int socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(context->request).socket().impl()->sockfd();
        auto at = static_cast<off_t>(offset);
        for (uint64_t left = length; left > 0;) {
            const ssize_t n = ::sendfile(socket, fd, &at, static_cast<std::size_t>(std::min<uint64_t>(left, 1u << 30)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            left -= static_cast<uint64_t>(n);
        }
        context->streamed += length;
        return 1;
    } catch (...) {
        return 0;
    }
}

// The host's own replies carry what the library's carry.
void AddSecurityHeaders(HTTPResponse& response) {
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Content-Security-Policy", "frame-ancestors 'none'");
}

void SendPlain(HTTPServerResponse& response, HTTPResponse::HTTPStatus status, const std::string& text) {
    response.setStatusAndReason(status);
    response.setContentType("text/plain; charset=utf-8");
    response.set("Cache-Control", "no-store");
    AddSecurityHeaders(response);
    response.sendBuffer(text.data(), text.size());
}

// ---------------------------------------------------------------- connections

// Bounds the time a client may take to send a request's headers. Each
// connection thread registers its socket with a deadline while it waits for
// headers; a watchdog shuts down the sockets past their deadline, which ends
// the blocked read and with it the connection. Without this a client
// sending a byte every few seconds would hold a thread for ever, as the
// socket's receive timeout applies per read.
class HeaderWatch {
public:
    using Clock = std::chrono::steady_clock;

    HeaderWatch() : FThread([this] { Run(); }) {}
    ~HeaderWatch() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }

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
        Scope(HeaderWatch& watch, const Poco::Net::StreamSocket& socket, Clock::duration limit)
            : FWatch(watch), FEntry{socket, (Clock::now() + limit).time_since_epoch().count()} {
            std::lock_guard lock(FWatch.FMutex);
            FWatch.FEntries.insert(&FEntry);
            tCurrent = this;
        }
        ~Scope() {
            std::lock_guard lock(FWatch.FMutex);
            FWatch.FEntries.erase(&FEntry);
            tCurrent = nullptr;
        }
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
    void Run() {
        std::unique_lock lock(FMutex);
        while (!FWake.wait_for(lock, std::chrono::milliseconds(200), [this] { return FStop; })) {
            const Clock::rep now = Clock::now().time_since_epoch().count();
            for (Entry* entry : FEntries) {
                Clock::rep deadline = entry->deadline.load();
                // Not when the headers arrived meanwhile.
                if (deadline == 0 || now < deadline || !entry->deadline.compare_exchange_strong(deadline, 0)) continue;
                try {
                    entry->socket.shutdown();
                } catch (...) {
                }
            }
        }
    }

    std::mutex FMutex;  // guards FEntries and FStop
    std::condition_variable FWake;
    std::set<Entry*> FEntries;
    bool FStop = false;
    std::thread FThread;
};

thread_local HeaderWatch::Scope* HeaderWatch::Scope::tCurrent = nullptr;

// Poco's handler factory, whose stop event the connections follow.
class StoppableHandlerFactory : public HTTPRequestHandlerFactory {
public:
    using HTTPRequestHandlerFactory::serverStopped;
};

// An HTTP connection with the header deadline around it. The loop is
// Poco's own (HTTPServerConnection::run), but waits for the next request on
// a plain connection with one poll(), where Poco makes, fills and closes an
// epoll set for every request.
class WatchedConnection : public Poco::Net::TCPServerConnection {
public:
    WatchedConnection(const Poco::Net::StreamSocket& socket, HTTPServerParams::Ptr params,
                      HTTPRequestHandlerFactory::Ptr factory, HeaderWatch& watch, HeaderWatch::Clock::duration limit)
        : TCPServerConnection(socket), FParams(params), FFactory(factory), FWatch(watch), FLimit(limit) {
        Stopped() += Poco::delegate(this, &WatchedConnection::OnServerStopped);
    }
    ~WatchedConnection() override {
        try {
            Stopped() -= Poco::delegate(this, &WatchedConnection::OnServerStopped);
        } catch (...) {
        }
    }

    void run() override {
        HeaderWatch::Scope scope(FWatch, socket(), FLimit);
        Serve();
    }

private:
    // Every handler factory of the host is one.
    Poco::BasicEvent<const bool>& Stopped() { return static_cast<StoppableHandlerFactory&>(*FFactory).serverStopped; }

    // Poco's session, with the count of bytes read ahead but not yet parsed.
    class Session : public Poco::Net::HTTPServerSession {
    public:
        using HTTPServerSession::HTTPServerSession;
        int Buffered() const { return buffered(); }
    };

    void Serve() {
        Session session(socket(), FParams);
        const std::string server = FParams->getSoftwareVersion();
        int left = FParams->getMaxKeepAliveRequests();  // 0: no limit
        for (bool first = true; !FStopped && NextRequest(session, first); first = false) {
            const bool mayKeepAlive = left != 1;
            if (left > 0) --left;
            bool parsed = false;
            try {
                Poco::FastMutex::ScopedLock lock(FMutex);
                if (FStopped) break;
                Poco::Net::HTTPServerResponseImpl response(session);
                Poco::Net::HTTPServerRequestImpl request(response, session, FParams);
                parsed = true;
                response.setDate(Poco::Timestamp());
                response.setVersion(request.getVersion());
                response.setKeepAlive(FParams->getKeepAlive() && request.getKeepAlive() && mayKeepAlive);
                if (!server.empty()) response.set("Server", server);
                try {
                    std::unique_ptr<HTTPRequestHandler> handler(FFactory->createRequestHandler(request));
                    if (!handler) {
                        SendError(session, HTTPResponse::HTTP_NOT_IMPLEMENTED);
                        continue;
                    }
                    if (request.getExpectContinue() && response.getStatus() == HTTPResponse::HTTP_OK)
                        response.sendContinue();
                    handler->handleRequest(request, response);
                    session.setKeepAlive(FParams->getKeepAlive() && response.getKeepAlive() && mayKeepAlive);
                } catch (const Poco::Exception&) {
                    if (!response.sent()) {
                        try {
                            SendError(session, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
                        } catch (...) {
                        }
                    }
                    throw;
                }
            } catch (const Poco::Net::NoMessageException&) {
                break;
            } catch (const Poco::Net::MessageException&) {
                SendError(session, HTTPResponse::HTTP_BAD_REQUEST);
            } catch (const Poco::SyntaxException&) {
                // A Content-Length that is no number, found by Poco's
                // request parser once the headers are read.
                if (parsed) throw;
                RefuseMalformedRequest();
                break;
            } catch (const Poco::Exception&) {
                if (!session.networkException()) throw;
                session.networkException()->rethrow();
            }
        }
    }

    // Whether a request begins within the wait: the first one's, then the
    // keep-alive wait while the connection is kept alive.
    bool NextRequest(Session& session, bool first) {
        if (!socket().impl()->initialized()) return false;
        if (!first && !session.getKeepAlive()) return false;
        if (!first && session.Buffered() > 0) return true;
        const Poco::Timespan wait = first ? session.getTimeout() : FParams->getKeepAliveTimeout();
        if (socket().secure()) return socket().poll(wait, Poco::Net::Socket::SELECT_READ);
        pollfd ready{socket().impl()->sockfd(), POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(wait.totalMicroseconds());
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int result = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (result >= 0) return result > 0;
            if (errno != EINTR) return false;
        }
    }

    static void SendError(Poco::Net::HTTPServerSession& session, HTTPResponse::HTTPStatus status) {
        Poco::Net::HTTPServerResponseImpl response(session);
        response.setVersion(HTTPMessage::HTTP_1_1);
        response.setStatusAndReason(status);
        response.setKeepAlive(false);
        response.send();
        session.setKeepAlive(false);
    }

    // Ends the loop; abortCurrent also ends a request being read or served.
    void OnServerStopped(const bool& abortCurrent) {
        FStopped = true;
        std::unique_lock<Poco::FastMutex> lock(FMutex, std::defer_lock);
        if (!abortCurrent) lock.lock();
        try {
            socket().shutdown();
        } catch (...) {
        }
    }

    // 400 with the host's headers, then the end of the connection.
    void RefuseMalformedRequest() {
        HTTPResponse response(HTTPMessage::HTTP_1_1, HTTPResponse::HTTP_BAD_REQUEST);
        const std::string text = "Bad request\n";
        response.setContentType("text/plain; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(text.size()));
        response.setKeepAlive(false);
        response.set("Cache-Control", "no-store");
        AddSecurityHeaders(response);
        std::ostringstream reply;
        response.write(reply);
        reply << text;
        const std::string bytes = reply.str();
        try {
            for (size_t sent = 0; sent < bytes.size();) {
                const int n = socket().sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
                if (n <= 0) return;
                sent += static_cast<size_t>(n);
            }
            // Whatever body follows stays unread; closing on it would reset
            // the connection before the client read the reply.
            socket().shutdownSend();
            socket().setReceiveTimeout(Poco::Timespan(1, 0));
            char drain[16384];
            for (int i = 0; i < 64 && socket().receiveBytes(drain, sizeof drain) > 0; ++i) {
            }
        } catch (const Poco::Exception&) {
        }
    }

    HTTPServerParams::Ptr FParams;
    HTTPRequestHandlerFactory::Ptr FFactory;
    HeaderWatch& FWatch;
    HeaderWatch::Clock::duration FLimit;
    std::atomic<bool> FStopped{false};
    Poco::FastMutex FMutex;  // held while a request is served
};

class WatchedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    WatchedConnectionFactory(HTTPServerParams::Ptr params, HTTPRequestHandlerFactory::Ptr factory, HeaderWatch& watch,
                             HeaderWatch::Clock::duration limit)
        : FParams(params), FFactory(factory), FWatch(watch), FLimit(limit) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
        return new WatchedConnection(socket, FParams, FFactory, FWatch, FLimit);
    }

private:
    HTTPServerParams::Ptr FParams;
    HTTPRequestHandlerFactory::Ptr FFactory;
    HeaderWatch& FWatch;
    HeaderWatch::Clock::duration FLimit;
};

// ---------------------------------------------------------------- server

class Server;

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

class Server {
public:
    Server(const HostOptions& options, ExtensionLibrary& library) : FOptions(options), FLibrary(library) {}

    // Binds the listening sockets; throws HostError when an address is taken.
    void Bind() {
        FPlainSocket = Listen(FOptions.port, nullptr);
        if (!FOptions.tlsCert.empty()) {
            Poco::Net::initializeSSL();
            FSslInitialised = true;
            FTlsSocket = Listen(FOptions.tlsPort, TlsContext());
        }
    }

    void Start() {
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

    // Stops accepting, lets running requests finish, then closes the idle
    // keep-alive connections. Afterwards no thread is inside the library.
    void Stop() {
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

    ~Server() {
        FPlain.reset();
        FTls.reset();
        if (FPlainPool) FPlainPool->joinAll();
        if (FTlsPool) FTlsPool->joinAll();
        if (FSslInitialised) Poco::Net::uninitializeSSL();
    }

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
        bool Add(std::size_t bytes) {
            const std::size_t cap = FServer.FOptions.maxBodiesBytes;
            std::size_t current = FServer.FBodyBytes.load();
            do {
                if (bytes > cap || current > cap - bytes) return false;
            } while (!FServer.FBodyBytes.compare_exchange_weak(current, current + bytes));
            FBytes += bytes;
            return true;
        }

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
    template <class Predicate>
    static void WaitUntil(Predicate done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    HTTPServerParams::Ptr Params() const {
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

    Poco::Net::Context::Ptr TlsContext() const {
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

    std::unique_ptr<Poco::Net::ServerSocket> Listen(int port, Poco::Net::Context::Ptr tls) const {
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

    KsExtensionControlBlock ecb{};
    ecb.size = sizeof(KsExtensionControlBlock);
    ecb.connection = &context;
    ecb.method = context.method.c_str();
    ecb.path = context.path.c_str();
    ecb.query = context.query.c_str();
    ecb.contentType = context.contentType.c_str();
    ecb.body = context.bodyFile.empty() ? reinterpret_cast<const unsigned char*>(context.body.data()) : nullptr;
    ecb.bodyLength = context.bodyLength;
    ecb.bodyFile = context.bodyFile.empty() ? nullptr : context.bodyFile.c_str();
    ecb.GetServerVariable = &GetServerVariableCallback;
    ecb.SendResponseHeaders = &SendResponseHeadersCallback;
    ecb.WriteClient = &WriteClientCallback;
    ecb.SendResponseHeadersEx = &SendResponseHeadersExCallback;
    // Plain connections only: a TLS connection encrypts in this process.
    ecb.TransmitFile = FHttps ? nullptr : &TransmitFileCallback;

    uint32_t result;
    {
        Server::InFlight inFlight(FServer);
        result = FServer.Library().HttpExtensionProc(&ecb);
    }

    if (!context.headersSent) {
        response.setKeepAlive(false);
        SendPlain(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error\n");
        return;
    }
    if (context.stream) {
        // A reply cut short cannot be framed: the client must see the
        // connection end rather than wait for the rest.
        const bool whole = result == KS_STATUS_SUCCESS && context.stream->good() &&
                           (context.streamLength == KS_LENGTH_UNKNOWN || context.streamed == context.streamLength);
        if (!whole) static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket().shutdown();
        return;
    }
    if (result != KS_STATUS_SUCCESS) response.setKeepAlive(false);
    ApplyHeaders(context, response);
    response.sendBuffer(context.reply.data(), context.reply.size());
}

}  // namespace

// ---------------------------------------------------------------- command line

std::string Usage() {
    return "usage: kestrane-host --library PATH [--address 127.0.0.1] [--port 1621]\n"
           "                     [--tls-cert FILE --tls-key FILE [--tls-port 1622]]\n"
           "                     [--max-body BYTES] [--max-bodies BYTES] [--threads N] [--ready-threads N]\n"
           "                     [--header-timeout SECONDS] [--keep-alive SECONDS]\n";
}

HostOptions ParseCommandLine(const std::vector<std::string>& args) {
    HostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::string value;
        std::string option = arg;
        auto eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else {
            if (i + 1 >= args.size()) throw HostError("kestrane-host: " + arg + " needs a value\n" + Usage());
            value = args[++i];
        }
        if (option == "--library")
            options.library = value;
        else if (option == "--address")
            options.address = value;
        else if (option == "--port")
            options.port = ParsePort(option, value);
        else if (option == "--tls-cert")
            options.tlsCert = value;
        else if (option == "--tls-key")
            options.tlsKey = value;
        else if (option == "--tls-port")
            options.tlsPort = ParsePort(option, value);
        else if (option == "--max-body" || option == "--max-bodies" || option == "--threads" ||
                 option == "--ready-threads" || option == "--header-timeout" || option == "--keep-alive") {
            long long number = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec != std::errc() || end != value.data() + value.size() || number < 1 ||
                ((option == "--threads" || option == "--ready-threads") && number > 16384) ||
                ((option == "--header-timeout" || option == "--keep-alive") && number > 3600))
                throw HostError("kestrane-host: " + option + " needs a positive number, not \"" + value + "\"");
            if (option == "--max-body")
                options.maxBodyBytes = static_cast<std::size_t>(number);
            else if (option == "--max-bodies")
                options.maxBodiesBytes = static_cast<std::size_t>(number);
            else if (option == "--header-timeout")
                options.headerTimeout = static_cast<int>(number);
            else if (option == "--keep-alive")
                options.keepAliveTimeout = static_cast<int>(number);
            else if (option == "--ready-threads")
                options.readyThreads = static_cast<int>(number);
            else
                options.maxThreads = static_cast<int>(number);
        } else
            throw HostError("kestrane-host: unknown option " + option + "\n" + Usage());
    }
    if (options.help) return options;
    if (options.library.empty()) throw HostError("kestrane-host: --library is required\n" + Usage());
    if (options.readyThreads > options.maxThreads)
        throw HostError("kestrane-host: --ready-threads cannot pass --threads\n" + Usage());
    if (options.tlsCert.empty() != options.tlsKey.empty())
        throw HostError("kestrane-host: --tls-cert and --tls-key go together\n" + Usage());
    return options;
}

// ---------------------------------------------------------------- library

ExtensionLibrary::ExtensionLibrary(const std::string& path) {
    std::error_code ec;
    // Absolute but not resolved: the library finds its configuration beside
    // the name it was loaded by, which may be a link.
    FPath = std::filesystem::absolute(path, ec).string();
    if (ec) FPath = path;
    struct stat st{};
    if (::stat(FPath.c_str(), &st) != 0) throw HostError("kestrane-host: library not found: " + FPath);
    if (!S_ISREG(st.st_mode)) throw HostError("kestrane-host: library is not a file: " + FPath);

    FHandle = ::dlopen(FPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* error = ::dlerror();
        throw HostError("kestrane-host: cannot load library " + FPath + ": " + (error ? error : "unknown error"));
    }
    auto resolve = [this](const char* name) {
        ::dlerror();
        void* symbol = ::dlsym(FHandle, name);
        if (!symbol)
            throw HostError("kestrane-host: library " + FPath + " does not export " + name +
                            " (not a server-extension library)");
        return symbol;
    };
    GetExtensionVersion = reinterpret_cast<KsGetExtensionVersionFn>(resolve("GetExtensionVersion"));
    HttpExtensionProc = reinterpret_cast<KsHttpExtensionProcFn>(resolve("HttpExtensionProc"));
    TerminateExtension = reinterpret_cast<KsTerminateExtensionFn>(resolve("TerminateExtension"));
}

// ---------------------------------------------------------------- run

int RunHost(const HostOptions& options) {
    // Every thread, the library's included, inherits this mask, so the two
    // signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        ExtensionLibrary library(options.library);
        Server server(options, library);
        server.Bind();

        KsExtensionVersion version{};
        if (!library.GetExtensionVersion(&version)) {
            std::cerr << "kestrane-host: the application library did not start: " << library.Path() << std::endl;
            return 1;
        }
        if (version.interfaceVersion != KS_EXTENSION_INTERFACE_VERSION) {
            std::cerr << "kestrane-host: library " << library.Path() << " speaks interface version "
                      << version.interfaceVersion << ", the host " << KS_EXTENSION_INTERFACE_VERSION << std::endl;
            library.TerminateExtension(0);
            return 1;
        }

        library.MaxBodyBytes = version.MaxBodyBytes;
        server.Start();
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "Stopping (" << ::strsignal(signal) << ")" << std::endl;
        server.Stop();
        if (!library.TerminateExtension(0)) std::cerr << "kestrane-host: the library did not stop cleanly" << std::endl;
        return 0;
    } catch (const HostError& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "kestrane-host: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace kshost
