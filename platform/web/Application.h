// Sessions, the server controller and the dispatcher of every request.
// Part of Web.h, which pages include.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web/Form.h"

namespace ks {

// The data object of a session (the application's user session derives from it).
class TIWUserSessionBase : public TObject {
public:
    ~TIWUserSessionBase() override = default;
    // Runs at the end of every request of the session, in its thread (gives
    // back what the request borrowed).
    virtual void EndRequest() {}
    // Runs once when another session ends this one (see
    // TWebDispatcher::BoundUserSessions): under this session's lock, while it
    // runs no request, with app as the current application. Frees what the
    // session holds and says how its next request ends (app.Terminate or
    // app.TerminateAndRedirect). By default: Terminate with a plain message.
    virtual void EndedByOther(TIWApplication& app);
};

// Request details pages may need for absolute links.
struct TRequestInfo {
    std::string Scheme;           // "http" or "https"
    std::string Host;             // host[:port] as sent
    std::string ApplicationPath;  // the path prefix the application is served under ("" at the root)
    std::string RemoteAddr;
    std::string Path;             // the request's path inside the application
    std::string CookieHeader;     // the Cookie header as sent ("" without one)
};

// The application's address as the browser reached it: its path prefix
// ("/kestrane/", "/" at the root), an address on the server the browser
// used, whatever the Host header or a forwarded host said.
std::string ApplicationAddress(const TRequestInfo& info);

struct THttpResponse;

// The replies of a session's last page requests by their numbers, so that a
// request sent again after its reply was lost is answered with that reply
// instead of being applied twice. At most kMaxCount replies and kMaxBytes
// in all; the oldest go first, and a larger reply is not kept.
class TKeptReplies {
public:
    static constexpr size_t kMaxCount = 8;
    static constexpr size_t kMaxBytes = 4u * 1024u * 1024u;

    // The reply of request seq when kept and key (what the request was sent
    // by) is the one it was kept with; nullptr otherwise.
    const THttpResponse* Find(uint64_t seq, const std::string& key) const;
    void Keep(uint64_t seq, const std::string& key, const THttpResponse& reply);
    size_t Count() const { return replies_.size(); }
    size_t Bytes() const { return bytes_; }

private:
    struct TKept {
        uint64_t Seq;
        std::string Key;
        std::shared_ptr<const THttpResponse> Reply;
        size_t Bytes;
    };
    std::deque<TKept> replies_;
    size_t bytes_ = 0;
};

// One browser session.
class TIWApplication : public TObject {
public:
    TIWApplication();
    // Runs the OnDestroy handlers of the open pages, then frees them and Data.
    ~TIWApplication() override;

    const std::string& SessionId() const { return sessionId_; }
    // Gives the session a new id (the reply sets the new cookie); the old id
    // stops working. Called at sign-in.
    void RenewSessionId();
    std::unique_ptr<TIWUserSessionBase> Data;

    const std::vector<TIWAppForm*>& Forms() const;  // open pages in creation order
    TIWAppForm* ActiveForm() const;

    // Adds a page owned by this session; returns it. Pages are created only so.
    template <class T, class... Args>
    T* CreateForm(Args&&... args) {
        auto form = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = form.get();
        AdoptForm(std::move(form));
        return raw;
    }

    // What the current reply carries. Alerts and script wait for the next
    // page load when the active page changes.
    void ShowMessage(const std::string& message);  // an alert; several in order
    void AddScript(const std::string& script);     // script run after the reply (program text only)
    void Terminate(const std::string& message);    // end the session, the browser shows the message
    void TerminateAndRedirect(const std::string& url);  // end the session, the browser goes there
    bool Terminated() const { return terminated_; }
    // The request cannot be served for want of a shared resource (no
    // database connection free): the reply is 503 with Retry-After and a
    // session that has not signed in ends.
    void ServiceUnavailable() { unavailable_ = true; }
    const std::string& TerminateMessage() const { return terminateMessage_; }
    const std::string& RedirectUrl() const { return redirectUrl_; }

    const TRequestInfo& Request() const { return request_; }
    // The value of a cookie the browser sent with the current request ("" when absent).
    std::string RequestCookie(const std::string& name) const;
    // A cookie the current reply sets: HttpOnly, SameSite=Strict, Secure
    // under HTTPS, for the application's path, kept maxAgeSeconds. The name
    // must be a token and the value of letters, digits and "-._~" (raises
    // Exception otherwise).
    void SetCookie(const std::string& name, const std::string& value, int64_t maxAgeSeconds);

    // The user id of a signed-in session (0 before sign-in): gives access to
    // the per-user folders under "files/".
    int AuthenticatedUserId = 0;
    // The company of AuthenticatedUserId, whose user ids are its own.
    int AuthenticatedCompany = 0;

