/*
 * Plays a browser against the web-forms layer in-process, sending each request through
 * TWebDispatcher::Handle and reading the reply back as a browser and its runtime would. The
 * helpers in the unnamed namespace read replies: they unescape HTML, take element text and meta
 * contents, parse the JSON reply data, find the ids of out-of-band swaps, and url-encode form
 * fields. A page action runs in a fixed order: BeginAction clears the results of the last action,
 * PageFields gathers posted values and Set() overrides, Numbered adds the request number and
 * acknowledgement, and SendPageRequest sends through Request, which adds cookies and records
 * Set-Cookie. The reply is then read as a page, an async reply or a redirect. seq_ and ack_ only
 * rise, from reply headers and page metas alike, and a lost reply feeds neither.
 */
#include "tests/support/WebTestDriver.h"

#include <Poco/JSON/Parser.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace ks::testing {

namespace {

// ---------------------------------------------------------------- reading replies

std::string HtmlUnescape(const std::string& s) {
    // Only these five entities are replaced and anything else after '&' is copied as it is; the
    // scan moves past each replacement, so "&amp;lt;" becomes "&lt;" and not "<".
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& [entity, c] : entities) {
                const std::string e = entity;
                if (s.compare(i, e.size(), e) == 0) {
                    out += c;
                    i += e.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += s[i++];
    }
    return out;
}

// The text of the element with that id (its first occurrence), unescaped.
std::string ElementText(const std::string& html, const std::string& id, const std::string& closing) {
    // The text runs from the first '>' after the first id="..." match to the first closing string
    // after that; either missing gives "".
    const size_t at = html.find("id=\"" + id + "\"");
    if (at == std::string::npos) return {};
    const size_t start = html.find('>', at);
    const size_t end = html.find(closing, start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return HtmlUnescape(html.substr(start + 1, end - start - 1));
}

std::string MetaContent(const std::string& html, const std::string& name) {
    const std::string key = "<meta name=\"" + name + "\" content=\"";
    const size_t at = html.find(key);
    if (at == std::string::npos) return {};
    // When no closing quote follows, find gives npos and substr takes the rest of the page.
    const size_t start = at + key.size();
    return HtmlUnescape(html.substr(start, html.find('"', start) - start));
}

// The data part of a reply: alerts, script, focus and the like.
class TReplyData {
public:
    // An empty reply is parsed as an empty object, so every getter returns its default ("" , false
    // or no strings).
    explicit TReplyData(const std::string& json)
        : data_(Poco::JSON::Parser().parse(json.empty() ? "{}" : json).extract<Poco::JSON::Object::Ptr>()) {}

    std::vector<std::string> Strings(const std::string& name) const {
        std::vector<std::string> out;
        // An absent name gives a null array and so an empty list.
        if (Poco::JSON::Array::Ptr array = data_->getArray(name))
            for (size_t i = 0; i < array->size(); ++i) out.push_back(array->getElement<std::string>(static_cast<unsigned>(i)));
        return out;
    }
    bool Has(const std::string& name) const { return data_->has(name); }
    std::string Text(const std::string& name) const { return data_->optValue<std::string>(name, ""); }
    bool Flag(const std::string& name) const { return data_->optValue<bool>(name, false); }

private:
    Poco::JSON::Object::Ptr data_;
};

// The ids of the elements marked for an out-of-band swap.
std::vector<std::string> OutOfBandIds(const std::string& body) {
    // The leading space keeps the marker from matching inside a longer attribute name; an id
    // counts only if it follows the marker inside the same tag, before its '>'.
    static const std::string marker = " hx-swap-oob=\"true\"";
    std::vector<std::string> ids;
    for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
        const size_t tagEnd = body.find('>', at);
        const size_t id = body.find(" id=\"", at);
        if (id == std::string::npos || id > tagEnd) continue;
        // Five is the length of ` id="`.
        const size_t start = id + 5;
        ids.push_back(HtmlUnescape(body.substr(start, body.find('"', start) - start)));
    }
    return ids;
}

// Fields keep their order and repeats (a list box posts one name several times), each name and
// value url-encoded, e.g. {"a","x y"},{"b","1"} gives a=x%20y&b=1 or a=x+y&b=1 depending on
// UrlEncode.
std::string Encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += UrlEncode(name) + "=" + UrlEncode(value);
    }
    return body;
}

}  // namespace

