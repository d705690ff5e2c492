// Files of the content folder under "/files/": nothing outside the folder,
// no listings, and the per-user folders only to their signed-in owner.
// Browsers revalidate with ETag and Last-Modified; versioned addresses are
// kept for a year; text is compressed once per version of a file; large
// files go out in chunks, whole or as one byte range.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "platform/web/WebInternal.h"

namespace ks::web {

namespace {

// Larger files are sent in chunks from the file.
constexpr uint64_t kInMemoryBytes = 256u * 1024u;
// Text up to this size is compressed once and the result kept.
constexpr uint64_t kCachedTextBytes = 2u * 1024u * 1024u;
constexpr size_t kCacheBytes = 32u * 1024u * 1024u;

// Folders whose second segment is the id of the one user allowed to read them.
bool IsPerUserFolder(const std::string& segment) { return segment == "reports" || segment == "user_images"; }

bool SplitSafePath(const std::string& path, std::vector<std::string>& segments) {
    segments.clear();
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (char c : segment) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == 0x7F || c == '\\' || c == ':') return false;
        }
        segments.push_back(segment);
        start = end + 1;
    }
    return !segments.empty();
}

// Size and modification time, so that any change of the file changes it:
// both in lower-case hex, "size-nanoseconds". Made for every content file a
// page names, so without a format string.
std::string VersionOf(const struct stat& info) {
    char text[48];
    char* end = text + sizeof text;
    char* at = std::to_chars(text, end, static_cast<unsigned long long>(info.st_size), 16).ptr;
    *at++ = '-';
    at = std::to_chars(at, end,
                       static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ull +
                           static_cast<unsigned long long>(info.st_mtim.tv_nsec),
                       16)
             .ptr;
    return std::string(text, at);
}

std::string HttpDate(time_t t) {
    struct tm utc {};
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// -1 when the text is no HTTP date.
time_t ParseHttpDate(const std::string& text) {
    struct tm utc {};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    if (!end || *end) return -1;
    return timegm(&utc);
}

std::string QueryValue(const std::string& query, const std::string& name) {
    for (const auto& [key, value] : ParseUrlEncoded(query))
        if (key == name) return value;
    return {};
}

// Whether an If-None-Match list names one of the reply's tags.
bool NoneMatchHits(const std::string& header, const std::vector<std::string>& tags) {
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(',', start);
        if (end == std::string::npos) end = header.size();
        std::string tag = Trim(header.substr(start, end - start));
        if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
        if (tag == "*") return true;
        for (const std::string& ours : tags)
            if (tag == ours) return true;
        start = end + 1;
    }
    return false;
}

// One range "bytes=a-b", "bytes=a-" or "bytes=-n" inside size bytes. False
// for anything else (several ranges included), which is answered whole;
// satisfiable tells a range past the end.
bool ParseRange(const std::string& header, uint64_t size, uint64_t& first, uint64_t& last, bool& satisfiable) {
    satisfiable = true;
    static const std::string prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0 || header.find(',') != std::string::npos) return false;
    const std::string spec = Trim(header.substr(prefix.size()));
    const size_t dash = spec.find('-');
    if (dash == std::string::npos) return false;
    auto number = [](const std::string& text, uint64_t& value) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && ec == std::errc() && end == text.data() + text.size();
    };
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    uint64_t x = 0, y = 0;
    if (a.empty()) {
        if (!number(b, y)) return false;
        if (y == 0 || size == 0) return satisfiable = false, true;
        first = y >= size ? 0 : size - y;
        last = size - 1;
        return true;
    }
    if (!number(a, x) || (!b.empty() && (!number(b, y) || y < x))) return false;
    if (x >= size) return satisfiable = false, true;
    first = x;
    last = b.empty() || y >= size ? size - 1 : y;
    return true;
}

bool ReadPart(const std::string& path, uint64_t offset, uint64_t length, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.resize(length);
    uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return done == length;
}

// The compressed text of files by path, version and encoding, made once.
class TCompressedFiles {
public:
    std::shared_ptr<const std::string> Get(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second;
    }
    void Put(const std::string& key, std::shared_ptr<const std::string> value) {
        std::lock_guard lock(mutex_);
        // Old versions of files stay until the cache is full; then it starts afresh.
        if (bytes_ + value->size() > kCacheBytes) {
            entries_.clear();
            bytes_ = 0;
        }
        bytes_ += value->size();
        entries_[key] = std::move(value);
    }

private:
    std::mutex mutex_;  // guards entries_ and bytes_
    std::unordered_map<std::string, std::shared_ptr<const std::string>> entries_;
    size_t bytes_ = 0;
};

TCompressedFiles& CompressedFiles() {
    static TCompressedFiles cache;
    return cache;
}

}  // namespace

