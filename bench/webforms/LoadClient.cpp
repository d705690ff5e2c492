// Load client of the web-forms benchmark. Loopback only; every run is bounded
// by a number of requests and a time.
//
//   ks_bench_load event HOST PORT CLIENTS SECONDS MAXREQUESTS
//       each client opens a session (GET /) and then sends the page's
//       asynchronous click with the word "save" over one keep-alive connection
//   ks_bench_load get HOST PORT PATH CLIENTS SECONDS MAXREQUESTS
//       each client fetches PATH over one keep-alive connection
//   ks_bench_load sessions HOST PORT COUNT
//       opens COUNT sessions, one GET / each without a cookie
//   ks_bench_load menu HOST PORT CLIENTS SECONDS MAXREQUESTS
//       each client signs in as "demo" of "Demo Construction" and then opens
//       the main menu over and over as a phone does: the menu's home word
//       (an asynchronous click, answered with the page, or with the order to
//       load it and then its load); one request counts one opening
//
// Prints one line: mode, requests, seconds, rps, median_ms, p99_ms, errors, bytes.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <latch>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

struct Result {
    std::vector<double> latenciesMs;
    long errors = 0;
    long long bytes = 0;
};

struct Reply {
    int status = 0;
    std::string body;
    std::vector<std::string> setCookies;  // the Set-Cookie values
    std::string cookie;                   // what they set, as a Cookie header sends it
};

// The Cookie header a browser sends after a reply's Set-Cookie values: the
// cookies of kept ("a=1; b=2") with those set replacing their names', and
// those the reply expires (Max-Age=0, or an empty value) dropped.
std::string MergeCookies(const std::string& kept, const std::vector<std::string>& setCookies) {
    std::vector<std::pair<std::string, std::string>> jar;
    auto put = [&jar](const std::string& pair, bool expired) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) return;
        size_t start = 0;
        while (start < equals && pair[start] == ' ') ++start;
        const std::string name = pair.substr(start, equals - start), value = pair.substr(equals + 1);
        std::erase_if(jar, [&name](const auto& cookie) { return cookie.first == name; });
        if (!expired && !value.empty()) jar.emplace_back(name, value);
    };
    for (size_t start = 0; start < kept.size();) {
        const size_t end = std::min(kept.find(';', start), kept.size());
        put(kept.substr(start, end - start), false);
        start = end + 1;
    }
    for (const std::string& setCookie : setCookies) {
        std::string lower = setCookie;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        put(setCookie.substr(0, setCookie.find(';')), lower.find("max-age=0") != std::string::npos);
    }
    std::string header;
    for (const auto& [name, value] : jar) header += (header.empty() ? "" : "; ") + name + "=" + value;
    return header;
}

Reply Send(Poco::Net::HTTPClientSession& session, const std::string& method, const std::string& path,
           const std::string& cookie, const std::string& body) {
    HTTPRequest request(method, path, HTTPRequest::HTTP_1_1);
    request.setKeepAlive(true);
    if (!cookie.empty()) request.set("Cookie", cookie);
    if (method == HTTPRequest::HTTP_POST) {
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength(static_cast<std::streamsize>(body.size()));
    }
    session.sendRequest(request) << body;
    HTTPResponse response;
    Reply reply;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), reply.body);
    reply.status = response.getStatus();
    for (const auto& [name, value] : response)
        if (Poco::icompare(name, "Set-Cookie") == 0) reply.setCookies.push_back(value);
    reply.cookie = MergeCookies("", reply.setCookies);
    return reply;
}

