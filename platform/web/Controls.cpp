// The controls: each renders one element with its name as id, escaping
// every text for where it lands, and takes back what the browser posts.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/web/WebInternal.h"

namespace ks {

namespace {

// Builds ` name="value"` with a leading space, so results can follow a tag name or each other
// directly. Only the value is escaped; callers pass literal names or names already checked. The
// reserve covers the space, '=' and the two quotes.
std::string Attribute(const std::string& name, const std::string& value) {
    std::string out;
    out.reserve(name.size() + value.size() + 4);
    out += ' ';
    out += name;
    out += "=\"";
    web::AppendHtmlEscaped(out, value);
    out += '"';
    return out;
}

// A CSS pixel length: 12 gives "12px". Negative numbers pass through as they are.
std::string Px(int value) { return std::to_string(value) + "px"; }

// A name must start with an ASCII letter and go on with letters, digits, '-', '_' or ':'. "data-x"
// passes; "1x", "on click" and "" fail. CommonAttributes drops names that fail, so no quote or '>'
// reaches the tag through a name.
bool ValidAttributeName(const std::string& name) {
    if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == ':';
    });
}

// The element's own attributes cannot be overridden from outside.
bool ReservedAttribute(const std::string& lowerName) {
    // Compared against a lowercased name. rfind(prefix, 0) == 0 is a prefix test, so "hx-get" and
    // "data-ks-list" are refused as well as exact names such as "id" or "value".
    return lowerName == "id" || lowerName == "name" || lowerName == "type" || lowerName == "value" ||
           lowerName.rfind("hx-", 0) == 0 || lowerName.rfind("data-hx", 0) == 0 || lowerName.rfind("data-ks", 0) == 0;
}

// The separator goes only between lines, none after the last. An empty list gives "" and one line
// comes back unchanged.
std::string JoinLines(const TStringList& lines, const char* separator) {
    std::string out;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

// Starts with a space so it can follow other attributes directly; an enabled control gets nothing.
std::string Disabled(const TIWControl& control) { return control.Enabled ? "" : " disabled"; }

// An item of a list: its index as value; with describedItems a
// "key=description" item shows the description and carries its whole text,
// which a typed entry standing in for the list matches.
void AppendItemOption(std::string& html, int index, std::string_view item, bool describedItems, bool selected) {
    // Only the first '=' splits, so for "a=b=c" the shown text is "b=c".
    const size_t eq = item.find('=');
    const bool described = describedItems && eq != std::string_view::npos;
    char digits[16];
    // A 32-bit int needs at most 11 characters, so 16 bytes hold any index.
    const char* end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    html += "<option value=\"";
    html.append(digits, static_cast<size_t>(end - digits));
    html += '"';
    // For index 3, item "NL=Netherlands" and describedItems set, this gives value="3"
    // data-ks-item="NL=Netherlands" and shows "Netherlands". An item without '=' is shown whole
    // and gets no data-ks-item.
    if (described) {
        html += " data-ks-item=\"";
        web::AppendHtmlEscaped(html, item);
        html += '"';
    }
    if (selected) html += " selected";
    html += '>';
    web::AppendHtmlEscaped(html, described ? item.substr(eq + 1) : item);
    html += "</option>";
}

// An address the browser may follow: http(s), mail, telephone or relative.
bool AllowedUrl(const std::string& url) {
    const std::string lower = web::LowerAscii(url);
    for (const char* scheme : {"http://", "https://", "mailto:", "tel:"})
        if (lower.rfind(scheme, 0) == 0) return true;
    const size_t colon = lower.find(':');
    const size_t stop = lower.find_first_of("/?#");
    return colon == std::string::npos || (stop != std::string::npos && stop < colon);
}

}  // namespace

// ---------------------------------------------------------------- colours

std::string ColorToCss(TColor color) {
    // The system colours as a desktop of the suite's users draws them.
    static constexpr TColor kSystem[] = {
        0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
        0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
        0x000000, 0x544E43, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF,
    };
    // A value with all high-byte bits set is a system colour. Its low 24 bits index the table, and
    // an index past the table's end gives "".
    if ((color & 0xFF000000u) == 0xFF000000u) {
        const TColor index = color & 0x00FFFFFFu;
        if (index >= sizeof kSystem / sizeof kSystem[0]) return "";
        color = kSystem[index];
    } else if (color > 0xFFFFFFu) {
        return "";
    }
    char buffer[8];
    // The value is stored as BBGGRR and written as #rrggbb, low byte first, so 0x0000FF gives
    // "#ff0000". Seven characters plus the terminator fill the 8-byte buffer.
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    return buffer;
}

