// Picture reading, scaling and JPEG writing, and the two picture routines of
// KSUtils, on fixture files written at test time.
#include <gif_lib.h>
#include <png.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "core/KSUtils.h"
#include "platform/graphics/Graphics.h"
#include "tests/support/PictureFiles.h"
#include "tests/support/PictureTurns.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the temp folder, removed at the end.
class TempFolder {
public:
    // mkdtemp fills in the XXXXXX of the pattern in place and creates the folder; the path is
    // taken only after it succeeds.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "ks-graphics-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Uses the error_code overload, so a failed removal does not throw from the destructor.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

struct Rgb {
    uint8_t r, g, b;
};

// The four quadrant colours; after lossy codecs they are compared within a tolerance.
constexpr Rgb kRed{220, 20, 20}, kGreen{20, 200, 40}, kBlue{30, 40, 210}, kYellow{240, 220, 30};

// Four quadrants: red top left, green top right, blue bottom left, yellow
// bottom right.
Rgb QuadrantColour(int x, int y, int width, int height) {
    // Halves round down, so an odd size gives the right or bottom half the extra line: at width 5,
    // x 0 and 1 are left, and 2 to 4 are right.
    const bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed);
}

TBitmap Quadrants(int width, int height) {
    TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = QuadrantColour(x, y, width, height);
            bitmap.SetPixel(x, y, c.r, c.g, c.b);
        }
    return bitmap;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian, as BMP stores its numbers: 0x1234 is written as 0x34, 0x12.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// A BMP file with a 40-byte header: 24 or 32 bits, or 8 bits with a palette
// of the picture's distinct colours.
std::vector<uint8_t> MakeBmp(const TBitmap& bitmap, int bits, bool topDown) {
    // In 8-bit mode the palette grows in first-seen order by linear search, and indexes holds one
    // entry per pixel, row by row from the top. The index is cast to a byte, so at most 256
    // colours fit.
    const int width = bitmap.Width(), height = bitmap.Height();
    std::vector<Rgb> palette;
    std::vector<uint8_t> indexes;
    if (bits == 8) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = bitmap.ScanLine(y) + x * 3;
                size_t i = 0;
                while (i < palette.size() && !(palette[i].r == p[0] && palette[i].g == p[1] && palette[i].b == p[2]))
                    ++i;
                if (i == palette.size())
                    palette.push_back({p[0], p[1], p[2]});
                indexes.push_back(static_cast<uint8_t>(i));
            }
    }
    // Rows are padded to a multiple of 4 bytes. At width 5, 24 bits give (120 + 31) / 32 * 4 = 16
    // bytes (15 of data and 1 of padding), 8 bits give 8, and 32 bits give 20 with no padding.
    const uint32_t stride = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
    // The 14-byte file header and the 40-byte info header come first, then 4 bytes per palette
    // entry: 4 colours at 8 bits put the pixels at 70.
    const uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size()) * 4;
    std::vector<uint8_t> v;
    v.push_back('B');
    v.push_back('M');
    // The file size, then the reserved word and the offset of the pixels. These sit at bytes 2, 6
    // and 10; the info header starts at 14, with its size, then the width at 18 and the height at
    // 22.
    Put32(v, offset + stride * height);
    Put32(v, 0);
    Put32(v, offset);
    Put32(v, 40);
    Put32(v, static_cast<uint32_t>(width));
    // A negative height marks rows stored from the top down.
    Put32(v, static_cast<uint32_t>(topDown ? -height : height));
    Put16(v, 1);
    // Bits per pixel sit at byte 28, after the plane count at 26; compression follows at 30.
    Put16(v, static_cast<uint32_t>(bits));
    Put32(v, 0);  // no compression
    Put32(v, stride * height);
    Put32(v, 2835);
    Put32(v, 2835);
    // The colour count sits at byte 46; the malformed cases overwrite it.
    Put32(v, static_cast<uint32_t>(palette.size()));
    Put32(v, 0);
    // Palette entries are stored blue, green, red, then a zero byte.
    for (const Rgb& c : palette) {
        v.push_back(c.b);
        v.push_back(c.g);
        v.push_back(c.r);
        v.push_back(0);
    }
    for (int row = 0; row < height; ++row) {
        // A bottom-up file starts with the picture's last row.
        const int y = topDown ? row : height - 1 - row;
        const size_t start = v.size();
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = bitmap.ScanLine(y) + x * 3;
            if (bits == 8) {
                v.push_back(indexes[static_cast<size_t>(y) * width + x]);
            } else {
                // Pixels are stored blue first, in the reverse of the bitmap's RGB order.
                v.push_back(p[2]);
                v.push_back(p[1]);
                v.push_back(p[0]);
                if (bits == 32)
                    v.push_back(0);
            }
        }
        // Pads the row with zeros up to the stride.
        v.resize(start + stride, 0);
    }
    return v;
}

// A PNG file with alpha: pixels where transparent(x, y) holds get alpha 0.
void WritePng(const std::string& path, const TBitmap& bitmap, bool (*transparent)(int, int) = nullptr) {
    // libpng's simplified writer needs the structure zeroed and its version set before use.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.Width());
    image.height = static_cast<png_uint_32>(bitmap.Height());
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba;
    rgba.reserve(static_cast<size_t>(bitmap.Width()) * bitmap.Height() * 4);
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const uint8_t* p = bitmap.ScanLine(y) + x * 3;
            rgba.insert(rgba.end(), {p[0], p[1], p[2], static_cast<uint8_t>(transparent && transparent(x, y) ? 0 : 255)});
        }
    // An ASSERT in a void helper only returns from the helper; the message is libpng's reason.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << image.message;
}

