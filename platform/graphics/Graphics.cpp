#include "platform/graphics/Graphics.h"

// libjpeg's headers need size_t and FILE declared first.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace ks {

namespace {

// Largest picture file the readers take into memory.
constexpr uint64_t kMaxPictureFileBytes = 256ull * 1024 * 1024;

[[noreturn]] void Fail(const std::string& message) { throw EInvalidGraphic(message); }

void CheckPictureSize(int64_t width, int64_t height, const char* format) {
    if (width < 0 || height < 0)
        Fail(std::string("Invalid ") + format + " picture size");
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels)
        Fail(std::string("The ") + format + " picture is too large (" + std::to_string(width) + " x " +
             std::to_string(height) + " pixels); pictures of up to 50 megapixels are accepted.");
}

// A file named by its own name: messages may reach users, folders only the log.
std::string OwnName(const std::string& fileName) {
    const size_t slash = fileName.find_last_of("/\\");
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// ---------------------------------------------------------------- turns
//
// A waiter goes when it is among the first kPictureWorkers - taken of the
// queue that may go: a waiter whose owner holds a turn may not, nor one
// whose owner has an earlier waiter, so other owners pass them.

struct PictureWaiter {
    uint64_t ticket;
    std::string owner;
};

struct PictureTurns {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    int taken = 0;
    std::deque<PictureWaiter> queue;  // oldest first
    std::set<std::string> holders;    // owners that hold a turn (one each)
    uint64_t nextTicket = 0;

    bool MayGo(uint64_t ticket) const {
        int idle = kPictureWorkers - taken;
        std::vector<const std::string*> ahead;  // owners of waiters that go before
        for (const PictureWaiter& w : queue) {
            if (idle <= 0) return false;
            bool may = true;
            if (!w.owner.empty()) {
                may = holders.count(w.owner) == 0 &&
                      std::none_of(ahead.begin(), ahead.end(), [&](const std::string* o) { return *o == w.owner; });
                if (may) ahead.push_back(&w.owner);
            }
            if (w.ticket == ticket) return may;
            if (may) --idle;
        }
        return false;
    }
};

PictureTurns& Turns() {
    static PictureTurns turns;
    return turns;
}

thread_local int tHeldTurns = 0;
std::atomic<int64_t> gPictureWaitMs{kPictureWait.count()};

// ---------------------------------------------------------------- headers
//
// What a file declares is read before any turn of picture work is asked for,
// from memory or from a file read in pieces, so that what it costs does not
// follow the picture.

class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    explicit ByteSource(std::FILE* file) : file_(file), buffer_(64 * 1024) {}

    // The next byte; -1 at the end of the data.
    int Next() {
        if (p_ == end_ && !Refill()) return -1;
        return *p_++;
    }
    // False when the data ends first.
    bool Read(uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const int c = Next();
            if (c < 0) return false;
            out[i] = static_cast<uint8_t>(c);
        }
        return true;
    }
    bool Skip(uint64_t n) {
        while (n > 0) {
            if (p_ == end_ && !Refill()) return false;
            const auto step = static_cast<size_t>(std::min<uint64_t>(n, static_cast<uint64_t>(end_ - p_)));
            p_ += step;
            n -= step;
        }
        return true;
    }
    // Moves past the next byte of that value; false when none follows.
    bool SkipPast(uint8_t value) {
        for (;;) {
            if (p_ == end_ && !Refill()) return false;
            if (const void* hit = std::memchr(p_, value, static_cast<size_t>(end_ - p_))) {
                p_ = static_cast<const uint8_t*>(hit) + 1;
                return true;
            }
            p_ = end_;
        }
    }

private:
    bool Refill() {
        if (!file_) return false;
        const size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (n == 0) return false;
        p_ = buffer_.data();
        end_ = p_ + n;
        return true;
    }

    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
};

// The next marker's code, -1 at the end of the data, found as libjpeg finds
// it: bytes up to an 0xFF are passed over, so are fill bytes (more 0xFF) and
// a stuffed 0xFF00. Inside a scan's entropy-coded data, restart markers and
// the codes below 0xC0 are taken as data too: libjpeg's decoder passes over
// such a code while it looks for the next restart marker (without restarts
// it stops there), so only a marker from 0xC0 up ends a scan it reads on
// from.
int NextJpegMarker(ByteSource& in, bool inScan) {
    for (;;) {
        if (!in.SkipPast(0xFF)) return -1;
        int c;
        do c = in.Next();
        while (c == 0xFF);
        if (c < 0) return -1;
        if (c == 0x00) continue;
        if (inScan && (c < 0xC0 || (c >= 0xD0 && c <= 0xD7))) continue;
        return c;
    }
}

