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

// What the bodies being read hold at once: the threads waiting for their
// bytes and the bytes that arrived, in all, by client address and by session.
class BodyBudget {
public:
    explicit BodyBudget(const ConnectionLimits& limits) : FLimits(limits) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // What one body holds, released with it. address: AddressKey of the
    // client; session: the session the body belongs to ("" for none), which
    // may hold no more than sessionLimit bytes at once.
    class Hold {
    public:
        Hold(BodyBudget& budget, std::string address, std::string session, std::size_t sessionLimit);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // A thread's place among those that wait for body bytes; false when
        // none is free, in all or for the address.
        bool TakeReader();
        void ReleaseReader();
        // Books n more bytes; false, and nothing booked, past a budget.
        bool Book(std::size_t n);
        // Whether n bytes could ever be held, with nothing else held.
        bool Fits(uint64_t n) const;

    private:
        BodyBudget& FBudget;
        std::string FAddress, FSession;
        std::size_t FSessionLimit;
        bool FReader = false;
        std::size_t FBytes = 0;
    };

private:
    const ConnectionLimits& FLimits;
    std::mutex FMutex;  // guards the rest
    int FReaders = 0;
    std::size_t FBytes = 0;
    std::unordered_map<std::string, int> FReadersByAddress;
    std::unordered_map<std::string, std::size_t> FBytesByAddress, FBytesBySession;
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
// hold as they arrive. Sends 100 Continue first when the client waits for
// it, and only then. Anything but Read leaves part of the body unread.
BodyOutcome ReadBody(ConnectionSession& session, Poco::Net::HTTPServerResponse& response, bool expectContinue,
                     const Framing& framing, std::size_t limit, BodyBudget::Hold& hold, RequestContext& context);

}  // namespace kshost