// A GIF file of the four quadrant colours plus a fifth entry marked
// transparent, used where transparent(x, y) holds.
void WriteGif(const std::string& path, int width, int height, bool interlaced, bool (*transparent)(int, int) = nullptr) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    const GifColorType colours[8] = {{kRed.r, kRed.g, kRed.b},       {kGreen.r, kGreen.g, kGreen.b},
                                     {kBlue.r, kBlue.g, kBlue.b},    {kYellow.r, kYellow.g, kYellow.b},
                                     {0, 0, 0},                      {0, 0, 0},
                                     {0, 0, 0},                      {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(8, colours);
    // Selects GIF89, which the graphics control extension below needs.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    const unsigned char control[4] = {1, 0, 0, 4};  // transparent flag, no delay, index 4
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr);
    // Mirrors QuadrantColour with table indexes 0 to 3, or gives 4 where transparent.
    const auto index = [&](int x, int y) -> GifPixelType {
        if (transparent && transparent(x, y))
            return 4;
        const bool right = x >= width / 2, bottom = y >= height / 2;
        return static_cast<GifPixelType>(bottom ? (right ? 3 : 2) : (right ? 1 : 0));
    };
    std::vector<int> order;
    // The four interlace passes take every 8th row from 0, every 8th from 4, every 4th from 2 and
    // every 2nd from 1. For 13 rows that is 0,8; 4,12; 2,6,10; then the six odd rows.
    if (interlaced) {
        for (int y = 0; y < height; y += 8) order.push_back(y);
        for (int y = 4; y < height; y += 8) order.push_back(y);
        for (int y = 2; y < height; y += 4) order.push_back(y);
        for (int y = 1; y < height; y += 2) order.push_back(y);
    } else {
        for (int y = 0; y < height; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int y : order) {
        for (int x = 0; x < width; ++x)
            line[static_cast<size_t>(x)] = index(x, y);
        // Lines are written in pass order, so the file holds rows in the interlaced sequence.
        EGifPutLine(gif, line.data(), width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

void WriteJpeg(const std::string& path, const TBitmap& bitmap) { WriteBytes(path, EncodeJpeg(bitmap)); }

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ExpectNear(const uint8_t* p, Rgb c, int tolerance, const std::string& where) {
    EXPECT_NEAR(p[0], c.r, tolerance) << where;
    EXPECT_NEAR(p[1], c.g, tolerance) << where;
    EXPECT_NEAR(p[2], c.b, tolerance) << where;
}

// The centre of each quadrant has its colour.
void ExpectQuadrants(const TBitmap& bitmap, int tolerance) {
    const int w = bitmap.Width(), h = bitmap.Height();
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            const int x = w / 4 + qx * (w / 2), y = h / 4 + qy * (h / 2);
            ExpectNear(bitmap.ScanLine(y) + x * 3, QuadrantColour(x, y, w, h), tolerance,
                       "at " + std::to_string(x) + "," + std::to_string(y));
        }
}

// ---------------------------------------------------------------- readers

TEST(Graphics, ReaderChosenByExtensionIgnoringCase) {
    // The extension is matched without regard to case, and both .jpg and .jpeg count.
    EXPECT_EQ(PictureFormatFromFileName("/a/b/photo.JPG"), TPictureFormat::Jpeg);
    EXPECT_EQ(PictureFormatFromFileName("photo.jpeg"), TPictureFormat::Jpeg);
    EXPECT_EQ(PictureFormatFromFileName("x.Png"), TPictureFormat::Png);
    EXPECT_EQ(PictureFormatFromFileName("x.bmp"), TPictureFormat::Bmp);
    EXPECT_EQ(PictureFormatFromFileName("x.GIF"), TPictureFormat::Gif);
    // An unknown extension, none, an extension only on a folder, or one that is not the last all
    // raise EInvalidGraphic.
    for (const char* name : {"x.tif", "x", "folder.png/x", "x.png.exe"})
        EXPECT_THROW(PictureFormatFromFileName(name), EInvalidGraphic) << name;
}

TEST(Graphics, BmpVariantsReadExactly) {
    // Width 5 makes every row need padding.
    const TBitmap source = Quadrants(5, 4);
    for (int bits : {8, 24, 32})
        for (bool topDown : {false, true}) {
            const std::vector<uint8_t> file = MakeBmp(source, bits, topDown);
            const TBitmap read = DecodePicture(file.data(), file.size(), TPictureFormat::Bmp);
            // BMP is lossless, so every variant must read back pixel for pixel.
            EXPECT_EQ(read.Pixels(), source.Pixels()) << bits << " bits, top-down " << topDown;
        }
}

TEST(Graphics, PngAndGifTransparencyFallsOnWhite) {
    TempFolder folder;
    // A lambda without captures converts to the plain function pointer the writers take.
    const auto leftColumn = [](int x, int) { return x == 0; };
    WritePng(folder.File("a.png"), Quadrants(8, 8), leftColumn);
    WriteGif(folder.File("a.gif"), 8, 8, false, leftColumn);
    for (const char* name : {"a.png", "a.gif"}) {
        const TBitmap read = LoadPictureFromFile(folder.File(name));
        ASSERT_EQ(read.Width(), 8);
        ASSERT_EQ(read.Height(), 8);
        for (int y = 0; y < 8; ++y) {
            // Column 0 was written fully transparent and must read as pure white; column 1 must
            // keep its colour exactly.
            ExpectNear(read.ScanLine(y), Rgb{255, 255, 255}, 0, std::string(name) + " transparent");
            ExpectNear(read.ScanLine(y) + 3, QuadrantColour(1, y, 8, 8), 0, std::string(name) + " opaque");
        }
    }
}

TEST(Graphics, InterlacedGifReadsRowsInPlace) {
    TempFolder folder;
    WriteGif(folder.File("i.gif"), 6, 13, true);
    const TBitmap read = LoadPictureFromFile(folder.File("i.gif"));
    // The 13 rows make the passes uneven; the reader must still put each row in its place.
    EXPECT_EQ(read.Pixels(), Quadrants(6, 13).Pixels());
}

TEST(Graphics, JpegRoundTripKeepsSizeAndColours) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(Quadrants(64, 48));
    const TBitmap read = DecodePicture(jpeg.data(), jpeg.size(), TPictureFormat::Jpeg);
    EXPECT_EQ(read.Width(), 64);
    EXPECT_EQ(read.Height(), 48);
    ExpectQuadrants(read, 12);
    // A bitmap without width cannot be encoded.
    EXPECT_THROW(EncodeJpeg(TBitmap(0, 5)), EInvalidGraphic);

    // Noise compresses badly: the output outgrows its first buffer several times.
    TBitmap noise(300, 300);
    // A fixed seed gives the same noise on every run; each step's upper bytes become the pixel's
    // channels.
    uint32_t state = 12345;
    for (int y = 0; y < noise.Height(); ++y)
        for (int x = 0; x < noise.Width(); ++x) {
            state = state * 1664525u + 1013904223u;
            noise.SetPixel(x, y, static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                           static_cast<uint8_t>(state >> 8));
        }
    // The second argument asks for quality 100, the largest output.
    const std::vector<uint8_t> big = EncodeJpeg(noise, 100);
    EXPECT_GT(big.size(), 128u * 1024);
    const TBitmap bigRead = DecodePicture(big.data(), big.size(), TPictureFormat::Jpeg);
    EXPECT_EQ(bigRead.Width(), 300);
    EXPECT_EQ(bigRead.Height(), 300);
}

TEST(Graphics, StretchSmoothsBothWays) {
    // Shrinking averages the covered pixels; nearest neighbour would keep
    // black or white.
    TBitmap stripes(4, 1);
    for (int x = 0; x < 4; ++x) stripes.SetPixel(x, 0, x % 2 ? 255 : 0, 0, 0);
    const TBitmap narrow = StretchBitmap(stripes, 2, 1);
    // Each output pixel covers one black and one white stripe: (0 + 255) / 2 = 127.5 reads as 128
    // in both the first and the second pixel's red byte.
    EXPECT_EQ(narrow.ScanLine(0)[0], 128);
    EXPECT_EQ(narrow.ScanLine(0)[3], 128);
    // Enlarging interpolates between neighbours.
    TBitmap pair(2, 1);
    pair.SetPixel(0, 0, 0, 0, 0);
    pair.SetPixel(1, 0, 255, 255, 255);
    const TBitmap wide = StretchBitmap(pair, 4, 2);
    // With pixel centres mapped and the ends clamped, output x samples source x * 0.5 - 0.25: 0
    // clamps to 0, 0.25 gives 63.75 and so 64, 0.75 gives 191.25 and so 191, and 1.25 clamps to
    // 255. Both output rows are the same.
    const int expected[] = {0, 64, 191, 255};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(wide.ScanLine(y)[x * 3], expected[x]) << x << "," << y;
    // A target of zero size, or a source of zero size, raises.
    EXPECT_THROW(StretchBitmap(pair, 0, 1), EInvalidGraphic);
    EXPECT_THROW(StretchBitmap(TBitmap(0, 3), 1, 1), EInvalidGraphic);
}

// A JPEG whose APP1 segment records an EXIF orientation, in either byte order.
std::vector<uint8_t> JpegWithOrientation(const TBitmap& bitmap, int orientation, bool littleEndian) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(bitmap, 95);
    auto u16 = [&](std::vector<uint8_t>& v, unsigned x) {
        if (littleEndian) { v.push_back(x & 0xFF); v.push_back(x >> 8); }
        else { v.push_back(x >> 8); v.push_back(x & 0xFF); }
    };
    std::vector<uint8_t> tiff = {static_cast<uint8_t>(littleEndian ? 'I' : 'M'), static_cast<uint8_t>(littleEndian ? 'I' : 'M')};
    u16(tiff, 42);
    u16(tiff, littleEndian ? 8 : 0), u16(tiff, littleEndian ? 0 : 8);  // first IFD at 8
    u16(tiff, 2);                                                       // two entries
    // Make has type ASCII and count 4, so its four bytes fit in the value field itself.
    u16(tiff, 0x010F), u16(tiff, 2), u16(tiff, littleEndian ? 4 : 0), u16(tiff, littleEndian ? 0 : 4);  // Make "Ks\0\0"
    tiff.insert(tiff.end(), {'K', 's', 0, 0});
    // Orientation has type SHORT and count 1; its value fills the first half of the four-byte
    // value field.
    u16(tiff, 0x0112), u16(tiff, 3), u16(tiff, littleEndian ? 1 : 0), u16(tiff, littleEndian ? 0 : 1);
    u16(tiff, static_cast<unsigned>(orientation)), u16(tiff, 0);
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    std::vector<uint8_t> app1 = {0xFF, 0xE1};
    // A segment's length counts its own two length bytes, the six bytes "Exif\0\0" and the TIFF
    // block, but not the marker.
    const size_t length = 2 + 6 + tiff.size();
    app1.push_back(static_cast<uint8_t>(length >> 8));
    app1.push_back(static_cast<uint8_t>(length & 0xFF));
    app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // Copied into place: GCC 12 warns of inserts into a vector this short
    // (-Warray-bounds) in a release build.
    std::vector<uint8_t> out(jpeg.size() + app1.size());
    // The segment goes right after the start-of-image marker, the first two bytes of the JPEG.
    auto at = std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
    at = std::copy(app1.begin(), app1.end(), at);
    std::copy(jpeg.begin() + 2, jpeg.end(), at);
    return out;
}

TEST(Graphics, JpegIsReadUprightAsItsExifOrientationSays) {
    // Stored 48 x 32: red top left, green top right, blue bottom left,
    // yellow bottom right; the expected corners as shown.
    struct Case {
        int orientation;
        int w, h;
        Rgb topLeft, topRight, bottomLeft, bottomRight;
    };
    // Orientations 5 to 8 swap width and height. For 6, the stored bottom left (blue) ends at the
    // top left. Value 9 is outside 1 to 8 and leaves the picture as stored.
    const Case cases[] = {
        {1, 48, 32, kRed, kGreen, kBlue, kYellow},    {2, 48, 32, kGreen, kRed, kYellow, kBlue},
        {3, 48, 32, kYellow, kBlue, kGreen, kRed},    {4, 48, 32, kBlue, kYellow, kRed, kGreen},
        {5, 32, 48, kRed, kBlue, kGreen, kYellow},    {6, 32, 48, kBlue, kRed, kYellow, kGreen},
        {7, 32, 48, kYellow, kGreen, kBlue, kRed},    {8, 32, 48, kGreen, kYellow, kRed, kBlue},
        {9, 48, 32, kRed, kGreen, kBlue, kYellow},  // not an orientation: as stored
    };
    TempFolder folder;
    for (const Case& c : cases) {
        for (bool little : {false, true}) {
            const std::string where = std::to_string(c.orientation) + (little ? " II" : " MM");
            const std::vector<uint8_t> bytes = JpegWithOrientation(Quadrants(48, 32), c.orientation, little);
            const TBitmap read = DecodePicture(bytes.data(), bytes.size(), TPictureFormat::Jpeg);
            ASSERT_EQ(read.Width(), c.w) << where;
            ASSERT_EQ(read.Height(), c.h) << where;
            // Samples sit 5 pixels in from each corner, away from blurred edges; hence the wide
            // tolerance of 40.
            const int r = c.w - 6, b = c.h - 6;
            ExpectNear(read.ScanLine(5) + 5 * 3, c.topLeft, 40, where + " top left");
            ExpectNear(read.ScanLine(5) + r * 3, c.topRight, 40, where + " top right");
            ExpectNear(read.ScanLine(b) + 5 * 3, c.bottomLeft, 40, where + " bottom left");
            ExpectNear(read.ScanLine(b) + r * 3, c.bottomRight, 40, where + " bottom right");
        }
    }
    // The picture routines keep it upright, the thumbnail's size follows it.
    WriteBytes(folder.File("phone.jpg"), JpegWithOrientation(Quadrants(400, 300), 6, true));
    ASSERT_TRUE(MakeJpegThumbnail(folder.File("phone.jpg"), folder.File("thumb.jpg")));
    const TBitmap thumb = LoadPictureFromFile(folder.File("thumb.jpg"));
    EXPECT_EQ(thumb.Width(), 75);
    EXPECT_EQ(thumb.Height(), 100);
    ExpectNear(thumb.ScanLine(10) + 10 * 3, kBlue, 40, "thumbnail top left");
}

TEST(Graphics, ReducedReadingOfALargeJpeg) {
    TempFolder folder;
    WriteJpeg(folder.File("big.jpg"), Quadrants(1600, 1200));
    struct Case {
        int minLongSide, w, h;
    };
    // The smallest eighth whose longer side still reaches the asked size.
    for (const Case c : {Case{100, 200, 150}, Case{300, 400, 300}, Case{1500, 1600, 1200}, Case{0, 1600, 1200}}) {
        const TReducedPicture read = LoadPictureAtLeast(folder.File("big.jpg"), c.minLongSide);
        EXPECT_EQ(read.Bitmap.Width(), c.w) << c.minLongSide;
        EXPECT_EQ(read.Bitmap.Height(), c.h) << c.minLongSide;
        // The full size is reported whatever scale was read.
        EXPECT_EQ(read.FullWidth, 1600);
        EXPECT_EQ(read.FullHeight, 1200);
        ExpectQuadrants(read.Bitmap, 30);
    }
    WritePng(folder.File("p.png"), Quadrants(40, 30));
    // A PNG is read at full size whatever is asked.
    const TReducedPicture png = LoadPictureAtLeast(folder.File("p.png"), 10);
    EXPECT_EQ(png.Bitmap.Width(), 40);
    EXPECT_EQ(png.FullHeight, 30);
}

// ---------------------------------------------------------------- malformed input

std::vector<uint8_t> GoodBmp() { return MakeBmp(Quadrants(4, 4), 24, false); }

// Overwrites four bytes at a byte offset, little-endian. The cases use the layout of MakeBmp: the
// pixel offset at 10, header size 14, width 18, height 22, bits 28, compression 30, colour count
// 46.
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

TEST(Graphics, MalformedBmpRaisesCleanly) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"magic only", {'B', 'M'}});
    auto v = GoodBmp();
    v[0] = 'X';
    cases.push_back({"wrong magic", v});
    v = GoodBmp();
    v.resize(30);
    cases.push_back({"header cut", v});
    v = GoodBmp();
    v.resize(v.size() - 1);
    cases.push_back({"pixels cut", v});
    v = GoodBmp();
    // A header size that runs past the end of the file.
    Set32(v, 14, 0xFFFFFFF0u);
    cases.push_back({"header size beyond file", v});
    v = GoodBmp();
    Set32(v, 14, 20);
    cases.push_back({"unknown header size", v});
    v = GoodBmp();
    Set32(v, 10, 0xFFFFFFFFu);
    cases.push_back({"pixel offset beyond file", v});
    v = GoodBmp();
    Set32(v, 10, 0);
    cases.push_back({"pixel offset inside header", v});
    v = GoodBmp();
    Set32(v, 18, 0x7FFFFFFFu);
    cases.push_back({"huge width", v});
    v = GoodBmp();
    // Read as a signed number, this width is negative.
    Set32(v, 18, 0x80000000u);
    cases.push_back({"negative width", v});
    v = GoodBmp();
    // The lowest signed height has no positive counterpart to flip to.
    Set32(v, 22, 0x80000000u);
    cases.push_back({"lowest height", v});
    v = GoodBmp();
    // 60000 x 60000 is 3.6 billion pixels, far past the 50-megapixel limit named in the messages
    // below.
    Set32(v, 18, 60000);
    Set32(v, 22, 60000);
    cases.push_back({"too many pixels", v});
    v = GoodBmp();
    Set32(v, 30, 1);
    cases.push_back({"run-length compressed", v});
    v = GoodBmp();
    v[28] = 7;
    cases.push_back({"odd bit count", v});
    // 200 palette entries need 800 bytes after the 54 bytes of headers, but the file is cut at
    // 154.
    v = MakeBmp(Quadrants(4, 4), 8, false);
    Set32(v, 46, 200);
    v.resize(14 + 40 + 100);
    cases.push_back({"palette cut", v});
    for (const Case& c : cases)
        EXPECT_THROW(DecodePicture(c.bytes.data(), c.bytes.size(), TPictureFormat::Bmp), EInvalidGraphic) << c.what;
}

