// The graphics layer: reads JPEG, PNG, BMP and GIF pictures into an RGB
// bitmap, scales bitmaps and writes them as JPEG. A JPEG is read upright:
// the orientation its camera recorded (EXIF) is applied.
//
// The readers take uploaded files, so every size and offset in a file is
// checked before it is used, and pictures above a pixel limit are refused
// before their memory is taken. What a reader allocates follows the file's
// own data, not the sizes it declares: a GIF's picture is its first frame,
// whatever logical screen it declares, and its rows are kept only as they
// decode. A JPEG decoder may use kMaxJpegDecoderBytes at most (progressive
// files buffer every coefficient) and reads kMaxJpegScans scans at most.
//
// Budget: decoding a picture takes memory in proportion to its pixels (up to
// about 150 MB as RGB at the limit) and, for a progressive JPEG, time in
// proportion to its pixels times its scans. So at most kPictureWorkers
// pictures are decoded at once in the process (TPictureWork), one owner (a
// signed-in user, across all its sessions) holds at most one of them, and a
// file is checked from its header (CheckPictureHeader: declared size, and a
// JPEG's scans counted over its markers) before a turn is asked for, so that
// a file refused from its header never waits for or holds one. A reader that
// finds no turn within the wait raises EPictureBusy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace ks {

// A file that cannot be read as a picture, or a picture that cannot be
// written.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// Every picture worker is taken and none came free within the wait. The
// message is for the user.
class EPictureBusy : public Exception {
public:
    using Exception::Exception;
};

inline const char* const kPicturesBusy = "The server is busy with other pictures. Please try again in a moment.";

