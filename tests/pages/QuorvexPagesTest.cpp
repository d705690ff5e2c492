// The Quorvex pages: granted categories, their documents, and the document
// page that hands the address with the user's credentials to the browser.
#include <gtest/gtest.h>

#include "core/KSUtils.h"
#include "core/MainMenuU.h"
#include "reports/QuorvexCategoryListingFormU.h"
#include "reports/QuorvexFormU.h"
#include "reports/QuorvexListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// kSafetyForms is the action word of the Safety Forms category. kToolboxTalk is the address of its
// Toolbox Talk entry, used as the action word on the listing.
const std::string kSafetyForms = "100";
const std::string kToolboxTalk = "../files/quorvex-document.html?doc=1001";

// Signs in to the given company and takes the menu action. Returns null when the categories page
// did not open.
TQuorvexCategoryListingForm* OpenCategories(TWebTestDriver& d, const std::string& login = "demo",
                                            const std::string& company = "Demo Construction") {
    SignIn(d, login, "demo", company);
    d.Action("Quorvex");
    return d.Page<TQuorvexCategoryListingForm>();
}

// Goes from the categories to Safety Forms to the document and returns null at the first step that
// misses its page, so a test checks one pointer.
TQuorvexForm* OpenToolboxTalk(TWebTestDriver& d) {
    if (!OpenCategories(d)) return nullptr;
    d.Action(kSafetyForms);
    if (!d.Page<TQuorvexListingForm>()) return nullptr;
    d.Action(kToolboxTalk);
    return d.Page<TQuorvexForm>();
}

// Builds the container lines expected for the rows: "<ul>", one BuildListItem per caption and
// action word with an empty third argument, then "</ul>".
std::vector<std::string> ListLines(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<std::string> lines{"<ul>"};
    for (const auto& [caption, word] : rows) lines.push_back(BuildListItem(caption, word, ""));
    lines.push_back("</ul>");
    return lines;
}

