// What the browser holds of a page, control by control, and the smallest
// set of elements that brings it up to date after an event.
#include <functional>

#include "platform/web/WebInternal.h"

namespace ks::web {

namespace {

// A region is kept as its own element without children (its opening tag;
// the closing one is always "</div>") and the names of its children, so
// that neither a snapshot nor its comparison copies the page's HTML.
void Walk(const TIWControl& control, const TListSharing& lists, TPageSnapshot& snapshot) {
    TRenderedControl rendered;
    if (const auto* region = dynamic_cast<const TIWRegion*>(&control)) {
        rendered.Region = true;
        rendered.Html = region->OpenTag();
        for (const TIWControl* child : region->RenderedChildren()) {
            rendered.Children.push_back(child->Name());
            Walk(*child, lists, snapshot);
        }
    } else {
        rendered.Html = lists.Html(control);
        rendered.CopiedItems = lists.CopiedItems(control);
    }
    snapshot.Controls[control.Name()] = std::move(rendered);
}

bool SameItems(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) {
    return a == b || (a && b && *a == *b);
}

void AppendFull(const TPageSnapshot& snapshot, const TRenderedControl& control, std::string& html) {
    html += control.Html;
    if (!control.Region) return;
    for (const std::string& child : control.Children) {
        const auto it = snapshot.Controls.find(child);
        if (it != snapshot.Controls.end()) AppendFull(snapshot, it->second, html);
    }
    html += "</div>";
}

// Marks the element for htmx's out-of-band swap by its id.
std::string MarkOutOfBand(const std::string& html) {
    const size_t open = html.find('<');
    if (open == std::string::npos) return html;
    const size_t nameEnd = html.find_first_of(" \t\r\n/>", open + 1);
    if (nameEnd == std::string::npos) return html;
    return html.substr(0, nameEnd) + " hx-swap-oob=\"true\"" + html.substr(nameEnd);
}

}  // namespace

std::vector<TIWControl*> NonVisualUnplaced(const TIWAppForm& form) {
    std::vector<TIWControl*> controls;
    for (TIWControl* c : form.Controls())
        if (c->Parent() == nullptr && c->IsNonVisual() && !form.PlacedByTag(c)) controls.push_back(c);
    return controls;
}

std::string RenderExtraRoot(const std::vector<std::string>& childHtml) {
    std::string html = ExtraRootOpenTag();
    for (const std::string& child : childHtml) html += child;
    return html + "</div>";
}

std::string ExtraRootOpenTag() { return "<div id=\"" + kExtraRootId + "\" hidden>"; }

std::string PlaceholderFor(const std::string& name) {
    return "<span id=\"" + HtmlEscape(name) + "\" hidden></span>";
}

TControlSet ControlsInPage(const TIWAppForm& form) {
    TControlSet controls;
    std::vector<const TIWControl*> open;
    for (const std::string& root : form.PlacedRoots()) {
        if (root == kExtraRootId) {
            for (const TIWControl* c : NonVisualUnplaced(form)) open.push_back(c);
        } else if (const TIWControl* control = form.FindControl(root)) {
            open.push_back(control);
        }
        while (!open.empty()) {
            const TIWControl* c = open.back();
            open.pop_back();
            controls.insert(c);
            if (const auto* region = dynamic_cast<const TIWRegion*>(c))
                for (const TIWControl* child : region->RenderedChildren()) open.push_back(child);
        }
    }
    return controls;
}

TPageSnapshot SnapshotPage(const TIWAppForm& form) {
    TPageSnapshot snapshot;
    snapshot.Roots = form.PlacedRoots();
    snapshot.Title = form.Title;
    const TListSharing lists(form);
    for (const std::string& root : snapshot.Roots) {
        if (root == kExtraRootId) {
            TRenderedControl extra;
            extra.Region = true;
            extra.Html = ExtraRootOpenTag();
            for (const TIWControl* c : NonVisualUnplaced(form)) {
                Walk(*c, lists, snapshot);
                extra.Children.push_back(c->Name());
            }
            snapshot.Controls[root] = std::move(extra);
        } else if (const TIWControl* control = form.FindControl(root)) {
            Walk(*control, lists, snapshot);
        } else {
            snapshot.Controls[root].Html = PlaceholderFor(root);
        }
    }
    return snapshot;
}

std::string ControlHtml(const TPageSnapshot& snapshot, const std::string& name) {
    std::string html;
    if (const auto it = snapshot.Controls.find(name); it != snapshot.Controls.end()) AppendFull(snapshot, it->second, html);
    return html;
}

TPageSnapshot SnapshotBeforeEvent(TIWAppForm& form) {
    const std::shared_ptr<TPageSnapshot> shown = form.TakeShownSnapshot();
    if (!shown || shown->Roots != form.PlacedRoots()) return SnapshotPage(form);
    // Only fields take posted values; the rest stands as it was sent.
    TPageSnapshot snapshot = std::move(*shown);
    const TListSharing lists(form);
    for (const TIWControl* control : form.Controls()) {
        if (!control->IsInput()) continue;
        const auto it = snapshot.Controls.find(control->Name());
        if (it == snapshot.Controls.end() || it->second.Region) continue;
        it->second.Html = lists.Html(*control);
        it->second.CopiedItems = lists.CopiedItems(*control);
    }
    return snapshot;
}

std::vector<std::string> ChangedElements(const TPageSnapshot& before, const TPageSnapshot& after) {
    std::vector<std::string> elements;
    std::function<void(const std::string&)> send = [&](const std::string& name) {
        const auto now = after.Controls.find(name);
        if (now == after.Controls.end()) return;
        const auto then = before.Controls.find(name);
        if (then != before.Controls.end() && then->second.Region == now->second.Region &&
            then->second.Html == now->second.Html && SameItems(then->second.CopiedItems, now->second.CopiedItems)) {
            if (!now->second.Region) return;
            // Same element and same children: only the children may have changed.
            if (then->second.Children == now->second.Children) {
                for (const std::string& child : now->second.Children) send(child);
                return;
            }
        }
        elements.push_back(MarkOutOfBand(ControlHtml(after, name)));
    };
    for (const std::string& root : after.Roots) send(root);
    return elements;
}

}  // namespace ks::web
