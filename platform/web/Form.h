// Pages: a page owns its controls, renders them into its template and
// is shown and released. Part of Web.h, which pages include.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/web/Controls.h"

namespace ks {

namespace web {
struct TPageSnapshot;
}

// ---------------------------------------------------------------- pages

class TIWAppForm : public TObject {
public:
    explicit TIWAppForm(TIWApplication* owner);
    ~TIWAppForm() override;
    TIWAppForm(const TIWAppForm&) = delete;
    TIWAppForm& operator=(const TIWAppForm&) = delete;

    TIWApplication* WebApplication() const { return app_; }

    std::string TemplateName;  // file in the template folder, e.g. "login.html"
    std::string Title;         // the document title
    // The Referrer-Policy of the page's HTML and of its asynchronous replies;
    // a page that hands secrets to another site in an address sets "no-referrer".
    static constexpr const char* kDefaultReferrerPolicy = "same-origin";
    std::string ReferrerPolicy = kDefaultReferrerPolicy;
    TNotifyEvent OnShow;
    TNotifyEvent OnDestroy;
    // A template tag that names no control: set value to replace it.
    std::function<void(const std::string& name, std::string& value)> OnUnknownTag;

    // Creates a control owned by this page (inside parent when given).
    template <class T>
    T* Create(const std::string& name, TIWRegion* parent = nullptr) {
        auto control = std::make_unique<T>(this, name);
        T* raw = control.get();
        AddControl(std::move(control), parent);
        return raw;
    }
    TIWControl* FindControl(const std::string& name) const;
    // Creation order, nested ones included. Creating or freeing a control
    // changes it: iterate a copy to do either inside the loop.
    const std::vector<TIWControl*>& Controls() const { return controlList_; }

    // Makes this the active page of the session; its OnShow runs at the end
    // of the current request, before the reply.
    void Show();
    // Frees the page after the current request; the page shown before it
    // becomes active again and its OnShow runs again.
    void Release();
    bool Released() const { return released_; }
    // Whether the page's first OnShow has run: false inside the first one,
    // true when it shows again (the page over it released). A page that
    // keeps what was entered loads its content on the first show only.
    bool ShownBefore() const { return shownOnce_; }
    TIWControl* ActiveControl = nullptr;  // focus on load

    // Whether the page's fields changed since it was shown: the values its
    // input controls (TrackChanges set, not read-only) would post now, against those they
    // held after its first OnShow or the last MarkFieldsUnchanged. An input
    // created or freed since counts as a change. Shown again (the page over
    // it released), a page keeps what was typed: unchanged still means as
    // first shown. A page that stays after a successful save, or loads its
    // fields anew, calls MarkFieldsUnchanged.
    bool FieldsChanged() const;
    void MarkFieldsUnchanged();

    // Registers a server callback that template script calls by name
    // (ksCallback('name', {param: value})).
    void RegisterCallback(const std::string& name, TIWAsyncEvent handler);

    const std::string& PageId() const { return pageId_; }
    const std::string& Token() const { return token_; }

    // The whole page: the master template around the page's template. It
    // delivers the session's pending alerts and script, and records which
    // controls the page's HTML holds, for later replies.
    std::string RenderPage();
    // The controls the last rendered page holds (placed by the template, in
    // a rendered region, or non-visual), as they stand now.
    std::vector<TIWControl*> ControlsInPage() const;

    // Internal (used by the layer).
    void AddControl(std::unique_ptr<TIWControl> control, TIWRegion* parent);
    void DestroyControl(TIWControl* control);
    void FlushDeferredDestroys();
    unsigned long long NextControlSequence() { return ++controlSequence_; }
    const std::map<std::string, TIWAsyncEvent>& Callbacks() const { return callbacks_; }
    bool PlacedByTag(const TIWControl* control) const;
    const std::vector<std::string>& PlacedRoots() const { return placedRoots_; }
    const std::string& RenderedTemplate() const { return renderedTemplate_; }
    bool Rendered() const { return rendered_; }
    // What the browser was last sent of the page, control by control: kept
    // by the reply that sent it (for the active page only), taken by the
    // next request that changes the page.
    std::shared_ptr<web::TPageSnapshot> TakeShownSnapshot() { return std::move(shown_); }
    void KeepShownSnapshot(std::shared_ptr<web::TPageSnapshot> snapshot);

private:
    TIWAppForm(TIWApplication* owner, std::pair<std::string, std::string> idAndToken);
    friend class TIWApplication;
    void RecordRendering(std::vector<std::string> roots, const std::string& templateName);

    TIWApplication* app_;
    std::vector<std::unique_ptr<TIWControl>> controls_;
    std::vector<TIWControl*> controlList_;  // controls_ as plain pointers, same order
    std::unordered_map<std::string, TIWControl*> byName_;
    unsigned long long controlSequence_ = 0;
    std::vector<std::unique_ptr<TIWControl>> pendingDestroy_;
    std::map<std::string, TIWAsyncEvent> callbacks_;
    std::string pageId_;
    std::string token_;
    bool released_ = false;
    // What the browser holds since the last full render.
    std::vector<std::string> placedRoots_;
    std::vector<std::string> placedNames_;  // sorted
    std::string renderedTemplate_;
    bool rendered_ = false;
    std::shared_ptr<web::TPageSnapshot> shown_;
    bool showPending_ = false;  // OnShow is due at the end of the request
    bool shownOnce_ = false;    // its first OnShow has run
    // What the inputs held when last marked unchanged, by name; nullopt
    // for an input that posts nothing.
    std::map<std::string, std::optional<std::string>> unchangedValues_;
    std::map<std::string, std::optional<std::string>> FieldValues() const;
};

}  // namespace ks
