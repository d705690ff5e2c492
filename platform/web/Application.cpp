// The session object: its pages in order, the active page, what the current
// reply carries, and the work done after every request (releases, show
// handlers, deferred control destruction).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "platform/web/WebInternal.h"

namespace ks {

namespace {

// Thread-local, so each request thread sees its own session; TApplicationScope sets it and
// restores the previous value, so scopes can nest.
thread_local TIWApplication* gCurrentApplication = nullptr;

// Show handlers may release and show pages again; a page that keeps doing so
// must not hold the request forever.
constexpr int kMaxShowRounds = 16;

}  // namespace

TIWApplication* WebApplication() { return gCurrentApplication; }

const THttpResponse* TKeptReplies::Find(uint64_t seq, const std::string& key) const {
    // The first entry with that number decides: a matching key returns its reply, a different key
    // returns nullptr without looking at later entries.
    for (const TKept& kept : replies_)
        if (kept.Seq == seq) return kept.Key == key ? kept.Reply.get() : nullptr;
    return nullptr;
}

void TKeptReplies::Keep(uint64_t seq, const std::string& key, const THttpResponse& reply) {
    // The size counts the key, the body, the body file's name and each header's name and value; a
    // 5-byte key and a 1000-byte body with no headers give 1005.
    size_t bytes = key.size() + reply.Body.size() + reply.BodyFile.size();
    for (const auto& [name, value] : reply.Headers) bytes += name.size() + value.size();
    // A reply larger than kMaxBytes on its own is not kept, and the replies already kept stay.
    if (bytes > kMaxBytes) return;
    // The oldest go until fewer than kMaxCount remain and the new bytes fit; with 8 kept, one goes
    // even when the bytes would fit.
    while (!replies_.empty() && (replies_.size() >= kMaxCount || bytes_ + bytes > kMaxBytes)) {
        bytes_ -= replies_.front().Bytes;
        replies_.pop_front();
    }
    // The deque holds the only copy, so a pointer from Find stays valid until this entry is
    // evicted.
    replies_.push_back({seq, key, std::make_shared<const THttpResponse>(reply), bytes});
    bytes_ += bytes;
}

void TIWUserSessionBase::EndedByOther(TIWApplication& app) { app.Terminate("Your session has ended."); }

TApplicationScope::TApplicationScope(TIWApplication* app) : previous_(gCurrentApplication) {
    gCurrentApplication = app;
}

TApplicationScope::~TApplicationScope() { gCurrentApplication = previous_; }

TIWApplication::TIWApplication() : sessionId_(web::RandomHex(16)) {}

TIWApplication::~TIWApplication() {
    // This session is current while the OnDestroy handlers run. Pages go newest first, and
    // DestroyForm removes each one from formsOwned_, so the loop ends. Data is freed after the
    // pages, so their handlers can still use it.
    TApplicationScope scope(this);
    while (!formsOwned_.empty()) DestroyForm(formsOwned_.back().get());
    Data.reset();
}

void TIWApplication::RenewSessionId() { sessionId_ = web::RandomHex(16); }

const std::vector<TIWAppForm*>& TIWApplication::Forms() const {
    // The mutable cache is rebuilt on each call, so a page added or destroyed later makes an
    // earlier result stale.
    forms_.clear();
    for (const auto& form : formsOwned_) forms_.push_back(form.get());
    return forms_;
}

TIWAppForm* TIWApplication::ActiveForm() const { return shown_.empty() ? nullptr : shown_.back(); }

std::string TIWApplication::RequestCookie(const std::string& name) const {
    // A throwaway request carrying only the stored Cookie header lets web::CookieValue parse it as
    // it would a live request.
    THttpRequest request;
    request.Headers["cookie"] = request_.CookieHeader;
    return web::CookieValue(request, name);
}

void TIWApplication::SetCookie(const std::string& name, const std::string& value, int64_t maxAgeSeconds) {
    auto token = [](const std::string& text, const char* extra) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [extra](unsigned char c) {
            return std::isalnum(c) || std::strchr(extra, c) != nullptr;
        });
    };
    // Both checks run before anything is queued, so a refused cookie leaves cookies_ as it was.
    if (!token(name, "-_") || !(value.empty() || token(value, "-._~")))
        throw Exception("A cookie name or value holds a character it may not hold");
    // A negative max age becomes 0 (-5 gives "Max-Age=0"). The path is the application path plus
    // "/", which is "/" at the root.
    std::string cookie = name + "=" + value + "; Path=" + request_.ApplicationPath + "/; Max-Age=" +
                         std::to_string(std::max<int64_t>(maxAgeSeconds, 0)) + "; HttpOnly; SameSite=Strict";
    if (request_.Scheme == "https") cookie += "; Secure";
    cookies_.push_back(std::move(cookie));
}

