#include "host/Connection.h"

#include <poll.h>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/TCPServerConnection.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sstream>
#include <string>

#include "host/ControlBlock.h"

namespace kshost {

using Poco::Net::HTTPMessage;
using Poco::Net::HTTPRequestHandler;
using Poco::Net::HTTPRequestHandlerFactory;
using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerParams;

// ---------------------------------------------------------------- header deadline

HeaderWatch::HeaderWatch() : FThread([this] { Run(); }) {}

HeaderWatch::~HeaderWatch() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

HeaderWatch::Scope::Scope(HeaderWatch& watch, const Poco::Net::StreamSocket& socket, Clock::duration limit)
    : FWatch(watch), FEntry{socket, (Clock::now() + limit).time_since_epoch().count()} {
    std::lock_guard lock(FWatch.FMutex);
    FWatch.FEntries.insert(&FEntry);
    tCurrent = this;
}

HeaderWatch::Scope::~Scope() {
    std::lock_guard lock(FWatch.FMutex);
    FWatch.FEntries.erase(&FEntry);
    tCurrent = nullptr;
}

thread_local HeaderWatch::Scope* HeaderWatch::Scope::tCurrent = nullptr;

void HeaderWatch::Run() {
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

// ---------------------------------------------------------------- the loop

namespace {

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

}  // namespace

Poco::Net::TCPServerConnection* WatchedConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket) {
    return new WatchedConnection(socket, FParams, FFactory, FWatch, FLimit);
}

}  // namespace kshost
