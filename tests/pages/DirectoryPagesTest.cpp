// The customer and vendor directories: filtered lists, record pages with
// contacts, the way back, and words the lists did not offer.
#include <gtest/gtest.h>

#include "core/KSUtils.h"
#include "core/MainMenuU.h"
#include "reports/CustomerFormU.h"
#include "reports/CustomerListingFormU.h"
#include "reports/VendorFormU.h"
#include "reports/VendorListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Looks up the RecordID that the customer list uses as its action keys, by company and customer
// code. company defaults to 1.
int CustomerKey(const std::string& code, int company = 1) {
    return SqlInt("SELECT RecordID FROM customers WHERE CompanyNumber = :c AND CustomerID = :id", {company, code});
}

// Looks up a vendor's RecordID the same way, by company and vendor code.
int VendorKey(const std::string& code, int company = 1) {
    return SqlInt("SELECT RecordID FROM vendors WHERE CompanyNumber = :c AND VendorID = :id", {company, code});
}

// The list lines for (name, key) rows.
std::vector<std::string> ListLines(const std::vector<std::pair<std::string, int>>& rows) {
    // Expected list lines: an opening ul, one BuildListItem per row with the key as text and an
    // empty third argument, then a closing ul. No rows gives just the two tags.
    std::vector<std::string> lines{"<ul>"};
    for (const auto& [name, key] : rows) lines.push_back(BuildListItem(name, std::to_string(key), ""));
    lines.push_back("</ul>");
    return lines;
}

// Signs in as demo and opens a directory from the main menu.
template <class TList>
TList* OpenList(TWebTestDriver& d, const std::string& menuWord, const std::string& login = "demo") {
    SignIn(d, login);
    d.Action(menuWord);
    // Null when the active page is not a TList, which callers assert against.
    return d.Page<TList>();
}

// Searches through the filter page opened over the active page.
void Filter(TWebTestDriver& d, const std::string& text, bool containing) {
    d.Action("ActionFilter");
    // "0" selects containing and "1" starting-with, which is how the cases below pair the bool
    // with their results.
    d.Set("FilterModeCB", containing ? "0" : "1");
    d.Set("FilterScopeEdit", text);
    // OK applies the filter and returns to the page under the filter page, which the tests assert
    // is the same list object.
    d.Click("OkButton");
}

// Both menu words open their list as the session's only form, each with its own title and with the
// filter and back links rendered.
TEST(DirectoryPages, MenuOpensTheListsWithTheirTitles) {
    struct Case {
        const char* word;
        const char* title;
    };
    for (const Case& c : {Case{"Customers", "Customers"}, Case{"Vendors", "Vendor List"}}) {
        SCOPED_TRACE(c.word);
        TWebTestDriver d;
        SignIn(d, "demo");
        d.Action(c.word);
        EXPECT_TRUE(d.Alerts().empty());
        ASSERT_NE(d.ActivePage(), nullptr);
        EXPECT_EQ(d.Session()->Forms().size(), 1u);
        EXPECT_EQ(d.ActivePage()->Title, c.title);
        const std::string html = d.RenderedPage();
        EXPECT_NE(html.find("<a href=\"javascript:navigateFunc('ActionFilter');\" id=\"fdwButton\">Filter</a>"),
                  std::string::npos);
        EXPECT_NE(html.find("id=\"backButton\""), std::string::npos);
    }
}

