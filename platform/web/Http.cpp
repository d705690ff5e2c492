// Small pieces of HTTP: replies, cookies, request details, content types
// and response compression.
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/web/WebInternal.h"

namespace ks {

// Names are compared after lowering both sides, so "content-type" finds a header stored as
// "Content-Type". The first match wins, and a header that is absent gives an empty string.
std::string THttpResponse::Header(const std::string& name) const {
    const std::string wanted = web::LowerAscii(name);
    for (const auto& [key, value] : Headers)
        if (web::LowerAscii(key) == wanted) return value;
    return {};
}

// The result is a path with no scheme or host. An ApplicationPath of "/app" gives "/app/", and an
// empty one gives "/".
std::string ApplicationAddress(const TRequestInfo& info) {
    // Relative to the request's own scheme, host and port: those the
    // browser used, which a Host header or a forwarded host, checked by
    // nobody without --host-names, could only misstate.
    return info.ApplicationPath + "/";
}

namespace web {

namespace {

// Every text and HTML reply gets these three headers. no-store keeps the reply out of browser and
// proxy caches, and nosniff holds the browser to the declared type.
void AddCommonHeaders(THttpResponse& response, const std::string& contentType) {
    response.Headers.emplace_back("Content-Type", contentType);
    response.Headers.emplace_back("Cache-Control", "no-store");
    response.Headers.emplace_back("X-Content-Type-Options", "nosniff");
}

// The weight a browser gives an encoding in Accept-Encoding (0 when absent).
double EncodingWeight(const std::string& acceptEncoding, const std::string& coding) {
    // Trace for "gzip;q=0.5, *;q=0.2" with coding "deflate": "gzip" does not match, then "*" sets
    // weight to 0.2, so the result is 0.2. Asked for "gzip", the first item returns 0.5 at once.
    double weight = 0;
    size_t start = 0;
    // The test is <= rather than <, so the item after the last comma is still read. An empty
    // header yields one empty item and weight 0.
    while (start <= acceptEncoding.size()) {
        size_t end = acceptEncoding.find(',', start);
        if (end == std::string::npos) end = acceptEncoding.size();
        const std::string item = acceptEncoding.substr(start, end - start);
        const size_t semi = item.find(';');
        const std::string name = LowerAscii(Trim(item.substr(0, semi)));
        // A wildcard is taken only while no weight is set, and only its first positive q counts.
        // An entry naming the coding overrides it below.
        if (name == coding || (name == "*" && weight == 0)) {
            double q = 1;
            if (semi != std::string::npos) {
                const std::string param = LowerAscii(Trim(item.substr(semi + 1)));
                // A q that strtod cannot read gives 0. That counts the coding as refused.
                if (param.rfind("q=", 0) == 0) q = std::strtod(param.c_str() + 2, nullptr);
            }
            // An entry that names the coding outright wins over any wildcard, before or after it.
            if (name == coding) return q;
            weight = q;
        }
        start = end + 1;
    }
    return weight;
}

}  // namespace

// Each test matches a prefix of the lowered type, so parameters such as "; charset=utf-8" do not
// matter. Types like image/png or application/pdf fall outside these prefixes and are sent as they
// are.
bool WorthCompressing(const std::string& contentType) {
    const std::string type = LowerAscii(contentType);
    return type.rfind("text/", 0) == 0 || type.rfind("application/javascript", 0) == 0 ||
           type.rfind("application/json", 0) == 0 || type.rfind("image/svg+xml", 0) == 0;
}

namespace {

// A path of plain segments: "//" would make the prefix an address of
// another host ("//evil.example/...").
bool SafePathPrefix(const std::string& prefix) {
    // "/app" passes this test. "", "app" and "/app/../x" fail it.
    if (prefix.empty() || prefix[0] != '/' || prefix.find("..") != std::string::npos) return false;
    if (prefix.find("//") != std::string::npos) return false;
    // Only letters, digits, '/', '_', '-' and '.' are allowed. Quotes, spaces and percent escapes
    // never reach an address built from the prefix.
    return std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
               c == '-' || c == '.';
    });
}

}  // namespace

