// The entry of every request: the controller's life, the sessions by their
// cookie (one request of a session at a time, idle ones swept), and the
// routing of pages, events, uploads, resources and content files.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/web/WebInternal.h"

namespace ks {

namespace {

// Lock order: a session's Mutex, then State().Mutex. State().Mutex is held
// only briefly and never while a session's Mutex is waited for. A request,
// holding its own session's Mutex, only ever tries another session's Mutex
// for a bounded time (BoundUserSessions): two sign-ins that end each other's
// sessions would otherwise each hold one Mutex and wait for the other's.
struct TSessionEntry {
    // One request of the session at a time; guards App and EndDone.
    std::timed_mutex Mutex;
    std::unique_ptr<TIWApplication> App;
    std::atomic<TDateTime> LastAccess{0};
    // The last request of its user (not one its page made on its own).
    std::atomic<TDateTime> LastActivity{0};
    std::atomic<bool> Dead{false};  // written under Mutex; read without it by MaxBodyBytes and SignedInUser
    // The application's user as of the end of its last request, or as of its
    // sign-in (BoundUserSessions, under State().Mutex).
    std::atomic<int> SignedInUser{0};
    // Chosen to be ended by another session's sign-in (set under
    // State().Mutex); EndDone once its data was told, under Mutex.
    std::atomic<bool> Ending{false};
    bool EndDone = false;
    // The same with its company (high 32 bits), read as one.
    std::atomic<uint64_t> SignedInKey{0};
};
using TSessionPtr = std::shared_ptr<TSessionEntry>;

// A signed-in user as SignedInKey holds it: user ids are a company's own.
uint64_t UserKey(int companyId, int userId) {
    return static_cast<uint64_t>(static_cast<uint32_t>(companyId)) << 32 | static_cast<uint32_t>(userId);
}

struct TLayerState {
    std::mutex Mutex;  // guards Sessions, the factories and the controller's owner
    std::map<std::string, TSessionPtr> Sessions;
    TServerControllerFactory ControllerFactory;
    TMainFormFactory MainFormFactory;
    std::unique_ptr<TIWServerControllerBase> ControllerOwner;
    std::atomic<TIWServerControllerBase*> Controller{nullptr};
    std::atomic<TDateTime> LastSweep{0};
};

TLayerState& State() {
    static TLayerState state;
    return state;
}

constexpr double kMillisecondsPerDay = 86400000.0;
constexpr double kSweepEverySeconds = 5.0;
// How long a sign-in waits for the lock of a session it ends.
constexpr auto kEndingLockWait = std::chrono::milliseconds(50);

const char* const kSessionStartFailed =
    "The application cannot start your session right now. Please try again in a moment.";
const char* const kSessionBusy = "Your previous request is still running. Please try again in a moment.";

// How long a request waits for the one of its session before it.
std::chrono::milliseconds SessionLockWait() {
    const TIWServerControllerBase* controller = GServerController();
    return std::chrono::milliseconds(controller ? controller->SessionLockWaitMs : 10000);
}

THttpResponse UnavailableReply(const std::string& text) {
    THttpResponse response = web::TextResponse(503, text + "\n");
    response.Headers.emplace_back("Retry-After", "5");
    return response;
}

std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

// "wwwroot/" beside the module that holds this code.
std::string DefaultContentPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DefaultContentPath), &info) && info.dli_fname) {
        const std::string module = info.dli_fname;
        const size_t slash = module.rfind('/');
        if (slash != std::string::npos) return module.substr(0, slash + 1) + "wwwroot/";
    }
    return "wwwroot/";
}

bool Expired(const TSessionEntry& entry) {
    const TIWServerControllerBase* controller = GServerController();
    if (!controller || controller->SessionTimeout <= 0) return false;
    // Whole milliseconds, so that day-number rounding cannot end a session early.
    const long long idleMs = std::llround((Now() - entry.LastAccess.load()) * kMillisecondsPerDay);
    return idleMs > static_cast<long long>(controller->SessionTimeout) * 60000;
}

