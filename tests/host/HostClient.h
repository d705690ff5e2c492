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
#include <functional>
#include <map>
#include <string>
#include <thread>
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

// What arrives on socket up to the end of the first reply's header section
// (an interim 100 Continue, or a final reply and what came with it), or
// until the host closes it or wait passes.
inline std::string ReadHead(Poco::Net::StreamSocket& socket, std::chrono::milliseconds wait) {
    socket.setReceiveTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(wait).count()));
    std::string head;
    char c;
    try {
        while (head.find("\r\n\r\n") == std::string::npos && socket.receiveBytes(&c, 1) == 1) head.push_back(c);
    } catch (const Poco::Exception&) {
    }
    return head;
}

// A POST begun on a new connection from the address from: its headers,
// declaring length bytes and asking for 100 Continue, then nothing. status
// is the first status line's "HTTP/1.1 NNN": 100 once the host waits for
// the body's bytes (a thread reads them), else its refusal.
struct Begun {
    Poco::Net::StreamSocket socket;
    std::string status;
};
inline Begun BeginPost(int port, const std::string& from, const std::string& cookie, size_t length,
                       std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    Begun begun{ConnectFrom(port, from), ""};
    SendAll(begun.socket, "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" +
                              (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") +
                              "Expect: 100-continue\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
    begun.status = ReadHead(begun.socket, wait).substr(0, 12);
    return begun;
}

// Whether done() holds within the time, asked again every tenth of a second.
inline bool Eventually(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace kstest
