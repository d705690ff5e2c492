// Files of the content folder under "/files/": nothing outside the folder,
// no listings, and the per-user folders only to their signed-in owner.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/web/WebInternal.h"

namespace ks::web {

namespace {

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

}  // namespace

THttpResponse ServeContentFile(const std::string& relativePath, int userId, bool headOnly) {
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

    std::ifstream in(real, std::ios::binary);
    if (!in) return TextResponse(404, "Not Found\n");
    THttpResponse response;
    response.Headers.emplace_back("Content-Type", ContentTypeForFile(real));
    response.Headers.emplace_back("Cache-Control", perUser ? "private, no-store" : "no-cache");
    response.Headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (!headOnly) response.Body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return response;
}

}  // namespace ks::web