TSessionPtr FindEntry(const std::string& id) {
    if (id.empty()) return nullptr;
    std::lock_guard lock(State().Mutex);
    const auto it = State().Sessions.find(id);
    return it == State().Sessions.end() ? nullptr : it->second;
}

void Unregister(const TSessionEntry* entry) {
    std::lock_guard lock(State().Mutex);
    for (auto it = State().Sessions.begin(); it != State().Sessions.end(); ++it) {
        if (it->second.get() == entry) {
            State().Sessions.erase(it);
            return;
        }
    }
}

// Ends a session whose mutex the caller holds: its pages' destroy handlers run.
void Kill(TSessionEntry& entry) {
    Unregister(&entry);
    entry.Dead = true;
    entry.App.reset();
}

// Tells a session chosen by BoundUserSessions that it has ended, once; the
// caller holds its Mutex. The entry stays registered so that its next
// request finds it and gets the ended session's reply.
void FinishEnding(TSessionEntry& entry) {
    if (!entry.Ending || entry.EndDone || entry.Dead || !entry.App) return;
    entry.EndDone = true;
    TIWApplication& app = *entry.App;
    TApplicationScope scope(&app);
    app.Guarded([&app] {
        if (app.Data) app.Data->EndedByOther(app);
    });
    if (!app.Terminated()) app.Terminate("Your session has ended.");
    app.AuthenticatedUserId = 0;
    entry.SignedInUser = 0;
    entry.SignedInKey = 0;
}

std::string SessionCookie(const std::string& id, const TRequestInfo& info) {
    std::string cookie = kSessionCookie + "=" + id + "; Path=" + info.ApplicationPath + "/; HttpOnly; SameSite=Strict";
    if (info.Scheme == "https") cookie += "; Secure";
    return cookie;
}

std::string ExpiredCookie(const TRequestInfo& info) {
    std::string cookie = kSessionCookie + "=; Path=" + info.ApplicationPath + "/; Max-Age=0; HttpOnly; SameSite=Strict";
    if (info.Scheme == "https") cookie += "; Secure";
    return cookie;
}

// A new session, locked, registered, with the controller's session start run.
TSessionPtr NewSession(std::unique_lock<std::timed_mutex>& lock, const TRequestInfo& info) {
    auto entry = std::make_shared<TSessionEntry>();
    lock = std::unique_lock(entry->Mutex);
    entry->App = std::make_unique<TIWApplication>();
    entry->LastAccess = Now();
    entry->LastActivity = entry->LastAccess.load();
    {
        std::lock_guard registry(State().Mutex);
        State().Sessions[entry->App->SessionId()] = entry;
    }
    TIWApplication& app = *entry->App;
    app.SetRequest(info);
    TApplicationScope scope(&app);
    if (TIWServerControllerBase* controller = GServerController()) {
        try {
            controller->NewSession(app);
        } catch (const std::exception& e) {
            // The session cannot start (its database is out of reach, say).
            // The reason goes to the log, not to an anonymous browser; the
            // session is dropped so that the next request tries again.
            std::cerr << "kestrane: cannot start a session: " << e.what() << std::endl;
            app.Terminate(kSessionStartFailed);
        }
    }
    return entry;
}

// Runs the session's end-of-request work however the request leaves.
class TRequestEnd {
public:
    explicit TRequestEnd(TIWApplication& app) : app_(app) {}
    ~TRequestEnd() {
        try {
            if (app_.Data) app_.Data->EndRequest();
        } catch (const std::exception& e) {
            std::cerr << "kestrane: end of request failed: " << e.what() << std::endl;
        } catch (...) {
        }
    }
    TRequestEnd(const TRequestEnd&) = delete;
    TRequestEnd& operator=(const TRequestEnd&) = delete;

private:
    TIWApplication& app_;
};

// An origin as scheme, host and port ("https", "app.example", "443"):
// the port a scheme implies when none is given; empty when origin is none.
struct TOrigin {
    std::string Scheme, Host, Port;
    bool operator==(const TOrigin&) const = default;
};