namespace {

// libdeflate compressors, kept for reuse: each holds its tables (hundreds of
// KiB), which a fresh one would set up for every reply. The pool holds as
// many per level as replies were ever compressed at once.
class TCompressorPool {
public:
    // Only idle compressors are freed here. One taken and not given back is not in the pool.
    ~TCompressorPool() {
        for (auto& [level, idle] : FIdle)
            for (libdeflate_compressor* c : idle) libdeflate_free_compressor(c);
    }
    // The lock covers only the pop from the idle list. A new compressor is allocated after the
    // lock is released, so other replies are not held up while its tables are built. The result is
    // null when libdeflate cannot allocate one.
    libdeflate_compressor* Take(int level) {
        {
            std::lock_guard lock(FMutex);
            std::vector<libdeflate_compressor*>& idle = FIdle[level];
            if (!idle.empty()) {
                libdeflate_compressor* c = idle.back();
                idle.pop_back();
                return c;
            }
        }
        return libdeflate_alloc_compressor(level);
    }
    // The caller gives back a compressor under the level it was taken at, because each one is
    // built for a single level.
    void Give(int level, libdeflate_compressor* c) {
        std::lock_guard lock(FMutex);
        FIdle[level].push_back(c);
    }

private:
    std::mutex FMutex;
    // An idle list is keyed by compression level. The first Take at a level creates that level's
    // empty list.
    std::map<int, std::vector<libdeflate_compressor*>> FIdle;
};

// The function-local static is built on first use, with thread-safe initialisation, and freed at
// program exit.
TCompressorPool& Compressors() {
    static TCompressorPool pool;
    return pool;
}

}  // namespace

// A negative level means the default, and any other level is held to 1..12. A level of 20 becomes
// 12, and 0 becomes 1.
bool Deflate(const std::string& input, const std::string& encoding, std::string& output, int level) {
    level = level < 0 ? kDefaultDeflateLevel : std::clamp(level, 1, 12);
    libdeflate_compressor* compressor = Compressors().Take(level);
    if (!compressor) return false;
    const bool gzip = encoding == "gzip";
    // The output is sized to libdeflate's worst-case bound for this input, so the compressed data
    // always has room.
    output.resize(gzip ? libdeflate_gzip_compress_bound(compressor, input.size())
                       : libdeflate_zlib_compress_bound(compressor, input.size()));
    const auto compress = gzip ? libdeflate_gzip_compress : libdeflate_zlib_compress;
    const size_t size = compress(compressor, input.data(), input.size(), output.data(), output.size());
    // The compressor goes back to the pool before the output is trimmed. It is not needed for the
    // resize.
    Compressors().Give(level, compressor);
    output.resize(size);
    // A size of 0 means libdeflate produced nothing. The output is then empty and the caller keeps
    // the body uncompressed.
    return size > 0;
}

// The result is empty when there is no controller, compression is off, or the type is not worth
// compressing. Otherwise the coding with the higher weight is chosen: "deflate, gzip;q=0.8" gives
// deflate 1 against gzip 0.8, so "deflate".
std::string AcceptedEncoding(const THttpRequest& request, const std::string& contentType) {
    const TIWServerControllerBase* controller = GServerController();
    if (!controller || !controller->CompressionEnabled || !WorthCompressing(contentType)) return {};
    const std::string accept = RequestHeader(request, "accept-encoding");
    const double gzip = EncodingWeight(accept, "gzip");
    const double deflate = EncodingWeight(accept, "deflate");
    // Both weights are 0 when there is no header, or when it refuses both codings. The body then
    // stays uncompressed.
    if (gzip <= 0 && deflate <= 0) return {};
    // gzip is chosen when the two weights tie.
    return gzip >= deflate ? "gzip" : "deflate";
}

THttpResponse TextResponse(int status, const std::string& text) {
    THttpResponse response;
    response.Status = status;
    AddCommonHeaders(response, "text/plain; charset=utf-8");
    response.Body = text;
    return response;
}

THttpResponse HtmlResponse(int status, std::string html, const std::string& referrerPolicy) {
    THttpResponse response;
    response.Status = status;
    AddCommonHeaders(response, "text/html; charset=utf-8");
    response.Headers.emplace_back("Referrer-Policy", referrerPolicy);
    response.Body = std::move(html);
    return response;
}

