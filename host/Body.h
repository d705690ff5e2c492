// Reading one request's body within its deadline and the budgets that
// Connection.h lists: framed by Content-Length or in chunks, booked as its
// bytes arrive, kept in memory up to kMemoryBodyBytes and in a temporary
// file above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include <Poco/Net/HTTPServerResponse.h>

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

// What the bodies being read hold at once: the threads waiting for their
// bytes, in all and by client network, of them those of anonymous bodies,
// and the bytes that arrived, in all, by client address, by user and by
// session.
class BodyBudget {
public:
    explicit BodyBudget(const ConnectionLimits& limits) : FLimits(limits) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // What one body holds, released with it. The client's session may hold
    // no more than sessionLimit bytes at once.
    class Hold {
    public:
        Hold(BodyBudget& budget, BodyClient client, std::size_t sessionLimit);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // A thread's place among those that wait for body bytes; false when
        // none is free, in all or for the network, or none of those an
        // anonymous body may take.
        bool TakeReader();
        void ReleaseReader();
        // Books n more bytes; false, and nothing booked, past a budget.
        bool Book(std::size_t n);
        // Whether n bytes could ever be held, with nothing else held.
        bool Fits(uint64_t n) const;

    private:
        BodyBudget& FBudget;
        BodyClient FClient;
        std::size_t FSessionLimit;
        bool FReader = false;
        std::size_t FBytes = 0;
    };

private:
    struct Readers {
        int all = 0, anonymous = 0;
    };

    const ConnectionLimits& FLimits;
    std::mutex FMutex;  // guards the rest
    Readers FReaders;
    std::unordered_map<std::string, Readers> FReadersByNetwork;
    std::size_t FBytes = 0;
    std::unordered_map<std::string, std::size_t> FBytesByAddress, FBytesByUser, FBytesBySession;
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
// it, and only then. Anything but Read leaves part of the body unread.
BodyOutcome ReadBody(ConnectionSession& session, Poco::Net::HTTPServerResponse& response, bool expectContinue,
                     const Framing& framing, std::size_t limit, BodyBudget::Hold& hold, RequestContext& context);

}  // namespace kshost