// The size of the first frame header (SOF) and the scans (SOS) up to the
// end of image. A count can only come out higher than libjpeg's: a segment
// it would refuse (it stops there) is passed over by its length and the
// walk goes on.
TPictureHeader ReadJpegHeader(ByteSource& in) {
    TPictureHeader header;
    if (in.Next() != 0xFF || in.Next() != 0xD8) return header;
    bool inScan = false;
    for (;;) {
        const int marker = NextJpegMarker(in, inScan);
        inScan = false;
        if (marker < 0 || marker == 0xD9) return header;  // end of data, end of image
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) continue;  // RSTn, SOI, TEM: no length
        uint8_t len[2];
        if (!in.Read(len, 2)) return header;
        const unsigned length = static_cast<unsigned>(len[0] << 8 | len[1]);
        if (length < 2) return header;
        // Frame headers: SOF0 to SOF15 but DHT (0xC4), JPG (0xC8) and DAC (0xCC).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        unsigned read = 0;
        if (frame && header.Width < 0 && length >= 7) {
            uint8_t f[5];  // precision, height, width
            if (!in.Read(f, sizeof f)) return header;
            header.Height = f[1] << 8 | f[2];
            header.Width = f[3] << 8 | f[4];
            read = sizeof f;
        }
        if (!in.Skip(length - 2 - read)) return header;
        if (marker == 0xDA) {
            ++header.Scans;
            inScan = true;
        }
    }
}

TPictureHeader ReadPngHeader(ByteSource& in) {
    // Signature, then the IHDR chunk: length, type, width, height.
    static constexpr uint8_t kStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    uint8_t b[sizeof kStart + 8];
    TPictureHeader header;
    if (!in.Read(b, sizeof b) || std::memcmp(b, kStart, sizeof kStart) != 0) return header;
    const auto u32 = [](const uint8_t* p) {
        return int64_t{p[0]} << 24 | int64_t{p[1]} << 16 | int64_t{p[2]} << 8 | int64_t{p[3]};
    };
    header.Width = u32(b + 16);
    header.Height = u32(b + 20);
    CheckPictureSize(header.Width, header.Height, "PNG");
    return header;
}

// The logical screen is checked as the reader checks it; the size is the
// first frame's, found past the colour table and any extension blocks.
TPictureHeader ReadGifHeader(ByteSource& in) {
    TPictureHeader header;
    uint8_t b[13];
    if (!in.Read(b, sizeof b) || std::memcmp(b, "GIF", 3) != 0) return header;
    CheckPictureSize(b[6] | b[7] << 8, b[8] | b[9] << 8, "GIF");
    if ((b[10] & 0x80) && !in.Skip(3u << ((b[10] & 7) + 1))) return header;
    for (;;) {
        const int record = in.Next();
        if (record == 0x21) {  // extension: its code, then sub-blocks up to an empty one
            if (in.Next() < 0) return header;
            for (int n = in.Next(); n != 0; n = in.Next())
                if (n < 0 || !in.Skip(static_cast<unsigned>(n))) return header;
            continue;
        }
        if (record != 0x2C) return header;  // the trailer, the end, or what the reader refuses
        uint8_t d[8];  // left, top, width, height
        if (!in.Read(d, sizeof d)) return header;
        header.Width = d[4] | d[5] << 8;
        header.Height = d[6] | d[7] << 8;
        CheckPictureSize(header.Width, header.Height, "GIF");
        return header;
    }
}

TPictureHeader ReadBmpHeader(ByteSource& in) {
    TPictureHeader header;
    uint8_t b[26];
    if (!in.Read(b, 22) || b[0] != 'B' || b[1] != 'M') return header;
    const auto u16 = [&](int at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
    const auto i32 = [&](int at) { return static_cast<int32_t>(u16(at) | u16(at + 2) << 16); };
    const uint32_t headerSize = u16(14) | u16(16) << 16;
    if (headerSize == 12) {  // OS/2 core header
        header.Width = u16(18);
        header.Height = u16(20);
    } else if (headerSize >= 40 && in.Read(b + 22, 4)) {
        header.Width = i32(18);
        header.Height = std::abs(int64_t{i32(22)});  // negative: stored top-down
    }
    if (header.Width >= 0) CheckPictureSize(header.Width, header.Height, "BMP");
    return header;
}

TPictureHeader CheckHeader(ByteSource& in, TPictureFormat format) {
    switch (format) {
        case TPictureFormat::Jpeg: {
            const TPictureHeader header = ReadJpegHeader(in);
            if (header.Width >= 0) CheckPictureSize(header.Width, header.Height, "JPEG");
            if (header.Scans > kMaxJpegScans)
                Fail("The JPEG picture has too many scans (" + std::to_string(header.Scans) + "); pictures of up to " +
                     std::to_string(kMaxJpegScans) + " scans, as cameras and editors write them, are accepted.");
            return header;
        }
        case TPictureFormat::Png: return ReadPngHeader(in);
        case TPictureFormat::Bmp: return ReadBmpHeader(in);
        case TPictureFormat::Gif: return ReadGifHeader(in);
    }
    return {};
}

// ---------------------------------------------------------------- JPEG
//
// libjpeg reports fatal errors through error_exit, which must not return.
// It jumps back with longjmp to the function that started the work; that
// function keeps all its C++ state in a heap object created before setjmp,
// so the jump skips no destructor and leaves no local in doubt.

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first member: libjpeg sees only this part
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void KsJpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    // Past kMaxJpegDecoderBytes libjpeg asks for a backing store, which
    // this build has none of.
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE || cinfo->err->msg_code == JERR_OUT_OF_MEMORY)
        std::snprintf(err->message, sizeof err->message, "it needs more memory than a picture may take");
    else
        (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Called while the scans are read: each scan of a progressive file passes
// over the whole picture, so a small file of many scans costs much time.
extern "C" void KsJpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans)
        return;
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "it has more than %d scans", kMaxJpegScans);
    std::longjmp(err->jump, 1);
}

