// Report groups, report lists, the report generator and My Reports, driven
// as a browser would against the stand-in database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/KSUtils.h"
#include "core/MainMenuU.h"
#include "core/ReportFiles.h"
#include "reports/ReportGeneratorFormU.h"
#include "reports/ReportGroupListingFormU.h"
#include "reports/ReportListMyReportsFormu.h"
#include "reports/ReportListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;
namespace fs = std::filesystem;

// The caption appears twice, unescaped: once as the argument of navigateFunc and once as the link
// text.
std::string Item(const std::string& caption) {
    return "<li class=\"arrow\"><a href=\"javascript:navigateFunc('" + caption + "');\">" + caption + "</a></li>";
}

// Signs in as login and opens the generator of one report through the lists.
TReportGeneratorForm* OpenReport(TWebTestDriver& d, const std::string& group, const std::string& title,
                                 const std::string& login = "demo") {
    // Returns nullptr when the steps do not end on a generator page, so callers assert before
    // using it.
    SignIn(d, login);
    d.Action("Reports");
    d.Action(group);
    d.Action(title);
    return d.Page<TReportGeneratorForm>();
}

TEST(ReportLists, GroupsReportsAndTheWayBack) {
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("Reports");
    auto* groups = d.Page<TReportListingForm>();
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->PageTitle->Caption, "Report List");
    // The groups come in alphabetical order between <ul> and </ul>, one line each.
    EXPECT_EQ(groups->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", Item("Accounts Payable"), Item("Accounts Receivable"),
                                        Item("Job Cost"), Item("Payroll"), "</ul>"}));

    d.Action("Accounts Receivable");
    auto* reports = d.Page<TReportGroupListingForm>();
    ASSERT_NE(reports, nullptr);
    EXPECT_EQ(reports->PageTitle->Caption, "Reports");
    EXPECT_EQ(reports->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", Item("Customer Aging"), Item("Customer List"), "</ul>"}));

    // Only a listed title opens the generator; another group's report does nothing.
    d.Action("Vendor List");
    // Getting the same page object back means the action was ignored and no page was built.
    EXPECT_EQ(d.Page<TReportGroupListingForm>(), reports);

    d.Action("reportsButton");
    ASSERT_NE(d.Page<TReportListMyReportsForm>(), nullptr);
    d.Action("backButton");
    // My Reports and back return to the very same reports page, not a new one.
    EXPECT_EQ(d.Page<TReportGroupListingForm>(), reports);

    d.Action("backButton");
    EXPECT_EQ(d.Page<TReportListingForm>(), groups);
    // Shown again, it asks the database again.
    SqlExec("UPDATE company_reports SET ReportGroupDesc = 'Receivables' WHERE ReportRecordID IN (1, 2)");
    d.Action("reportsButton");
    d.Action("backButton");
    // The rename is undone before the check so later tests see the original groups. The check
    // reads lines rendered while the rename stood. Sorted, the list is <ul>, Accounts Payable, Job
    // Cost, Payroll, Receivables, so "Receivables" is at index 4.
    SqlExec("UPDATE company_reports SET ReportGroupDesc = 'Accounts Receivable' WHERE ReportRecordID IN (1, 2)");
    EXPECT_EQ(groups->HTMLContainer->Lines[4], Item("Receivables"));

    d.Action("Payroll");
    ASSERT_NE(d.Page<TReportGroupListingForm>(), nullptr);
    EXPECT_EQ(d.Page<TReportGroupListingForm>()->ReportsGroup(), "Payroll");
    d.Action("backButton");
    d.Action("backButton");
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
    // Backing out to the main menu leaves a single form in the session; the pages opened on the
    // way are no longer held.
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
}

TEST(ReportLists, AUserSeesOnlyTheGroupsGrantedToHim) {
    TWebTestDriver d;
    SignIn(d, "debug");
    d.Action("Reports");
    auto* groups = d.Page<TReportListingForm>();
    ASSERT_NE(groups, nullptr);
    // The debug login holds no Payroll report, so Payroll is not listed.
    EXPECT_EQ(groups->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", Item("Accounts Payable"), Item("Accounts Receivable"),
                                        Item("Job Cost"), "</ul>"}));
    // A group of the catalogue that the list did not offer opens nothing.
    d.Action("Payroll");
    EXPECT_EQ(d.Page<TReportListingForm>(), groups);
}