// Damaged copies of valid files either read or raise EInvalidGraphic; under
// the sanitizers this also checks that no read leaves the buffer.
TEST(Graphics, DamagedFilesNeverCrash) {
    TempFolder folder;
    const TBitmap source = Quadrants(16, 12);
    WritePng(folder.File("f.png"), source);
    WriteGif(folder.File("f.gif"), 16, 12, true);
    struct Sample {
        TPictureFormat format;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Sample> samples = {{TPictureFormat::Bmp, MakeBmp(source, 8, true)},
                                         {TPictureFormat::Png, ReadBytes(folder.File("f.png"))},
                                         {TPictureFormat::Gif, ReadBytes(folder.File("f.gif"))},
                                         {TPictureFormat::Jpeg, EncodeJpeg(source)}};
    // A fixed seed repeats the same damage on every run.
    std::mt19937 random(12345);
    for (const Sample& sample : samples) {
        // The undamaged sample must read, so each format's rounds start from a valid file.
        ASSERT_NO_THROW(DecodePicture(sample.bytes.data(), sample.bytes.size(), sample.format));
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bytes = sample.bytes;
            // Every third round truncates the file to a random length below its size, which can be
            // zero. The others overwrite one to four random bytes.
            if (round % 3 == 0) {
                bytes.resize(random() % bytes.size());
            } else {
                for (int k = 0; k < 1 + round % 4; ++k)
                    bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            }
            // Only EInvalidGraphic is expected; any other exception escapes and fails the test.
            try {
                DecodePicture(bytes.data(), bytes.size(), sample.format);
            } catch (const EInvalidGraphic&) {
            }
        }
    }
}

