// Reading one request's body within its deadline and the budgets that
// Connection.h lists: framed by Content-Length or in chunks, booked as its
// bytes arrive, kept in memory up to kMemoryBodyBytes and in a temporary
// file above.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>

#include "host/Connection.h"
#include "host/ControlBlock.h"

namespace kshost {

// Whom a body belongs to, as the budgets count it.
struct BodyClient {
    std::string address;  // AddressKey of the client: its bytes
    std::string network;  // NetworkKey of the client: its readers
    std::string session;  // the session's id, "" for none
    std::string user;     // the key of the session's signed-in user, "" for none
    // Known not to be signed in (the library tells, see SessionUser in
    // Isapi.h): its body may take no reader kept for signed-in users.
    bool anonymous = false;
};

// Bodies of one session waiting for their bytes at once: a browser opens
// no more connections to one host, and the runtime uploads one file at a
// time.
constexpr int kBodyReadersPerSession = 6;

// What the bodies being read hold at once: the threads waiting for their
// bytes, in all, by client network, by user and by session, of them those
// of anonymous bodies, and the bytes that arrived, in all, by client
// address, by user and by session. When a bound in all is taken, a
// newcomer that holds less may take room from whoever holds the most, by
// cutting one of its bodies (see TakeReader and Book): a bound in all is
// shared, so holding it is fair only while others hold as much. Nothing
// else cuts a body that keeps the window's pace, however long it takes.
class BodyBudget {
public:
    using Clock = std::chrono::steady_clock;

    explicit BodyBudget(const ConnectionLimits& limits) : FLimits(limits) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // What one body holds, released with it, once, whatever ends it. The
    // client's session may hold no more than sessionLimit bytes at once.
    class Hold {
    public:
        Hold(BodyBudget& budget, BodyClient client, std::size_t sessionLimit);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // The body is read from socket from now until Done(); meanwhile the
        // budget may cut it for another: the socket then reads nothing
        // more, what the body held is released, and Cut() tells.
        void Reading(const Poco::Net::StreamSocket& socket);
        void Done();
        bool Cut() const { return FCut.load(); }

        // A thread's place among those that wait for body bytes; false when
        // none is free, for the network, the user or the session or, with
        // no body to cut, in all or among those an anonymous body may take.
        // When every place (or, for an anonymous body, the anonymous
        // share) is taken, the body takes the place of the slowest body of
        // the client holding the most places, a signed-in user or the
        // network of anonymous bodies (only the latter past the anonymous
        // share), if that holds at least two more than the body's own
        // client.
        bool TakeReader();
        void ReleaseReader();
        // Books n more bytes; false, and nothing booked, past a budget.
        // Past the budget in all, the slowest body of the client (user, or
        // address when not signed in) holding the most is cut, when that
        // client holds more than this one would and the body brought less
        // than bodyTotalRate in the last kPaceSpan; with none to cut, the
        // booking waits up to kRoomWait for room.
        bool Book(std::size_t n);
        // Whether n bytes could ever be held, with nothing else held.
        bool Fits(uint64_t n) const;
        const ConnectionLimits& Limits() const { return FBudget.FLimits; }

    private:
        friend class BodyBudget;
        enum class Booking { Booked, Refused, Full };
        Booking TryBook(std::size_t n);  // under the budget's mutex
        bool Slow(Clock::time_point now) const;
        double Pace(Clock::time_point now) const;  // bytes a second since it began
        void ReleaseReaderLocked();

        BodyBudget& FBudget;
        BodyClient FClient;
        std::size_t FSessionLimit;
        std::atomic<bool> FCut{false};
        bool FUsed = false;  // anything was taken; only its own thread sets it
        // The rest is guarded by the budget's mutex.
        bool FReader = false;
        std::size_t FBytes = 0;     // booked
        uint64_t FReceived = 0;     // booked since it began, kept when cut
        std::optional<Poco::Net::StreamSocket> FSocket;  // while Reading
        Clock::time_point FStart{};
        // The last time the body had brought bodyTotalRate * kPaceSpan bytes
        // since the time before, and its total then.
        Clock::time_point FPacedAt{};
        uint64_t FPacedBytes = 0;
    };

    // How long a body may take to pace itself, and how long a booking waits
    // for room in a full budget before it is refused.
    static constexpr std::chrono::milliseconds kPaceSpan{1000}, kRoomWait{2000};

private:
    struct Readers {
        int all = 0, anonymous = 0;
    };
    // Under FMutex.
    Hold* ReaderToCut(const Hold& newcomer, Clock::time_point now) const;
    template <class Candidate>
    Hold* SlowestOfMost(Candidate candidate, Clock::time_point now, int& most) const;
    int ReadersOf(const BodyClient& client) const;
    Hold* BytesToCut(const Hold& newcomer, std::size_t n, Clock::time_point now) const;
    std::size_t ClientBytes(const BodyClient& client) const;
    void CutLocked(Hold& victim);
    void ReleaseBytesLocked(Hold& hold);

    const ConnectionLimits& FLimits;
    mutable std::mutex FMutex;  // guards the rest
    Readers FReaders;
    std::unordered_map<std::string, Readers> FReadersByNetwork;
    std::unordered_map<std::string, int> FReadersByUser, FReadersBySession;
    std::size_t FBytes = 0;
    std::unordered_map<std::string, std::size_t> FBytesByAddress, FBytesByUser, FBytesBySession;
    std::unordered_set<Hold*> FReading;  // bodies being read, which may be cut
};

enum class BodyOutcome {
    Read,       // whole, in the context
    TooLarge,   // past the limit of the request (413)
    Busy,       // past a budget shared with others (503)
    Malformed,  // a chunk that cannot be read (400)
    Late,       // behind its deadline (408)
    Lost,       // the connection ended before the body did
    NotStored,  // the temporary file could not be written (500)
};

// Reads the body that framing announces, at most limit bytes, into
// context.body or context.bodyFile (context.bodyLength). A body that has not
// arrived whole waits on a reader's place of hold; its bytes are booked in
// hold as they arrive, unless it is one of kWholeBodyBytes at most that
// arrived whole. Sends 100 Continue first when the client waits for
// it, and only then. A body cut by the budget, or one that falls behind
// the window's pace, is Late. Anything but Read leaves part of the body
// unread.
BodyOutcome ReadBody(ConnectionSession& session, Poco::Net::HTTPServerResponse& response, bool expectContinue,
                     const Framing& framing, std::size_t limit, BodyBudget::Hold& hold, RequestContext& context);

}  // namespace kshost
