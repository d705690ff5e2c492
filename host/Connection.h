// One client connection, from its first byte to its end, and everything that
// bounds it. A connection waits for a request's first bytes in the
// acceptor's poller, with no thread (Acceptor.h), and holds a thread of the
// server's pool from them to the reply, so every phase in which the client
// sets the pace has a deadline, and what bodies hold while they arrive is
// budgeted:
//
// - headers: headerTimeout from the connection's start, or on a kept-alive
//   connection from the end of the previous reply plus keepAlive (the wait
//   for the next request);
// - a body: every bodyWindow (--body-timeout, 10 s; a sliding window from
//   the end of its headers) must bring bodyWindowBytes (that times
//   --body-rate, 1,024 bytes a second: 10 KiB) or the rest of the body, so
//   that bytes sent early buy no time for a stall later. Nothing else times
//   a body: a slow link that keeps the window's pace finishes its upload,
//   however long it takes, unless its room is needed (below);
// - threads that wait for body bytes: bodyReaders (--body-readers, 512) in
//   all, bodyReadersPerAddress (--body-readers-per-address, 32) from one
//   client network (an IPv4 /24, an IPv6 /64), bodyReadersPerUser
//   (--body-readers-per-user, 16) for one signed-in user across its
//   sessions and networks, kBodyReadersPerSession (6) for one session
//   (Body.h); of those, bodies of sessions not signed in take no more than
//   anonymousBodyReaders (--anonymous-body-readers, half) in all and
//   anonymousBodyReadersPerAddress (--anonymous-body-readers-per-address,
//   half) from one network, so that the rest stays for signed-in users
//   (when the library tells them apart, see SessionUser in Isapi.h). When
//   the anonymous share is taken, an anonymous body from a network holding
//   at least two fewer of it than the network holding the most cuts that
//   network's slowest anonymous body (408) and takes its place, so that a
//   flood from a few networks leaves a place to every other network. When
//   every reader is taken, any body does the same with the user (or the
//   network of anonymous bodies) holding the most, so that a few accounts
//   cannot shut out others' sign-ins and uploads. A body that has already
//   arrived whole waits for nothing and takes none;
// - bytes of bodies being read, booked as they arrive (not as declared):
//   bodiesBytes (--max-bodies, 256 MiB) in all, bodiesBytesPerAddress
//   (--max-bodies-per-address, 64 MiB) from one address (an IPv4 address
//   whole: a /24 may be many clients, one of which must not take the
//   others' room, and what its addresses hold together is bounded by its
//   anonymous readers and by each user's budget), bodiesBytesPerUser
//   (--max-bodies-per-user, 64 MiB) for one signed-in user across all its
//   sessions and addresses, and for one session no more than one of its
//   requests may send (the library's limit for the request, see
//   MaxBodyBytes in Isapi.h). A body of at most kWholeBodyBytes that has
//   arrived whole with its headers is read at once and books nothing, so
//   that a full budget never refuses a sign-in or an event; what such
//   bodies hold is bounded by the threads serving. When bodiesBytes is
//   taken, a body of a client (a user, or an address when not signed in)
//   that would hold less than the client holding the most cuts that
//   client's slowest body (408) if it brought less than bodyTotalRate
//   (--body-total-rate, 20 KiB a second: a phone on a poor line keeps it)
//   in its last second; with none to cut it waits two seconds for room (see
//   BodyBudget in Body.h);
// - one body: maxBody (--max-body, 64 MiB), and the library's limit for its
//   path and session.
//
// A client past a deadline loses its connection (a late body hears 408
// where it can); a body past a budget is refused with 503 or 413. A client
// address is the peer's, or the one a trusted proxy forwards (Proxies.h);
// IPv6 clients count by their /64 network, which one client holds whole.
//
// Open connections are bounded before any of this, as they are accepted, by
// descriptors, and requests in progress as their bytes come: --threads in
// all and --connections-per-address from one peer network (an IPv4 /24, an
// IPv6 /64; a trusted proxy's count only in all), see Admission.h.
//
// Framing follows RFC 9112: a request of another version than HTTP/1.0
// and HTTP/1.1 gets 505 (400 when the version is not of the form
// HTTP/d.d); differing Content-Length values, a Content-Length beside
// Transfer-Encoding, a Transfer-Encoding whose last coding is not chunked,
// or a malformed chunk get 400; other transfer codings 501. The header
// section is checked as it arrives, before it is parsed: a field name that
// is not a token (a space, a NUL), whitespace before the colon, a line
// without a colon, a line folded onto the one before, a NUL or a bare CR
// in a value, and a line longer than the parser takes get 400, as do more
// than one Host field, an HTTP/1.1 request without one, and a Host that is
// no host[:port]. Each of these ends the connection, since what follows
// cannot be framed. With --host-names, a request for another host (the
// Host field, port aside, or behind a trusted proxy the X-Forwarded-Host)
// gets 421 Misdirected Request: a page of another site whose name was made
// to point at this host (DNS rebinding) reaches nothing. HTTP/1.0 requests
// without Host are served.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/StreamSocket.h>