// A keep-alive HTTP/1.1 connection of a phone, written plainly: the client
// shares the machine with the host it measures, and Poco's client costs it
// about as much as a request costs the host. Replies framed by their length.
class RawSession {
public:
    RawSession(const std::string& host, int port) : host_(host + ":" + std::to_string(port)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to " + host_);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        timeval timeout{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawSession() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;

    Reply Send(const std::string& method, const std::string& path, const std::string& cookie, const std::string& body) {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nAccept-Encoding: gzip\r\n";
        if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
        if (method == "POST")
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<size_t>(n);
        }
        size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) Receive();
        const std::string head = in_.substr(0, end + 2);
        in_.erase(0, end + 4);
        Reply reply;
        if (head.size() < 12) throw std::runtime_error("bad reply");
        reply.status = std::atoi(head.c_str() + 9);
        const std::string lower = Lower(head);
        if (lower.find("\r\ntransfer-encoding:") != std::string::npos) throw std::runtime_error("chunked reply");
        const size_t length = static_cast<size_t>(std::atoll(Header(head, lower, "content-length").c_str()));
        while (in_.size() < length) Receive();
        std::string raw = in_.substr(0, length);
        in_.erase(0, length);
        if (Header(head, lower, "content-encoding") == "gzip")
            reply.body = Gunzip(raw);
        else
            reply.body = std::move(raw);
        for (size_t at = lower.find("\r\nset-cookie:"); at != std::string::npos;
             at = lower.find("\r\nset-cookie:", at + 1))
            reply.setCookies.push_back(Header(head.substr(at), lower.substr(at), "set-cookie"));
        reply.cookie = MergeCookies("", reply.setCookies);
        return reply;
    }

private:
    void Receive() {
        char buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) throw std::runtime_error("connection closed");
        in_.append(buffer, static_cast<size_t>(n));
    }
    static std::string Lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // The value of a header (its name in lower case) of the head, "" without one.
    static std::string Header(const std::string& head, const std::string& lower, const std::string& name) {
        const size_t at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos) return {};
        size_t start = at + name.size() + 3;
        while (start < head.size() && head[start] == ' ') ++start;
        return head.substr(start, head.find("\r\n", start) - start);
    }
    static std::string Gunzip(const std::string& data) {
        z_stream z{};
        if (inflateInit2(&z, 31) != Z_OK) throw std::runtime_error("zlib");
        std::string out(data.size() * 4 + 1024, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        int result;
        do {
            if (z.total_out == out.size()) out.resize(out.size() * 2);
            z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
            z.avail_out = static_cast<uInt>(out.size() - z.total_out);
            result = inflate(&z, Z_NO_FLUSH);
        } while (result == Z_OK);
        out.resize(z.total_out);
        inflateEnd(&z);
        if (result != Z_STREAM_END) throw std::runtime_error("bad gzip reply");
        return out;
    }

    std::string host_;
    int fd_ = -1;
    std::string in_;
};

Reply Send(RawSession& session, const std::string& method, const std::string& path, const std::string& cookie,
           const std::string& body) {
    return session.Send(method, path, cookie, body);
}

// Plain searches: the client shares the machine with the host it measures.
std::string Meta(const std::string& html, const std::string& name) {
    const std::string head = "<meta name=\"" + name + "\" content=\"";
    const size_t at = html.find(head);
    if (at == std::string::npos) return {};
    const size_t start = at + head.size();
    return html.substr(start, html.find('"', start) - start);
}

// The value of the option whose text is label, "" without one.
std::string OptionValue(const std::string& html, const std::string& label) {
    const size_t text = html.find(">" + label + "</option>");
    if (text == std::string::npos) return {};
    const size_t value = html.rfind("value=\"", text);
    if (value == std::string::npos) return {};
    return html.substr(value + 7, html.find('"', value + 7) - value - 7);
}

// The number of a request and the one before it, whose reply was read, as
// the runtime posts them (a build without numbers ignores them).
std::string Numbers(long long seq) {
    return "&ks_seq=" + std::to_string(seq) + "&ks_ack=" + std::to_string(seq - 1);
}

std::string PageFields(const std::string& html) {
    return "ks_page=" + Meta(html, "ks-page") + "&ks_token=" + Meta(html, "ks-token");
}

// Signs in as the demo user; returns the session's cookie and leaves the
// main menu's page in menu.
std::string SignIn(RawSession& session, Reply& menu) {
    Reply login = Send(session, HTTPRequest::HTTP_GET, "/", "", "");
    if (login.status != 200 || login.cookie.empty()) throw std::runtime_error("no login page");
    std::string cookie = login.cookie;
    const std::string company = OptionValue(login.body, "Demo Construction");
    const std::string form = PageFields(login.body) + (company.empty() ? "" : "&CompanyCB=" + company) +
                             "&UserIDEdit=demo&PasswordEdit=demo&LoginBtn=Login";
    Reply signedIn = Send(session, HTTPRequest::HTTP_POST, "/", cookie, form);
    cookie = MergeCookies(cookie, signedIn.setCookies);  // renewed at sign-in, with the browser's
    menu = Send(session, HTTPRequest::HTTP_GET, "/$/", cookie, "");
    if (menu.status != 200 || menu.body.find("<title>Main Menu</title>") == std::string::npos)
        throw std::runtime_error("sign-in did not reach the main menu");
    return cookie;
}