// ---------------------------------------------------------------- driver

TWebTestDriver::TWebTestDriver() = default;
// A signed-in session whose driver goes away ends as a sign-out ends it, so
// that what one case leaves behind takes no place of a later sign-in of the
// same user (a sign-in past the user's bound is refused while the others
// are in use).
TWebTestDriver::~TWebTestDriver() {
    // Returns at once with no session, no signed-in user (id 0) or a session already ended.
    TIWApplication* app = Session();
    if (app == nullptr || app->AuthenticatedUserId == 0 || app->Terminated()) return;
    app->Terminate("");
    try {
        LoadPage();
    } catch (...) {
        // The session is ended either way; a destructor throws nothing.
    }
}

void TWebTestDriver::Open() {
    // With no cookie the load is sent without a session, so the dispatcher starts one and its
    // Set-Cookie fills cookie_ in Request.
    cookie_.clear();
    BeginAction();
    LoadPage();
}

TIWApplication* TWebTestDriver::Session() const {
    // Looked up anew on each call, so SessionEnded() turns true once the dispatcher no longer
    // knows the cookie.
    return cookie_.empty() ? nullptr : TWebDispatcher::FindSession(cookie_);
}

TIWAppForm* TWebTestDriver::ActivePage() const {
    TIWApplication* app = Session();
    return app ? app->ActiveForm() : nullptr;
}

TIWControl* TWebTestDriver::Control(const std::string& name) const {
    TIWAppForm* page = ActivePage();
    return page ? page->FindControl(name) : nullptr;
}

// A later Set of the same control replaces the earlier value; it is held until the next
// PageFields.
void TWebTestDriver::Set(const std::string& control, const std::string& value) { pending_[control] = value; }

// A combo box is tried first, then a list box. An item matches by its whole text or by the part
// after its first '=', so "7=Red" matches "Red" or "7=Red"; the first match's index is posted.
void TWebTestDriver::Select(const std::string& combo, const std::string& itemText) {
    const TStringList* items = nullptr;
    if (auto* list = ControlAs<TIWComboBox>(combo)) items = &list->Items;
    if (auto* list = ControlAs<TIWListbox>(combo)) items = &list->Items;
    if (!items) throw std::runtime_error("No list named " + combo);
    for (int i = 0; i < items->Count(); ++i) {
        const std::string& item = (*items)[i];
        const size_t eq = item.find('=');
        if (item == itemText || (eq != std::string::npos && item.substr(eq + 1) == itemText)) {
            Set(combo, std::to_string(i));
            return;
        }
    }
    throw std::runtime_error("No item \"" + itemText + "\" in " + combo);
}

void TWebTestDriver::Click(const std::string& button) {
    TFields fields = PageFields();
    if (const auto* b = ControlAs<TIWButton>(button)) {
        // A button posts its caption as its value, as a browser does; any other control posts an
        // empty value.
        fields.emplace_back(button, b->Caption);
    } else {
        fields.emplace_back(button, "");
    }
    // The reply is read as an async one exactly when the runtime is on.
    if (RunsRuntime) fields.emplace_back("ks_async", "1");
    BeginAction();
    SendPageRequest(PostRequest("/$/", Numbered(std::move(fields))), RunsRuntime);
}

void TWebTestDriver::Async(const std::string& control, const std::string& event,
                           const std::map<std::string, std::string>& params) {
    TFields fields = PageFields();
    fields.emplace_back("ks_event", event);
    fields.emplace_back("ks_sender", control);
    // Each parameter gets the ks_p_ prefix: {"x","3"} posts ks_p_x=3.
    for (const auto& [name, value] : params) fields.emplace_back("ks_p_" + name, value);
    BeginAction();
    SendPageRequest(PostRequest("/$/event", Numbered(std::move(fields))), true);
}