TOrigin OriginOf(const std::string& scheme, const std::string& authority) {
    TOrigin origin{web::LowerAscii(scheme), web::LowerAscii(authority), ""};
    // "[::1]:8080", "app.example:1621", "app.example"
    const size_t colon = origin.Host.rfind(':');
    if (colon != std::string::npos && origin.Host.find(']', colon) == std::string::npos) {
        origin.Port = origin.Host.substr(colon + 1);
        origin.Host.erase(colon);
    }
    if (origin.Port.empty()) origin.Port = origin.Scheme == "https" ? "443" : origin.Scheme == "http" ? "80" : "";
    if (origin.Host.empty() || origin.Port.empty()) return {};
    return origin;
}

// A post from a page of another site (or an opaque "null" origin) carries
// that Origin; browsers send it with every post, so a post without one
// comes from a client that is not a browser page. The request's own origin
// is its scheme and the host it was sent to, as a trusted proxy in front
// forwards them (the host passes forwarded headers from such a proxy only).
bool ForeignOrigin(const THttpRequest& request) {
    const auto it = request.Headers.find("origin");
    if (it == request.Headers.end()) return false;
    const std::string& sent = it->second;
    const size_t scheme = sent.find("://");
    if (scheme == std::string::npos) return true;
    std::string authority = sent.substr(scheme + 3);
    if (const size_t slash = authority.find('/'); slash != std::string::npos) authority.erase(slash);
    const TRequestInfo info = web::RequestInfoOf(request);
    const TOrigin own = OriginOf(info.Scheme, info.Host);
    return own.Host.empty() || OriginOf(sent.substr(0, scheme), authority) != own;
}

// The refusal of a post from another origin, readable on a phone. Behind a
// proxy that the host does not trust, every post is refused so (the host
// drops the forwarded scheme and host): the page tells what to set.
const char* const kForeignOriginPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Forbidden</title>"
    "<style>body{font:16px/1.45 sans-serif;margin:1em;max-width:36em;overflow-wrap:break-word}"
    "h1{font-size:1.4em}code{font-size:.95em}</style></head><body>"
    "<h1>Forbidden</h1>"
    "<p>The server refused this form: it came from another address than the one the server sees.</p>"
    "<p>If the server is behind a proxy (such as nginx), it does not trust that proxy yet. Its administrator "
    "names the proxy with the option <code>--trusted-proxies</code> of kestrane-host (for the service: "
    "<code>KESTRANE_OPTIONS</code> in <code>/etc/default/kestrane</code>) and restarts it.</p>"
    "</body></html>\n";

// Every reply: no content sniffing, no framing by other pages. Pages are
// never framed; content files only by the application's own pages (a
// document shown in a page's frame).
void AddSecurityHeaders(THttpResponse& response, bool contentFile) {
    const std::pair<const char*, const char*> headers[] = {
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", contentFile ? "SAMEORIGIN" : "DENY"},
        {"Content-Security-Policy", contentFile ? "frame-ancestors 'self'" : "frame-ancestors 'none'"},
    };
    for (const auto& [name, value] : headers)
        if (response.Header(name).empty()) response.Headers.emplace_back(name, value);
}

enum class TMissingSession { Create, Refuse };

// What InSession needs of a request of a page (event, upload, submit) that
// its handler may never see.
struct TPageRequest {
    bool Async = false;  // answered to the runtime, as an event is
    std::function<std::string()> Seq;  // the number the request posted
};

// Marks a reply the application wrote to a page request with the request's
// number, when its handler has not.
void StampSeq(THttpResponse& response, const TPageRequest* page) {
    if (!page || !response.Header(web::kSeqHeader).empty()) return;
    std::string seq = page->Seq();
    if (seq.empty() || seq.size() > 15 || seq.find_first_not_of("0123456789") != std::string::npos) seq = "0";
    response.Headers.emplace_back(web::kSeqHeader, seq);
}

// An event or submit from a page that an earlier start of the application
// showed: its session went with that start.
bool ShownBeforeRestart(const THttpRequest& request) {
    if (!request.BodyFile.empty()) return false;
    const std::string pageId = web::FieldValue(web::ParseUrlEncoded(request.Body.View()), "ks_page");
    const std::string startId = web::StartId();
    return pageId.size() > startId.size() && pageId.compare(0, startId.size(), startId) != 0;
}

