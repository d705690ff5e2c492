// The daily report page: its header, settings, save and section buttons.
#include <gtest/gtest.h>

#include <algorithm>

#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportListingFormU.h"
#include "fieldreports/EquipmentListingFormU.h"
#include "fieldreports/ProductionUnitDetailsFormU.h"
#include "fieldreports/WorkForceListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// The ids of the nine section buttons. Tests find each one by searching the rendered page for
// id="…". The first settings case hides every entry, so a button added here needs its DISABLED
// column in that case and in the restoring statement.
const char* const kSectionButtons[] = {"TimeCardsBtn", "WorkForceBtn",       "VisitorsBtn",
                                       "EquipmentBtn", "MaterialsBtn",       "WeatherBtn",
                                       "ProductionUnitsBtn", "JobsitePicturesBtn", "GenerateDailyReportBtn"};

// Runs a statement now and its opposite when the test ends.
class Undo {
public:
    // Runs doSql at once and keeps only the undo statement. The destructor also runs when a failed
    // ASSERT returns early, so the database is put back either way.
    Undo(const std::string& doSql, std::string undoSql) : undo_(std::move(undoSql)) { SqlExec(doSql); }
    // Locals are destroyed in reverse order. Inside a loop, each iteration's undo runs before the
    // next case applies its own change.
    ~Undo() { SqlExec(undo_); }

private:
    std::string undo_;
};

// Restores a report's texts when the test ends.
class KeepReport {
public:
    // Reads the four texts before the test writes the report. WorkDate is read as text and cast
    // back to a date on restore.
    explicit KeepReport(int pmid) : pmid_(pmid) {
        auto row = Sql("SELECT Job, WorkDate::text, WorkPerformed, Notes FROM daily_reports WHERE PMID = :p", {pmid});
        job_ = row->Fields(0).AsString();
        date_ = row->Fields(1).AsString();
        work_ = row->Fields(2).AsString();
        notes_ = row->Fields(3).AsString();
    }
    // Writes all four values back, whether or not the test changed them, so later tests see the
    // fixture report again.
    ~KeepReport() {
        SqlExec("UPDATE daily_reports SET Job = :j, WorkDate = CAST(:d AS date), WorkPerformed = :w, Notes = :n "
                "WHERE PMID = :p",
                {job_, date_, work_, notes_, pmid_});
    }

private:
    int pmid_;
    std::string job_, date_, work_, notes_;
};

// The column name is pasted into the SQL text, so only literal column names belong here. The
// result is the first field of the row, as text.
std::string Column(int pmid, const std::string& column) {
    return Sql("SELECT " + column + " FROM daily_reports WHERE PMID = :p", {pmid})->Fields(0).AsString();
}

// Signs in, walks the menu to the report listing and opens the report whose action word is its
// PMID. Returns nullptr when a different page ends up shown.
TDailyReportForm* OpenReport(TWebTestDriver& d, const std::string& login, const std::string& pmid) {
    SignIn(d, login);
    d.Action("Field Reporting");
    d.Action("Daily Reports");
    d.Action(pmid);
    return d.Page<TDailyReportForm>();
}

TEST(DailyReportForm, ShowsTheHeaderAndEverySectionByDefault) {
    TWebTestDriver d;
    auto* page = OpenReport(d, "demo", "1003");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(page->PageTitle->Caption, "Daily Reports");
    EXPECT_EQ(page->WorkDateLbl->Caption, DateToStr(DemoDay(-4)));
    EXPECT_EQ(page->FDate, DemoDay(-4));
    EXPECT_EQ(page->JobEdit->Text, "2305");
    EXPECT_EQ(page->FJobID, "2305");
    EXPECT_EQ(page->NameLbl->Caption, "Westfield Library Renovation");
    EXPECT_EQ(page->WorkEdit->Text(), "Demolition of the old reading room ceiling; asbestos survey passed.");
    EXPECT_EQ(page->NotesEdit->Text(), "Owner's representative on site in the morning.");
    EXPECT_TRUE(page->FUDFLogical1);
    const std::string html = d.RenderedPage();
    // Every button id must appear when no setting hides it.
    for (const char* button : kSectionButtons) EXPECT_NE(html.find(std::string("id=\"") + button + "\""), std::string::npos) << button;
    // The pictures button caption ends in a space, and the match requires it.
    EXPECT_NE(html.find("value=\"Jobsite Pictures \""), std::string::npos);
    // This link id must not be rendered at all.
    EXPECT_EQ(html.find("id=\"IWURL1\""), std::string::npos);
    // The job cannot be typed over, and the save link stands in the title bar.
    EXPECT_NE(d.ControlHtml("JobEdit").find(" readonly"), std::string::npos);
    // The title bar link triggers the same saveButton action the tests call directly.
    EXPECT_NE(html.find("navigateFunc('saveButton');\" id=\"fwdButton\">Save</a>"), std::string::npos);
}

