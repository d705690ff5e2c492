// The version record that a Kestrane binary carries: a 16-byte marker, the
// four version numbers and a check value, all little-endian. It stands in
// for a version resource, which Linux binaries lack; any file can be
// searched for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks::version_record {

constexpr std::size_t kMarkerSize = 16;
constexpr std::size_t kRecordSize = kMarkerSize + 4 * 2 + 4;

// The marker, XOR-ed with kMarkerMask. Only the record holds the plain
// marker, so that the reader's own code is never taken for a record.
inline constexpr uint8_t kMaskedMarker[kMarkerSize] = {0x2e, 0xee, 0xf6, 0xf3, 0xe0, 0xf7, 0xf7, 0xe0,
                                                       0xe6, 0xa5, 0x72, 0x9b, 0x34, 0xf9, 0xaf, 0x57};
constexpr uint8_t kMarkerMask = 0xa5;

// FNV-1a over the eight number bytes, so that a stray marker with garbage
// behind it is not read as a version.
constexpr uint32_t Check(const uint8_t* numbers) {
    uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < 8; ++i) {
        hash ^= numbers[i];
        hash *= 16777619u;
    }
    return hash ^ 0x4b534d56u;
}

}  // namespace ks::version_record