    // Internal.
    // The highest request number applied (see web::SequencedReply); the
    // pages rendered whole carry it.
    uint64_t LastSeq = 0;
    TKeptReplies KeptReplies;
    bool Unavailable() const { return unavailable_; }
    void AdoptForm(std::unique_ptr<TIWAppForm> form);
    void SetActive(TIWAppForm* form);
    // Releases pages, creates the main form when none is left, runs the show
    // handler of the page that became active, frees deferred controls.
    void AfterRequest();
    void SetRequest(const TRequestInfo& request) { request_ = request; }
    void RequestFocus(const TIWControl* control);
    // Takes what the reply carries and empties it.
    std::vector<std::string> TakeAlerts();
    std::vector<std::string> TakeScripts();
    std::string TakeFocus();
    bool TakeUnavailable() { return std::exchange(unavailable_, false); }
    // The request was made by the page on its own (a timer), not by its
    // user: it keeps the session alive but is no use of it.
    void MarkUnattended() { unattended_ = true; }
    bool TakeUnattended() { return std::exchange(unattended_, false); }
    // When the session's user last used it, before the current request: the
    // end of their last request, or a later moment when the bytes of an
    // upload of theirs were still arriving (TWebDispatcher::NoteBodyArriving).
    // Set by the dispatcher as each request begins.
    TDateTime LastActivity() const { return lastActivity_; }
    void SetLastActivity(TDateTime value) { lastActivity_ = value; }
    std::vector<std::string> TakeCookies() { return std::exchange(cookies_, {}); }  // Set-Cookie values
    // Runs fn; an exception that leaves it becomes an alert.
    void Guarded(const std::function<void()>& fn);

private:
    void DestroyForm(TIWAppForm* form);

    std::string sessionId_;
    std::vector<std::unique_ptr<TIWAppForm>> formsOwned_;
    mutable std::vector<TIWAppForm*> forms_;
    std::vector<TIWAppForm*> shown_;  // show order, last is active
    std::vector<std::string> alerts_;
    std::vector<std::string> scripts_;
    std::string focus_;
    std::string terminateMessage_, redirectUrl_;
    bool terminated_ = false;
    bool unavailable_ = false;
    bool unattended_ = false;
    TDateTime lastActivity_ = 0;
    std::vector<std::string> cookies_;
    TRequestInfo request_;
};

// The application of the current request (nullptr outside a request).
TIWApplication* WebApplication();

// Makes app the application of the current thread while it lives.
class TApplicationScope {
public:
    explicit TApplicationScope(TIWApplication* app);
    ~TApplicationScope();
    TApplicationScope(const TApplicationScope&) = delete;
    TApplicationScope& operator=(const TApplicationScope&) = delete;

private:
    TIWApplication* previous_;
};

// ---------------------------------------------------------------- controller

enum class TExceptionDisplayMode { smAlert, smNewWindow, smSameWindow };

// The base of the server controller. The application registers its class
// and the main form; the layer creates the controller at start.
class TIWServerControllerBase : public TObject {
public:
    TIWServerControllerBase();
    ~TIWServerControllerBase() override;

    int SessionTimeout = 10;  // minutes without a request
    bool CompressionEnabled = true;
    TExceptionDisplayMode ExceptionDisplayMode = TExceptionDisplayMode::smAlert;
    std::string MasterTemplate = "masterTemplate.html";
    bool AllowMultipleSessionsPerUser = false;
    bool ShowLoadingAnimation = true;
    bool PageTransitions = false, DebugHTML = false, EnableImageToolbar = false, AuthBeforeNewSession = false;
    std::string ComInitialization = "ciNone";
    std::string Log = "loNone";
    int RedirectMsgDelay = 0, ServerResizeTimeout = 0;
    std::string SSLNonSSLRequest = "nsAccept";
    int Port = 8888;
    // The library's folder + "wwwroot/"; when empty at start, the folder of
    // the module that holds the layer + "wwwroot/".
    std::string ContentPath;
    std::string TemplateDir;  // ContentPath + "templates/" when empty at start
    size_t MaxUploadSize = 64 * 1024 * 1024;
    // How long a request waits for the request of its session before it,
    // then gets a 503 "busy" reply instead of holding a thread of the server.
    int SessionLockWaitMs = 10000;