TEST(ReportLists, AGroupShowsForAGrantedReportOfTheUsersOwnCompanyOnly) {
    // Another company's report granted to the user, and a group of his own
    // company of which he holds no report: neither group shows.
    const int demo = SqlInt("SELECT UserRecordID FROM USERS WHERE LoginID = 'demo' AND CompanyNumber = 1");
    SqlExec("INSERT INTO company_reports (CompanyNumber, ReportGroupDesc, ReportTitle, ReportFileName, ReportClass) "
            "VALUES (2, 'Equipment', 'Fleet List', 'EQFLEET.901', 1), (1, 'Budgets', 'Budget List', 'BUDGET.902', 1)");
    SqlExec("INSERT INTO user_report_grants (UserRecordID, ReportRecordID) "
            "SELECT :u, ReportRecordID FROM company_reports WHERE ReportFileName = 'EQFLEET.901'",
            {TVariant(demo)});
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("Reports");
    auto* groups = d.Page<TReportListingForm>();
    // The rows are removed as soon as the page is built and before any assertion, so a failing
    // check leaves no extra reports for other tests. The list was already rendered.
    SqlExec("DELETE FROM company_reports WHERE ReportFileName IN ('EQFLEET.901', 'BUDGET.902')");
    ASSERT_NE(groups, nullptr);
    // EQFLEET.901 is granted but belongs to company 2, and BUDGET.902 is company 1's but not
    // granted, so the list is the usual four groups.
    EXPECT_EQ(groups->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", Item("Accounts Payable"), Item("Accounts Receivable"),
                                        Item("Job Cost"), Item("Payroll"), "</ul>"}));
}