// Warnings (a truncated file, extra bytes) are not printed: a damaged but
// readable picture is still used.
extern "C" void KsJpegOutputMessage(j_common_ptr) {}

void InitJpegErrors(JpegErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = KsJpegErrorExit;
    err.pub.output_message = KsJpegOutputMessage;
    err.message[0] = '\0';
}

struct JpegDecoder {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    jpeg_progress_mgr progress{};
    std::vector<uint8_t> row;
    TBitmap bitmap;
    ~JpegDecoder() { jpeg_destroy_decompress(&cinfo); }  // safe on a zeroed or half-made struct
};

// Decodes a JPEG upright. With minLongSide > 0 the picture is decoded at the
// smallest scale of n/8 whose longer side is still at least minLongSide.
TReducedPicture DecodeJpeg(const uint8_t* data, size_t size, int minLongSide = 0) {
    const auto decoder = std::make_unique<JpegDecoder>();
    JpegDecoder* const s = decoder.get();
    InitJpegErrors(s->err);
    s->cinfo.err = &s->err.pub;
    if (setjmp(s->err.jump) != 0)
        Fail(std::string("Cannot read JPEG picture: ") + s->err.message);

    jpeg_create_decompress(&s->cinfo);
    s->cinfo.mem->max_memory_to_use = static_cast<long>(kMaxJpegDecoderBytes);
    s->progress.progress_monitor = KsJpegProgress;
    s->cinfo.progress = &s->progress;
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&s->cinfo, TRUE);
    CheckPictureSize(s->cinfo.image_width, s->cinfo.image_height, "JPEG");
    int orientation = 1;
    for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m != nullptr && orientation == 1; m = m->next)
        if (m->marker == JPEG_APP0 + 1) orientation = ExifOrientation(m->data, m->data_length);
    const int64_t longSide = std::max(s->cinfo.image_width, s->cinfo.image_height);
    if (minLongSide > 0 && longSide > minLongSide) {
        unsigned num = 1;
        while (num < 8 && (longSide * num + 7) / 8 < minLongSide) ++num;
        s->cinfo.scale_num = num;
        s->cinfo.scale_denom = 8;
    }
    const bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    s->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&s->cinfo);

    const int width = static_cast<int>(s->cinfo.output_width);
    const int height = static_cast<int>(s->cinfo.output_height);
    const int components = s->cinfo.output_components;
    if ((cmyk && components != 4) || (!cmyk && components != 3))
        Fail("Cannot read JPEG picture: unexpected colour layout");
    s->bitmap = TBitmap(width, height);
    s->row.resize(static_cast<size_t>(width) * components);
    // Adobe writes CMYK inverted.
    const bool inverted = s->cinfo.saw_Adobe_marker;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        const int y = static_cast<int>(s->cinfo.output_scanline);
        JSAMPROW rowPtr = s->row.data();
        if (jpeg_read_scanlines(&s->cinfo, &rowPtr, 1) != 1)
            Fail("Cannot read JPEG picture: no data");
        uint8_t* out = s->bitmap.ScanLine(y);
        if (!cmyk) {
            std::memcpy(out, s->row.data(), s->bitmap.RowBytes());
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &s->row[static_cast<size_t>(x) * 4];
            int c = p[0], m = p[1], yy = p[2], k = p[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                yy = 255 - yy;
                k = 255 - k;
            }
            out[x * 3 + 0] = static_cast<uint8_t>(c * k / 255);
            out[x * 3 + 1] = static_cast<uint8_t>(m * k / 255);
            out[x * 3 + 2] = static_cast<uint8_t>(yy * k / 255);
        }
    }
    jpeg_finish_decompress(&s->cinfo);
    const bool turned = orientation >= 5;
    const int fullWidth = static_cast<int>(turned ? s->cinfo.image_height : s->cinfo.image_width);
    const int fullHeight = static_cast<int>(turned ? s->cinfo.image_width : s->cinfo.image_height);
    return {orientation == 1 ? std::move(s->bitmap) : OrientBitmap(s->bitmap, orientation), fullWidth, fullHeight};
}

