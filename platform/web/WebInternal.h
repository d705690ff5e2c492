// Pieces of the web-forms layer shared by its source files; not part of the
// contract the application is written against.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/web/Web.h"

namespace ks::web {

// ---------------------------------------------------------------- text and encoding

using TFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded; a name posted several times (a
// multi-select list) keeps every value in order.
TFields ParseUrlEncoded(std::string_view body);
std::string FieldValue(const TFields& fields, const std::string& name);  // the first, "" when absent

// HtmlEscape(s) appended to out.
void AppendHtmlEscaped(std::string& out, std::string_view s);
// Element text with its line breaks as <br>.
std::string TextToHtml(const std::string& text);
// A JSON string literal that is safe inside an HTML <script> element.
std::string JsonQuote(const std::string& s);
std::string JsonArray(const std::vector<std::string>& items);
// An attribute-safe CSS value (colours): only a harmless set of characters.
bool SafeCssValue(const std::string& s);
std::string LowerAscii(std::string s);
// Whether a class attribute's list holds the class name (letter case counts).
bool HasClass(std::string_view classes, std::string_view name);

// ---------------------------------------------------------------- randomness and names

// n random bytes from the operating system's generator as 2n hex digits.
std::string RandomHex(size_t bytes);
// Drawn anew at each start of the application (TWebDispatcher::Start); every
// page id begins with it, so that a page shown before a restart is known as
// such after it.
std::string StartId();
void NewStartId();
bool ConstantTimeEquals(const std::string& a, const std::string& b);
// A control name that can be an element id and a post name as it stands.
bool ValidControlName(const std::string& name);
// A plain file name: not empty, not "." or "..", no path separator, no
// control character.
bool SafeFileName(const std::string& name);
// The real path of path when it exists and lies inside (or is) root's real
// path; "" otherwise.
std::string ResolveInside(const std::string& root, const std::string& path);

// ---------------------------------------------------------------- HTTP helpers

THttpResponse TextResponse(int status, const std::string& text);
// referrerPolicy: the Referrer-Policy header (a page's own, else "same-origin").
THttpResponse HtmlResponse(int status, std::string html, const std::string& referrerPolicy = "same-origin");
THttpResponse RedirectResponse(int status, const std::string& location);
std::string CookieValue(const THttpRequest& request, const std::string& name);
std::string RequestHeader(const THttpRequest& request, const std::string& lowerName);
TRequestInfo RequestInfoOf(const THttpRequest& request);
// Compresses the body (gzip, else deflate) when the browser accepts it and the
// type is worth it; not a partial reply or a file sent in chunks.
void CompressIfAccepted(const THttpRequest& request, THttpResponse& response);
bool WorthCompressing(const std::string& contentType);  // text, scripts, JSON, SVG
// "gzip" or "deflate", as the browser prefers, when compression is on and
// the type is worth it; "" otherwise.
std::string AcceptedEncoding(const THttpRequest& request, const std::string& contentType);
// gzip (or the zlib format "deflate" names) of input at a level from 1
// (fastest) to 12, or the default level for -1; false on a failure. Replies
// made per request take the fastest level, files compressed once and kept
// the default.
constexpr int kDefaultDeflateLevel = 6;
bool Deflate(const std::string& input, const std::string& encoding, std::string& output, int level = -1);
std::string ContentTypeForFile(const std::string& fileName);

// ---------------------------------------------------------------- pages and replies

// What the browser holds of every control: a control's HTML, or for a
// region its opening tag and its children by name, so that a reply can send
// the smallest set of elements that changed.
struct TRenderedControl {
    std::string Html;
    bool Region = false;
    std::vector<std::string> Children;
    // A list sent as a copy (see TListSharing): its items, which its HTML
    // does not hold, so that a change of them sends it again.
    std::shared_ptr<const std::string> CopiedItems;
};
struct TPageSnapshot {
    std::vector<std::string> Roots;
    std::unordered_map<std::string, TRenderedControl> Controls;
    std::string Title;
};
// The pseudo-region that holds the non-visual controls no template places.
inline const std::string kExtraRootId = "ksExtra";

TPageSnapshot SnapshotPage(const TIWAppForm& form);
// The whole HTML of a control of the snapshot, children included, with its
// large runs of like regions packed (see Snapshot.cpp; ks-runtime.js
// unpacks them); "" for a name the snapshot lacks.
std::string ControlHtml(const TPageSnapshot& snapshot, const std::string& name);
// What the browser holds of the page as a request comes, once the posted
// values are applied: the snapshot the last reply kept, its fields rendered
// again with those values; the whole page rendered when none was kept.
TPageSnapshot SnapshotBeforeEvent(TIWAppForm& form);
// The controls a snapshot holds, without rendering them.
using TControlSet = std::unordered_set<const TIWControl*>;
TControlSet ControlsInPage(const TIWAppForm& form);

// Lists sent once: a list (drop-down or list box) whose items equal those
// of a list created before it on the same page is sent as a copy of that
// list, its source, without its items but with its own attributes and
// selection; the browser runtime copies the items in from the source
// (fillListCopies in ks-runtime.js). Whole pages and replies use the same
// sources, taken from the page as it stands, so that every copy the browser
// holds names a list it holds whole: a reply that removes, hides or changes
// a source sends the next list of those items whole and the copies that
// name it again. Lists of fewer than two items are sent whole.
class TListSharing {
public:
    // Over the controls the page's HTML holds (the last rendering's places).
    explicit TListSharing(const TIWAppForm& form);
    // The HTML of a control that is no region.
    std::string Html(const TIWControl& control) const;
    // A copy's items (shared by the copies of one list); null for a list
    // sent whole and for other controls.
    std::shared_ptr<const std::string> CopiedItems(const TIWControl& control) const;

private:
    struct TCopy {
        const TIWControl* Source;
        std::shared_ptr<const std::string> Items;
    };
    std::unordered_map<const TIWControl*, TCopy> copies_;
};
// The elements to send, each marked for an out-of-band swap.
std::vector<std::string> ChangedElements(const TPageSnapshot& before, const TPageSnapshot& after);
std::vector<TIWControl*> NonVisualUnplaced(const TIWAppForm& form);
std::string RenderExtraRoot(const std::vector<std::string>& childHtml);
std::string ExtraRootOpenTag();
// A template-placed control that no longer exists keeps its place.
std::string PlaceholderFor(const std::string& name);

// The active page when the request names it and echoes its token; nullptr
// for a stale tab or a forged request.
TIWAppForm* ValidatedActivePage(TIWApplication& app, const TFields& fields);

// The reply of an asynchronous request (event or upload) from the page
// eventPageId whose browser copy is before: the changed elements, alerts,
// script and focus; or, when another page is active now or the page's
// template changed, that page whole (marked by kPageReplyHeader; its
// alerts and script in it), which the runtime shows in place, or the order
// to load it where it must be a document of its own.
// wholePage: the page whole even when it is the same page.
THttpResponse AsyncReply(TIWApplication& app, const std::string& eventPageId, const TPageSnapshot& before,
                         const std::string& renderedTemplate, bool wholePage = false);
// Tells the browser to load the active page (stale page, unknown session).
THttpResponse ReloadReply();
// Tells the browser that its session has ended, with the message.
THttpResponse TerminatedAsyncReply(const std::string& message);
// Marks a reply to an asynchronous event that is the new active page whole.
inline constexpr const char* kPageReplyHeader = "X-KS-Page";
// The reply of a page or submit request of a session that ended.
THttpResponse TerminatedReply(TIWApplication& app);

// Every request of a page (event, upload, submit) carries its number
// ks_seq and ks_ack, the highest number whose reply the browser applied;
// every reply the application writes to one carries the number in this
// header (a reply without it came from elsewhere: a proxy's error page).
inline constexpr const char* kSeqHeader = "X-KS-Seq";
// Applies a page request once, under its session's lock: a number whose
// reply is kept (with the same key: the page and what sent the request) is
// answered with that reply again; a new number is applied by apply, whose
// reply is kept (wholePage: the browser missed a reply, so an event answers
// with the page whole); an older number applies nothing and is answered
// with the active page whole (async) or sent to it (a native submit). A
// request without a number is applied and not kept.
THttpResponse SequencedReply(TIWApplication& app, const TFields& fields, const std::string& key, bool async,
                             const std::function<THttpResponse(bool wholePage)>& apply);
// A form field of an upload's body ("" when it has none or is no upload).
std::string UploadField(const THttpRequest& request, const std::string& name);

// Applies the posted values of the enabled, visible inputs the page holds
// (inPage: the page as the browser holds it).
void ApplyPostedValues(TIWAppForm& form, const TFields& fields, const TControlSet& inPage);
// The messages of required lists without selection, which stop a full submit.
std::vector<std::string> MissingRequiredSelections(const TIWAppForm& form);

// The HTML page shown when a session ended with a message.
std::string TerminatedPage(const std::string& message);
// A page of the layer's own (the ended session) in the application's master
// template, with its styles: title and body as given, no page script.
std::string RenderInMaster(const std::string& title, const std::string& body);

// ---------------------------------------------------------------- sessions

// The requests of one session, given its application (locked).
THttpResponse HandleRenderPage(TIWApplication& app, const THttpRequest& request);
// A submit with ks_async=1 (the runtime's) is answered as an event that
// changed the page: the active page whole, in one exchange; without, 303.
THttpResponse HandleSubmit(TIWApplication& app, const TFields& fields);
THttpResponse HandleEvent(TIWApplication& app, const TFields& fields);
THttpResponse HandleUpload(TIWApplication& app, const THttpRequest& request);
THttpResponse HandleResource(TIWApplication& app, const std::string& rest);

// Files of the content folder ("files/…"); userId is the signed-in user of
// the request's session (0 without one). Replies carry ETag and
// Last-Modified and answer conditional requests with 304 and a single byte
// range with 206; text is compressed once per version of a file and kept;
// large files are sent in chunks. An address with "?v=" and the file's
// current version may be kept by the browser for a year.
THttpResponse ServeContentFile(const THttpRequest& request, const std::string& relativePath, int userId,
                               bool headOnly);
// stat() of a file the pages read on every rendering (templates, and the
// content files they name), taken again once the last one is a second old:
// a dozen stats a page cost more than the rest of its rendering. False when
// the path names no regular file. NoteFileStat records a stat taken anyway.
bool RecentFileStat(const std::string& path, struct stat& info);
void NoteFileStat(const std::string& path, const struct stat& info);
// The address "../files/<relativePath>?v=<version>" of a content file, so
// that the address changes whenever the file does; without the version
// when the file does not exist.
std::string VersionedFileUrl(const std::string& relativePath);
// Every src="../files/x" and href="../files/x" of html (no query yet) with
// its version: pages and replies name content files (style sheet, scripts,
// icons) so that a repeat visit finds them all in the browser's cache.
std::string WithFileVersions(const std::string& html);

// The main form factory and controller.
TIWAppForm* CreateMainForm(TIWApplication& app);

}  // namespace ks::web