TEST(Graphics, WrongContentRaises) {
    TempFolder folder;
    WriteBytes(folder.File("text.jpg"), {'h', 'e', 'l', 'l', 'o'});
    WriteBytes(folder.File("text.png"), {'h', 'e', 'l', 'l', 'o'});
    WriteBytes(folder.File("text.gif"), {'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"empty.jpg", "empty.png", "empty.gif", "empty.bmp"}) WriteBytes(folder.File(name), {});
    for (const char* name : {"text.jpg", "text.png", "text.gif", "empty.jpg", "empty.png", "empty.gif", "empty.bmp"}) {
        EXPECT_THROW(LoadPictureFromFile(folder.File(name)), EInvalidGraphic) << name;
        EXPECT_THROW(LoadPictureAtLeast(folder.File(name), 100), EInvalidGraphic) << name;
    }
    // A missing file raises an Exception, not necessarily EInvalidGraphic.
    EXPECT_THROW(LoadPictureFromFile(folder.File("missing.png")), Exception);
}

// ---------------------------------------------------------------- budget

// A GIF of one frame: screen and frame sizes as declared, a two-colour
// table, and LZW data for the one pixel 0 (cut after cut bytes of it).
std::vector<uint8_t> DeclaringGif(int screenW, int screenH, int left, int top, int frameW, int frameH,
                                  size_t cut = 99) {
    // GIF numbers are two bytes, little-endian.
    const auto u16 = [](int v) { return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
    for (int v : {screenW, screenH})
        for (uint8_t b : u16(v)) g.push_back(b);
    // Screen flags 0x80 declare a global table of two colours, black and white, after the
    // background and aspect bytes; 0x2c then starts the image descriptor.
    for (uint8_t b : {0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x2c}) g.push_back(b);
    for (int v : {left, top, frameW, frameH})
        for (uint8_t b : u16(v)) g.push_back(b);
    const std::vector<uint8_t> data = {0, 2, 2, 0x44, 0x01, 0, 0x3b};  // flags, code size, one block, end, trailer
    // cut keeps that many of the seven data bytes; the default keeps all. A cut of 3 keeps the
    // flags, the code size and the block length, but none of the block.
    g.insert(g.end(), data.begin(), data.begin() + static_cast<long>(std::min(cut, data.size())));
    return g;
}

// Peak resident memory of the process, in bytes.
int64_t PeakMemory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // getrusage reports ru_maxrss in kilobytes on Linux. It is a peak, so the difference between
    // two reads bounds how far the peak rose in between.
    return int64_t{usage.ru_maxrss} * 1024;
}

// A GIF costs what its first frame holds, whatever its screen declares (up
// to the limit, past which it is refused): quickly, either way.
TEST(PictureBudget, AGifIsItsFirstFrame) {
    const std::vector<uint8_t> bomb = DeclaringGif(10000, 10000, 0, 0, 1, 1);
    // 6 bytes of signature, 4 of screen size, 10 of flags, colours and separator, 8 of frame
    // position and size, and 7 of data make 35.
    EXPECT_EQ(bomb.size(), 35u);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int width, height;  // 0: refused
    };
    // The 10000 x 10000 screen is 100 megapixels and is refused though its frame is one pixel. A
    // 49-megapixel screen passes, and the result has the frame's size, not the screen's. A frame
    // that declares 49 megapixels but lacks its data, is cut short, has zero width, or is past the
    // limit is refused.
    const Case cases[] = {
        {"10000 x 10000 screen", bomb, 0, 0},
        {"49 megapixel screen, one pixel", DeclaringGif(7000, 7000, 0, 0, 1, 1), 1, 1},
        {"one pixel far out on the screen", DeclaringGif(7000, 7000, 6999, 6999, 1, 1), 1, 1},
        {"frame beyond a small screen", DeclaringGif(1, 1, 5, 5, 1, 1), 1, 1},
        {"49 megapixel frame without its data", DeclaringGif(1, 1, 0, 0, 7000, 7000), 0, 0},
        {"frame cut in its data", DeclaringGif(7000, 7000, 0, 0, 7000, 7000, 3), 0, 0},
        {"empty frame", DeclaringGif(10, 10, 0, 0, 0, 5), 0, 0},
        {"frame above the limit", DeclaringGif(1, 1, 0, 0, 65535, 65535), 0, 0},
    };
    const int64_t before = PeakMemory();
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        if (c.width == 0) {
            EXPECT_THROW(DecodePicture(c.bytes.data(), c.bytes.size(), TPictureFormat::Gif), EInvalidGraphic) << c.what;
        } else {
            const TBitmap read = DecodePicture(c.bytes.data(), c.bytes.size(), TPictureFormat::Gif);
            EXPECT_EQ(read.Width(), c.width) << c.what;
            EXPECT_EQ(read.Height(), c.height) << c.what;
        }
        // Each case must be over within a second, so no case decodes or fills a screen-sized
        // canvas.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.what;
    }
    // The peak may rise by less than 64 MiB across all the cases.
    EXPECT_LT(PeakMemory() - before, int64_t{64} << 20);
    try {
        DecodePicture(bomb.data(), bomb.size(), TPictureFormat::Gif);
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "The GIF picture is too large (10000 x 10000 pixels); pictures of up to 50 megapixels "
                               "are accepted.");
    }
}