// ---------------------------------------------------------------- TIWControl

TIWControl::TIWControl(TIWAppForm* form, const std::string& name)
    : form_(form), name_(name), sequence_(form ? form->NextControlSequence() : 0) {}

// Clears the form's active control when it is this one, so the form does not keep a pointer to a
// destroyed control.
TIWControl::~TIWControl() {
    if (form_ && form_->ActiveControl == this) form_->ActiveControl = nullptr;
}

// Walks up from the new region first. If this control is that region or one of its ancestors, the
// move would make a loop, and it is refused before anything changes.
void TIWControl::SetParent(TIWRegion* parent) {
    for (TIWControl* p = parent; p != nullptr; p = p->Parent())
        if (p == this) throw Exception("A control cannot contain itself: " + name_);
    // A null parent, which detaches the control, passes this check.
    if (parent && parent->Form() != form_) throw Exception("A control's region must be on its page: " + name_);
    // Re-parenting to the same region keeps the control's place among its siblings.
    if (parent == parent_) return;
    if (parent_) parent_->RemoveChild(this);
    parent_ = parent;
    // AddChild inserts by Sequence, so the control lands at its creation position rather than at
    // the end.
    if (parent_) parent_->AddChild(this);
}

void TIWControl::PlaceAfter(const TIWControl& sibling) {
    // Both checks come before anything is detached, so a refusal leaves the control where it was.
    if (sibling.form_ != form_) throw Exception("A control's region must be on its page: " + name_);
    if (&sibling == this) return;
    if (parent_) parent_->RemoveChild(this);
    // Children are ordered by sequence, equal ones in the order added.
    sequence_ = sibling.sequence_;
    // Cleared so that SetParent does not treat the same region as no change and skip the AddChild
    // the removal above now needs. AddChild inserts after every child with an equal sequence, so a
    // second control placed after the same sibling follows the first. A sibling with no region
    // leaves this control with none.
    parent_ = nullptr;
    SetParent(sibling.parent_);
}

// Stops at the first hidden level. A control without a region depends only on its own Visible.
bool TIWControl::IsVisibleInPage() const {
    for (const TIWControl* c = this; c != nullptr; c = c->Parent())
        if (!c->Visible) return false;
    return true;
}

// form_ is dereferenced unchecked, so the control needs a form. Without a running application only
// ActiveControl is set.
void TIWControl::SetFocus() {
    form_->ActiveControl = this;
    if (TIWApplication* app = form_->WebApplication()) app->RequestFocus(this);
}

// The form decides when the control is destroyed; form_ must be set.
void TIWControl::Free() { form_->DestroyControl(this); }

// All four must hold: the control is in a region, no template tag places it, it is not aligned,
// and Left or Top was assigned (assigning 0 counts).
bool TIWControl::Positioned() const {
    return parent_ != nullptr && !form_->PlacedByTag(this) && Align == TAlign::alNone &&
           (Left.Assigned() || Top.Assigned());
}

// One name per bound handler, in a fixed order and space-separated. Bound click and keyup handlers
// give "click keyup"; none gives "".
std::string TIWControl::AsyncEventNames() const {
    std::string names;
    auto add = [&names](bool bound, const char* name) {
        if (!bound) return;
        if (!names.empty()) names += ' ';
        names += name;
    };
    add(static_cast<bool>(OnAsyncClick), "click");
    add(static_cast<bool>(OnAsyncChange), "change");
    add(static_cast<bool>(OnAsyncEnter), "enter");
    add(static_cast<bool>(OnAsyncExit), "exit");
    add(static_cast<bool>(OnAsyncKeyUp), "keyup");
    return names;
}

