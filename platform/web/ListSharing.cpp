// Lists sent once: which lists of a page go as copies of another, and the
// HTML the page sends for its controls.
#include "platform/web/WebInternal.h"

namespace ks::web {

namespace {

// What decides a list's options: its items and whether they show as
// "key=description"; "" for other controls and lists too short to share.
std::string ItemsKey(const TIWControl& control) {
    const TStringList* items = nullptr;
    bool described = false;
    if (const auto* combo = dynamic_cast<const TIWComboBox*>(&control)) {
        items = &combo->Items;
        described = combo->ItemsHaveValues;
    } else if (const auto* list = dynamic_cast<const TIWListbox*>(&control)) {
        items = &list->Items;
    }
    if (!items || items->Count() < 2) return {};
    // Each item with its length before it, so that no two lists meet by
    // where their items are cut.
    size_t size = 1;
    for (const std::string& item : *items) size += item.size() + 8;
    std::string key;
    key.reserve(size);
    key += described ? 'd' : 'p';
    for (const std::string& item : *items) {
        key += std::to_string(item.size());
        key += ':';
        key += item;
    }
    return key;
}

}  // namespace

TListSharing::TListSharing(const TIWAppForm& form) {
    const TControlSet inPage = ControlsInPage(form);
    struct TSource {
        const TIWControl* Control;
        std::shared_ptr<const std::string> Items;  // made with the first copy
    };
    std::unordered_map<std::string, TSource> sources;
    for (const TIWControl* control : form.Controls()) {
        if (!inPage.count(control)) continue;
        std::string key = ItemsKey(*control);
        if (key.empty()) continue;
        auto [it, first] = sources.try_emplace(std::move(key), TSource{control, nullptr});
        if (first) continue;
        if (!it->second.Items) it->second.Items = std::make_shared<const std::string>(it->first);
        copies_.emplace(control, TCopy{it->second.Control, it->second.Items});
    }
}

std::string TListSharing::Html(const TIWControl& control) const {
    const auto copy = copies_.find(&control);
    if (copy == copies_.end()) return control.RenderHTML();
    const std::string& source = copy->second.Source->Name();
    if (const auto* combo = dynamic_cast<const TIWComboBox*>(&control)) return combo->RenderCopyHTML(source);
    return static_cast<const TIWListbox&>(control).RenderCopyHTML(source);
}

std::shared_ptr<const std::string> TListSharing::CopiedItems(const TIWControl& control) const {
    const auto copy = copies_.find(&control);
    return copy == copies_.end() ? nullptr : copy->second.Items;
}

}  // namespace ks::web