// Each case runs a fresh session, filters once and compares the whole list.
TEST(DirectoryPages, ListsFilterByModeIgnoringLetterCaseAndWildcards) {
    const auto riverside = std::make_pair(std::string("Riverside Medical Center"), CustomerKey("C1001"));
    const auto riverwalk = std::make_pair(std::string("Westfield Riverwalk Partners"), CustomerKey("C1007"));
    const auto obrien = std::make_pair(std::string("O'Brien & Daughters Builders"), CustomerKey("C1004"));
    const auto riverbend = std::make_pair(std::string("Riverbend Aggregates"), VendorKey("V400"));
    struct Case {
        const char* list;
        std::string text;
        bool containing;
        std::vector<std::pair<std::string, int>> rows;
    };
    // "river" starting matches one customer, while "RIVER" containing adds one with the word in
    // the middle, so case is ignored. "%" and "_iver" match nothing, so the text is compared
    // literally, not as LIKE wildcards. The quote and ampersand of "o'brien & d" pass through as
    // plain text.
    const Case cases[] = {
        {"Customers", "river", false, {riverside}},
        {"Customers", "RIVER", true, {riverside, riverwalk}},
        {"Customers", "o'brien & d", false, {obrien}},
        {"Customers", "%", true, {}},
        {"Customers", "_iver", false, {}},
        {"Customers", "Maple", true, {}},  // another company's customer
        {"Vendors", "RIVER", true, {riverbend}},
        {"Vendors", "river", false, {riverbend}},
        {"Vendors", "valley", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " '" + c.text + "'" + (c.containing ? " containing" : " starting"));
        TWebTestDriver d;
        SignIn(d, "demo");
        d.Action(c.list);
        TIWAppForm* list = d.ActivePage();
        Filter(d, c.text, c.containing);
        // Filtering returns to the same list object instead of opening a new one.
        ASSERT_EQ(d.ActivePage(), list);
        EXPECT_EQ(d.ControlAs<TIWText>("HTMLContainer")->Lines.Lines(), ListLines(c.rows));
    }
}

// Without a filter the vendor list holds company 1's records in name order, with the names
// HTML-escaped: the apostrophe becomes &#39; and the ampersand &amp;.
TEST(DirectoryPages, UnfilteredListsHoldTheCompanysRecordsByName) {
    TWebTestDriver d;
    auto* vendors = OpenList<TVendorListingForm>(d, "Vendors", "demo");
    ASSERT_NE(vendors, nullptr);
    const std::string html = vendors->HTMLContainer->Text();
    const size_t allied = html.find(">Allied Concrete Supply<");
    const size_t dangelo = html.find(">D&#39;Angelo Electric &amp; Lighting<");
    const size_t triCounty = html.find(">Tri-County Equipment Rental<");
    EXPECT_NE(allied, std::string::npos);
    // npos is the largest size_t, so this order check also fails if dangelo is missing. allied and
    // triCounty are checked against npos separately.
    EXPECT_LT(allied, dangelo);
    EXPECT_LT(dangelo, triCounty);
    EXPECT_NE(triCounty, std::string::npos);
    EXPECT_EQ(html.find("Valley Lumber"), std::string::npos);
}

// The list is built for the signed-in user first; the user id is then broken so that only the
// rebuild on return runs as an unknown user.
TEST(DirectoryPages, UnknownUserGetsTheFailureAlertAndAnEmptyList) {
    for (const char* word : {"Customers", "Vendors"}) {
        SCOPED_TRACE(word);
        TWebTestDriver d;
        SignIn(d, "demo");
        d.Action(word);
        TIWAppForm* list = d.ActivePage();
        ASSERT_NE(list, nullptr);
        // Changes the session's UserID in place, after the list's first build.
        UserSessionOf(d)->UserID = 999999;
        d.Action("ActionFilter");
        d.Action("backButton");  // the list shows again and rebuilds
        ASSERT_EQ(d.ActivePage(), list);
        // Exactly one alert, and the list rebuilt for the unknown user is empty.
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Unknown user"});
        EXPECT_TRUE(d.ControlAs<TIWText>("HTMLContainer")->Lines.Lines().empty());
    }
}

