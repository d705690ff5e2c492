// Clients of kestrane-host for the host tests: whole exchanges through
// Poco's client, and raw bytes on connections of their own, from any
// loopback address (127.0.0.x), so that budgets per client address show.
#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kstest {

struct Reply {
    int status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string Line(const std::string& name) const {  // the echoed "name=value" line
        auto at = body.find("\n" + name + "=");
        if (at == std::string::npos) return "<absent>";
        at += name.size() + 2;
        return body.substr(at, body.find('\n', at) - at);
    }
};

inline Reply Fetch(Poco::Net::HTTPClientSession& session, const std::string& method, const std::string& uri,
                   const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
                   bool chunked = false) {
    Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPRequest::HTTP_1_1);
    for (const auto& [name, value] : headers) request.add(name, value);
    if (chunked)
        request.setChunkedTransferEncoding(true);
    else if (!body.empty() || method == Poco::Net::HTTPRequest::HTTP_POST)
        request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Reply reply;
    reply.status = response.getStatus();
    Poco::StreamCopier::copyToString(in, reply.body);
    reply.body = "\n" + reply.body;  // so that every echoed line starts after a line break
    for (const auto& [name, value] : response) reply.headers.emplace(name, value);
    return reply;
}

// A connection to the host on port from the loopback address from.
inline Poco::Net::StreamSocket ConnectFrom(int port, const std::string& from = "127.0.0.1") {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
    socket.impl()->bind(Poco::Net::SocketAddress(from, 0), false);
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    return socket;
}

inline void SendAll(Poco::Net::StreamSocket& socket, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0) throw Poco::IOException("send failed");
        sent += static_cast<size_t>(n);
    }
}

// What arrives on socket until the host closes it or wait passes without
// a byte; closed tells which.
inline std::string ReadUntilClosed(Poco::Net::StreamSocket& socket, std::chrono::milliseconds wait,
                                   bool* closed = nullptr) {
    socket.setReceiveTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(wait).count()));
    std::string reply;
    char buffer[4096];
    bool ended = false;
    try {
        for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
        ended = true;
    } catch (const Poco::TimeoutException&) {
    } catch (const Poco::Exception&) {
        ended = true;  // reset
    }
    if (closed) *closed = ended;
    return reply;
}

// Sends raw bytes on a new connection; what arrives until the host closes it
// or the time is up.
inline std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds wait,
                               bool* closed = nullptr) {
    Poco::Net::StreamSocket socket = ConnectFrom(port);
    SendAll(socket, bytes);
    return ReadUntilClosed(socket, wait, closed);
}

}  // namespace kstest