std::string TIWControl::CommonAttributes(const std::string& extraClass, const std::string& extraStyle,
                                         bool named) const {
    // The attributes come in this order: id, class, style, title, aria-label, data-ks-ev, script
    // events, then extra attributes.
    std::string out = Attribute("id", name_);

    std::string cls = extraClass;
    // The kind's own class comes first: extraClass "ks-checkbox" and Css "wide" give
    // class="ks-checkbox wide".
    if (!Css.empty()) cls += (cls.empty() ? "" : " ") + Css;
    if (!cls.empty()) out += Attribute("class", cls);

    std::string style;
    // The width is written unless a branch below sizes the control another way.
    bool sized = Width > 0;
    if (Positioned()) {
        style += "position:absolute;";
        // Anchored to both sides of a region of known width: stretches with it.
        const int parentWidth = parent_->Width;
        const bool stretch = (Anchors & akLeft) && (Anchors & akRight) && parentWidth > 0 && Width > 0;
        // A control anchored on the right only keeps its right distance. A 400-wide region with
        // Left 10 and Width 100 gives right:290px. Without a known region width it falls back to
        // left.
        if ((Anchors & akRight) && !(Anchors & akLeft) && parentWidth > 0)
            style += "right:" + Px(parentWidth - Left - Width) + ";";
        else
            style += "left:" + Px(Left) + ";";
        // Anchored on both sides, the same numbers give left:10px and right:290px with no width,
        // so the browser stretches the control with the region.
        if (stretch) {
            style += "right:" + Px(parentWidth - Left - Width) + ";";
            sized = false;
        }
        style += "top:" + Px(Top) + ";";
    } else if (Align != TAlign::alNone) {
        // Stacked in the region's flow, as wide as the region.
        style += "display:block;box-sizing:border-box;width:100%;";
        sized = false;
    }
    if (sized) style += "width:" + Px(Width) + ";";
    // A zero or negative height writes nothing, leaving the style sheet's height.
    if (Height > 0) style += "height:" + Px(Height) + ";";
    if (ZIndex != 0) style += "z-index:" + std::to_string(ZIndex) + ";";
    // The colour text joins the style unescaped before Attribute escapes the whole value, so only
    // a value the CSS check accepts is written.
    if (!Color.empty() && web::SafeCssValue(Color)) style += "background-color:" + Color + ";";
    if (!FontColor.empty() && web::SafeCssValue(FontColor)) style += "color:" + FontColor + ";";
    // The kind's own style follows the common parts and comes before display:none, so a hidden
    // control stays hidden whatever extraStyle says.
    style += extraStyle;
    if (!Visible) style += "display:none;";
    if (!style.empty()) out += Attribute("style", style);

    if (!Hint.empty()) out += Attribute("title", Hint);
    // Kinds that pass named=false write the label on an inner element themselves.
    if (named && !AriaLabel.empty()) out += Attribute("aria-label", AriaLabel);

    const std::string events = AsyncEventNames();
    if (!events.empty()) out += Attribute("data-ks-ev", events);

    // Event names are lowercased. An event with no lines is skipped, and so is a name that is only
    // "on", does not start with "on" or breaks the attribute-name rule. Lines are joined with "\n"
    // and escaped into the value.
    for (const auto& [event, lines] : ScriptEvents) {
        const std::string lower = web::LowerAscii(event);
        if (lines.Count() == 0) continue;
        if (lower == "onload") {
            // Run by the browser runtime whenever the element (re)appears.
            out += Attribute("data-ks-onload", JoinLines(lines, "\n"));
        } else if (lower.size() > 2 && lower.rfind("on", 0) == 0 && ValidAttributeName(lower)) {
            out += Attribute(lower, JoinLines(lines, "\n"));
        }
    }

    // Lines of name=value; a quoted value loses its quotes.
    TStringList extras;
    extras.SetText(ExtraTagParams);
    // Each line gives at most one attribute: "maxlength=5" gives maxlength="5", and a bare
    // "autofocus" is written as it stands. Invalid names and the element's reserved names are
    // skipped.
    for (const std::string& line : extras) {
        const std::string entry = Trim(line);
        const size_t eq = entry.find('=');
        // With no '=', substr(0, npos) takes the whole entry as the name.
        const std::string attrName = Trim(entry.substr(0, eq));
        if (!ValidAttributeName(attrName) || ReservedAttribute(web::LowerAscii(attrName))) continue;
        if (eq == std::string::npos) {
            out += " " + attrName;
            continue;
        }
        std::string value = Trim(entry.substr(eq + 1));
        // Only a matching pair of quotes is stripped: 'x' and "x" give x, while "x' stays as
        // written and is escaped.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        out += Attribute(attrName, value);
    }
    return out;
}