// The source pixels and weights that make each pixel of one axis of a
// scaled picture: the covered area when shrinking, the two nearest pixels
// when enlarging.
struct Tap {
    int index;
    float weight;
};
std::vector<std::vector<Tap>> ScaleTaps(int from, int to) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(to));
    const double ratio = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        auto& list = taps[static_cast<size_t>(i)];
        if (to <= from) {
            const double begin = i * ratio, end = (i + 1) * ratio;
            for (int j = static_cast<int>(begin); j < from && j < end; ++j) {
                const double cover = std::min<double>(j + 1, end) - std::max<double>(j, begin);
                if (cover > 0) list.push_back({j, static_cast<float>(cover / ratio)});
            }
        } else {
            const double centre = std::clamp((i + 0.5) * ratio - 0.5, 0.0, static_cast<double>(from - 1));
            const int left = static_cast<int>(centre);
            const double t = centre - left;
            list.push_back({left, static_cast<float>(1 - t)});
            if (left + 1 < from && t > 0) list.push_back({left + 1, static_cast<float>(t)});
        }
    }
    return taps;
}

// The compressed bytes go into a vector of our own. libjpeg's memory
// destination replaces its buffer as it grows and tells the caller only at
// the end, so a failure half-way would leave a freed pointer to clean up.
struct JpegEncoder {
    jpeg_compress_struct cinfo{};
    JpegErrorManager err{};
    jpeg_destination_mgr dest{};
    std::vector<uint8_t> out;
    ~JpegEncoder() { jpeg_destroy_compress(&cinfo); }  // safe on a zeroed or half-made struct
};

// Makes room after the bytes already written; false when memory runs out.
bool GrowJpegOutput(JpegEncoder& s) noexcept {
    const size_t used = s.out.size();
    try {
        s.out.resize(std::max<size_t>(used * 2, 64 * 1024));
    } catch (...) {
        return false;
    }
    s.dest.next_output_byte = s.out.data() + used;
    s.dest.free_in_buffer = s.out.size() - used;
    return true;
}

extern "C" void KsJpegInitDestination(j_compress_ptr cinfo) {
    auto* s = static_cast<JpegEncoder*>(cinfo->client_data);
    s->out.clear();
    if (!GrowJpegOutput(*s))
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// Called when the whole buffer is full.
extern "C" boolean KsJpegEmptyOutput(j_compress_ptr cinfo) {
    if (!GrowJpegOutput(*static_cast<JpegEncoder*>(cinfo->client_data)))
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
}

extern "C" void KsJpegTermDestination(j_compress_ptr cinfo) {
    auto* s = static_cast<JpegEncoder*>(cinfo->client_data);
    s->out.resize(s->out.size() - s->dest.free_in_buffer);
}

// ---------------------------------------------------------------- PNG
//
// libpng's simplified API keeps its own error handling (and longjmp) inside
// the library and reports failure by its result.

struct PngImageGuard {
    png_image* image;
    ~PngImageGuard() { png_image_free(image); }
};

TBitmap DecodePng(const uint8_t* data, size_t size) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    PngImageGuard guard{&image};
    if (!png_image_begin_read_from_memory(&image, data, size))
        Fail(std::string("Cannot read PNG picture: ") + image.message);
    CheckPictureSize(image.width, image.height, "PNG");
    image.format = PNG_FORMAT_RGB;  // no alpha: transparent parts are composed onto the background
    TBitmap bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
    png_color background{kBackgroundRed, kBackgroundGreen, kBackgroundBlue};
    if (!png_image_finish_read(&image, &background, bitmap.ScanLine(0), static_cast<png_int_32>(bitmap.RowBytes()), nullptr))
        Fail(std::string("Cannot read PNG picture: ") + image.message);
    return bitmap;
}

// ---------------------------------------------------------------- GIF

struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

extern "C" int KsGifRead(GifFileType* gif, GifByteType* buffer, int length) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    if (length <= 0)
        return 0;
    const size_t n = std::min(static_cast<size_t>(length), src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        if (gif) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }
};

[[noreturn]] void FailGif(int error) {
    const char* text = GifErrorString(error);
    Fail(std::string("Cannot read GIF picture: ") + (text ? text : "unknown error"));
}

