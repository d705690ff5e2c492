// The version record of this binary, from the build's version numbers.
#include "core/VersionRecord.h"

namespace {

using namespace ks::version_record;

struct Record {
    uint8_t bytes[kRecordSize];
};

constexpr Record MakeRecord(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
    Record record{};
    for (std::size_t i = 0; i < kMarkerSize; ++i) record.bytes[i] = kMaskedMarker[i] ^ kMarkerMask;
    const uint16_t numbers[4] = {major, minor, release, build};
    uint8_t* out = record.bytes + kMarkerSize;
    for (std::size_t i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<uint8_t>(numbers[i] & 0xff);
        out[2 * i + 1] = static_cast<uint8_t>(numbers[i] >> 8);
    }
    const uint32_t check = Check(out);
    for (std::size_t i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(check >> (8 * i));
    return record;
}

// Kept in the binary though nothing refers to it.
__attribute__((used)) const Record kVersionRecord =
    MakeRecord(KS_VERSION_MAJOR, KS_VERSION_MINOR, KS_VERSION_RELEASE, KS_VERSION_BUILD);

}  // namespace
