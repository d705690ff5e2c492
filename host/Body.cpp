#include "host/Body.h"

#include <unistd.h>

#include <Poco/Exception.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kshost {

// ---------------------------------------------------------------- budget

namespace {

template <class Count>
Count HeldBy(const std::unordered_map<std::string, Count>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

// Takes n from key's entry, dropping it when nothing is left.
template <class Count>
void Unbook(std::unordered_map<std::string, Count>& map, const std::string& key, Count n) {
    const auto it = map.find(key);
    if (it != map.end() && (it->second -= std::min(n, it->second)) == 0) map.erase(it);
}

}  // namespace

BodyBudget::Hold::Hold(BodyBudget& budget, BodyClient client, std::size_t sessionLimit)
    : FBudget(budget), FClient(std::move(client)), FSessionLimit(sessionLimit) {}

BodyBudget::Hold::~Hold() {
    if (!FUsed) return;  // a request without a body: nothing to release
    std::lock_guard lock(FBudget.FMutex);
    ReleaseReaderLocked();
    FBudget.ReleaseBytesLocked(*this);
    FBudget.FReading.erase(this);
}

void BodyBudget::Hold::Reading(const Poco::Net::StreamSocket& socket) {
    FUsed = true;
    std::lock_guard lock(FBudget.FMutex);
    FSocket = socket;
    FStart = FPacedAt = Clock::now();
    FPacedBytes = FReceived;
    FBudget.FReading.insert(this);
}

void BodyBudget::Hold::Done() {
    std::lock_guard lock(FBudget.FMutex);
    FBudget.FReading.erase(this);
    FSocket.reset();
}

bool BodyBudget::Hold::Slow(Clock::time_point now) const { return now - FPacedAt > kPaceSpan; }

double BodyBudget::Hold::Pace(Clock::time_point now) const {
    // A byte more, so that of bodies that brought none the oldest is slowest.
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    return static_cast<double>(FReceived + 1) / std::max(seconds, 1e-6);
}

bool BodyBudget::Hold::TakeReader() {
    FUsed = true;
    const ConnectionLimits& limits = FBudget.FLimits;
    std::lock_guard lock(FBudget.FMutex);
    if (FReader) return true;
    if (FCut) return false;
    auto& networks = FBudget.FReadersByNetwork;
    const auto mine = networks.find(FClient.network);
    const Readers network = mine == networks.end() ? Readers{} : mine->second;
    // The client's own bounds: nothing of another client is cut for them.
    if (network.all >= limits.bodyReadersPerAddress ||
        (FClient.anonymous && network.anonymous >= limits.anonymousBodyReadersPerAddress) ||
        (!FClient.user.empty() && HeldBy(FBudget.FReadersByUser, FClient.user) >= limits.bodyReadersPerUser) ||
        (!FClient.session.empty() && HeldBy(FBudget.FReadersBySession, FClient.session) >= kBodyReadersPerSession))
        return false;
    const Readers& all = FBudget.FReaders;
    if (all.all >= limits.bodyReaders || (FClient.anonymous && all.anonymous >= limits.anonymousBodyReaders)) {
        Hold* victim = FBudget.ReaderToCut(*this, Clock::now());
        if (!victim) return false;
        FBudget.CutLocked(*victim);
    }
    for (Readers* readers : {&FBudget.FReaders, &networks[FClient.network]}) {
        ++readers->all;
        if (FClient.anonymous) ++readers->anonymous;
    }
    if (!FClient.user.empty()) ++FBudget.FReadersByUser[FClient.user];
    if (!FClient.session.empty()) ++FBudget.FReadersBySession[FClient.session];
    FReader = true;
    return true;
}

void BodyBudget::Hold::ReleaseReader() {
    std::lock_guard lock(FBudget.FMutex);
    ReleaseReaderLocked();
}

void BodyBudget::Hold::ReleaseReaderLocked() {
    if (!FReader) return;
    FReader = false;
    auto& networks = FBudget.FReadersByNetwork;
    const auto it = networks.find(FClient.network);
    for (Readers* readers : {&FBudget.FReaders, it == networks.end() ? nullptr : &it->second}) {
        if (!readers) continue;
        --readers->all;
        if (FClient.anonymous) --readers->anonymous;
    }
    if (it != networks.end() && it->second.all == 0) networks.erase(it);
    if (!FClient.user.empty()) Unbook(FBudget.FReadersByUser, FClient.user, 1);
    if (!FClient.session.empty()) Unbook(FBudget.FReadersBySession, FClient.session, 1);
}

bool BodyBudget::Hold::Fits(uint64_t n) const {
    const ConnectionLimits& limits = FBudget.FLimits;
    return n <= limits.bodiesBytes && n <= limits.bodiesBytesPerAddress &&
           (FClient.user.empty() || n <= limits.bodiesBytesPerUser) &&
           (FClient.session.empty() || n <= FSessionLimit);
}

bool BodyBudget::Hold::Book(std::size_t n) {
    if (n == 0) return true;
    FUsed = true;
    // A budget full of bodies that keep pace frees itself soon: a moment's
    // wait spares a refusal.
    const auto until = Clock::now() + kRoomWait;
    for (;;) {
        Booking booking;
        {
            std::lock_guard lock(FBudget.FMutex);
            booking = TryBook(n);
        }
        if (booking != Booking::Full) return booking == Booking::Booked;
        if (Clock::now() >= until || FCut) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

BodyBudget::Hold::Booking BodyBudget::Hold::TryBook(std::size_t n) {
    const ConnectionLimits& limits = FBudget.FLimits;
    if (FCut) return Booking::Refused;
    // Within bound, with n more: the test without an overflow.
    auto fits = [n](std::size_t held, std::size_t bound) { return n <= bound && held <= bound - n; };
    // The client's own bounds, which no one else's body is cut for.
    if (!fits(HeldBy(FBudget.FBytesByAddress, FClient.address), limits.bodiesBytesPerAddress) ||
        (!FClient.user.empty() && !fits(HeldBy(FBudget.FBytesByUser, FClient.user), limits.bodiesBytesPerUser)) ||
        (!FClient.session.empty() && !fits(HeldBy(FBudget.FBytesBySession, FClient.session), FSessionLimit)))
        return Booking::Refused;
    const Clock::time_point now = Clock::now();
    while (!fits(FBudget.FBytes, limits.bodiesBytes)) {
        Hold* victim = FBudget.BytesToCut(*this, n, now);
        if (!victim) return Booking::Full;
        FBudget.CutLocked(*victim);
    }
    FBudget.FBytes += n;
    FBudget.FBytesByAddress[FClient.address] += n;
    if (!FClient.user.empty()) FBudget.FBytesByUser[FClient.user] += n;
    if (!FClient.session.empty()) FBudget.FBytesBySession[FClient.session] += n;
    FBytes += n;
    FReceived += n;
    const double span = std::chrono::duration<double>(kPaceSpan).count();
    if (static_cast<double>(FReceived - FPacedBytes) >= static_cast<double>(limits.bodyTotalRate) * span) {
        FPacedAt = now;
        FPacedBytes = FReceived;
    }
    return Booking::Booked;
}

std::size_t BodyBudget::ClientBytes(const BodyClient& client) const {
    return client.user.empty() ? HeldBy(FBytesByAddress, client.address) : HeldBy(FBytesByUser, client.user);
}

int BodyBudget::ReadersOf(const BodyClient& client) const {
    if (!client.user.empty()) return HeldBy(FReadersByUser, client.user);
    if (!client.anonymous) return 0;
    const auto network = FReadersByNetwork.find(client.network);
    return network == FReadersByNetwork.end() ? 0 : network->second.anonymous;
}

// Of the bodies being read that candidate takes, the slowest of the reader
// client that holds the most (most), or nullptr for none.
template <class Candidate>
BodyBudget::Hold* BodyBudget::SlowestOfMost(Candidate candidate, Clock::time_point now, int& most) const {
    most = 0;
    Hold* slowest = nullptr;
    double slowestPace = 0;
    for (Hold* hold : FReading) {
        if (!hold->FReader || hold->FCut || !candidate(hold->FClient)) continue;
        const int held = ReadersOf(hold->FClient);
        const double pace = hold->Pace(now);
        if (held > most || (held == most && pace < slowestPace)) {
            most = held;
            slowest = hold;
            slowestPace = pace;
        }
    }
    return slowest;
}

BodyBudget::Hold* BodyBudget::ReaderToCut(const Hold& newcomer, Clock::time_point now) const {
    const BodyClient& client = newcomer.FClient;
    // Past the anonymous share, only anonymous bodies give way; otherwise
    // those of a user too.
    const bool share = client.anonymous && FReaders.anonymous >= FLimits.anonymousBodyReaders;
    int most = 0;
    Hold* victim = SlowestOfMost(
        [share](const BodyClient& c) { return c.anonymous || (!share && !c.user.empty()); }, now, most);
    // Only from a client that would still hold fewer than the one it takes
    // from held: no place moves back and forth.
    return ReadersOf(client) + 1 < most ? victim : nullptr;
}

BodyBudget::Hold* BodyBudget::BytesToCut(const Hold& newcomer, std::size_t n, Clock::time_point now) const {
    // Only from a client that holds more than the newcomer's would.
    std::size_t most = ClientBytes(newcomer.FClient) + n;
    Hold* victim = nullptr;
    double victimPace = 0;
    for (Hold* hold : FReading) {
        if (hold == &newcomer || hold->FCut || hold->FBytes == 0 || !hold->Slow(now)) continue;
        const std::size_t held = ClientBytes(hold->FClient);
        const double pace = hold->Pace(now);
        if (held > most || (victim && held == most && pace < victimPace)) {
            most = held;
            victim = hold;
            victimPace = pace;
        }
    }
    return victim;
}

void BodyBudget::ReleaseBytesLocked(Hold& hold) {
    if (hold.FBytes == 0) return;
    FBytes -= hold.FBytes;
    Unbook(FBytesByAddress, hold.FClient.address, hold.FBytes);
    if (!hold.FClient.user.empty()) Unbook(FBytesByUser, hold.FClient.user, hold.FBytes);
    if (!hold.FClient.session.empty()) Unbook(FBytesBySession, hold.FClient.session, hold.FBytes);
    hold.FBytes = 0;
}

void BodyBudget::CutLocked(Hold& victim) {
    victim.FCut = true;
    victim.ReleaseReaderLocked();
    ReleaseBytesLocked(victim);
    FReading.erase(&victim);
    // Its reader wakes to the end of the stream and answers 408.
    if (victim.FSocket) {
        try {
            victim.FSocket->shutdownReceive();
        } catch (...) {
            try {
                victim.FSocket->shutdown();
            } catch (...) {
            }
        }
    }
}

// ---------------------------------------------------------------- reading

namespace {

constexpr std::size_t kChunkLineBytes = 1024;
constexpr std::size_t kTrailerBytes = 64u * 1024u;
constexpr std::size_t kReadBytes = 64u * 1024u;  // at most, in one read of a body
// How often a body still arriving is told to the application (an upload on
// a slow line is its user's use of the session).
constexpr auto kArrivingEvery = std::chrono::seconds(2);

// Where the bytes of a body go: memory, then a temporary file once they
// pass kMemoryBodyBytes.
class BodySink {
public:
    explicit BodySink(RequestContext& context) : FContext(context) {}
    ~BodySink() {
        if (FFile >= 0) ::close(FFile);
    }
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    bool Write(const char* data, std::size_t size) {
        if (FFile < 0 && FContext.bodyLength + size > kMemoryBodyBytes) {
            FFile = CreateBodyFile(FContext.bodyFile);
            if (FFile < 0 || !WriteAll(FFile, FContext.body.data(), FContext.body.size())) return false;
            std::string().swap(FContext.body);
        }
        if (FFile >= 0) {
            if (!WriteAll(FFile, data, size)) return false;
        } else {
            FContext.body.append(data, size);
        }
        FContext.bodyLength += size;
        return true;
    }

private:
    RequestContext& FContext;
    int FFile = -1;
};

// A line of a chunked body without its CRLF, of at most max bytes.
enum class Line { Read, End, Bad };
Line ReadLine(ConnectionSession& session, std::string& line, std::size_t max) {
    line.clear();
    for (;;) {
        const int c = session.BodyByte();
        if (c == std::char_traits<char>::eof()) return Line::End;
        if (c == '\r') {
            const int next = session.BodyByte();
            if (next == std::char_traits<char>::eof()) return Line::End;
            return next == '\n' ? Line::Read : Line::Bad;
        }
        if (c == '\n' || c == 0 || line.size() >= max) return Line::Bad;
        line.push_back(static_cast<char>(c));
    }
}

// The size of a chunk-size line: hex digits, then nothing or an extension
// (";name=value", spaces and tabs allowed before the ';'); nullopt when
// malformed or past 16 hex digits.
std::optional<uint64_t> ChunkSize(std::string_view line) {
    uint64_t size = 0;
    std::size_t i = 0;
    for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
        if (i == 16) return std::nullopt;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        size = size * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (i == 0) return std::nullopt;
    std::size_t j = i;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    if (j == line.size()) return j == i ? std::optional(size) : std::nullopt;
    if (line[j] != ';') return std::nullopt;
    for (char c : line.substr(j + 1)) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7f) return std::nullopt;
    }
    return size;
}

class BodyReader {
public:
    // bufferBytes: what one read may take; a small form's body needs no more.
    // hold: where the bytes are booked, or nullptr for a body that books none.
    BodyReader(ConnectionSession& session, std::size_t limit, BodyBudget::Hold* hold, RequestContext& context,
               std::size_t bufferBytes)
        : FSession(session), FLimit(limit), FHold(hold), FContext(context), FSink(context),
          FBuffer(std::clamp<std::size_t>(bufferBytes, 1, kReadBytes)) {}

    // length bytes of data.
    BodyOutcome Data(uint64_t length) {
        while (length > 0) {
            const auto want = static_cast<std::streamsize>(std::min<uint64_t>(FBuffer.size(), length));
            const int n = FSession.BodyBytes(FBuffer.data(), want);
            if (n <= 0) return BodyOutcome::Lost;
            const auto got = static_cast<std::size_t>(n);
            if (FContext.bodyLength + got > FLimit) return BodyOutcome::TooLarge;
            if (FHold && !FHold->Book(got)) return BodyOutcome::Busy;
            if (!FSink.Write(FBuffer.data(), got)) return BodyOutcome::NotStored;
            length -= got;
            if (FContext.bodyArriving && length > 0) {
                const auto now = BodyBudget::Clock::now();
                if (now >= FNextArriving) {
                    FNextArriving = now + kArrivingEvery;
                    FContext.bodyArriving();
                }
            }
        }
        return BodyOutcome::Read;
    }

    BodyOutcome Chunks() {
        std::string line;
        for (;;) {
            switch (ReadLine(FSession, line, kChunkLineBytes)) {
            case Line::End: return BodyOutcome::Lost;
            case Line::Bad: return BodyOutcome::Malformed;
            case Line::Read: break;
            }
            const std::optional<uint64_t> size = ChunkSize(line);
            if (!size) return BodyOutcome::Malformed;
            if (*size > FLimit - FContext.bodyLength) return BodyOutcome::TooLarge;
            if (*size == 0) break;
            if (const BodyOutcome outcome = Data(*size); outcome != BodyOutcome::Read) return outcome;
            // The data ends with CRLF exactly.
            for (const char expected : {'\r', '\n'}) {
                const int c = FSession.BodyByte();
                if (c == std::char_traits<char>::eof()) return BodyOutcome::Lost;
                if (c != expected) return BodyOutcome::Malformed;
            }
        }
        // The trailer fields, dropped, up to the empty line.
        for (std::size_t trailers = 0;;) {
            switch (ReadLine(FSession, line, kChunkLineBytes * 8)) {
            case Line::End: return BodyOutcome::Lost;
            case Line::Bad: return BodyOutcome::Malformed;
            case Line::Read: break;
            }
            if (line.empty()) return BodyOutcome::Read;
            trailers += line.size() + 2;
            if (trailers > kTrailerBytes || line.find(':') == std::string::npos) return BodyOutcome::Malformed;
        }
    }

private:
    ConnectionSession& FSession;
    std::size_t FLimit;
    BodyBudget::Hold* FHold;
    RequestContext& FContext;
    BodySink FSink;
    std::vector<char> FBuffer;
    BodyBudget::Clock::time_point FNextArriving = BodyBudget::Clock::now() + kArrivingEvery;
};

}  // namespace

BodyOutcome ReadBody(ConnectionSession& session, Poco::Net::HTTPServerResponse& response, bool expectContinue,
                     const Framing& framing, std::size_t limit, BodyBudget::Hold& hold, RequestContext& context) {
    if (framing.kind == Framing::None) return BodyOutcome::Read;
    if (framing.kind == Framing::Length) {
        // A length past what may be held at once could never be read whole.
        if (framing.length > limit || !hold.Fits(framing.length)) return BodyOutcome::TooLarge;
        if (framing.length == 0) return BodyOutcome::Read;
    }
    // A body that has arrived whole is read at once; one still on its way
    // holds the thread, which only so many bodies may do.
    hold.Reading(session.socket());
    // Whatever ends the read, the body may no longer be cut, and its place
    // among the readers is free.
    struct Reading {
        BodyBudget::Hold& hold;
        ~Reading() {
            hold.Done();
            hold.ReleaseReader();
        }
    } reading{hold};
    BodyOutcome outcome;
    try {
        bool arrived = false;
        if (framing.kind == Framing::Length) {
            // A small body mostly came with the headers: the socket is
            // asked only when the session's buffer does not hold it all.
            const uint64_t buffered = static_cast<uint64_t>(std::max(0, session.Buffered()));
            arrived = buffered >= framing.length ||
                      buffered + static_cast<uint64_t>(std::max(0, session.socket().available())) >= framing.length;
        }
        if (!arrived && !hold.TakeReader()) return hold.Cut() ? BodyOutcome::Late : BodyOutcome::Busy;
        if (expectContinue) response.sendContinue();

        DeadlineWatch::Scope::BodyStarted();
        const std::size_t bufferBytes =
            framing.kind == Framing::Length ? static_cast<std::size_t>(std::min<uint64_t>(framing.length, kReadBytes))
                                            : kReadBytes;
        // A small body that came whole is read now, whatever others hold.
        const bool books = !arrived || framing.length > kWholeBodyBytes;
        auto reader = std::make_unique<BodyReader>(session, limit, books ? &hold : nullptr, context, bufferBytes);
        outcome = framing.kind == Framing::Length ? reader->Data(framing.length) : reader->Chunks();
    } catch (const Poco::Exception&) {
        outcome = BodyOutcome::Lost;  // the connection failed, or the deadline ended its read
    }
    if (outcome == BodyOutcome::Lost && DeadlineWatch::Scope::Expired()) outcome = BodyOutcome::Late;
    // Cut for another: what it held is another's now, even if it ended.
    if (hold.Cut()) outcome = BodyOutcome::Late;
    DeadlineWatch::Scope::BodyRead();
    return outcome;
}

}  // namespace kshost
