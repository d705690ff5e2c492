// The save path of an uploaded picture, one case per process, for
// bench/pictures/run to time and weigh:
//
//   ks_bench_pictures make FOLDER      writes photo.jpg (4000 x 3000, 4 to 6 MB,
//                                      4:2:0, like a phone's) and photo.png
//   ks_bench_pictures save FILE FOLDER what the upload page's save does to FILE:
//                                      a ".jpg" gets its thumbnail only, any
//                                      other is converted to JPEG first
//   ks_bench_pictures idle             nothing (the baseline of the process)
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include "core/KSUtils.h"
#include "platform/graphics/Graphics.h"

namespace {

using namespace ks;

constexpr int kWidth = 4000, kHeight = 3000;

// A daylight jobsite scene: sky, ground and a slab, with sensor noise that
// gives the file a camera's size.
TBitmap Scene(int noise, unsigned seed) {
    TBitmap bitmap(kWidth, kHeight);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-noise, noise);
    const auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            int r, g, b;
            if (y < kHeight / 3) {
                r = 120 + y / 20, g = 160 + y / 25, b = 230;
            } else if (x > kWidth / 4 && x < kWidth * 3 / 4 && y > kHeight / 2 && y < kHeight * 5 / 6) {
                r = g = b = 170 + ((x / 37 + y / 53) % 7) * 4;
            } else {
                r = 110 + (x * 7 + y * 3) % 40, g = 90 + (x * 5 + y * 11) % 30, b = 60 + (x + y) % 20;
            }
            const int n = grain(random);
            row[x * 3] = clamp(r + n), row[x * 3 + 1] = clamp(g + n + grain(random) / 2), row[x * 3 + 2] = clamp(b + n);
        }
    }
    return bitmap;
}

void WritePng(const TBitmap& bitmap, const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.Width());
    image.height = static_cast<png_uint_32>(bitmap.Height());
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, bitmap.Pixels().data(), 0, nullptr))
        throw Exception(std::string("Cannot write ") + path + ": " + image.message);
}

int Make(const std::string& folder) {
    // More grain makes a larger file; a phone's 12 megapixels take 4 to 6 MB.
    int noise = 12;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const TBitmap scene = Scene(noise, 7);
        const std::vector<uint8_t> jpeg = EncodeJpeg(scene, 92);
        const double mb = static_cast<double>(jpeg.size()) / 1e6;
        if (mb >= 4.0 && mb <= 6.0) {
            std::FILE* out = std::fopen((folder + "/photo.jpg").c_str(), "wb");
            if (!out || std::fwrite(jpeg.data(), 1, jpeg.size(), out) != jpeg.size()) return 1;
            std::fclose(out);
            WritePng(scene, folder + "/photo.png");
            return 0;
        }
        noise = mb < 4.0 ? noise + 6 : noise - 3;
    }
    std::fprintf(stderr, "no noise level gives a 4 to 6 MB picture\n");
    return 1;
}

int Save(const std::string& file, const std::string& folder) {
    const bool isJpg = LowerCase(ExtractFileExt(file)) == ".jpg";
    const std::string jpeg = isJpg ? file : folder + "/" + ChangeFileExt(ExtractFileName(file), ".jpg");
    if (!isJpg) ConvertToJpeg(file, jpeg);
    MakeJpegThumbnail(jpeg, folder + "/" + ChangeFileExt(ExtractFileName(jpeg), ".thumb.jpg"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "make") return Make(args[1]);
        if (args.size() == 3 && args[0] == "save") return Save(args[1], args[2]);
        if (args.size() == 1 && args[0] == "idle") return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s\n", ex.what());
        return 1;
    }
    std::fprintf(stderr, "usage: ks_bench_pictures make FOLDER | save FILE FOLDER | idle\n");
    return 2;
}
