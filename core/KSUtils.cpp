/*
 * Builds the HTML fragments of the pages' lists, field rows and buttons, and gathers the helpers
 * the pages share for drop-downs, list boxes, captions, dates, times, text and pictures. Each
 * builder escapes every text for the place it lands in: Text for element content, Address for tel:
 * and mailto: links, and JsInHrefEscape for words passed to the navigation scripts. The routines
 * that shorten text count UTF-8 code points through CharacterCount and PrefixBytes, so a cut never
 * splits a character. The picture routines check a file's header before taking a turn of picture
 * work for the request's owner, and keep that turn until the output is written.
 */
#include "core/KSUtils.h"

#include <iostream>
#include <random>
#include <set>

#include "core/UserSessionUnit.h"
#include "platform/graphics/Graphics.h"

namespace ks {

namespace {

// ---------------------------------------------------------------- escaping
//
// Each text goes through the escape of the place it lands in. Plain texts
// (letters, digits, blanks and punctuation other than & < > " ') come out
// unchanged, so the markup is what the templates' styles and scripts expect.

std::string Text(const std::string& s) { return HtmlEscape(s); }

// A telephone number or e-mail address in href="tel:..." / "mailto:...":
// percent-encodes what would end the attribute, change the address's meaning
// (%, ?, #) or is not printable; keeps + @ . - ( ) blanks and the like as
// they are.
std::string Address(const std::string& s) {
    // Upper-case hex digits; each encoded byte becomes % and its two digits, e.g. '#' (0x23) gives
    // "%23".
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // Bytes of 0x80 and above pass unchanged, so the UTF-8 of a non-ASCII address stays whole.
        const bool encode = c < 0x20 || c == 0x7F || c == '%' || c == '"' || c == '\'' || c == '<' || c == '>' ||
                            c == '&' || c == '#' || c == '?' || c == '\\' || c == '`' || c == '^' || c == '{' ||
                            c == '}' || c == '|' || c == '[' || c == ']';
        if (encode) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string NavigateHref(const std::string& word) {
    // The word is escaped for a JavaScript string inside an attribute, so a quote in it cannot end
    // the call or the href.
    return "javascript:navigateFunc('" + JsInHrefEscape(word) + "');";
}

// A link that sends word; small links and captions share this form.
std::string NavigateLink(const std::string& word, const std::string& text) {
    return "<a href=\"" + NavigateHref(word) + "\">" + Text(text) + "</a>";
}

// ---------------------------------------------------------------- characters

// Byte length of the first n characters (code points) of a UTF-8 text.
size_t PrefixBytes(const std::string& s, int n) {
    size_t i = 0;
    // A byte whose top bits are not 10 starts a code point, and the offset of the n-th such start
    // is returned. E.g. "héllo" with n 2: h at 0 and é at 1 are counted, é's second byte is
    // skipped, and the l at 3 returns 3. Asking for more characters than the text has gives its
    // whole size.
    for (int count = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n)
                return i;
            ++count;
        }
    }
    return i;
}

// Only lead bytes are counted, so "é", two bytes, counts as one.
size_t CharacterCount(const std::string& s) {
    size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string SelectedKey(const TIWComboBox* combo, const std::string& otherwise) {
    // A combo that is not shown in the page reads as unselected, as does an index outside the
    // items.
    if (!combo || !combo->IsVisibleInPage())
        return otherwise;
    const int index = combo->ItemIndex;
    if (index < 0 || index >= combo->Items.Count())
        return otherwise;
    return combo->Items.Names(index);
}

// The whole text of the selected item ("" without a selection).
std::string SelectedText(const TIWComboBox* combo) {
    // Unlike SelectedKey, this does not check whether the combo is shown.
    if (!combo || combo->ItemIndex < 0 || combo->ItemIndex >= combo->Items.Count())
        return "";
    return combo->Items[combo->ItemIndex];
}

}  // namespace

// ---------------------------------------------------------------- builders

std::string BuildListItem(const std::string& caption, const std::string& id, const std::string& smallText) {
    std::string html = "<li class=\"arrow\">";
    // The small text, when given, goes before the caption, and both links send the same id.
    if (!smallText.empty())
        html += "<small>" + NavigateLink(id, smallText) + "</small>";
    html += NavigateLink(id, caption) + "</li>";
    return html;
}

std::string BuildDoubleRowItem(const std::string& caption, const std::string& id, const std::string& smallText,
                               const std::string& secondCaption) {
    std::string html = "<li class=\"doubleRow\">";
    if (!smallText.empty())
        html += "<small>" + NavigateLink(id, smallText) + "</small>";
    // Both captions link to the same id as the small text.
    html += NavigateLink(id, caption) + NavigateLink(id, secondCaption) + "</li>";
    return html;
}

std::string BuildConfirmListItem(const std::string& caption, const std::string& id, const std::string& smallText,
                                 const std::string& question) {
    // One href serves both links; the question and the id are each escaped as a script string.
    const std::string href =
        "javascript:confirmNavigateFunc('" + JsInHrefEscape(question) + "', '" + JsInHrefEscape(id) + "');";
    return "<li class=\"arrow\"><small><a href=\"" + href + "\">" + Text(smallText) + "</a></small><a href=\"" + href +
           "\">" + Text(caption) + "</a></li>";
}

std::string BuildFieldRow(const std::string& caption, int kind, const TField& field) {
    // A null field or a value of only blanks gives no row at all, so an empty field takes no space
    // in the list.
    if (field.IsNull())
        return "";
    const std::string value = field.AsString();
    if (Trim(value).empty())
        return "";
    // The blank label is markup and goes in unescaped; escaping it would show "&nbsp;" as text.
    std::string html = "<li><h3>" + (caption == FIELD_LABEL_BLANK ? caption : Text(caption)) + "</h3>";
    // Kinds follow FIELD_TEL to FIELD_TEXT; any other kind leaves a row with only the heading.
    switch (kind) {
        case 0: html += "<a href=\"tel:" + Address(value) + "\">" + Text(value) + "</a>"; break;
        case 1: html += "<a href=\"mailto:" + Address(value) + "\">" + Text(value) + "</a>"; break;
        // The value is both the word sent and the text shown.
        case 2: html += NavigateLink(value, value); break;
        case 3: html += "<span>" + Text(value) + "</span>"; break;
        default: break;
    }
    return html + "</li>";
}

std::string BrToCR(const std::string& text) {
    static const std::string kBr = "<br>";
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // Each exact, case-sensitive "<br>" becomes one carriage return, e.g. "a<br>b<br>" gives
    // "a\rb\r"; "<BR>" or "<br/>" stay as they are.
    for (size_t hit; (hit = text.find(kBr, pos)) != std::string::npos; pos = hit + kBr.size()) {
        out.append(text, pos, hit - pos);
        out += '\r';
    }
    out.append(text, pos, std::string::npos);
    return out;
}

void RenderButtonTag(const std::string& name, std::string& value) {
    const auto link = [](const std::string& word, const std::string& attributes, const std::string& caption) {
        return "<a href=\"" + NavigateHref(word) + "\"" + attributes + ">" + caption + "</a>";
    };
    const auto confirmLink = [](const std::string& question, const std::string& word, const std::string& caption) {
        return "<a href=\"javascript:confirmNavigateFunc('" + JsInHrefEscape(question) + "','" + JsInHrefEscape(word) +
               "');\" id=\"fwdButton\">" + caption + "</a>";
    };
    // The captions here are fixed literals and go in unescaped; a name that matches none of these
    // branches leaves value as it was.
    if (name == "BackButton")
        value = link(ACTION_BACK, " id=\"backButton\"", "");
    else if (name == "HomeButton")
        value = link(ACTION_HOME, " id=\"homeButton\" ", "");
    else if (name == "TotalButton")
        value = link(ACTION_TOTALS, " id=\"fwdButton\"", "Totals");
    else if (name == "ReportButton")
        value = link("fwdButton", " id=\"fwdButton\"", "Reports");
    else if (name == "NewButton")
        value = link(ACTION_NEW, " id=\"fwdButton\"", "New");
    else if (name == "DeleteCrewMasterButton")
        value = confirmLink(QUESTION_DELETE_CREW, ACTION_DELETE, "Delete Crew");
    else if (name == "DeleteGeneralButton" || name == "DeleteButton")
        value = confirmLink(QUESTION_DELETE_RECORD, ACTION_DELETE_GENERAL, "Delete");
    else if (name == "DeleteAllButton")
        value = confirmLink(QUESTION_DELETE_ALL, ACTION_DELETE_ALL, "Delete All");
    else if (name == "RefreshButton")
        value = link("refresh:", " id=\"fwdButton\"", "Refresh");
    else if (name == "FilterButton")
        value = link(ACTION_FILTER, " id=\"fdwButton\"", "Filter");
    else if (name == "SaveButton")
        value = link(ACTION_SAVE, " id=\"fwdButton\"", "Save");
    else if (name == "ReportsButton")
        value = link(ACTION_REPORTS, " id=\"fwdButton\"", "Reports");
}

// ---------------------------------------------------------------- utilities

TDateTime SafeEncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    // An impossible date, such as month 13 or day 31 of a 30-day month, makes TryEncodeDate fail,
    // and the caller gets an exception instead of a zero date.
    if (!TryEncodeDate(year, month, day, result))
        throw Exception("Invalid date");
    return result;
}

