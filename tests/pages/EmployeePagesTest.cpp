// The employee directory: the list, the record with its emergency contacts,
// and showing the record again.
#include <gtest/gtest.h>

#include "core/FilterFormU.h"
#include "core/KSUtils.h"
#include "core/MainMenuU.h"
#include "reports/EmployeeFormU.h"
#include "reports/EmployeeListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

TEmployeesForm* OpenEmployees(TWebTestDriver& d) {
    SignIn(d, "demo");
    d.Action("Employees");
    return d.Page<TEmployeesForm>();
}

// Returns null if the list did not open, so a caller's single ASSERT covers both pages.
TEmployeeForm* OpenEmployee(TWebTestDriver& d, const std::string& key) {
    if (!OpenEmployees(d)) return nullptr;
    d.Action(key);
    return d.Page<TEmployeeForm>();
}

// A plain field row with the caption in h3 and the value in a span. The emergency contact rows use
// this form, so their phone numbers are spans and not tel links.
std::string Row(const std::string& caption, const std::string& value) {
    return "<li><h3>" + caption + "</h3><span>" + value + "</span></li>";
}

TEST(EmployeePages, ListHoldsTheCompanysActiveEmployeesAndFilters) {
    TWebTestDriver d;
    auto* list = OpenEmployees(d);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Title, "Employees");
    // Keys are employee numbers as text. The size check guards lines[1], the first item after the
    // opening ul.
    const std::vector<std::string>& lines = list->HTMLContainer->Lines.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], BuildListItem("Alvarez, Maria", "101", ""));
    const std::string html = list->HTMLContainer->Text();
    EXPECT_EQ(html.find("Murphy, Sean"), std::string::npos);  // inactive
    EXPECT_EQ(html.find("Evans, Tom"), std::string::npos);    // another company's

    d.Action("ActionFilter");
    // Containing mode: "SEN" matches one name in its middle regardless of case.
    d.Set("FilterModeCB", "0");
    d.Set("FilterScopeEdit", "SEN");
    d.Click("OkButton");
    ASSERT_EQ(d.Page<TEmployeesForm>(), list);
    EXPECT_EQ(list->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", BuildListItem("Hansen, Erik", "108", ""), "</ul>"}));
}

TEST(EmployeePages, RecordWithoutAnyEmergencyContact) {
    TWebTestDriver d;
    auto* record = OpenEmployee(d, "104");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Title, "Employee");
    // The first emergency name is empty: the second contact does not show.
    EXPECT_EQ(record->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"", "<h2>Claire Dubois</h2>", "<ul class=\"field\">",
                                        "<li><h3>Phone</h3><a href=\"tel:(555) 402-1401\">(555) 402-1401</a></li>", "",
                                        "", "</ul>", "<h2>No Emergency Contacts</h2>"}));
}

