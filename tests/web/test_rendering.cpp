// Templates, controls and escaping.
#include "tests/web/FixturePages.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace ks::webtest {

// Each escaping function gets one input holding every character it must change, so a missed
// character shows up as a mismatch in that one line.
TEST(WebEscaping, EachContextGetsItsOwnEscaping) {
    EXPECT_EQ(HtmlEscape("plain text"), "plain text");
    EXPECT_EQ(HtmlEscape("<a href=\"x\">Tom's & co</a>"), "&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; co&lt;/a&gt;");
    // "</script>" becomes \x3C/script\x3E, so the string cannot end an inline script block;
    // quotes, the backslash and the newline get backslash escapes.
    EXPECT_EQ(JsStringEscape("It's \\ \"x\"\n</script>"), "It\\'s \\\\ \\\"x\\\"\\n\\x3C/script\\x3E");
    // JS inside an HTML attribute is escaped twice: first for JS, then for HTML. So "'" becomes
    // "\&#39;" and "<" becomes "\x3C".
    EXPECT_EQ(JsInAttributeEscape("a'b<c"), "a\\&#39;b\\x3Cc");
    // In an href the "%" itself becomes "\x25", so the URL's own percent-decoding cannot turn
    // "%27" back into a quote.
    EXPECT_EQ(JsInHrefEscape("%27);x"), "\\x2527);x");
    // "/", "?" and "=" are encoded too, and "é" becomes its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(UrlEncode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
    std::string decoded;
    // A "+" stays a plus sign; this decoder does not read it as a space.
    EXPECT_TRUE(UrlDecode("a%20b+c", decoded));
    EXPECT_EQ(decoded, "a b+c");
    // A "%" followed by fewer than two hex digits makes UrlDecode return false.
    EXPECT_FALSE(UrlDecode("bad%2", decoded));
}

// The page has just been opened, so everything checked here comes from the master template filling
// in the page's title (escaped), scripts, page id, form and token.
TEST_F(WebTest, MasterTemplateWrapsThePageWithTheLayersParts) {
    browser.Open();
    const std::string html = browser.LastResponse().Body;
    EXPECT_THAT(html, HasSubstr("<title>Main &lt;page&gt;</title>"));
    EXPECT_THAT(html, HasSubstr("<script src=\"../files/htmx.min.js\"></script>"));
    EXPECT_THAT(html, HasSubstr("<script src=\"../files/ks-runtime.js\"></script>"));
    // The page id and the token are read from the page object rather than written into the test;
    // posts in other tests send them back as ks_page and ks_token.
    EXPECT_THAT(html, HasSubstr("<meta name=\"ks-page\" content=\"" + Main()->PageId() + "\">"));
    EXPECT_THAT(html, HasSubstr("<form id=\"ksForm\" method=\"post\" action=\"./\""));
    EXPECT_THAT(html, HasSubstr("name=\"ks_token\" value=\"" + Main()->Token() + "\""));
    EXPECT_THAT(html, Not(HasSubstr("<base ")));  // served at "/$/"
    // Tags: a control by exact name, the unknown-tag handler, and nothing
    // for a tag nobody knows.
    EXPECT_THAT(html, HasSubstr("<b>marker</b> [] []"));
    // Greeting's caption is still empty right after opening, so its span has no content.
    EXPECT_THAT(html, HasSubstr("<span id=\"Greeting\"></span>"));
}