// The first frame, on a canvas of the frame's own size: the logical screen
// a file declares (up to the limit) costs nothing, and neither does the
// frame's declared size until its rows decode. Transparent pixels are
// background.
TBitmap DecodeGif(const uint8_t* data, size_t size) {
    GifSource source{data, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, KsGifRead, &error);
    if (!gif)
        FailGif(error);
    GifCloser closer{gif};
    CheckPictureSize(gif->SWidth, gif->SHeight, "GIF");

    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            FailGif(gif->Error);
        if (record == TERMINATE_RECORD_TYPE)
            Fail("Cannot read GIF picture: it holds no image");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                FailGif(gif->Error);
            // Graphic control block: length, flags, delay (2), transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
                transparent = block[4];
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    FailGif(gif->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            FailGif(gif->Error);
        const GifImageDesc& frame = gif->Image;
        if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0)
            Fail("Cannot read GIF picture: invalid frame");
        CheckPictureSize(frame.Width, frame.Height, "GIF");
        if (frame.Width == 0 || frame.Height == 0)
            Fail("Cannot read GIF picture: its frame is empty");
        const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!colors || !colors->Colors)
            Fail("Cannot read GIF picture: it has no colour table");

        // The rows in the order they decode; a file whose data ends early
        // has cost no more than the rows it held.
        const auto width = static_cast<size_t>(frame.Width);
        std::vector<GifPixelType> rows;
        for (int n = 0; n < frame.Height; ++n) {
            rows.resize(rows.size() + width);
            if (DGifGetLine(gif, rows.data() + rows.size() - width, frame.Width) == GIF_ERROR)
                FailGif(gif->Error);
        }

        TBitmap bitmap(frame.Width, frame.Height);
        // Interlaced frames store rows in four passes.
        static constexpr int kPassStart[] = {0, 4, 2, 1};
        static constexpr int kPassStep[] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        const GifPixelType* line = rows.data();
        for (int pass = 0; pass < passes; ++pass) {
            const int start = frame.Interlace ? kPassStart[pass] : 0;
            const int step = frame.Interlace ? kPassStep[pass] : 1;
            for (int row = start; row < frame.Height; row += step, line += width) {
                uint8_t* out = bitmap.ScanLine(row);
                for (size_t x = 0; x < width; ++x, out += 3) {
                    const int index = line[x];
                    if (index == transparent)
                        continue;
                    if (index < colors->ColorCount) {
                        const GifColorType& c = colors->Colors[index];
                        out[0] = c.Red;
                        out[1] = c.Green;
                        out[2] = c.Blue;
                    } else {  // outside the colour table: black, as browsers show it
                        out[0] = out[1] = out[2] = 0;
                    }
                }
            }
        }
        return bitmap;
    }
}

// ---------------------------------------------------------------- BMP
//
// Our own reader: 1, 4 and 8-bit palette, 16 and 32-bit (plain or with bit
// masks) and 24-bit pictures, without compression, stored bottom-up or
// top-down. Alpha is ignored.

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// One colour channel described by a bit mask.
struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    explicit MaskChannel(uint32_t m) : mask(m) {
        if (!mask)
            return;
        while (!((mask >> shift) & 1u))
            ++shift;
        max = mask >> shift;
    }
    uint8_t Get(uint32_t v) const {
        if (!mask)
            return 0;
        return static_cast<uint8_t>(static_cast<uint64_t>((v & mask) >> shift) * 255 / max);
    }
};

