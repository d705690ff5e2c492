// The field reporting menu and the daily report list.
#include <gtest/gtest.h>

#include "core/KSUtils.h"
#include "core/MainMenuU.h"
#include "fieldreports/CrewListingFormU.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportListingFormU.h"
#include "fieldreports/DailyReportNewFormU.h"
#include "fieldreports/FieldReportListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Signs in, then posts the two menu words that lead from the main menu to the daily report list.
void OpenDailyReports(TWebTestDriver& d, const std::string& login) {
    SignIn(d, login);
    d.Action("Field Reporting");
    d.Action("Daily Reports");
}

TEST(FieldReportMenu, ListsDailyReportsAndCrewSetupByRight) {
    struct Case {
        const char* login;
        std::vector<std::string> lines;
        bool opensCrews;
    };
    // The exact menu lines, each linking to the word that d.Action posts.
    const std::string daily = "<li class=\"arrow\"><a href=\"javascript:navigateFunc('Daily Reports');\">Daily Reports</a></li>";
    const std::string crew = "<li class=\"arrow\"><a href=\"javascript:navigateFunc('Crew Setup');\">Crew Setup</a></li>";
    const Case cases[] = {
        {"demo", {"<ul>", daily, crew, "</ul>"}, true},
        // A user who may not edit crews is not offered crew setup, and the word does nothing.
        {"nocrew", {"<ul>", daily, "</ul>"}, false},
    };
    for (const Case& c : cases) {
        TWebTestDriver d;
        SignIn(d, c.login);
        d.Action("Field Reporting");
        auto* menu = d.Page<TFieldReportListingForm>();
        ASSERT_NE(menu, nullptr) << c.login;
        EXPECT_EQ(menu->PageTitle->Caption, "Field Report List");
        EXPECT_EQ(menu->HTMLContainer->Lines.Lines(), c.lines) << c.login;
        // The word is posted for both users. For the user without the crew right it must neither
        // open the crew list nor raise an alert.
        d.Action("Crew Setup");
        EXPECT_TRUE(d.Alerts().empty()) << c.login;
        EXPECT_EQ(d.Page<TCrewListingForm>() != nullptr, c.opensCrews) << c.login;
        // Back from the crew list returns to this menu, so both cases reach the same checks.
        if (c.opensCrews) d.Action("backButton");
        ASSERT_NE(d.Page<TFieldReportListingForm>(), nullptr) << c.login;
        // Back from the field reporting menu returns to the main menu.
        d.Action("backButton");
        EXPECT_NE(d.Page<TMainMenu>(), nullptr) << c.login;
    }
}

// Without the right, the menu word keeps the main menu open and shows no alert.
TEST(FieldReportMenu, MainMenuOpensItOnlyWithTheRight) {
    TWebTestDriver d;
    SignIn(d, "norights");
    d.Action("Field Reporting");
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_TRUE(d.Alerts().empty());
}

// A field reporting user of Demo Construction kept for the list tests, with
// no reports of his own at the start of each test.
class ListUser {
public:
    // The insert may do nothing when the user already exists, so the id is looked up afterwards
    // rather than taken from RETURNING. The rights insert likewise keeps one row and grants the
    // field reporting menu.
    ListUser() {
        SqlExec("INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess) "
                "VALUES ('List User', 1, 'listuser', crypt('demo', gen_salt('bf', 4)), true) "
                "ON CONFLICT (CompanyNumber, LoginID) DO NOTHING");
        id = SqlInt("SELECT UserRecordID FROM USERS WHERE CompanyNumber = 1 AND LoginID = 'listuser'");
        SqlExec("INSERT INTO user_mobile_rights (UserRecordID, FieldReportingMenu) VALUES (:id, 1) ON CONFLICT DO NOTHING",
                {id});
        // Reports left by an earlier run are removed so each test starts with none.
        Clear();
    }
    // Removes every report this user created, so the demo lists stay as they were.
    ~ListUser() { Clear(); }
    void Clear() { SqlExec("DELETE FROM daily_reports WHERE CreatedBy = :id", {id}); }
    // Status defaults to 0, an open report, and the ISO date text is cast to a date. Returns the
    // new PMID.
    int Report(const std::string& job, const std::string& date, int status = 0, int company = 1) {
        return SqlInt("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, Status, CreatedBy) "
                      "VALUES (:c, :j, CAST(:d AS date), :s, :u) RETURNING PMID",
                      {company, job, date, status, id});
    }
    int id = 0;
};

