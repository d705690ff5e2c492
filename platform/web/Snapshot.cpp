// What the browser holds of a page, control by control, and the smallest
// set of elements that brings it up to date after an event.
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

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

// ---------------------------------------------------------------- runs of like regions

// Sibling regions that differ only in their attribute values and texts (the
// entries of a crew, one per employee) make up most of a large page. Such a
// run goes as one skeleton, the markup they share, and each region's own
// values; ks-runtime.js joins them back into the same markup in its place
// before anything reads the page (unpackRuns). Smaller runs, and runs that
// share too little, go as they are.
constexpr size_t kSmallestPackedRun = 8 * 1024;
constexpr const char* kRunOpenTag = "<div hidden data-ks-run='";

// Markup cut around its values: attribute values (after =" up to the next
// ") and texts (after > up to the next <). The markup is its literals and
// values in turn, literals first and last; any text cuts into pieces that
// join back into it exactly.
struct TCut {
    std::vector<std::string_view> Literals;
    std::vector<std::string_view> Values;
};

// Cuts html into cut. With like, keeps only the values, and fails as soon
// as a literal differs from like's.
bool Cut(std::string_view html, TCut& cut, const TCut* like = nullptr) {
    size_t literals = 0;
    const auto literal = [&](std::string_view piece) {
        if (!like) {
            cut.Literals.push_back(piece);
            return true;
        }
        return literals < like->Literals.size() && like->Literals[literals++] == piece;
    };
    if (like) cut.Values.reserve(like->Values.size());
    size_t start = 0;
    for (size_t i = 0; i < html.size(); ++i) {
        char end;
        if (html[i] == '"' && i > 0 && html[i - 1] == '=') {
            end = '"';
        } else if (html[i] == '>') {
            end = '<';
        } else {
            continue;
        }
        const size_t close = html.find(end, i + 1);
        if (close == std::string_view::npos) break;
        if (!literal(html.substr(start, i + 1 - start))) return false;
        cut.Values.push_back(html.substr(i + 1, close - i - 1));
        start = close;
        i = close - 1;
    }
    return literal(html.substr(start)) && (!like || literals == like->Literals.size());
}

// A JSON string literal inside an attribute value in single quotes.
void AppendJsonString(std::string& out, std::string_view s) {
    // JsonQuote leaves no '&' (nor '<', '>'); only the quote needs an entity.
    for (const char c : JsonQuote(std::string(s))) {
        if (c == '\'')
            out += "&#39;";
        else
            out += c;
    }
}

// Appends a run of regions (markups of the same literals) as one hidden
// element whose data-ks-run holds {"s": literals, "v": each region's
// values}, where a region is s[0] v[0] s[1] v[1] ... s[n]; values the
// regions share stay in the literals. An attribute, since htmx drops the
// script elements of a reply. False, appending nothing, when that would
// not save a quarter.
bool AppendPackedRun(const std::deque<std::string>& run, const std::vector<TCut>& cuts, std::string& html) {
    size_t raw = 0;
    for (const std::string& region : run) raw += region.size();
    const TCut& first = cuts.front();
    std::vector<size_t> varying;
    for (size_t v = 0; v < first.Values.size(); ++v)
        for (const TCut& cut : cuts)
            if (cut.Values[v] != first.Values[v]) {
                varying.push_back(v);
                break;
            }
    std::string packed = kRunOpenTag;
    packed += "{\"s\":[";
    std::string literal(first.Literals[0]);
    size_t next = 0;
    for (size_t v = 0; v < first.Values.size(); ++v) {
        if (next < varying.size() && varying[next] == v) {
            ++next;
            AppendJsonString(packed, literal);
            packed += ',';
            literal.clear();
        } else {
            literal += first.Values[v];
        }
        literal += first.Literals[v + 1];
    }
    AppendJsonString(packed, literal);
    packed += "],\"v\":[";
    for (size_t r = 0; r < cuts.size(); ++r) {
        packed += r ? ",[" : "[";
        for (size_t n = 0; n < varying.size(); ++n) {
            if (n) packed += ',';
            AppendJsonString(packed, cuts[r].Values[varying[n]]);
        }
        packed += ']';
        if (packed.size() > raw * 3 / 4) return false;
    }
    packed += "]}'></div>";
    if (packed.size() > raw * 3 / 4) return false;
    html += packed;
    return true;
}