std::string ItemKey(const std::string& item) {
    // Only the first '=' splits, so "a=b=c" gives "a".
    const size_t eq = item.find('=');
    return eq == std::string::npos ? item : item.substr(0, eq);
}

std::string SelectedKeyOrZero(const TIWComboBox* combo) { return SelectedKey(combo, "0"); }
std::string SelectedKeyOrEmpty(const TIWComboBox* combo) { return SelectedKey(combo, ""); }
std::string SelectedKeyOrMinusOne(const TIWComboBox* combo) { return SelectedKey(combo, "-1"); }

// The selection is read through the "-1" fallback, so an unshown combo, one without a selection
// and one whose selected key is "-1" all count as unselected.
bool ComboHasSelection(const TIWComboBox* combo) { return SelectedKeyOrMinusOne(combo) != "-1"; }

bool EditHasText(const TIWEdit* edit) { return edit && !edit->Text.empty(); }

namespace {

bool LabelFocuses(const TIWControl* control) {
    // The kinds of control a caption can focus; any other kind ends the run of fields that follows
    // a label.
    return dynamic_cast<const TIWEdit*>(control) || dynamic_cast<const TIWMemo*>(control) ||
           dynamic_cast<const TIWComboBox*>(control) || dynamic_cast<const TIWListbox*>(control) ||
           dynamic_cast<const TTIWDatePicker*>(control);
}

}  // namespace