TEST(ReportGenerator, ControlsFollowTheReportsDateAndItemOptions) {
    TestClock clock(EncodeDate(2026, 3, 4) + EncodeTime(14, 5, 7, 45));
    struct Case {
        std::string group, title, fileName;
        std::vector<std::string> visible;
        std::string extraCaption;
        int items;
    };
    // The item counts come from the database, so the expectations follow whatever company 1 holds.
    const int customers = SqlInt("SELECT count(*) FROM customers WHERE CompanyNumber = 1");
    const int vendors = SqlInt("SELECT count(*) FROM vendors WHERE CompanyNumber = 1");
    const int employees = SqlInt("SELECT count(*) FROM employees WHERE CompanyNumber = 1");
    // Each case names the optional controls that must show, and every other control in `optional`
    // must be hidden. Certified Payroll lists no items, so its list is hidden and has an empty
    // caption.
    const Case cases[] = {
        {"Accounts Receivable", "Customer List", "ARCUST.101", {}, "Customer List", customers},
        {"Accounts Payable", "Vendor List", "APVEND.201", {"IWEOMLabel", "IWEOMList"}, "Vendor List", vendors},
        {"Payroll", "Payroll Register", "PRREG.302",
         {"IWSDLabel", "IWSDMonth", "IWSDDay", "IWSDYear", "IWEDLabel", "IWEDMonth", "IWEDDay", "IWEDYear"},
         "Employee List", employees},
        {"Payroll", "Employee List", "PREMP.301", {"IWSDLabel", "IWSDMonth", "IWSDDay", "IWSDYear"}, "Employee List",
         employees},
        {"Payroll", "Certified Payroll", "PRCERT.303",
         {"IWSDLabel", "IWSDMonth", "IWSDDay", "IWSDYear", "IWEDLabel", "IWEDMonth", "IWEDDay", "IWEDYear"}, "", 0},
    };
    const std::vector<std::string> optional = {"IWEOMLabel", "IWEOMList", "IWSDLabel", "IWSDMonth", "IWSDDay",
                                               "IWSDYear",   "IWEDLabel", "IWEDMonth", "IWEDDay",  "IWEDYear"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TWebTestDriver d;
        TReportGeneratorForm* page = OpenReport(d, c.group, c.title);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->PageTitle->Caption, c.title);
        EXPECT_EQ(page->ReportName->Caption, c.title);
        EXPECT_EQ(page->CategoryLabel->Caption, c.group);
        EXPECT_EQ(page->ReportID->Caption, c.fileName);
        EXPECT_EQ(d.Focus(), "IWComboBox1");
        // Each optional control is checked twice: its Visible flag, and whether its id appears in
        // the rendered page.
        for (const std::string& name : optional) {
            const bool shown = std::find(c.visible.begin(), c.visible.end(), name) != c.visible.end();
            EXPECT_EQ(d.Control(name)->Visible, shown) << name;
            // Invisible controls are left out of the page.
            EXPECT_EQ(d.RenderedPage().find("id=\"" + name + "\"") != std::string::npos, shown) << name;
        }
        EXPECT_EQ(page->IWExtraList->Visible, c.items > 0);
        EXPECT_EQ(page->IWExtraLabel->Caption, c.extraCaption);
        EXPECT_EQ(page->IWExtraList->Items.Count(), c.items);
        // No item is preselected, so a run without a choice sends an empty filter.
        EXPECT_EQ(GetSelectedItems(page->IWExtraList).Count(), 0);
        // The next year too: a period may run across New Year.
        EXPECT_EQ(page->IWSDYear->Items[0], "2027");
        EXPECT_EQ(page->IWEDYear->Items[0], "2027");
        EXPECT_EQ(page->IWSDYear->Items[page->IWSDYear->Items.Count() - 1], "1990");
        EXPECT_FALSE(page->IWURL1->Visible);
    }

    TWebTestDriver d;
    TReportGeneratorForm* range = OpenReport(d, "Payroll", "Payroll Register");
    ASSERT_NE(range, nullptr);
    // The whole current month.
    EXPECT_EQ(range->IWSDMonth->Text() + " " + range->IWSDDay->Text() + " " + range->IWSDYear->Text(), "Mar 1 2026");
    EXPECT_EQ(range->IWEDMonth->Text() + " " + range->IWEDDay->Text() + " " + range->IWEDYear->Text(), "Mar 31 2026");
    EXPECT_EQ(range->IWSDLabel->Caption, "Start Date");
    TWebTestDriver one;
    TReportGeneratorForm* single = OpenReport(one, "Payroll", "Employee List");
    ASSERT_NE(single, nullptr);
    // A report with a single date labels it "Date" instead of "Start Date".
    EXPECT_EQ(single->IWSDLabel->Caption, "Date");
    TWebTestDriver monthEnd;
    TReportGeneratorForm* eom = OpenReport(monthEnd, "Accounts Payable", "Vendor List");
    ASSERT_NE(eom, nullptr);
    // There are twelve month ends with the first preselected. It is the last day of the month
    // before the database's current_date, which the expectation computes with date_trunc.
    EXPECT_EQ(eom->IWEOMList->Items.Count(), 12);
    EXPECT_EQ(eom->IWEOMList->ItemIndex, 0);
    EXPECT_EQ(eom->IWEOMList->Items[0],
              DateToStr(Sql("SELECT (date_trunc('month', current_date) - interval '1 day')::date")->Fields(0).AsDateTime()));
}

TEST(ReportGenerator, PartialRunFilter) {
    TWebTestDriver d;
    TReportGeneratorForm* customers = OpenReport(d, "Accounts Receivable", "Customer List");
    ASSERT_NE(customers, nullptr);
    // Customer keys are quoted as strings, while employee keys below are not.
    ASSERT_TRUE(customers->QuotedExtra());
    EXPECT_EQ(customers->PartialRunFilter(), "");
    // Keys are trimmed; an apostrophe of a key is not doubled.
    customers->IWExtraList->ItemKeys[0] = " O'Brien ";
    // All selections are cleared first so that only the two set below count. The filter lists them
    // in list order.
    customers->IWExtraList->Selected.assign(static_cast<size_t>(customers->IWExtraList->Items.Count()), false);
    customers->IWExtraList->Selected[0] = customers->IWExtraList->Selected[2] = true;
    EXPECT_EQ(customers->PartialRunFilter(), "('O'Brien','" + customers->IWExtraList->ItemKeys[2] + "')");

    TWebTestDriver e;
    TReportGeneratorForm* employees = OpenReport(e, "Payroll", "Employee List");
    ASSERT_NE(employees, nullptr);
    EXPECT_FALSE(employees->QuotedExtra());
    // "100 " is trimmed to 100, and the result "(100,205)" has no quotes or blanks.
    employees->IWExtraList->ItemKeys[1] = "100 ";
    employees->IWExtraList->ItemKeys[3] = "205";
    employees->IWExtraList->Selected.assign(static_cast<size_t>(employees->IWExtraList->Items.Count()), false);
    employees->IWExtraList->Selected[1] = employees->IWExtraList->Selected[3] = true;
    EXPECT_EQ(employees->PartialRunFilter(), "(100,205)");
}

