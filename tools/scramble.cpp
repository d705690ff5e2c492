// kestrane-scramble VALUE: prints the scrambled form of a database user name
// or password for the "User_Name=" and "Password=" lines of data.ini. The
// key comes from the same environment variables the library reads.
#include <iostream>
#include <string>

#include "core/KSUtils.h"

namespace {

int Fail(const std::string& message) {
    std::cerr << "kestrane-scramble: " << message << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kestrane-scramble VALUE\n"
                     "Prints VALUE scrambled for the User_Name= or Password= line of data.ini.\n"
                     "The key is taken from KESTRANE_SCRAMBLE_KEY, KESTRANE_SCRAMBLE_MULTIPLIER and\n"
                     "KESTRANE_SCRAMBLE_ADDEND (decimal or 0x-hex), else the built-in values.\n";
        return 2;
    }
    const std::string plain = argv[1];
    try {
        // The library reads at most 255 characters of a value.
        if (ks::Utf8Length(plain) > 255) return Fail("the value is longer than 255 characters");
        const ks::TScrambleKey key = ks::ScrambleKeyFromEnvironment();
        const std::string scrambled = ks::ScrambleSetting(plain, key);
        // The value must survive as the rest of one line of an ini file.
        const std::vector<uint32_t> chars = ks::Utf8ToCodePoints(scrambled);
        for (uint32_t c : chars)
            if (c == '\r' || c == '\n' || c == 0)
                return Fail("the scrambled form holds a line break or NUL character and cannot be written to "
                            "data.ini; choose another value or another key");
        if (!chars.empty() && (chars.front() <= ' ' || chars.back() <= ' '))
            return Fail("the scrambled form begins or ends with a blank and cannot be written to data.ini; "
                        "choose another value or another key");
        std::cout << scrambled << "\n";
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
