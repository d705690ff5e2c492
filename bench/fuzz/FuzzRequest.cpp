// libFuzzer target: requests as kestrane-host hands them to the library,
// through the library's own entry point (HttpExtensionProc), against a
// fresh start of the small application in FuzzApp.cpp.
//
// An input is a flags byte and up to eight requests separated by a line
// "===". Each request is a request line ("POST /$/event?x=1"), header lines
// up to an empty line, and the body. Flags: bits 0-1 the session the input
// starts in (0 none, 1 a visitor's on the sign-in page, 2-3 a signed-in one
// on the menu page), bit 2 bodies in a file as the host passes large ones,
// bit 3 HTTPS. "$SESSION", "$PAGE" and "$TOKEN" stand for the session id
// and the active page's id and token at the time of each request, so that
// events reach the pages' handlers.
//
// KS_FUZZ_VERBOSE=1 prints every request's status and reply headers.
//
// Checked beyond the sanitizers: every reply has a known status and header
// lines that cannot split into further headers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fuzz/FuzzApp.h"
#include "platform/isapi/Isapi.h"
#include "platform/web/WebInternal.h"

namespace {

namespace fs = std::filesystem;

std::string& ContentRoot() {
    static std::string root;
    return root;
}

struct TFuzzRequest {
    std::string Method, Path, Query, ContentType, AllHttp, Cookies, Body;
    bool Https = false;
};

struct TConnection {
    const TFuzzRequest* Request = nullptr;
    int Status = 0;
    std::string Headers;
    size_t Written = 0;
    int HeaderCalls = 0;
};

int GetServerVariable(void* connection, const char* name, char* buffer, size_t* length) {
    const TFuzzRequest& request = *static_cast<TConnection*>(connection)->Request;
    const std::string_view wanted = name;
    std::string value;
    if (wanted == "ALL_HTTP") {
        value = request.AllHttp;
    } else if (wanted == "HTTPS") {
        value = request.Https ? "on" : "off";
    } else if (wanted == "REMOTE_ADDR") {
        value = "127.0.0.1";
    } else if (wanted == "HTTP_COOKIE") {
        value = request.Cookies;
    } else {
        return 0;
    }
    const size_t needed = value.size() + 1;
    const bool fits = *length >= needed;
    *length = needed;
    if (!fits) return 0;
    std::memcpy(buffer, value.c_str(), needed);
    return 1;
}

// Header lines as the library sends them: "Name: value\r\n", nothing else.
void CheckHeaders(const std::string& headers) {
    size_t start = 0;
    while (start < headers.size()) {
        const size_t end = headers.find("\r\n", start);
        if (end == std::string::npos) {
            std::fprintf(stderr, "reply headers do not end with a line break:\n%s\n", headers.c_str());
            std::abort();
        }
        const std::string line = headers.substr(start, end - start);
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || colon == 0 || line.find_first_of("\r\n") != std::string::npos) {
            std::fprintf(stderr, "reply header line is broken: [%s]\n", line.c_str());
            std::abort();
        }
        start = end + 2;
    }
}

void CheckStatus(int status) {
    static const int known[] = {200, 206, 301, 303, 304, 400, 403, 404, 405, 413, 416, 500, 503};
    for (int s : known)
        if (s == status) return;
    std::fprintf(stderr, "unexpected reply status %d\n", status);
    std::abort();
}

int SendResponseHeaders(void* connection, int status, const char* headers) {
    auto& c = *static_cast<TConnection*>(connection);
    ++c.HeaderCalls;
    c.Status = status;
    c.Headers = headers ? headers : "";
    return 1;
}

int SendResponseHeadersEx(void* connection, int status, const char* headers, uint64_t) {
    return SendResponseHeaders(connection, status, headers);
}

int WriteClient(void* connection, const void*, size_t length) {
    static_cast<TConnection*>(connection)->Written += length;
    return 1;
}

