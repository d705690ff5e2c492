// The HTML builders, button tags and small utilities of KSUtils.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

#include "core/KSUtils.h"

namespace ks {
namespace {

// ---------------------------------------------------------------- a reader like the browser's

std::string Utf8(uint32_t cp) {
    // Builds the UTF-8 bytes of a code point in one, two or three bytes, so the decoders below can
    // add what a reference or an escape names; for example 0xE9 gives 0xC3 (0xC0 | 233 >> 6 = 0xC0
    // | 3) followed by 0xA9 (0x80 | 233 & 0x3F = 0x80 | 0x29), the two bytes the tests write for
    // é.
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Character references as the HTML parser reads them (the forms an escaper
// writes).
std::string HtmlDecode(const std::string& s) {
    // The five named references are tried first, each as an exact prefix at the current '&'. Any
    // other name falls through and is copied as plain text.
    static const std::pair<const char*, const char*> kNamed[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            bool done = false;
            for (const auto& [entity, text] : kNamed)
                if (s.compare(i, std::strlen(entity), entity) == 0) {
                    out += text;
                    i += std::strlen(entity);
                    done = true;
                    break;
                }
            if (done)
                continue;
            // A numeric reference needs a ';' somewhere after the '&'. std::stoul reads digits
            // only up to the first character that is not one, so the overlong substring still
            // yields just the number before the ';'.
            const size_t semi = s.find(';', i);
            if (s.compare(i, 2, "&#") == 0 && semi != std::string::npos) {
                // "&#x" or "&#X" switches to base 16, and the digits then start one character
                // later (offset 3 instead of 2).
                const bool hex = s[i + 2] == 'x' || s[i + 2] == 'X';
                out += Utf8(static_cast<uint32_t>(std::stoul(s.substr(i + (hex ? 3 : 2), semi - i), nullptr, hex ? 16 : 10)));
                i = semi + 1;
                continue;
            }
        }
        // Reached for every ordinary byte and for any '&' that matched no named or numeric form,
        // which is copied literally.
        out += s[i++];
    }
    return out;
}

// Turns each %XY with two hex digits into the byte 0xXY. A '%' that lacks two hex digits after it
// stays as it is, the way a browser leaves malformed escapes alone.
std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            // The two characters after '%' are read in base 16; i then skips them so the loop's
            // ++i lands on the next unread byte.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A script's single-quoted string literals, read as JavaScript reads them;
// the script with each literal replaced by $ tells whether the call kept
// its shape.
struct Script {
    // The script text outside the literals, with each literal replaced by "$", or by "<unclosed>"
    // when no closing quote was found, so that comparing shapes shows whether a value broke out of
    // its literal.
    std::string shape;
    // The decoded value of each literal, in the order the literals appear in the script.
    std::vector<std::string> strings;
};

// Walks the script once: text outside quotes goes into the shape, and each single-quoted literal
// is decoded into strings.
Script ReadScript(const std::string& script) {
    Script r;
    for (size_t i = 0; i < script.size();) {
        if (script[i] != '\'') {
            r.shape += script[i++];
            continue;
        }
        std::string value;
        ++i;
        bool closed = false;
        while (i < script.size()) {
            const char c = script[i++];
            if (c == '\'') {
                closed = true;
                break;
            }
            // Ordinary characters go straight into the value; a backslash that is the last
            // character of the script is kept as a plain character.
            if (c != '\\' || i >= script.size()) {
                value += c;
                continue;
            }
            const char e = script[i++];
            switch (e) {
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case 't': value += '\t'; break;
                case 'x':
                    value += Utf8(static_cast<uint32_t>(std::stoul(script.substr(i, 2), nullptr, 16)));
                    i += 2;
                    break;
                case 'u':
                    value += Utf8(static_cast<uint32_t>(std::stoul(script.substr(i, 4), nullptr, 16)));
                    i += 4;
                    break;
                default: value += e; break;
            }
        }
        // An unclosed literal still records its value, but the shape then cannot equal an expected
        // shape made of "$" marks.
        r.shape += closed ? "$" : "<unclosed>";
        r.strings.push_back(value);
    }
    return r;
}

// Each link of the HTML: its address and its text, as the browser sees them.
struct Link {
    // The value of the double-quoted href, read after entity decoding as the browser reads
    // attributes; RunLink then works on this form.
    std::string href;  // entities decoded
    std::string text;  // entities decoded
    // The link text exactly as it appears in the markup, before entity decoding.
    std::string rawText;
};

std::vector<Link> ReadLinks(const std::string& html) {
    std::vector<Link> links;
    // Matches only links whose href is the first attribute and is double-quoted, and whose text
    // contains no '<'. A raw tag leaking into link text therefore drops that link and changes the
    // count the tests check.
    static const std::regex kLink("<a href=\"([^\"]*)\"[^>]*>([^<]*)</a>");
    for (std::sregex_iterator it(html.begin(), html.end(), kLink), end; it != end; ++it)
        links.push_back({HtmlDecode((*it)[1]), HtmlDecode((*it)[2]), (*it)[2]});
    return links;
}

// What a javascript: link runs: the address parser drops tabs and line
// breaks, then the script is percent-decoded.
Script RunLink(const Link& link) {
    // The browser's steps in order: the entities were already decoded by ReadLinks, then tabs and
    // line breaks are dropped, then the part after "javascript:" is percent-decoded, and only then
    // are the JavaScript literals read.
    const std::string scheme = "javascript:";
    EXPECT_EQ(link.href.compare(0, scheme.size(), scheme), 0) << link.href;
    std::string address;
    // Removing tab, CR and LF before percent-decoding means an encoded tab (%09) survives into the
    // script while a raw one would vanish.
    for (char c : link.href)
        if (c != '\t' && c != '\n' && c != '\r')
            address += c;
    return ReadScript(PercentDecode(address.substr(scheme.size())));
}

// Builds a data set with exactly one row in which every column is a string field. A nullptr value
// becomes a null field rather than an empty string.
std::unique_ptr<TClientDataSet> OneRow(const std::vector<std::pair<std::string, const char*>>& columns) {
    std::vector<std::string> names;
    std::vector<TFieldType> types;
    std::vector<std::vector<std::optional<std::string>>> rows(1);
    for (const auto& [name, value] : columns) {
        names.push_back(name);
        types.push_back(TFieldType::ftString);
        rows[0].push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    return std::make_unique<TClientDataSet>(names, types, std::move(rows));
}

// ---------------------------------------------------------------- builders

TEST(Builders, PlainTextsGiveTheDocumentedHtml) {
    struct Case {
        std::string built, expected;
    };
    // The key becomes the argument of navigateFunc. A non-empty third text adds a <small> link
    // with the same key before the main link. BuildConfirmListItem emits the <small> link even
    // when that text is empty and passes its question as the first argument of
    // confirmNavigateFunc.
    const Case cases[] = {
        {BuildListItem("Job 100 - Main St.", "100", ""),
         R"(<li class="arrow"><a href="javascript:navigateFunc('100');">Job 100 - Main St.</a></li>)"},
        {BuildListItem("Smith, John", "open:17", "3/5/2024 (8.5 hrs)"),
         R"(<li class="arrow"><small><a href="javascript:navigateFunc('open:17');">3/5/2024 (8.5 hrs)</a></small>)"
         R"(<a href="javascript:navigateFunc('open:17');">Smith, John</a></li>)"},
        {BuildDoubleRowItem("First", "7", "", "Second"),
         R"(<li class="doubleRow"><a href="javascript:navigateFunc('7');">First</a>)"
         R"(<a href="javascript:navigateFunc('7');">Second</a></li>)"},
        {BuildDoubleRowItem("First", "7", "small", "Second"),
         R"(<li class="doubleRow"><small><a href="javascript:navigateFunc('7');">small</a></small>)"
         R"(<a href="javascript:navigateFunc('7');">First</a><a href="javascript:navigateFunc('7');">Second</a></li>)"},
        {BuildConfirmListItem("Crew 1", "delete:5", "", QUESTION_DELETE_CREW),
         R"(<li class="arrow"><small><a href="javascript:confirmNavigateFunc('Delete this crew?', 'delete:5');"></a></small>)"
         R"(<a href="javascript:confirmNavigateFunc('Delete this crew?', 'delete:5');">Crew 1</a></li>)"},
        {BuildConfirmListItem("Report.pdf", "delete:Report.pdf", "12 KB", QUESTION_DELETE_RECORD),
         R"(<li class="arrow"><small><a href="javascript:confirmNavigateFunc('Do you want to delete this record?', 'delete:Report.pdf');">12 KB</a></small>)"
         R"(<a href="javascript:confirmNavigateFunc('Do you want to delete this record?', 'delete:Report.pdf');">Report.pdf</a></li>)"},
    };
    // Expected HTML is compared byte for byte, so any change in spacing, attribute order or
    // escaping fails here.
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

TEST(Builders, FieldRows) {
    // Besides ordinary values, "Blanks" holds only spaces, "Nothing" is null and "Leading" starts
    // with a space.
    const auto data = OneRow({{"Phone", "+1 (555) 123-4567"},
                              {"Email", "jo.doe+site@example.com"},
                              {"Code", "C-100"},
                              {"Name", "Acme Paving, Inc."},
                              {"Blanks", "   "},
                              {"Nothing", nullptr},
                              {"Leading", " 555-0100"}});
    struct Case {
        const char* caption;
        int kind;
        const char* column;
        std::string expected;
    };
    // Kind 0 makes a tel: link, 1 a mailto: link, 2 a navigateFunc link and 3 a span; kind 9 keeps
    // only the caption. The caption is escaped ("&amp;" shows up as "&amp;amp;") and
    // FIELD_LABEL_BLANK becomes &nbsp;. A blank or null value yields an empty string for the whole
    // row, while a leading space is kept in both href and text.
    const Case cases[] = {
        {"Phone", 0, "Phone", R"(<li><h3>Phone</h3><a href="tel:+1 (555) 123-4567">+1 (555) 123-4567</a></li>)"},
        {"Email", 1, "Email", R"(<li><h3>Email</h3><a href="mailto:jo.doe+site@example.com">jo.doe+site@example.com</a></li>)"},
        {"Job", 2, "Code", R"(<li><h3>Job</h3><a href="javascript:navigateFunc('C-100');">C-100</a></li>)"},
        {"Name", 3, "Name", R"(<li><h3>Name</h3><span>Acme Paving, Inc.</span></li>)"},
        {"Name", 9, "Name", R"(<li><h3>Name</h3></li>)"},
        {FIELD_LABEL_BLANK.c_str(), 3, "Name", R"(<li><h3>&nbsp;</h3><span>Acme Paving, Inc.</span></li>)"},
        {"&amp;", 3, "Name", R"(<li><h3>&amp;amp;</h3><span>Acme Paving, Inc.</span></li>)"},
        {"Phone", 0, "Blanks", ""},
        {"Phone", 3, "Nothing", ""},
        {"Phone", 0, "Leading", R"(<li><h3>Phone</h3><a href="tel: 555-0100"> 555-0100</a></li>)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildFieldRow(c.caption, c.kind, data->FieldByName(c.column)), c.expected) << c.column << " " << c.kind;
}

TEST(Builders, BrToCR) {
    // Only the exact lowercase "<br>" becomes "\r". "<BR>", "<Br>", "<br/>" and an unterminated
    // "<br" pass through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"one<br>two<br><br>", "one\rtwo\r\r"}, {"<BR> and <Br>", "<BR> and <Br>"}, {"<br/>", "<br/>"}, {"", ""}, {"<br", "<br"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(BrToCR(in), out) << in;
}

TEST(Builders, MarkupInTextsIsShownNotRun) {
    const std::string caption = "<b>Tom & Jerry</b> \"quoted\" 'single'";
    // Seven links are expected: three from the double-row item with small text (small, first,
    // second), two from the list item and two from the confirm item.
    const std::string html = BuildDoubleRowItem(caption, "1", caption, caption) + BuildListItem(caption, "1", caption) +
                             BuildConfirmListItem(caption, "1", caption, "Sure?");
    // No raw "<b>" in the output means the caption was escaped rather than inserted as markup.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    const std::vector<Link> links = ReadLinks(html);
    ASSERT_EQ(links.size(), 7u);
    for (const Link& link : links)
        EXPECT_EQ(link.text, caption);

    const auto row = OneRow({{"Name", "<script>alert(1)</script>"}});
    const std::string field = BuildFieldRow("<i>Name</i>", 3, row->FieldByName("Name"));
    EXPECT_EQ(field.find("<script>"), std::string::npos);
    EXPECT_EQ(field.find("<i>"), std::string::npos);
    // Decoding the whole row once gives back the original markup, so each text was escaped exactly
    // once, neither left raw nor escaped twice.
    EXPECT_EQ(HtmlDecode(field), "<li><h3><i>Name</i></h3><span><script>alert(1)</script></span></li>");
}

// Words that would end the string, the attribute or (percent-decoded) the
// script arrive in the browser's function exactly as given.
TEST(Builders, WordsReachTheBrowserFunctionIntact) {
    // The words cover a single quote, a percent-encoded quote, a double quote, a backslash before
    // a quote, a closing tag, a tab, a literal "%" with "&", and non-ASCII bytes next to quotes.
    // Each must survive the entity, percent and JavaScript decoding steps.
    const std::string words[] = {"O'Brien", "%27);alert(1);//", "a\"b", "back\\slash'", "</a><b>", "tab\there", "50% & more",
                                 "caf\xC3\xA9 'x'"};
    for (const std::string& word : words) {
        std::vector<Link> links = ReadLinks(BuildListItem("c", word, "s"));
        const auto dbl = ReadLinks(BuildDoubleRowItem("c", word, "s", "d"));
        links.insert(links.end(), dbl.begin(), dbl.end());
        const auto row = OneRow({{"Code", word.c_str()}});
        const auto field = ReadLinks(BuildFieldRow("Code", 2, row->FieldByName("Code")));
        ASSERT_EQ(field.size(), 1u) << word;
        EXPECT_EQ(field[0].text, word);
        links.insert(links.end(), field.begin(), field.end());
        // Six links: two from the list item (small text "s" plus main), three from the double-row
        // item and one from the field row.
        ASSERT_EQ(links.size(), 6u) << word;
        for (const Link& link : links) {
            const Script run = RunLink(link);
            // Shape "navigateFunc($);" shows that the word stayed inside a single literal and
            // added no code, and the strings check shows it decodes back to the exact word.
            EXPECT_EQ(run.shape, "navigateFunc($);") << word;
            EXPECT_EQ(run.strings, std::vector<std::string>{word}) << word;
        }
        // With empty small text the confirm item still gives two links, and both the question,
        // which also contains the word, and the key must come back intact.
        for (const Link& link : ReadLinks(BuildConfirmListItem("c", word, "", "Don't you " + word + "?"))) {
            const Script run = RunLink(link);
            EXPECT_EQ(run.shape, "confirmNavigateFunc($, $);") << word;
            EXPECT_EQ(run.strings, (std::vector<std::string>{"Don't you " + word + "?", word})) << word;
        }
    }
}

TEST(Builders, AddressesArePercentEncoded) {
    // A phone value carrying markup and '#', and an email carrying '&', a quote and a query part.
    const auto row = OneRow({{"Phone", "555\"><script>x</script> #12"}, {"Email", "a&b'c@example.com?cc=x"}});
    for (const auto& [kind, column, scheme] : {std::tuple{0, "Phone", "tel:"}, std::tuple{1, "Email", "mailto:"}}) {
        const std::string value = row->FieldByName(column).AsString();
        const std::string html = BuildFieldRow("x", kind, row->FieldByName(column));
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        const std::vector<Link> links = ReadLinks(html);
        ASSERT_EQ(links.size(), 1u) << html;
        EXPECT_EQ(links[0].text, value);
        // After entity decoding the href still contains none of these characters, so they can only
        // be present percent-encoded. Percent-decoding then must restore the scheme plus the raw
        // value.
        EXPECT_EQ(links[0].href.find_first_of("\"'<>&?#"), std::string::npos) << links[0].href;
        EXPECT_EQ(PercentDecode(links[0].href), scheme + value);
    }
}

TEST(Builders, ButtonTags) {
    // The outputs are pinned byte for byte, including the differing ids and the extra space in the
    // home button.
    const std::pair<const char*, const char*> cases[] = {
        {"BackButton", R"(<a href="javascript:navigateFunc('backButton');" id="backButton"></a>)"},
        {"HomeButton", R"(<a href="javascript:navigateFunc('homeButton');" id="homeButton" ></a>)"},
        {"TotalButton", R"(<a href="javascript:navigateFunc('totalsButton');" id="fwdButton">Totals</a>)"},
        {"ReportButton", R"(<a href="javascript:navigateFunc('fwdButton');" id="fwdButton">Reports</a>)"},
        {"NewButton", R"(<a href="javascript:navigateFunc('newButton');" id="fwdButton">New</a>)"},
        {"DeleteCrewMasterButton",
         R"(<a href="javascript:confirmNavigateFunc('Delete this crew?','deleteButton');" id="fwdButton">Delete Crew</a>)"},
        {"DeleteGeneralButton",
         R"(<a href="javascript:confirmNavigateFunc('Do you want to delete this record?','deleteButton');" id="fwdButton">Delete</a>)"},
        {"DeleteAllButton",
         R"(<a href="javascript:confirmNavigateFunc('Do you want to delete all?','Delete All');" id="fwdButton">Delete All</a>)"},
        {"DeleteButton",
         R"(<a href="javascript:confirmNavigateFunc('Do you want to delete this record?','deleteButton');" id="fwdButton">Delete</a>)"},
        {"RefreshButton", R"(<a href="javascript:navigateFunc('refresh:');" id="fwdButton">Refresh</a>)"},
        {"FilterButton", R"(<a href="javascript:navigateFunc('ActionFilter');" id="fdwButton">Filter</a>)"},
        {"SaveButton", R"(<a href="javascript:navigateFunc('saveButton');" id="fwdButton">Save</a>)"},
        {"ReportsButton", R"(<a href="javascript:navigateFunc('reportsButton');" id="fwdButton">Reports</a>)"},
    };
    // Starting from "untouched" shows that a known tag overwrites value completely instead of
    // appending to it.
    for (const auto& [tag, expected] : cases) {
        std::string value = "untouched";
        RenderButtonTag(tag, value);
        EXPECT_EQ(value, expected) << tag;
    }
    // The lookup is case-sensitive and does not trim, and an unknown or empty tag leaves value as
    // it was.
    for (const char* other : {"backbutton", "BACKBUTTON", "Backbutton ", "Unknown", ""}) {
        std::string value = "untouched";
        RenderButtonTag(other, value);
        EXPECT_EQ(value, "untouched") << other;
    }
}

// ---------------------------------------------------------------- controls

class Controls : public ::testing::Test {
protected:
    // The members are initialised in declaration order, and each one uses the one before it: the
    // form comes from app, the region from the form, and the combo is placed in the region so the
    // region's visibility applies to it.
    TIWApplication app;
    TIWAppForm* form = app.CreateForm<TIWAppForm>();
    TIWRegion* region = form->Create<TIWRegion>("Region");
    TIWComboBox* combo = form->Create<TIWComboBox>("Combo", region);

    // Combos made here sit directly on the form, outside the region, so only their own Visible
    // matters.
    TIWComboBox* MakeCombo(const std::string& name, std::initializer_list<std::string> items, int index) {
        auto* c = form->Create<TIWComboBox>(name);
        c->Items = TStringList(items);
        c->ItemIndex = index;
        return c;
    }
};

TEST_F(Controls, SelectedKeyNeedsASelectionInAVisibleList) {
    // The key is the text before '='. "Plain" has no '=' and so gives an empty key, and "=Empty
    // key" has an empty key.
    combo->Items = {"5=Five", "Plain", "-1=None", "=Empty key"};
    struct Case {
        const char* what;
        int index;
        bool visible, regionVisible;
        std::string zero, empty, minusOne;
        bool has;
    };
    // The three getters differ only in the fallback used when there is no usable selection: "0",
    // "" and "-1". A selected key of "-1" is returned as is, yet ComboHasSelection treats it as no
    // selection, while an empty key counts as selected. An index past the items, a hidden combo or
    // a hidden region all fall back.
    const Case cases[] = {
        {"key 5", 0, true, true, "5", "5", "5", true},
        {"plain item", 1, true, true, "", "", "", true},
        {"key -1", 2, true, true, "-1", "-1", "-1", false},
        {"empty key", 3, true, true, "", "", "", true},
        {"nothing selected", -1, true, true, "0", "", "-1", false},
        {"index past the items", 4, true, true, "0", "", "-1", false},
        {"hidden list", 0, false, true, "0", "", "-1", false},
        {"hidden region", 0, true, false, "0", "", "-1", false},
    };
    for (const Case& c : cases) {
        combo->ItemIndex = c.index;
        combo->Visible = c.visible;
        region->Visible = c.regionVisible;
        EXPECT_EQ(SelectedKeyOrZero(combo), c.zero) << c.what;
        EXPECT_EQ(SelectedKeyOrEmpty(combo), c.empty) << c.what;
        EXPECT_EQ(SelectedKeyOrMinusOne(combo), c.minusOne) << c.what;
        EXPECT_EQ(ComboHasSelection(combo), c.has) << c.what;
    }
    // A null combo takes the same fallbacks as an unselected one.
    EXPECT_EQ(SelectedKeyOrZero(nullptr), "0");
    EXPECT_EQ(SelectedKeyOrEmpty(nullptr), "");
    EXPECT_EQ(SelectedKeyOrMinusOne(nullptr), "-1");
    EXPECT_FALSE(ComboHasSelection(nullptr));
}

TEST_F(Controls, EditAndFirstItem) {
    auto* edit = form->Create<TIWEdit>("Edit");
    // A single space counts as text; only the empty string does not.
    for (const auto& [text, has] : {std::pair{"", false}, std::pair{" ", true}, std::pair{"x", true}}) {
        edit->Text = text;
        EXPECT_EQ(EditHasText(edit), has) << "'" << text << "'";
    }
    EXPECT_FALSE(EditHasText(nullptr));

    // On an empty list SelectFirstItem leaves ItemIndex at -1; once there are items it moves to 0
    // from wherever it was.
    SelectFirstItem(combo);
    EXPECT_EQ(combo->ItemIndex, -1);
    combo->Items = {"a", "b"};
    combo->ItemIndex = 1;
    SelectFirstItem(combo);
    EXPECT_EQ(combo->ItemIndex, 0);
}

TEST_F(Controls, CopyThroughStreamReplacesTheLines) {
    TStringList destination = {"old"};
    // The destination's old contents are replaced, not added to, and empty lines and name=value
    // pairs are kept.
    CopyThroughStream(TStringList{"1=One", "", "2=Two"}, destination);
    EXPECT_EQ(destination, (TStringList{"1=One", "", "2=Two"}));
    CopyThroughStream(TStringList{}, destination);
    EXPECT_EQ(destination.Count(), 0);
}

TEST_F(Controls, SelectedItemsGiveTrimmedKeysInListOrder) {
    auto* list = form->Create<TIWListbox>("List");
    list->MultiSelect = true;
    list->Items = {"Ann", "Bob", "Cy", "Di"};
    // The keys come from ItemKeys, not from the display Items, and each is trimmed of spaces and
    // tabs.
    list->ItemKeys = {" 7 ", "8", "9\t", "10"};
    list->Selected = {true, false, true, true};
    EXPECT_EQ(GetSelectedItems(list), (TStringList{"7", "9", "10"}));
    list->Selected = {false, false, false, false};
    EXPECT_EQ(GetSelectedItems(list).Count(), 0);
}

TEST_F(Controls, CombosToTime) {
    // Hour index i holds the text i + 1, so index 11 is "12"; index 12 holds the non-number "x".
    auto* hours = MakeCombo("Hour", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "x"}, -1);
    auto* minutes = MakeCombo("Minute", {"00", "05", "30", "59"}, -1);
    auto* amPm = MakeCombo("AmPm", {"AM", "PM"}, -1);
    struct Case {
        int hour, minute, amPm;
        int h, m;
    };
    // Traces: {11,0,0} is "12" "00" AM, which gives 0:00; {11,1,1} is 12:05 PM, which stays 12;
    // {0,2,1} is "1" "30" PM, which gives 13:30. With amPm index -1 ({11,1,-1}) no PM is added,
    // giving 0:05.
    const Case cases[] = {{11, 0, 0, 0, 0}, {11, 1, 1, 12, 5}, {0, 2, 1, 13, 30}, {0, 2, 0, 1, 30}, {10, 3, 0, 11, 59},
                          {10, 3, 1, 23, 59}, {11, 1, -1, 0, 5}};
    for (const Case& c : cases) {
        hours->ItemIndex = c.hour;
        minutes->ItemIndex = c.minute;
        amPm->ItemIndex = c.amPm;
        EXPECT_DOUBLE_EQ(CombosToTime(hours, minutes, amPm), EncodeTime(c.h, c.m, 0, 0)) << c.hour << " " << c.minute;
    }
    // An hour text that is not a number, or no hour selected, makes the conversion throw
    // EConvertError instead of returning a time.
    hours->ItemIndex = 12;  // "x"
    EXPECT_THROW(CombosToTime(hours, minutes, amPm), EConvertError);
    hours->ItemIndex = -1;
    EXPECT_THROW(CombosToTime(hours, minutes, amPm), EConvertError);
}

// ---------------------------------------------------------------- plain routines

TEST(Utilities, SafeEncodeDate) {
    EXPECT_DOUBLE_EQ(SafeEncodeDate(2020, 2, 29), EncodeDate(2020, 2, 29));
    // Each case is invalid: 29 February in a non-leap year, month 13, 31 April, month 0 and year
    // 0. Every one must raise an Exception whose message is exactly "Invalid date".
    for (const auto& [y, m, d] : {std::tuple{2019, 2, 29}, std::tuple{2020, 13, 1}, std::tuple{2020, 4, 31}, std::tuple{2020, 0, 1},
                                  std::tuple{0, 1, 1}}) {
        try {
            SafeEncodeDate(y, m, d);
            ADD_FAILURE() << y << "-" << m << "-" << d;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid date");
        }
    }
}

TEST(Utilities, ParseTimeText) {
    struct Case {
        const char* text;
        int h, m;
    };
    // The text is "hour sep minute marker" with spaces around the separator, and the separator
    // character itself is not checked ("9 - 15 AM"). Only an uppercase "PM" adds twelve hours, so
    // "1 : 30 pm" gives 1:30, and "12 ... AM" gives hour 0.
    const Case cases[] = {{"12 : 05 AM", 0, 5}, {"12 : 05 PM", 12, 5}, {"1 : 30 PM", 13, 30},
                          {"1 : 30 pm", 1, 30}, {"11 : 59 PM", 23, 59}, {"9 - 15 AM", 9, 15}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ParseTimeText(c.text), EncodeTime(c.h, c.m, 0, 0)) << c.text;
    // A missing AM/PM part, or an empty text, surfaces as EStringListError, while bad numbers and
    // out-of-range hours or minutes surface as EConvertError.
    EXPECT_THROW(ParseTimeText("1 : 30"), EStringListError);
    EXPECT_THROW(ParseTimeText(""), EStringListError);
    EXPECT_THROW(ParseTimeText("x : 30 PM"), EConvertError);
    // Without spaces around ':' the text fails with some Exception; the test does not pin its
    // type.
    EXPECT_THROW(ParseTimeText("1:30 PM"), Exception);
    EXPECT_THROW(ParseTimeText("13 : 00 PM"), EConvertError);
    EXPECT_THROW(ParseTimeText("1 : 60 AM"), EConvertError);
}

TEST(Utilities, ValueUnlessBlank) {
    struct Case {
        const char *value, *marker, *def, *expected;
    };
    // The value is trimmed before it is compared with the marker, so " - " counts as blank; the
    // empty string is returned as it is when the marker is "-". When the value is not blank it
    // comes back untrimmed (" 5 ").
    const Case cases[] = {{" - ", "-", "0", "0"}, {"-", "-", "0", "0"}, {" 5 ", "-", "0", " 5 "}, {"", "-", "0", ""}, {"  ", "", "x", "x"}};
    for (const Case& c : cases)
        EXPECT_EQ(ValueUnlessBlank(c.value, c.marker, c.def), c.expected) << "'" << c.value << "'";
}

TEST(Utilities, MakeSafeFileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"Report: 12/5  Final?", "Report 12 5 Final"},
        {"***", "__"},
        {"", "__"},
        {" \t\r\n ", "__"},
        {" <a>b ", "<a>b"},
        {"a\\b|c\"d", "a b c d"},
        {"a*b", "a b"},
        {"a*:b", "a b"},
        {"x * y", "x y"},
        {"photo_1.jpg", "photo_1.jpg"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MakeSafeFileName(in), out) << in;
}

TEST(Utilities, AbbreviateAndTruncate) {
    const std::string s20(20, 'a'), s21 = s20 + "b", s30(30, 'c'), s31 = s30 + "d";
    // AbbreviateText keeps n characters and then appends "...", so 21 characters at n = 20 give
    // 23. TruncateWithEllipsis keeps the total at n: 27 characters plus "..." make 30. Texts
    // already within the limit are returned unchanged.
    EXPECT_EQ(AbbreviateText(s21, 20), s20 + "...");
    EXPECT_EQ(AbbreviateText(s20, 20), s20);
    EXPECT_EQ(TruncateWithEllipsis(s31, 30), std::string(27, 'c') + "...");
    EXPECT_EQ(TruncateWithEllipsis(s30, 30), s30);
    // Characters, not bytes: a multi-byte character is never cut.
    const std::string e = "\xC3\xA9";
    // Each é is two bytes but counts as one character, so a limit of 2 keeps four bytes, and
    // TruncateWithEllipsis at 4 keeps one é plus "...".
    EXPECT_EQ(AbbreviateText(e + e + e, 2), e + e + "...");
    EXPECT_EQ(AbbreviateText(e + e, 2), e + e);
    EXPECT_EQ(TruncateWithEllipsis(e + e + e + e + e, 4), e + "...");
}

TEST(Utilities, RandomDigits) {
    // Each result must consist only of digits and be 6 to 12 of them long.
    const std::regex digits("[0-9]{6,12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string r = RandomDigits();
        EXPECT_TRUE(std::regex_match(r, digits)) << r;
        seen.insert(r);
    }
    // At least 191 distinct results out of 200 draws; almost every draw must differ.
    EXPECT_GT(seen.size(), 190u);
}

}  // namespace
}  // namespace ks