#include "host/Acceptor.h"
#include "host/Admission.h"
#include "host/CommandLine.h"

namespace kshost {

// The deadlines and budgets above, as the options set them.
struct ConnectionLimits {
    explicit ConnectionLimits(const HostOptions& options);

    std::chrono::seconds headerTimeout, keepAlive;
    std::chrono::seconds bodyWindow;
    uint64_t bodyWindowBytes;
    uint64_t bodyTotalRate;
    int bodyReaders, bodyReadersPerAddress, bodyReadersPerUser;
    int anonymousBodyReaders, anonymousBodyReadersPerAddress;
    std::size_t bodiesBytes, bodiesBytesPerAddress, bodiesBytesPerUser;
    std::size_t maxBody;
};

// A body up to this size that has arrived whole books no budget.
constexpr std::size_t kWholeBodyBytes = 64u * 1024u;

// How a request's body is framed, from its version and headers.
struct Framing {
    enum Kind { None, Length, Chunked };
    Kind kind = None;
    uint64_t length = 0;  // of a Length body
    // 0, or the status that refuses the request: 400, 501 or 505.
    int refusal = 0;
};
Framing FramingOf(const Poco::Net::HTTPRequest& request);

// 400 for a request whose Host fields RFC 9112 refuses (none in HTTP/1.1,
// more than one, or a value that is no host[:port]); 0 otherwise.
int HostRefusal(const Poco::Net::HTTPRequest& request);

// Whether name is a host as a Host field names it, without the port: a
// registered name or IPv4 address (RFC 3986 reg-name characters), or an IP
// literal in brackets.
bool ValidHostName(std::string_view name);
// The host of a Host field's value (or an element of X-Forwarded-Host),
// without the port and a trailing dot, in lower case.
std::string HostNameOf(std::string_view value);

// Enforces the deadlines of connections on a thread (the poller closes those
// that wait for bytes at theirs). Each connection registers its socket while
// a thread serves it; a watchdog ends the sockets past their deadline, which
// ends the blocked read and with it the connection. Without this a client
// sending a byte every few seconds would hold a thread for ever, as the
// socket's receive timeout applies per read.
class DeadlineWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit DeadlineWatch(const ConnectionLimits& limits);
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    const ConnectionLimits& Limits() const { return FLimits; }

private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        // Ticks of Clock, zero while the library serves a request or the
        // reply is written. Set by its own thread without FMutex, which
        // every connection would otherwise take in turn.
        std::atomic<Clock::rep> deadline;
        std::atomic<bool> body{false};     // the deadline is a body's
        std::atomic<bool> expired{false};  // the watch ended the read
        // The body's window, kept by its own thread: the bytes so far, and
        // when they arrived, one record for each tenth of a window that
        // brought any (the time and total of its last arrival), oldest
        // first, as far back as the window may still need.
        struct Arrival {
            Clock::rep at;
            uint64_t total;
            int64_t slot;
        };
        static constexpr std::size_t kSlots = 10, kArrivals = 16;
        Clock::rep bodyStart = 0;
        uint64_t bodyReceived = 0;
        std::array<Arrival, kArrivals> arrivals{};
        std::size_t firstArrival = 0, arrivalCount = 0;
    };