void TieCaptions(TIWAppForm* page) {
    std::set<const TIWControl*> captioned;
    // Fields already focused by some label are gathered first, so no field ever gets a second
    // caption.
    for (const TIWControl* control : page->Controls())
        if (const auto* label = dynamic_cast<const TIWLabel*>(control); label && label->FocusControl)
            captioned.insert(label->FocusControl);
    for (TIWControl* control : page->Controls()) {
        const auto* region = dynamic_cast<const TIWRegion*>(control);
        if (region == nullptr) continue;
        const std::vector<TIWControl*>& children = region->Children();
        // The last child is never taken as a caption, since a caption needs at least one child
        // after it.
        for (size_t i = 0; i + 1 < children.size(); ++i) {
            auto* label = dynamic_cast<TIWLabel*>(children[i]);
            // Labels already tied, labels that act on a click and blank labels keep their state.
            if (label == nullptr || label->FocusControl || label->OnAsyncClick || Trim(label->Caption).empty())
                continue;
            // The first shown field of the fields that follow (a list that a
            // typed entry stands in for is hidden), else the first of them.
            TIWControl* field = nullptr;
            // E.g. label, hidden drop-down, shown edit: the edit is chosen; label and hidden
            // drop-down alone: the drop-down is chosen.
            for (size_t j = i + 1; j < children.size() && LabelFocuses(children[j]); ++j) {
                if (field == nullptr) field = children[j];
                if (children[j]->Visible) {
                    field = children[j];
                    break;
                }
            }
            // A field that another caption already holds keeps that caption, and this label stays
            // untied.
            if (field && !captioned.count(field)) {
                label->FocusControl = field;
                captioned.insert(field);
            }
        }
    }
}