// One opening of the main menu from the menu shown in page; page becomes
// the new one. The click's reply is the new page itself; a build that
// answers with the order to load it (an earlier one, measured in the pair)
// costs the load as well. Returns whether the replies were what a browser
// expects.
bool OpenMenu(RawSession& session, const std::string& cookie, Reply& page, long long& bytes) {
    const std::string click = PageFields(page.body) + "&ks_event=click&ks_sender=Action&Action=Home" +
                              Numbers(std::atoll(Meta(page.body, "ks-seq").c_str()) + 1);
    Reply reply = Send(session, HTTPRequest::HTTP_POST, "/$/event", cookie, click);
    bytes += static_cast<long long>(reply.body.size());
    if (reply.status != 200) return false;
    if (reply.body.find("&quot;load&quot;:true") != std::string::npos) {
        reply = Send(session, HTTPRequest::HTTP_GET, "/$/", cookie, "");
        bytes += static_cast<long long>(reply.body.size());
    }
    page = std::move(reply);
    return page.status == 200 && page.body.find("<title>Main Menu</title>") != std::string::npos;
}

void Configure(Poco::Net::HTTPClientSession& session) {
    session.setKeepAlive(true);
    session.setTimeout(Poco::Timespan(30, 0));
}

// All clients start measuring together, after their set-up and warm-up.
struct StartLine {
    explicit StartLine(int clients) : ready(clients) {}
    std::latch ready;
    std::mutex mutex;
    Clock::time_point start{}, deadline{};
    double seconds = 0;
    // Returns when every client is ready, with the end of the measurement.
    Clock::time_point Arrive() {
        ready.arrive_and_wait();
        std::lock_guard lock(mutex);
        if (start == Clock::time_point{}) {
            start = Clock::now();
            deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        }
        return deadline;
    }
};

// One client: a warm-up of a few requests, then measured requests until the
// shared deadline or the shared request budget ends.
void RunClient(const std::string& mode, const std::string& host, int port, const std::string& path,
               StartLine& line, std::atomic<long>& budget, Result& result) {
    bool arrived = false;
    try {
        Poco::Net::HTTPClientSession session(host, static_cast<Poco::UInt16>(port));
        Configure(session);
        std::string cookie, body;
        long long seq = 0;
        if (mode == "event") {
            Reply page = Send(session, HTTPRequest::HTTP_GET, "/", "", "");
            cookie = page.cookie;
            body = "ks_page=" + Meta(page.body, "ks-page") + "&ks_token=" + Meta(page.body, "ks-token") +
                   "&ks_event=click&ks_sender=Action&Action=save&NameEdit=bench&Choice=1";
            if (page.status != 200 || cookie.empty()) throw std::runtime_error("no session");
            seq = std::atoll(Meta(page.body, "ks-seq").c_str());
        }
        const std::string method = mode == "event" ? HTTPRequest::HTTP_POST : HTTPRequest::HTTP_GET;
        const std::string target = mode == "event" ? "/$/event" : path;
        auto numbered = [&] { return mode == "event" ? body + Numbers(++seq) : body; };
        for (int i = 0; i < 20; ++i) Send(session, method, target, cookie, numbered());
        arrived = true;
        const Clock::time_point deadline = line.Arrive();
        while (Clock::now() < deadline && budget.fetch_sub(1) > 0) {
            const auto start = Clock::now();
            Reply reply = Send(session, method, target, cookie, numbered());
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const bool ok = reply.status == 200 && (mode != "event" || reply.body.find("id=\"Counter\"") != std::string::npos);
            if (!ok) ++result.errors;
            result.latenciesMs.push_back(ms);
            result.bytes += static_cast<long long>(reply.body.size());
        }
    } catch (const std::exception& e) {
        std::cerr << "client: " << e.what() << std::endl;
        ++result.errors;
        if (!arrived) line.Arrive();
    }
}