THttpResponse ServeContentFile(const THttpRequest& request, const std::string& relativePath, int userId,
                               bool headOnly) {
    const TIWServerControllerBase* controller = GServerController();
    if (!controller) return TextResponse(503, "Service Unavailable\n");

    // The request's path comes decoded; decoding it again would refuse (or
    // misread) names with a '%' of their own.
    std::vector<std::string> segments;
    if (!SplitSafePath(relativePath, segments)) return TextResponse(404, "Not Found\n");

    const std::string filesRoot = controller->ContentPath + "files";
    std::string allowedRoot = filesRoot;
    const bool perUser = IsPerUserFolder(segments[0]);
    if (perUser) {
        if (segments.size() < 3) return TextResponse(404, "Not Found\n");
        // The folder's name is the owner's id written as the program writes it.
        if (userId <= 0 || segments[1] != std::to_string(userId)) return TextResponse(403, "Forbidden\n");
        allowedRoot = filesRoot + "/" + segments[0] + "/" + segments[1];
    }

    // The real path must stay inside the allowed folder, also through links.
    const std::string real = ResolveInside(allowedRoot, filesRoot + "/" + relativePath);
    struct stat info {};
    if (real.empty() || stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return TextResponse(404, "Not Found\n");
    // The file as served is the version pages name from now on.
    if (!perUser) NoteFileStat(filesRoot + "/" + relativePath, info);
    const auto size = static_cast<uint64_t>(info.st_size);
    const std::string version = VersionOf(info);
    const std::string contentType = ContentTypeForFile(real);
    const std::string encoding = AcceptedEncoding(request, contentType);
    const std::string etag = "\"" + version + "\"";
    const std::string encodedTag = "\"" + version + "-" + encoding + "\"";

    THttpResponse response;
    response.Headers.emplace_back("Content-Type", contentType);
    const bool versioned = !perUser && QueryValue(request.Query, "v") == version;
    response.Headers.emplace_back("Cache-Control", perUser    ? "private, no-store"
                                                   : versioned ? "public, max-age=31536000, immutable"
                                                               : "no-cache");
    response.Headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.Headers.emplace_back("Last-Modified", HttpDate(info.st_mtim.tv_sec));
    response.Headers.emplace_back("Accept-Ranges", "bytes");
    if (WorthCompressing(contentType)) response.Headers.emplace_back("Vary", "Accept-Encoding");

    // Conditional requests: the tag decides when the browser sends one.
    const auto noneMatch = request.Headers.find("if-none-match");
    const std::string modifiedSince = RequestHeader(request, "if-modified-since");
    const bool unchanged = noneMatch != request.Headers.end()
                               ? NoneMatchHits(noneMatch->second, {etag, encodedTag})
                               : !modifiedSince.empty() && ParseHttpDate(modifiedSince) >= info.st_mtim.tv_sec;
    if (unchanged) {
        response.Status = 304;
        response.Headers.emplace_back("ETag", encoding.empty() ? etag : encodedTag);
        return response;
    }

    // One byte range of the file as it is stored, unless If-Range names
    // another version.
    const std::string range = RequestHeader(request, "range");
    const std::string ifRange = RequestHeader(request, "if-range");
    uint64_t first = 0, last = 0;
    bool satisfiable = true;
    if (!range.empty() && (ifRange.empty() || ifRange == etag) &&
        ParseRange(range, size, first, last, satisfiable)) {
        response.Headers.emplace_back("ETag", etag);
        if (!satisfiable) {
            response.Status = 416;
            response.Headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return response;
        }
        response.Status = 206;
        response.Headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                           "/" + std::to_string(size));
        const uint64_t length = last - first + 1;
        if (headOnly) return response;
        if (length > kInMemoryBytes) {
            response.BodyFile = real;
            response.BodyFileOffset = first;
            response.BodyFileLength = length;
        } else if (!ReadPart(real, first, length, response.Body)) {
            return TextResponse(404, "Not Found\n");
        }
        return response;
    }

    if (!encoding.empty() && size <= kCachedTextBytes) {
        // Small text: compressed once per version and kept.
        response.Headers.emplace_back("ETag", encodedTag);
        response.Headers.emplace_back("Content-Encoding", encoding);
        if (headOnly) return response;
        const std::string key = real + "\n" + encodedTag;
        std::shared_ptr<const std::string> compressed = CompressedFiles().Get(key);
        if (!compressed) {
            std::string plain, packed;
            if (!ReadPart(real, 0, size, plain)) return TextResponse(404, "Not Found\n");
            if (!Deflate(plain, encoding, packed)) return TextResponse(500, "Internal Server Error\n");
            compressed = std::make_shared<const std::string>(std::move(packed));
            CompressedFiles().Put(key, compressed);
        }
        response.Body = *compressed;
        return response;
    }
    if (!encoding.empty()) {
        // Large text: compressed while it is sent.
        const std::string gzipTag = "\"" + version + "-gzip\"";
        response.Headers.emplace_back("ETag", gzipTag);
        response.Headers.emplace_back("Content-Encoding", "gzip");
        if (headOnly) return response;
        response.BodyFile = real;
        response.BodyFileLength = size;
        response.BodyFileGzip = true;
        return response;
    }
    response.Headers.emplace_back("ETag", etag);
    if (headOnly) return response;
    if (size > kInMemoryBytes) {
        response.BodyFile = real;
        response.BodyFileLength = size;
    } else if (!ReadPart(real, 0, size, response.Body)) {
        return TextResponse(404, "Not Found\n");
    }
    return response;
}