TEST_F(WebTest, ControlsRenderTheirStateEscaped) {
    browser.Open();
    TMainPage* page = Main();
    // This text tries to close the value attribute and open a script, so it must come out
    // entity-escaped.
    page->NameEdit->Text = "\"><script>";
    page->NameEdit->Css = "timepicker centered";
    // ExtraTagParams holds one attribute per line. An unquoted value such as "7 : 00 AM" is quoted
    // on output, a quoted one is kept as it is, and "id=evil" is dropped because the control
    // writes its own id.
    page->NameEdit->ExtraTagParams = "default=7 : 00 AM\nonkeypress=\"return submitenter(this,event)\"\nid=evil";
    // The tab order is the template's: no tabindex ahead of the page's links.
    page->NameEdit->TabOrder = 3;
    // The attribute order is fixed: type, id, class, the extra parameters, name, then value.
    EXPECT_EQ(browser.ControlHtml("NameEdit"),
              "<input type=\"text\" id=\"NameEdit\" class=\"timepicker centered\" "
              "default=\"7 : 00 AM\" onkeypress=\"return submitenter(this,event)\" name=\"NameEdit\" "
              "value=\"&quot;&gt;&lt;script&gt;\">");
    // Action's event and onload script are written as data-ks-* attributes, with its value still
    // empty.
    EXPECT_EQ(browser.ControlHtml("Action"),
              "<input type=\"text\" id=\"Action\" data-ks-ev=\"click\" data-ks-onload=\"hideActionControl()\" "
              "name=\"Action\" value=\"\">");
    // A disabled control ends with the bare disabled attribute. A hidden one is still rendered,
    // with display:none in its style.
    EXPECT_EQ(browser.ControlHtml("DisabledEdit"),
              "<input type=\"text\" id=\"DisabledEdit\" name=\"DisabledEdit\" value=\"fixed\" disabled>");
    EXPECT_EQ(browser.ControlHtml("HiddenEdit"),
              "<input type=\"text\" id=\"HiddenEdit\" style=\"display:none;\" name=\"HiddenEdit\" value=\"hidden\">");

    // The caption is escaped first and then its CR LF becomes <br>, so the inserted tag itself is
    // not escaped.
    page->Greeting->Caption = "Smith, <John>\r\nline 2";
    EXPECT_EQ(browser.ControlHtml("Greeting"), "<span id=\"Greeting\">Smith, &lt;John&gt;<br>line 2</span>");
    // RawText writes the caption exactly as set: the angle brackets and the CR LF pass through.
    page->Greeting->RawText = true;
    EXPECT_EQ(browser.ControlHtml("Greeting"), "<span id=\"Greeting\">Smith, <John>\r\nline 2</span>");
}

// Number fields bring the number keyboard; a signed one ("real") also the
// "±" that a decimal keyboard may lack, right after the field.
TEST_F(WebTest, NumberFieldsBringTheNumberKeyboard) {
    browser.Open();
    // The button has tabindex -1, so tabbing skips it; aria-controls names the field whose sign it
    // changes.
    const std::string sign =
        "<button type=\"button\" class=\"ks-sign\" aria-controls=\"NameEdit\" aria-label=\"Change sign\" "
        "tabindex=\"-1\">\u00b1</button>";
    // Only a whole class token counts, so "realX" and "realPositiveX" get nothing. "real" is the
    // only kind that adds the sign button, while the positive kinds and "integerPositive" never
    // need a sign.
    const struct {
        const char* css;
        const char* inputmode;  // nullptr: none
        bool sign;
    } cases[] = {
        {"realPositive", "decimal", false},
        {"realPositive selectText", "decimal", false},
        {"ks-wk-cell realPositive", "decimal", false},
        {"real", "decimal", true},
        {"ks-unit real", "decimal", true},
        {"real selectText", "decimal", true},
        {"integerPositive", "numeric", false},
        {"autocomplete", nullptr, false},
        {"realPositiveX", nullptr, false},
        {"realX", nullptr, false},
        {"", nullptr, false},
    };
    for (const auto& c : cases) {
        Main()->NameEdit->Css = c.css;
        const std::string html = browser.ControlHtml("NameEdit");
        // The leading space makes inputmode match as its own attribute.
        if (c.inputmode)
            EXPECT_THAT(html, HasSubstr(std::string(" inputmode=\"") + c.inputmode + "\"")) << c.css;
        else
            EXPECT_THAT(html, Not(HasSubstr("inputmode"))) << c.css;
        // The sign button must follow the field's closing ">" directly, with nothing in between.
        if (c.sign)
            EXPECT_THAT(html, ::testing::EndsWith(">" + sign)) << c.css;
        else
            EXPECT_THAT(html, Not(HasSubstr("ks-sign"))) << c.css;
    }
    // A field that cannot be typed into has no sign to change; a disabled
    // one keeps its button, which follows the field's state.
    Main()->NameEdit->Css = "real";
    // ReadOnly removes the button; being disabled keeps it, right after " disabled>".
    Main()->NameEdit->ReadOnly = true;
    EXPECT_THAT(browser.ControlHtml("NameEdit"), Not(HasSubstr("ks-sign")));
    Main()->NameEdit->ReadOnly = false;
    Main()->NameEdit->Enabled = false;
    EXPECT_THAT(browser.ControlHtml("NameEdit"), ::testing::EndsWith(" disabled>" + sign));
}