// Says so, and forgets the session's cookie.
THttpResponse RestartedReply(const TRequestInfo& info, const TPageRequest* page) {
    const bool async = page && page->Async;
    THttpResponse response = async ? web::TerminatedAsyncReply(kServerRestarted)
                                   : web::HtmlResponse(200, web::TerminatedPage(kServerRestarted));
    response.Headers.emplace_back("Set-Cookie", ExpiredCookie(info));
    return response;
}

// Runs handler in the request's session. Without a live session it starts
// one (pages) or answers with fallback (events, uploads, submits, resources).
template <class Handler>
THttpResponse InSession(const THttpRequest& request, TMissingSession missing, THttpResponse fallback,
                        Handler handler, const TPageRequest* page = nullptr) {
    const TRequestInfo info = web::RequestInfoOf(request);
    const std::string cookieId = web::CookieValue(request, kSessionCookie);
    TSessionPtr entry = FindEntry(cookieId);
    std::unique_lock<std::timed_mutex> lock;
    if (entry) {
        lock = std::unique_lock(entry->Mutex, std::defer_lock);
        if (!lock.try_lock_for(SessionLockWait())) return UnavailableReply(kSessionBusy);
        FinishEnding(*entry);
        if (!entry->Dead && Expired(*entry)) Kill(*entry);
        // The id may have been renewed (sign-in) while this request waited:
        // the old id must not reach the session or learn its new id.
        if (entry->Dead || entry->App->SessionId() != cookieId) {
            lock.unlock();
            entry.reset();
        }
    }
    const bool created = !entry;
    if (created) {
        if (missing == TMissingSession::Refuse) {
            if (!cookieId.empty() && ShownBeforeRestart(request)) {
                THttpResponse restarted = RestartedReply(info, page);
                StampSeq(restarted, page);
                return restarted;
            }
            StampSeq(fallback, page);
            return fallback;
        }
        entry = NewSession(lock, info);
    }
    entry->LastAccess = Now();
    TIWApplication& app = *entry->App;
    app.SetRequest(info);
    app.SetLastActivity(entry->LastActivity);
    const std::string idBefore = app.SessionId();

    THttpResponse response;
    if (app.Terminated()) {
        // The session could not start, or another one ended it: a page shows
        // the ended session, an event or upload has the browser go there.
        TApplicationScope scope(&app);
        response = page && page->Async ? web::AsyncReply(app, "", {}, "") : web::TerminatedReply(app);
    } else {
        TApplicationScope scope(&app);
        TRequestEnd end(app);
        response = handler(app);
    }
    if (!app.Unavailable()) StampSeq(response, page);
    if (!app.TakeUnattended()) entry->LastActivity = Now();
    entry->SignedInUser = app.AuthenticatedUserId;
    entry->SignedInKey = UserKey(app.AuthenticatedCompany, app.AuthenticatedUserId);
    for (std::string& cookie : app.TakeCookies()) response.Headers.emplace_back("Set-Cookie", std::move(cookie));
    if (app.TakeUnavailable()) {
        // Nothing of a session that has not signed in is worth keeping.
        const bool signedIn = app.AuthenticatedUserId != 0;
        response = UnavailableReply(kSessionStartFailed);
        if (signedIn) {
            FinishEnding(*entry);
            return response;
        }
        Kill(*entry);
        response.Headers.emplace_back("Set-Cookie", ExpiredCookie(info));
        return response;
    }
    if (app.Terminated()) {
        Kill(*entry);
        response.Headers.emplace_back("Set-Cookie", ExpiredCookie(info));
        return response;
    }
    if (app.SessionId() != idBefore) {
        // A new id for the same session; the old one is forgotten.
        std::lock_guard registry(State().Mutex);
        State().Sessions.erase(idBefore);
        State().Sessions[app.SessionId()] = entry;
    }
    if (created || app.SessionId() != cookieId)
        response.Headers.emplace_back("Set-Cookie", SessionCookie(app.SessionId(), info));
    // Ended by another session's sign-in while this request ran.
    FinishEnding(*entry);
    return response;
}