// The quality libjpeg uses when none is set.
inline constexpr int kDefaultJpegQuality = 75;
// Largest picture the readers accept: what a 50-megapixel phone camera
// makes (8192 x 6144, 150 MB as RGB). A larger declared size is refused
// before any pixel is allocated.
inline constexpr int64_t kMaxPicturePixels = int64_t{8192} * 6144;
inline constexpr int kMaxPictureSide = 65'535;
inline constexpr size_t kMaxJpegDecoderBytes = size_t{160} << 20;
// Most scans a JPEG may have. Each scan of a progressive JPEG is a pass over
// the whole picture (a 50-megapixel file of 500 scans takes seconds to
// decode), while what cameras, phones and editors write has few: a baseline
// JPEG has 1 scan (3 when its components are not interleaved), libjpeg's
// progressive mode, which most editors use, 10 (6 for greyscale). 64 leaves
// room for any script of that kind and keeps a picture at the limit to
// about 1.5 s of decoding.
inline constexpr int kMaxJpegScans = 64;
// Pictures decoded at once in the process, and how long a reader waits for
// a turn.
inline constexpr int kPictureWorkers = 2;
inline constexpr std::chrono::milliseconds kPictureWait{10'000};

// A turn of picture work: decoding, and what a caller does with the decoded
// bitmap before it lets go of it (scaling, writing). A thread that holds one
// takes no second (an inner TPictureWork takes nothing, whatever its owner),
// so a caller may hold one across several steps that each take one.
//
// An owner (a non-empty key: a signed-in user, a session) holds at most one
// turn at a time; its further askers wait until it lets go, and meanwhile
// the turns that come free go to other owners. Otherwise turns are given in
// the order asked. The empty owner is no one: its turns are bounded only by
// kPictureWorkers. Raises EPictureBusy when no turn came within the wait.
// Thread-safe.
class TPictureWork {
public:
    // Waits up to the process's wait (kPictureWait unless set).
    TPictureWork();
    explicit TPictureWork(std::chrono::milliseconds wait);
    explicit TPictureWork(std::string owner);
    TPictureWork(std::string owner, std::chrono::milliseconds wait);
    ~TPictureWork();
    TPictureWork(const TPictureWork&) = delete;
    TPictureWork& operator=(const TPictureWork&) = delete;

    // Turns taken now, and threads waiting for one, across the process (for
    // tests and measurements).
    static int Taken();
    static int Waiting();
    static void SetWait(std::chrono::milliseconds wait);

private:
    bool outer_;         // this object took the thread's turn
    std::string owner_;  // of the turn this object took
};
// Transparent parts of PNG and GIF pictures are laid onto white.
inline constexpr uint8_t kBackgroundRed = 255, kBackgroundGreen = 255, kBackgroundBlue = 255;

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

// An RGB bitmap, 3 bytes a pixel, rows top to bottom without padding. A
// bitmap may have a width or height of 0 (then it holds no pixels).
class TBitmap {
public:
    TBitmap() = default;
    // A bitmap of that size filled with the background colour.
    TBitmap(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // Changes the size; the top-left part that both sizes share is kept and
    // new parts are background.
    void SetSize(int width, int height);

    uint8_t* ScanLine(int y) { return pixels_.data() + static_cast<size_t>(y) * RowBytes(); }
    const uint8_t* ScanLine(int y) const { return pixels_.data() + static_cast<size_t>(y) * RowBytes(); }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    size_t RowBytes() const { return static_cast<size_t>(width_) * 3; }

    void SetPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b);

    // Draws source scaled into rect of this bitmap, nearest neighbour without
    // smoothing; the part of rect outside this bitmap is clipped.
    void StretchDraw(const TRect& rect, const TBitmap& source);

private:
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
};

enum class TPictureFormat { Jpeg, Png, Bmp, Gif };

// The reader for a file name, chosen by its extension ignoring letter case
// (.jpg .jpeg .jpe .jfif, .png, .bmp .dib, .gif); raises EInvalidGraphic for
// any other extension.
TPictureFormat PictureFormatFromFileName(const std::string& fileName);

// What a picture file declares in its header, read without decoding: the
// size its reader decodes (a GIF's first frame; -1 when the data does not
// say) and, for a JPEG, its scans (SOS segments up to the end of image).
struct TPictureHeader {
    int64_t Width = -1, Height = -1;
    int Scans = 0;
};

// Raises EInvalidGraphic, with a message for the user, when the header
// declares a picture the readers refuse: above the size limits (for a GIF,
// its logical screen or its first frame), or a JPEG of more than
// kMaxJpegScans scans. A header that cannot be read passes: its reader says
// what is wrong. Takes no turn and allocates nothing in proportion to the
// picture: the markers of a JPEG are walked (its entropy-coded data skipped,
// with stuffed 0xFF00 bytes and restart markers inside it); of the other
// formats only the first bytes (a GIF's up to its first frame) are read.
// CheckPictureFile reads the file in pieces, choosing the format by the
// file's extension (see PictureFormatFromFileName); it raises Exception when
// the file cannot be opened (naming the file, never its folder).
TPictureHeader CheckPictureHeader(const uint8_t* data, size_t size, TPictureFormat format);
TPictureHeader CheckPictureFile(const std::string& fileName);

// Reads a picture from memory or from a file; raises EInvalidGraphic when
// the data is not a readable picture of that format or too large, Exception
// when the file cannot be read (messages name the file, never its folder),
// EPictureBusy as TPictureWork does. The header is checked
// (CheckPictureHeader) before a turn is asked for. GIF gives its first frame.
TBitmap DecodePicture(const uint8_t* data, size_t size, TPictureFormat format);
TBitmap LoadPictureFromFile(const std::string& fileName);

// A picture read for a smaller use: Bitmap's longer side is at least
// minLongSide (or the picture's own, when smaller); a JPEG is decoded at a
// reduced scale (1/8 to 7/8) when that is enough, which is much faster for a
// camera picture. FullWidth and FullHeight are the picture's own size; both
// upright.
struct TReducedPicture {
    TBitmap Bitmap;
    int FullWidth = 0, FullHeight = 0;
};
TReducedPicture LoadPictureAtLeast(const std::string& fileName, int minLongSide);

// The EXIF orientation (1 to 8) of a JPEG's APP1 segment body ("Exif\0\0"
// and the TIFF structure); 1 when it has none or cannot be read.
int ExifOrientation(const uint8_t* app1, size_t size);
// The bitmap turned and mirrored as an EXIF orientation asks (1: unchanged,
// 6: turned a quarter clockwise, 8: a quarter anticlockwise...).
TBitmap OrientBitmap(const TBitmap& source, int orientation);

// A scaled copy, smoothed: areas are averaged when shrinking, neighbours
// interpolated (bilinear) when enlarging; raises EInvalidGraphic for a size
// below 1 or above the limits.
TBitmap StretchBitmap(const TBitmap& source, int width, int height);

// JPEG of a bitmap (quality 1..100); raises EInvalidGraphic for an empty
// bitmap. SaveJpegToFile raises Exception when the file cannot be written.
std::vector<uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality = kDefaultJpegQuality);
void SaveJpegToFile(const TBitmap& bitmap, const std::string& fileName, int quality = kDefaultJpegQuality);

}  // namespace ks