// A JPEG or PNG that declares 60 megapixels is refused from its header,
// before its pixels (180 MB) are allocated.
TEST(PictureBudget, SixtyMegapixelHeadersAreRefusedBeforeAllocation) {
    const std::vector<uint8_t> jpeg = ks::testing::JpegDeclaring(10000, 6000);
    const std::vector<uint8_t> png = ks::testing::PngDeclaring(10000, 6000);

    const int64_t before = PeakMemory();
    for (const auto& [format, bytes] : {std::pair{TPictureFormat::Jpeg, jpeg}, std::pair{TPictureFormat::Png, png}}) {
        const auto started = std::chrono::steady_clock::now();
        try {
            DecodePicture(bytes.data(), bytes.size(), format);
            ADD_FAILURE() << "read";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.what()).find("too large (10000 x 6000 pixels); pictures of up to 50 megapixels"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    EXPECT_LT(PeakMemory() - before, int64_t{64} << 20);
}

// The same generator and seed as the noise above, so equal sizes give equal pictures.
TBitmap Noise(int width, int height) {
    TBitmap noise(width, height);
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            noise.SetPixel(x, y, static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                           static_cast<uint8_t>(state >> 8));
        }
    return noise;
}

// The scans libjpeg starts on its own when it reads the file to its end (or
// to the error that stops it), with at most 16 MiB of memory.
struct LibjpegRead {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    std::jmp_buf jump;
};
// libjpeg's error exit must not return; this one jumps back into LibjpegScans through client_data.
extern "C" void TestJpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<LibjpegRead*>(cinfo->client_data)->jump, 1);
}
// Keeps libjpeg's warnings off the output.
extern "C" void TestJpegOutputMessage(j_common_ptr) {}
int LibjpegScans(const std::vector<uint8_t>& bytes) {
    const auto read = std::make_unique<LibjpegRead>();
    LibjpegRead* const r = read.get();
    r->cinfo.err = jpeg_std_error(&r->err);
    r->err.error_exit = TestJpegErrorExit;
    r->err.output_message = TestJpegOutputMessage;
    r->cinfo.client_data = r;
    if (setjmp(r->jump) == 0) {
        jpeg_create_decompress(&r->cinfo);
        // Caps libjpeg's memory at 16 MiB for the read.
        r->cinfo.mem->max_memory_to_use = 16L << 20;
        jpeg_mem_src(&r->cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&r->cinfo, TRUE);
        // In buffered-image mode jpeg_consume_input takes in the file scan by scan without
        // producing output lines.
        r->cinfo.buffered_image = TRUE;
        jpeg_start_decompress(&r->cinfo);
        // Runs to the end of image; a libjpeg error leaves the loop through longjmp instead.
        while (jpeg_consume_input(&r->cinfo) != JPEG_REACHED_EOI) {
        }
    }
    // The number of scans started, read on both paths, so a read stopped by an error still reports
    // how far it got.
    const int scans = r->cinfo.input_scan_number;
    jpeg_destroy_decompress(&r->cinfo);
    return scans;
}

// The offset of each marker of a JPEG (its 0xFF) with that code, read as
// segments; the scans' entropy-coded data is passed over.
std::vector<size_t> MarkersOf(const std::vector<uint8_t>& jpeg, uint8_t code) {
    // Starts at offset 2, after the start-of-image marker. Each marker is expected right at i; the
    // loop goes on only while its two length bytes are there to read.
    std::vector<size_t> found;
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        const uint8_t marker = jpeg[i + 1];
        if (marker == code) found.push_back(i);
        if (marker == 0xD9) break;
        // The segment length is big-endian and counts its own two bytes, so adding 2 for the
        // marker reaches the next segment.
        i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
        if (marker != 0xDA) continue;
        // After a start-of-scan segment, skips the entropy-coded data up to the next 0xFF whose
        // following byte is neither 0 (a stuffed byte) nor a restart code from 0xD0 to 0xD7.
        while (i + 1 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] != 0 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7)))
            ++i;
    }
    return found;
}

// libjpeg's standard progression of a noisy picture, with a restart marker
// after every row of blocks: its entropy-coded data holds stuffed 0xFF00
// bytes and restart markers.
std::vector<uint8_t> NoisyProgressive() { return ks::testing::ProgressiveJpeg(Noise(64, 96), 0, 1); }