// The signed-in user of the request's session, 0 without one; as of the
// end of the session's last request, so that a file is served while the
// session is busy with another request.
int SignedInUser(const THttpRequest& request) {
    const TSessionPtr entry = FindEntry(web::CookieValue(request, kSessionCookie));
    if (!entry || entry->Dead || Expired(*entry)) return 0;
    return entry->SignedInUser;
}

void MaybeSweep() {
    const TDateTime now = Now();
    const double since = (now - State().LastSweep.load()) * kMillisecondsPerDay / 1000.0;
    if (since >= 0 && since < kSweepEverySeconds) return;
    State().LastSweep = now;
    TWebDispatcher::SweepExpiredSessions();
}

THttpResponse RouteSessionPath(const THttpRequest& request, const std::string& path, bool isGet, bool isPost) {
    // Only an upload is that large; form posts are a few kilobytes.
    if (!request.BodyFile.empty() && path != "/$/upload") return web::TextResponse(413, "Payload Too Large\n");
    if (path == "/" || path == "/$/") {
        if (isGet) return InSession(request, TMissingSession::Create, {}, [&](TIWApplication& app) {
            return web::HandleRenderPage(app, request);
        });
        if (isPost) {
            const web::TFields fields = web::ParseUrlEncoded(request.Body.View());
            const TPageRequest page{web::FieldValue(fields, "ks_async") == "1",
                                    [&fields] { return web::FieldValue(fields, "ks_seq"); }};
            return InSession(request, TMissingSession::Refuse,
                             page.Async ? web::ReloadReply() : web::RedirectResponse(303, "./"),
                             [&](TIWApplication& app) { return web::HandleSubmit(app, fields); }, &page);
        }
        return web::TextResponse(405, "Method Not Allowed\n");
    }
    if (path == "/$/event") {
        if (!isPost) return web::TextResponse(405, "Method Not Allowed\n");
        const web::TFields fields = web::ParseUrlEncoded(request.Body.View());
        const TPageRequest page{true, [&fields] { return web::FieldValue(fields, "ks_seq"); }};
        return InSession(request, TMissingSession::Refuse, web::ReloadReply(),
                         [&](TIWApplication& app) { return web::HandleEvent(app, fields); }, &page);
    }
    if (path == "/$/upload") {
        if (!isPost) return web::TextResponse(405, "Method Not Allowed\n");
        // Its body is read only where the handler, which reads it, does not run.
        const TPageRequest page{true, [&request] { return web::UploadField(request, "ks_seq"); }};
        return InSession(request, TMissingSession::Refuse, web::ReloadReply(),
                         [&](TIWApplication& app) { return web::HandleUpload(app, request); }, &page);
    }
    static const std::string resources = "/$/res/";
    if (path.rfind(resources, 0) == 0) {
        if (!isGet) return web::TextResponse(405, "Method Not Allowed\n");
        return InSession(request, TMissingSession::Refuse, web::TextResponse(404, "Not Found\n"),
                         [&](TIWApplication& app) { return web::HandleResource(app, path.substr(resources.size())); });
    }
    return web::TextResponse(404, "Not Found\n");
}

}  // namespace

// ---------------------------------------------------------------- registration

TIWServerControllerBase::TIWServerControllerBase() = default;
TIWServerControllerBase::~TIWServerControllerBase() = default;

void RegisterServerControllerClass(TServerControllerFactory factory) {
    std::lock_guard lock(State().Mutex);
    State().ControllerFactory = std::move(factory);
}

void RegisterMainForm(TMainFormFactory factory) {
    std::lock_guard lock(State().Mutex);
    State().MainFormFactory = std::move(factory);
}

TIWServerControllerBase* GServerController() { return State().Controller.load(); }