void AppendFull(const TPageSnapshot& snapshot, const TRenderedControl& control, std::string& html,
                bool packRuns = true);

// The tree of a region's controls, as a number: regions of different
// shapes render different literals, so only regions of one shape are
// rendered and cut to be compared.
size_t Shape(const TPageSnapshot& snapshot, const TRenderedControl& region) {
    size_t shape = region.Children.size();
    for (const std::string& child : region.Children) {
        const auto it = snapshot.Controls.find(child);
        const size_t own = it == snapshot.Controls.end() ? 1 : it->second.Region ? Shape(snapshot, it->second) + 2 : 3;
        shape = shape * 1000003u ^ own;
    }
    return shape;
}

// Sibling regions of one shape: those whose literals match go packed where
// that pays, each run written out whole inside its packed element; the
// others as they are.
void AppendLikeRegions(const TPageSnapshot& snapshot, const std::vector<const TRenderedControl*>& regions,
                       std::string& html) {
    std::vector<const TRenderedControl*> members;  // of the run being gathered
    std::deque<std::string> run;                   // their markup, unpacked (a deque keeps it in place)
    std::vector<TCut> cuts;                        // views into that markup; literals of the first only
    size_t bytes = 0;
    const auto flush = [&] {
        if (run.size() < 2 || bytes < kSmallestPackedRun || !AppendPackedRun(run, cuts, html))
            for (const TRenderedControl* member : members) AppendFull(snapshot, *member, html);
        members.clear();
        run.clear();
        cuts.clear();
        bytes = 0;
    };
    for (const TRenderedControl* region : regions) {
        run.emplace_back();
        AppendFull(snapshot, *region, run.back(), false);
        TCut cut;
        if (!cuts.empty() && !Cut(run.back(), cut, &cuts.front())) {
            // Unlike the run so far: that run ends, and this region begins the next.
            std::string markup = std::move(run.back());
            run.pop_back();
            flush();
            run.push_back(std::move(markup));
            cut = TCut();
        }
        if (cuts.empty()) Cut(run.back(), cut);
        bytes += run.back().size();
        members.push_back(region);
        cuts.push_back(std::move(cut));
    }
    flush();
}

// A region's children, runs of like regions packed.
void AppendChildren(const TPageSnapshot& snapshot, const std::vector<std::string>& children, std::string& html) {
    std::vector<const TRenderedControl*> kids;
    for (const std::string& child : children)
        if (const auto it = snapshot.Controls.find(child); it != snapshot.Controls.end()) kids.push_back(&it->second);
    std::optional<size_t> known;  // the shape of kids[i], when the last run's end took it
    for (size_t i = 0; i < kids.size();) {
        if (!kids[i]->Region || i + 1 == kids.size() || !kids[i + 1]->Region) {
            AppendFull(snapshot, *kids[i++], html);
            known.reset();
            continue;
        }
        const size_t shape = known ? *known : Shape(snapshot, *kids[i]);
        known.reset();
        std::vector<const TRenderedControl*> alike{kids[i++]};
        while (i < kids.size() && kids[i]->Region) {
            const size_t next = Shape(snapshot, *kids[i]);
            if (next != shape) {
                known = next;
                break;
            }
            alike.push_back(kids[i++]);
        }
        if (alike.size() == 1)
            AppendFull(snapshot, *alike.front(), html);
        else
            AppendLikeRegions(snapshot, alike, html);
    }
}

void AppendFull(const TPageSnapshot& snapshot, const TRenderedControl& control, std::string& html, bool packRuns) {
    html += control.Html;
    if (!control.Region) return;
    if (packRuns) {
        AppendChildren(snapshot, control.Children, html);
    } else {
        for (const std::string& child : control.Children) {
            const auto it = snapshot.Controls.find(child);
            if (it != snapshot.Controls.end()) AppendFull(snapshot, it->second, html, false);
        }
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