TEST(DailyReportList, ListsTheUsersOpenReportsNewestFirst) {
    ListUser user;
    const int older = user.Report("2302", "2026-03-01");
    const int noDescription = user.Report("1998", "2026-03-02");
    const int newest = user.Report("2301", "2026-03-09");
    const int sameDay = user.Report("2410", "2026-03-02");
    // Its status of 1 keeps it off the list, as the expected lines show.
    user.Report("2305", "2026-03-10", 1);  // closed
    const auto id = [](int pmid) { return std::to_string(pmid); };

    TWebTestDriver d;
    OpenDailyReports(d, "listuser");
    auto* list = d.Page<TDailyReportListingForm>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->PageTitle->Caption, "Daily Reports List");
    // Nothing of other users (the demo reports) nor the closed report.
    const std::vector<std::string> expected = {
        "<ul>",
        BuildListItem("Riverside Medical Center Addition", id(newest), "3/9/2026-2301"),
        BuildListItem("Oak Street Bridge Repair", id(sameDay), "3/2/2026-2410"),
        BuildListItem("--No Job--", id(noDescription), "3/2/2026-1998"),
        BuildListItem("Harbor Point Apartments", id(older), "3/1/2026-2302"),
        "</ul>",
    };
    // The list runs newest work date first. Job 1998 has no description and is shown as "--No
    // Job--".
    EXPECT_EQ(list->HTMLContainer->Lines.Lines(), expected);
    // Each item links both the small date-job text and the job description to the same PMID word.
    EXPECT_NE(d.ControlHtml("HTMLContainer")
                  .find("<li class=\"arrow\"><small><a href=\"javascript:navigateFunc('" + id(older) +
                        "');\">3/1/2026-2302</a></small><a href=\"javascript:navigateFunc('" + id(older) +
                        "');\">Harbor Point Apartments</a></li>"),
              std::string::npos);

    // Without open reports the list area stays empty: not even the list brackets.
    user.Clear();
    // Only a closed report remains, so the list has nothing to show.
    user.Report("2305", "2026-03-10", 1);
    d.Action("backButton");
    // Going back and opening the list again rebuilds it from the database.
    d.Action("Daily Reports");
    list = d.Page<TDailyReportListingForm>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->HTMLContainer->Lines.Lines().empty());
    // The container renders as an empty div.
    EXPECT_EQ(d.ControlHtml("HTMLContainer"), "<div id=\"HTMLContainer\"></div>");
}

TEST(DailyReportList, Words) {
    TWebTestDriver d;
    OpenDailyReports(d, "demo");
    // Only the ids the list offered open a report: another user's report, a
    // report of another company and other words leave the list as it is.
    for (const char* word : {"1008", "1051", "1007", "x", "fwdButton"}) {
        // Each word leaves the list open and raises no alert.
        d.Action(word);
        EXPECT_NE(d.Page<TDailyReportListingForm>(), nullptr) << word;
        EXPECT_TRUE(d.Alerts().empty()) << word;
    }
    // Report 1003 is among the demo user's listed ids and opens with FPMID 1003.
    d.Action("1003");
    auto* report = d.Page<TDailyReportForm>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->FPMID, 1003);
    d.Action("backButton");
    ASSERT_NE(d.Page<TDailyReportListingForm>(), nullptr);
    d.Action("newButton");
    // newButton opens the new-report form with report id 0.
    auto* newReport = d.Page<TDailyReportsNewForm>();
    ASSERT_NE(newReport, nullptr);
    EXPECT_EQ(newReport->FReportID, 0);
    d.Action("backButton");
    ASSERT_NE(d.Page<TDailyReportListingForm>(), nullptr);
    d.Action("backButton");
    // Back from the list returns to the field reporting menu.
    EXPECT_NE(d.Page<TFieldReportListingForm>(), nullptr);
}

}  // namespace
}  // namespace ks