namespace web {

TIWAppForm* CreateMainForm(TIWApplication& app) {
    TMainFormFactory factory;
    {
        std::lock_guard lock(State().Mutex);
        factory = State().MainFormFactory;
    }
    if (!factory) return nullptr;
    TIWAppForm* form = nullptr;
    app.Guarded([&] { form = factory(app); });
    return form;
}

}  // namespace web

// ---------------------------------------------------------------- dispatcher

void TWebDispatcher::Start() {
    if (Running()) return;
    TServerControllerFactory factory;
    {
        std::lock_guard lock(State().Mutex);
        factory = State().ControllerFactory;
    }
    if (!factory) throw Exception("No server controller class is registered");
    std::unique_ptr<TIWServerControllerBase> controller = factory();
    if (!controller) throw Exception("The server controller could not be created");
    if (controller->ContentPath.empty()) controller->ContentPath = DefaultContentPath();
    controller->ContentPath = WithTrailingSlash(controller->ContentPath);
    if (controller->TemplateDir.empty()) controller->TemplateDir = controller->ContentPath + "templates/";
    controller->TemplateDir = WithTrailingSlash(controller->TemplateDir);

    web::NewStartId();
    std::lock_guard lock(State().Mutex);
    State().ControllerOwner = std::move(controller);
    State().Controller = State().ControllerOwner.get();
    State().LastSweep = Now();
}

void TWebDispatcher::Stop() {
    std::map<std::string, TSessionPtr> sessions;
    {
        std::lock_guard lock(State().Mutex);
        sessions.swap(State().Sessions);
    }
    for (auto& [id, entry] : sessions) {
        std::lock_guard lock(entry->Mutex);
        entry->Dead = true;
        entry->App.reset();
    }
    std::unique_ptr<TIWServerControllerBase> controller;
    {
        std::lock_guard lock(State().Mutex);
        State().Controller = nullptr;
        controller = std::move(State().ControllerOwner);
    }
}

bool TWebDispatcher::Running() { return GServerController() != nullptr; }

void TWebDispatcher::SweepExpiredSessions() {
    std::vector<TSessionPtr> expired;
    {
        std::lock_guard lock(State().Mutex);
        for (auto it = State().Sessions.begin(); it != State().Sessions.end();) {
            if (Expired(*it->second)) {
                expired.push_back(it->second);
                it = State().Sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const TSessionPtr& entry : expired) {
        std::lock_guard lock(entry->Mutex);
        entry->Dead = true;
        entry->App.reset();
    }
}

size_t TWebDispatcher::MaxBodyBytes(const std::string& path, const std::string& cookieHeader) {
    constexpr size_t kVisitorBody = 64u * 1024u;
    constexpr size_t kFormBody = 4u * 1024u * 1024u;
    const TIWServerControllerBase* controller = GServerController();
    if (!controller) return 0;
    THttpRequest request;
    request.Headers["cookie"] = cookieHeader;
    const TSessionPtr entry = FindEntry(web::CookieValue(request, kSessionCookie));
    // Before sign-in a session posts what signing in needs.
    if (!entry || entry->Dead || Expired(*entry) || entry->SignedInUser == 0) return kVisitorBody;
    return path == "/$/upload" ? controller->MaxUploadSize : kFormBody;
}

std::string TWebDispatcher::SessionUser(const std::string& cookieHeader) {
    THttpRequest request;
    request.Headers["cookie"] = cookieHeader;
    const TSessionPtr entry = FindEntry(web::CookieValue(request, kSessionCookie));
    if (!entry || entry->Dead || Expired(*entry)) return {};
    const uint64_t key = entry->SignedInKey;
    const auto user = static_cast<int32_t>(static_cast<uint32_t>(key));
    if (user == 0) return {};
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(key >> 32))) + ":" + std::to_string(user);
}

void TWebDispatcher::NoteBodyArriving(const std::string& cookieHeader) {
    THttpRequest request;
    request.Headers["cookie"] = cookieHeader;
    const TSessionPtr entry = FindEntry(web::CookieValue(request, kSessionCookie));
    if (!entry || entry->Dead || Expired(*entry)) return;
    const TDateTime now = Now();
    entry->LastAccess = now;
    entry->LastActivity = now;
}