void NameFieldParts(const std::string& caption, std::initializer_list<std::pair<TIWControl*, const char*>> parts) {
    // E.g. "Start Time:*" loses ":*", and its hour field is named "Start Time hour".
    std::string name = caption;
    while (!name.empty() && (name.back() == ':' || name.back() == '*' || name.back() == ' ')) name.pop_back();
    // Null fields are skipped.
    for (const auto& [field, part] : parts)
        if (field) field->AriaLabel = name + " " + part;
}

void SelectFirstItem(TIWComboBox* combo) {
    if (combo && combo->Items.Count() > 0)
        combo->ItemIndex = 0;
}

void SelectStoredValue(TIWComboBox* combo, const std::string& value) {
    // Cleared first, so a value that matches no item leaves the combo without a selection.
    combo->ItemIndex = -1;
    for (int i = 0; i < combo->Items.Count(); ++i) {
        const std::string& item = combo->Items[i];
        // For an item without "=", find gives npos and substr takes the whole text, so both tests
        // compare the whole item.
        if (SameText(item.substr(0, item.find('=')), value) || SameText(item, value)) {
            combo->ItemIndex = i;
            return;
        }
    }
}

void FillYearItems(TIWComboBox* years, int firstYear) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Now(), year, month, day);
    years->Items.Clear();
    years->ItemIndex = -1;
    // E.g. with the current year Y and firstYear Y-2 the items are Y+1, Y, Y-1, Y-2; a firstYear
    // above Y+1 leaves the list empty.
    for (int y = year + 1; y >= firstYear; --y) years->Items.Add(IntToStr(y));
}

void SelectYearItem(TIWComboBox* years, int year) {
    const std::string text = IntToStr(year);
    int at = 0;
    // Walks the newest-first list until the first listed year below the wanted one; items that are
    // not numbers are stepped over.
    while (at < years->Items.Count()) {
        int listed = 0;
        if (years->Items[at] == text) {
            years->ItemIndex = at;
            return;
        }
        if (TryStrToInt(years->Items[at], listed) && listed < year) break;
        ++at;
    }
    // E.g. items 30, 20, 10 and year 15: the loop stops at 10, index 2, and the list becomes 30,
    // 20, 15, 10. A year below all of them goes to the end.
    years->Items.Insert(at, text);
    years->ItemIndex = at;
}

int TypedItemIndex(const TIWComboBox* combo, const std::string& typed) {
    // A typed entry may carry UTF-8 no-break spaces where the item has blanks.
    const std::string text = StringReplaceAll(typed, "\xC2\xA0", " ");
    for (int i = 0; i < combo->Items.Count(); ++i)
        if (SameText(combo->Items[i], text)) return i;
    return -1;
}

void CopyThroughStream(const TStringList& source, TStringList& destination) {
    // Assigning a list to itself is skipped; otherwise destination takes all of source's items.
    if (&source != &destination)
        destination = source;
}

