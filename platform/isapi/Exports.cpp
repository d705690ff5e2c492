// The three entry points of the library (see exports.map): they translate
// between the host's control block and the web-forms layer's request and
// reply, and start and stop the application.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/isapi/Isapi.h"
#include "platform/web/WebInternal.h"

// Stringizes through a second macro so that the argument is expanded first:
// KS_STR(KS_VERSION_MAJOR) gives the text of its value, where KS_STR2(KS_VERSION_MAJOR) would give
// the name itself.
#define KS_STR2(x) #x
#define KS_STR(x) KS_STR2(x)

namespace {

// Ends idle sessions between requests; the interval is well under the
// session timeout's granularity of a minute.
class SessionSweeper {
public:
    // Does nothing while a thread is running. FStop is reset so that a Start after Stop, which
    // joined the thread, runs a new one.
    void Start() {
        std::lock_guard lock(FMutex);
        if (FThread.joinable()) return;
        FStop = false;
        FThread = std::thread([this] { Run(); });
    }
    // The flag is set under the mutex so that Run's wait predicate sees it, and waiters are woken
    // after the lock is released. The join waits for any sweep in progress to end.
    void Stop() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }

private:
    // wait_for returns false on each 15-second timeout, which runs a sweep, and true once FStop is
    // set, which ends the loop. The lock is dropped during the sweep so that Stop is not held on
    // the mutex while a sweep runs. Errors are logged and swallowed because an exception leaving a
    // std::thread's function calls std::terminate.
    void Run() {
        std::unique_lock lock(FMutex);
        while (!FWake.wait_for(lock, std::chrono::seconds(15), [this] { return FStop; })) {
            lock.unlock();
            try {
                ks::TWebDispatcher::SweepExpiredSessions();
            } catch (const std::exception& e) {
                std::cerr << "kestrane: session sweep failed: " << e.what() << std::endl;
            } catch (...) {
            }
            lock.lock();
        }
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::thread FThread;
    bool FStop = false;
};

// A function-local static, built on first use; its initialisation is thread-safe by the language.
SessionSweeper& Sweeper() {
    static SessionSweeper sweeper;
    return sweeper;
}

// Empty when the variable does not exist.
std::string ServerVariable(KsExtensionControlBlock* ecb, const char* name) {
    // Tries first with 1024 bytes. On failure the host reports the size it needs in length, and a
    // second attempt is made with a buffer of that size. When length is no larger than the buffer,
    // the failure is not about room and the variable counts as absent. On success the last counted
    // byte, the terminator, is dropped, so a length of 3 for "on" gives "on".
    std::vector<char> buffer(1024);
    for (int attempt = 0; attempt < 2; ++attempt) {
        size_t length = buffer.size();
        if (ecb->GetServerVariable(ecb->connection, name, buffer.data(), &length))
            return std::string(buffer.data(), length > 0 ? length - 1 : 0);
        if (length <= buffer.size()) return {};
        buffer.resize(length);
    }
    return {};
}

// tolower is given an unsigned char because a negative char value is undefined for it.
std::string Lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Also drops a trailing '\r', which is left over when CRLF lines are split at '\n'.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// ALL_HTTP holds one "Name: value" line per header; repeated headers are
// folded into one value as HTTP allows.
void ParseHeaders(const std::string& all, std::map<std::string, std::string>& headers) {
    // Header names are stored in lower case, so they must be looked up that way. Lines with no
    // colon, or a colon first, are skipped. For example, "Accept: a" and "Accept: b" give accept =
    // "a, b", while repeated cookies are joined with "; ", the separator of cookie pairs.
    std::string_view rest = all;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string name = Lower(Trim(line.substr(0, colon)));
        std::string value(Trim(line.substr(colon + 1)));
        auto [it, inserted] = headers.emplace(name, value);
        if (!inserted) it->second += (name == "cookie" ? "; " : ", ") + value;
    }
}

// A missing method, path, query or content type gets a default, so the dispatcher never sees a
// null.
ks::THttpRequest ToRequest(KsExtensionControlBlock* ecb) {
    ks::THttpRequest request;
    request.Method = ecb->method ? ecb->method : "GET";
    request.Path = ecb->path ? ecb->path : "/";
    request.Query = ecb->query ? ecb->query : "";
    request.ContentType = ecb->contentType ? ecb->contentType : "";
    // The host's buffer lives until this call returns: read in place.
    if (ecb->body && ecb->bodyLength > 0)
        request.Body = ks::TRequestBody::Borrowed(reinterpret_cast<const char*>(ecb->body), ecb->bodyLength);
    // bodyFile is read only when the host's control block, by its declared size, is long enough to
    // contain that field.
    if (ecb->size >= offsetof(KsExtensionControlBlock, bodyFile) + sizeof ecb->bodyFile && ecb->bodyFile) {
        request.BodyFile = ecb->bodyFile;
        request.BodyLength = ecb->bodyLength;
    }
    ParseHeaders(ServerVariable(ecb, "ALL_HTTP"), request.Headers);
    request.Https = Lower(ServerVariable(ecb, "HTTPS")) == "on";
    request.RemoteAddr = ServerVariable(ecb, "REMOTE_ADDR");
    return request;
}

