#include "host/Connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <Poco/Buffer.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/String.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "host/ControlBlock.h"

namespace kshost {

using Poco::Net::HTTPMessage;
using Poco::Net::HTTPRequestHandler;
using Poco::Net::HTTPRequestHandlerFactory;
using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerParams;

ConnectionLimits::ConnectionLimits(const HostOptions& options)
    : headerTimeout(options.headerTimeout),
      keepAlive(options.keepAliveTimeout),
      bodyWindow(options.bodyTimeout),
      bodyWindowBytes(static_cast<uint64_t>(options.bodyTimeout) * options.bodyRate),
      bodyTotalRate(options.bodyTotalRate),
      bodyReaders(options.bodyReaders),
      bodyReadersPerAddress(options.bodyReadersPerAddress),
      bodyReadersPerUser(options.bodyReadersPerUser),
      anonymousBodyReaders(options.anonymousBodyReaders),
      anonymousBodyReadersPerAddress(options.anonymousBodyReadersPerAddress),
      bodiesBytes(options.maxBodiesBytes),
      bodiesBytesPerAddress(options.maxBodiesBytesPerAddress),
      bodiesBytesPerUser(options.maxBodiesBytesPerUser),
      maxBody(options.maxBodyBytes) {}

// ---------------------------------------------------------------- framing

namespace {

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The elements of every field of that name, each field a comma-separated
// list; empty elements dropped.
std::vector<std::string> ListElements(const Poco::Net::HTTPRequest& request, const std::string& name) {
    std::vector<std::string> elements;
    for (const auto& [field, value] : request) {
        if (Poco::icompare(field, name) != 0) continue;
        std::string_view rest = value;
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view element = TrimSpace(rest.substr(0, comma));
            if (!element.empty()) elements.emplace_back(element);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return elements;
}

// "HTTP/" DIGIT "." DIGIT
bool WellFormedVersion(const std::string& version) {
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    return version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 && digit(version[5]) && version[6] == '.' &&
           digit(version[7]);
}

}  // namespace

Framing FramingOf(const Poco::Net::HTTPRequest& request) {
    Framing framing;
    const std::string& version = request.getVersion();
    if (version != HTTPMessage::HTTP_1_0 && version != HTTPMessage::HTTP_1_1) {
        framing.refusal = WellFormedVersion(version) ? 505 : 400;
        return framing;
    }
    auto present = [&request](const std::string& name) {
        return std::any_of(request.begin(), request.end(),
                           [&name](const auto& field) { return Poco::icompare(field.first, name) == 0; });
    };
    const bool hasLength = present(HTTPMessage::CONTENT_LENGTH);
    if (hasLength) {
        const std::vector<std::string> lengths = ListElements(request, HTTPMessage::CONTENT_LENGTH);
        if (lengths.empty()) framing.refusal = 400;
        for (const std::string& element : lengths) {
            uint64_t length = 0;
            const auto [end, ec] = std::from_chars(element.data(), element.data() + element.size(), length);
            // Digits only, and the same number in every field.
            if (ec != std::errc() || end != element.data() + element.size() ||
                (&element != &lengths.front() && length != framing.length))
                framing.refusal = 400;
            framing.length = length;
        }
        if (framing.refusal) return framing;
    }
    if (present(HTTPMessage::TRANSFER_ENCODING)) {
        std::vector<std::string> codings = ListElements(request, HTTPMessage::TRANSFER_ENCODING);
        for (std::string& coding : codings) Poco::toLowerInPlace(coding);
        // The length of a body with codings comes from the last one, which
        // must be chunked, and only from it; HTTP/1.0 has no codings.
        if (hasLength || version == HTTPMessage::HTTP_1_0 || codings.empty() || codings.back() != "chunked" ||
            std::count(codings.begin(), codings.end(), "chunked") > 1) {
            framing.refusal = 400;
            return framing;
        }
        // Codings below chunked (gzip, say) are not decoded here.
        if (codings.size() > 1) {
            framing.refusal = 501;
            return framing;
        }
        framing.kind = Framing::Chunked;
        return framing;
    }
    if (hasLength) framing.kind = Framing::Length;
    return framing;
}

namespace {

// RFC 9110 tchar.
constexpr bool IsTokenChar(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos);
}

// RFC 3986 reg-name characters (unreserved, sub-delims, '%').
bool IsRegNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The host and the port of a Host value, split at the port's colon.
std::pair<std::string_view, std::string_view> SplitHost(std::string_view value) {
    size_t colon = std::string_view::npos;
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        if (close != std::string_view::npos && close + 1 < value.size() && value[close + 1] == ':') colon = close + 1;
    } else {
        colon = value.find(':');
    }
    if (colon == std::string_view::npos) return {value, {}};
    return {value.substr(0, colon), value.substr(colon + 1)};
}

}  // namespace