// ---------------------------------------------------------------- simple controls

std::string TIWLabel::RenderHTML() const {
    // Without RawText the caption goes through TextToHtml; with it the caption is written as
    // markup.
    const std::string text = RawText ? Caption : web::TextToHtml(Caption);
    const TIWControl* field = FocusControl;
    // Only these field kinds give a <label for=...>. Any other FocusControl renders a plain span.
    if (field && (dynamic_cast<const TIWEdit*>(field) || dynamic_cast<const TIWMemo*>(field) ||
                  dynamic_cast<const TIWComboBox*>(field) || dynamic_cast<const TIWListbox*>(field) ||
                  dynamic_cast<const TTIWDatePicker*>(field)))
    {
        // The caption of a list that must be chosen from says so (the page
        // marks it), as the alert of a submit without it would.
        const auto* rule = dynamic_cast<const TListSelectionRule*>(field);
        // The cross-cast finds TListSelectionRule only on drop-downs and list boxes, so only those
        // can get data-ks-required.
        return "<label" + CommonAttributes() + Attribute("for", field->Name()) +
               (rule && rule->Required ? " data-ks-required" : "") + ">" + text + "</label>";
    }
    return "<span" + CommonAttributes() + ">" + text + "</span>";
}

std::string TIWEdit::RenderHTML() const {
    std::string style;
    // Left justification writes no style.
    if (Alignment == TAlignment::taCenter) style = "text-align:center;";
    if (Alignment == TAlignment::taRightJustify) style = "text-align:right;";
    std::string html = "<input type=\"" + std::string(PasswordPrompt ? "password" : "text") + "\"" +
                       CommonAttributes("", style) + Attribute("name", Name());
    // Number fields bring the phone's number keyboard; the runtime keeps
    // what is typed or pasted to numbers ("real" ones may be negative).
    const bool signedNumber = web::HasClass(Css, "real") && !PasswordPrompt;
    // A "real" password field gets a text keyboard and no sign button. "realPositive" and
    // "integerPositive" fields never get the button.
    if (web::HasClass(Css, "realPositive") || signedNumber)
        html += " inputmode=\"decimal\"";
    else if (web::HasClass(Css, "integerPositive"))
        html += " inputmode=\"numeric\"";
    // A password is never sent back to the browser.
    html += Attribute("value", PasswordPrompt ? std::string() : Text);
    // A MaxLength of 0 or less writes no limit.
    if (MaxLength > 0) html += Attribute("maxlength", std::to_string(MaxLength));
    if (!Placeholder.empty()) html += Attribute("placeholder", Placeholder);
    if (ReadOnly) html += " readonly";
    html += Disabled(*this) + ">";
    // The sign a decimal keyboard may lack. Out of the tab order, which the
    // page sets for its fields; a keyboard with a minus key types it.
    if (signedNumber && !ReadOnly)
        html += "<button type=\"button\" class=\"ks-sign\"" + Attribute("aria-controls", Name()) +
                " aria-label=\"Change sign\" tabindex=\"-1\">\u00b1</button>";
    return html;
}

std::string TIWMemo::Text() const { return JoinLines(Lines, "\r\n"); }

void TIWMemo::SetText(const std::string& text) { Lines.SetText(text); }

// HtmlEscape takes the text as a whole, so line breaks stay as they are inside the textarea
// instead of becoming <br>.
std::string TIWMemo::RenderHTML() const {
    // The line break after the tag keeps a leading empty line of the text.
    return "<textarea" + CommonAttributes() + Attribute("name", Name()) + (ReadOnly ? " readonly" : "") +
           Disabled(*this) + ">\n" + HtmlEscape(Text()) + "</textarea>";
}

// named=false keeps aria-label off the wrapping label and puts it on the inner input. value="on"
// makes a checked box post "on", as PostedValue does.
std::string TIWCheckBox::RenderHTML() const {
    // The box takes its caption as its name; a box without one (a row's
    // selection) takes AriaLabel.
    return "<label" + CommonAttributes("ks-checkbox", "", false) + "><input type=\"checkbox\"" +
           Attribute("name", Name()) + (AriaLabel.empty() ? "" : Attribute("aria-label", AriaLabel)) +
           " value=\"on\"" + (Checked ? " checked" : "") + Disabled(*this) + ">" + web::TextToHtml(Caption) +
           "</label>";
}

