#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/ServerController.h"

namespace {

std::string Version(const std::string& file, bool* found = nullptr) {
    uint16_t major = 9, minor = 9, release = 9, build = 9;
    bool ok = ks::GetFileVersionParts(file, major, minor, release, build);
    if (found) *found = ok;
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
           std::to_string(build);
}

// Two levels of macro are needed so the KS_VERSION_* macros expand to their numbers before # turns
// them into text.
#define KS_STR2(x) #x
#define KS_STR(x) KS_STR2(x)
const std::string kProjectVersion =
    KS_STR(KS_VERSION_MAJOR) "." KS_STR(KS_VERSION_MINOR) "." KS_STR(KS_VERSION_RELEASE) "." KS_STR(KS_VERSION_BUILD);

TEST(Version, ReadsTheRecordOfALibrary) {
    bool found = false;
    EXPECT_EQ(Version(KS_VERSION_FIXTURE, &found), "3.2.3.76");
    EXPECT_TRUE(found);
}

TEST(Version, ReadsTheBuildsVersionFromThisModule) {
    const std::string self = ks::ModuleFileName();
    EXPECT_TRUE(std::filesystem::path(self).is_absolute()) << self;
    EXPECT_EQ(Version(self), kProjectVersion);
    // The app version is compared only when no server controller is current in this process.
    if (!ks::CurrentServerController()) {
        EXPECT_EQ(ks::GetAppVersion(), kProjectVersion);
    }
}

TEST(Version, FilesWithoutARecordReadAsZero) {
    char pattern[] = "/tmp/ks-version-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;

    // The record's marker followed by numbers whose check value is wrong
    // (every copy: a build may hold more than one).
    std::ifstream fixture(KS_VERSION_FIXTURE, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
    const std::string marker("\x8bKSVERREC\x00", 10);
    auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Every occurrence is damaged, each at 16 bytes past its marker; searching again from at + 1
    // moves past the marker just handled.
    for (; at != std::string::npos; at = bytes.find(marker, at + 1)) bytes[at + 16] ^= 1;
    std::ofstream(folder / "damaged.so", std::ios::binary) << bytes;
    std::ofstream(folder / "text.txt") << "no version here\n";
    std::ofstream(folder / "empty.txt");

    // found starts true, so each false result must be written by the call; the absent file gives
    // the same result as a damaged one.
    for (const char* name : {"damaged.so", "text.txt", "empty.txt", "absent.so"}) {
        bool found = true;
        EXPECT_EQ(Version((folder / name).string(), &found), "0.0.0.0") << name;
        EXPECT_FALSE(found) << name;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
