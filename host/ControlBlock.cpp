/*
 * Builds the control block through which the library sees one request, with callbacks that answer
 * from a RequestContext. Server variables are read from Poco's request, with forwarded headers
 * hidden unless the peer is a trusted proxy. A reply either waits in context.reply
 * (SendResponseHeaders, then WriteClient) or is written through as it is made
 * (SendResponseHeadersEx, then WriteClient or TransmitFile). Headers are accepted once per
 * request, and each writing callback refuses work until they are. CompleteReply runs after the
 * library returns and sends the buffered reply, ends a streamed one that fell short, or answers
 * 500 when no headers came.
 */
#include "host/ControlBlock.h"

#include <stdlib.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "host/Connection.h"
#include "host/Proxies.h"

namespace kshost {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

namespace {

std::string Upper(std::string s) {
    // Each char is cast to unsigned char first, since toupper on a negative char is undefined.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    // Sizes are compared first, so std::equal never reads past b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether the server variable name (upper case) is the header's: "Accept-Encoding"
// is "HTTP_ACCEPT_ENCODING". Compared in place, for every header of every request.
bool IsHeaderVariable(const std::string& header, const std::string& name) {
    // The size check rejects most headers before the loop: "Accept-Encoding" has 15 characters, so
    // only a 20-character name starting with "HTTP_" can match it.
    if (name.size() != header.size() + 5 || name.compare(0, 5, "HTTP_") != 0) return false;
    for (size_t i = 0; i < header.size(); ++i) {
        // A header sent in any case matches, since only the header side is upper-cased; name is
        // already upper case.
        const char c = header[i] == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(header[i])));
        if (c != name[i + 5]) return false;
    }
    return true;
}

}  // namespace

int CreateBodyFile(std::string& path) {
    path = (std::filesystem::temp_directory_path() / "ks-body-XXXXXX").string();
    // mkstemp rewrites the trailing XXXXXX in place, which is why the path is built first and
    // passed as writable data.
    const int fd = ::mkstemp(path.data());
    // A cleared path keeps the RequestContext destructor from unlinking a file that was never
    // made.
    if (fd < 0) path.clear();
    return fd;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A write interrupted by a signal is retried; a zero-byte write counts as failure rather
        // than looping for ever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

RequestContext::~RequestContext() {
    if (!bodyFile.empty()) ::unlink(bodyFile.c_str());
}

namespace {

// The library's headers on the reply; the host frames the reply itself.
void ApplyHeaders(const RequestContext& context, HTTPServerResponse& response) {
    response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(context.status));
    for (const auto& [name, value] : context.headers) {
        // Poco sets these itself from the framing the host chooses, so the library's values would
        // conflict with it.
        if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding") ||
            EqualsIgnoreCase(name, "Keep-Alive"))
            continue;
        if (EqualsIgnoreCase(name, "Connection")) {
            // Connection: close from the library can only turn keep-alive off; any other
            // Connection value is dropped.
            if (EqualsIgnoreCase(value, "close")) response.setKeepAlive(false);
            continue;
        }
        response.add(name, value);
    }
}

}  // namespace

std::optional<std::string> ServerVariable(const RequestContext& c, const std::string& rawName) {
    const std::string name = Upper(rawName);
    const HTTPServerRequest& r = c.request;
    if (name == "HTTPS") return std::string(c.https ? "on" : "off");
    if (name == "SERVER_PORT_SECURE") return std::string(c.https ? "1" : "0");
    // REMOTE_HOST gives the address too; no name is looked up.
    if (name == "REMOTE_ADDR" || name == "REMOTE_HOST")
        return c.clientAddress.empty() ? r.clientAddress().host().toString() : c.clientAddress;
    if (name == "REMOTE_PORT") return std::to_string(r.clientAddress().port());
    if (name == "LOCAL_ADDR") return r.serverAddress().host().toString();
    if (name == "SERVER_PORT") return std::to_string(r.serverAddress().port());
    if (name == "SERVER_NAME") {
        std::string host = r.getHost();
        if (host.empty()) return r.serverAddress().host().toString();
        auto colon = host.rfind(':');
        // Only a colon after the last bracket starts a port: "a.b:8080" gives "a.b", "[::1]:80"
        // gives "[::1]", and "[::1]" stays whole because a ']' follows its last colon.
        if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.erase(colon);
        return host;
    }
    if (name == "SERVER_PROTOCOL") return r.getVersion();
    if (name == "SERVER_SOFTWARE") return std::string("kestrane-host");
    if (name == "REQUEST_METHOD") return c.method;
    if (name == "QUERY_STRING") return c.query;
    if (name == "PATH_INFO" || name == "URL" || name == "SCRIPT_NAME") return c.path;
    if (name == "CONTENT_TYPE") return c.contentType;
    // This is the length of the body as read, not the Content-Length header, so a chunked body
    // reports its decoded size.
    if (name == "CONTENT_LENGTH") return std::to_string(c.bodyLength);
    if (name == "ALL_HTTP") {
        std::string all;
        for (const auto& [header, value] : r)
            if (c.trustedPeer || !ForwardedHeader(header)) all += header + ": " + value + "\r\n";
        return all;
    }
    if (name.rfind("HTTP_", 0) == 0) {
        std::optional<std::string> joined;
        // Repeated fields are joined into one value, cookies with "; " as Cookie fields are,
        // others with ", ". When no field matches, nullopt tells the caller the header is absent
        // rather than empty.
        const char* separator = name == "HTTP_COOKIE" ? "; " : ", ";
        for (const auto& [header, value] : r) {
            if (!IsHeaderVariable(header, name) || (!c.trustedPeer && ForwardedHeader(header))) continue;
            if (joined)
                *joined += separator + value;
            else
                joined = value;
        }
        return joined;
    }
    return std::nullopt;
}

