// Templates, controls and escaping.
#include "tests/web/FixturePages.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace ks::webtest {

TEST(WebEscaping, EachContextGetsItsOwnEscaping) {
    EXPECT_EQ(HtmlEscape("plain text"), "plain text");
    EXPECT_EQ(HtmlEscape("<a href=\"x\">Tom's & co</a>"), "&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; co&lt;/a&gt;");
    EXPECT_EQ(JsStringEscape("It's \\ \"x\"\n</script>"), "It\\'s \\\\ \\\"x\\\"\\n\\x3C/script\\x3E");
    EXPECT_EQ(JsInAttributeEscape("a'b<c"), "a\\&#39;b\\x3Cc");
    EXPECT_EQ(JsInHrefEscape("%27);x"), "\\x2527);x");
    EXPECT_EQ(UrlEncode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
    std::string decoded;
    EXPECT_TRUE(UrlDecode("a%20b+c", decoded));
    EXPECT_EQ(decoded, "a b+c");
    EXPECT_FALSE(UrlDecode("bad%2", decoded));
}

TEST_F(WebTest, MasterTemplateWrapsThePageWithTheLayersParts) {
    browser.Open();
    const std::string html = browser.LastResponse().Body;
    EXPECT_THAT(html, HasSubstr("<title>Main &lt;page&gt;</title>"));
    EXPECT_THAT(html, HasSubstr("<script src=\"../files/htmx.min.js\"></script>"));
    EXPECT_THAT(html, HasSubstr("<script src=\"../files/ks-runtime.js\"></script>"));
    EXPECT_THAT(html, HasSubstr("<meta name=\"ks-page\" content=\"" + Main()->PageId() + "\">"));
    EXPECT_THAT(html, HasSubstr("<form id=\"ksForm\" method=\"post\" action=\"./\""));
    EXPECT_THAT(html, HasSubstr("name=\"ks_token\" value=\"" + Main()->Token() + "\""));
    EXPECT_THAT(html, Not(HasSubstr("<base ")));  // served at "/$/"
    // Tags: a control by exact name, the unknown-tag handler, and nothing
    // for a tag nobody knows.
    EXPECT_THAT(html, HasSubstr("<b>marker</b> [] []"));
    EXPECT_THAT(html, HasSubstr("<span id=\"Greeting\"></span>"));
}

TEST_F(WebTest, ControlsRenderTheirStateEscaped) {
    browser.Open();
    TMainPage* page = Main();
    page->NameEdit->Text = "\"><script>";
    page->NameEdit->Css = "timepicker centered";
    page->NameEdit->ExtraTagParams = "default=7 : 00 AM\nonkeypress=\"return submitenter(this,event)\"\nid=evil";
    page->NameEdit->TabOrder = 3;
    EXPECT_EQ(browser.ControlHtml("NameEdit"),
              "<input type=\"text\" id=\"NameEdit\" class=\"timepicker centered\" tabindex=\"3\" "
              "default=\"7 : 00 AM\" onkeypress=\"return submitenter(this,event)\" name=\"NameEdit\" "
              "value=\"&quot;&gt;&lt;script&gt;\">");
    EXPECT_EQ(browser.ControlHtml("Action"),
              "<input type=\"text\" id=\"Action\" data-ks-ev=\"click\" data-ks-onload=\"hideActionControl()\" "
              "name=\"Action\" value=\"\">");
    EXPECT_EQ(browser.ControlHtml("DisabledEdit"),
              "<input type=\"text\" id=\"DisabledEdit\" name=\"DisabledEdit\" value=\"fixed\" disabled>");
    EXPECT_EQ(browser.ControlHtml("HiddenEdit"),
              "<input type=\"text\" id=\"HiddenEdit\" style=\"display:none;\" name=\"HiddenEdit\" value=\"hidden\">");

    page->Greeting->Caption = "Smith, <John>\r\nline 2";
    EXPECT_EQ(browser.ControlHtml("Greeting"), "<span id=\"Greeting\">Smith, &lt;John&gt;<br>line 2</span>");
    page->Greeting->RawText = true;
    EXPECT_EQ(browser.ControlHtml("Greeting"), "<span id=\"Greeting\">Smith, <John>\r\nline 2</span>");
}

TEST_F(WebTest, DropDownShowsDescriptionsAndTheNoSelectionEntry) {
    browser.Open();
    TIWComboBox* choice = Main()->Choice;
    EXPECT_EQ(browser.ControlHtml("Choice"),
              "<select id=\"Choice\" name=\"Choice\"><option value=\"-1\" selected>-- No Selection --</option>"
              "<option value=\"0\">One</option><option value=\"1\">Two &amp; more</option></select>");
    choice->ItemIndex = 1;
    choice->RequireSelection = true;
    choice->ItemsHaveValues = false;
    EXPECT_EQ(browser.ControlHtml("Choice"),
              "<select id=\"Choice\" name=\"Choice\"><option value=\"0\">1=One</option>"
              "<option value=\"1\" selected>2=Two &amp; more</option></select>");
    EXPECT_EQ(choice->Text(), "2=Two & more");
}

TEST_F(WebTest, RequiredListStopsTheSubmitWithItsName) {
    browser.Open();
    Main()->Choice->Required = true;
    Main()->Choice->FriendlyName = "Employee";
    browser.Set("NameEdit", "x");
    browser.Click("SubmitBtn");
    EXPECT_THAT(browser.Alerts(), ::testing::ElementsAre("Employee is required"));
    EXPECT_EQ(Main()->Greeting->Caption, "");
    browser.Select("Choice", "One");
    browser.Click("SubmitBtn");
    EXPECT_EQ(Main()->Greeting->Caption, "Hello, x");
}

TEST_F(WebTest, RegionLeavesInvisibleChildrenOutWhenAsked) {
    browser.Open();
    Main()->InnerLabel->Visible = false;
    EXPECT_THAT(browser.ControlHtml("Box"), HasSubstr("id=\"InnerLabel\""));
    Main()->Box->RenderInvisibleControls = false;
    EXPECT_EQ(browser.ControlHtml("Box"), "<div id=\"Box\" style=\"position:relative;\"></div>");
    // Becoming visible sends the region, which now holds the label.
    Main()->Box->RenderInvisibleControls = false;
    Main()->Action->OnAsyncClick = [](TObject*, TStringList&) {
        dynamic_cast<TMainPage*>(WebApplication()->ActiveForm())->InnerLabel->Visible = true;
    };
    browser.RenderedPage();
    browser.Action("show");
    EXPECT_THAT(browser.ChangedControls(), ::testing::ElementsAre("Box"));
}

TEST_F(WebTest, DatePickerTakesIsoDates) {
    browser.Open();
    auto* picker = Main()->Create<TTIWDatePicker>("Stop");
    picker->SetDate(EncodeDate(2024, 3, 15));
    EXPECT_EQ(picker->RenderHTML(), "<input type=\"date\" id=\"Stop\" name=\"Stop\" value=\"2024-03-15\">");
    picker->ApplyPostedValue("2024-02-30");
    EXPECT_EQ(picker->Date(), 0);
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