// A caption tied to a field is its <label>; a field without one is named by
// aria-label, a check box on its own input.
TEST_F(WebTest, CaptionsNameTheirFieldsAndUncaptionedFieldsCarryTheirName) {
    browser.Open();
    TMainPage* page = Main();
    page->Greeting->Caption = "Name";
    // Setting FocusControl turns the caption into a <label for> that names the field.
    page->Greeting->FocusControl = page->NameEdit;
    EXPECT_EQ(browser.ControlHtml("Greeting"), "<label id=\"Greeting\" for=\"NameEdit\">Name</label>");
    // A field that a label cannot focus keeps the caption a plain text.
    page->Greeting->FocusControl = page->SubmitBtn;
    EXPECT_EQ(browser.ControlHtml("Greeting"), "<span id=\"Greeting\">Name</span>");
    page->Greeting->FocusControl = page->Choice;
    EXPECT_THAT(browser.ControlHtml("Greeting"), HasSubstr("<label id=\"Greeting\" for=\"Choice\">"));

    // AriaLabel is HTML-escaped into the attribute, which on a select follows the id.
    page->Choice->AriaLabel = "Minute \"of\" hour";
    EXPECT_THAT(browser.ControlHtml("Choice"), HasSubstr("<select id=\"Choice\" aria-label=\"Minute &quot;of&quot; hour\""));
    page->Agree->AriaLabel = "Select row 1";
    // For a check box the aria-label goes on the inner input, while the id stays on the wrapping
    // label with class ks-checkbox.
    EXPECT_THAT(browser.ControlHtml("Agree"), HasSubstr("<input type=\"checkbox\" name=\"Agree\" aria-label=\"Select row 1\""));
    EXPECT_THAT(browser.ControlHtml("Agree"), HasSubstr("<label id=\"Agree\" class=\"ks-checkbox\">"));

    // Freeing the field leaves a plain caption, not a label of nothing.
    page->Choice->Free();
    // Freeing the control clears the caption's FocusControl, so the next render has nothing left
    // to point at.
    EXPECT_EQ(page->Greeting->FocusControl, nullptr);
    EXPECT_EQ(page->Greeting->RenderHTML(), "<span id=\"Greeting\">Name</span>");
}

TEST_F(WebTest, ListsShowWholeItemsAndTheNoSelectionEntryOnlyWhenAsked) {
    browser.Open();
    TIWComboBox* choice = Main()->Choice;
    // By default the whole item shows, and the no-selection entry only while
    // nothing is selected (else the browser would pick the first item).
    EXPECT_EQ(browser.ControlHtml("Choice"),
              "<select id=\"Choice\" name=\"Choice\"><option value=\"-1\" selected>-- No Selection --</option>"
              "<option value=\"0\">1=One</option><option value=\"1\">2=Two &amp; more</option></select>");
    // Once an item is selected with RequireSelection on, the no-selection entry is left out.
    choice->ItemIndex = 1;
    EXPECT_EQ(browser.ControlHtml("Choice"),
              "<select id=\"Choice\" name=\"Choice\"><option value=\"0\">1=One</option>"
              "<option value=\"1\" selected>2=Two &amp; more</option></select>");
    EXPECT_EQ(choice->Text(), "2=Two & more");
    // With RequireSelection off, the -1 entry stays even while an item is selected, and an empty
    // NoSelectionText gives an empty option. ItemsHaveValues shows only the part after "=", keeps
    // the whole item in data-ks-item, and leaves Text() returning the whole item.
    choice->RequireSelection = false;
    choice->ItemsHaveValues = true;
    choice->NoSelectionText = "";
    EXPECT_EQ(browser.ControlHtml("Choice"),
              "<select id=\"Choice\" name=\"Choice\"><option value=\"-1\"></option>"
              "<option value=\"0\" data-ks-item=\"1=One\">One</option>"
              "<option value=\"1\" data-ks-item=\"2=Two &amp; more\" selected>Two &amp; more</option></select>");
    EXPECT_EQ(choice->Text(), "2=Two & more");

    TIWListbox* phases = Main()->Phases;
    // A list box's size equals its option count: 3 items give size 3, and adding the no-selection
    // entry gives size 4.
    EXPECT_EQ(browser.ControlHtml("Phases"),
              "<select id=\"Phases\" name=\"Phases\" multiple size=\"3\"><option value=\"0\">A</option>"
              "<option value=\"1\">B</option><option value=\"2\">C</option></select>");
    phases->RequireSelection = false;
    phases->ItemIndex = 1;
    EXPECT_EQ(browser.ControlHtml("Phases"),
              "<select id=\"Phases\" name=\"Phases\" multiple size=\"4\"><option value=\"-1\">-- No Selection --"
              "</option><option value=\"0\">A</option><option value=\"1\" selected>B</option>"
              "<option value=\"2\">C</option></select>");
}

