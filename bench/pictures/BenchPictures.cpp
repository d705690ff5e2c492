// The save path of an uploaded picture, one case per process, for
// bench/pictures/run to time and weigh:
//
//   ks_bench_pictures make FOLDER      writes photo.jpg (4000 x 3000, 4 to 6 MB,
//                                      4:2:0, like a phone's) and photo.png
//   ks_bench_pictures save FILE FOLDER what the upload page's save does to FILE:
//                                      a ".jpg" gets its thumbnail only, any
//                                      other is converted to JPEG first
//   ks_bench_pictures scans FILE N     writes FILE: 8192 x 6144 (50 megapixels),
//                                      progressive JPEG of N scans (N=0:
//                                      libjpeg's standard progression, 10)
//   ks_bench_pictures idle             nothing (the baseline of the process)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <png.h>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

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

// A picture of the largest size the readers take, written in n scans: the
// DC coefficients in two, then each AC coefficient of each component in
// four steps of successive approximation, as far as n goes. A smooth scene
// with a little grain keeps the file near a megabyte, however many scans it
// has.
int MakeScans(const std::string& file, int n) {
    constexpr int kW = 8192, kH = 6144;
    std::vector<jpeg_scan_info> scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 1}, {3, {0, 1, 2, 0}, 0, 0, 1, 0}};
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k)
            for (const auto& [ah, al] : {std::pair{0, 3}, std::pair{3, 2}, std::pair{2, 1}, std::pair{1, 0}})
                scans.push_back({1, {c, 0, 0, 0}, k, k, ah, al});
    if (n != 0 && (n < 2 || n > static_cast<int>(scans.size()))) {
        std::fprintf(stderr, "scans: 0, or 2 to %zu\n", scans.size());
        return 2;
    }
    scans.resize(static_cast<size_t>(n));
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return 1;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = kW;
    cinfo.image_height = kH;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    if (n == 0) {
        jpeg_simple_progression(&cinfo);
    } else {
        cinfo.scan_info = scans.data();
        cinfo.num_scans = n;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(kW) * 3);
    uint32_t state = 12345;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < kW; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = (state >> 28) == 0 ? static_cast<int>(state >> 20 & 31) - 16 : 0;
            row[x * 3] = static_cast<uint8_t>(80 + y / 64 + grain);
            row[x * 3 + 1] = static_cast<uint8_t>(120 + x / 128 + grain);
            row[x * 3 + 2] = static_cast<uint8_t>(200 - (x + y) / 128 + grain);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0 ? 0 : 1;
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
        if (args.size() == 3 && args[0] == "scans") return MakeScans(args[1], std::atoi(args[2].c_str()));
        if (args.size() == 1 && args[0] == "idle") return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s\n", ex.what());
        return 1;
    }
    std::fprintf(stderr, "usage: ks_bench_pictures make FOLDER | save FILE FOLDER | scans FILE N | idle\n");
    return 2;
}