bool ValidHostName(std::string_view name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        // IPv6 or IPvFuture: hex digits, colons, dots, and a version's letters.
        return std::all_of(name.begin() + 1, name.end() - 1, [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        });
    }
    return std::all_of(name.begin(), name.end(), IsRegNameChar);
}

std::string HostNameOf(std::string_view value) {
    std::string name(TrimSpace(SplitHost(TrimSpace(value)).first));
    if (!name.empty() && name.back() == '.') name.pop_back();
    Poco::toLowerInPlace(name);
    return name;
}

int HostRefusal(const Poco::Net::HTTPRequest& request) {
    const std::string* host = nullptr;
    for (const auto& [name, value] : request) {
        if (Poco::icompare(name, Poco::Net::HTTPRequest::HOST) != 0) continue;
        if (host) return 400;
        host = &value;
    }
    if (!host) return request.getVersion() == HTTPMessage::HTTP_1_1 ? 400 : 0;
    const auto [name, port] = SplitHost(*host);
    const bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    return ValidHostName(name) && digits ? 0 : 400;
}

// ---------------------------------------------------------------- deadlines

DeadlineWatch::DeadlineWatch(const ConnectionLimits& limits) : FLimits(limits), FThread([this] { Run(); }) {}

DeadlineWatch::~DeadlineWatch() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

thread_local DeadlineWatch::Scope* DeadlineWatch::Scope::tCurrent = nullptr;

DeadlineWatch::Scope::Scope(DeadlineWatch& watch, const Poco::Net::StreamSocket& socket, Clock::time_point deadline)
    : FWatch(watch), FEntry{socket, deadline.time_since_epoch().count()} {
    std::lock_guard lock(FWatch.FMutex);
    FWatch.FEntries.insert(&FEntry);
    tCurrent = this;
}

DeadlineWatch::Scope::~Scope() {
    if (tCurrent == this) Leave();
}

void DeadlineWatch::Scope::Leave() {
    Scope* scope = tCurrent;
    if (!scope) return;
    // Run() holds the mutex while it shuts a socket down: once this returns,
    // no shutdown of this socket is under way or to come.
    std::lock_guard lock(scope->FWatch.FMutex);
    if (scope->FListed) scope->FWatch.FEntries.erase(&scope->FEntry);
    scope->FListed = false;
    tCurrent = nullptr;
}

void DeadlineWatch::Scope::HeadersRead() {
    if (!tCurrent) return;
    tCurrent->FEntry.deadline.store(0);
    tCurrent->FEntry.body.store(false);
}

void DeadlineWatch::Scope::AwaitNext() {
    if (!tCurrent) return;
    const ConnectionLimits& limits = tCurrent->FWatch.FLimits;
    tCurrent->FEntry.body.store(false);
    const auto deadline = Clock::now() + limits.keepAlive + limits.headerTimeout;
    tCurrent->FEntry.deadline.store(deadline.time_since_epoch().count());
}

void DeadlineWatch::Scope::BodyStarted() {
    if (!tCurrent) return;
    Entry& entry = tCurrent->FEntry;
    entry.bodyStart = Clock::now().time_since_epoch().count();
    entry.bodyReceived = 0;
    entry.firstArrival = entry.arrivalCount = 0;
    entry.body.store(true);
    BodyReceived(0);
}

