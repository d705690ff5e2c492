#include "host/Body.h"

#include <unistd.h>

#include <Poco/Exception.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kshost {

// ---------------------------------------------------------------- budget

BodyBudget::Hold::Hold(BodyBudget& budget, BodyClient client, std::size_t sessionLimit)
    : FBudget(budget), FClient(std::move(client)), FSessionLimit(sessionLimit) {}

BodyBudget::Hold::~Hold() {
    ReleaseReader();
    if (FBytes == 0) return;
    std::lock_guard lock(FBudget.FMutex);
    FBudget.FBytes -= FBytes;
    auto release = [this](std::unordered_map<std::string, std::size_t>& map, const std::string& key) {
        const auto it = map.find(key);
        if (it != map.end() && (it->second -= FBytes) == 0) map.erase(it);
    };
    release(FBudget.FBytesByAddress, FClient.address);
    if (!FClient.user.empty()) release(FBudget.FBytesByUser, FClient.user);
    if (!FClient.session.empty()) release(FBudget.FBytesBySession, FClient.session);
}

bool BodyBudget::Hold::TakeReader() {
    if (FReader) return true;
    const ConnectionLimits& limits = FBudget.FLimits;
    std::lock_guard lock(FBudget.FMutex);
    Readers& all = FBudget.FReaders;
    Readers& network = FBudget.FReadersByNetwork[FClient.network];
    if (all.all >= limits.bodyReaders || network.all >= limits.bodyReadersPerAddress ||
        (FClient.anonymous && (all.anonymous >= limits.anonymousBodyReaders ||
                               network.anonymous >= limits.anonymousBodyReadersPerAddress))) {
        if (network.all == 0) FBudget.FReadersByNetwork.erase(FClient.network);
        return false;
    }
    for (Readers* readers : {&all, &network}) {
        ++readers->all;
        if (FClient.anonymous) ++readers->anonymous;
    }
    FReader = true;
    return true;
}

void BodyBudget::Hold::ReleaseReader() {
    if (!FReader) return;
    std::lock_guard lock(FBudget.FMutex);
    const auto it = FBudget.FReadersByNetwork.find(FClient.network);
    for (Readers* readers : {&FBudget.FReaders, it == FBudget.FReadersByNetwork.end() ? nullptr : &it->second}) {
        if (!readers) continue;
        --readers->all;
        if (FClient.anonymous) --readers->anonymous;
    }
    if (it != FBudget.FReadersByNetwork.end() && it->second.all == 0) FBudget.FReadersByNetwork.erase(it);
    FReader = false;
}

bool BodyBudget::Hold::Fits(uint64_t n) const {
    const ConnectionLimits& limits = FBudget.FLimits;
    return n <= limits.bodiesBytes && n <= limits.bodiesBytesPerAddress &&
           (FClient.user.empty() || n <= limits.bodiesBytesPerUser) &&
           (FClient.session.empty() || n <= FSessionLimit);
}

bool BodyBudget::Hold::Book(std::size_t n) {
    if (n == 0) return true;
    const ConnectionLimits& limits = FBudget.FLimits;
    // Within bound, with n more: the test without an overflow.
    auto fits = [n](std::size_t held, std::size_t bound) { return n <= bound && held <= bound - n; };
    std::lock_guard lock(FBudget.FMutex);
    // A key's entry, made when missing; dropped again when nothing is booked.
    auto entry = [](std::unordered_map<std::string, std::size_t>& map, const std::string& key) {
        return key.empty() ? nullptr : &map[key];
    };
    std::size_t* byAddress = &FBudget.FBytesByAddress[FClient.address];
    std::size_t* byUser = entry(FBudget.FBytesByUser, FClient.user);
    std::size_t* bySession = entry(FBudget.FBytesBySession, FClient.session);
    if (!fits(FBudget.FBytes, limits.bodiesBytes) || !fits(*byAddress, limits.bodiesBytesPerAddress) ||
        (byUser && !fits(*byUser, limits.bodiesBytesPerUser)) || (bySession && !fits(*bySession, FSessionLimit))) {
        if (*byAddress == 0) FBudget.FBytesByAddress.erase(FClient.address);
        if (byUser && *byUser == 0) FBudget.FBytesByUser.erase(FClient.user);
        if (bySession && *bySession == 0) FBudget.FBytesBySession.erase(FClient.session);
        return false;
    }
    FBudget.FBytes += n;
    for (std::size_t* held : {byAddress, byUser, bySession})
        if (held) *held += n;
    FBytes += n;
    return true;
}

// ---------------------------------------------------------------- reading

namespace {

constexpr std::size_t kChunkLineBytes = 1024;
constexpr std::size_t kTrailerBytes = 64u * 1024u;
constexpr std::size_t kReadBytes = 64u * 1024u;  // at most, in one read of a body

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
        if (!arrived && !hold.TakeReader()) return BodyOutcome::Busy;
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
    DeadlineWatch::Scope::BodyRead();
    hold.ReleaseReader();
    return outcome;
}

}  // namespace kshost