void TIWApplication::ShowMessage(const std::string& message) { alerts_.push_back(message); }

void TIWApplication::AddScript(const std::string& script) { scripts_.push_back(script); }

void TIWApplication::Terminate(const std::string& message) {
    terminated_ = true;
    terminateMessage_ = message;
}

void TIWApplication::TerminateAndRedirect(const std::string& url) {
    terminated_ = true;
    redirectUrl_ = url;
}

void TIWApplication::AdoptForm(std::unique_ptr<TIWAppForm> form) {
    // Null pages and pages built for another session are refused, so every owned page names this
    // session.
    if (!form || form->WebApplication() != this) throw Exception("A page must belong to the session that adopts it");
    formsOwned_.push_back(std::move(form));
}

void TIWApplication::SetActive(TIWAppForm* form) {
    // Removing before pushing keeps each page in shown_ once; showing a page that is already shown
    // moves it to the top.
    shown_.erase(std::remove(shown_.begin(), shown_.end(), form), shown_.end());
    shown_.push_back(form);
    form->showPending_ = true;
}

void TIWApplication::RequestFocus(const TIWControl* control) { focus_ = control->Name(); }

std::vector<std::string> TIWApplication::TakeAlerts() { return std::exchange(alerts_, {}); }

std::vector<std::string> TIWApplication::TakeScripts() { return std::exchange(scripts_, {}); }

std::string TIWApplication::TakeFocus() { return std::exchange(focus_, {}); }

void TIWApplication::Guarded(const std::function<void()>& fn) {
    try {
        // Every exception is caught here, so a failing handler turns into an alert and the request
        // goes on.
        fn();
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    } catch (...) {
        ShowMessage("Unknown error");
    }
}

void TIWApplication::DestroyForm(TIWAppForm* form) {
    // OnDestroy runs while the page is still listed. A page this session does not own is only
    // taken out of shown_.
    if (form->OnDestroy) Guarded([form] { form->OnDestroy(form); });
    shown_.erase(std::remove(shown_.begin(), shown_.end(), form), shown_.end());
    auto it = std::find_if(formsOwned_.begin(), formsOwned_.end(), [form](const auto& f) { return f.get() == form; });
    if (it == formsOwned_.end()) return;
    // Out of the list first, so that the page's destructor no longer finds itself.
    std::unique_ptr<TIWAppForm> owned = std::move(*it);
    formsOwned_.erase(it);
}

void TIWApplication::AfterRequest() {
    // Rounds repeat because show handlers may release or show pages. The loop stops after a round
    // that changes nothing, or after kMaxShowRounds.
    for (int round = 0; round < kMaxShowRounds; ++round) {
        bool changed = false;
        TIWAppForm* previousActive = ActiveForm();

        std::vector<TIWAppForm*> released;
        for (const auto& form : formsOwned_)
            if (form->Released()) released.push_back(form.get());
        // Released pages are destroyed newest first.
        for (auto it = released.rbegin(); it != released.rend(); ++it) {
            DestroyForm(*it);
            changed = true;
        }
        // Once the session is terminated, no main form is created and no show handler runs, but
        // deferred controls are still freed below.
        if (terminated_) break;

        if (formsOwned_.empty()) {
            // When no page is left, the main form is created again and shown, unless it is already
            // active.
            if (TIWAppForm* main = web::CreateMainForm(*this)) {
                if (ActiveForm() != main) main->Show();
                changed = true;
            }
        }
        // A page created but never shown is the only candidate left.
        if (ActiveForm() == nullptr && !formsOwned_.empty()) formsOwned_.back()->Show();

        TIWAppForm* active = ActiveForm();
        // The page underneath shows again when the one above it is gone.
        if (active && active != previousActive) active->showPending_ = true;
        if (active && active->showPending_) {
            active->showPending_ = false;
            if (active->OnShow) Guarded([active] { active->OnShow(active); });
            // What the page first shows is what the user starts from; a page
            // shown again when the one over it goes keeps what was typed.
            if (!active->shownOnce_) {
                active->shownOnce_ = true;
                active->MarkFieldsUnchanged();
            }
            changed = true;
        }
        if (!changed) break;
    }
    for (const auto& form : formsOwned_) {
        // Only the active page keeps a pending show. A page that was shown and then covered runs
        // OnShow again only when it becomes active after the page over it goes.
        if (form.get() != ActiveForm()) form->showPending_ = false;
        form->FlushDeferredDestroys();
    }
}

}  // namespace ks