// Phone numbers render as tel links and the mailing address as spans, with its second line under a
// &nbsp; caption. A contacts heading and list follow only when the customer has contacts.
TEST(DirectoryPages, CustomerRecordHtml) {
    struct Case {
        const char* code;
        std::string html;
    };
    const Case cases[] = {
        {"C1004",
         "<h2>O&#39;Brien &amp; Daughters Builders</h2><ul class=\"field\">"
         "<li><h3>Phone</h3><a href=\"tel:(555) 744-2120\">(555) 744-2120</a></li>"
         "<li><h3>Mailing</h3><span>88 Quarry Lane</span></li>"
         "<li><h3>&nbsp;</h3><span>Millbrook, OH 44020</span></li></ul>"
         "<h1>Contacts</h1><ul class=\"field\">"
         "<li><h3>Name</h3><span>Siobhan O&#39;Brien</span></li>"
         "<li><h3>Title</h3><span>Owner</span></li>"
         "<li><h3>Phone</h3><a href=\"tel:(555) 744-2121\">(555) 744-2121</a></li>"
         "<li><h3>EMail</h3><a href=\"mailto:siobhan@obrien-daughters.example\">siobhan@obrien-daughters.example</a>"
         "</li></ul>"},
        // No telephone, fax or address: the name and an empty field list.
        {"C1006", "<h2>Summit Ridge HOA</h2><ul class=\"field\"></ul>"},
        // No contacts: no contact heading.
        {"C1005",
         "<h2>Lakeview Community Church</h2><ul class=\"field\">"
         "<li><h3>Phone</h3><a href=\"tel:(555) 201-5550\">(555) 201-5550</a></li>"
         "<li><h3>Mailing</h3><span>7 Lakeview Court</span></li>"
         "<li><h3>&nbsp;</h3><span>Westfield, OH 44003</span></li></ul>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TWebTestDriver d;
        ASSERT_NE(OpenList<TCustomerListingForm>(d, "Customers"), nullptr);
        d.Action(std::to_string(CustomerKey(c.code)));
        auto* record = d.Page<TCustomerForm>();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Title, "Customer");
        EXPECT_EQ(record->HTMLContainer->Text(), c.html);
        // The rendered control is the same text wrapped in a div carrying the control's id.
        EXPECT_EQ(d.ControlHtml("HTMLContainer"), "<div id=\"HTMLContainer\">" + c.html + "</div>");
        // The record page leaves the template's reports link empty.
        const std::string page = d.RenderedPage();
        // The page must render without any element named reportsButton, while the back link is
        // still there.
        EXPECT_EQ(page.find("reportsButton"), std::string::npos);
        EXPECT_NE(page.find("id=\"backButton\""), std::string::npos);
    }
}

// A vendor record uses the same layout as a customer's, with the fax number also rendered as a tel
// link.
TEST(DirectoryPages, VendorRecordShowsDetailsAndContacts) {
    TWebTestDriver d;
    ASSERT_NE(OpenList<TVendorListingForm>(d, "Vendors"), nullptr);
    d.Action(std::to_string(VendorKey("V100")));
    auto* record = d.Page<TVendorForm>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Title, "Vendor");
    const std::string html = record->HTMLContainer->Text();
    // rfind with position 0 is a prefix test, so the record must start with the name, phone and
    // fax in that order.
    EXPECT_EQ(html.rfind("<h2>Allied Concrete Supply</h2><ul class=\"field\">"
                         "<li><h3>Phone</h3><a href=\"tel:(555) 330-1200\">(555) 330-1200</a></li>"
                         "<li><h3>FAX</h3><a href=\"tel:(555) 330-1299\">(555) 330-1299</a></li>",
                         0),
              0u);
    // Two contacts in their order.
    const size_t first = html.find("<span>Tony Marchetti</span>");
    EXPECT_NE(first, std::string::npos);
    // The first contact must come before the second.
    EXPECT_LT(first, html.find("<span>Karen Lutz</span>"));
    EXPECT_NE(html.find("<a href=\"mailto:ar@alliedconcrete.example\">"), std::string::npos);
}

// Opening a customer keeps the filtered list under the record. Back closes the record and shows
// the same list object with its filtered lines unchanged. A second back reaches the main menu.
TEST(DirectoryPages, CustomerBackKeepsTheFilter) {
    TWebTestDriver d;
    auto* list = OpenList<TCustomerListingForm>(d, "Customers");
    ASSERT_NE(list, nullptr);
    Filter(d, "River", false);
    const std::vector<std::string> filtered = list->HTMLContainer->Lines.Lines();
    // Three lines are the ul tags around one item, so one customer starts with "River".
    ASSERT_EQ(filtered.size(), 3u);

    d.Action(std::to_string(CustomerKey("C1001")));
    ASSERT_NE(d.Page<TCustomerForm>(), nullptr);
    EXPECT_EQ(d.Session()->Forms().size(), 2u);  // the list stays under the record

    d.Action("backButton");
    ASSERT_EQ(d.Page<TCustomerListingForm>(), list);
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
    EXPECT_EQ(list->HTMLContainer->Lines.Lines(), filtered);

    d.Action("backButton");
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
}

