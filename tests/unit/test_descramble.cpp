// The scrambling of the database credentials and the kestrane-scramble tool.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "core/KSUtils.h"

// Passed to posix_spawn, so the tool sees this process's environment, including the changes
// ScopedEnv makes.
extern char** environ;

using namespace ks;

namespace {

// The key that ScrambleKeyFromEnvironment returns when none of the three variables is set, as
// KeyFromTheEnvironment checks.
const TScrambleKey kDefaultKey{0x4B7D, 0x9E37, 0x3A61};

// Sets or removes an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // Saves any old value before overwriting it. A null value removes the variable instead of
    // setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the saved value, or removes the variable if it was unset before.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    // Empty when the variable was unset before construction.
    std::optional<std::string> old_;
};

// Removes all three key variables, so the built-in key is in force. The members restore the old
// values in reverse order when the object goes out of scope.
struct DefaultKeyEnv {
    ScopedEnv key{"KESTRANE_SCRAMBLE_KEY", nullptr};
    ScopedEnv mult{"KESTRANE_SCRAMBLE_MULTIPLIER", nullptr};
    ScopedEnv add{"KESTRANE_SCRAMBLE_ADDEND", nullptr};
};

// Scrambled settings are text whose characters carry byte codes, so the test vectors are built
// from code points and stored as UTF-8.
std::string Chars(std::initializer_list<uint32_t> codes) { return CodePointsToUtf8(std::vector<uint32_t>(codes)); }

TEST(Descramble, RoundTrips) {
    // The keys include a zero multiplier and addend, and all-ones values that wrap around 16 bits.
    const TScrambleKey keys[] = {kDefaultKey, {0, 1, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, {12345, 3, 7}};
    const std::string values[] = {"", "a", "kestrane_app", "P@ss w0rd!;=[]", "\xC3\x84\xC3\xB6\xC3\xBF" /* Äöÿ */,
                                  std::string(255, 'x')};
    for (const auto& key : keys)
        for (const auto& plain : values) {
            const std::string scrambled = ScrambleSetting(plain, key);
            // Scrambling keeps the number of characters, not of bytes: a character's code may
            // cross 127 and change its UTF-8 length.
            EXPECT_EQ(Utf8Length(scrambled), Utf8Length(plain));
            EXPECT_EQ(DescrambleSetting(scrambled, key), plain) << plain << " key " << key.InitialKey;
        }
}

TEST(Descramble, KnownVectorNeedsTheFirstAdvancingRound) {
    // The scrambled form of "kestrane" under the default key.
    const std::string stored = Chars({0xF3, 0x40, 0x52, 0xB7, 0x8C, 0xCB, 0x0B, 0x47});
    EXPECT_EQ(DescrambleSetting(stored, kDefaultKey), "kestrane");
    EXPECT_EQ(ScrambleSetting("kestrane", kDefaultKey), stored);

    // The same steps without the round before the first character.
    uint16_t key = kDefaultKey.InitialKey;
    std::string withoutRound;
    // Each stored character is XORed with the key's high byte. The key then advances using the
    // stored character, the multiplier and the addend, wrapping to 16 bits.
    for (uint32_t b : Utf8ToCodePoints(stored)) {
        AppendUtf8(withoutRound, b ^ (key >> 8));
        key = static_cast<uint16_t>((key + b) * kDefaultKey.Multiplier + kDefaultKey.Addend);
    }
    // Without the advance before the first character, the key is out of step from the start, and
    // the text decodes to something else.
    EXPECT_NE(withoutRound, "kestrane");
}

TEST(Descramble, OneCharacterAndLowBytes) {
    // A single character is enough to exercise the first advancing round.
    const std::string one = DescrambleSetting(Chars({0xF9}), kDefaultKey);
    EXPECT_EQ(one, "a");
    // Only the low byte of a character counts: U+0141 reads as U+0041.
    EXPECT_EQ(DescrambleSetting("\xC5\x81", kDefaultKey), DescrambleSetting("A", kDefaultKey));
    // Every output character is a code from 0 to 255.
    for (uint32_t c : Utf8ToCodePoints(DescrambleSetting("\xE2\x82\xAC\xF0\x9F\x98\x80zz", kDefaultKey)))
        EXPECT_LE(c, 255u);
    EXPECT_THROW(ScrambleSetting("\xE2\x82\xAC", kDefaultKey), Exception);  // the euro sign has no low-byte form
}

TEST(Descramble, KeyFromTheEnvironment) {
    {
        DefaultKeyEnv clean;
        // With the three variables removed, every part of the key comes from the defaults.
        const TScrambleKey k = ScrambleKeyFromEnvironment();
        EXPECT_EQ(k.InitialKey, kDefaultKey.InitialKey);
        EXPECT_EQ(k.Multiplier, kDefaultKey.Multiplier);
        EXPECT_EQ(k.Addend, kDefaultKey.Addend);
        // The key-only overload takes its multiplier and addend from the environment, which here
        // are the defaults.
        EXPECT_EQ(DescrambleSetting(Chars({0xF9}), kDefaultKey.InitialKey), "a");
    }
    {
        DefaultKeyEnv clean;
        // The key is given in hex and the multiplier in decimal; the addend stays unset and keeps
        // its default.
        ScopedEnv key("KESTRANE_SCRAMBLE_KEY", "0x10");
        ScopedEnv mult("KESTRANE_SCRAMBLE_MULTIPLIER", "65535");
        const TScrambleKey k = ScrambleKeyFromEnvironment();
        EXPECT_EQ(k.InitialKey, 16);
        EXPECT_EQ(k.Multiplier, 65535);
        EXPECT_EQ(k.Addend, kDefaultKey.Addend);
        // The key-only overload uses the multiplier and addend in force.
        const std::string scrambled = ScrambleSetting("abc", k);
        EXPECT_EQ(DescrambleSetting(scrambled, uint16_t{16}), "abc");
    }
    // Values beyond 16 bits, not numeric, empty, a bare hex prefix, negative, and with a trailing
    // blank are each refused, with the variable's name in the message.
    for (const char* bad : {"65536", "abc", "", "0x", "-1", "12 "}) {
        DefaultKeyEnv clean;
        ScopedEnv key("KESTRANE_SCRAMBLE_ADDEND", bad);
        try {
            ScrambleKeyFromEnvironment();
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("KESTRANE_SCRAMBLE_ADDEND"), std::string::npos) << e.what();
        }
    }
}

