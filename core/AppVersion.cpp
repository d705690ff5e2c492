// The module's own file name and the version text read from a binary's
// version record (core/VersionRecord.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "core/ServerController.h"
#include "core/VersionRecord.h"

namespace ks {

namespace {

// The plain marker, unmasked at run time (the mask is read through a
// volatile so the compiler cannot fold the plain bytes into this code).
std::array<uint8_t, version_record::kMarkerSize> Marker() {
    // Each byte of the stored marker is XORed with the one mask to give the plain marker that the
    // file search looks for.
    volatile uint8_t mask = version_record::kMarkerMask;
    std::array<uint8_t, version_record::kMarkerSize> marker{};
    for (std::size_t i = 0; i < marker.size(); ++i)
        marker[i] = static_cast<uint8_t>(version_record::kMaskedMarker[i] ^ mask);
    return marker;
}

// Little-endian: bytes 0x34 0x12 give 0x1234, whatever the host's byte order.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Little-endian 32-bit read: bytes 0x78 0x56 0x34 0x12 give 0x12345678.
uint32_t DoubleWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Read-only private mapping of a regular, non-empty file. On any failure begin() is null and end()
// equals it, so searches find nothing. The descriptor is closed once the map exists, and copying
// is deleted so the mapping is unmapped exactly once.
class MappedFile {
public:
    explicit MappedFile(const std::string& fileName) {
        int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                FData = static_cast<const uint8_t*>(data);
                FSize = static_cast<size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (FData) ::munmap(const_cast<uint8_t*>(FData), FSize);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* begin() const { return FData; }
    const uint8_t* end() const { return FData + FSize; }

private:
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
};

}  // namespace

// Passing this function's own address makes dladdr1 report the module that holds this code, so a
// shared library gets its own path rather than the host program's.
std::string ModuleFileName() {
    Dl_info info{};
    link_map* map = nullptr;
    std::string path;
    // The executable's own entry has an empty name; /proc tells it then.
    if (::dladdr1(reinterpret_cast<void*>(&ModuleFileName), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) &&
        map && map->l_name && map->l_name[0])
        path = map->l_name;
    else {
        std::error_code ec;
        path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }
    // Absolute but not resolved: a link to the library keeps its own folder.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // If the path cannot be made absolute, the raw path is returned unchanged.
    return ec ? path : absolute.string();
}

// The outputs are zeroed first, so every false return leaves them at 0.0.0.0. A record is the
// marker followed by four little-endian words (major, minor, release, build) and a 32-bit check at
// offset 8. A record is accepted only when that check equals version_record::Check of the numbers.
bool GetFileVersionParts(const std::string& fileName, uint16_t& major, uint16_t& minor, uint16_t& release,
                         uint16_t& build) {
    major = minor = release = build = 0;
    MappedFile file(fileName);
    if (!file.begin()) return false;

    const auto marker = Marker();
    const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());
    for (const uint8_t* at = file.begin();;) {
        at = std::search(at, file.end(), searcher);
        if (at == file.end()) return false;
        // Any later match would lie even nearer the end, so a truncated record ends the search.
        if (static_cast<size_t>(file.end() - at) < version_record::kRecordSize) return false;
        const uint8_t* numbers = at + version_record::kMarkerSize;
        if (DoubleWord(numbers + 8) == version_record::Check(numbers)) {
            major = Word(numbers);
            minor = Word(numbers + 2);
            release = Word(numbers + 4);
            build = Word(numbers + 6);
            return true;
        }
        // Moving one byte past a rejected match lets overlapping or later copies of the marker
        // still be tried.
        ++at;
    }
}

std::string GetAppVersion() {
    std::string file;
    if (const TIWServerController* controller = CurrentServerController()) file = controller->ProjectFile();
    if (file.empty()) file = ModuleFileName();
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    GetFileVersionParts(file, major, minor, release, build);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
           std::to_string(build);
}

}  // namespace ks