TStringList GetSelectedItems(const TIWListbox* listBox) {
    TStringList result;
    if (!listBox)
        return result;
    const int count = listBox->Items.Count();
    for (int i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(i);
        // A list that tracks no selection flags reports its ItemIndex.
        const bool selected = listBox->Selected.empty() ? i == listBox->ItemIndex
                                                        : at < listBox->Selected.size() && listBox->Selected[at];
        if (selected)
            result.Add(at < listBox->ItemKeys.size() ? Trim(listBox->ItemKeys[at]) : std::string());
    }
    return result;
}

TDateTime CombosToTime(const TIWComboBox* hourCombo, const TIWComboBox* minuteCombo, const TIWComboBox* amPmCombo) {
    // Read as a 12-hour clock: 12 becomes 0, and the second AM/PM item adds 12. E.g. "12" with
    // index 1 gives 12, "12" with index 0 gives 0, and "3" with index 1 gives 15. A null AM/PM
    // combo reads as AM.
    int hour = StrToInt(SelectedText(hourCombo));
    if (hour == 12)
        hour = 0;
    if (amPmCombo && amPmCombo->ItemIndex == 1)
        hour += 12;
    const int minute = StrToInt(SelectedText(minuteCombo));
    return EncodeTime(hour, minute, 0, 0);
}

