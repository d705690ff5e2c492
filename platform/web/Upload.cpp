// File uploads: the uploader control, the multipart request under
// "/$/upload", the checks of every file and the move to where the page puts
// it. File names from the browser never reach a path.
#include <Poco/Net/MediaType.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NameValueCollection.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <istream>
#include <streambuf>
#include <string_view>

#include "platform/web/WebInternal.h"

namespace ks {

namespace {

namespace fs = std::filesystem;

// The extension of a name without its dot, in lower case ("" without one).
std::string LowerExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot + 1 == fileName.size()) return {};
    return web::LowerAscii(fileName.substr(dot + 1));
}

// The browser's name without any folder part (either kind of separator).
std::string BaseName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Reads bytes in place (the request's body) as a stream, without a copy.
class TMemoryStreamBuf : public std::streambuf {
public:
    explicit TMemoryStreamBuf(std::string_view bytes) {
        char* begin = const_cast<char*>(bytes.data());  // only read: no put area
        setg(begin, begin, begin + bytes.size());
    }
};

std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) text = StringReplaceAll(text, key, value);
    return text;
}

// A body refused on its way (413 from the host or from a proxy in front).
const char* const kRefusedTooLargeText = "{file} is too large for the server to accept.";
// Shown in place of the drop area's text where nothing can be dropped (a
// phone's touch screen): the file chooser there also offers the camera.
const char* const kTapAreaText = "Tap the button below to take a picture or choose files";