TEST(ReportGenerator, ADayTheMonthDoesNotHaveRunsNothing) {
    CleanReportFolder clean(1);
    TWebTestDriver d;
    TReportGeneratorForm* page = OpenReport(d, "Payroll", "Payroll Register");
    ASSERT_NE(page, nullptr);
    d.Select("IWSDMonth", "Apr");
    d.Select("IWSDDay", "31");
    d.Click("CreateReportBtn");
    // 31 April is refused on the page before any run: an "Invalid date" alert, an unchanged
    // caption and no file.
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Invalid date"});
    EXPECT_FALSE(page->IWURL1->Visible);
    EXPECT_EQ(page->CreateReportBtn->Caption, "Create Report");
    EXPECT_TRUE(ListReportFiles(clean.folder).empty());
}

TEST(ReportGenerator, AFailedRunShowsItsMessageAndNoLink) {
    CleanReportFolder clean(1);
    TWebTestDriver d;
    TReportGeneratorForm* page = OpenReport(d, "Accounts Payable", "Vendor List");
    ASSERT_NE(page, nullptr);
    // The grant of report 3 is taken away between opening the page and the click. It is given back
    // right after the click, so a failing check does not leave user 1 without it.
    SqlExec("DELETE FROM user_report_grants WHERE UserRecordID = 1 AND ReportRecordID = 3");
    d.Click("CreateReportBtn");
    SqlExec("INSERT INTO user_report_grants (UserRecordID, ReportRecordID) VALUES (1, 3)");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Report APVEND.201 of class 201 is not available to this user"});
    EXPECT_FALSE(page->IWURL1->Visible);
    EXPECT_EQ(page->CreateReportBtn->Caption, "Create Report");
    EXPECT_TRUE(ListReportFiles(clean.folder).empty());
}

// A run that fails after one that succeeded takes the earlier link away:
// it would open a report of other dates or items.
TEST(ReportGenerator, AFailedRunHidesTheLinkOfTheRunBefore) {
    // A user of its own, whose grant the database is made to refuse.
    SqlExec("INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess) "
            "SELECT 'Report Runner', 1, 'rgrunner', crypt('demo', gen_salt('bf', 4)), true "
            "WHERE NOT EXISTS (SELECT 1 FROM USERS WHERE CompanyNumber = 1 AND LoginID = 'rgrunner')");
    const int user = SqlInt("SELECT UserRecordID FROM USERS WHERE CompanyNumber = 1 AND LoginID = 'rgrunner'");
    // ON CONFLICT DO NOTHING lets the test run again on a database where the row already exists.
    SqlExec("INSERT INTO user_mobile_rights (UserRecordID, ReportsMenu) VALUES (:u, 1) ON CONFLICT DO NOTHING", {user});
    // The grant of report 6 is made again after each refusal; ON CONFLICT DO NOTHING makes
    // repeated calls harmless.
    const auto grant = [&] {
        SqlExec("INSERT INTO user_report_grants (UserRecordID, ReportRecordID) VALUES (:u, 6) ON CONFLICT DO NOTHING",
                {user});
    };
    grant();
    // The folder is named by this user's record id, not 1.
    CleanReportFolder clean(user);
    TestClock clock(EncodeDate(2026, 3, 4) + EncodeTime(14, 5, 7, 45));
    TWebTestDriver d;
    TReportGeneratorForm* page = OpenReport(d, "Payroll", "Payroll Register", "rgrunner");
    ASSERT_NE(page, nullptr);
    const std::vector<std::pair<std::string, std::function<void()>>> failures = {
        {"Invalid date", [&] { d.Select("IWSDMonth", "Apr"); d.Select("IWSDDay", "31"); }},
        {"Report PRREG.302 of class 302 is not available to this user",
         [&] { SqlExec("DELETE FROM user_report_grants WHERE UserRecordID = :u", {user}); }},
    };
    // Each successful run is stamped one millisecond later, first 46 and then 47, so its file name
    // is new; a run to a name that exists is refused.
    int run = 45;
    for (const auto& [message, fail] : failures) {
        SCOPED_TRACE(message);
        clock.Set(EncodeDate(2026, 3, 4) + EncodeTime(14, 5, 7, ++run));
        // Setting 1 March undoes the 31 April left by the first failure, so every round starts
        // with a run that succeeds.
        d.Select("IWSDMonth", "Mar");
        d.Select("IWSDDay", "1");
        d.Click("CreateReportBtn");
        ASSERT_EQ(d.Alerts(), std::vector<std::string>{});
        EXPECT_TRUE(page->IWURL1->Visible);
        EXPECT_EQ(page->CreateReportBtn->Caption, "Create Again");

        fail();
        d.Click("CreateReportBtn");
        // The grant is given back before the checks, so the next round's run is allowed even if an
        // expectation below fails.
        grant();
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{message});
        EXPECT_FALSE(page->IWURL1->Visible);
        EXPECT_EQ(page->CreateReportBtn->Caption, "Create Report");
        // The rendered page must not carry the old link's text either.
        EXPECT_EQ(d.RenderedPage().find("Open Report"), std::string::npos);
    }
}

