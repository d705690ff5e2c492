// Drives a session of the web-forms layer in-process, as a browser would:
// every call goes through TWebDispatcher::Handle with a real request (cookie,
// page token, posted values), and the reply is read back.
//
// Posted values are those a browser posts: the current value of every
// enabled, visible input the active page holds, overridden by Set(). A
// reply that makes the browser load the active page is followed, and one
// that carries the new page whole is read as its load, so that Alerts()
// also holds the alerts the new page shows.
//
// Every request of a page carries its number and the highest number whose
// reply was read, as the browser runtime sends them, and a button posts
// through the runtime (answered with the page whole) unless RunsRuntime is
// off.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/web/Web.h"

namespace ks::testing {

class TWebTestDriver {
public:
    TWebTestDriver();
    ~TWebTestDriver();  // ends a signed-in session, as signing out does

    // Opens the application: a new session on the main form.
    void Open();

    TIWApplication* Session() const;  // nullptr when the session has ended
    TIWAppForm* ActivePage() const;
    template <class T>
    T* Page() const {
        return dynamic_cast<T*>(ActivePage());
    }
    TIWControl* Control(const std::string& name) const;  // of the active page
    template <class T>
    T* ControlAs(const std::string& name) const {
        return dynamic_cast<T*>(Control(name));
    }

    // Values posted with the next request, by control name (as a browser
    // would post the input's current value). Cleared after each request.
    void Set(const std::string& control, const std::string& value);
    // Selects the item of a drop-down list (or list box) whose whole text or
    // shown description equals itemText; raises when there is none.
    void Select(const std::string& combo, const std::string& itemText);

    void Click(const std::string& button);  // a button's submit
    void Async(const std::string& control, const std::string& event = "click",
               const std::map<std::string, std::string>& params = {});
    void Action(const std::string& word);  // navigateFunc(word)
    void Timer(const std::string& timer);
    void Callback(const std::string& name, const std::map<std::string, std::string>& params = {});
    // Uploads files (name, bytes) through the uploader control; inFile sends
    // the body as the host sends a large one, in a temporary file; cutFromEnd
    // drops that many bytes at the body's end, as a broken connection does.
    void Upload(const std::string& uploader, const std::vector<std::pair<std::string, std::string>>& files,
                bool inFile = false, size_t cutFromEnd = 0);
    // The last request of a page (event, submit, upload) sent again as it
    // was, with its number, as after a reply that was lost; its reply is
    // read as the first one's was.
    void Resend();
    // A raw request in this session (cookie added).
    THttpResponse Request(THttpRequest request);
    THttpResponse Get(const std::string& path);

    // The last reply.
    const THttpResponse& LastResponse() const { return last_; }
    // The reply of the last request of a page itself (not of the load it led to).
    const THttpResponse& PageRequestReply() const { return pageReply_; }
    std::vector<std::string> Alerts() const;      // in order
    std::string Script() const;                   // appended script
    std::string Focus() const;                    // element id to focus, "" when none
    std::vector<std::string> ChangedControls() const;  // ids of controls sent in the last async reply
    bool PageChanged() const;                     // the last reply shows or loads a new active page
    bool SessionEnded() const;
    std::string TerminateMessage() const;
    std::string RedirectUrl() const;
    std::string RenderedPage();                   // GET of the active page's HTML
    std::string ControlHtml(const std::string& name) const;

    // Whether the browser runs the runtime: without it, a button posts the
    // page natively and is answered 303.
    bool RunsRuntime = true;
    // The reply of the next request of a page is lost on its way: the
    // request is applied, this browser reads nothing of it.
    bool LoseReply = false;
    // The number of the next request of a page when not 0 (then 0 again);
    // otherwise one more than the highest sent or read.
    uint64_t NextSeq = 0;
    // The id of the next upload ("" for none), as the runtime makes it.
    std::string UploadId;
    uint64_t LastSeqSent() const { return seq_; }

    // The client address of this browser's requests ("" unless set).
    std::string RemoteAddr;
    // Headers added to every request (names in lower case), such as the
    // forwarded ones of a proxy in front.
    std::map<std::string, std::string> Headers;
    // The cookies this browser holds besides the session's, by name: sent
    // with every request, set and removed by replies.
    std::map<std::string, std::string> Cookies;
    // The Set-Cookie values of the replies since the last action began.
    std::vector<std::string> CookiesSet;

    const std::string& Cookie() const { return cookie_; }
    const std::string& PageToken() const { return token_; }

private:
    using TFields = std::vector<std::pair<std::string, std::string>>;
    void BeginAction();
    void LoadPage();
    void ReadPage(const THttpResponse& response);
    void ReadAsyncReply(const THttpResponse& response);
    TFields PageFields();
    static THttpRequest PostRequest(const std::string& path, const TFields& fields);
    // Sends a request of a page and reads its reply (async: as the runtime does).
    void SendPageRequest(THttpRequest request, bool async);
    TFields Numbered(TFields fields);

    std::string cookie_;
    std::map<std::string, std::string> pending_;
    THttpResponse last_;
    std::string pageId_, token_;
    std::vector<std::string> alerts_;
    std::vector<std::string> scripts_;
    std::string focus_;
    std::vector<std::string> changed_;
    bool pageChanged_ = false;
    std::string terminateMessage_, redirectUrl_;
    uint64_t seq_ = 0, ack_ = 0;  // the highest number sent (or read), the highest whose reply was read
    THttpRequest lastPageRequest_;
    THttpResponse pageReply_;
    bool lastAsync_ = false;
    bool losing_ = false;
};

}  // namespace ks::testing