// Each tail starts at index 7, after the seven lines of the header and field block (blank, name,
// ul, phone, cell, email, closing ul).
TEST(EmployeePages, EmergencyContacts) {
    struct Case {
        const char* key;
        std::vector<std::string> tail;  // the lines after the contact rows
    };
    const Case cases[] = {
        {"101",
         {"<h2>Emergency Contacts</h2>", "<ul class=\"field\">", Row("Name", "Jorge Alvarez"),
          Row("Phone", "(555) 402-1102"), Row("Name", "Lucia Alvarez"), Row("Phone", "(555) 402-1103"), "</ul>"}},
        {"102",
         {"<h2>Emergency Contacts</h2>", "<ul class=\"field\">", Row("Name", "Karen Brooks"),
          Row("Phone", "(555) 402-1202"), "</ul>"}},
        {"103", {"<h2>No Emergency Contacts</h2>"}},
        // A second name without a telephone number: only the first contact.
        {"105",
         {"<h2>Emergency Contacts</h2>", "<ul class=\"field\">", Row("Name", "Gina Esposito"),
          Row("Phone", "(555) 402-1502"), "</ul>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TWebTestDriver d;
        auto* record = OpenEmployee(d, c.key);
        ASSERT_NE(record, nullptr);
        const std::vector<std::string>& lines = record->HTMLContainer->Lines.Lines();
        // More than seven lines means the tail is never empty.
        ASSERT_GT(lines.size(), 7u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()), c.tail);
    }
    // The contact rows: telephone links and an e-mail link.
    TWebTestDriver d;
    auto* record = OpenEmployee(d, "101");
    ASSERT_NE(record, nullptr);
    const std::vector<std::string>& lines = record->HTMLContainer->Lines.Lines();
    // Indexes 3 to 5 are the phone, cell and email rows, each rendered as a link.
    EXPECT_EQ(lines[3], "<li><h3>Phone</h3><a href=\"tel:(555) 402-1101\">(555) 402-1101</a></li>");
    EXPECT_EQ(lines[4], "<li><h3>Cell</h3><a href=\"tel:(555) 871-2201\">(555) 871-2201</a></li>");
    EXPECT_EQ(lines[5],
              "<li><h3>Email</h3><a href=\"mailto:maria.alvarez@democonstruction.example\">"
              "maria.alvarez@democonstruction.example</a></li>");
}

// Opening the filter page over the record and going back shows the same record object. Its lines
// are not appended a second time.
TEST(EmployeePages, ShownAgainShowsTheRecordOnce) {
    TWebTestDriver d;
    auto* record = OpenEmployee(d, "102");
    ASSERT_NE(record, nullptr);
    const std::vector<std::string> first = record->HTMLContainer->Lines.Lines();
    d.Action("ActionFilter");
    ASSERT_NE(d.Page<TFilterForm>(), nullptr);
    d.Action("backButton");
    ASSERT_EQ(d.Page<TEmployeeForm>(), record);
    EXPECT_EQ(record->HTMLContainer->Lines.Lines(), first);
}

TEST(EmployeePages, BackKeepsTheListsFilter) {
    TWebTestDriver d;
    auto* list = OpenEmployees(d);
    ASSERT_NE(list, nullptr);
    d.Action("ActionFilter");
    // FilterModeCB is left as it is; with it, "b" lists only employee 102.
    d.Set("FilterScopeEdit", "b");
    d.Click("OkButton");
    const std::vector<std::string> filtered = list->HTMLContainer->Lines.Lines();
    ASSERT_EQ(filtered, (std::vector<std::string>{"<ul>", BuildListItem("Brooks, Daniel", "102", ""), "</ul>"}));
    d.Action("102");
    ASSERT_NE(d.Page<TEmployeeForm>(), nullptr);
    // The record opens over the list, so back returns to the same list object with its filter.
    EXPECT_EQ(d.Session()->Forms().size(), 2u);
    d.Action("backButton");
    ASSERT_EQ(d.Page<TEmployeesForm>(), list);
    EXPECT_EQ(list->HTMLContainer->Lines.Lines(), filtered);
    d.Action("backButton");
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
}

TEST(EmployeePages, UnofferedWordsDoNothing) {
    // Neither a text word nor "0101" opens employee 101: the leading zero does not match the
    // listed key. Unlike the customer list, this list raises no alert.
    for (const char* word : {"abc", "201", "113", "0101"}) {  // text, another company's, inactive, not as listed
        SCOPED_TRACE(word);
        TWebTestDriver d;
        auto* list = OpenEmployees(d);
        ASSERT_NE(list, nullptr);
        d.Action(word);
        EXPECT_TRUE(d.Alerts().empty());
        EXPECT_EQ(d.ActivePage(), list);
        EXPECT_EQ(d.Session()->Forms().size(), 1u);
    }
    // The record procedure keeps to the user's company.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetEmployeeRecord(1, 101)"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetEmployeeRecord(1, 201)"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetEmployeeRecord(8, 201)"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ksm_GetEmployeeRecord(999999, 101)"), 0);
}

}  // namespace
}  // namespace ks