TEST(ReportGenerator, PeriodsAcrossNewYearAndALeapDay) {
    struct Case {
        TDateTime now;
        std::string title;
        std::vector<std::pair<std::string, std::string>> picks;
        std::string expected;
    };
    // In 2030 the year list holds 2031, so a December period can end in January. 2028 is a leap
    // year, so February's default period ends on the 29th, and 29 February can be picked.
    const Case cases[] = {
        // December: the current month, then a week into the next year.
        {EncodeDate(2030, 12, 30) + EncodeTime(9, 0, 0, 0), "Payroll Register", {}, "Period: 12/01/2030 to 12/31/2030"},
        {EncodeDate(2030, 12, 30) + EncodeTime(9, 0, 0, 0), "Payroll Register",
         {{"IWSDDay", "27"}, {"IWEDMonth", "Jan"}, {"IWEDDay", "2"}, {"IWEDYear", "2031"}},
         "Period: 12/27/2030 to 01/02/2031"},
        {EncodeDate(2028, 2, 10) + EncodeTime(9, 0, 0, 0), "Payroll Register", {}, "Period: 02/01/2028 to 02/29/2028"},
        {EncodeDate(2028, 3, 4) + EncodeTime(9, 0, 0, 0), "Payroll Register",
         {{"IWSDMonth", "Feb"}, {"IWSDDay", "29"}, {"IWEDDay", "1"}}, "Period: 02/29/2028 to 03/01/2028"},
        {EncodeDate(2028, 3, 4) + EncodeTime(9, 0, 0, 0), "Employee List", {{"IWSDMonth", "Feb"}, {"IWSDDay", "29"}},
         "Date: 02/29/2028"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TestClock clock(c.now);
        // Each case starts with an empty folder, so the one file written is the one read.
        CleanReportFolder clean(1);
        TWebTestDriver d;
        ASSERT_NE(OpenReport(d, "Payroll", c.title), nullptr);
        for (const auto& [combo, item] : c.picks) d.Select(combo, item);
        d.Click("CreateReportBtn");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
        const std::vector<TReportFileEntry> files = ListReportFiles(clean.folder);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(FileBytes(clean.folder + files[0].Name).find(c.expected), std::string::npos) << files[0].Name;
    }
}

TEST(ReportGenerator, ARunWritesTheFileTheLinkOpensAndMyReportsListsIt) {
    CleanReportFolder clean(1);
    TestClock clock(EncodeDate(2026, 3, 4) + EncodeTime(14, 5, 7, 45));
    TWebTestDriver d;
    TReportGeneratorForm* page = OpenReport(d, "Accounts Receivable", "Customer List");
    ASSERT_NE(page, nullptr);
    // Selects items 0 and 2 of the list.
    d.Set("IWExtraList", "0,2");
    d.Click("CreateReportBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    // The stamp's milliseconds are written without padding, here 45.
    const std::string name = "2026-03-04-14-05-07-45Customer List.pdf";
    // The link is relative and encodes the blank in the name as %20.
    const std::string link = "../files/reports/1/2026-03-04-14-05-07-45Customer%20List.pdf";
    EXPECT_TRUE(page->IWURL1->Visible);
    EXPECT_EQ(page->IWURL1->URL, link);
    EXPECT_EQ(page->CreateReportBtn->Caption, "Create Again");
    const std::string pdf = FileBytes(clean.folder + name);
    EXPECT_TRUE(QpdfAccepts(pdf));
    // Only the chosen items, one to a line.
    const std::vector<std::string> lines = PdfPageLines(pdf).at(0);
    const auto items = std::find(lines.begin(), lines.end(), "Items:");
    // Keeps the two reads after "Items:" inside the page's lines.
    ASSERT_LE(items + 3, lines.end());
    EXPECT_EQ(std::vector<std::string>(items + 1, items + 3),
              (std::vector<std::string>{"    " + page->IWExtraList->Items[0], "    " + page->IWExtraList->Items[2]}));
    // Item 1 was not chosen, so its name must not appear anywhere in the file.
    EXPECT_EQ(pdf.find(page->IWExtraList->Items[1]), std::string::npos);

    // The server reads the path decoded.
    const THttpResponse reply = d.Get("/files/reports/1/" + name);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(reply.Body, pdf);
    TWebTestDriver other;
    SignIn(other, "debug");
    // The same file, asked for by a user signed in as debug, is refused with 403.
    EXPECT_EQ(other.Get("/files/reports/1/" + name).Status, 403);

    // Again a millisecond later: a second file.
    clock.Set(EncodeDate(2026, 3, 4) + EncodeTime(14, 5, 7, 46));
    d.Click("CreateReportBtn");
    const std::string second = "2026-03-04-14-05-07-46Customer List.pdf";
    EXPECT_EQ(page->IWURL1->URL, "../files/reports/1/" + UrlEncode(second));
    EXPECT_EQ(ListReportFiles(clean.folder).size(), 2u);

    // My Reports lists both, the newer first, and deletes one.
    d.Action("backButton");
    d.Action("reportsButton");
    auto* mine = d.Page<TReportListMyReportsForm>();
    ASSERT_NE(mine, nullptr);
    // The four lines are <ul>, the two entries and </ul>.
    ASSERT_EQ(mine->HTMLContainer->Lines.Count(), 4);
    const auto lists = [&](int line, const std::string& file) {
        const std::string text = mine->HTMLContainer->Lines[line];
        // Each entry links to the encoded file name in a new window, and its text ends with two
        // blanks and the display name.
        return text.find("<a href=\"../files/reports/1/" + UrlEncode(file) + "\"  target=\"_blank\">") !=
                   std::string::npos &&
               text.find("  Customer List</a>") != std::string::npos;
    };
    EXPECT_TRUE(lists(1, second)) << mine->HTMLContainer->Lines[1];
    EXPECT_TRUE(lists(2, name)) << mine->HTMLContainer->Lines[2];
    // Deleting the newer file removes it from the folder and its line from the list at once.
    d.Action("delete:" + second);
    EXPECT_FALSE(FileExists(clean.folder + second));
    ASSERT_EQ(mine->HTMLContainer->Lines.Count(), 3);
    EXPECT_TRUE(lists(1, name));
    d.Action("delete:" + name);
    // With no file left, the list becomes a single heading.
    EXPECT_EQ(mine->HTMLContainer->Lines.Lines(), std::vector<std::string>{"<h2>No reports available</h2>"});
    EXPECT_TRUE(ListReportFiles(clean.folder).empty());
}

TEST(ReportGenerator, TheFileShowsTheDatesSentInTheFormatChosen) {
    TestClock clock(EncodeDate(2026, 3, 4) + EncodeTime(9, 0, 0, 0));
    // Vendor List's month end is the last day of the previous month by the database's date,
    // computed here the same way.
    const std::string monthEnd =
        Sql("SELECT to_char(date_trunc('month', current_date) - interval '1 day', 'MM/DD/YYYY')")->Fields(0).AsString();
    struct Case {
        std::string group, title, format;
        std::vector<std::pair<std::string, std::string>> picks;
        std::string expected;
    };
    // PDF text appears as Tj operands and Word as RTF ending in \par; HTML and Excel both appear
    // as <p> paragraphs. Payroll Register runs from 3 February 2025 to 9 March 2026, because the
    // end keeps its default month and year and only its day changes. Employee List's one date
    // defaults to the first of the month.
    const Case cases[] = {
        {"Accounts Receivable", "Customer List", "PDF", {}, "(As of: 03/04/2026) Tj"},
        {"Accounts Payable", "Vendor List", "HTML", {}, "<p>Month end: " + monthEnd + "</p>"},
        {"Payroll", "Payroll Register", "Word",
         {{"IWSDMonth", "Feb"}, {"IWSDDay", "3"}, {"IWSDYear", "2025"}, {"IWEDDay", "9"}},
         "Period: 02/03/2025 to 03/09/2026\\par"},
        {"Payroll", "Employee List", "Excel", {}, "<p>Date: 03/01/2026</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        CleanReportFolder clean(1);
        TWebTestDriver d;
        ASSERT_NE(OpenReport(d, c.group, c.title), nullptr);
        d.Select("IWComboBox1", c.format);
        for (const auto& [combo, item] : c.picks) d.Select(combo, item);
        d.Click("CreateReportBtn");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
        const std::vector<TReportFileEntry> files = ListReportFiles(clean.folder);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(FileBytes(clean.folder + files[0].Name).find(c.expected), std::string::npos) << files[0].Name;
    }
}

TEST(ReportFiles, StampsAndLinks) {
    struct Case {
        int msec;
        std::string stamp;
    };
    // Milliseconds are not zero-padded: 5 gives "-5" and 0 gives "-0", so the stamp ends in one to
    // three digits.
    const Case cases[] = {{45, "2019-01-15-14-05-07-45"}, {5, "2019-01-15-14-05-07-5"}, {0, "2019-01-15-14-05-07-0"},
                          {999, "2019-01-15-14-05-07-999"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ReportFileStamp(EncodeDate(2019, 1, 15) + EncodeTime(14, 5, 7, c.msec)), c.stamp);
    }
    // The link goes through the user's numbered folder and encodes the blank as %20.
    EXPECT_EQ(ReportFileLink(12, "2019-01-15-14-05-07-45Daily Report.pdf"),
              "../files/reports/12/2019-01-15-14-05-07-45Daily%20Report.pdf");
}

TEST(MyReports, DisplayNames) {
    struct Case {
        std::string file, shown, afterQuote;
    };
    // The display name drops the stamp along with every digit after it, so "452019 Summary" leaves
    // " Summary" and "451234" leaves nothing. Only the last extension is cut, a name without one
    // stays whole, and a name too short for a stamp shows nothing. TextAfterChar gives what
    // follows the first backtick with later backticks removed, so "Q1`2019.html" becomes
    // "Q12019.html"; with no backtick it gives an empty string.
    const Case cases[] = {
        {"2019-01-15-14-05-07-45Jobs.pdf", "Jobs", ""},
        {"2019-01-15-14-05-07-45Daily Report.pdf", "Daily Report", ""},
        {"2019-01-15-14-05-07-452019 Summary.pdf", " Summary", ""},
        {"2019-01-15-14-05-07-45Costs`Q1`2019.html", "Costs`Q1`2019", "Q12019.html"},
        {"2019-01-15-14-05-07-451234.pdf", "", ""},
        {"short.pdf", "", ""},
        {"", "", ""},
        {"2019-01-15-14-05-07-45Notes", "Notes", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TReportListMyReportsForm::ReportDisplayName(c.file), c.shown) << c.file;
        EXPECT_EQ(TReportListMyReportsForm::TextAfterChar(c.file, '`'), c.afterQuote) << c.file;
    }
}

// Writes one byte and sets both the access and modification times to `when`, read as local time;
// tm_isdst of -1 leaves daylight saving to mktime. The temporary stream is closed at the end of
// its statement, before utimes, and milliseconds are dropped.
void Touch(const std::string& path, TDateTime when) {
    std::ofstream(path) << "x";
    int y, m, d, h, n, s, ms;
    DecodeDate(when, y, m, d);
    DecodeTime(when, h, n, s, ms);
    struct tm local {};
    local.tm_year = y - 1900;
    local.tm_mon = m - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = n;
    local.tm_sec = s;
    local.tm_isdst = -1;
    const struct timeval times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ::utimes(path.c_str(), times);
}

TEST(MyReports, ListsReportFilesNewestFirstAndDeletesOnlyWhatItListed) {
    const int user = 7;  // "slow": a folder no other test uses
    CleanReportFolder clean(user);
    const std::string& folder = clean.folder;
    const TDateTime when = EncodeDate(2019, 1, 15) + EncodeTime(14, 5, 7, 0);
    // Only the three files with a stamp and a listed type are expected in the list. Letter.doc and
    // notes.txt are left out, as are the directory and the link made below. Every file gets the
    // same time, shown as "1/15/2019 2:05:07 PM", so the newest-first order (18th, 16th, 15th)
    // follows the stamps in the names.
    for (const char* name : {"2019-01-15-14-05-07-45Jobs.pdf", "2019-01-16-08-00-00-1a.pdf.txt",
                             "2019-01-17-08-00-00-1Letter.doc", "2019-01-18-08-00-00-1Costs`Q1.html", "notes.txt"}) {
        Touch(folder + name, when);
    }
    fs::create_directory(folder + "folder.pdf");
    // The outside file lies in the parent of the user's folder.
    const std::string outside = ExcludeTrailingPathDelimiter(ExtractFilePath(ExcludeTrailingPathDelimiter(folder))) +
                                "/outside.pdf";
    Touch(outside, when);
    // This link sits inside the folder but points outside it. It is not listed, and no delete may
    // reach its target.
    fs::create_symlink(outside, folder + "2019-01-19-08-00-00-1link.pdf");

    TWebTestDriver d;
    SignIn(d, "slow");
    d.Action("Reports");
    d.Action("reportsButton");
    auto* page = d.Page<TReportListMyReportsForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PageTitle->Caption, "My Reports");
    const std::string base = "../files/reports/7/";
    const auto line = [&](const std::string& name, const std::string& shown, const std::string& extra = "") {
        return "<li><small><a href=\"javascript:navigateFunc('delete:" + name + "');\">Delete </a></small><a href=\"" +
               base + UrlEncode(name) + "\"  target=\"_blank\">1/15/2019 2:05:07 PM  " + shown + "</a>" + extra +
               "</li>";
    };
    const std::vector<std::string> expected = {
        "<ul>",
        line("2019-01-18-08-00-00-1Costs`Q1.html", "Costs`Q1",
             "<a class=\"smallFont\" target=\"_blank\" href=\"" + base + UrlEncode("2019-01-18-08-00-00-1Costs`Q1.html") +
                 "\">Q1.html</a>"),
        line("2019-01-16-08-00-00-1a.pdf.txt", "a.pdf"),
        line("2019-01-15-14-05-07-45Jobs.pdf", "Jobs"),
        "</ul>",
    };
    EXPECT_EQ(page->HTMLContainer->Lines.Lines(), expected);

    // Names the list did not offer, or that leave the folder, delete nothing.
    for (const std::string word : {"delete:../outside.pdf", "delete:notes.txt", "delete:2019-01-17-08-00-00-1Letter.doc",
                                   "delete:folder.pdf", "open:2019-01-15-14-05-07-45Jobs.pdf"}) {
        d.Action(word);
        EXPECT_EQ(ListReportFiles(folder).size(), 5u) << word;
    }
    EXPECT_TRUE(FileExists(outside));
    // A listed name deletes its file and drops its line, leaving four lines.
    d.Action("delete:2019-01-15-14-05-07-45Jobs.pdf");
    EXPECT_FALSE(FileExists(folder + "2019-01-15-14-05-07-45Jobs.pdf"));
    EXPECT_EQ(page->HTMLContainer->Lines.Count(), 4);

    // Delete All: every file, listed or not; folders and what links point at stay.
    d.Action("Delete All");
    EXPECT_TRUE(ListReportFiles(folder).empty());
    // The directory stays, and the target of the link is kept.
    EXPECT_TRUE(DirectoryExists(folder + "folder.pdf"));
    EXPECT_TRUE(FileExists(outside));
    EXPECT_EQ(page->HTMLContainer->Lines.Lines(), std::vector<std::string>{"<h2>No reports available</h2>"});
    // Removes the outside file so the parent folder is left as the test found it.
    DeleteFile(outside);

    // A missing folder reads as empty; refresh reads the folder again.
    fs::remove_all(folder);
    d.Action("refresh:");
    EXPECT_EQ(page->HTMLContainer->Lines.Lines(), std::vector<std::string>{"<h2>No reports available</h2>"});
    d.Action("backButton");
    EXPECT_NE(d.Page<TReportListingForm>(), nullptr);
}

}  // namespace
}  // namespace ks