// Any text except "", "0", "false" or "off", in any letter case, checks the box: "ON" and "1"
// check it, "Off" unchecks it.
void TIWCheckBox::ApplyPostedValue(const std::string& value) {
    const std::string lower = web::LowerAscii(value);
    Checked = !lower.empty() && lower != "0" && lower != "false" && lower != "off";
}

// An unchecked box posts nothing, as a browser form does.
bool TIWCheckBox::PostedValue(std::string& value) const {
    if (!Checked) return false;
    value = "on";
    return true;
}

std::string TIWButton::RenderHTML() const {
    // With an async click handler the type is "button", so a press does not also submit the form.
    const char* type = OnAsyncClick ? "button" : "submit";
    return std::string("<input type=\"") + type + "\"" + CommonAttributes() + Attribute("name", Name()) +
           Attribute("value", Caption) + Disabled(*this) + ">";
}

std::string TIWText::Text() const { return JoinLines(Lines, "\r\n"); }

void TIWText::SetText(const std::string& text) { Lines.SetText(text); }

std::string TIWText::RenderHTML() const {
    std::string body;
    // RawText lines are joined with "\n" unescaped. Otherwise each line is converted on its own
    // and lines are separated by <br>, none after the last.
    if (RawText) {
        body = JoinLines(Lines, "\n");
    } else {
        for (int i = 0; i < Lines.Count(); ++i) body += (i > 0 ? "<br>" : "") + web::TextToHtml(Lines[i]);
    }
    return "<div" + CommonAttributes() + ">" + body + "</div>";
}

std::string TIWLink::RenderHTML() const {
    std::string html = "<a" + CommonAttributes();
    // An empty or refused URL writes no href. An enabled link with an async click still gets
    // href="#", so the browser treats it as a link. A disabled link never has an href.
    if (Enabled && AllowedUrl(URL) && !URL.empty()) {
        html += Attribute("href", URL);
        // rel="noopener" goes with every target.
        if (!Target.empty()) html += Attribute("target", Target) + " rel=\"noopener\"";
    } else if (Enabled && OnAsyncClick) {
        html += " href=\"#\"";
    }
    return html + ">" + web::TextToHtml(Caption) + "</a>";
}

std::string TIWTimer::RenderHTML() const {
    std::string html = "<span" + CommonAttributes() + " hidden";
    // The tick attribute is written only while the timer is enabled, has a handler and has a
    // positive interval. Otherwise the element carries no timer.
    if (Enabled && OnAsyncTimer && Interval > 0) html += Attribute("data-ks-timer", std::to_string(Interval));
    return html + "></span>";
}

// ---------------------------------------------------------------- lists

std::string TIWComboBox::Text() const {
    // Returns the whole item text, "key=description" included, even when ItemsHaveValues shows
    // only the description.
    return ItemIndex >= 0 && ItemIndex < Items.Count() ? Items[ItemIndex] : std::string();
}

std::string TIWComboBox::RenderHTML() const { return RenderList(nullptr); }

std::string TIWComboBox::RenderCopyHTML(const std::string& source) const { return RenderList(&source); }

std::string TIWComboBox::RenderList(const std::string* source) const {
    // An ItemIndex outside the items counts as no selection.
    const bool selected = ItemIndex >= 0 && ItemIndex < Items.Count();
    std::string html = "<select" + CommonAttributes() + Attribute("name", Name()) + Disabled(*this);
    if (Required) html += " aria-required=\"true\"";
    if (source) html += Attribute("data-ks-list", *source);
    html += '>';
    // The no-selection entry stands outside the item positions. It shows
    // while nothing is selected even when a selection is required, so that
    // the browser does not select the first item on its own.
    if (!RequireSelection || !selected)
        html += "<option value=\"-1\"" + std::string(selected ? "" : " selected") + ">" + HtmlEscape(NoSelectionText) +
                "</option>";
    // A copy writes only the selected item; the browser fills in the others from source.
    if (source) {
        if (selected) AppendItemOption(html, ItemIndex, Items[ItemIndex], ItemsHaveValues, true);
        return html + "</select>";
    }
    // Written in place: long lists make up most of a page's HTML.
    html.reserve(html.size() + static_cast<size_t>(Items.Count()) * 48);
    // Each item's value is its position, so a post of "2" means Items[2]; only the item at
    // ItemIndex is marked selected.
    for (int i = 0; i < Items.Count(); ++i) AppendItemOption(html, i, Items[i], ItemsHaveValues, i == ItemIndex);
    return html + "</select>";
}

