// One request as the library sees it: the control block of Isapi.h, the
// server variables it reads (without forwarded headers, unless a trusted
// proxy sent them), and the reply it writes through the callbacks,
// which the host frames itself (the library's own Content-Length,
// Transfer-Encoding and Keep-Alive headers are dropped). Also the host's
// own replies, which carry the security headers the library's carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "platform/isapi/Isapi.h"

namespace kshost {

// Bodies above this size are streamed to a temporary file.
constexpr std::size_t kMemoryBodyBytes = 4u * 1024u * 1024u;

// A new private file in the temporary folder; its path goes to path.
int CreateBodyFile(std::string& path);
bool WriteAll(int fd, const char* data, std::size_t size);

// What the host knows of one request while the library serves it.
struct RequestContext {
    RequestContext(Poco::Net::HTTPServerRequest& r, Poco::Net::HTTPServerResponse& w, bool secure)
        : request(r), response(w), https(secure), method(r.getMethod()), contentType(r.getContentType()) {}

    Poco::Net::HTTPServerRequest& request;
    Poco::Net::HTTPServerResponse& response;
    bool https;
    // The client (REMOTE_ADDR): the peer, or the address a trusted proxy
    // forwards; the forwarded headers reach the library from a trusted
    // proxy only (Proxies.h).
    std::string clientAddress;
    bool trustedPeer = false;
    std::string method;
    std::string path;
    std::string query;
    std::string contentType;
    std::string body;
    // A large body goes to a temporary file, removed with the request.
    std::string bodyFile;
    std::size_t bodyLength = 0;
    // Told now and then while a body that has not come whole keeps
    // arriving (ReadBody); may be empty.
    std::function<void()> bodyArriving;
    ~RequestContext();

    bool headersSent = false;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string reply;
    // A reply written through as the library writes it (SendResponseHeadersEx).
    std::ostream* stream = nullptr;
    uint64_t streamLength = 0, streamed = 0;
};

// A server variable of the request (see Isapi.h); nullopt when it does not exist.
std::optional<std::string> ServerVariable(const RequestContext& context, const std::string& name);

// The control block of the request, its callbacks answering from context.
// TransmitFile is offered when transmitFile is set (plain connections: a
// TLS connection encrypts in this process).
KsExtensionControlBlock ControlBlock(RequestContext& context, bool transmitFile);

// After HttpExtensionProc returned result: the reply the library made, or
// 500 when it made none. A streamed reply cut short ends the connection, so
// that the client sees it end rather than wait for the rest.
void CompleteReply(RequestContext& context, uint32_t result);

// The host's own replies carry what the library's carry.
void AddSecurityHeaders(Poco::Net::HTTPResponse& response);
void SendPlain(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
               const std::string& text);

}  // namespace kshost