// Scans are counted from the markers as libjpeg reads them: the
// entropy-coded data is passed over, with its stuffed bytes and restart
// markers; segments by their length, whatever they hold; nothing after the
// end of image.
TEST(PictureBudget, JpegScansAreCountedAsLibjpegReadsThem) {
    using ks::testing::ProgressiveJpeg;
    const std::vector<uint8_t> noisy = NoisyProgressive();
    const auto holds = [&](uint8_t second) {
        for (size_t i = 0; i + 1 < noisy.size(); ++i)
            if (noisy[i] == 0xFF && noisy[i + 1] == second) return true;
        return false;
    };
    // The noisy sample must really hold stuffed bytes and restart markers, or the cases below
    // would prove nothing about them.
    ASSERT_TRUE(holds(0x00) && holds(0xD0) && holds(0xD7));
    const std::vector<size_t> scans = MarkersOf(noisy, 0xDA);
    // The standard progression has 10 scans.
    ASSERT_EQ(scans.size(), 10u);

    const auto inserted = [](std::vector<uint8_t> bytes, size_t at, const std::vector<uint8_t>& what) {
        bytes.insert(bytes.begin() + static_cast<long>(at), what.begin(), what.end());
        return bytes;
    };
    // A comment and an EXIF segment holding a whole JPEG (a camera's
    // thumbnail), with its own scan, right after the start of image.
    const std::vector<uint8_t> thumbnail = EncodeJpeg(Quadrants(8, 8));
    // A comment segment of length 6 (its two length bytes and four bytes of scan markers), then an
    // APP1 segment around a whole JPEG with its own scan. Neither may add to the count.
    std::vector<uint8_t> segments = {0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xDA, 0xFF, 0xDA};
    const size_t exifLength = 2 + 6 + thumbnail.size();
    segments.insert(segments.end(), {0xFF, 0xE1, static_cast<uint8_t>(exifLength >> 8), static_cast<uint8_t>(exifLength),
                                     'E', 'x', 'i', 'f', 0, 0});
    segments.insert(segments.end(), thumbnail.begin(), thumbnail.end());
    // Fill bytes before every scan's marker.
    std::vector<uint8_t> filled = noisy;
    // Inserting from the last offset back keeps the earlier offsets valid.
    for (auto it = scans.rbegin(); it != scans.rend(); ++it) filled = inserted(filled, *it, {0xFF, 0xFF, 0xFF});
    // The last scan again and again, before the end of image.
    std::vector<uint8_t> spliced(noisy.begin(), noisy.end() - 2);
    // The file without its end marker, then the last scan (from its marker to before the end of
    // image) added for n from 10 to 499. That is 490 copies, so 10 + 490 = 500 scans before the
    // end marker put back below.
    for (int n = 10; n < 500; ++n) spliced.insert(spliced.end(), noisy.begin() + static_cast<long>(scans.back()), noisy.end() - 2);
    spliced.insert(spliced.end(), {0xFF, 0xD9});
    // A whole second picture after the end of image.
    std::vector<uint8_t> twice = noisy;
    // libjpeg stops at the first end of image, so the second copy adds no scans.
    twice.insert(twice.end(), noisy.begin(), noisy.end());
    // Inside the first scan's data, just after a restart marker, a code
    // below 0xC0 with what would read as a long length: libjpeg passes over
    // it while it looks for the next restart marker, and reads on.
    size_t restart = scans[0];
    while (!(noisy[restart] == 0xFF && noisy[restart + 1] >= 0xD0 && noisy[restart + 1] <= 0xD7)) ++restart;
    // The inserted bytes sit right after the first restart marker of the first scan.
    const std::vector<uint8_t> reserved = inserted(noisy, restart + 2, {0xFF, 0x05, 0xFF, 0x00, 0x12});

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int scans;
    };
    const Case cases[] = {
        {"baseline", EncodeJpeg(Quadrants(40, 30)), 1},
        {"standard progression", ProgressiveJpeg(Quadrants(40, 30), 0), 10},
        {"stuffed bytes and restart markers", noisy, 10},
        {"segments holding scan markers", inserted(noisy, 2, segments), 10},
        {"fill bytes", filled, 10},
        {"a scan spliced in 490 times", spliced, 500},
        {"a picture after the end", twice, 10},
        {"a reserved code inside a scan", reserved, 10},
        {"the most scans", ProgressiveJpeg(Quadrants(40, 30), kMaxJpegScans), kMaxJpegScans},
        {"every coefficient in three steps", ProgressiveJpeg(Quadrants(40, 30), 569), 569},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LibjpegScans(c.bytes), c.scans) << c.what;
        // Within the limit, CheckPictureHeader must count exactly what libjpeg reads, and the
        // picture must decode. Past it, the check must refuse with the count in its message.
        if (c.scans <= kMaxJpegScans) {
            EXPECT_EQ(CheckPictureHeader(c.bytes.data(), c.bytes.size(), TPictureFormat::Jpeg).Scans, c.scans) << c.what;
            EXPECT_NO_THROW(DecodePicture(c.bytes.data(), c.bytes.size(), TPictureFormat::Jpeg)) << c.what;
            continue;
        }
        try {
            CheckPictureHeader(c.bytes.data(), c.bytes.size(), TPictureFormat::Jpeg);
            ADD_FAILURE() << c.what;
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(std::string(e.what()), "The JPEG picture has too many scans (" + std::to_string(c.scans) +
                                                 "); pictures of up to 64 scans, as cameras and editors write them, "
                                                 "are accepted.")
                << c.what;
        }
    }
}

// However a file is damaged, its scans are never counted below what libjpeg
// would read of it.
TEST(PictureBudget, ADamagedJpegsScansAreNeverCountedBelowLibjpegs) {
    const std::vector<uint8_t> sample = NoisyProgressive();
    std::mt19937 random(4711);
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = sample;
        for (int k = 0; k < 1 + round % 6; ++k) {
            const size_t at = random() % bytes.size();
            // The rounds cycle through three kinds of damage: a random byte, a 0xFF that may start
            // a false marker, and a deleted byte that shifts everything after it.
            switch (round % 3) {
                case 0: bytes[at] = static_cast<uint8_t>(random()); break;
                case 1: bytes[at] = 0xFF; break;
                default: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
            }
        }
        int counted = 0;
        try {
            counted = CheckPictureHeader(bytes.data(), bytes.size(), TPictureFormat::Jpeg).Scans;
        } catch (const EInvalidGraphic&) {
            ++refused;  // refused before libjpeg sees it
            continue;
        }
        // A count at or above libjpeg's means a file the check passes never reaches libjpeg with
        // more scans than were counted.
        EXPECT_GE(counted, LibjpegScans(bytes)) << "round " << round;
    }
    // Most damaged files must get past the header check, so the comparison above is really
    // exercised.
    EXPECT_LT(refused, 100);
}