// ---------------------------------------------------------------- the tool

struct ToolResult {
    // -1 when the pipe or the spawn fails, or when the child did not exit normally.
    int exitCode;
    std::string out;
};

// Runs ./kestrane-scramble from the working directory with the value as its only argument. The
// child's standard output is collected and its standard error is discarded.
ToolResult RunTool(const std::string& value) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {-1, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes the child's standard output; the child closes its copy of the
    // read end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
    std::string path = "./kestrane-scramble";
    char* argv[] = {path.data(), const_cast<char*>(value.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading. Otherwise the read would never see end of
    // file, because a writer would still be open.
    close(pipeFds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    // With a failed spawn there is no child to wait for; the pipe is still drained and closed
    // first.
    if (rc != 0) return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports -1 rather than a status.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ScrambleTool, PrintsTheScrambledForm) {
    DefaultKeyEnv clean;
    const ToolResult r = RunTool("kestrane");
    ASSERT_EQ(r.exitCode, 0);
    // The tool prints the scrambled form followed by a line feed.
    EXPECT_EQ(r.out, ScrambleSetting("kestrane", kDefaultKey) + "\n");
}

TEST(ScrambleTool, RefusesValuesThatCannotStandOnOneLine) {
    DefaultKeyEnv clean;
    // Plain first characters that scramble to a line feed, a carriage
    // return and a leading blank.
    const uint16_t firstKey =
        static_cast<uint16_t>(kDefaultKey.InitialKey * kDefaultKey.Multiplier + kDefaultKey.Addend);
    for (uint32_t target : {0x0Au, 0x0Du, 0x20u}) {
        // XORing the target with the key's high byte gives the plain character that scrambles to
        // that target; the 'x' keeps the value longer than one character.
        const std::string value = Chars({target ^ (firstKey >> 8), 'x'});
        EXPECT_EQ(RunTool(value).exitCode, 2) << target;
    }
    // One character more than the 255 that RoundTrips scrambles; the tool exits with 2 for it.
    EXPECT_EQ(RunTool(std::string(256, 'a')).exitCode, 2);
}

}  // namespace