// With three items, "2" selects item 2; "7", "-1" or "abc" select nothing.
void TIWComboBox::ApplyPostedValue(const std::string& value) {
    int index = -1;
    ItemIndex = TryStrToInt(value, index) && index >= 0 && index < Items.Count() ? index : -1;
}

bool TIWComboBox::PostedValue(std::string& value) const {
    // Posts "-1" when nothing is selected and returns true in every case.
    value = std::to_string(ItemIndex >= 0 && ItemIndex < Items.Count() ? ItemIndex : -1);
    return true;
}

bool TIWListbox::IsSelected(int index) const {
    // An index outside the items is never selected. Selected may be shorter than Items, and
    // ItemIndex counts as selected even when Selected does not mark it.
    if (index < 0 || index >= Items.Count()) return false;
    return (static_cast<size_t>(index) < Selected.size() && Selected[static_cast<size_t>(index)]) ||
           index == ItemIndex;
}

std::string TIWListbox::RenderHTML() const { return RenderList(nullptr); }

std::string TIWListbox::RenderCopyHTML(const std::string& source) const { return RenderList(&source); }

std::string TIWListbox::RenderList(const std::string* source) const {
    // The rows are the items plus the no-selection entry, kept between 2 and 10. No items and no
    // required selection give 1, raised to 2; 15 items give 10.
    const int size = std::clamp(Items.Count() + (RequireSelection ? 0 : 1), 2, 10);
    std::string html = "<select" + CommonAttributes() + Attribute("name", Name()) + (MultiSelect ? " multiple" : "") +
                       Attribute("size", std::to_string(size)) + Disabled(*this);
    if (source) html += Attribute("data-ks-list", *source);
    html += '>';
    // Unlike the drop-down, a list box that requires a selection never offers the no-selection
    // entry. When offered, that entry is selected only while no item is.
    if (!RequireSelection) {
        bool any = false;
        for (int i = 0; i < Items.Count() && !any; ++i) any = IsSelected(i);
        html += "<option value=\"-1\"" + std::string(any ? "" : " selected") + ">" + HtmlEscape(NoSelectionText) +
                "</option>";
    }
    for (int i = 0; i < Items.Count(); ++i) {
        const bool chosen = IsSelected(i);
        // Item texts are shown whole, because list boxes pass false for described items. A copy
        // writes only the chosen items.
        if (!source || chosen) AppendItemOption(html, i, Items[i], false, chosen);
    }
    return html + "</select>";
}

void TIWListbox::ApplyPostedValue(const std::string& value) {
    // Starts from nothing selected, so any index missing from the post ends up unselected.
    Selected.assign(static_cast<size_t>(Items.Count()), false);
    ItemIndex = -1;
    size_t start = 0;
    // Using <= lets the segment after the last comma, or an empty post, be read. An empty segment
    // does not parse and is skipped.
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        int index = -1;
        if (TryStrToInt(value.substr(start, end - start), index) && index >= 0 && index < Items.Count() &&
            (MultiSelect || ItemIndex < 0)) {
            Selected[static_cast<size_t>(index)] = true;
            if (ItemIndex < 0) ItemIndex = index;
        }
        start = end + 1;
    }
}

// Indexes come in ascending order, comma-separated. A single-select list stops at the first; with
// nothing selected nothing is posted.
bool TIWListbox::PostedValue(std::string& value) const {
    value.clear();
    for (int i = 0; i < Items.Count(); ++i) {
        if (!IsSelected(i)) continue;
        if (!value.empty()) value += ',';
        value += std::to_string(i);
        if (!MultiSelect) break;
    }
    return !value.empty();
}

// ---------------------------------------------------------------- region

void TIWRegion::AddChild(TIWControl* child) {
    // upper_bound places the child after every child with an equal or lower sequence, keeping
    // children_ sorted by sequence.
    const auto at = std::upper_bound(children_.begin(), children_.end(), child->Sequence(),
                                     [](unsigned long long sequence, const TIWControl* c) { return sequence < c->Sequence(); });
    children_.insert(at, child);
}

