// The field reporting menu and the daily report list.
#include <gtest/gtest.h>

#include "core/KSUtils.h"
#include "core/MainMenuU.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportListingFormU.h"
#include "fieldreports/DailyReportNewFormU.h"
#include "fieldreports/FieldReportListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

std::string Day(int daysAgo) { return DateToStr(IncDay(Date(), -daysAgo)); }

void OpenDailyReports(TWebTestDriver& d, const std::string& login) {
    SignIn(d, login);
    d.Action("Field Reporting");
    d.Action("Daily Reports");
}

TEST(FieldReportMenu, ListsDailyReportsAndCrewSetupByRight) {
    struct Case {
        const char* login;
        std::vector<std::string> lines;
        std::vector<std::string> crewSetupAlerts;
    };
    const std::string daily = "<li class=\"arrow\"><a href=\"javascript:navigateFunc('Daily Reports');\">Daily Reports</a></li>";
    const std::string crew = "<li class=\"arrow\"><a href=\"javascript:navigateFunc('Crew Setup');\">Crew Setup</a></li>";
    const Case cases[] = {
        {"demo", {"<ul>", daily, crew, "</ul>"}, {"Not available yet"}},
        // A user who may not edit crews is not offered crew setup, and the word does nothing.
        {"nocrew", {"<ul>", daily, "</ul>"}, {}},
    };
    for (const Case& c : cases) {
        TWebTestDriver d;
        SignIn(d, c.login);
        d.Action("Field Reporting");
        auto* menu = d.Page<TFieldReportListingForm>();
        ASSERT_NE(menu, nullptr) << c.login;
        EXPECT_EQ(menu->PageTitle->Caption, "Field Report List");
        EXPECT_EQ(menu->HTMLContainer->Lines.Lines(), c.lines) << c.login;
        d.Action("Crew Setup");
        EXPECT_EQ(d.Alerts(), c.crewSetupAlerts) << c.login;
        ASSERT_NE(d.Page<TFieldReportListingForm>(), nullptr);
        d.Action("backButton");
        EXPECT_NE(d.Page<TMainMenu>(), nullptr) << c.login;
    }
}

TEST(FieldReportMenu, MainMenuOpensItOnlyWithTheRight) {
    TWebTestDriver d;
    SignIn(d, "norights");
    d.Action("Field Reporting");
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_TRUE(d.Alerts().empty());
}

TEST(DailyReportList, ListsTheUsersOpenReportsNewestFirst) {
    TWebTestDriver d;
    OpenDailyReports(d, "demo");
    auto* list = d.Page<TDailyReportListingForm>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->PageTitle->Caption, "Daily Reports List");
    // Not the closed report 1007, nor 1008 of another user, nor another company's.
    const std::vector<std::string> expected = {
        "<ul>",
        BuildListItem("Riverside Medical Center Addition", "1001", Day(1) + "-2301"),
        BuildListItem("Harbor Point Apartments", "1002", Day(2) + "-2302"),
        BuildListItem("Westfield Library Renovation", "1003", Day(4) + "-2305"),
        BuildListItem("Oak Street Bridge Repair", "1004", Day(6) + "-2410"),
        BuildListItem("Riverside Medical Center Phase 2", "1005", Day(9) + "-RIVERSIDE-MEDICAL-CENTER-PH2"),
        BuildListItem("Riverside Medical Center Addition", "1006", Day(13) + "-2301"),
        "</ul>",
    };
    EXPECT_EQ(list->HTMLContainer->Lines.Lines(), expected);
    EXPECT_NE(d.ControlHtml("HTMLContainer")
                  .find("<li class=\"arrow\"><small><a href=\"javascript:navigateFunc('1002');\">" + Day(2) +
                        "-2302</a></small><a href=\"javascript:navigateFunc('1002');\">Harbor Point Apartments</a></li>"),
              std::string::npos);
}

TEST(DailyReportList, AJobWithoutDescriptionAndAnEmptyList) {
    const int last = SqlInt("SELECT max(PMID) FROM daily_reports");
    SqlExec("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) VALUES (1, '1998', DATE '2026-03-02', 6)");
    struct Cleanup {
        int last;
        ~Cleanup() { SqlExec("DELETE FROM daily_reports WHERE PMID > :last", {last}); }
    } cleanup{last};

    TWebTestDriver d;
    OpenDailyReports(d, "debug");
    auto* list = d.Page<TDailyReportListingForm>();
    ASSERT_NE(list, nullptr);
    const std::string pmid = std::to_string(SqlInt("SELECT max(PMID) FROM daily_reports"));
    EXPECT_EQ(list->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", BuildListItem("--No Job--", pmid, "3/2/2026-1998"), "</ul>"}));

    // Without reports the list area stays empty: not even the list brackets.
    SqlExec("DELETE FROM daily_reports WHERE PMID > :last", {last});
    d.Action("backButton");
    d.Action("Daily Reports");
    list = d.Page<TDailyReportListingForm>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->HTMLContainer->Lines.Lines().empty());
    EXPECT_EQ(d.ControlHtml("HTMLContainer"), "<div id=\"HTMLContainer\"></div>");
}

TEST(DailyReportList, Words) {
    TWebTestDriver d;
    OpenDailyReports(d, "demo");
    // Only the ids the list offered open a report: another user's report, a
    // report of another company and other words leave the list as it is.
    for (const char* word : {"1008", "1051", "1007", "x", "fwdButton"}) {
        d.Action(word);
        EXPECT_NE(d.Page<TDailyReportListingForm>(), nullptr) << word;
        EXPECT_TRUE(d.Alerts().empty()) << word;
    }
    d.Action("1003");
    auto* report = d.Page<TDailyReportForm>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->FPMID, 1003);
    d.Action("backButton");
    ASSERT_NE(d.Page<TDailyReportListingForm>(), nullptr);
    d.Action("newButton");
    auto* newReport = d.Page<TDailyReportsNewForm>();
    ASSERT_NE(newReport, nullptr);
    EXPECT_EQ(newReport->FReportID, 0);
    d.Action("backButton");
    ASSERT_NE(d.Page<TDailyReportListingForm>(), nullptr);
    d.Action("backButton");
    EXPECT_NE(d.Page<TFieldReportListingForm>(), nullptr);
}

}  // namespace
}  // namespace ks
