// The rolling-key scrambling of the database credentials in "data.ini".
#include <cstdio>
#include <cstdlib>

#include "core/KSUtils.h"

namespace ks {

namespace {

// Built-in key; a site may choose its own through the environment, and then
// kestrane-scramble must run with the same values.
constexpr uint16_t kDefaultInitialKey = 0x4B7D;  // 19325
// The defaults apply to each of the three parts on its own: any one part may come from the
// environment while the others keep their defaults.
constexpr uint16_t kDefaultMultiplier = 0x9E37;  // 40503
constexpr uint16_t kDefaultAddend = 0x3A61;      // 14945

// Returns fallback only when the variable is unset; a value that is set but empty throws. For
// example, "0x1F" and "31" both give 31, while "0x" alone is read as decimal and fails on the x.
uint16_t KeyFromEnvironment(const char* name, uint16_t fallback) {
    const char* raw = std::getenv(name);
    if (!raw) return fallback;
    const std::string text(raw);
    bool ok = !text.empty();
    unsigned long value = 0;
    if (ok) {
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::string digits = hex ? text.substr(2) : text;
        for (char c : digits) {
            const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!digit) ok = false;
        }
        // A limit of six digits keeps strtoul well inside unsigned long before the 65535 check;
        // "70000" passes the length test and is then rejected.
        if (ok && digits.size() <= 6) {
            value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
            ok = value <= 0xFFFF;
        } else {
            ok = false;
        }
    }
    if (!ok)
        throw Exception(std::string(name) + " is \"" + text +
                        "\", which is not a number from 0 to 65535 (decimal, or hexadecimal after 0x)");
    return static_cast<uint16_t>(value);
}

// Adds in 32 bits, multiplies and then truncates to 16 bits, so the key runs modulo 65536. With
// key 1, b 0, multiplier 3 and addend 5, the result is 8.
uint16_t Advance(uint16_t key, uint32_t b, const TScrambleKey& k) {
    return static_cast<uint16_t>((static_cast<uint32_t>(key) + b) * k.Multiplier + k.Addend);
}

}  // namespace

TScrambleKey ScrambleKeyFromEnvironment() {
    return TScrambleKey{KeyFromEnvironment("KESTRANE_SCRAMBLE_KEY", kDefaultInitialKey),
                        KeyFromEnvironment("KESTRANE_SCRAMBLE_MULTIPLIER", kDefaultMultiplier),
                        KeyFromEnvironment("KESTRANE_SCRAMBLE_ADDEND", kDefaultAddend)};
}

// Only the high byte of the key scrambles each character. The key then advances with the scrambled
// byte just read, which is the same byte ScrambleSetting advances with, so both walk the same key
// sequence.
std::string DescrambleSetting(const std::string& value, const TScrambleKey& key) {
    // The stored values were made with one advancing round before the first
    // character, as if a character of code 0 had been read.
    uint16_t k = Advance(key.InitialKey, 0, key);
    std::string out;
    for (uint32_t cp : Utf8ToCodePoints(value)) {
        // A code point above 255 keeps only its low byte.
        const uint32_t b = cp & 0xFFu;
        AppendUtf8(out, b ^ (k >> 8));
        k = Advance(k, b, key);
    }
    return out;
}

// The multiplier and addend still come from the environment, so this overload can throw as
// KeyFromEnvironment does.
std::string DescrambleSetting(const std::string& value, uint16_t key) {
    TScrambleKey k = ScrambleKeyFromEnvironment();
    k.InitialKey = key;
    return DescrambleSetting(value, k);
}

std::string ScrambleSetting(const std::string& plain, const TScrambleKey& key) {
    uint16_t k = Advance(key.InitialKey, 0, key);
    std::string out;
    for (uint32_t p : Utf8ToCodePoints(plain)) {
        // Codes above 255 are refused because descrambling keeps only the low byte.
        if (p > 0xFF) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(p));
            throw Exception(std::string("The value holds the character ") + code +
                            ", which cannot be scrambled: only codes 0 to 255 are possible");
        }
        const uint32_t c = p ^ (k >> 8);
        AppendUtf8(out, c);
        k = Advance(k, c, key);
    }
    return out;
}

}  // namespace ks