// Both required lists fail in one submit. Their messages are joined by a newline into one alert,
// in page order, and the click handler does not run, so Greeting stays empty.
TEST_F(WebTest, RequiredListStopsTheSubmitWithItsName) {
    browser.Open();
    Main()->Choice->Required = true;
    // FriendlyName replaces the control name in the message; Phases has none, so its own name is
    // used.
    Main()->Choice->FriendlyName = "Employee";
    Main()->Phases->Required = true;
    Main()->Phases->RequireSelection = false;
    browser.Set("NameEdit", "x");
    // Posting -1 picks the no-selection entry, which counts as no choice.
    browser.Set("Phases", "-1");
    browser.Click("SubmitBtn");
    EXPECT_THAT(browser.Alerts(), ::testing::ElementsAre("Employee is required\nPhases is required"));
    EXPECT_EQ(Main()->Greeting->Caption, "");
    // Select picks an option by its shown text. With both lists filled, the handler runs and
    // greets the typed name.
    browser.Select("Choice", "One");
    browser.Select("Phases", "C");
    browser.Click("SubmitBtn");
    EXPECT_EQ(Main()->Greeting->Caption, "Hello, x");
}

TEST(Colors, ColourValuesBecomeCss) {
    // TColor keeps red in its low byte, then green, then blue, so 0x0000FF is "#ff0000" and
    // 0x00123456 is "#563412". The values with the top byte set map as this table expects, and
    // clNone, clDefault and 0xFF0000FF give an empty string.
    const std::pair<TColor, std::string> cases[] = {
        {0x0000FF, "#ff0000"},  {0x008000, "#008000"},          {0xFFFFFF, "#ffffff"}, {clNavy, "#000080"},
        {0x00123456, "#563412"}, {clBtnShadow, "#a0a0a0"}, {0xFF000013, "#434e54"}, {clBtnFace, "#f0f0f0"},
        {clNone, ""},           {clDefault, ""},                 {0xFF0000FF, ""},
    };
    // On failure the colour is printed in hex to name the case.
    for (const auto& [color, css] : cases) EXPECT_EQ(ColorToCss(color), css) << std::hex << color;
}