TBitmap DecodeBmp(const uint8_t* d, size_t n) {
    constexpr size_t kFileHeader = 14;
    if (n < kFileHeader + 12 || d[0] != 'B' || d[1] != 'M')
        Fail("Cannot read BMP picture: not a BMP file");
    const uint32_t pixelOffset = U32(d + 10);
    const uint32_t headerSize = U32(d + 14);
    if (headerSize < 12 || headerSize > n - kFileHeader)
        Fail("Cannot read BMP picture: invalid header");
    const uint8_t* h = d + kFileHeader;

    int64_t width = 0, height = 0;
    unsigned planes = 0, bits = 0;
    uint32_t compression = 0, colorsUsed = 0;
    size_t paletteEntry = 4;
    if (headerSize == 12) {  // OS/2 core header
        width = U16(h + 4);
        height = U16(h + 6);
        planes = U16(h + 8);
        bits = U16(h + 10);
        paletteEntry = 3;
    } else if (headerSize >= 40) {
        width = I32(h + 4);
        height = I32(h + 8);
        planes = U16(h + 12);
        bits = U16(h + 14);
        compression = U32(h + 16);
        colorsUsed = U32(h + 32);
    } else {
        Fail("Cannot read BMP picture: unsupported header");
    }
    if (planes != 1)
        Fail("Cannot read BMP picture: invalid header");
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    if (width < 0)
        Fail("Cannot read BMP picture: invalid size");
    CheckPictureSize(width, height, "BMP");

    constexpr uint32_t kRgb = 0, kBitFields = 3;
    const bool paletted = bits == 1 || bits == 4 || bits == 8;
    const bool masked = bits == 16 || bits == 32;
    if (!((paletted && compression == kRgb) || (bits == 24 && compression == kRgb) ||
          (masked && (compression == kRgb || compression == kBitFields))))
        Fail("Cannot read BMP picture: unsupported format (" + std::to_string(bits) + " bits, compression " +
             std::to_string(compression) + ")");

    size_t afterHeader = kFileHeader + headerSize;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    if (masked && compression == kRgb) {
        if (bits == 16) {
            redMask = 0x7C00;
            greenMask = 0x03E0;
            blueMask = 0x001F;
        } else {
            redMask = 0x00FF0000;
            greenMask = 0x0000FF00;
            blueMask = 0x000000FF;
        }
    } else if (masked) {
        // The masks follow a 40-byte header; larger headers hold them.
        const uint8_t* m = h + 40;
        if (headerSize == 40) {
            if (afterHeader + 12 > n)
                Fail("Cannot read BMP picture: colour masks are truncated");
            afterHeader += 12;
        } else if (headerSize < 52) {
            Fail("Cannot read BMP picture: invalid header");
        }
        redMask = U32(m);
        greenMask = U32(m + 4);
        blueMask = U32(m + 8);
    }
    const MaskChannel red(redMask), green(greenMask), blue(blueMask);

    std::vector<uint8_t> palette;  // RGB triples
    if (paletted) {
        const uint32_t maxColors = 1u << bits;
        const uint32_t count = (colorsUsed == 0 || colorsUsed > maxColors) ? maxColors : colorsUsed;
        if (afterHeader + static_cast<uint64_t>(count) * paletteEntry > n)
            Fail("Cannot read BMP picture: palette is truncated");
        palette.resize(static_cast<size_t>(maxColors) * 3, 0);  // indexes beyond the file's palette are black
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = d + afterHeader + static_cast<size_t>(i) * paletteEntry;
            palette[i * 3 + 0] = e[2];
            palette[i * 3 + 1] = e[1];
            palette[i * 3 + 2] = e[0];
        }
    }

    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    if (pixelOffset < afterHeader || pixelOffset > n || stride * static_cast<uint64_t>(height) > n - pixelOffset)
        Fail("Cannot read BMP picture: pixel data is truncated");

    TBitmap bitmap(static_cast<int>(width), static_cast<int>(height));
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t* src = d + pixelOffset + static_cast<size_t>(r) * stride;
        uint8_t* out = bitmap.ScanLine(static_cast<int>(topDown ? r : height - 1 - r));
        for (int64_t x = 0; x < width; ++x, out += 3) {
            switch (bits) {
                case 24: {
                    const uint8_t* p = src + x * 3;
                    out[0] = p[2];
                    out[1] = p[1];
                    out[2] = p[0];
                    break;
                }
                case 16:
                case 32: {
                    const uint32_t v = bits == 16 ? U16(src + x * 2) : U32(src + x * 4);
                    out[0] = red.Get(v);
                    out[1] = green.Get(v);
                    out[2] = blue.Get(v);
                    break;
                }
                default: {  // 1, 4 or 8 bits, leftmost pixel in the high bits
                    const uint64_t bit = static_cast<uint64_t>(x) * bits;
                    const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
                    const unsigned index = (src[bit / 8] >> shift) & ((1u << bits) - 1);
                    std::memcpy(out, &palette[index * 3], 3);
                    break;
                }
            }
        }
    }
    return bitmap;
}

std::vector<uint8_t> ReadWholeFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw Exception("Cannot open the picture " + OwnName(fileName) + ". " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0)
        throw Exception("Cannot read the picture " + OwnName(fileName));
    if (static_cast<uint64_t>(length) > kMaxPictureFileBytes)
        Fail("The picture file " + OwnName(fileName) + " is too large");
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length))
        throw Exception("Cannot read the picture " + OwnName(fileName));
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------- TPictureWork

TPictureWork::TPictureWork() : TPictureWork(std::string()) {}

TPictureWork::TPictureWork(std::chrono::milliseconds wait) : TPictureWork(std::string(), wait) {}

TPictureWork::TPictureWork(std::string owner)
    : TPictureWork(std::move(owner), std::chrono::milliseconds(gPictureWaitMs.load())) {}

void TPictureWork::SetWait(std::chrono::milliseconds wait) { gPictureWaitMs = wait.count(); }

TPictureWork::TPictureWork(std::string owner, std::chrono::milliseconds wait) : outer_(tHeldTurns == 0) {
    if (!outer_) {
        ++tHeldTurns;
        return;
    }
    PictureTurns& turns = Turns();
    std::unique_lock lock(turns.mutex);
    const uint64_t ticket = turns.nextTicket++;
    turns.queue.push_back({ticket, owner});
    const bool turn = turns.changed.wait_for(lock, wait, [&] { return turns.MayGo(ticket); });
    turns.queue.erase(std::find_if(turns.queue.begin(), turns.queue.end(),
                                   [&](const PictureWaiter& w) { return w.ticket == ticket; }));
    if (!turn) {
        // Those behind this ticket move up.
        turns.changed.notify_all();
        throw EPictureBusy(kPicturesBusy);
    }
    ++turns.taken;
    if (!owner.empty()) turns.holders.insert(owner);
    owner_ = std::move(owner);
    ++tHeldTurns;
}

TPictureWork::~TPictureWork() {
    --tHeldTurns;
    if (!outer_) return;
    PictureTurns& turns = Turns();
    {
        std::lock_guard lock(turns.mutex);
        --turns.taken;
        if (!owner_.empty()) turns.holders.erase(owner_);
    }
    turns.changed.notify_all();
}

int TPictureWork::Taken() {
    PictureTurns& turns = Turns();
    std::lock_guard lock(turns.mutex);
    return turns.taken;
}