TEST(DailyReportForm, SettingsHideSectionButtons) {
    struct Case {
        const char* settings;  // assignments to the demo user's settings row
        std::vector<std::string> hidden;
    };
    // Two cases: all nine sections hidden, and just two of them, so both "hidden" and "still
    // shown" are checked.
    const Case cases[] = {
        {"DFRMenu_Timecards_DISABLED = true, DFRMenu_Workforce_DISABLED = true, DFRMenu_Visitors_DISABLED = true, "
         "DFRMenu_Equipment_DISABLED = true, DFRMenu_Materials_DISABLED = true, DFRMenu_Weather_DISABLED = true, "
         "DFRMenu_ProductionUnits_DISABLED = true, DFRMenu_JobsitePictures_DISABLED = true, "
         "DFRMenu_GenerateDailyReport_DISABLED = true",
         {std::begin(kSectionButtons), std::end(kSectionButtons)}},
        {"DFRMenu_Visitors_DISABLED = true, DFRMenu_GenerateDailyReport_DISABLED = true",
         {"VisitorsBtn", "GenerateDailyReportBtn"}},
    };
    for (const Case& c : cases) {
        // The restoring statement sets all nine flags to false for user 1 instead of their earlier
        // values. The second case therefore starts from every section shown.
        Undo settings(std::string("UPDATE user_field_settings SET ") + c.settings + " WHERE UserRecordID = 1",
                      "UPDATE user_field_settings SET DFRMenu_Timecards_DISABLED = false, DFRMenu_Workforce_DISABLED = "
                      "false, DFRMenu_Visitors_DISABLED = false, DFRMenu_Equipment_DISABLED = false, "
                      "DFRMenu_Materials_DISABLED = false, DFRMenu_Weather_DISABLED = false, "
                      "DFRMenu_ProductionUnits_DISABLED = false, DFRMenu_JobsitePictures_DISABLED = false, "
                      "DFRMenu_GenerateDailyReport_DISABLED = false WHERE UserRecordID = 1");
        // A new driver and sign-in for each case, after that case's settings are written.
        TWebTestDriver d;
        ASSERT_NE(OpenReport(d, "demo", "1001"), nullptr);
        const std::string html = d.RenderedPage();
        for (const char* button : kSectionButtons) {
            const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), button) != c.hidden.end();
            // Compares absence with the expectation in both directions. Listed buttons must be
            // missing, and every unlisted one must be present.
            EXPECT_EQ(html.find(std::string("id=\"") + button + "\"") == std::string::npos, hidden) << button;
        }
        // The work description editor stays even when every section button is hidden.
        EXPECT_NE(html.find("id=\"WorkEdit\""), std::string::npos);
    }
}

TEST(DailyReportForm, HiddenButtonsTakeNoClickAndShownOnesAnswer) {
    TWebTestDriver d;
    // Per the test name, the weather button is hidden for this user. Clicking it gives no alert
    // and leaves the report page up, while the shown equipment button opens its listing.
    ASSERT_NE(OpenReport(d, "fieldfmt", "1020"), nullptr);
    d.Click("WeatherBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TDailyReportForm>(), nullptr);
    d.Click("EquipmentBtn");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_NE(d.Page<TEquipmentListingForm>(), nullptr);
}

TEST(DailyReportForm, SectionButtonsOpenTheirPageOverTheReport) {
    TWebTestDriver d;
    ASSERT_NE(OpenReport(d, "demo", "1003"), nullptr);
    d.Click("WorkForceBtn");
    auto* section = d.Page<TWorkForceListingForm>();
    ASSERT_NE(section, nullptr);
    // The listing heads its records with the report's work date and job.
    const std::string header = section->HTMLContainer->Text();
    EXPECT_NE(header.find(DateToStr(DemoDay(-4))), std::string::npos) << header;
    EXPECT_NE(header.find("2305"), std::string::npos) << header;
}

TEST(DailyReportForm, SavesTheTextsAndReturnsToTheList) {
    // Restores report 1002's texts, job and date after this test writes them.
    KeepReport keep(1002);
    TWebTestDriver d;
    ASSERT_NE(OpenReport(d, "demo", "1002"), nullptr);
    // The trailing line break is expected to be trimmed away on save.
    d.Set("WorkEdit", "Set trusses on building C; owner's crew helped.\r\n");
    d.Set("NotesEdit", "Line one\r\nLine two");
    // A forged job is ignored: the report keeps the job it was read with.
    d.Set("JobEdit", "SB-100");
    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TDailyReportListingForm>(), nullptr);
    EXPECT_EQ(Column(1002, "WorkPerformed"), "Set trusses on building C; owner's crew helped.");
    // Line breaks inside the notes are kept exactly as typed.
    EXPECT_EQ(Column(1002, "Notes"), "Line one\r\nLine two");
    EXPECT_EQ(Column(1002, "Job"), "2302");
    // The stored date must still be the one the report was read with.
    EXPECT_EQ(Column(1002, "WorkDate"), Sql("SELECT Day - 2 FROM demo_day")->Fields(0).AsString());

    // Saved again unchanged, the texts stay as they are.
    d.Action("1002");
    auto* page = d.Page<TDailyReportForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->NotesEdit->Text(), "Line one\r\nLine two");
    d.Action("saveButton");
    ASSERT_NE(d.Page<TDailyReportListingForm>(), nullptr);
    EXPECT_EQ(Column(1002, "Notes"), "Line one\r\nLine two");
    EXPECT_EQ(Column(1002, "WorkPerformed"), "Set trusses on building C; owner's crew helped.");
}

