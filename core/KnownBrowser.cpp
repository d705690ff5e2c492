/*
 * Makes and checks signed cookies that mark a browser on which a user of a company was known,
 * keyed by an HMAC-SHA256 secret. The constructor takes the secret from a file shared across
 * processes and restarts, making the file when it is absent, or else uses a random secret for this
 * run only. CookieName gives each company and user a cookie name that shows neither. CookieValue
 * stamps the company, the user in hex and the day, then signs them. Vouches checks a returned
 * value against the same company, user and a window of days, and BrowserKey keeps only the
 * signature.
 */
#include "core/KnownBrowser.h"

#include <Poco/DigestEngine.h>
#include <Poco/HMACEngine.h>
#include <Poco/SHA2Engine.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

namespace ks {

namespace {

// What HMACEngine asks of its hash.
struct TSha256 : Poco::SHA2Engine {
    // 64 and 32 are SHA-256's block and digest sizes in bytes.
    enum { BLOCK_SIZE = 64, DIGEST_SIZE = 32 };
    TSha256() : Poco::SHA2Engine(SHA_256) {}
};

// 32 random bytes, kept as 64 lowercase hex digits.
constexpr size_t kSecretBytes = 32;
constexpr size_t kNameDigits = 16;

std::string Hex(const std::string& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool IsHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string RandomSecret() {
    std::string bytes(kSecretBytes, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Exception("No random bytes for the sign-in secret");
        got += static_cast<size_t>(n);
    }
    return Hex(bytes);
}

// The secret in the file, "" when it holds none.
std::string ReadSecret(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    // Room for 64 digits, a newline and one more byte; a single read must give at least 64 bytes,
    // and those 64 must all be lowercase hex.
    char buffer[2 * kSecretBytes + 2];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < static_cast<ssize_t>(2 * kSecretBytes)) return {};
    std::string secret(buffer, 2 * kSecretBytes);
    return IsHex(secret) ? secret : std::string();
}

// The secret of the file: read, else made; "" when neither works.
std::string FileSecret(const std::string& file) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (std::string secret = ReadSecret(file); !secret.empty()) return secret;
        // O_EXCL lets only one process create the file; EEXIST means the file exists, maybe still
        // being written, so it is read again after 20 ms, up to three tries.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno != EEXIST) break;
            // Another process is writing it: read again in a moment.
            ::usleep(20000);
            continue;
        }
        const std::string secret = RandomSecret();
        const std::string text = secret + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const bool closed = ::close(fd) == 0;
        if (written && closed) return secret;
        ::unlink(file.c_str());
        break;
    }
    std::cerr << "kestrane: cannot read or make the sign-in secret " << file << ": " << std::strerror(errno)
              << "; browsers are known until the next start only" << std::endl;
    return {};
}

// Trimmed and lower-cased, so "Bob " and "bob" get the same name and value.
std::string UserText(const std::string& userId) { return LowerCase(Trim(userId)); }

int DayOf(TDateTime when) { return static_cast<int>(std::floor(when)); }

}  // namespace

TKnownBrowsers::TKnownBrowsers(const std::string& secretFile) {
    if (!secretFile.empty()) secret_ = FileSecret(secretFile);
    if (secret_.empty()) secret_ = RandomSecret();
}

std::string TKnownBrowsers::Sign(const std::string& text) const {
    Poco::HMACEngine<TSha256> hmac(secret_);
    hmac.update(text);
    return Poco::DigestEngine::digestToHex(hmac.digest());
}

std::string TKnownBrowsers::CookieName(int companyNumber, const std::string& userId) const {
    // Only the first 16 hex digits of the signature are used.
    return "KSKNOWN" + Sign("name\n" + std::to_string(companyNumber) + "\n" + UserText(userId)).substr(0, kNameDigits);
}

std::string TKnownBrowsers::CookieValue(int companyNumber, const std::string& userId, TDateTime now) const {
    // E.g. company 7, user "ab" and day 100 give "7.6162.100", then a dot and 64 hex digits.
    const std::string fields = std::to_string(companyNumber) + "." + Hex(UserText(userId)) + "." +
                               std::to_string(DayOf(now));
    return fields + "." + Sign("known\n" + fields);
}

bool TKnownBrowsers::Vouches(const std::string& value, int companyNumber, const std::string& userId,
                             TDateTime now) const {
    // The last dot splits the fields from the signature; the user part is hex and holds no dot.
    const size_t dot = value.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string fields = value.substr(0, dot);
    const std::string prefix = std::to_string(companyNumber) + "." + Hex(UserText(userId)) + ".";
    // The prefix ends in a dot, so company 7 never matches a value of company 70.
    if (fields.compare(0, prefix.size(), prefix) != 0) return false;
    int day = 0;
    if (!TryStrToInt(fields.substr(prefix.size()), day)) return false;
    const int today = DayOf(now);
    // A day one ahead of today is accepted, to allow for clock differences; a day older than
    // kMaxAgeDays is not.
    if (day > today + 1 || today - day > kMaxAgeDays) return false;
    // Compared in constant time: the signature is the secret's to give.
    const std::string expected = Sign("known\n" + fields);
    const std::string given = value.substr(dot + 1);
    // A signature of another length fails before the byte loop.
    if (given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

std::string TKnownBrowsers::BrowserKey(const std::string& value) {
    const size_t dot = value.rfind('.');
    return dot == std::string::npos ? value : value.substr(dot + 1);
}

}  // namespace ks
