// Picture files made at test time: progressive JPEGs of a given number of
// scans, and headers that declare a size the readers refuse.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <zlib.h>
// libjpeg's header needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include "platform/graphics/Graphics.h"

namespace ks::testing {

// A JPEG of bitmap in that many scans: 0 gives libjpeg's standard
// progression (10 scans, as editors write a progressive picture); otherwise
// the DC coefficients in two scans, then each AC coefficient of each
// component in three steps of successive approximation, as far as scans goes
// (2 to 569). restartRows > 0 puts a restart marker after every that many
// rows of blocks.
inline std::vector<uint8_t> ProgressiveJpeg(const TBitmap& bitmap, int scans, int restartRows = 0) {
    std::vector<jpeg_scan_info> script = {{3, {0, 1, 2, 0}, 0, 0, 0, 1}, {3, {0, 1, 2, 0}, 0, 0, 1, 0}};
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k)
            for (const auto& [ah, al] : {std::pair{0, 2}, std::pair{2, 1}, std::pair{1, 0}})
                script.push_back({1, {c, 0, 0, 0}, k, k, ah, al});
    if (scans != 0 && (scans < 2 || scans > static_cast<int>(script.size()))) std::abort();
    script.resize(static_cast<size_t>(scans));
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (scans == 0) {
        jpeg_simple_progression(&cinfo);
    } else {
        cinfo.scan_info = script.data();
        cinfo.num_scans = scans;
    }
    cinfo.restart_in_rows = restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bitmap.ScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// A small JPEG whose frame header declares width x height.
inline std::vector<uint8_t> JpegDeclaring(int width, int height) {
    std::vector<uint8_t> jpeg = EncodeJpeg(TBitmap(16, 16));
    for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xC0) continue;
        jpeg[i + 5] = static_cast<uint8_t>(height >> 8), jpeg[i + 6] = static_cast<uint8_t>(height);
        jpeg[i + 7] = static_cast<uint8_t>(width >> 8), jpeg[i + 8] = static_cast<uint8_t>(width);
        break;
    }
    return jpeg;
}

// A PNG of one IHDR declaring width x height (RGB), a tiny IDAT and IEND.
inline std::vector<uint8_t> PngDeclaring(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto u32 = [&png](uint32_t v) {
        for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<uint8_t>(v >> shift));
    };
    const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        u32(static_cast<uint32_t>(data.size()));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        u32(static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int shift : {24, 16, 8, 0}) ihdr.push_back(static_cast<uint8_t>(v >> shift));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x03, 0, 0, 0, 0, 1});
    chunk("IEND", {});
    return png;
}

}  // namespace ks::testing