size_t TWebDispatcher::SessionCount() {
    std::lock_guard lock(State().Mutex);
    return State().Sessions.size();
}

bool TWebDispatcher::BoundUserSessions(TIWApplication& app, int companyId, int userId, size_t maxSessions,
                                       int minIdleMinutes, size_t* ended) {
    if (ended) *ended = 0;
    const uint64_t key = UserKey(companyId, userId);
    std::vector<TSessionPtr> ending;
    {
        std::lock_guard registry(State().Mutex);
        TSessionPtr own;
        std::vector<TSessionPtr> others;
        for (const auto& [id, entry] : State().Sessions) {
            if (entry->App.get() == &app) {
                own = entry;
            } else if (userId != 0 && entry->SignedInKey == key && !entry->Ending && !entry->Dead && !Expired(*entry)) {
                others.push_back(entry);
            }
        }
        if (maxSessions != 0 && others.size() >= maxSessions) {
            std::sort(others.begin(), others.end(), [](const TSessionPtr& a, const TSessionPtr& b) {
                return a->LastActivity.load() < b->LastActivity.load();
            });
            others.resize(others.size() - (maxSessions - 1));
            // A session in use is never taken from its user; the sign-in waits instead.
            const TDateTime now = Now();
            for (const TSessionPtr& entry : others) {
                const long long idleMs = std::llround((now - entry->LastActivity.load()) * kMillisecondsPerDay);
                if (idleMs < static_cast<long long>(minIdleMinutes) * 60000) return false;
            }
            for (const TSessionPtr& entry : others) entry->Ending = true;
            ending = std::move(others);
        }
        if (own) {
            own->SignedInUser = userId;
            own->SignedInKey = key;
        }
    }
    // Each one now when it runs no request (a request that is just ending
    // is given a moment); one still running is ended as that request ends,
    // or its next request begins. The wait is bounded: the caller holds its
    // own session's Mutex.
    for (const TSessionPtr& entry : ending) {
        std::unique_lock lock(entry->Mutex, std::defer_lock);
        if (lock.try_lock_for(kEndingLockWait)) FinishEnding(*entry);
    }
    if (ended) *ended = ending.size();
    return true;
}

TIWApplication* TWebDispatcher::FindSession(const std::string& sessionId) {
    TSessionPtr entry = FindEntry(sessionId);
    return entry ? entry->App.get() : nullptr;
}

THttpResponse TWebDispatcher::Handle(const THttpRequest& request) {
    THttpResponse response = Route(request);
    AddSecurityHeaders(response, request.Path.rfind("/files/", 0) == 0);
    return response;
}

THttpResponse TWebDispatcher::Route(const THttpRequest& request) {
    if (!Running()) return web::TextResponse(503, "Service Unavailable\n");
    MaybeSweep();

    const bool isHead = request.Method == "HEAD";
    const bool isGet = request.Method == "GET" || isHead;
    const bool isPost = request.Method == "POST";
    const std::string path = request.Path.empty() ? std::string("/") : request.Path;
    if (isPost && ForeignOrigin(request)) {
        THttpResponse refused = web::HtmlResponse(403, kForeignOriginPage);
        // The runtime shows it in place of the page, as a browser shows a
        // refused post.
        refused.Headers.emplace_back("X-KS-Refused", "origin");
        return refused;
    }

    THttpResponse response;
    static const std::string files = "/files/";
    if (path.rfind(files, 0) == 0) {
        if (!isGet) return web::TextResponse(405, "Method Not Allowed\n");
        response = web::ServeContentFile(request, path.substr(files.size()), SignedInUser(request), isHead);
    } else if (path == "/" || path.rfind("/$/", 0) == 0) {
        response = RouteSessionPath(request, path, isGet, isPost);
    } else if (path == "/$") {
        response = web::RedirectResponse(301, "$/");
    } else {
        response = web::TextResponse(404, "Not Found\n");
    }
    if (isHead) {
        response.Body.clear();
    } else {
        web::CompressIfAccepted(request, response);
    }
    return response;
}

}  // namespace ks
