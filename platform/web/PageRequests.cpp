// The requests of a session's pages: rendering the active page, full
// submits (buttons), asynchronous events and the replies that carry only
// what changed.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/web/WebInternal.h"

namespace ks::web {

namespace {

// The data part of an asynchronous reply; the runtime reads it after the
// swaps. Element text, so that no script element is ever swapped in.
THttpResponse AsyncResponse(const std::vector<std::string>& elements, const std::string& json,
                           const std::string& referrerPolicy = "same-origin") {
    // Each element passes through WithFileVersions and ends with a newline. The data block comes
    // last.
    std::string body;
    for (const std::string& element : elements) body += WithFileVersions(element) + "\n";
    // The JSON is HTML-escaped, so its text can neither close the div nor open a tag. The runtime
    // reads it back as element text.
    body += "<div id=\"ksReplyData\" hidden>" + HtmlEscape(json) + "</div>";
    return HtmlResponse(200, std::move(body), referrerPolicy);
}

// A field "ks_p_row" with value "3" becomes "row=3". A field named just "ks_p_" is skipped by the
// size check.
TStringList EventParams(const TFields& fields) {
    static const std::string prefix = "ks_p_";
    TStringList params;
    for (const auto& [name, value] : fields)
        if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size()) params.Add(name.substr(prefix.size()) + "=" + value);
    return params;
}

void RunAsyncEvent(TIWApplication& app, TIWAppForm& page, const TFields& fields) {
    const std::string event = FieldValue(fields, "ks_event");
    const std::string sender = FieldValue(fields, "ks_sender");
    TStringList params = EventParams(fields);

    // Callbacks are looked up by the sender name in the page's callback map, and an unknown name
    // is ignored. They are not tied to a control, so the enabled and visible checks below do not
    // apply to them.
    if (event == "callback") {
        const auto it = page.Callbacks().find(sender);
        if (it == page.Callbacks().end()) return;
        // The handler is copied out of the map, so the call does not depend on that map entry
        // while it runs.
        const TIWAsyncEvent handler = it->second;
        app.Guarded([&] { handler(&page, params); });
        return;
    }

    TIWControl* control = page.FindControl(sender);
    // An unknown, disabled or hidden sender is ignored. A post cannot fire the handlers of a
    // control the page does not offer.
    if (!control || !control->Enabled || !control->IsVisibleInPage()) return;
    if (event == "timer") {
        // MarkUnattended runs for every timer event that reaches this point, even when the timer
        // has no handler.
        app.MarkUnattended();
        auto* timer = dynamic_cast<TIWTimer*>(control);
        if (!timer || !timer->OnAsyncTimer) return;
        const TIWAsyncEvent handler = timer->OnAsyncTimer;
        app.Guarded([&] { handler(timer, params); });
        return;
    }
    // Row clicks on a grid go to the grid itself, which reads the row from the params.
    if (auto* grid = dynamic_cast<TIWDBGrid*>(control); grid && event == "rowclick") {
        app.Guarded([&] { grid->AsyncRowClick(params); });
        return;
    }
    // The event name selects one handler. An unknown name, or a control without that handler,
    // leaves it empty.
    TIWAsyncEvent handler;
    if (event == "click") handler = control->OnAsyncClick;
    if (event == "change") handler = control->OnAsyncChange;
    if (event == "enter") handler = control->OnAsyncEnter;
    if (event == "exit") handler = control->OnAsyncExit;
    if (event == "keyup") handler = control->OnAsyncKeyUp;
    if (handler) {
        app.Guarded([&] { handler(control, params); });
        return;
    }
    // An image's click handler runs as an asynchronous click.
    if (auto* image = dynamic_cast<TIWImage*>(control); image && event == "click" && image->OnClick) {
        const TNotifyEvent click = image->OnClick;
        app.Guarded([&] { click(image); });
    }
}

// The browser posts the name of the submit button pressed. The first button in creation order that
// is enabled, visible, in the page and among the posted names is taken, so if several names are
// posted, the earliest created wins.
TIWButton* ClickedButton(const TIWAppForm& page, const TFields& fields, const TControlSet& inPage) {
    std::unordered_set<std::string> posted;
    for (const auto& field : fields) posted.insert(field.first);
    for (TIWControl* control : page.Controls()) {
        auto* button = dynamic_cast<TIWButton*>(control);
        if (!button || !button->Enabled || !button->IsVisibleInPage() || !inPage.count(button)) continue;
        if (posted.count(button->Name())) return button;
    }
    return nullptr;
}

}  // namespace