namespace {

int GetServerVariableCallback(void* connection, const char* name, char* buffer, size_t* length) {
    try {
        if (!connection || !name || !length) return 0;
        auto* context = static_cast<RequestContext*>(connection);
        std::optional<std::string> value = ServerVariable(*context, name);
        if (!value) {
            *length = 0;
            return 0;
        }
        // *length is set to the size needed, NUL included, even when the buffer is too small, so
        // the caller can retry: "on" needs 3, and a 2-byte buffer gets 0 with *length 3.
        const size_t needed = value->size() + 1;
        const size_t available = *length;
        *length = needed;
        if (!buffer || available < needed) return 0;
        std::memcpy(buffer, value->c_str(), needed);
        return 1;
    } catch (...) {
        return 0;
    }
}

int SendResponseHeadersCallback(void* connection, int status, const char* headers);

int SendResponseHeadersExCallback(void* connection, int status, const char* headers, uint64_t length) {
    // The plain callback validates and records the headers and refuses a second call; only then
    // are they applied and sent.
    if (!SendResponseHeadersCallback(connection, status, headers)) return 0;
    try {
        auto* context = static_cast<RequestContext*>(connection);
        ApplyHeaders(*context, context->response);
        if (length == KS_LENGTH_UNKNOWN)
            context->response.setChunkedTransferEncoding(true);
        else
            context->response.setContentLength64(static_cast<Poco::Int64>(length));
        context->streamLength = length;
        context->stream = &context->response.send();
        // The headers wait in the stream's buffer; a file sent with
        // TransmitFile goes to the socket after them.
        if (length != KS_LENGTH_UNKNOWN) context->stream->flush();
        return context->stream->good() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int SendResponseHeadersCallback(void* connection, int status, const char* headers) {
    try {
        auto* context = static_cast<RequestContext*>(connection);
        // Statuses outside 200 to 599 and any second call are refused, leaving the first headers
        // in place.
        if (!context || context->headersSent || status < 200 || status > 599) return 0;
        std::vector<std::pair<std::string, std::string>> parsed;
        std::string_view rest = headers ? headers : "";
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // Lines may end in CRLF or bare LF; blank lines are skipped.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) continue;
            auto colon = line.find(':');
            // One bad line refuses the whole set, and nothing is recorded.
            if (colon == std::string_view::npos || colon == 0) return 0;
            std::string name(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            // A name with whitespace or a value with a CR is refused, so no recorded field can
            // break the reply's header lines.
            if (name.find_first_of(" \t\r") != std::string::npos || value.find('\r') != std::string_view::npos)
                return 0;
            parsed.emplace_back(std::move(name), std::string(value));
        }
        context->status = status;
        context->headers = std::move(parsed);
        context->headersSent = true;
        return 1;
    } catch (...) {
        return 0;
    }
}

int WriteClientCallback(void* connection, const void* data, size_t length) {
    try {
        auto* context = static_cast<RequestContext*>(connection);
        if (!context || !context->headersSent || (!data && length > 0)) return 0;
        // Without a stream, the reply builds up here and CompleteReply sends it with a
        // Content-Length.
        if (!context->stream) {
            context->reply.append(static_cast<const char*>(data), length);
            return 1;
        }
        // Comparing against what remains keeps streamed at or below streamLength without overflow:
        // with 100 declared and 90 written, a 20-byte write is refused.
        if (context->streamLength != KS_LENGTH_UNKNOWN && length > context->streamLength - context->streamed) return 0;
        context->stream->write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
        context->streamed += length;
        return context->stream->good() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int TransmitFileCallback(void* connection, int fd, uint64_t offset, uint64_t length) {
    try {
        auto* context = static_cast<RequestContext*>(connection);
        // A file needs a declared length and headers already flushed, since its bytes bypass the
        // stream.
        if (!context || !context->stream || context->streamLength == KS_LENGTH_UNKNOWN ||
            length > context->streamLength - context->streamed)
            return 0;
        // The file goes from the page cache to the socket without passing
        // through this process (the headers went out before, see
        // SendResponseHeadersExCallback). The socket's send timeout bounds
        // a client that stops reading.
        const int socket = SessionOf(context->request).socket().impl()->sockfd();
        auto at = static_cast<off_t>(offset);
        for (uint64_t left = length; left > 0;) {
            // Each call sends at most 1 GiB; sendfile advances at itself, so the loop only counts
            // down.
            const ssize_t n = ::sendfile(socket, fd, &at, static_cast<std::size_t>(std::min<uint64_t>(left, 1u << 30)));
            if (n < 0 && errno == EINTR) continue;
            // A file shorter than offset plus length makes sendfile return 0, which fails rather
            // than spins.
            if (n <= 0) return 0;
            left -= static_cast<uint64_t>(n);
        }
        // streamed grows only on full success, so a partial transfer leaves it short and
        // CompleteReply shuts the connection.
        context->streamed += length;
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace

KsExtensionControlBlock ControlBlock(RequestContext& context, bool transmitFile) {
    KsExtensionControlBlock ecb{};
    ecb.size = sizeof(KsExtensionControlBlock);
    ecb.connection = &context;
    ecb.method = context.method.c_str();
    ecb.path = context.path.c_str();
    ecb.query = context.query.c_str();
    ecb.contentType = context.contentType.c_str();
    // The body goes in memory or by file path, never both. These pointers stay valid only while
    // context's strings are neither changed nor freed.
    ecb.body = context.bodyFile.empty() ? reinterpret_cast<const unsigned char*>(context.body.data()) : nullptr;
    ecb.bodyLength = context.bodyLength;
    ecb.bodyFile = context.bodyFile.empty() ? nullptr : context.bodyFile.c_str();
    ecb.GetServerVariable = &GetServerVariableCallback;
    ecb.SendResponseHeaders = &SendResponseHeadersCallback;
    ecb.WriteClient = &WriteClientCallback;
    ecb.SendResponseHeadersEx = &SendResponseHeadersExCallback;
    ecb.TransmitFile = transmitFile ? &TransmitFileCallback : nullptr;
    return ecb;
}

void CompleteReply(RequestContext& context, uint32_t result) {
    HTTPServerResponse& response = context.response;
    if (!context.headersSent) {
        // The connection closes, since what the library wrote, if anything, cannot be trusted to
        // be framed.
        response.setKeepAlive(false);
        SendPlain(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error\n");
        return;
    }
    if (context.stream) {
        // A reply cut short cannot be framed: the client must see the
        // connection end rather than wait for the rest.
        const bool whole = result == KS_STATUS_SUCCESS && context.stream->good() &&
                           (context.streamLength == KS_LENGTH_UNKNOWN || context.streamed == context.streamLength);
        if (!whole) SessionOf(context.request).socket().shutdown();
        return;
    }
    // A failed call still sends what the library buffered, then closes the connection.
    if (result != KS_STATUS_SUCCESS) response.setKeepAlive(false);
    ApplyHeaders(context, response);
    response.sendBuffer(context.reply.data(), context.reply.size());
}

void AddSecurityHeaders(HTTPResponse& response) {
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Content-Security-Policy", "frame-ancestors 'none'");
}

void SendPlain(HTTPServerResponse& response, HTTPResponse::HTTPStatus status, const std::string& text) {
    response.setStatusAndReason(status);
    response.setContentType("text/plain; charset=utf-8");
    // The host's own replies are errors and notices, kept from caches.
    response.set("Cache-Control", "no-store");
    AddSecurityHeaders(response);
    response.sendBuffer(text.data(), text.size());
}

}  // namespace kshost