int TPictureWork::Waiting() {
    PictureTurns& turns = Turns();
    std::lock_guard lock(turns.mutex);
    return static_cast<int>(turns.queue.size());
}

// ---------------------------------------------------------------- TBitmap

TBitmap::TBitmap(int width, int height) {
    if (width < 0 || height < 0)
        Fail("Invalid bitmap size");
    width_ = width;
    height_ = height;
    pixels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0; i < pixels_.size(); i += 3) {
        pixels_[i] = kBackgroundRed;
        pixels_[i + 1] = kBackgroundGreen;
        pixels_[i + 2] = kBackgroundBlue;
    }
}

void TBitmap::SetSize(int width, int height) {
    TBitmap resized(width, height);
    const int w = std::min(width, width_), h = std::min(height, height_);
    for (int y = 0; y < h && w > 0; ++y)
        std::memcpy(resized.ScanLine(y), ScanLine(y), static_cast<size_t>(w) * 3);
    *this = std::move(resized);
}

void TBitmap::SetPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    uint8_t* p = ScanLine(y) + static_cast<size_t>(x) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

void TBitmap::StretchDraw(const TRect& rect, const TBitmap& source) {
    if (&source == this) {  // drawing onto itself reads from a copy
        const TBitmap copy = source;
        StretchDraw(rect, copy);
        return;
    }
    const int64_t rw = rect.Width(), rh = rect.Height();
    if (rw <= 0 || rh <= 0 || source.Empty())
        return;
    const int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, width_);
    const int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, height_);
    // Each target pixel takes the source pixel under its centre.
    for (int y = y0; y < y1; ++y) {
        const int64_t sy = ((2 * static_cast<int64_t>(y - rect.Top) + 1) * source.height_) / (2 * rh);
        const uint8_t* src = source.ScanLine(static_cast<int>(sy));
        uint8_t* out = ScanLine(y);
        for (int x = x0; x < x1; ++x) {
            const int64_t sx = ((2 * static_cast<int64_t>(x - rect.Left) + 1) * source.width_) / (2 * rw);
            std::memcpy(out + static_cast<size_t>(x) * 3, src + sx * 3, 3);
        }
    }
}

// ---------------------------------------------------------------- readers

TPictureFormat PictureFormatFromFileName(const std::string& fileName) {
    const size_t slash = fileName.find_last_of("/\\");
    const size_t dot = fileName.rfind('.');
    std::string ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? "" : fileName.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif")
        return TPictureFormat::Jpeg;
    if (ext == "png")
        return TPictureFormat::Png;
    if (ext == "bmp" || ext == "dib")
        return TPictureFormat::Bmp;
    if (ext == "gif")
        return TPictureFormat::Gif;
    Fail("Unknown picture file extension (." + ext + ")");
}

TPictureHeader CheckPictureHeader(const uint8_t* data, size_t size, TPictureFormat format) {
    ByteSource in(data, data ? size : 0);
    return CheckHeader(in, format);
}

TPictureHeader CheckPictureFile(const std::string& fileName) {
    const TPictureFormat format = PictureFormatFromFileName(fileName);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fileName.c_str(), "rb"), std::fclose);
    if (!file)
        throw Exception("Cannot open the picture " + OwnName(fileName) + ". " + std::strerror(errno));
    ByteSource in(file.get());
    return CheckHeader(in, format);
}

namespace {

// A picture whose header has been checked, inside a turn. Empty data (an
// empty file's) is read from a pointer of its own: the readers' copies take
// none that is null.
TBitmap Decode(const uint8_t* data, size_t size, TPictureFormat format) {
    static const uint8_t kNothing = 0;
    if (!data)
        data = &kNothing, size = 0;
    switch (format) {
        case TPictureFormat::Jpeg: return DecodeJpeg(data, size).Bitmap;
        case TPictureFormat::Png: return DecodePng(data, size);
        case TPictureFormat::Bmp: return DecodeBmp(data, size);
        case TPictureFormat::Gif: return DecodeGif(data, size);
    }
    Fail("Unknown picture format");
}

}  // namespace

TBitmap DecodePicture(const uint8_t* data, size_t size, TPictureFormat format) {
    CheckPictureHeader(data, size, format);
    const TPictureWork turn;
    return Decode(data, size, format);
}

TBitmap LoadPictureFromFile(const std::string& fileName) {
    const TPictureFormat format = PictureFormatFromFileName(fileName);
    CheckPictureFile(fileName);
    const TPictureWork turn;
    const std::vector<uint8_t> bytes = ReadWholeFile(fileName);
    return Decode(bytes.data(), bytes.size(), format);
}