void DeadlineWatch::Scope::BodyReceived(std::size_t n) {
    if (!tCurrent || !tCurrent->FEntry.body.load()) return;
    Entry& entry = tCurrent->FEntry;
    const ConnectionLimits& limits = tCurrent->FWatch.FLimits;
    const Clock::rep window = std::chrono::duration_cast<Clock::duration>(limits.bodyWindow).count();
    auto arrival = [&entry](std::size_t i) -> Entry::Arrival& {
        return entry.arrivals[(entry.firstArrival + i) % Entry::kArrivals];
    };
    if (n > 0) {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        entry.bodyReceived += n;
        const int64_t slot = (now - entry.bodyStart) / std::max<Clock::rep>(1, window / Entry::kSlots);
        if (entry.arrivalCount > 0 && arrival(entry.arrivalCount - 1).slot == slot) {
            arrival(entry.arrivalCount - 1) = {now, entry.bodyReceived, slot};
        } else {
            // Full (a window behind its deadline): the oldest goes, which
            // can only move the deadline later.
            if (entry.arrivalCount == Entry::kArrivals) {
                entry.firstArrival = (entry.firstArrival + 1) % Entry::kArrivals;
                --entry.arrivalCount;
            }
            ++entry.arrivalCount;
            arrival(entry.arrivalCount - 1) = {now, entry.bodyReceived, slot};
        }
    }
    // The window fails once the bytes that arrived within it fall short:
    // one window after the arrival that took the total past what was
    // received before the last bodyWindowBytes; one window after the start
    // while fewer have arrived. That arrival lies in the first record whose
    // total passes it, at most a tenth of a window before the record's time.
    Clock::rep since = entry.bodyStart;
    if (entry.bodyReceived >= limits.bodyWindowBytes) {
        const uint64_t before = entry.bodyReceived - limits.bodyWindowBytes;
        while (entry.arrivalCount > 1 && arrival(0).total <= before) {
            entry.firstArrival = (entry.firstArrival + 1) % Entry::kArrivals;
            --entry.arrivalCount;
        }
        if (entry.arrivalCount > 0) since = arrival(0).at;
    }
    entry.deadline.store(since + window);
}

bool DeadlineWatch::Scope::Expired() { return tCurrent && tCurrent->FEntry.expired.load(); }

void DeadlineWatch::Run() {
    std::unique_lock lock(FMutex);
    while (!FWake.wait_for(lock, std::chrono::milliseconds(200), [this] { return FStop; })) {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        for (Entry* entry : FEntries) {
            Clock::rep deadline = entry->deadline.load();
            // Not when the headers or the body arrived meanwhile.
            if (deadline == 0 || now < deadline || !entry->deadline.compare_exchange_strong(deadline, 0)) continue;
            entry->expired = true;
            try {
                // A late body's reader may still answer 408.
                if (entry->body)
                    entry->socket.shutdownReceive();
                else
                    entry->socket.shutdown();
            } catch (...) {
                try {
                    entry->socket.shutdown();
                } catch (...) {
                }
            }
        }
    }
}

// ---------------------------------------------------------------- session

int ConnectionSession::BodyByte() {
    const int c = get();
    if (c != std::char_traits<char>::eof()) DeadlineWatch::Scope::BodyReceived(1);
    return c;
}

int ConnectionSession::BodyBytes(char* buffer, std::streamsize length) {
    const int n = read(buffer, length);
    if (n > 0) DeadlineWatch::Scope::BodyReceived(static_cast<std::size_t>(n));
    return n;
}