// The value of the reply's session cookie; false when it sets none.
bool SessionCookieOf(const std::string& headers, std::string& id) {
    const std::string prefix = "Set-Cookie: " + ks::kSessionCookie + "=";
    const size_t at = headers.find(prefix);
    if (at == std::string::npos) return false;
    const size_t start = at + prefix.size();
    id = headers.substr(start, headers.find_first_of(";\r", start) - start);
    return true;
}

class TSession {
public:
    // Sends one request the way the host does; false when the host would
    // have refused it before the library saw it.
    bool Send(TFuzzRequest request, bool bodyInFile) {
        if (request.Path.empty() || request.Path[0] != '/' || request.Path.find('\0') != std::string::npos) return false;
        if (request.Method.empty()) request.Method = "GET";
        if (request.Body.size() > MaxBody(request)) return false;

        TConnection connection;
        connection.Request = &request;
        KsExtensionControlBlock ecb{};
        ecb.size = sizeof ecb;
        ecb.connection = &connection;
        ecb.method = request.Method.c_str();
        ecb.path = request.Path.c_str();
        ecb.query = request.Query.c_str();
        ecb.contentType = request.ContentType.c_str();
        ecb.GetServerVariable = &GetServerVariable;
        ecb.SendResponseHeaders = &SendResponseHeaders;
        ecb.WriteClient = &WriteClient;
        ecb.SendResponseHeadersEx = &SendResponseHeadersEx;
        std::string bodyFile;
        if (bodyInFile && !request.Body.empty()) {
            bodyFile = ContentRoot() + "/body";
            std::ofstream(bodyFile, std::ios::binary | std::ios::trunc) << request.Body;
            ecb.bodyFile = bodyFile.c_str();
            ecb.bodyLength = request.Body.size();
        } else {
            ecb.body = reinterpret_cast<const unsigned char*>(request.Body.data());
            ecb.bodyLength = request.Body.size();
        }
        const uint32_t result = HttpExtensionProc(&ecb);
        if (result == KS_STATUS_SUCCESS) {
            if (connection.HeaderCalls != 1) {
                std::fprintf(stderr, "reply headers sent %d times\n", connection.HeaderCalls);
                std::abort();
            }
            CheckStatus(connection.Status);
            CheckHeaders(connection.Headers);
        }
        if (std::string id; SessionCookieOf(connection.Headers, id)) sessionId_ = id;
        // KS_FUZZ_VERBOSE=1 shows what each request of an input got (for writing seeds).
        static const bool verbose = std::getenv("KS_FUZZ_VERBOSE") != nullptr;
        if (verbose)
            std::fprintf(stderr, "%s %s -> %d, %zu bytes\n%s\n", request.Method.c_str(), request.Path.c_str(),
                         connection.Status, connection.Written, connection.Headers.c_str());
        return true;
    }

    // The placeholders of a request's text replaced with the session's values.
    std::string Fill(std::string text) const {
        std::string pageId, token;
        if (ks::TIWApplication* app = ks::TWebDispatcher::FindSession(sessionId_)) {
            if (ks::TIWAppForm* page = app->ActiveForm()) {
                pageId = page->PageId();
                token = page->Token();
            }
        }
        text = Replace(std::move(text), "$SESSION", sessionId_);
        text = Replace(std::move(text), "$PAGE", pageId);
        return Replace(std::move(text), "$TOKEN", token);
    }

    const std::string& SessionId() const { return sessionId_; }

private:
    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    // The host asks the library before it reads a body.
    static size_t MaxBody(const TFuzzRequest& request) {
        return ks::TWebDispatcher::MaxBodyBytes(request.Path, request.Cookies);
    }

    std::string sessionId_;
};