TReducedPicture LoadPictureAtLeast(const std::string& fileName, int minLongSide) {
    const TPictureFormat format = PictureFormatFromFileName(fileName);
    CheckPictureFile(fileName);
    const TPictureWork turn;
    const std::vector<uint8_t> bytes = ReadWholeFile(fileName);
    if (format == TPictureFormat::Jpeg)
        return DecodeJpeg(bytes.data(), bytes.size(), minLongSide);
    TReducedPicture picture;
    picture.Bitmap = Decode(bytes.data(), bytes.size(), format);
    picture.FullWidth = picture.Bitmap.Width();
    picture.FullHeight = picture.Bitmap.Height();
    return picture;
}

int ExifOrientation(const uint8_t* d, size_t n) {
    // "Exif\0\0", then a TIFF header: byte order, 42, offset of the first IFD.
    if (d == nullptr || n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0)
        return 1;
    const uint8_t* tiff = d + 6;
    const size_t size = n - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
    if (u16(2) != 42)
        return 1;
    const size_t ifd = u32(4);
    if (ifd + 2 > size)
        return 1;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (entry + 12 > size)
            break;
        constexpr uint32_t kOrientationTag = 0x0112, kShort = 3;
        if (u16(entry) == kOrientationTag && u16(entry + 2) == kShort) {
            const uint32_t value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

TBitmap OrientBitmap(const TBitmap& source, int orientation) {
    if (orientation < 2 || orientation > 8)
        return source;
    const int sw = source.Width(), sh = source.Height();
    const bool turned = orientation >= 5;
    TBitmap result(turned ? sh : sw, turned ? sw : sh);
    for (int y = 0; y < result.Height(); ++y) {
        uint8_t* out = result.ScanLine(y);
        for (int x = 0; x < result.Width(); ++x) {
            int sx = x, sy = y;  // the stored pixel shown at (x, y)
            switch (orientation) {
                case 2: sx = sw - 1 - x; break;
                case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;
                case 4: sy = sh - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = sh - 1 - x; break;
                case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;
                case 8: sx = sw - 1 - y; sy = x; break;
            }
            std::memcpy(out + static_cast<size_t>(x) * 3, source.ScanLine(sy) + static_cast<size_t>(sx) * 3, 3);
        }
    }
    return result;
}

TBitmap StretchBitmap(const TBitmap& source, int width, int height) {
    if (width < 1 || height < 1)
        Fail("Invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
    CheckPictureSize(width, height, "Scaled");
    if (source.Empty())
        Fail("Cannot scale a picture without width or height");
    // Two passes: across each source row, then down each column.
    const auto across = ScaleTaps(source.Width(), width);
    const auto down = ScaleTaps(source.Height(), height);
    std::vector<float> rows(static_cast<size_t>(width) * 3 * static_cast<size_t>(source.Height()));
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* in = source.ScanLine(y);
        float* out = &rows[static_cast<size_t>(y) * static_cast<size_t>(width) * 3];
        for (int x = 0; x < width; ++x)
            for (const Tap& tap : across[static_cast<size_t>(x)])
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + c] += tap.weight * in[tap.index * 3 + c];
    }
    TBitmap result(width, height);
    std::vector<float> sum(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const Tap& tap : down[static_cast<size_t>(y)]) {
            const float* in = &rows[static_cast<size_t>(tap.index) * static_cast<size_t>(width) * 3];
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += tap.weight * in[i];
        }
        uint8_t* out = result.ScanLine(y);
        for (size_t i = 0; i < sum.size(); ++i)
            out[i] = static_cast<uint8_t>(std::clamp(sum[i] + 0.5f, 0.0f, 255.0f));
    }
    return result;
}

// ---------------------------------------------------------------- writer

std::vector<uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality) {
    if (bitmap.Empty())
        Fail("Cannot write a JPEG picture without width or height");
    if (quality < 1 || quality > 100)
        Fail("Invalid JPEG quality " + std::to_string(quality));
    const auto encoder = std::make_unique<JpegEncoder>();
    JpegEncoder* const s = encoder.get();
    InitJpegErrors(s->err);
    s->cinfo.err = &s->err.pub;
    if (setjmp(s->err.jump) != 0)
        Fail(std::string("Cannot write JPEG picture: ") + s->err.message);

    jpeg_create_compress(&s->cinfo);
    s->cinfo.client_data = s;
    s->dest.init_destination = KsJpegInitDestination;
    s->dest.empty_output_buffer = KsJpegEmptyOutput;
    s->dest.term_destination = KsJpegTermDestination;
    s->cinfo.dest = &s->dest;
    s->cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
    s->cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
    s->cinfo.input_components = 3;
    s->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    jpeg_start_compress(&s->cinfo, TRUE);
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bitmap.ScanLine(static_cast<int>(s->cinfo.next_scanline)));
        jpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    return std::move(s->out);
}

void SaveJpegToFile(const TBitmap& bitmap, const std::string& fileName, int quality) {
    const std::vector<uint8_t> bytes = EncodeJpeg(bitmap, quality);
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out)
        throw Exception("Cannot create the picture " + OwnName(fileName) + ". " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::remove(fileName.c_str());
        throw Exception("Cannot write the picture " + OwnName(fileName));
    }
}

}  // namespace ks
