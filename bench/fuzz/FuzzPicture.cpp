// libFuzzer target: the picture readers, as uploaded jobsite pictures reach
// them. The first byte picks the format; the rest is the file. Its header is
// checked first, as every reader does; a picture within the target's budget
// is then decoded, scaled to the picture view's size and written as JPEG,
// and the same bytes are read again through the file reader that decodes a
// JPEG at a reduced scale, as the picture view does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/graphics/Graphics.h"

namespace {

using namespace ks;

constexpr TPictureFormat kFormats[] = {TPictureFormat::Jpeg, TPictureFormat::Png, TPictureFormat::Bmp,
                                       TPictureFormat::Gif};
constexpr const char* kExtensions[] = {".jpg", ".png", ".bmp", ".gif"};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The target's own budget. A decode costs time in proportion to the pixels
// times the scans a header declares, whatever the input's length: under the
// sanitizers a progressive JPEG that declares 50 megapixels in 520 bytes
// takes 9 s to read twice, at libFuzzer's timeout (10 s) on a busy machine.
// Inputs above the budget have their header checked but are not decoded;
// the readers' own limits are what the unit tests cover.
constexpr int64_t kFuzzMaxPixels = int64_t{1} << 20;
constexpr int kFuzzMaxScans = 16;

bool WithinBudget(const TPictureHeader& header) {
    return header.Width * header.Height <= kFuzzMaxPixels && header.Scans <= kFuzzMaxScans;
}

// A read picture's size is what its reader promised.
void CheckBitmap(const TBitmap& bitmap) {
    if (bitmap.Width() < 0 || bitmap.Height() < 0 ||
        static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxPicturePixels)
        Fail("bitmap size out of bounds");
    if (bitmap.Pixels().size() != bitmap.RowBytes() * static_cast<size_t>(bitmap.Height()))
        Fail("bitmap pixels do not match its size");
}

// Scaling costs time in proportion to the pixels, up to the readers' limit:
// pictures above 64K pixels are left unscaled, so that the fuzzer spends
// its time on the readers.
void Use(const TBitmap& bitmap) {
    CheckBitmap(bitmap);
    if (bitmap.Empty() || static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > 65'536) return;
    const TBitmap view = StretchBitmap(bitmap, 30, 30);
    if (view.Width() != 30 || view.Height() != 30) Fail("stretched bitmap has another size");
    if (EncodeJpeg(view, 90).empty()) Fail("empty JPEG");
}

// The file the reduced reader takes, one per process.
const std::string& ScratchFile(size_t format) {
    static std::string names[4];
    if (names[format].empty()) {
        char pattern[] = "/tmp/ks-fuzz-picture-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) Fail("no scratch file");
        close(fd);
        unlink(pattern);
        names[format] = std::string(pattern) + kExtensions[format];
    }
    return names[format];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t format = data[0] % 4;
    ++data;
    --size;
    ExifOrientation(data, size);

    TPictureHeader header;
    try {
        header = CheckPictureHeader(data, size, kFormats[format]);
    } catch (const EInvalidGraphic&) {
        return 0;  // refused from its header: no reader goes further
    }
    if (!WithinBudget(header)) return 0;

    try {
        Use(DecodePicture(data, size, kFormats[format]));
    } catch (const EInvalidGraphic&) {
    }

    const std::string& file = ScratchFile(format);
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        const bool written = std::fwrite(data, 1, size, out) == size;
        std::fclose(out);
        if (!written) Fail("scratch file not written");
    } else {
        Fail("scratch file not opened");
    }
    try {
        const TReducedPicture reduced = LoadPictureAtLeast(file, 300);
        CheckBitmap(reduced.Bitmap);
        if (reduced.Bitmap.Width() > reduced.FullWidth || reduced.Bitmap.Height() > reduced.FullHeight)
            Fail("reduced picture larger than the picture");
        Use(reduced.Bitmap);
    } catch (const EInvalidGraphic&) {
    }
    std::remove(file.c_str());
    return 0;
}