// Called by the host through the version block. Any exception is turned into a return of 0 so that
// none crosses into the host.
size_t MaxBodyBytes(const char* path, const char* cookies) {
    try {
        return ks::TWebDispatcher::MaxBodyBytes(path ? path : "", cookies ? cookies : "");
    } catch (...) {
        return 0;
    }
}

// snprintf cuts the key at size - 1 bytes and terminates it, while the full length is returned, so
// a return of size or more tells the caller the key was cut short.
size_t SessionUser(const char* cookies, char* key, size_t size) {
    std::string user;
    try {
        user = ks::TWebDispatcher::SessionUser(cookies ? cookies : "");
    } catch (...) {
    }
    if (key && size > 0) std::snprintf(key, size, "%s", user.c_str());
    return user.size();
}

void BodyArriving(const char* cookies) {
    try {
        ks::TWebDispatcher::NoteBodyArriving(cookies ? cookies : "");
    } catch (...) {
    }
}

// Allows only visible ASCII other than ':'. For example, "X Y" is refused for its space (32), and
// Send drops a header with such a name.
bool ValidHeaderName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return c > 32 && c < 127 && c != ':';
    });
}

// A line break inside a value would start a header of its own.
std::string HeaderValue(std::string value) {
    // CR, LF and NUL are each replaced by a space.
    std::replace_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return value;
}

// Like bodyFile, this optional callback counts only when the block's size reaches past it and it
// is set.
bool HasStreamingHeaders(const KsExtensionControlBlock* ecb) {
    return ecb->size >= offsetof(KsExtensionControlBlock, SendResponseHeadersEx) + sizeof ecb->SendResponseHeadersEx &&
           ecb->SendResponseHeadersEx;
}

bool HasTransmitFile(const KsExtensionControlBlock* ecb) {
    return ecb->size >= offsetof(KsExtensionControlBlock, TransmitFile) + sizeof ecb->TransmitFile && ecb->TransmitFile;
}