TEST_F(WebTest, RunTimeLayout) {
    browser.Open();
    auto* grid = Main()->Create<TIWRegion>("Grid", Main()->Box);
    grid->Width = 300;
    grid->BorderWidth = 1;
    // BorderColor takes CSS text, so it is filled through ColorToCss.
    grid->BorderColor = ColorToCss(clRed);
    auto* entry = Main()->Create<TIWRegion>("Entry", grid);
    // alTop makes the region a full-width block (width:100%) whatever its own Width of 310; its
    // height of 60 is kept.
    entry->Align = TAlign::alTop;
    entry->Width = 310;
    entry->Height = 60;
    auto* name = Main()->Create<TIWLabel>("NameLabel", entry);
    name->Left = 0;
    name->Top = 0;
    name->Tag = 3;
    auto* remove = Main()->Create<TIWButton>("Remove", grid);
    remove->Left = 190;
    remove->Top = 35;
    // Top accumulates: 35 + 5 gives top:40px.
    remove->Top += 5;
    remove->Width = 100;
    // Anchored right inside the 300 px grid: right = 300 - (190 + 100) = 10px, and no left is
    // written.
    remove->Anchors = akTop | akRight;
    auto* wide = Main()->Create<TIWEdit>("Wide", grid);
    wide->Left = 10;
    wide->Top = 0;
    wide->Width = 200;
    // Anchored left and right: left stays 10 and right = 300 - (10 + 200) = 90, so no width is
    // written.
    wide->Anchors = akLeft | akTop | akRight;
    auto* flowing = Main()->Create<TIWLabel>("Flowing", grid);
    // A control with no Left or Top set gets no position, only its width.
    flowing->Width = 50;

    EXPECT_THAT(grid->RenderHTML(),
                HasSubstr("<div id=\"Grid\" style=\"width:300px;position:relative;border:1px solid #ff0000;\">"));
    EXPECT_THAT(entry->RenderHTML(), HasSubstr("<div id=\"Entry\" style=\"display:block;box-sizing:border-box;"
                                               "width:100%;height:60px;position:relative;\">"));
    EXPECT_EQ(name->RenderHTML(), "<span id=\"NameLabel\" style=\"position:absolute;left:0px;top:0px;\"></span>");
    EXPECT_THAT(remove->RenderHTML(), HasSubstr("style=\"position:absolute;right:10px;top:40px;width:100px;\""));
    EXPECT_THAT(wide->RenderHTML(), HasSubstr("style=\"position:absolute;left:10px;right:90px;top:0px;\""));
    EXPECT_THAT(flowing->RenderHTML(), HasSubstr("style=\"width:50px;\""));
}

TEST_F(WebTest, RegionLeavesInvisibleChildrenOutWhenAsked) {
    browser.Open();
    // By default a hidden child is still rendered inside its region.
    Main()->InnerLabel->Visible = false;
    EXPECT_THAT(browser.ControlHtml("Box"), HasSubstr("id=\"InnerLabel\""));
    Main()->Box->RenderInvisibleControls = false;
    // With RenderInvisibleControls off, the hidden label is left out of the region entirely.
    EXPECT_EQ(browser.ControlHtml("Box"), "<div id=\"Box\" style=\"position:relative;\"></div>");
    // Becoming visible sends the region, which now holds the label.
    Main()->Box->RenderInvisibleControls = false;
    // Showing the label changes the region's own HTML, since the region had left it out. So the
    // reply sends Box and not the label.
    Main()->Action->OnAsyncClick = [](TObject*, TStringList&) {
        dynamic_cast<TMainPage*>(WebApplication()->ActiveForm())->InnerLabel->Visible = true;
    };
    browser.RenderedPage();
    browser.Action("show");
    EXPECT_THAT(browser.ChangedControls(), ::testing::ElementsAre("Box"));
}

TEST_F(WebTest, DatePickerTakesIsoDatesAndCannotBeEmptied) {
    browser.Open();
    auto* picker = Main()->Create<TTIWDatePicker>("Stop");
    EXPECT_EQ(picker->RenderHTML(), "<input type=\"date\" id=\"Stop\" name=\"Stop\" value=\"\">");
    picker->SetDate(EncodeDate(2024, 3, 15));
    EXPECT_EQ(picker->RenderHTML(), "<input type=\"date\" id=\"Stop\" name=\"Stop\" value=\"2024-03-15\" required>");
    for (const char* kept : {"", "2024-02-30", "15/03/2024"}) {
        picker->ApplyPostedValue(kept);
        EXPECT_EQ(picker->Date(), EncodeDate(2024, 3, 15)) << kept;
    }
    picker->ApplyPostedValue("2024-03-16");
    EXPECT_EQ(picker->Date(), EncodeDate(2024, 3, 16));
}

TEST_F(WebTest, ControlNamesMustBeUniqueIdentifiers) {
    browser.Open();
    EXPECT_THROW(Main()->Create<TIWLabel>("Greeting"), Exception);
    EXPECT_THROW(Main()->Create<TIWLabel>("bad name\""), Exception);
    EXPECT_THROW(Main()->Create<TIWLabel>("ks_page"), Exception);
}

}  // namespace ks::webtest