// A file refused from its header is refused at once, with what is wrong,
// by every reader: also while other pictures hold every turn, for it asks
// for none.
TEST(PictureBudget, HeadersAreRefusedWithoutATurn) {
    TempFolder folder;
    const TBitmap source = Quadrants(40, 30);
    const std::vector<uint8_t> bigBmp = [&] {
        std::vector<uint8_t> v = MakeBmp(Quadrants(4, 4), 24, false);
        // The width at byte 18 and the height at byte 22 both become 60000, written little-endian.
        for (int at : {18, 22}) v[at] = 0x60, v[at + 1] = 0xEA, v[at + 2] = 0, v[at + 3] = 0;  // 60000
        return v;
    }();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const std::string tooLarge = " picture is too large (";
    const Case cases[] = {
        {"many.jpg", ks::testing::ProgressiveJpeg(source, kMaxJpegScans + 1),
         "The JPEG picture has too many scans (65); pictures of up to 64 scans"},
        {"every.jpg", ks::testing::ProgressiveJpeg(source, 569), "The JPEG picture has too many scans (569)"},
        {"large.jpg", ks::testing::JpegDeclaring(10000, 6000), "The JPEG" + tooLarge + "10000 x 6000 pixels)"},
        {"large.png", ks::testing::PngDeclaring(10000, 6000), "The PNG" + tooLarge + "10000 x 6000 pixels)"},
        {"screen.gif", DeclaringGif(10000, 10000, 0, 0, 1, 1), "The GIF" + tooLarge + "10000 x 10000 pixels)"},
        {"frame.gif", DeclaringGif(1, 1, 0, 0, 65535, 65535), "The GIF" + tooLarge + "65535 x 65535 pixels)"},
        {"large.bmp", bigBmp, "The BMP" + tooLarge + "60000 x 60000 pixels)"},
    };
    for (const Case& c : cases) WriteBytes(folder.File(c.name), c.bytes);

    // Other holders take every turn of picture work for the whole loop.
    const ks::testing::THeldPictureTurns others;
    // A reader that waited for a turn would take up to three seconds or raise EPictureBusy; the
    // 500 ms bound below tells it refused first.
    TPictureWork::SetWait(std::chrono::seconds(3));
    for (const Case& c : cases) {
        const TPictureFormat format = PictureFormatFromFileName(c.name);
        const std::function<void()> readers[] = {
            [&] { DecodePicture(c.bytes.data(), c.bytes.size(), format); },
            [&] { LoadPictureFromFile(folder.File(c.name)); },
            [&] { LoadPictureAtLeast(folder.File(c.name), 100); },
            [&] { MakeJpegThumbnail(folder.File(c.name), folder.File("thumb.jpg")); },
            [&] { ConvertToJpeg(folder.File(c.name), folder.File("converted.jpg")); },
        };
        for (const auto& read : readers) {
            const auto started = std::chrono::steady_clock::now();
            try {
                read();
                ADD_FAILURE() << c.name << " read";
            } catch (const EInvalidGraphic& e) {
                // rfind at position 0 checks that the message begins with the expected text.
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
            } catch (const EPictureBusy&) {
                ADD_FAILURE() << c.name << " waited for a turn";
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << c.name;
        }
    }
    // Puts back the default wait for the tests that follow.
    TPictureWork::SetWait(kPictureWait);
    // No refused reader leaves an output file behind.
    EXPECT_FALSE(fs::exists(folder.File("thumb.jpg")));
    EXPECT_FALSE(fs::exists(folder.File("converted.jpg")));
}

// What phones and editors write passes: a progressive picture of 10 scans
// and one of the most scans are read, from memory and from a file.
TEST(PictureBudget, AProgressivePhotoIsRead) {
    TempFolder folder;
    // The script of the most scans leaves out coefficients: its colours are
    // rougher.
    for (const auto& [scans, tolerance] : {std::pair{0, 12}, std::pair{kMaxJpegScans, 40}}) {
        const std::vector<uint8_t> bytes = ks::testing::ProgressiveJpeg(Quadrants(64, 48), scans);
        ExpectQuadrants(DecodePicture(bytes.data(), bytes.size(), TPictureFormat::Jpeg), tolerance);
        WriteBytes(folder.File("p.jpg"), bytes);
        ExpectQuadrants(LoadPictureFromFile(folder.File("p.jpg")), tolerance);
        ASSERT_TRUE(MakeJpegThumbnail(folder.File("p.jpg"), folder.File("p.thumb.jpg")));
        // The photos are 64 x 48, so their thumbnails are 100 wide.
        EXPECT_EQ(LoadPictureFromFile(folder.File("p.thumb.jpg")).Width(), 100);
    }
}

// At most kPictureWorkers turns at once; a thread holding one takes no
// second; a turn not given within the wait is EPictureBusy.
TEST(PictureBudget, TurnsOfPictureWorkAreBounded) {
    // Each holder runs a request with no wait while it holds its turn, per the rule that a thread
    // holding a turn takes no second one.
    ks::testing::THeldPictureTurns holders([] { const TPictureWork nested(std::chrono::milliseconds(0)); });
    EXPECT_EQ(TPictureWork::Taken(), kPictureWorkers);
    const std::vector<uint8_t> jpeg = EncodeJpeg(Quadrants(8, 8));
    // With every turn taken, a request given 50 ms raises EPictureBusy.
    EXPECT_THROW(TPictureWork(std::chrono::milliseconds(50)), EPictureBusy);
    // DecodePicture asks for its turn with the wait set here.
    TPictureWork::SetWait(std::chrono::milliseconds(50));
    try {
        DecodePicture(jpeg.data(), jpeg.size(), TPictureFormat::Jpeg);
        ADD_FAILURE() << "decoded";
    } catch (const EPictureBusy& e) {
        EXPECT_STREQ(e.what(), kPicturesBusy);
    }
    TPictureWork::SetWait(kPictureWait);
    // A waiter gets the turn that comes free.
    std::thread waiter([&] { EXPECT_NO_THROW(DecodePicture(jpeg.data(), jpeg.size(), TPictureFormat::Jpeg)); });
    // The pause gives the waiter time to start waiting before the turns come free.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holders.Release();
    waiter.join();
    // Every turn is given back once the holders and the waiter are done.
    EXPECT_EQ(TPictureWork::Taken(), 0);
}

// An owner holds one turn at a time: its second asker waits, while other
// owners are served, also those who asked after it; it goes once its
// owner's turn is given back.
TEST(PictureBudget, AnOwnerHoldsOneTurnAndOthersPassItsWaiters) {
    using ks::testing::TPictureTurnHolder;
    TPictureTurnHolder a1("user 1/1");
    ASSERT_TRUE(a1.WaitHeld());
    // A turn is idle, but not for the owner that holds one.
    EXPECT_THROW(TPictureWork("user 1/1", std::chrono::milliseconds(50)), EPictureBusy);
    TPictureTurnHolder a2("user 1/1");
    ASSERT_TRUE(ks::testing::WaitForPictureWaiters(1));
    // Another owner takes the idle turn at once.
    TPictureTurnHolder b("user 1/2");
    ASSERT_TRUE(b.WaitHeld());
    // The second owner takes the free turn at once, though a2 is waiting.
    EXPECT_EQ(TPictureWork::Taken(), 2);
    // With every turn taken, a third owner asks after the waiting one, and
    // gets the next turn given back.
    TPictureTurnHolder c("user 2/1");
    ASSERT_TRUE(ks::testing::WaitForPictureWaiters(2));
    b.Release();
    ASSERT_TRUE(c.WaitHeld());
    // The freed turn went to c, which asked after a2, because a2's owner still holds a1.
    EXPECT_FALSE(a2.Held());
    EXPECT_EQ(TPictureWork::Waiting(), 1);
    a1.Release();
    // a1's release lets its owner's waiter a2 take a turn.
    ASSERT_TRUE(a2.WaitHeld());
    c.Release();
    a2.Release();
    EXPECT_EQ(TPictureWork::Taken(), 0);
    EXPECT_EQ(TPictureWork::Waiting(), 0);

    // An owner that holds no turn and asked twice while every turn was
    // taken: when both turns come free at once, its first asker takes one,
    // and the second goes to the owner that asked after its second asker.
    {
        ks::testing::THeldPictureTurns others;
        TPictureTurnHolder first("user 1/1");
        ASSERT_TRUE(ks::testing::WaitForPictureWaiters(1));
        TPictureTurnHolder second("user 1/1");
        ASSERT_TRUE(ks::testing::WaitForPictureWaiters(2));
        TPictureTurnHolder later("user 2/2");
        ASSERT_TRUE(ks::testing::WaitForPictureWaiters(3));
        others.Release();
        ASSERT_TRUE(first.WaitHeld());
        ASSERT_TRUE(later.WaitHeld());
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(TPictureWork::Taken(), 2);
        EXPECT_EQ(TPictureWork::Waiting(), 1);
        first.Release();
        ASSERT_TRUE(second.WaitHeld());
    }
    EXPECT_EQ(TPictureWork::Taken(), 0);
    EXPECT_EQ(TPictureWork::Waiting(), 0);
}

// ---------------------------------------------------------------- KSUtils pictures

TEST(PictureRoutines, ThumbnailSizes) {
    struct Case {
        int w, h, tw, th;
    };
    // The longer side becomes 100, and the other is scaled and rounded but never below 1. 4000 x
    // 3000 gives 75; 333 x 1000 gives 33.3 and so 33; 1000 x 5 gives 0.5, which becomes 1.
    // Pictures smaller than 100 are enlarged: 1 x 1 becomes 100 x 100.
    const Case cases[] = {
        {4000, 3000, 100, 75}, {3000, 4000, 75, 100}, {640, 640, 100, 100}, {20, 10, 100, 50},
        {1000, 5, 100, 1},     {5, 1000, 1, 100},     {1, 1, 100, 100},     {333, 1000, 33, 100},
    };
    for (const Case& c : cases) {
        const TThumbnailSize size = ThumbnailSize(c.w, c.h);
        EXPECT_EQ(size.Width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(size.Height, c.th) << c.w << "x" << c.h;
    }
    // A zero side cannot be scaled and raises.
    EXPECT_THROW(ThumbnailSize(0, 10), Exception);
    EXPECT_THROW(ThumbnailSize(10, 0), Exception);
}

TEST(PictureRoutines, ThumbnailsOfEveryFormat) {
    TempFolder folder;
    struct Case {
        const char* name;
        int w, h, tw, th;
    };
    const Case cases[] = {
        {"big.jpg", 4000, 3000, 100, 75}, {"tall.png", 300, 400, 75, 100}, {"square.gif", 64, 64, 100, 100},
        {"tiny.bmp", 20, 10, 100, 50},    {"strip.BMP", 1000, 5, 100, 1},
    };
    for (const Case& c : cases) {
        const std::string source = folder.File(c.name);
        // Each source file is written in the format its name selects, "strip.BMP" included.
        switch (PictureFormatFromFileName(c.name)) {
            case TPictureFormat::Jpeg: WriteJpeg(source, Quadrants(c.w, c.h)); break;
            case TPictureFormat::Png: WritePng(source, Quadrants(c.w, c.h)); break;
            case TPictureFormat::Gif: WriteGif(source, c.w, c.h, false); break;
            case TPictureFormat::Bmp: WriteBytes(source, MakeBmp(Quadrants(c.w, c.h), 24, false)); break;
        }
        const std::string thumb = folder.File(std::string(c.name) + ".thumb.jpg");
        ASSERT_TRUE(MakeJpegThumbnail(source, thumb)) << c.name;
        const TBitmap read = LoadPictureFromFile(thumb);
        EXPECT_EQ(read.Width(), c.tw) << c.name;
        EXPECT_EQ(read.Height(), c.th) << c.name;
        // A thumbnail one pixel high has no separate rows for the top and bottom quadrants, so its
        // colours are not checked.
        if (c.th > 1)
            ExpectQuadrants(read, 40);
    }
}

TEST(PictureRoutines, ConvertToJpegKeepsSizeAndColours) {
    TempFolder folder;
    WritePng(folder.File("p.png"), Quadrants(40, 30));
    WriteGif(folder.File("g.gif"), 40, 30, false);
    WriteBytes(folder.File("b.bmp"), MakeBmp(Quadrants(40, 30), 8, false));
    WriteJpeg(folder.File("j.jpeg"), Quadrants(40, 30));
    for (const char* name : {"p.png", "g.gif", "b.bmp", "j.jpeg"}) {
        const std::string dest = folder.File(std::string(name) + ".jpg");
        ASSERT_TRUE(ConvertToJpeg(folder.File(name), dest)) << name;
        const std::vector<uint8_t> bytes = ReadBytes(dest);
        ASSERT_GE(bytes.size(), 3u);
        // A JPEG file starts with the bytes 0xFF 0xD8.
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        const TBitmap read = LoadPictureFromFile(dest);
        EXPECT_EQ(read.Width(), 40) << name;
        EXPECT_EQ(read.Height(), 30) << name;
        ExpectQuadrants(read, 30);
    }
}

TEST(PictureRoutines, FailuresRaise) {
    TempFolder folder;
    // A header-valid BMP without width: nothing to scale or write.
    WriteBytes(folder.File("zero.bmp"), MakeBmp(TBitmap(0, 7), 24, false));
    EXPECT_THROW(MakeJpegThumbnail(folder.File("zero.bmp"), folder.File("z1.jpg")), Exception);
    EXPECT_THROW(ConvertToJpeg(folder.File("zero.bmp"), folder.File("z2.jpg")), Exception);
    WritePng(folder.File("ok.png"), Quadrants(4, 4));
    // Writing into a folder that does not exist raises.
    EXPECT_THROW(ConvertToJpeg(folder.File("ok.png"), folder.File("no-such-folder/x.jpg")), Exception);
    EXPECT_THROW(MakeJpegThumbnail(folder.File("ok.png"), folder.File("no-such-folder/x.jpg")), Exception);
    EXPECT_THROW(ConvertToJpeg(folder.File("missing.gif"), folder.File("x.jpg")), Exception);
    WriteBytes(folder.File("note.txt"), {'x'});
    // An unknown extension raises EInvalidGraphic before any reading.
    EXPECT_THROW(ConvertToJpeg(folder.File("note.txt"), folder.File("x.jpg")), EInvalidGraphic);
    // None of the failed conversions leaves x.jpg behind.
    EXPECT_FALSE(fs::exists(folder.File("x.jpg")));
}

}  // namespace
}  // namespace ks