TDateTime ParseTimeText(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits on single blanks, and runs of blanks give no empty parts; the last pass sets start
    // past the end, which ends the loop.
    while (start <= text.size()) {
        size_t blank = text.find(' ', start);
        if (blank == std::string::npos)
            blank = text.size();
        if (blank > start)
            parts.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    const auto part = [&parts](size_t i) -> const std::string& {
        if (i >= parts.size())
            throw EStringListError("List index out of bounds (" + std::to_string(i) + ")");
        return parts[i];
    };
    // Expects hour, separator, minute and marker, e.g. "3 : 45 PM" gives parts 3, :, 45, PM and
    // the time 15:45; part 1 is never read. Fewer than four parts raise EStringListError, and any
    // marker other than "PM" reads as AM.
    int hour = StrToInt(part(0));
    if (hour == 12)
        hour = 0;
    if (part(3) == "PM")
        hour += 12;
    const int minute = StrToInt(part(2));
    return EncodeTime(hour, minute, 0, 0);
}

std::string ValueUnlessBlank(const std::string& value, const std::string& blankMarker, const std::string& def) {
    // Blanks around the value count only for the comparison; a value that is not the marker comes
    // back untrimmed.
    return Trim(value) == blankMarker ? def : value;
}

std::string MakeSafeFileName(const std::string& text) {
    static const std::string kUnsafe = "/\\:?*\"| \t\n\r";
    // A run of unsafe characters becomes one blank followed by asterisks,
    // which are then dropped.
    std::string replaced = text;
    for (size_t i = 0; i < replaced.size(); ++i) {
        if (kUnsafe.find(replaced[i]) == std::string::npos)
            continue;
        // E.g. "a: b": the colon becomes a blank, and the blank after it follows a blank so it
        // becomes an asterisk, giving "a *b" and then "a b".
        const bool afterGap = i > 0 && (replaced[i - 1] == ' ' || replaced[i - 1] == '*');
        replaced[i] = afterGap ? '*' : ' ';
    }
    std::string kept;
    kept.reserve(replaced.size());
    for (char c : replaced)
        if (c != '*')
            kept += c;
    kept = Trim(kept);
    return kept.empty() ? "__" : kept;
}

std::string AbbreviateText(const std::string& text, int n) {
    // Keeps n characters and adds "...", so "abcdef" with n 4 gives "abcd..."; a negative n gives
    // just "...".
    if (static_cast<int64_t>(CharacterCount(text)) <= n)
        return text;
    return text.substr(0, PrefixBytes(text, std::max(n, 0))) + "...";
}

std::string TruncateWithEllipsis(const std::string& text, int n) {
    if (static_cast<int64_t>(CharacterCount(text)) <= n)
        return text;
    // The dots count within n: "abcdef" with n 4 gives "a...", while an n below 3 gives the first
    // n characters without dots.
    if (n < 3)  // no room for the dots
        return text.substr(0, PrefixBytes(text, std::max(n, 0)));
    return text.substr(0, PrefixBytes(text, n - 3)) + "...";
}

std::string RandomDigits() {
    thread_local std::mt19937 generator{std::random_device{}()};
    // Six draws of 0 to 98 are joined in decimal without padding, so the text has 6 to 12 digits.
    std::uniform_int_distribution<int> draw(0, 98);
    std::string digits;
    for (int i = 0; i < 6; ++i)
        digits += std::to_string(draw(generator));
    return digits;
}

// ---------------------------------------------------------------- pictures

TThumbnailSize ThumbnailSize(int width, int height) {
    if (width <= 0 || height <= 0)
        throw EInvalidGraphic("Cannot scale a picture of width " + std::to_string(width) + " and height " +
                              std::to_string(height));
    // 64-bit products keep w * 100 from overflowing for large sides.
    const int64_t w = width, h = height;
    int64_t newWidth, newHeight;
    // The longer side becomes 100, e.g. 400 by 300 gives 100 by 300*100/400 = 75; a square gives
    // 100 by 100, and 1 by 1000 gives 0 for the width, which is raised to 1.
    if (w <= h) {
        newHeight = kThumbnailSide;
        newWidth = w * kThumbnailSide / h;
    } else {
        newWidth = kThumbnailSide;
        newHeight = h * kThumbnailSide / w;
    }
    // A side that would vanish keeps one pixel.
    return {static_cast<int>(std::max<int64_t>(newWidth, 1)), static_cast<int>(std::max<int64_t>(newHeight, 1))};
}

std::string PictureOwner(const TIWApplication& app) {
    // Session data that is not a TIWUserSession, or the lack of a signed-in user, falls back to
    // the session's id.
    const auto* session = dynamic_cast<const TIWUserSession*>(app.Data.get());
    if (app.AuthenticatedUserId != 0 && session)
        return "user " + std::to_string(session->CompanyID) + "/" + std::to_string(session->UserID);
    return "session " + app.SessionId();
}

std::string PictureOwner() {
    const TIWApplication* app = WebApplication();
    return app ? PictureOwner(*app) : std::string();
}

bool ConvertToJpeg(const std::string& sourceFile, const std::string& destFile) {
    // One turn of picture work from the read to the written file: the
    // bitmap is the memory the turns bound. A file refused from its header
    // asks for none.
    CheckPictureFile(sourceFile);
    // The turn is a local, so it spans the load and the save below.
    const TPictureWork turn(PictureOwner());
    const TBitmap bitmap = LoadPictureFromFile(sourceFile);
    SaveJpegToFile(bitmap, destFile);
    // Every path that reaches this line returns true.
    return true;
}

void LogFileFailure(const std::string& path, const std::string& what) {
    // One line per failure, flushed by endl.
    std::cerr << "kestrane: " << path << ": " << what << std::endl;
}

bool MakeJpegThumbnail(const std::string& sourceFile, const std::string& destFile) {
    // A camera picture need not be decoded whole for a thumbnail; the size
    // still follows the picture's own.
    CheckPictureFile(sourceFile);
    const TPictureWork turn(PictureOwner());
    const TReducedPicture picture = LoadPictureAtLeast(sourceFile, kThumbnailSide);
    // The size comes from the picture's full width and height rather than the bitmap, which may be
    // reduced, so the thumbnail has the same shape either way.
    const TThumbnailSize size = ThumbnailSize(picture.FullWidth, picture.FullHeight);
    SaveJpegToFile(StretchBitmap(picture.Bitmap, size.Width, size.Height), destFile);
    return true;
}

}  // namespace ks