namespace {

struct TFileStat {
    std::chrono::steady_clock::time_point Taken;
    bool Regular = false;
    struct stat Info {};
    std::string Version;  // of a regular file, made once per stat
};

constexpr std::chrono::seconds kStatLife{1};

std::shared_mutex gStatsMutex;  // guards gStats
std::unordered_map<std::string, TFileStat> gStats;

void KeepFileStat(const std::string& path, bool regular, const struct stat& info) {
    TFileStat entry{std::chrono::steady_clock::now(), regular, info, regular ? VersionOf(info) : std::string()};
    std::unique_lock lock(gStatsMutex);
    // Paths come from the program's own pages, a bounded set; the bound
    // only guards against a page naming files without end.
    if (gStats.size() >= 4096 && gStats.find(path) == gStats.end()) gStats.clear();
    gStats[path] = std::move(entry);
}

// Appends the version of the regular file at path to out, from a stat at
// most kStatLife old; false when the path names no regular file.
bool AppendRecentVersion(const std::string& path, std::string& out) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::shared_lock lock(gStatsMutex);
        const auto it = gStats.find(path);
        if (it != gStats.end() && now - it->second.Taken < kStatLife) {
            if (!it->second.Regular) return false;
            out += it->second.Version;
            return true;
        }
    }
    struct stat info {};
    if (!RecentFileStat(path, info)) return false;
    out += VersionOf(info);
    return true;
}

}  // namespace

bool RecentFileStat(const std::string& path, struct stat& info) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::shared_lock lock(gStatsMutex);
        const auto it = gStats.find(path);
        if (it != gStats.end() && now - it->second.Taken < kStatLife) {
            info = it->second.Info;
            return it->second.Regular;
        }
    }
    const bool regular = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    KeepFileStat(path, regular, info);
    return regular;
}

void NoteFileStat(const std::string& path, const struct stat& info) { KeepFileStat(path, S_ISREG(info.st_mode), info); }

namespace {

// Appends "../files/<relativePath>", with "?v=<version>" when the file exists.
void AppendVersionedFileUrl(std::string& out, std::string_view relativePath, const std::string& filesRoot,
                            std::string& path) {
    out += "../files/";
    out += relativePath;
    if (filesRoot.empty() || relativePath.find("..") != std::string_view::npos) return;
    path.assign(filesRoot);
    path += relativePath;
    const size_t before = out.size();
    out += "?v=";
    if (!AppendRecentVersion(path, out)) out.resize(before);
}

std::string FilesRoot() {
    const TIWServerControllerBase* controller = GServerController();
    return controller ? controller->ContentPath + "files/" : std::string();
}

}  // namespace

std::string VersionedFileUrl(const std::string& relativePath) {
    std::string url, path;
    AppendVersionedFileUrl(url, relativePath, FilesRoot(), path);
    return url;
}

std::string WithFileVersions(const std::string& html) {
    static const std::string marker = "=\"../files/";
    std::string out, root, path;
    size_t at = 0, hit = 0;
    while ((hit = html.find(marker, hit)) != std::string::npos) {
        const size_t start = hit + 2, end = html.find('"', start);
        if (end == std::string::npos) break;
        const bool attribute = (hit >= 3 && html.compare(hit - 3, 3, "src") == 0) ||
                               (hit >= 4 && html.compare(hit - 4, 4, "href") == 0);
        const std::string_view url = std::string_view(html).substr(start, end - start);
        hit = end;
        if (!attribute || url.find_first_of("?#") != std::string_view::npos) continue;
        if (out.empty()) {
            out.reserve(html.size() + 512);
            root = FilesRoot();
        }
        out.append(html, at, start - at);
        AppendVersionedFileUrl(out, url.substr(9), root, path);
        at = end;
    }
    if (at == 0) return html;
    out.append(html, at, std::string::npos);
    return out;
}

}  // namespace ks::web