// Opening a vendor replaces the list, so back builds a new list object with an empty filter scope
// and the same lines as the first unfiltered list.
TEST(DirectoryPages, VendorBackOpensANewUnfilteredList) {
    TWebTestDriver d;
    auto* list = OpenList<TVendorListingForm>(d, "Vendors");
    ASSERT_NE(list, nullptr);
    const std::vector<std::string> unfiltered = list->HTMLContainer->Lines.Lines();
    Filter(d, "River", false);
    // Three lines here also mean one vendor starts with "River".
    ASSERT_EQ(list->HTMLContainer->Lines.Count(), 3);

    d.Action(std::to_string(VendorKey("V400")));
    ASSERT_NE(d.Page<TVendorForm>(), nullptr);
    EXPECT_EQ(d.Session()->Forms().size(), 1u);  // the list is gone

    d.Action("backButton");
    auto* again = d.Page<TVendorListingForm>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
    EXPECT_EQ(again->FilterScope(), "");
    EXPECT_EQ(again->HTMLContainer->Lines.Lines(), unfiltered);
}

// Only the keys a list offered open a record; other words change nothing.
TEST(DirectoryPages, UnofferedWords) {
    struct Case {
        const char* list;
        std::string filter;  // "" leaves the list unfiltered
        std::string word;
        std::vector<std::string> alerts;
    };
    const Case cases[] = {
        {"Customers", "", "abc", {"CustomerID is not an integer"}},
        {"Customers", "", "12.5", {"CustomerID is not an integer"}},
        {"Customers", "", std::to_string(CustomerKey("S2001", 2)), {}},          // another company's
        {"Customers", "River", std::to_string(CustomerKey("C1003")), {}},        // filtered out
        {"Customers", "", std::to_string(VendorKey("V100")), {}},                // a vendor's
        {"Vendors", "", "abc", {}},
        {"Vendors", "", std::to_string(VendorKey("V900", 2)), {}},
        {"Vendors", "", std::to_string(CustomerKey("C1001")), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.word);
        TWebTestDriver d;
        SignIn(d, "demo");
        d.Action(c.list);
        TIWAppForm* list = d.ActivePage();
        ASSERT_NE(list, nullptr);
        if (!c.filter.empty()) Filter(d, c.filter, false);
        // Lines are compared before and after, so any change to the list fails the case, not just
        // a page change.
        const std::vector<std::string> before = d.ControlAs<TIWText>("HTMLContainer")->Lines.Lines();
        d.Action(c.word);
        EXPECT_EQ(d.Alerts(), c.alerts);
        EXPECT_EQ(d.ActivePage(), list);
        EXPECT_EQ(d.Session()->Forms().size(), 1u);
        EXPECT_EQ(d.ControlAs<TIWText>("HTMLContainer")->Lines.Lines(), before);
    }
}

// The record procedures serve only the caller's company.
TEST(DirectoryPages, RecordProceduresKeepToTheUsersCompany) {
    const int maple = CustomerKey("S2001", 2);
    const int allied = VendorKey("V100");
    struct Case {
        int user, key;
        int records, contacts;
    };
    const Case cases[] = {
        {1, allied, 1, 2},
        {8, allied, 0, 0},  // Sample Builders' user
        {1, maple, 0, 0},
        {8, maple, 1, 1},
        {999999, allied, 0, 0},
        {1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.user) + " " + std::to_string(c.key));
        // count(*) over the table function gives the number of rows it returned.
        EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetVendorCustomerClientRecord(:u, :k)", {c.user, c.key}), c.records);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetVendorCustomerClientContactList(:u, :k)", {c.user, c.key}),
                  c.contacts);
    }
}

}  // namespace
}  // namespace ks