    // Runs when a session starts, before its first page.
    virtual void NewSession(TIWApplication& session) { (void)session; }
};

using TServerControllerFactory = std::function<std::unique_ptr<TIWServerControllerBase>()>;
using TMainFormFactory = std::function<TIWAppForm*(TIWApplication&)>;

void RegisterServerControllerClass(TServerControllerFactory factory);
void RegisterMainForm(TMainFormFactory factory);

// The one controller (nullptr before start and after shutdown).
TIWServerControllerBase* GServerController();

// ---------------------------------------------------------------- requests

// A request's body: owned (built in-process) or borrowed from the host's
// buffer, which outlives the request, so that a posted body is read where the
// host put it rather than copied.
class TRequestBody {
public:
    TRequestBody() = default;
    TRequestBody(std::string text) : FOwned(std::move(text)) {}
    TRequestBody(const char* text) : FOwned(text) {}
    // The body is bytes the caller keeps alive while the request is handled.
    static TRequestBody Borrowed(const char* data, size_t size) {
        TRequestBody body;
        body.FBorrowed = std::string_view(data, size);
        return body;
    }
    std::string_view View() const { return FBorrowed ? *FBorrowed : std::string_view(FOwned); }
    size_t size() const { return View().size(); }
    bool empty() const { return View().empty(); }

private:
    std::string FOwned;
    std::optional<std::string_view> FBorrowed;
};

struct THttpRequest {
    std::string Method;   // "GET", "POST"
    std::string Path;     // decoded path, e.g. "/$/event"
    std::string Query;    // raw query string
    std::map<std::string, std::string> Headers;  // names in lower case
    std::string ContentType;
    TRequestBody Body;
    // A large body (an upload) lies in this file instead of Body; only the
    // upload path takes one.
    std::string BodyFile;
    size_t BodyLength = 0;  // of BodyFile
    bool Https = false;
    std::string RemoteAddr;
};

struct THttpResponse {
    int Status = 200;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // A file sent in place of Body: BodyFileLength bytes from BodyFileOffset,
    // read and sent in chunks, never held whole; gzip-compressed on the way
    // when BodyFileGzip is set (its length then is not known in advance).
    std::string BodyFile;
    uint64_t BodyFileOffset = 0, BodyFileLength = 0;
    bool BodyFileGzip = false;
    std::string Header(const std::string& name) const;  // ignores letter case; "" when absent
};

// Serves every request of the library: sessions, pages, events, uploads,
// resources and content files.
class TWebDispatcher {
public:
    // Starts the application: refuses (raises) without a registered
    // controller class; creates the controller.
    static void Start();
    // Ends every session (running destroy handlers) and frees the controller.
    static void Stop();
    static bool Running();
    // Every reply carries X-Content-Type-Options, X-Frame-Options and a
    // frame-ancestors policy (pages: never framed; content files: framed by
    // the application's own pages only); a POST whose Origin differs from
    // the request's own in scheme, host or port gets 403.
    static THttpResponse Handle(const THttpRequest& request);
    // Frees the sessions idle longer than the controller's SessionTimeout.
    static void SweepExpiredSessions();
    static size_t SessionCount();
    // Bounds the signed-in sessions of one user, a user id of a company.
    // Called in a request of app's session as it signs in as that user: when
    // maxSessions of the user's other sessions are live (maxSessions 0: no
    // bound), the ones unused for at least minIdleMinutes (requests a page
    // makes on its own, its timers, are no use) are ended, least recently
    // used first, until maxSessions - 1 remain. When that many cannot be
    // ended, none is: returns false and app does not count as the user's.
    // Otherwise app's session counts as the user's from now on and the
    // result is true; ended (when given) is how many were ended. A session
    // ended so is told at once (EndedByOther) when it runs no request, else
    // as its running request ends; its next request gets the ended
    // session's reply. Waits at most 50 ms for another session's lock.
    static bool BoundUserSessions(TIWApplication& app, int companyId, int userId, size_t maxSessions,
                                  int minIdleMinutes, size_t* ended = nullptr);
    // The largest body accepted for a request to path with that Cookie
    // header, asked by the host before it reads the body: 64 KiB without a
    // signed-in session (what signing in needs); for a signed-in one,
    // uploads up to the controller's MaxUploadSize and other requests up to
    // 4 MiB. Never waits for a session's lock.
    static size_t MaxBodyBytes(const std::string& path, const std::string& cookieHeader);
    // The key of the user signed in to the session of that Cookie header
    // ("company:user"), "" before sign-in or without a session; asked by the
    // host, which bounds one user's bodies together. Never waits for a
    // session's lock.
    static std::string SessionUser(const std::string& cookieHeader);
    // The bytes of a request of the session of that Cookie header are still
    // arriving (an upload on a slow line): counts as its user's use of the
    // session, as a finished request does, for its time-out and for
    // BoundUserSessions. Asked by the host while it reads a body. Never
    // waits for a session's lock.
    static void NoteBodyArriving(const std::string& cookieHeader);
    // The session of that id (for tests that look inside; no locking).
    static TIWApplication* FindSession(const std::string& sessionId);

private:
    static THttpResponse Route(const THttpRequest& request);
};

// The name of the session cookie.
inline const std::string kSessionCookie = "KSSESSION";
// The ended page of a request from a page shown before the application
// last started, whose session went with that start.
inline const std::string kServerRestarted = "The server was restarted, so you need to sign in again.";

}  // namespace ks