public:
    // Registers the calling thread's connection while it lives; the static
    // members act on the calling thread's connection.
    class Scope {
    public:
        // deadline: for the headers of the request whose bytes have come.
        Scope(DeadlineWatch& watch, const Poco::Net::StreamSocket& socket, Clock::time_point deadline);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // The headers of the request have arrived: no deadline until a
        // body is read or the reply is written.
        static void HeadersRead();
        // The reply is written; the next request's headers are awaited.
        static void AwaitNext();
        // A body begins / n more bytes of it arrived / it is read whole.
        static void BodyStarted();
        static void BodyReceived(std::size_t n);
        static void BodyRead() { HeadersRead(); }
        // Whether the watch ended the connection's read at its deadline.
        static bool Expired();
        // The connection's socket is about to be closed: the watch lets go
        // of it first, so that it never shuts down a descriptor that another
        // socket (a session's database connection) may hold once this one
        // is closed. Leaves nothing for the destructor to do.
        static void Leave();

    private:
        static thread_local Scope* tCurrent;
        DeadlineWatch& FWatch;
        Entry FEntry;
        bool FListed = true;  // under FWatch.FMutex
    };

private:
    void Run();

    const ConnectionLimits& FLimits;
    std::mutex FMutex;  // guards FEntries and FStop
    std::condition_variable FWake;
    std::set<Entry*> FEntries;
    bool FStop = false;
    std::thread FThread;
};

// Poco's session of a connection, with the body's bytes counted for its
// deadline. Everything a body's reader takes goes through the session, so
// that bytes of a next request read ahead stay for it.
class ConnectionSession : public Poco::Net::HTTPServerSession {
public:
    using HTTPServerSession::HTTPServerSession;

    enum class Head {
        Read,       // whole, in head
        None,       // the connection ended before a request did
        Malformed,  // a line the host refuses (400)
    };
    // Takes the header section of the next request, from its request line
    // to the empty line that ends it, into head, checking its field lines
    // as Connection.h lists; leading empty lines are skipped. Reads no byte
    // past the section, however it ends.
    Head ReadHead(std::string& head);
    // Bytes read ahead but not yet taken.
    int Buffered() const { return buffered(); }
    // One byte of a body, or EOF at the end of the connection.
    int BodyByte();
    // Up to length bytes of a body (what has arrived, at least one byte);
    // 0 at the end of the connection.
    int BodyBytes(char* buffer, std::streamsize length);

    // Ends the connection after the reply, which leaves part of the request
    // unread: closing at once on unread bytes would reset the connection,
    // and the client might lose the reply. The rest is read and dropped
    // while it keeps coming, for two seconds and 4 MiB at most.
    void CloseAfterReply() {
        setKeepAlive(false);
        FLinger = true;
    }
    bool Lingers() const { return FLinger; }

private:
    bool FLinger = false;
};

// The session of the connection that a request of the host's loop came on
// (Poco's request reads its header section from a copy).
ConnectionSession& SessionOf(Poco::Net::HTTPServerRequest& request);

// Poco's handler factory, whose stop event the connections follow.
class StoppableHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    using HTTPRequestHandlerFactory::serverStopped;
};

// A connection of the server: it serves its requests through the handlers
// of factory (a StoppableHandlerFactory) within the deadlines, holding place
// while it lives; between requests it waits in the poller.
std::unique_ptr<HostConnection> MakeConnection(const Poco::Net::StreamSocket& socket,
                                               Poco::Net::HTTPServerParams::Ptr params,
                                               Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                                               DeadlineWatch& watch, std::unique_ptr<Admission::Place> place);

}  // namespace kshost