TEST(DailyReportForm, ABlankDescriptionIsRefused) {
    KeepReport keep(1002);
    TWebTestDriver d;
    ASSERT_NE(OpenReport(d, "demo", "1002"), nullptr);
    // Only spaces and line breaks, which count as no description.
    d.Set("WorkEdit", " \r\n \r\n");
    d.Set("NotesEdit", "changed");
    d.Action("saveButton");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Please describe the work performed"});
    EXPECT_NE(d.Page<TDailyReportForm>(), nullptr);
    // The notes still hold the fixture's empty text, so the refused save wrote none of the fields.
    EXPECT_EQ(Column(1002, "Notes"), "");
}

TEST(DailyReportForm, AReportOutOfReachShowsNothingAndSavesNothing) {
    // The listed report leaves the user's reach before he opens it: moved to
    // another company, deleted, or handed to a colleague while the user may
    // reach only his own.
    const char* const changes[] = {
        "UPDATE daily_reports SET CompanyNumber = 2, Job = 'SB-100' WHERE PMID = :p",
        "DELETE FROM daily_reports WHERE PMID = :p",
        "UPDATE daily_reports SET CreatedBy = 4 WHERE PMID = :p",
    };
    // With only-own reach switched on, the third change (creator set to user 4) puts the report
    // out of user 1's reach.
    Undo ownOnly("UPDATE user_mobile_rights SET MyTimeCardOnly = 1 WHERE UserRecordID = 1",
                 "UPDATE user_mobile_rights SET MyTimeCardOnly = 0 WHERE UserRecordID = 1");
    // Each change gets a fresh report for user 1 in company 1, so earlier cases cannot affect
    // later ones.
    for (const char* change : changes) {
        const int pmid = SqlInt(
            "INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, WorkPerformed, CreatedBy) "
            "VALUES (1, '2301', CURRENT_DATE + 1, 'Kept', 1) RETURNING PMID");
        // "SELECT 1" does nothing; the Undo exists only to delete the report when the iteration
        // ends. In the delete case there is nothing left to remove.
        Undo cleanup("SELECT 1", "DELETE FROM daily_reports WHERE PMID = " + std::to_string(pmid));
        TWebTestDriver d;
        SignIn(d, "demo");
        d.Action("Field Reporting");
        d.Action("Daily Reports");
        // Applied after the listing is shown and before the report is opened, so the listing still
        // offers this PMID.
        SqlExec(change, {pmid});
        d.Action(std::to_string(pmid));
        auto* page = d.Page<TDailyReportForm>();
        ASSERT_NE(page, nullptr) << change;
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"No data for report. Cannot continue"}) << change;
        // The report's region and its section buttons are hidden, so none of them can be clicked.
        EXPECT_FALSE(page->IWRegion1->Visible);
        EXPECT_EQ(d.RenderedPage().find("id=\"TimeCardsBtn\""), std::string::npos);
        d.Set("WorkEdit", "Forged");
        d.Action("saveButton");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"No data for report. Cannot continue"});
        // Also holds after the delete case, where no row is left to count.
        EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_reports WHERE PMID = :p AND WorkPerformed <> 'Kept'", {pmid}), 0);
    }
}

TEST(DailyReportForm, ProductionUnitsGate) {
    // The company's detail-item check and the job's logical field together
    // send the user to the old report; either alone lets the section open.
    struct Case {
        bool settingOn;
        const char* pmid;  // 1003: job 2305 has the field set; 1001: job 2301 has not
        const char* alert;  // nullptr: the section opens (for "demo", task by task)
    };
    const Case cases[] = {
        {true, "1003", "Use the old excel version of the production report"},
        {true, "1001", nullptr},
        {false, "1003", nullptr},
    };
    for (const Case& c : cases) {
        // Each case sets the company check; the Undo turns it back on afterwards.
        Undo setting(std::string("UPDATE company_advanced_settings SET Enabled = ") + (c.settingOn ? "true" : "false") +
                         " WHERE CompanyNumber = 1",
                     "UPDATE company_advanced_settings SET Enabled = true WHERE CompanyNumber = 1");
        TWebTestDriver d;
        auto* page = OpenReport(d, "demo", c.pmid);
        ASSERT_NE(page, nullptr);
        // The page keeps the company setting it read when it opened.
        EXPECT_EQ(page->FCheckProdUnitSetting, c.settingOn);
        d.Click("ProductionUnitsBtn");
        if (c.alert) {
            EXPECT_EQ(d.Alerts(), std::vector<std::string>{c.alert}) << c.pmid;
            // A refusal leaves the report page in place.
            EXPECT_NE(d.Page<TDailyReportForm>(), nullptr);
        } else {
            EXPECT_TRUE(d.Alerts().empty()) << c.pmid;
            EXPECT_NE(d.Page<TProductionUnitDetailsForm>(), nullptr);
        }
    }
}

}  // namespace
}  // namespace ks