void TWebTestDriver::Action(const std::string& word) {
    // The navigation field is "ACTION" when the active page has that control, otherwise "Action".
    const std::string field = Control("ACTION") ? "ACTION" : "Action";
    Set(field, word);
    Async(field, "click");
}

void TWebTestDriver::Timer(const std::string& timer) { Async(timer, "timer"); }

void TWebTestDriver::Callback(const std::string& name, const std::map<std::string, std::string>& params) {
    Async(name, "callback", params);
}

void TWebTestDriver::Upload(const std::string& uploader, const std::vector<std::pair<std::string, std::string>>& files,
                            bool inFile, size_t cutFromEnd) {
    static const std::string boundary = "----ksTestBoundary7MA4YWxkTrZu0gW";
    TFields fields = PageFields();
    fields.emplace_back("ks_event", "upload");
    fields.emplace_back("ks_sender", uploader);
    // The id is sent once and then cleared by the exchange.
    if (!UploadId.empty()) fields.emplace_back("ks_upload_id", std::exchange(UploadId, {}));
    // Numbered runs before the body is built, so the upload takes a request number as any other
    // action does.
    fields = Numbered(std::move(fields));
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    for (const auto& [fileName, bytes] : files)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + fileName +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
    body += "--" + boundary + "--\r\n";
    // A cut larger than the body leaves it empty rather than wrapping around.
    body.resize(body.size() - std::min(cutFromEnd, body.size()));
    THttpRequest request;
    request.Method = "POST";
    request.Path = "/$/upload";
    request.ContentType = "multipart/form-data; boundary=" + boundary;
    std::string bodyFile;
    if (inFile) {
        // The file name carries the process id and is removed once the reply has been read.
        bodyFile = (std::filesystem::temp_directory_path() / ("ks-test-body-" + std::to_string(::getpid()))).string();
        std::ofstream(bodyFile, std::ios::binary) << body;
        request.BodyFile = bodyFile;
        request.BodyLength = body.size();
    } else {
        request.Body = std::move(body);
    }
    BeginAction();
    SendPageRequest(std::move(request), true);
    if (!bodyFile.empty()) std::filesystem::remove(bodyFile);
}

void TWebTestDriver::Resend() {
    if (lastPageRequest_.Method.empty()) throw std::runtime_error("No request to send again");
    // The body file of that upload was removed after its first send, so it cannot be sent again.
    if (!lastPageRequest_.BodyFile.empty()) throw std::runtime_error("An upload sent from a file is not sent again");
    BeginAction();
    // Numbered is not called again, so the request keeps its first number and acknowledgement.
    SendPageRequest(lastPageRequest_, lastAsync_);
}

THttpResponse TWebTestDriver::Request(THttpRequest request) {
    // Cookies are joined into one header with "; ", after any cookie the caller already put there.
    auto addCookie = [&request](const std::string& name, const std::string& value) {
        std::string& cookie = request.Headers["cookie"];
        cookie = (cookie.empty() ? "" : cookie + "; ") + name + "=" + value;
    };
    for (const auto& [name, value] : Cookies) addCookie(name, value);
    if (!cookie_.empty()) addCookie(kSessionCookie, cookie_);
    // try_emplace keeps the caller's own value when the request already has that header.
    for (const auto& [name, value] : Headers) request.Headers.try_emplace(name, value);
    if (request.Headers.find("host") == request.Headers.end()) request.Headers["host"] = "localhost";
    if (request.RemoteAddr.empty()) request.RemoteAddr = RemoteAddr;
    last_ = TWebDispatcher::Handle(request);
    // The number of any reply the application wrote is one this browser has.
    if (const std::string seq = last_.Header("X-KS-Seq"); !seq.empty() && !losing_) {
        seq_ = std::max<uint64_t>(seq_, std::stoull(seq));
        ack_ = std::max<uint64_t>(ack_, std::stoull(seq));
    }
    // A cookie's value runs to its first ';' or the end: "sid=abc; Path=/" gives sid = abc;
    // "Max-Age=0" anywhere in the header removes it.
    for (const auto& [name, value] : last_.Headers) {
        if (name != "Set-Cookie") continue;
        CookiesSet.push_back(value);
        const size_t eq = value.find('=');
        if (eq == std::string::npos) continue;
        const std::string cookieName = value.substr(0, eq);
        const std::string cookieValue = value.substr(eq + 1, value.find(';') - eq - 1);
        const bool removed = value.find("Max-Age=0") != std::string::npos;
        if (cookieName == kSessionCookie) {
            cookie_ = removed ? "" : cookieValue;
        } else if (removed) {
            Cookies.erase(cookieName);
        } else {
            Cookies[cookieName] = cookieValue;
        }
    }
    return last_;
}

