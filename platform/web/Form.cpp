// The page: owns its controls, registers callbacks, and carries the id and
// token that every event from the browser must echo.
#include <algorithm>
#include <set>

#include "platform/web/WebInternal.h"

namespace ks {

namespace {

// The page's id (the start id and 8 random bytes) and token (16), drawn
// from the system in one call: a page is made for every page change.
std::pair<std::string, std::string> PageIdAndToken() {
    // Per the comment above, the first 16 hex characters (8 bytes) follow the start id, and the
    // rest form the token.
    std::string hex = web::RandomHex(24);
    return {web::StartId() + hex.substr(0, 16), hex.substr(16)};
}

}  // namespace

TIWAppForm::TIWAppForm(TIWApplication* owner) : TIWAppForm(owner, PageIdAndToken()) {}

// The delegating constructor builds the pair once, so id and token come from the same random draw.
TIWAppForm::TIWAppForm(TIWApplication* owner, std::pair<std::string, std::string> idAndToken)
    : app_(owner), pageId_(std::move(idAndToken.first)), token_(std::move(idAndToken.second)) {}

TIWAppForm::~TIWAppForm() {
    // Cleared first so it never points at a control while the controls are being freed.
    ActiveControl = nullptr;
    // Children were created after their regions: free the newest first.
    while (!pendingDestroy_.empty()) pendingDestroy_.pop_back();
    while (!controls_.empty()) controls_.pop_back();
}

TIWControl* TIWAppForm::FindControl(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

void TIWAppForm::Show() {
    if (app_) app_->SetActive(this);
}

void TIWAppForm::Release() { released_ = true; }

// A later registration under the same name replaces the earlier handler.
void TIWAppForm::RegisterCallback(const std::string& name, TIWAsyncEvent handler) {
    callbacks_[name] = std::move(handler);
}

void TIWAppForm::AddControl(std::unique_ptr<TIWControl> control, TIWRegion* parent) {
    // Every check throws before anything changes; afterwards all three containers hold the
    // control: byName_ for lookup, controlList_ in creation order, controls_ as owner.
    if (!control || control->Form() != this) throw Exception("A control must be created on its own page");
    if (!web::ValidControlName(control->Name())) throw Exception("Invalid control name \"" + control->Name() + "\"");
    if (FindControl(control->Name())) throw Exception("A control named " + control->Name() + " already exists");
    control->SetParent(parent);
    byName_.emplace(control->Name(), control.get());
    controlList_.push_back(control.get());
    controls_.push_back(std::move(control));
}

void TIWAppForm::DestroyControl(TIWControl* control) {
    const auto known = byName_.find(control->Name());
    // The pointer is compared too, so another control now holding the same name is left alone.
    if (known == byName_.end() || known->second != control) return;  // freed before
    // The control and everything inside it.
    std::set<const TIWControl*> doomed;
    // Depth-first walk that collects the control and, through each region, all its descendants.
    for (std::vector<const TIWControl*> open{control}; !open.empty();) {
        const TIWControl* c = open.back();
        open.pop_back();
        doomed.insert(c);
        if (const auto* region = dynamic_cast<const TIWRegion*>(c))
            open.insert(open.end(), region->Children().begin(), region->Children().end());
    }
    // Pointers into the doomed set are cleared: the active control and any label whose
    // FocusControl is doomed.
    if (ActiveControl && doomed.count(ActiveControl)) ActiveControl = nullptr;
    for (TIWControl* c : controlList_)
        if (auto* caption = dynamic_cast<TIWLabel*>(c); caption && doomed.count(caption->FocusControl))
            caption->FocusControl = nullptr;
    // Only the top control is unhooked from its parent; nested ones leave with their doomed
    // regions.
    if (TIWRegion* parent = control->Parent(); parent && !doomed.count(parent)) parent->RemoveChild(control);
    for (const TIWControl* c : doomed) byName_.erase(c->Name());
    controlList_.erase(std::remove_if(controlList_.begin(), controlList_.end(),
                                      [&doomed](const TIWControl* c) { return doomed.count(c) > 0; }),
                       controlList_.end());
    for (auto it = controls_.begin(); it != controls_.end();) {
        if (doomed.count(it->get())) {
            // Ownership moves to pendingDestroy_, so the objects stay alive until
            // FlushDeferredDestroys runs.
            pendingDestroy_.push_back(std::move(*it));
            it = controls_.erase(it);
        } else {
            ++it;
        }
    }
    // Inside a request the sender of the running handler may be among them.
    if (ks::WebApplication() == nullptr) FlushDeferredDestroys();
}

void TIWAppForm::FlushDeferredDestroys() {
    while (!pendingDestroy_.empty()) pendingDestroy_.pop_back();
}

bool TIWAppForm::PlacedByTag(const TIWControl* control) const {
    // RecordRendering keeps placedNames_ sorted for this search; before any rendering it is empty
    // and the answer is false.
    return std::binary_search(placedNames_.begin(), placedNames_.end(), control->Name());
}

void TIWAppForm::RecordRendering(std::vector<std::string> roots, const std::string& templateName) {
    placedNames_.clear();
    for (const std::string& root : roots)
        if (root != web::kExtraRootId) placedNames_.push_back(root);
    std::sort(placedNames_.begin(), placedNames_.end());
    placedRoots_ = std::move(roots);
    renderedTemplate_ = templateName;
    rendered_ = true;
}

void TIWAppForm::KeepShownSnapshot(std::shared_ptr<web::TPageSnapshot> snapshot) {
    // The browser shows one page: what other pages were sent is gone.
    if (app_)
        for (TIWAppForm* form : app_->Forms())
            if (form != this) form->shown_.reset();
    shown_ = std::move(snapshot);
}

// Maps each tracked input's name to its posted value, or nullopt when PostedValue reports none.
std::map<std::string, std::optional<std::string>> TIWAppForm::FieldValues() const {
    std::map<std::string, std::optional<std::string>> values;
    for (const TIWControl* control : controlList_) {
        if (!control->IsInput() || !control->TrackChanges) continue;
        // Read-only fields take no typing: what they show follows the page.
        if (const auto* edit = dynamic_cast<const TIWEdit*>(control); edit && edit->ReadOnly) continue;
        if (const auto* memo = dynamic_cast<const TIWMemo*>(control); memo && memo->ReadOnly) continue;
        std::string value;
        values.emplace(control->Name(),
                       control->PostedValue(value) ? std::optional<std::string>(std::move(value)) : std::nullopt);
    }
    return values;
}

// Before the first MarkFieldsUnchanged the stored map is empty, so any tracked editable input
// makes this true.
bool TIWAppForm::FieldsChanged() const { return FieldValues() != unchangedValues_; }

void TIWAppForm::MarkFieldsUnchanged() { unchangedValues_ = FieldValues(); }

std::vector<TIWControl*> TIWAppForm::ControlsInPage() const {
    // Filtering controlList_ keeps creation order rather than the order of the set.
    const web::TControlSet inPage = web::ControlsInPage(*this);
    std::vector<TIWControl*> controls;
    for (TIWControl* control : controlList_)
        if (inPage.count(control)) controls.push_back(control);
    return controls;
}

}  // namespace ks