// Sends a file reply in chunks of the file, gzip-compressed on the way when asked.
bool SendFile(KsExtensionControlBlock* ecb, const ks::THttpResponse& response, const std::string& headers) {
    // Closer closes the descriptor on every return path, including an early failure.
    const int fd = ::open(response.BodyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A gzip reply's length is unknown until it is compressed, so the host is told
    // KS_LENGTH_UNKNOWN.
    const uint64_t length = response.BodyFileGzip ? KS_LENGTH_UNKNOWN : response.BodyFileLength;
    if (!ecb->SendResponseHeadersEx(ecb->connection, response.Status, headers.c_str(), length)) return false;
    // An uncompressed range is handed to the host's TransmitFile whole when the host offers it.
    if (!response.BodyFileGzip && HasTransmitFile(ecb))
        return ecb->TransmitFile(ecb->connection, fd, response.BodyFileOffset, response.BodyFileLength) != 0;

    z_stream zip{};
    const bool gzip = response.BodyFileGzip;
    // windowBits 31 (15 + 16) makes zlib write a gzip wrapper rather than a zlib one. ZipEnd then
    // frees the deflate state on every return.
    if (gzip && deflateInit2(&zip, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    struct ZipEnd {
        z_stream* zip;
        bool active;
        ~ZipEnd() {
            if (active) deflateEnd(zip);
        }
    } zipEnd{&zip, gzip};

    std::vector<unsigned char> in(256 * 1024), out(gzip ? 256 * 1024 : 0);
    uint64_t offset = response.BodyFileOffset, left = response.BodyFileLength;
    // A write of zero bytes counts as done without calling the host.
    auto write = [ecb](const void* data, size_t size) { return size == 0 || ecb->WriteClient(ecb->connection, data, size); };
    while (true) {
        ssize_t got = 0;
        // With an empty range, got stays 0. The plain path then returns true, and the gzip path
        // finishes an empty stream.
        if (left > 0) {
            got = ::pread(fd, in.data(), std::min<uint64_t>(in.size(), left), static_cast<off_t>(offset));
            // A read interrupted by a signal is retried at the same offset.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;  // the file shrank: the reply cannot be completed
            offset += static_cast<uint64_t>(got);
            left -= static_cast<uint64_t>(got);
        }
        if (!gzip) {
            if (!write(in.data(), static_cast<size_t>(got))) return false;
            if (left == 0) return true;
            continue;
        }
        zip.next_in = in.data();
        zip.avail_in = static_cast<uInt>(got);
        // Z_FINISH is asked for only on the last chunk read, so earlier chunks leave output
        // pending inside deflate.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result;
        do {
            zip.next_out = out.data();
            zip.avail_out = static_cast<uInt>(out.size());
            result = deflate(&zip, flush);
            if (result == Z_STREAM_ERROR) return false;
            if (!write(out.data(), out.size() - zip.avail_out)) return false;
        } while (zip.avail_out == 0);
        // Only Z_STREAM_END means the gzip trailer has been written.
        if (flush == Z_FINISH) return result == Z_STREAM_END;
    }
}

// The header block is built once and shared by the streaming and plain paths.
bool Send(KsExtensionControlBlock* ecb, const ks::THttpResponse& response) {
    std::string headers;
    for (const auto& [name, value] : response.Headers) {
        if (!ValidHeaderName(name)) continue;
        headers += name + ": " + HeaderValue(value) + "\r\n";
    }
    if (!response.BodyFile.empty()) {
        if (HasStreamingHeaders(ecb)) return SendFile(ecb, response, headers);
        // A host without streaming gets the file whole.
        ks::THttpResponse whole = response;
        // Clearing BodyFile makes the recursive Send below take the plain path, so the recursion
        // is one level deep.
        whole.BodyFile.clear();
        std::ifstream in(response.BodyFile, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(response.BodyFileOffset));
        whole.Body.resize(response.BodyFileLength);
        in.read(whole.Body.data(), static_cast<std::streamsize>(whole.Body.size()));
        // gcount shrinks the body when the file holds less than BodyFileLength from that offset.
        whole.Body.resize(static_cast<size_t>(in.gcount()));
        if (response.BodyFileGzip) {
            std::string packed;
            if (!ks::web::Deflate(whole.Body, "gzip", packed)) return false;
            whole.Body = std::move(packed);
        }
        return Send(ecb, whole);
    }
    if (!ecb->SendResponseHeaders(ecb->connection, response.Status, headers.c_str())) return false;
    return response.Body.empty() || ecb->WriteClient(ecb->connection, response.Body.data(), response.Body.size());
}

// no-store keeps the error reply out of caches.
ks::THttpResponse InternalError() {
    ks::THttpResponse response;
    response.Status = 500;
    response.Headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.Headers.emplace_back("Cache-Control", "no-store");
    response.Body = "Internal Server Error\n";
    return response;
}

}  // namespace

extern "C" {

// The version block is filled in even when the start fails. The result is 1 on success and 0 on
// failure, and the sweeper runs only once the dispatcher has started.
int GetExtensionVersion(KsExtensionVersion* version) {
    if (version) {
        version->interfaceVersion = KS_EXTENSION_INTERFACE_VERSION;
        std::snprintf(version->description, sizeof version->description, "%s",
                      "Kestrane Mobile " KS_STR(KS_VERSION_MAJOR) "." KS_STR(KS_VERSION_MINOR) "." KS_STR(
                          KS_VERSION_RELEASE) "." KS_STR(KS_VERSION_BUILD));
        version->MaxBodyBytes = &MaxBodyBytes;
        version->sessionCookie = ks::kSessionCookie.c_str();
        version->SessionUser = &SessionUser;
        version->BodyArriving = &BodyArriving;
    }
    try {
        ks::TWebDispatcher::Start();
    } catch (const std::exception& e) {
        std::cerr << "kestrane: cannot start: " << e.what() << std::endl;
        return 0;
    } catch (...) {
        std::cerr << "kestrane: cannot start: unknown error" << std::endl;
        return 0;
    }
    Sweeper().Start();
    return 1;
}

// The fields before bodyFile and the three callbacks are required. An exception from the
// dispatcher becomes a 500 reply, and one from Send becomes KS_STATUS_ERROR, so none reaches the
// host.
uint32_t HttpExtensionProc(KsExtensionControlBlock* ecb) {
    if (!ecb || ecb->size < offsetof(KsExtensionControlBlock, bodyFile) || !ecb->GetServerVariable ||
        !ecb->SendResponseHeaders || !ecb->WriteClient)
        return KS_STATUS_ERROR;
    ks::THttpResponse response;
    try {
        response = ks::TWebDispatcher::Handle(ToRequest(ecb));
    } catch (const std::exception& e) {
        std::cerr << "kestrane: request " << (ecb->path ? ecb->path : "") << " failed: " << e.what() << std::endl;
        response = InternalError();
    } catch (...) {
        std::cerr << "kestrane: request " << (ecb->path ? ecb->path : "") << " failed" << std::endl;
        response = InternalError();
    }
    try {
        return Send(ecb, response) ? KS_STATUS_SUCCESS : KS_STATUS_ERROR;
    } catch (...) {
        return KS_STATUS_ERROR;
    }
}

// The sweeper is stopped first so that no sweep runs while the dispatcher stops. The result is 1
// when the dispatcher stopped and 0 when it raised.
int TerminateExtension(uint32_t /*flags*/) {
    Sweeper().Stop();
    try {
        ks::TWebDispatcher::Stop();
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "kestrane: stop failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "kestrane: stop failed" << std::endl;
    }
    return 0;
}

}  // extern "C"