// One signed-in phone opening the main menu, measured as RunClient.
void RunMenuClient(const std::string& host, int port, StartLine& line, std::atomic<long>& budget, Result& result) {
    bool arrived = false;
    try {
        RawSession session(host, port);
        Reply menu;
        const std::string cookie = SignIn(session, menu);
        long long warmUpBytes = 0;
        for (int i = 0; i < 20; ++i)
            if (!OpenMenu(session, cookie, menu, warmUpBytes)) throw std::runtime_error("the menu did not open");
        arrived = true;
        const Clock::time_point deadline = line.Arrive();
        while (Clock::now() < deadline && budget.fetch_sub(1) > 0) {
            const auto start = Clock::now();
            if (!OpenMenu(session, cookie, menu, result.bytes)) {
                ++result.errors;
                menu = Send(session, "GET", "/$/", cookie, "");  // back to a page the session knows
            }
            result.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // Signed out, so that the session's database connection ends with the run.
        Send(session, "POST", "/$/event", cookie, PageFields(menu.body) + "&ks_event=click&ks_sender=Action&Action=Logout");
    } catch (const std::exception& e) {
        std::cerr << "client: " << e.what() << std::endl;
        ++result.errors;
        if (!arrived) line.Arrive();
    }
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

int Usage() {
    std::cerr << "usage: ks_bench_load event HOST PORT CLIENTS SECONDS MAXREQUESTS\n"
                 "       ks_bench_load get HOST PORT PATH CLIENTS SECONDS MAXREQUESTS\n"
                 "       ks_bench_load sessions HOST PORT COUNT\n"
                 "       ks_bench_load menu HOST PORT CLIENTS SECONDS MAXREQUESTS\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string mode = args[0];

    if (mode == "sessions") {
        if (args.size() != 4) return Usage();
        const int count = std::stoi(args[3]);
        Poco::Net::HTTPClientSession session(args[1], static_cast<Poco::UInt16>(std::stoi(args[2])));
        Configure(session);
        int opened = 0;
        for (int i = 0; i < count; ++i) {
            Reply reply = Send(session, HTTPRequest::HTTP_GET, "/", "", "");
            if (reply.status == 200 && !reply.cookie.empty()) ++opened;
        }
        std::printf("mode=sessions opened=%d\n", opened);
        return opened == count ? 0 : 1;
    }

    std::string path = "/";
    size_t at = 3;
    if (mode == "get") {
        if (args.size() != 7) return Usage();
        path = args[3];
        at = 4;
    } else if ((mode != "event" && mode != "menu") || args.size() != 6) {
        return Usage();
    }
    const std::string host = args[1];
    const int port = std::stoi(args[2]);
    const int clients = std::stoi(args[at]);
    const double seconds = std::stod(args[at + 1]);
    std::atomic<long> budget{std::stol(args[at + 2])};
    if (clients < 1 || clients > 1024 || seconds <= 0 || seconds > 600) return Usage();

    std::vector<Result> results(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    StartLine line(clients);
    line.seconds = seconds;
    for (int i = 0; i < clients; ++i) {
        Result& result = results[static_cast<size_t>(i)];
        if (mode == "menu")
            threads.emplace_back(RunMenuClient, host, port, std::ref(line), std::ref(budget), std::ref(result));
        else
            threads.emplace_back(RunClient, mode, host, port, path, std::ref(line), std::ref(budget), std::ref(result));
    }
    for (std::thread& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - line.start).count();

    Result all;
    for (const Result& r : results) {
        all.latenciesMs.insert(all.latenciesMs.end(), r.latenciesMs.begin(), r.latenciesMs.end());
        all.errors += r.errors;
        all.bytes += r.bytes;
    }
    std::sort(all.latenciesMs.begin(), all.latenciesMs.end());
    const size_t n = all.latenciesMs.size();
    std::printf("mode=%s clients=%d requests=%zu seconds=%.2f rps=%.0f median_ms=%.3f p99_ms=%.3f errors=%ld bytes=%lld\n",
                mode.c_str(), clients, n, elapsed, static_cast<double>(n) / elapsed, Percentile(all.latenciesMs, 0.5),
                Percentile(all.latenciesMs, 0.99), all.errors, n ? all.bytes / static_cast<long long>(n) : 0);
    return all.errors == 0 ? 0 : 1;
}