// A redirect carries no body or Content-Type. no-store stops the browser from reusing it for a
// later request.
THttpResponse RedirectResponse(int status, const std::string& location) {
    THttpResponse response;
    response.Status = status;
    response.Headers.emplace_back("Location", location);
    response.Headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// The lookup is an exact find, so callers pass the name already lowercased, as every call here
// does.
std::string RequestHeader(const THttpRequest& request, const std::string& lowerName) {
    const auto it = request.Headers.find(lowerName);
    return it == request.Headers.end() ? std::string() : it->second;
}

// Pairs are split at ';' and trimmed, and the name is compared case-sensitively. The value is
// everything after the first '=', so it may itself hold '='. "a=1; sid=xyz" with name "sid" gives
// "xyz". A missing cookie and an empty one both give "".
std::string CookieValue(const THttpRequest& request, const std::string& name) {
    const std::string cookies = RequestHeader(request, "cookie");
    size_t start = 0;
    while (start < cookies.size()) {
        size_t end = cookies.find(';', start);
        if (end == std::string::npos) end = cookies.size();
        const std::string pair = Trim(cookies.substr(start, end - start));
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        start = end + 1;
    }
    return {};
}

namespace {

// The last element of a forwarded header: each proxy on the way may add one,
// and the last comes from the proxy in front, the one the host trusts.
std::string LastForwarded(const THttpRequest& request, const std::string& lowerName) {
    const std::string value = RequestHeader(request, lowerName);
    const size_t comma = value.rfind(',');
    return Trim(comma == std::string::npos ? value : value.substr(comma + 1));
}

}  // namespace

TRequestInfo RequestInfoOf(const THttpRequest& request) {
    // Forwarded headers reach the library from a proxy the host trusts only.
    TRequestInfo info;
    // The connection counts as HTTPS when it was served over TLS, or when the last forwarded proto
    // says so in any letter case.
    const bool https = request.Https || LowerAscii(LastForwarded(request, "x-forwarded-proto")) == "https";
    info.Scheme = https ? "https" : "http";
    // A forwarded host takes precedence, and the Host header is used only when none was forwarded.
    info.Host = LastForwarded(request, "x-forwarded-host");
    if (info.Host.empty()) info.Host = RequestHeader(request, "host");
    std::string prefix = LastForwarded(request, "x-forwarded-prefix");
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // A prefix that fails the check is dropped whole, which leaves the application at the root
    // path.
    info.ApplicationPath = SafePathPrefix(prefix) ? prefix : std::string();
    info.RemoteAddr = request.RemoteAddr;
    info.Path = request.Path;
    info.CookieHeader = RequestHeader(request, "cookie");
    return info;
}

// Only 200 replies with a body held in memory are compressed. Replies streamed from a file are
// left as they are.
void CompressIfAccepted(const THttpRequest& request, THttpResponse& response) {
    if (response.Status != 200 || !response.BodyFile.empty()) return;
    // Bodies under 256 bytes are skipped. So are bodies that already carry a Content-Encoding, so
    // that nothing is encoded twice.
    if (response.Body.size() < 256 || !response.Header("Content-Encoding").empty()) return;
    const std::string encoding = AcceptedEncoding(request, response.Header("Content-Type"));
    if (encoding.empty()) return;
    std::string compressed;
    // Level 1 is the fastest. If compression fails, the body stays as it was and no encoding
    // headers are added.
    if (!Deflate(response.Body, encoding, compressed, 1)) return;
    response.Body = std::move(compressed);
    response.Headers.emplace_back("Content-Encoding", encoding);
    // Vary tells caches that the reply depends on Accept-Encoding, so they do not hand a
    // compressed body to a browser that refused one.
    response.Headers.emplace_back("Vary", "Accept-Encoding");
}

std::string ContentTypeForFile(const std::string& fileName) {
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "application/javascript; charset=utf-8"},
        {"mjs", "application/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"pdf", "application/pdf"},
        {"txt", "text/plain; charset=utf-8"},
        {"csv", "text/csv; charset=utf-8"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    };
    // A dot counts only after the last '/'. "dir.v2/readme" has no extension, while "Report.PDF"
    // gives "pdf", matched after lowering.
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string ext = LowerAscii(fileName.substr(dot + 1));
        for (const auto& [e, type] : types)
            if (ext == e) return type;
    }
    // A name with no extension, or one missing from the table, gets the generic binary type.
    return "application/octet-stream";
}

}  // namespace web
}  // namespace ks