ConnectionSession::Head ConnectionSession::ReadHead(std::string& head) {
    // At least what Poco's parser takes (a request line of 16 KiB, 100
    // fields of 8 KiB), which refuses the rest in its turn.
    constexpr size_t kRequestLine = 16 * 1024 + 64, kFieldLine = 8 * 1024 + 512, kFields = 100;
    constexpr int eof = std::char_traits<char>::eof();
    head.clear();
    int c = get();
    while (c == '\r' || c == '\n') c = get();
    if (c == eof) return Head::None;

    // The request line, which the parser judges.
    for (; c != '\n'; c = get()) {
        if (c == eof) return Head::None;
        if (head.size() == kRequestLine) return Head::Malformed;
        head.push_back(static_cast<char>(c));
    }
    head.push_back('\n');

    for (size_t fields = 0;; ++fields) {
        c = get();
        // The empty line.
        if (c == '\r') {
            head.push_back('\r');
            c = get();
            if (c != '\n') return c == eof ? Head::None : Head::Malformed;
        }
        if (c == '\n') {
            head.push_back('\n');
            return Head::Read;
        }
        if (c == eof) return Head::None;
        if (fields == kFields) return Head::Malformed;
        // name ":" value, the name a token right up to the colon: no
        // whitespace before it, none at the start of the line (a fold).
        const size_t start = head.size();
        for (; IsTokenChar(c); c = get()) {
            if (head.size() - start == kFieldLine) return Head::Malformed;
            head.push_back(static_cast<char>(c));
        }
        if (c != ':' || head.size() == start) return c == eof ? Head::None : Head::Malformed;
        for (; c != '\n'; c = get()) {
            if (c == eof) return Head::None;
            if (c == '\0' || head.size() - start == kFieldLine) return Head::Malformed;
            if (c == '\r') {
                // Only as the line's end.
                head.push_back('\r');
                c = get();
                if (c == eof) return Head::None;
                if (c != '\n') return Head::Malformed;
                break;
            }
            head.push_back(static_cast<char>(c));
        }
        head.push_back('\n');
    }
}

