// The page: owns its controls, registers callbacks, and carries the id and
// token that every event from the browser must echo.
#include <algorithm>
#include <set>

#include "platform/web/WebInternal.h"

namespace ks {

TIWAppForm::TIWAppForm(TIWApplication* owner)
    : app_(owner), pageId_(web::RandomHex(8)), token_(web::RandomHex(16)) {}

TIWAppForm::~TIWAppForm() {
    ActiveControl = nullptr;
    // Children were created after their regions: free the newest first.
    while (!pendingDestroy_.empty()) pendingDestroy_.pop_back();
    while (!controls_.empty()) controls_.pop_back();
}

TIWControl* TIWAppForm::FindControl(const std::string& name) const {
    for (const auto& control : controls_)
        if (control->Name() == name) return control.get();
    return nullptr;
}

std::vector<TIWControl*> TIWAppForm::Controls() const {
    std::vector<TIWControl*> controls;
    controls.reserve(controls_.size());
    for (const auto& control : controls_) controls.push_back(control.get());
    return controls;
}

void TIWAppForm::Show() {
    if (app_) app_->SetActive(this);
}

void TIWAppForm::Release() { released_ = true; }

void TIWAppForm::RegisterCallback(const std::string& name, TIWAsyncEvent handler) {
    callbacks_[name] = std::move(handler);
}

void TIWAppForm::AddControl(std::unique_ptr<TIWControl> control, TIWRegion* parent) {
    if (!control || control->Form() != this) throw Exception("A control must be created on its own page");
    if (!web::ValidControlName(control->Name())) throw Exception("Invalid control name \"" + control->Name() + "\"");
    if (FindControl(control->Name())) throw Exception("A control named " + control->Name() + " already exists");
    control->SetParent(parent);
    controls_.push_back(std::move(control));
}

void TIWAppForm::DestroyControl(TIWControl* control) {
    // The control and everything inside it.
    std::set<const TIWControl*> doomed{control};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& c : controls_)
            if (c->Parent() && doomed.count(c->Parent()) && doomed.insert(c.get()).second) grew = true;
    }
    if (ActiveControl && doomed.count(ActiveControl)) ActiveControl = nullptr;
    for (auto it = controls_.begin(); it != controls_.end();) {
        if (doomed.count(it->get())) {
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

std::vector<TIWControl*> TIWAppForm::ControlsInPage() const {
    const web::TPageSnapshot snapshot = web::SnapshotPage(*this);
    std::vector<TIWControl*> controls;
    for (const auto& control : controls_)
        if (snapshot.Controls.count(control->Name())) controls.push_back(control.get());
    return controls;
}

}  // namespace ks