// The only page accepted is the session's active one, and only while it is rendered and not
// released. The posted ks_page and ks_token must both match, compared in constant time. Any
// failure gives null.
TIWAppForm* ValidatedActivePage(TIWApplication& app, const TFields& fields) {
    TIWAppForm* page = app.ActiveForm();
    if (!page || page->Released() || !page->Rendered()) return nullptr;
    if (!ConstantTimeEquals(FieldValue(fields, "ks_page"), page->PageId())) return nullptr;
    if (!ConstantTimeEquals(FieldValue(fields, "ks_token"), page->Token())) return nullptr;
    return page;
}

// Two fields "tags"="a" and "tags"="b" become "tags" -> "a,b" before they are applied.
void ApplyPostedValues(TIWAppForm& form, const TFields& fields, const TControlSet& inPage) {
    // Each name's values joined with ",", in the order posted.
    std::unordered_map<std::string, std::string> posted;
    for (const auto& [name, value] : fields) {
        const auto [it, first] = posted.try_emplace(name, value);
        if (!first) it->second += "," + value;
    }
    for (TIWControl* control : form.Controls()) {
        // Disabled, hidden and non-input controls keep their values, whatever was posted under
        // their names.
        if (!control->IsInput() || !control->Enabled || !control->IsVisibleInPage()) continue;
        // A control the last rendered page did not hold takes no posted value either.
        if (!inPage.count(control)) continue;
        if (const auto value = posted.find(control->Name()); value != posted.end()) {
            control->ApplyPostedValue(value->second);
        } else if (dynamic_cast<TIWCheckBox*>(control) || dynamic_cast<TIWListbox*>(control)) {
            // A browser posts nothing for an unchecked box or an empty selection.
            control->ApplyPostedValue("");
        }
    }
}

// A combo box counts as selected when ItemIndex falls within its items. A listbox counts as
// selected when any item is. Each required, enabled and visible list with no selection adds one
// "... is required" line, named by FriendlyName, or by Name when that is empty.
std::vector<std::string> MissingRequiredSelections(const TIWAppForm& form) {
    std::vector<std::string> messages;
    for (const TIWControl* control : form.Controls()) {
        const TListSelectionRule* rule = nullptr;
        bool selected = false;
        if (const auto* combo = dynamic_cast<const TIWComboBox*>(control)) {
            rule = combo;
            selected = combo->ItemIndex >= 0 && combo->ItemIndex < combo->Items.Count();
        } else if (const auto* list = dynamic_cast<const TIWListbox*>(control)) {
            rule = list;
            for (int i = 0; i < list->Items.Count() && !selected; ++i) selected = list->IsSelected(i);
        }
        if (!rule || !rule->Required || selected || !control->Enabled || !control->IsVisibleInPage()) continue;
        messages.push_back((rule->FriendlyName.empty() ? control->Name() : rule->FriendlyName) + " is required");
    }
    return messages;
}

// The message in the application's look, with the way to start again: the
// application's address, where a new session begins.
std::string TerminatedPage(const std::string& message) {
    // TextToHtml escapes the message before it is placed in the page. "../" leads up from the
    // page's address.
    return RenderInMaster("Session ended", "<main class=\"ks-ended\"><p id=\"ksTerminateMessage\">" +
                                               TextToHtml(message) +
                                               "</p><a class=\"ks-button\" href=\"../\">Sign in again</a></main>");
}

// A redirect set on the application takes precedence over the message page.
THttpResponse TerminatedReply(TIWApplication& app) {
    if (!app.RedirectUrl().empty()) return RedirectResponse(303, app.RedirectUrl());
    return HtmlResponse(200, TerminatedPage(app.TerminateMessage()));
}

// The runtime answers {"load":true} by loading the page address anew.
THttpResponse ReloadReply() { return AsyncResponse({}, "{\"load\":true}"); }

THttpResponse TerminatedAsyncReply(const std::string& message) {
    return AsyncResponse({}, "{\"alerts\":[],\"terminate\":" + JsonQuote(message) + "}");
}

// The new active page whole, which the runtime shows in place of the old
// one without asking for it: one exchange for a page change. A page that
// asks for a referrer policy of its own is loaded as a document of its own.
THttpResponse PageReply(TIWAppForm& page) {
    // The policy check compares the string's value with the constant. Any page that sets its own
    // policy gets a reload, so the browser receives that policy in the HTML reply's header.
    if (page.ReferrerPolicy != TIWAppForm::kDefaultReferrerPolicy) return ReloadReply();
    THttpResponse response;
    try {
        // Rendering can throw. The catch below turns a failure into a reload.
        response = HtmlResponse(200, page.RenderPage(), page.ReferrerPolicy);
    } catch (const std::exception&) {
        return ReloadReply();  // the load shows the failure as a page does
    }
    // This header marks the reply as a whole page, which the runtime shows in place of the current
    // one.
    response.Headers.emplace_back(kPageReplyHeader, "1");
    return response;
}