// One request of the input's text.
TFuzzRequest ParseRequest(const std::string& text, bool https) {
    TFuzzRequest request;
    request.Https = https;
    size_t lineEnd = text.find('\n');
    const std::string first = text.substr(0, lineEnd);
    const size_t space = first.find(' ');
    request.Method = first.substr(0, space);
    std::string target = space == std::string::npos ? "/" : first.substr(space + 1);
    if (!target.empty() && target.back() == '\r') target.pop_back();
    const size_t question = target.find('?');
    // The host passes the decoded path and the raw query.
    if (!ks::UrlDecode(target.substr(0, question), request.Path)) request.Path.clear();
    if (question != std::string::npos) request.Query = target.substr(question + 1);

    size_t start = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
    while (start < text.size()) {
        lineEnd = text.find('\n', start);
        std::string line = text.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        start = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        // The host's headers never hold a line break or a NUL.
        if (line.find_first_of(std::string("\r\0", 2)) != std::string::npos) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        request.AllHttp += name + ": " + value + "\r\n";
        const std::string lower = ks::web::LowerAscii(name);
        if (lower == "content-type") request.ContentType = value;
        if (lower == "cookie") request.Cookies += (request.Cookies.empty() ? "" : "; ") + value;
    }
    request.Body = text.substr(start);
    return request;
}

TFuzzRequest Simple(const std::string& method, const std::string& body, const std::string& sessionId) {
    TFuzzRequest request;
    request.Method = method;
    request.Path = "/$/";
    request.Cookies = ks::kSessionCookie + "=" + sessionId;
    request.AllHttp = "Host: localhost\r\nCookie: " + request.Cookies + "\r\n";
    if (method == "POST") {
        request.ContentType = "application/x-www-form-urlencoded";
        request.AllHttp += "Content-Type: " + request.ContentType + "\r\n";
    }
    request.Body = body;
    return request;
}

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void Cleanup() {
    ks::TWebDispatcher::Stop();
    std::error_code ignored;
    if (!ContentRoot().empty()) fs::remove_all(ContentRoot(), ignored);
}

}  // namespace

namespace ks::fuzz {
const std::string& FuzzContentFolder() { return ContentRoot(); }
}  // namespace ks::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "ks-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    ContentRoot() = pattern + "/";
    const fs::path files = fs::path(pattern) / "files";
    std::string css;
    for (int i = 0; i < 64; ++i) css += ".row" + std::to_string(i) + " { margin: 0 " + std::to_string(i) + "px; }\n";
    WriteFile(files / "kestrane.css", css);
    WriteFile(files / "ks-runtime.js", "function ksEvent() {}\n");
    WriteFile(files / "htmx.min.js", "var htmx = {};\n");
    WriteFile(files / "report.pdf", "%PDF-1.4\n" + std::string(3000, 'x') + "\n%%EOF\n");
    WriteFile(files / "reports" / "7" / "week.pdf", "%PDF-1.4 week\n");
    WriteFile(files / "user_images" / "8" / "other.jpg", "\xFF\xD8\xFF\xE0 not a picture");
    fs::create_directories(files / "uploads");
    ks::fuzz::RegisterFuzzApplication();
    // The layer is started directly rather than through GetExtensionVersion,
    // whose session sweeper thread would make each fresh start slow.
    ks::TWebDispatcher::Start();
    std::atexit(Cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    {
        TSession session;
        const int start = flags & 3;
        if (start >= 1) session.Send(Simple("GET", "", ""), false);
        if (start >= 2) {
            session.Send(Simple("POST", session.Fill("ks_page=$PAGE&ks_token=$TOKEN&UserName=demo&Password=demo&SignIn=1"),
                                session.SessionId()),
                         false);
            session.Send(Simple("GET", "", session.SessionId()), false);
        }
        size_t begin = 0;
        for (int n = 0; n < 8 && begin <= text.size(); ++n) {
            size_t end = text.find("\n===\n", begin);
            if (end == std::string::npos) end = text.size();
            session.Send(ParseRequest(session.Fill(text.substr(begin, end - begin)), flags & 8), flags & 4);
            begin = end + 5;
        }
    }
    // A fresh start, so that no input depends on the ones before.
    ks::TWebDispatcher::Stop();
    ks::TWebDispatcher::Start();
    return 0;
}
