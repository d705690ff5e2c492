// Session and page secrets from the operating system's generator, and the
// checks that keep names from the browser out of paths.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/web/WebInternal.h"

namespace ks::web {

// Fills the buffer from getrandom in a loop, since one call may return fewer bytes than asked;
// EINTR retries and any other failure throws. Each byte becomes two lower-case hex digits, high
// nibble first, so 2 bytes give 4 characters.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t filled = 0;
    while (filled < bytes) {
        const ssize_t n = getrandom(raw.data() + filled, bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception("The system's random generator failed");
        }
        filled += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

namespace {

// One shared value for StartId and NewStartId, read and written through an atomic.
std::atomic<uint32_t>& StartIdValue() {
    static std::atomic<uint32_t> value{0};
    return value;
}

}  // namespace

std::string StartId() {
    char hex[9];
    // Zero-padded to eight digits, so 0x1a prints as "0000001a".
    std::snprintf(hex, sizeof hex, "%08x", StartIdValue().load());
    return hex;
}

// Four random bytes make eight hex digits, which always fit a uint32_t.
void NewStartId() { StartIdValue() = static_cast<uint32_t>(std::stoul(RandomHex(4), nullptr, 16)); }

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
    // Equal lengths run the whole loop whatever the first mismatch, because each byte's XOR is
    // ORed into diff.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Accepts 1 to 200 letters, digits or underscores, not starting with a digit. The match is
// case-sensitive, so "ks_grid" fails and "Ks_grid" passes.
bool ValidControlName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    // The layer's own fields and elements.
    static const char* const reserved[] = {"ksExtra", "ksForm", "ksReply", "ksReplyData",
                                           "ksLoading", "ksInit", "ksTerminateMessage"};
    for (const char* id : reserved)
        if (name == id) return false;
    return name.rfind("ks_", 0) != 0;
}

bool SafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    // Refuses any "..", even inside a name such as "a..b".
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

std::string ResolveInside(const std::string& root, const std::string& path) {
    // realpath follows links and "..", and fails for missing paths, which gives an empty result.
    std::unique_ptr<char, decltype(&std::free)> rootReal(realpath(root.c_str(), nullptr), &std::free);
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!rootReal || !real) return {};
    std::string base = rootReal.get();
    const std::string resolved = real.get();
    if (resolved == base) return resolved;
    // The slash stops root "/data/files" from accepting "/data/files2/x".
    if (base.empty() || base.back() != '/') base += '/';
    return resolved.compare(0, base.size(), base) == 0 ? resolved : std::string();
}

}  // namespace ks::web