namespace {

// A number the runtime posted under name; false for none or anything else.
bool PostedNumber(const TFields& fields, const char* name, uint64_t& number) {
    // At most 15 digits are accepted, so the number stays far below the uint64_t limit. Empty
    // text, signs and spaces are rejected, and "007" reads as 7.
    const std::string text = FieldValue(fields, name);
    if (text.empty() || text.size() > 15) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

// Each runtime post carries a rising ks_seq. A reply is kept under its number and key, so a resent
// post gets the same reply without being applied twice, and the reply's header tells the runtime
// which number it answers.
THttpResponse SequencedReply(TIWApplication& app, const TFields& fields, const std::string& key, bool async,
                             const std::function<THttpResponse(bool wholePage)>& apply) {
    uint64_t seq = 0;
    if (!PostedNumber(fields, "ks_seq", seq) || seq == 0) {
        // A post of no runtime (a hand-written one): applied, not kept.
        app.LastSeq += 1;
        THttpResponse reply = apply(false);
        reply.Headers.emplace_back(kSeqHeader, std::to_string(app.LastSeq));
        return reply;
    }
    // A post repeated with the same number and key returns the kept reply, and nothing is applied
    // again.
    if (const THttpResponse* kept = app.KeptReplies.Find(seq, key)) return *kept;
    // A lower or reused number that has no kept reply is not applied. An asynchronous post gets
    // the active page whole, or a reload, and a full submit is redirected to the page address.
    if (seq <= app.LastSeq) {
        // Stale or out of order: what the server holds instead.
        THttpResponse reply = RedirectResponse(303, "./");
        if (async) {
            TIWAppForm* active = app.ActiveForm();
            reply = active && active->Rendered() && !active->Released() ? PageReply(*active) : ReloadReply();
        }
        reply.Headers.emplace_back(kSeqHeader, std::to_string(seq));
        return reply;
    }
    const uint64_t before = app.LastSeq;
    app.LastSeq = seq;
    // The runtime did not apply the reply before this one (it was lost): a
    // reply of changes would miss those, the whole page does not.
    uint64_t ack = 0;
    // Example: LastSeq 7, then a post with seq 8 and ack 6 gives missed = true and the whole page.
    // An ack of 7 gives a reply of changes only.
    const bool missed = PostedNumber(fields, "ks_ack", ack) && ack < before;
    THttpResponse reply = apply(missed);
    reply.Headers.emplace_back(kSeqHeader, std::to_string(seq));
    // The number is given back and the reply is not kept, so a retry with the same ks_seq is
    // applied afresh.
    if (app.Unavailable()) {
        // Refused for want of a connection: the same number may come again.
        app.LastSeq = before;
        return reply;
    }
    app.KeptReplies.Keep(seq, key, reply);
    return reply;
}

THttpResponse AsyncReply(TIWApplication& app, const std::string& eventPageId, const TPageSnapshot& before,
                         const std::string& renderedTemplate, bool wholePage) {
    // A terminated session's reply carries its pending alerts and either the redirect or the
    // terminate message. It carries no elements.
    if (app.Terminated()) {
        std::string json = "{\"alerts\":" + JsonArray(app.TakeAlerts());
        if (!app.RedirectUrl().empty()) {
            json += ",\"redirect\":" + JsonQuote(app.RedirectUrl());
        } else {
            json += ",\"terminate\":" + JsonQuote(app.TerminateMessage());
        }
        return AsyncResponse({}, json + "}");
    }
    TIWAppForm* active = app.ActiveForm();
    if (!active) return ReloadReply();
    // The whole page is sent when one was asked for, when the event's page is no longer active, or
    // when its template differs from the one last rendered.
    if (wholePage || active->PageId() != eventPageId || active->TemplateName != renderedTemplate)
        return PageReply(*active);

    // The snapshot after the event is compared with the one before it. Only the elements that
    // differ go into the reply.
    auto after = std::make_shared<TPageSnapshot>(SnapshotPage(*active));
    std::string json = "{\"alerts\":" + JsonArray(app.TakeAlerts()) + ",\"script\":" + JsonArray(app.TakeScripts());
    const std::string focus = app.TakeFocus();
    // Focus is sent only for a control present in the new snapshot.
    if (!focus.empty() && after->Controls.count(focus)) json += ",\"focus\":" + JsonQuote(focus);
    if (after->Title != before.Title) json += ",\"title\":" + JsonQuote(after->Title);
    THttpResponse response = AsyncResponse(ChangedElements(before, *after), json + "}", active->ReferrerPolicy);
    // The new snapshot becomes what the browser holds, and the next changing request takes it as
    // its before.
    active->KeepShownSnapshot(std::move(after));
    return response;
}

THttpResponse HandleRenderPage(TIWApplication& app, const THttpRequest& request) {
    (void)request;
    // AfterRequest runs first, so shows and releases that are still pending settle before the
    // active page is chosen and rendered.
    app.AfterRequest();
    if (app.Terminated()) return TerminatedReply(app);
    TIWAppForm* page = app.ActiveForm();
    if (!page) return TextResponse(500, "No page to show\n");
    try {
        THttpResponse response = HtmlResponse(200, page->RenderPage(), page->ReferrerPolicy);
        // The current LastSeq goes out with a full render, so the runtime numbers its next post
        // above it.
        response.Headers.emplace_back(kSeqHeader, std::to_string(app.LastSeq));
        return response;
    } catch (const std::exception& e) {
        // A render that throws becomes a 500 page that shows the exception's message.
        return HtmlResponse(500, TerminatedPage(e.what()));
    }
}

THttpResponse HandleSubmit(TIWApplication& app, const TFields& fields) {
    const bool async = FieldValue(fields, "ks_async") == "1";
    // The key holds the posted page id, so a submit kept for one page is not replayed for another
    // under the same number.
    return SequencedReply(app, fields, "submit:" + FieldValue(fields, "ks_page"), async, [&](bool) {
        if (TIWAppForm* page = ValidatedActivePage(app, fields)) {
            const TControlSet inPage = ControlsInPage(*page);
            ApplyPostedValues(*page, fields, inPage);
            if (TIWButton* button = ClickedButton(*page, fields, inPage); button && button->OnClick) {
                const std::vector<std::string> missing = MissingRequiredSelections(*page);
                // When a required selection is missing, the message is shown and OnClick does not
                // run. The posted values stay applied.
                if (!missing.empty()) {
                    std::string message;
                    for (const std::string& line : missing) message += (message.empty() ? "" : "\n") + line;
                    app.ShowMessage(message);
                } else {
                    const TNotifyEvent click = button->OnClick;
                    app.Guarded([&] { click(button); });
                }
            }
            app.AfterRequest();
            // A button's reply replaces the page, with its alerts.
            if (async) return AsyncReply(app, "", {}, "", true);
            if (app.Terminated()) return TerminatedReply(app);
        } else if (async) {
            // A submit for a page that is not the valid active one is not applied. An asynchronous
            // one reloads, and a full one falls through to the redirect.
            return ReloadReply();
        }
        // The page address; the next GET shows the active page with the alerts.
        return RedirectResponse(303, "./");
    });
}

THttpResponse HandleEvent(TIWApplication& app, const TFields& fields) {
    // The key holds the page, event and sender, so a number reused by a different event does not
    // receive another event's kept reply.
    const std::string key = "event:" + FieldValue(fields, "ks_page") + ":" + FieldValue(fields, "ks_event") + ":" +
                            FieldValue(fields, "ks_sender");
    return SequencedReply(app, fields, key, true, [&](bool wholePage) {
        TIWAppForm* page = ValidatedActivePage(app, fields);
        if (!page) return ReloadReply();
        // The id and template are copied now because AfterRequest may free the page. AsyncReply
        // compares with these copies.
        const std::string pageId = page->PageId();
        const std::string renderedTemplate = page->RenderedTemplate();

        ApplyPostedValues(*page, fields, ControlsInPage(*page));
        // The before snapshot is taken after the posted values are applied, so the reply compares
        // the event's effects against the page as posted.
        const TPageSnapshot before = SnapshotBeforeEvent(*page);
        RunAsyncEvent(app, *page, fields);
        app.AfterRequest();  // may free the page
        return AsyncReply(app, pageId, before, renderedTemplate, wholePage);
    });
}

// rest is "pageId/name". The name is everything after the first '/'. Every page of the session is
// searched, not only the active one.
THttpResponse HandleResource(TIWApplication& app, const std::string& rest) {
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return TextResponse(404, "Not Found\n");
    const std::string pageId = rest.substr(0, slash);
    const std::string name = rest.substr(slash + 1);
    for (TIWAppForm* form : app.Forms()) {
        if (form->PageId() != pageId) continue;
        const auto* image = dynamic_cast<const TIWImage*>(form->FindControl(name));
        // A page match whose control is not an image, or has no picture, ends the search with 404.
        if (!image || !image->HasPicture()) break;
        const std::vector<unsigned char>& bytes = image->JpegBytes();
        THttpResponse response;
        response.Headers.emplace_back("Content-Type", "image/jpeg");
        // The address carries the picture's version.
        response.Headers.emplace_back("Cache-Control", "private, max-age=86400");
        response.Headers.emplace_back("X-Content-Type-Options", "nosniff");
        // The bytes are copied into the body, and the image keeps its JPEG bytes for later
        // requests.
        response.Body.assign(bytes.begin(), bytes.end());
        return response;
    }
    return TextResponse(404, "Not Found\n");
}

}  // namespace ks::web