namespace {

void LingeringClose(Poco::Net::StreamSocket& socket) {
    try {
        socket.shutdownSend();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::size_t left = 4u * 1024u * 1024u;
        char drain[16384];
        while (left > 0 && std::chrono::steady_clock::now() < end &&
               socket.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) {
            const int n = socket.receiveBytes(drain, static_cast<int>(std::min(sizeof drain, left)));
            if (n <= 0) break;
            left -= static_cast<std::size_t>(n);
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------- the head

// A socket that yields the bytes it was loaded with, then the end of the
// stream, and names the connection's addresses: the checked header section
// of a request, for Poco's request parser.
class ReplaySocketImpl : public Poco::Net::StreamSocketImpl {
public:
    ReplaySocketImpl(const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local, bool secure)
        : FPeer(peer), FLocal(local), FSecure(secure) {}
    void Load(std::string_view bytes) {
        FBytes = bytes;
        FAt = 0;
    }
    int receiveBytes(void* buffer, int length, int) override {
        const size_t n = std::min(FBytes.size() - FAt, static_cast<size_t>(std::max(length, 0)));
        std::memcpy(buffer, FBytes.data() + FAt, n);
        FAt += n;
        return static_cast<int>(n);
    }
    Poco::Net::SocketAddress peerAddress() override { return FPeer; }
    Poco::Net::SocketAddress address() override { return FLocal; }
    bool secure() const override { return FSecure; }
    // No socket to set: the session's timeouts are those of the connection.
    void setReceiveTimeout(const Poco::Timespan&) override {}
    void setSendTimeout(const Poco::Timespan&) override {}

private:
    const Poco::Net::SocketAddress FPeer, FLocal;
    const bool FSecure;
    std::string_view FBytes;
    size_t FAt = 0;
};

// The session a request's header section is parsed from; the request's
// connection is the other one.
class HeaderSession : public Poco::Net::HTTPServerSession {
public:
    HeaderSession(ConnectionSession& connection, ReplaySocketImpl* replay, HTTPServerParams::Ptr params)
        : HTTPServerSession(Poco::Net::StreamSocket(replay), params), FConnection(connection), FReplay(*replay) {}
    ConnectionSession& Connection() { return FConnection; }
    // The next request's header section, in place of anything the parser
    // left of the one before.
    void Load(std::string_view head) {
        if (buffered() > 0) drainBuffer(FLeft);
        FReplay.Load(head);
    }

private:
    ConnectionSession& FConnection;
    ReplaySocketImpl& FReplay;  // owned by the session's socket
    Poco::Buffer<char> FLeft{0};
};

}  // namespace

ConnectionSession& SessionOf(Poco::Net::HTTPServerRequest& request) {
    return static_cast<HeaderSession&>(static_cast<Poco::Net::HTTPServerRequestImpl&>(request).session()).Connection();
}

namespace {

// ---------------------------------------------------------------- the loop

// Milliseconds a connection keeps its thread after a reply for the next
// request's bytes, before it waits for them in the poller.
constexpr int kNextAtOnce = 25;

// An HTTP connection within its deadlines. The loop is Poco's own
// (HTTPServerConnection::run), but it serves only the requests whose bytes
// have come: when the next one's have not, the connection goes back to wait
// in the poller, its thread free, and the session (its buffer) goes; it
// refuses requests it cannot frame.
class WatchedConnection : public HostConnection {
public:
    WatchedConnection(const Poco::Net::StreamSocket& socket, HTTPServerParams::Ptr params,
                      HTTPRequestHandlerFactory::Ptr factory, DeadlineWatch& watch,
                      std::unique_ptr<Admission::Place> place)
        : HostConnection(socket, std::move(place)),
          FParams(params),
          FFactory(factory),
          FWatch(watch),
          FLeft(params->getMaxKeepAliveRequests()) {}

    void Serve() override {
        FWaits.reset();
        const ConnectionLimits& limits = FWatch.Limits();
        // The first request's headers within the header time from the
        // accept; a next one's within it after the keep-alive wait.
        const auto deadline = FRepliedAt ? *FRepliedAt + limits.keepAlive + limits.headerTimeout
                                         : FAcceptedAt + limits.headerTimeout;
        Stopped() += Poco::delegate(this, &WatchedConnection::OnServerStopped);
        try {
            DeadlineWatch::Scope scope(FWatch, socket(), deadline);
            Loop();
        } catch (...) {
            FWaits.reset();
            Unsubscribe();
            throw;
        }
        Unsubscribe();
    }

private:
    Poco::Net::StreamSocket& socket() { return Socket(); }

    // Every handler factory of the host is one.
    Poco::BasicEvent<const bool>& Stopped() { return static_cast<StoppableHandlerFactory&>(*FFactory).serverStopped; }
    void Unsubscribe() {
        try {
            Stopped() -= Poco::delegate(this, &WatchedConnection::OnServerStopped);
        } catch (...) {
        }
    }

    void Loop() {
        ConnectionSession session(socket(), FParams);
        // Runs before the session closes the socket, however Loop ends.
        struct LeaveWatch {
            ~LeaveWatch() { DeadlineWatch::Scope::Leave(); }
        } leaveWatch;
        std::string head;
        head.reserve(1024);
        std::unique_ptr<HeaderSession> headers;  // reads head
        const std::string server = FParams->getSoftwareVersion();
        for (bool first = true; !FStopped && NextRequest(session, first); first = false) {
            const bool mayKeepAlive = FLeft != 1;
            if (FLeft > 0) --FLeft;
            bool parsed = false;
            try {
                Poco::FastMutex::ScopedLock lock(FMutex);
                if (FStopped) break;
                Poco::Net::HTTPServerResponseImpl response(session);
                const ConnectionSession::Head read = session.ReadHead(head);
                if (read == ConnectionSession::Head::None) break;
                DeadlineWatch::Scope::HeadersRead();
                response.setDate(Poco::Timestamp());
                if (!server.empty()) response.set("Server", server);
                if (read == ConnectionSession::Head::Malformed) {
                    Refuse(session, response, HTTPResponse::HTTP_BAD_REQUEST);
                    break;
                }
                // The connection's addresses, once.
                if (!headers)
                    headers = std::make_unique<HeaderSession>(
                        session,
                        new ReplaySocketImpl(session.clientAddress(), session.serverAddress(), socket().secure()),
                        FParams);
                headers->Load(head);
                Poco::Net::HTTPServerRequestImpl request(response, *headers, FParams);
                parsed = true;
                const int framing = FramingOf(request).refusal;
                if (const int refusal = framing ? framing : HostRefusal(request)) {
                    Refuse(session, response, refusal);
                    break;
                }
                response.setVersion(request.getVersion());
                response.setKeepAlive(FParams->getKeepAlive() && request.getKeepAlive() && mayKeepAlive);
                try {
                    std::unique_ptr<HTTPRequestHandler> handler(FFactory->createRequestHandler(request));
                    if (!handler) {
                        SendError(session, HTTPResponse::HTTP_NOT_IMPLEMENTED);
                        continue;
                    }
                    // A handler that reads a body sends 100 Continue when the client waits for it.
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
        if (FWaits && !FStopped) {
            // The session must not close the socket, which waits on.
            session.detachSocket();
            return;
        }
        FWaits.reset();
        // Its place first, so that a client that sees the connection end
        // finds it free.
        GiveBackPlace();
        // The reply went out as its response ended.
        if (session.Lingers()) LingeringClose(socket());
    }

    // Whether the next request is served now: the first one's bytes have
    // come; a next one's when the connection is kept alive and they have
    // come (read ahead, or decrypted) too. Otherwise a kept-alive
    // connection waits for them in the poller, until the keep-alive wait
    // ends.
    bool NextRequest(ConnectionSession& session, bool first) {
        if (!socket().impl()->initialized()) return false;
        if (first) return true;
        if (!session.getKeepAlive()) return false;
        if (session.Buffered() > 0 || (socket().secure() && socket().available() > 0)) return true;
        // A client that sends its next request at once (a page's files on
        // one connection) finds its thread still there: a moment's wait
        // here spares that request two thread switches through the poller.
        pollfd ready{socket().impl()->sockfd(), POLLIN, 0};
        if (::poll(&ready, 1, kNextAtOnce) > 0) return true;
        FRepliedAt = HostConnection::Clock::now();
        FWaits = *FRepliedAt + FWatch.Limits().keepAlive;
        return false;
    }

    static void SendError(ConnectionSession& session, HTTPResponse::HTTPStatus status) {
        Poco::Net::HTTPServerResponseImpl response(session);
        response.setVersion(HTTPMessage::HTTP_1_1);
        response.setStatusAndReason(status);
        response.setKeepAlive(false);
        response.send();
        session.CloseAfterReply();
    }

    // A request that cannot be framed: its status, then the end of the connection.
    void Refuse(ConnectionSession& session, Poco::Net::HTTPServerResponseImpl& response, int status) {
        const char* text = status == HTTPResponse::HTTP_VERSION_NOT_SUPPORTED ? "HTTP version not supported\n"
                           : status == HTTPResponse::HTTP_NOT_IMPLEMENTED     ? "Not implemented\n"
                                                                              : "Bad request\n";
        response.setVersion(HTTPMessage::HTTP_1_1);
        response.setKeepAlive(false);
        session.CloseAfterReply();
        SendPlain(response, static_cast<HTTPResponse::HTTPStatus>(status), text);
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
        } catch (const Poco::Exception&) {
            return;
        }
        LingeringClose(socket());
    }

    HTTPServerParams::Ptr FParams;
    HTTPRequestHandlerFactory::Ptr FFactory;
    DeadlineWatch& FWatch;
    int FLeft;  // requests the connection may still carry; 0: no limit
    const HostConnection::Clock::time_point FAcceptedAt = HostConnection::Clock::now();
    std::optional<HostConnection::Clock::time_point> FRepliedAt;  // of its last reply
    std::atomic<bool> FStopped{false};
    Poco::FastMutex FMutex;  // held while a request is served
};

}  // namespace

std::unique_ptr<HostConnection> MakeConnection(const Poco::Net::StreamSocket& socket, HTTPServerParams::Ptr params,
                                               HTTPRequestHandlerFactory::Ptr factory, DeadlineWatch& watch,
                                               std::unique_ptr<Admission::Place> place) {
    return std::make_unique<WatchedConnection>(socket, params, factory, watch, std::move(place));
}

}  // namespace kshost