THttpResponse TWebTestDriver::Get(const std::string& path) {
    THttpRequest request;
    request.Method = "GET";
    request.Path = path;
    return Request(std::move(request));
}

std::vector<std::string> TWebTestDriver::Alerts() const { return alerts_; }

std::string TWebTestDriver::Script() const {
    std::string script;
    for (const std::string& s : scripts_) script += (script.empty() ? "" : "\n") + s;
    return script;
}

std::string TWebTestDriver::Focus() const { return focus_; }

std::vector<std::string> TWebTestDriver::ChangedControls() const { return changed_; }

bool TWebTestDriver::PageChanged() const { return pageChanged_; }

bool TWebTestDriver::SessionEnded() const { return Session() == nullptr; }

std::string TWebTestDriver::TerminateMessage() const { return terminateMessage_; }

std::string TWebTestDriver::RedirectUrl() const { return redirectUrl_; }

// The load also reads the page, appending its alerts to those of the last action, since no
// BeginAction runs first.
std::string TWebTestDriver::RenderedPage() {
    LoadPage();
    return last_.Body;
}

std::string TWebTestDriver::ControlHtml(const std::string& name) const {
    const TIWControl* control = Control(name);
    return control ? control->RenderHTML() : std::string();
}

// Only the results of one action are cleared; pending values, cookies, numbers and the page token
// stay.
void TWebTestDriver::BeginAction() {
    CookiesSet.clear();
    alerts_.clear();
    scripts_.clear();
    focus_.clear();
    changed_.clear();
    pageChanged_ = false;
    terminateMessage_.clear();
    redirectUrl_.clear();
}

void TWebTestDriver::LoadPage() {
    const THttpResponse response = Get("/$/");
    // A redirect is recorded, not followed, and the page state stays as it was.
    if (response.Status == 303) {
        redirectUrl_ = response.Header("Location");
        return;
    }
    ReadPage(response);
}

void TWebTestDriver::ReadPage(const THttpResponse& response) {
    const std::string& html = response.Body;
    // The end-of-session page is checked before the status and replaces any other reading.
    if (html.find("id=\"ksTerminateMessage\"") != std::string::npos) {
        terminateMessage_ = ElementText(html, "ksTerminateMessage", "</p>");
        size_t br;
        while ((br = terminateMessage_.find("<br>")) != std::string::npos) terminateMessage_.replace(br, 4, "\n");
        return;
    }
    // A reply that is not 200 keeps the page id and token of the last page read.
    if (response.Status != 200) return;
    pageId_ = MetaContent(html, "ks-page");
    token_ = MetaContent(html, "ks-token");
    if (const std::string seq = MetaContent(html, "ks-seq"); !seq.empty()) {
        seq_ = std::max<uint64_t>(seq_, std::stoull(seq));
        ack_ = std::max<uint64_t>(ack_, std::stoull(seq));
    }
    const std::string init = ElementText(html, "ksInit", "</script>");
    if (init.empty()) return;
    const TReplyData data(init);
    // Alerts and script are appended, so a load that follows an async reply adds to the reply's
    // own.
    for (const std::string& alert : data.Strings("alerts")) alerts_.push_back(alert);
    for (const std::string& script : data.Strings("script")) scripts_.push_back(script);
    if (data.Has("focus")) focus_ = data.Text("focus");
}

