// The image control: a picture held in memory and served to the browser as
// a JPEG resource of the session under a versioned address.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/web/WebInternal.h"

namespace ks {

namespace {

bool LooksLikeJpeg(const std::vector<unsigned char>& bytes) {
    return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace

void TIWImage::SetRGB(int width, int height, std::vector<unsigned char> rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        throw Exception("The picture's pixels do not match its size");
    TBitmap bitmap(width, height);
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) std::memcpy(bitmap.ScanLine(y), rgb.data() + row * static_cast<size_t>(y), row);
    SetBitmap(bitmap);
}

void TIWImage::SetBitmap(const TBitmap& bitmap) {
    bitmap_ = bitmap;
    jpeg_.clear();
    ++version_;
}

void TIWImage::SetJpeg(std::vector<unsigned char> jpegBytes) {
    jpeg_ = std::move(jpegBytes);
    bitmap_ = TBitmap();
    ++version_;
}

void TIWImage::LoadFromFile(const std::string& path) {
    if (Width > 0 && Height > 0) {
        // A camera picture is scaled here, with smoothing, to twice the box
        // (sharp on phone screens) rather than sent whole for the browser
        // to shrink.
        const int boxWidth = 2 * Width, boxHeight = 2 * Height;
        // The web layer knows the session, not its user; a page that holds
        // its user's turn around this keeps it.
        CheckPictureFile(path);
        const TPictureWork turn(WebApplication() ? "session " + WebApplication()->SessionId() : std::string());
        TReducedPicture picture = LoadPictureAtLeast(path, std::max(boxWidth, boxHeight));
        const int w = picture.Bitmap.Width(), h = picture.Bitmap.Height();
        if (w <= boxWidth && h <= boxHeight) {
            SetBitmap(picture.Bitmap);
            return;
        }
        const double scale = std::min(static_cast<double>(boxWidth) / w, static_cast<double>(boxHeight) / h);
        SetBitmap(StretchBitmap(picture.Bitmap, std::max(1, static_cast<int>(w * scale + 0.5)),
                                std::max(1, static_cast<int>(h * scale + 0.5))));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Exception("Cannot open the picture " + ExtractFileName(path));
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (LooksLikeJpeg(bytes)) {
        SetJpeg(std::move(bytes));
    } else {
        SetBitmap(LoadPictureFromFile(path));
    }
}

void TIWImage::Clear() {
    jpeg_.clear();
    bitmap_ = TBitmap();
    ++version_;
}

bool TIWImage::HasPicture() const { return !jpeg_.empty() || !bitmap_.Empty(); }

const std::vector<unsigned char>& TIWImage::JpegBytes() const {
    if (!jpeg_.empty() || bitmap_.Empty()) return jpeg_;
    if (encodedVersion_ != version_ || encodedQuality_ != JpegQuality) {
        encoded_ = EncodeJpeg(bitmap_, JpegQuality);
        encodedVersion_ = version_;
        encodedQuality_ = JpegQuality;
        ++encodings_;
    }
    return encoded_;
}

std::string TIWImage::AsyncEventNames() const {
    std::string names = TIWControl::AsyncEventNames();
    if (OnClick && !OnAsyncClick) names = names.empty() ? "click" : "click " + names;
    return names;
}

std::string TIWImage::RenderHTML() const {
    // A picture keeps its proportions inside the control's box.
    std::string style = Width > 0 && Height > 0 ? "object-fit:contain;" : "";
    const bool button = OnClick || OnAsyncClick;
    if (button) style += "cursor:pointer;";
    std::string html = "<img" + CommonAttributes("", style);
    // A picture that acts is a button, reached by the keyboard too.
    if (button) html += " role=\"button\" tabindex=\"0\"";
    if (HasPicture())
        html += " src=\"res/" + HtmlEscape(UrlEncode(Form()->PageId())) + "/" + HtmlEscape(UrlEncode(Name())) +
                "?v=" + std::to_string(version_) + "\"";
    return html + " alt=\"" + HtmlEscape(AltText) + "\">";
}

}  // namespace ks