std::string FormatSize(size_t bytes) {
    char buffer[32];
    if (bytes >= 1024 * 1024) {
        std::snprintf(buffer, sizeof buffer, "%.1fMB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else if (bytes >= 1024) {
        std::snprintf(buffer, sizeof buffer, "%.1fkB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(buffer, sizeof buffer, "%zuB", bytes);
    }
    return buffer;
}

std::string JoinExtensions(const std::vector<std::string>& extensions, const std::string& separator,
                           const std::string& prefix) {
    std::string out;
    for (const std::string& ext : extensions) out += (out.empty() ? "" : separator) + prefix + web::LowerAscii(ext);
    return out;
}

// The uploaded files of one request, removed with it unless moved.
class TTempFiles {
public:
    ~TTempFiles() {
        for (const std::string& path : paths_) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    // Copies the stream into a new temporary file; its path and size.
    std::string Write(std::istream& in, size_t& size) {
        std::string pattern = (fs::temp_directory_path() / "ks-upload-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) throw Exception("Cannot store the upload");
        paths_.push_back(pattern);
        size = 0;
        char buffer[65536];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            const char* data = buffer;
            auto left = static_cast<size_t>(in.gcount());
            size += left;
            while (left > 0) {
                const ssize_t n = write(fd, data, left);
                if (n <= 0) {
                    close(fd);
                    throw Exception("Cannot store the upload");
                }
                data += n;
                left -= static_cast<size_t>(n);
            }
        }
        close(fd);
        return pattern;
    }

private:
    std::vector<std::string> paths_;
};

struct TMultipart {
    web::TFields Fields;
    std::vector<TUploadedFile> Files;
};

// Form fields of an upload are short texts; a longer one is refused.
constexpr size_t kMaxUploadFieldBytes = 1024 * 1024;

// The body as the multipart reader reads it, with an end that stays the end.
// The reader puts back the end of input it meets inside a part's headers; a
// stream that takes that back (a file, or a body whose last byte is 0xFF)
// would let it read empty parts forever.
class TBodyBuffer : public std::streambuf {
public:
    explicit TBodyBuffer(std::istream& body) : body_(body) {}

protected:
    int_type underflow() override {
        if (!ended_) {
            body_.read(buffer_, sizeof buffer_);
            if (const std::streamsize got = body_.gcount(); got > 0) {
                setg(buffer_, buffer_, buffer_ + got);
                return traits_type::to_int_type(buffer_[0]);
            }
            ended_ = true;
        }
        setg(nullptr, nullptr, nullptr);  // nothing before the end to put back
        return traits_type::eof();
    }

private:
    std::istream& body_;
    char buffer_[16384];
    bool ended_ = false;
};

// Reads the parts of the body, each file straight into a temporary file.
// A body that ends before its closing boundary (cut short) is refused.
bool ParseMultipart(const THttpRequest& request, std::istream& body, TTempFiles& temp, TMultipart& out) {
    try {
        const Poco::Net::MediaType type(request.ContentType);
        if (!type.matches("multipart", "form-data") || !type.hasParameter("boundary")) return false;
        TBodyBuffer bodyBuffer(body);
        std::istream source(&bodyBuffer);
        Poco::Net::MultipartReader reader(source, type.getParameter("boundary"));
        bool parts = false;
        while (reader.hasNextPart()) {
            parts = true;
            Poco::Net::MessageHeader headers;
            reader.nextPart(headers);
            std::string disposition;
            Poco::Net::NameValueCollection params;
            Poco::Net::MessageHeader::splitParameters(headers.get("Content-Disposition", ""), disposition, params);
            const std::string name = params.get("name", "");
            if (params.has("filename")) {
                TUploadedFile file;
                file.OriginalName = params.get("filename");
                file.TempPath = temp.Write(reader.stream(), file.Size);
                if (file.OriginalName.empty() && file.Size == 0) continue;  // an empty file input
                out.Files.push_back(std::move(file));
            } else {
                std::string content;
                char buffer[4096];
                std::istream& in = reader.stream();
                while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
                    content.append(buffer, static_cast<size_t>(in.gcount()));
                    if (content.size() > kMaxUploadFieldBytes) return false;
                }
                out.Fields.emplace_back(name, content);
            }
        }
        // Only the part before the closing boundary knows that it was the last.
        const auto* last = parts ? dynamic_cast<Poco::Net::MultipartIOS*>(&reader.stream()) : nullptr;
        return last && last->lastPart();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Moves the upload to folder/fileName after the checks; false when refused.
bool StoreUpload(const TUploadedFile& file, const std::string& folder, const std::string& fileName) {
    const TIWServerControllerBase* controller = GServerController();
    if (!controller || !web::SafeFileName(fileName)) return false;
    const std::string dir = web::ResolveInside(controller->ContentPath, folder);
    std::error_code error;
    if (dir.empty() || !fs::is_directory(dir, error)) return false;
    const fs::path target = fs::path(dir) / fileName;
    if (fs::is_symlink(fs::symlink_status(target, error))) return false;
    fs::rename(file.TempPath, target, error);
    if (error) {
        // Another file system: copy, then drop the temporary file.
        error.clear();
        fs::copy_file(file.TempPath, target, fs::copy_options::overwrite_existing, error);
        if (error) return false;
        fs::remove(file.TempPath, error);
    }
    // Others (the database server) read stored pictures by path.
    fs::permissions(target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    error);
    return true;
}

}  // namespace

bool TIWFileUploader::ExtensionAllowed(const std::string& fileName) const {
    if (AllowedExtensions.empty()) return true;
    const std::string ext = LowerExtension(BaseName(fileName));
    for (const std::string& allowed : AllowedExtensions)
        if (!ext.empty() && web::LowerAscii(allowed) == ext) return true;
    return false;
}

std::string TIWFileUploader::RenderHTML() const {
    std::string input = "<input type=\"file\" hidden";
    if (MaxFiles != 1) input += " multiple";
    if (!AllowedExtensions.empty()) input += " accept=\"" + HtmlEscape(JoinExtensions(AllowedExtensions, ",", ".")) + "\"";
    if (!Enabled) input += " disabled";
    input += ">";
    // The texts the browser shows while it sends the files.
    const std::pair<const char*, const std::string*> texts[] = {
        {"failed", &UploadFailedText},   {"cancel", &CancelButtonText}, {"single", &MultipleFilesDropText},
        {"of", &ProgressOfText},         {"remove", &RemoveButtonText}, {"leave", &OnLeaveText},
    };
    std::string attributes;
    for (const auto& [name, text] : texts) attributes += std::string(" data-ks-") + name + "=\"" + HtmlEscape(*text) + "\"";
    // The size limit, so that the browser refuses a larger file before
    // sending it, with the text the server would give ({file} left for it).
    const std::string tooLarge = Fill(TooLargeText, {{"{sizeLimit}", FormatSize(MaxFileSize)},
                                                     {"{extensions}", JoinExtensions(AllowedExtensions, ", ", "")}});
    attributes += " data-ks-max=\"" + std::to_string(MaxFileSize) + "\" data-ks-too-large=\"" + HtmlEscape(tooLarge) +
                  "\" data-ks-refused-too-large=\"" + HtmlEscape(kRefusedTooLargeText) + "\"";
    return "<div" + CommonAttributes("ks-uploader") + " data-ks-upload=\"" + std::to_string(MaxFiles) + "\"" +
           attributes + "><div class=\"ks-upload-drop\"><span class=\"ks-upload-drop-text\">" + HtmlEscape(DropAreaText) +
           "</span><span class=\"ks-upload-tap-text\">" + HtmlEscape(kTapAreaText) + "</span></div><label class=\"ks-upload-button\">" + HtmlEscape(UploadButtonText) + input +
           "</label><ul class=\"ks-upload-list\"></ul></div>";
}

namespace web {

namespace {

// The parts of an upload's body, wherever the host put it.
bool ReadUpload(const THttpRequest& request, TTempFiles& temp, TMultipart& upload) {
    TMemoryStreamBuf bytes(request.Body.View());
    std::istream memory(&bytes);
    if (request.BodyFile.empty()) return ParseMultipart(request, memory, temp, upload);
    std::ifstream file(request.BodyFile, std::ios::binary);
    return file && ParseMultipart(request, file, temp, upload);
}

// The browser's id of an upload, which stays the same when the same file
// is sent again; "" for none or one too long to keep.
std::string UploadId(const TFields& fields) {
    std::string id = FieldValue(fields, "ks_upload_id");
    return id.size() <= 512 ? id : std::string();
}

// The files of an upload that passed its number's check, given to the
// uploader the request names.
THttpResponse StoreUploadedFiles(TIWApplication& app, const TMultipart& upload, const std::string& sender,
                                 bool wholePage) {
    TIWAppForm* page = ValidatedActivePage(app, upload.Fields);
    if (!page) return ReloadReply();
    const std::string pageId = page->PageId();
    const std::string renderedTemplate = page->RenderedTemplate();

    ApplyPostedValues(*page, upload.Fields, ControlsInPage(*page));
    const TPageSnapshot before = SnapshotBeforeEvent(*page);

    int storedFiles = 0;
    auto* uploader = dynamic_cast<TIWFileUploader*>(page->FindControl(sender));
    const std::string uploadId = UploadId(upload.Fields);
    if (uploader && !uploadId.empty() && uploader->StoredUploadIds.count(uploadId)) {
        // Stored when it came before (its reply was lost): not again, and
        // answered as stored.
        storedFiles = 1;
    } else if (uploader && uploader->Enabled && uploader->IsVisibleInPage()) {
        if (upload.Files.empty()) app.ShowMessage(uploader->NoFilesText);
        if (upload.Files.size() > static_cast<size_t>(std::max(uploader->MaxFiles, 0)))
            app.ShowMessage(Fill(uploader->TooManyFilesText, {{"{maxFiles}", std::to_string(uploader->MaxFiles)}}));
        const std::string extensions = JoinExtensions(uploader->AllowedExtensions, ", ", "");
        int stored = 0;
        for (size_t i = 0; i < upload.Files.size() && i < static_cast<size_t>(std::max(uploader->MaxFiles, 0)); ++i) {
            const TUploadedFile& file = upload.Files[i];
            const std::string shownName = BaseName(file.OriginalName);
            const std::vector<std::pair<std::string, std::string>> values = {
                {"{file}", shownName},
                {"{extensions}", extensions},
                {"{sizeLimit}", FormatSize(uploader->MaxFileSize)},
                {"{minSizeLimit}", FormatSize(uploader->MinFileSize)}};
            if (!uploader->ExtensionAllowed(file.OriginalName)) {
                app.ShowMessage(Fill(uploader->InvalidExtensionText, values));
                continue;
            }
            if (file.Size == 0) {
                app.ShowMessage(Fill(uploader->EmptyFileText, values));
                continue;
            }
            if (file.Size > uploader->MaxFileSize) {
                app.ShowMessage(Fill(uploader->TooLargeText, values));
                continue;
            }
            if (file.Size < uploader->MinFileSize) {
                app.ShowMessage(Fill(uploader->TooSmallText, values));
                continue;
            }
            std::string destPath, fileName = shownName;
            bool saveFile = true;
            bool handled = false;
            if (uploader->OnAsyncUploadCompleted) {
                const auto handler = uploader->OnAsyncUploadCompleted;
                app.Guarded([&] {
                    handler(uploader, file, destPath, fileName, saveFile);
                    handled = true;
                });
            }
            if (!handled || !saveFile || destPath.empty()) continue;
            const bool moved = StoreUpload(file, destPath, fileName);
            if (moved) {
                ++stored;
            } else {
                app.ShowMessage(uploader->UploadFailedText);
            }
            if (uploader->OnAsyncFileStored) {
                const auto outcome = uploader->OnAsyncFileStored;
                app.Guarded([&] { outcome(uploader, destPath, fileName, moved); });
            }
        }
        storedFiles = stored;
        if (stored > 0 && !uploadId.empty()) uploader->StoredUploadIds.insert(uploadId);
        if (stored > 0 && uploader->OnAsyncUploadSuccess) {
            const TNotifyEvent success = uploader->OnAsyncUploadSuccess;
            app.Guarded([&] { success(uploader); });
        }
    }
    app.AfterRequest();
    THttpResponse reply = AsyncReply(app, pageId, before, renderedTemplate, wholePage);
    // How many files of the request were stored: the browser marks its rows.
    reply.Headers.emplace_back("X-KS-Stored", std::to_string(storedFiles));
    return reply;
}

}  // namespace

std::string UploadField(const THttpRequest& request, const std::string& name) {
    TTempFiles temp;
    TMultipart upload;
    return ReadUpload(request, temp, upload) ? FieldValue(upload.Fields, name) : std::string();
}

THttpResponse HandleUpload(TIWApplication& app, const THttpRequest& request) {
    // Refused before its numbers are read: no number of the request's own.
    const auto refused = [](int status, const std::string& text) {
        THttpResponse response = TextResponse(status, text);
        response.Headers.emplace_back(kSeqHeader, "0");
        return response;
    };
    const TIWServerControllerBase* controller = GServerController();
    const bool inFile = !request.BodyFile.empty();
    if (controller && (inFile ? request.BodyLength : request.Body.size()) > controller->MaxUploadSize)
        return refused(413, "Payload Too Large\n");

    TTempFiles temp;
    TMultipart upload;
    if (!ReadUpload(request, temp, upload)) return refused(400, "Bad Request\n");
    const std::string sender = FieldValue(upload.Fields, "ks_sender");
    const std::string key = "upload:" + FieldValue(upload.Fields, "ks_page") + ":" + sender;
    return SequencedReply(app, upload.Fields, key, true, [&](bool wholePage) {
        return StoreUploadedFiles(app, upload, sender, wholePage);
    });
}

}  // namespace web
}  // namespace ks