void TWebTestDriver::ReadAsyncReply(const THttpResponse& response) {
    if (response.Status != 200) return;
    // The X-KS-Page header marks a reply that carries the new active page whole.
    if (response.Header("X-KS-Page") == "1") {
        // The new active page whole, which the browser shows in place.
        pageChanged_ = true;
        ReadPage(response);
        return;
    }
    const std::string json = ElementText(response.Body, "ksReplyData", "</div>");
    const TReplyData data(json);
    // Replaced rather than appended: only the ids of this reply count.
    changed_ = OutOfBandIds(response.Body);
    for (const std::string& alert : data.Strings("alerts")) alerts_.push_back(alert);
    for (const std::string& script : data.Strings("script")) scripts_.push_back(script);
    if (data.Has("focus")) focus_ = data.Text("focus");
    if (data.Has("terminate")) terminateMessage_ = data.Text("terminate");
    if (data.Has("redirect")) redirectUrl_ = data.Text("redirect");
    if (data.Flag("load")) {
        // As the browser does: load the active page, which shows the alerts.
        pageChanged_ = true;
        LoadPage();
    }
}

TWebTestDriver::TFields TWebTestDriver::PageFields() {
    // The page id and token go first; a field of each enabled, visible input follows unless Set()
    // overrides it or PostedValue gives nothing.
    TFields fields{{"ks_page", pageId_}, {"ks_token", token_}};
    if (TIWAppForm* page = ActivePage()) {
        for (TIWControl* control : page->ControlsInPage()) {
            std::string value;
            if (!control->IsInput() || !control->Enabled || !control->IsVisibleInPage() || pending_.count(control->Name()) ||
                !control->PostedValue(value))
                continue;
            // A multi-select list posts one entry per selected item.
            if (dynamic_cast<TIWListbox*>(control)) {
                // Comma-separated values split into one field each: "a,b" gives a and b, "a,"
                // gives a and an empty entry, and "" gives one empty entry.
                size_t start = 0;
                while (start <= value.size()) {
                    size_t end = value.find(',', start);
                    if (end == std::string::npos) end = value.size();
                    fields.emplace_back(control->Name(), value.substr(start, end - start));
                    start = end + 1;
                }
            } else {
                fields.emplace_back(control->Name(), value);
            }
        }
    }
    // Every Set() value is posted, even for a control the page lacks, and cleared so that it lasts
    // one request.
    for (const auto& [name, value] : pending_) fields.emplace_back(name, value);
    pending_.clear();
    return fields;
}

THttpRequest TWebTestDriver::PostRequest(const std::string& path, const TFields& fields) {
    THttpRequest request;
    request.Method = "POST";
    request.Path = path;
    request.ContentType = "application/x-www-form-urlencoded";
    request.Body = Encode(fields);
    return request;
}

TWebTestDriver::TFields TWebTestDriver::Numbered(TFields fields) {
    // With seq_ at 4, the request gets 5; a NextSeq of 2 sends 2 once and leaves seq_ at 4.
    const uint64_t seq = NextSeq != 0 ? std::exchange(NextSeq, 0) : seq_ + 1;
    seq_ = std::max(seq_, seq);
    fields.emplace_back("ks_seq", std::to_string(seq));
    fields.emplace_back("ks_ack", std::to_string(ack_));
    return fields;
}

void TWebTestDriver::SendPageRequest(THttpRequest request, bool async) {
    // Kept before sending so that Resend() can repeat it with the same reading mode.
    lastPageRequest_ = request;
    lastAsync_ = async;
    // LoseReply is used up by this request; losing_ lasts across Request so the reply's number is
    // not taken either.
    losing_ = std::exchange(LoseReply, false);
    pageReply_ = Request(std::move(request));
    const THttpResponse& response = pageReply_;
    // A lost reply is still kept in pageReply_ but is read no further.
    if (std::exchange(losing_, false)) return;
    if (async) {
        ReadAsyncReply(response);
    } else if (response.Status == 303 && response.Header("Location") == "./") {
        LoadPage();
    } else if (response.Status == 303) {
        redirectUrl_ = response.Header("Location");
    } else {
        ReadPage(response);
    }
}

}  // namespace ks::testing
