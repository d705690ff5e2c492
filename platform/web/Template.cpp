// The template processor: the master template around the page's template,
// tags {%Name%} replaced by controls or by the page's unknown-tag handler,
// and the layer's own head and form around the page's body.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <shared_mutex>
#include <unordered_map>

#include "platform/web/WebInternal.h"

namespace ks {

namespace {

const char* const kDefaultMaster =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>{%TITLE%}</title>\n{%HEAD%}\n</head>\n<body>\n{%BODY%}\n</body>\n</html>\n";

// The loading indicator: the runtime marks a request that has run for a
// while (ks-slow), and the spinner then turns in the middle of the screen.
// The layer never takes a tap: taps made meanwhile reach the page, whose
// runtime sends them after the request.
const char* const kLayerStyle =
    "<style>#ksLoading{display:none;position:fixed;inset:0;z-index:2147483000;pointer-events:none}"
    "html.ks-slow #ksLoading{display:block}"
    "#ksLoading::after{content:'';position:absolute;left:50%;top:50%;width:36px;height:36px;margin:-22px;"
    "border:4px solid #ccc;border-top-color:#333;border-radius:50%;background:#fff;"
    "box-shadow:0 0 0 6px #fff,0 2px 12px 6px rgba(0,0,0,.25);animation:ksSpin .8s linear infinite}"
    "html.ks-busy{cursor:progress}"
    "@keyframes ksSpin{to{transform:rotate(360deg)}}</style>";

// Every page rendering reads the master and the page's template: each file
// is kept with the identity of the version read and read again when a stat,
// taken at most once a second, finds it changed on disk.
struct TCachedTemplate {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    timespec Modified{};
    std::string Text;
};

bool SameVersion(const TCachedTemplate& cached, const struct stat& info) {
    return cached.Device == info.st_dev && cached.Inode == info.st_ino && cached.Size == info.st_size &&
           cached.Modified.tv_sec == info.st_mtim.tv_sec && cached.Modified.tv_nsec == info.st_mtim.tv_nsec;
}

bool ReadFile(const std::string& path, std::string& out) {
    // Guards templates; held for a lookup or an insert only, never while reading.
    static std::shared_mutex mutex;
    static std::unordered_map<std::string, TCachedTemplate> templates;
    struct stat info {};
    if (!web::RecentFileStat(path, info)) return false;
    {
        std::shared_lock lock(mutex);
        const auto it = templates.find(path);
        if (it != templates.end() && SameVersion(it->second, info)) {
            out = it->second.Text;
            return true;
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    TCachedTemplate read{info.st_dev, info.st_ino, info.st_size, info.st_mtim, {}};
    read.Text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Changed while being read: used, not kept.
    if (static_cast<off_t>(read.Text.size()) != info.st_size) {
        out = std::move(read.Text);
        return true;
    }
    out = read.Text;
    std::unique_lock lock(mutex);
    templates[path] = std::move(read);
    return true;
}

bool TagNameChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 32 && c != '{' && c != '}' && c != '%' && c != '<' && c != '>' && c != '"' && c != '\'';
}

// Calls onTag for every {%Name%} and copies the rest.
std::string ProcessTags(const std::string& text, const std::function<std::string(const std::string&)>& onTag) {
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t open = text.find("{%", pos);
        if (open == std::string::npos) break;
        size_t end = open + 2;
        while (end < text.size() && TagNameChar(text[end])) ++end;
        if (end > open + 2 && text.compare(end, 2, "%}") == 0) {
            out.append(text, pos, open - pos);
            out += onTag(text.substr(open + 2, end - open - 2));
            pos = end + 2;
        } else {
            out.append(text, pos, open + 2 - pos);
            pos = open + 2;
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::vector<std::string> TagNames(const std::string& text) {
    std::vector<std::string> names;
    ProcessTags(text, [&names](const std::string& name) {
        names.push_back(name);
        return std::string();
    });
    return names;
}

bool IsMasterTag(const std::string& name) { return name == "TITLE" || name == "HEAD" || name == "BODY"; }

std::string InitialReplyJson(TIWApplication* app, const TIWAppForm& form) {
    std::string json = "{\"alerts\":" + web::JsonArray(app ? app->TakeAlerts() : std::vector<std::string>{}) +
                       ",\"script\":" + web::JsonArray(app ? app->TakeScripts() : std::vector<std::string>{});
    // The page's own ActiveControl decides the focus on load.
    if (app) app->TakeFocus();
    if (form.ActiveControl && form.ActiveControl->IsVisibleInPage())
        json += ",\"focus\":" + web::JsonQuote(form.ActiveControl->Name());
    return json + "}";
}

}  // namespace

std::string web::RenderInMaster(const std::string& title, const std::string& body) {
    const TIWServerControllerBase* controller = GServerController();
    std::string master;
    if (!controller || !ReadFile(controller->TemplateDir + controller->MasterTemplate, master)) master = kDefaultMaster;
    return web::WithFileVersions(ProcessTags(master, [&](const std::string& name) -> std::string {
        if (name == "TITLE") return HtmlEscape(title);
        if (name == "BODY") return body;
        return std::string();
    }));
}

std::string TIWAppForm::RenderPage() {
    const TIWServerControllerBase* controller = GServerController();
    const std::string templateDir = controller ? controller->TemplateDir : std::string();

    std::string master;
    if (!controller || !ReadFile(templateDir + controller->MasterTemplate, master)) master = kDefaultMaster;
    std::string page;
    if (!TemplateName.empty()) {
        if (TemplateName.find("..") != std::string::npos || !ReadFile(templateDir + TemplateName, page))
            throw Exception("Template not found: " + TemplateName);
    }

    // The controls the templates place; without a template of its own the
    // page shows its top-level controls in creation order.
    std::vector<std::string> roots;
    auto addRoot = [&roots, this](const std::string& name) {
        if (!IsMasterTag(name) && FindControl(name) && std::find(roots.begin(), roots.end(), name) == roots.end())
            roots.push_back(name);
    };
    for (const std::string& name : TagNames(master)) addRoot(name);
    if (TemplateName.empty()) {
        for (const TIWControl* c : Controls()) {
            if (c->Parent() || c->IsNonVisual()) continue;
            page += "{%" + c->Name() + "%}\n";
        }
    }
    for (const std::string& name : TagNames(page)) addRoot(name);
    roots.push_back(web::kExtraRootId);
    RecordRendering(roots, TemplateName);
    // Rendered once, as the snapshot that later replies compare with.
    auto shown = std::make_shared<web::TPageSnapshot>(web::SnapshotPage(*this));

    auto controlOrUnknown = [this, &shown](const std::string& name) {
        std::string value;
        if (FindControl(name)) return web::ControlHtml(*shown, name);
        if (!OnUnknownTag) return value;
        if (app_) {
            app_->Guarded([&] { OnUnknownTag(name, value); });
        } else {
            OnUnknownTag(name, value);
        }
        return value;
    };

    // The highest request number applied as the page is rendered.
    const uint64_t lastSeq = app_ ? app_->LastSeq : 0;
    std::vector<std::string> extras;
    for (const std::string& name : shown->Controls[web::kExtraRootId].Children)
        extras.push_back(web::ControlHtml(*shown, name));
    const std::string body =
        "<form id=\"ksForm\" method=\"post\" action=\"./\" autocomplete=\"off\" accept-charset=\"UTF-8\" novalidate>"
        // A disabled first submit button stops Enter in a text field from
        // clicking the page's first button.
        "<button type=\"submit\" disabled hidden aria-hidden=\"true\" tabindex=\"-1\"></button>"
        "<input type=\"hidden\" name=\"ks_page\" value=\"" + HtmlEscape(pageId_) + "\">"
        "<input type=\"hidden\" name=\"ks_token\" value=\"" + HtmlEscape(token_) + "\">"
        // So that a post the runtime does not send (or the browser sends
        // again) carries a number too.
        "<input type=\"hidden\" name=\"ks_seq\" value=\"" + std::to_string(lastSeq + 1) + "\">\n" +
        ProcessTags(page, controlOrUnknown) + web::RenderExtraRoot(extras) +
        "</form>\n<div id=\"ksReply\" hidden></div><div id=\"ksLoading\" aria-hidden=\"true\"></div>";

    std::string head = "<meta name=\"ks-page\" content=\"" + HtmlEscape(pageId_) + "\"><meta name=\"ks-token\" content=\"" +
                       HtmlEscape(token_) + "\"><meta name=\"ks-seq\" content=\"" + std::to_string(lastSeq) + "\">";
    // Served at the root, the page still resolves its addresses from "/$/".
    if (app_ && app_->Request().Path.rfind("/$/", 0) != 0) head += "<base href=\"$/\">";
    // The runtime keeps number fields to the server's decimal separator.
    head += "<meta name=\"ks-decimal\" content=\"" + HtmlEscape(std::string(1, FormatSettings().DecimalSeparator)) + "\">";
    head += kLayerStyle;
    head += "<script src=\"" + web::VersionedFileUrl("htmx.min.js") + "\"></script><script src=\"" +
            web::VersionedFileUrl("ks-runtime.js") + "\"></script>";
    head += "<script type=\"application/json\" id=\"ksInit\">" + InitialReplyJson(app_, *this) + "</script>";

    // Content files under addresses that change with them, so that
    // browsers may keep them.
    std::string html = web::WithFileVersions(ProcessTags(master, [&](const std::string& name) -> std::string {
        if (name == "TITLE") return HtmlEscape(Title);
        if (name == "HEAD") return head;
        if (name == "BODY") return body;
        return controlOrUnknown(name);
    }));
    KeepShownSnapshot(std::move(shown));
    return html;
}

}  // namespace ks
