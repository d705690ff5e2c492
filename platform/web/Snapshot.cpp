// What the browser holds of a page, control by control, and the smallest
// set of elements that brings it up to date after an event.
#include <functional>

#include "platform/web/WebInternal.h"

namespace ks::web {

namespace {

// Stands for a child inside its region's shell; the control bytes cannot
// come out of a control's rendering of names.
std::string ChildMarker(const std::string& name) { return "\x01" + name + "\x01"; }

void Walk(const TIWControl& control, TPageSnapshot& snapshot) {
    TRenderedControl rendered;
    if (const auto* region = dynamic_cast<const TIWRegion*>(&control)) {
        rendered.Full = region->RenderWith([&snapshot](const TIWControl& child) {
            Walk(child, snapshot);
            return snapshot.Controls[child.Name()].Full;
        });
        rendered.Shell = region->RenderWith([](const TIWControl& child) { return ChildMarker(child.Name()); });
        for (const TIWControl* child : region->RenderedChildren()) rendered.Children.push_back(child->Name());
    } else {
        rendered.Full = control.RenderHTML();
        rendered.Shell = rendered.Full;
    }
    snapshot.Controls[control.Name()] = std::move(rendered);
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
    std::string html = "<div id=\"" + kExtraRootId + "\" hidden>";
    for (const std::string& child : childHtml) html += child;
    return html + "</div>";
}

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
    for (const std::string& root : snapshot.Roots) {
        if (root == kExtraRootId) {
            TRenderedControl extra;
            std::vector<std::string> full, shell;
            for (const TIWControl* c : NonVisualUnplaced(form)) {
                Walk(*c, snapshot);
                full.push_back(snapshot.Controls[c->Name()].Full);
                shell.push_back(ChildMarker(c->Name()));
                extra.Children.push_back(c->Name());
            }
            extra.Full = RenderExtraRoot(full);
            extra.Shell = RenderExtraRoot(shell);
            snapshot.Controls[root] = std::move(extra);
        } else if (const TIWControl* control = form.FindControl(root)) {
            Walk(*control, snapshot);
        } else {
            snapshot.Controls[root] = {PlaceholderFor(root), PlaceholderFor(root), {}};
        }
    }
    return snapshot;
}

std::vector<std::string> ChangedElements(const TPageSnapshot& before, const TPageSnapshot& after) {
    std::vector<std::string> elements;
    std::function<void(const std::string&)> send = [&](const std::string& name) {
        const auto now = after.Controls.find(name);
        if (now == after.Controls.end()) return;
        const auto then = before.Controls.find(name);
        if (then != before.Controls.end()) {
            if (then->second.Full == now->second.Full) return;
            // Same element and same children: only the children changed.
            if (then->second.Shell == now->second.Shell && now->second.Shell != now->second.Full) {
                for (const std::string& child : now->second.Children) send(child);
                return;
            }
        }
        elements.push_back(MarkOutOfBand(now->second.Full));
    };
    for (const std::string& root : after.Roots) send(root);
    return elements;
}

}  // namespace ks::web