TEST(QuorvexPages, CategoriesAreTheGrantedOnesFiltered) {
    struct Case {
        const char* login;
        const char* company;
        std::string text;  // "" leaves the list unfiltered
        bool containing;
        std::vector<std::pair<std::string, std::string>> rows;
    };
    // Mode "0" filters on containing the text. Containing "FORMS" keeps Safety Forms regardless of
    // case, while "forms" in mode "1" keeps nothing. Another company shows only its own category.
    const Case cases[] = {
        {"demo", "Demo Construction", "", false, {{"Purchase Approvals", "101"}, {"Safety Forms", "100"}}},
        {"demo", "Demo Construction", "FORMS", true, {{"Safety Forms", "100"}}},
        {"demo", "Demo Construction", "forms", false, {}},
        {"demo", "Demo Construction", "payroll", false, {}},  // not granted
        {"demo", "Sample Builders", "", false, {{"Sample Workflow", "200"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.company + " '" + c.text + "'");
        TWebTestDriver d;
        auto* categories = OpenCategories(d, c.login, c.company);
        ASSERT_NE(categories, nullptr);
        EXPECT_EQ(categories->Title, "Quorvex Categories");
        if (!c.text.empty()) {
            // The filter dialog's OK returns to the same listing object, now filtered.
            d.Action("ActionFilter");
            d.Set("FilterModeCB", c.containing ? "0" : "1");
            d.Set("FilterScopeEdit", c.text);
            d.Click("OkButton");
            ASSERT_EQ(d.Page<TQuorvexCategoryListingForm>(), categories);
        }
        EXPECT_EQ(categories->HTMLContainer->Lines.Lines(), ListLines(c.rows));
    }
}

TEST(QuorvexPages, CategoryListsItsDocumentsAndTheWayBack) {
    TWebTestDriver d;
    auto* categories = OpenCategories(d);
    ASSERT_NE(categories, nullptr);
    d.Action(kSafetyForms);
    auto* entries = d.Page<TQuorvexListingForm>();
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->PageTitle->Caption, "Kestrane");  // no title of its own
    EXPECT_EQ(entries->HTMLContainer->Lines.Lines(),
              ListLines({{"Toolbox Talk Sign-In", kToolboxTalk},
                         {"Incident Report", "../files/quorvex-document.html?doc=1002"},
                         {"Site Inspection Checklist", "../files/quorvex-document.html?doc=1003"}}));

    d.Action(kToolboxTalk);
    ASSERT_NE(d.Page<TQuorvexForm>(), nullptr);
    // The categories, the listing and the document are all open. Each back returns to the same
    // earlier object, and at the menu one form remains.
    EXPECT_EQ(d.Session()->Forms().size(), 3u);
    d.Action("backButton");
    EXPECT_EQ(d.Page<TQuorvexListingForm>(), entries);
    d.Action("backButton");
    EXPECT_EQ(d.Page<TQuorvexCategoryListingForm>(), categories);
    d.Action("backButton");
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
}

// Words the lists did not offer change nothing: the credentials go only to
// an address the database listed.
TEST(QuorvexPages, UnofferedWords) {
    struct Case {
        bool inCategory;
        std::string word;
    };
    const Case cases[] = {
        {false, "abc"},
        {false, "102"},  // a category not granted to the user
        {false, "200"},  // another company's
        {true, "https://elsewhere.example/steal?x=1"},
        {true, "../files/quorvex-document.html?doc=1201"},  // an entry of a category not granted
        {true, "101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        TWebTestDriver d;
        ASSERT_NE(OpenCategories(d), nullptr);
        if (c.inCategory) d.Action(kSafetyForms);
        TIWAppForm* page = d.ActivePage();
        const size_t forms = d.Session()->Forms().size();
        // An unoffered word must raise no alert, change no page and open no form.
        d.Action(c.word);
        EXPECT_TRUE(d.Alerts().empty());
        EXPECT_EQ(d.ActivePage(), page);
        EXPECT_EQ(d.Session()->Forms().size(), forms);
    }
    // The database gives no entries of a category that is not granted.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetUserQuorvexReports(1, 102)"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetUserQuorvexReports(1, 200)"), 0);
    // With these arguments the function does return a row, so the two empty results above come
    // from the grant, not from missing data.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetUserQuorvexReports(8, 200)"), 1);
}

TEST(QuorvexPages, AddressCarriesTheEncodedCredentials) {
    struct Case {
        std::string stored, address, expected;
    };
    // The stored password is percent-encoded: $ to %24, / to %2F, & to %26, = to %3D, space to
    // %20, + to %2B and # to %23. uid and pwd are appended after "&" whether or not the address
    // has a query.
    const Case cases[] = {
        {"plain", kToolboxTalk, kToolboxTalk + "&uid=1&pwd=plain"},
        {"$2b$08$a/b&c=d e+f#g", kToolboxTalk, kToolboxTalk + "&uid=1&pwd=%242b%2408%24a%2Fb%26c%3Dd%20e%2Bf%23g"},
        // Without a query part the values are still joined with "&".
        {"plain", "https://workflow.example/doc/7", "https://workflow.example/doc/7&uid=1&pwd=plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TWebTestDriver d;
        auto* document = OpenToolboxTalk(d);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->Title, "Quorvex");
        // The password is changed after the page opened. SetParameters is run again inside the
        // application scope so the address is rebuilt from it.
        UserSessionOf(d)->ScrambledPass = c.stored;
        TApplicationScope scope(d.Session());
        document->SetParameters(c.address);
        EXPECT_EQ(document->URL->Text, c.expected);
    }
}

TEST(QuorvexPages, DocumentPageSendsNoReferrerAndIsNotStored) {
    TWebTestDriver d;
    auto* document = OpenToolboxTalk(d);
    ASSERT_NE(document, nullptr);
    // The reply that loaded the page.
    EXPECT_EQ(d.LastResponse().Header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(d.LastResponse().Header("Cache-Control"), "no-store");
    const std::string html = d.RenderedPage();
    EXPECT_EQ(d.LastResponse().Header("Referrer-Policy"), "no-referrer");
    EXPECT_NE(html.find("referrerpolicy=\"no-referrer\""), std::string::npos);
    EXPECT_NE(html.find("rel=\"noreferrer noopener\""), std::string::npos);
    // The address with the credentials appears HTML-escaped in a value attribute.
    EXPECT_NE(html.find("value=\"" + HtmlEscape(document->URL->Text) + "\""), std::string::npos);

    // Its asynchronous replies too; the other pages keep the default.
    d.Action("unknown");
    // An unknown action still gets an asynchronous reply from this page, and it carries
    // no-referrer. Once back on the listing, the rendered page gets "same-origin".
    EXPECT_EQ(d.LastResponse().Header("Referrer-Policy"), "no-referrer");
    d.Action("backButton");
    d.RenderedPage();
    EXPECT_EQ(d.LastResponse().Header("Referrer-Policy"), "same-origin");
}

}  // namespace
}  // namespace ks