void TIWRegion::RemoveChild(TIWControl* child) {
    // Removes every occurrence of the child; one not in the list leaves it unchanged.
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

std::vector<TIWControl*> TIWRegion::RenderedChildren() const {
    std::vector<TIWControl*> children;
    children.reserve(children_.size());
    for (TIWControl* c : children_)
        if (!Form()->PlacedByTag(c) && (RenderInvisibleControls || c->Visible)) children.push_back(c);
    return children;
}

std::string TIWRegion::OpenTag() const {
    // A region not placed by coordinates becomes position:relative, so its positioned children
    // measure left and top from it.
    std::string style = Positioned() ? "" : "position:relative;";
    if (BorderWidth > 0) {
        // BorderWidth 2 and BorderColor "#ccc" give "border:2px solid #ccc;". A colour the CSS
        // check refuses is left out, and the border takes the text colour.
        style += "border:" + Px(BorderWidth) + " solid";
        if (!BorderColor.empty() && web::SafeCssValue(BorderColor)) style += " " + BorderColor;
        style += ";";
    }
    return "<div" + CommonAttributes("", style) + ">";
}

std::string TIWRegion::RenderWith(const std::function<std::string(const TIWControl&)>& renderChild) const {
    std::string html = OpenTag();
    // renderChild decides how each child is rendered, nested regions included; this method adds
    // only the region's own element around them.
    for (const TIWControl* child : RenderedChildren()) html += renderChild(*child);
    return html + "</div>";
}

std::string TIWRegion::RenderHTML() const {
    std::string html;
    AppendHTML(html);
    return html;
}

// Nested regions write into one string, not into copies at every level.
void TIWRegion::AppendHTML(std::string& html) const {
    html += OpenTag();
    for (const TIWControl* child : RenderedChildren()) {
        // Nested regions append to the same string recursively instead of returning copies.
        if (const auto* region = dynamic_cast<const TIWRegion*>(child))
            region->AppendHTML(html);
        else
            html += child->RenderHTML();
    }
    html += "</div>";
}

// ---------------------------------------------------------------- date picker

TDateTime TTIWDatePicker::Date() const {
    TDateTime date = 0;
    // No year means empty, and parts TryEncodeDate refuses also read as 0.
    return Year > 0 && TryEncodeDate(Year, Month, Day, date) ? date : 0;
}

void TTIWDatePicker::SetDate(TDateTime d) {
    // 0 stands for empty, so it clears all three parts.
    if (d == 0) {
        Year = Month = Day = 0;
        return;
    }
    DecodeDate(d, Year, Month, Day);
}

bool TTIWDatePicker::PostedValue(std::string& value) const {
    value.clear();
    // An empty date, or stored parts that form no day, posts "" and still returns true.
    if (Date() == 0) return true;
    char buffer[16];
    // Writes the zero-padded year-month-day form a date input takes: month 3 and day 9 become "03"
    // and "09".
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", Year, Month, Day);
    value = buffer;
    return true;
}

std::string TTIWDatePicker::RenderHTML() const {
    std::string value;
    // The input shows what the picker would post, and only a picker that has a value is marked
    // required.
    PostedValue(value);
    // A required date input offers no way to clear it.
    return "<input type=\"date\"" + CommonAttributes() + Attribute("name", Name()) + Attribute("value", value) +
           (value.empty() ? "" : " required") + Disabled(*this) + ">";
}

void TTIWDatePicker::ApplyPostedValue(const std::string& value) {
    // A picker cannot be emptied: an empty or broken post keeps the date.
    if (value.size() != 10 || value[4] != '-' || value[7] != '-') return;
    // Each part must parse as a number and form a real day through TryEncodeDate. A well-formed
    // but impossible day leaves Year, Month and Day as they were, and the three are only ever set
    // together.
    int y = 0, m = 0, d = 0;
    TDateTime unused = 0;
    if (TryStrToInt(value.substr(0, 4), y) && TryStrToInt(value.substr(5, 2), m) && TryStrToInt(value.substr(8, 2), d) &&
        TryEncodeDate(y, m, d, unused)) {
        Year = y;
        Month = m;
        Day = d;
    }
}

}  // namespace ks
