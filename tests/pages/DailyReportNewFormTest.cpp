// The new daily report page: job list formats, validation, save and duplicate.
#include <gtest/gtest.h>

#include <algorithm>

#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportListingFormU.h"
#include "fieldreports/DailyReportNewFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Deletes the reports a test made.
class NewReports {
public:
    // Records the highest PMID before the test starts. Count and the destructor then cover every
    // report stored above it, including any made by other code during the test.
    NewReports() : last_(SqlInt("SELECT max(PMID) FROM daily_reports")) {}
    ~NewReports() { SqlExec("DELETE FROM daily_reports WHERE PMID > :last", {last_}); }
    int Count() const { return SqlInt("SELECT count(*) FROM daily_reports WHERE PMID > :last", {last_}); }

private:
    int last_;
};

// Opens the new report page from the Daily Reports listing; returns nullptr if a different page is
// shown.
TDailyReportsNewForm* OpenNew(TWebTestDriver& d, const std::string& login) {
    SignIn(d, login);
    d.Action("Field Reporting");
    d.Action("Daily Reports");
    d.Action("newButton");
    return d.Page<TDailyReportsNewForm>();
}

// Picks by item text, month first, then day, then year.
void SelectDate(TWebTestDriver& d, const std::string& month, const std::string& day, const std::string& year) {
    d.Select("MonthCB", month);
    d.Select("DayCB", day);
    d.Select("YearCB", year);
}

TEST(DailyReportNew, ListFormatShowsDescriptionsSortedByDescription) {
    // Fixes "now" at noon on 15 June 2030 (the date plus half a day).
    TestClock clock(EncodeDate(2030, 6, 15) + 0.5);
    TWebTestDriver d;
    auto* page = OpenNew(d, "demo");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PageTitle->Caption, "Daily Report");
    // Format 0 is the description list, with no typed-job field.
    EXPECT_EQ(page->fJobLookUpFormat, 0);
    // From the next year, so that a report of the days around New Year may
    // be made on either side of it.
    EXPECT_EQ(page->YearCB->Items.Count(), 2031 - 1997 + 1);
    EXPECT_EQ(page->YearCB->Items[0], "2031");
    EXPECT_EQ(page->YearCB->Text(), "2030");
    EXPECT_EQ(page->YearCB->Items[page->YearCB->Items.Count() - 1], "1997");
    EXPECT_EQ(page->MonthCB->Text(), "Jun");
    EXPECT_EQ(page->DayCB->Text(), "15");
    EXPECT_FALSE(page->IWJobEdit->Visible);
    EXPECT_EQ(page->JobCB->ItemIndex, 0);
    const std::string list = d.ControlHtml("JobCB");
    const std::vector<std::string> shown = {"Harbor Point Apartments", "Oak Street Bridge Repair",
                                            "Riverside Medical Center Addition", "Riverside Medical Center Phase 2",
                                            "Westfield Library Renovation"};
    // Each search starts at the previous match, so the descriptions must appear in exactly this
    // order.
    size_t at = 0;
    for (const std::string& description : shown) {
        at = list.find(">" + description + "</option>", at);
        EXPECT_NE(at, std::string::npos) << description;
    }
    // No placeholder item: the first job is selected from the start (ItemIndex 0).
    EXPECT_EQ(list.find("-- No Selection --"), std::string::npos);
    const std::string html = d.RenderedPage();
    EXPECT_EQ(html.find("id=\"IWJobEdit\""), std::string::npos);
    // The page saves through its button: no save link in the title bar.
    EXPECT_EQ(html.find("saveButton"), std::string::npos);
}

TEST(DailyReportNew, TypedFormatListsJobsShortenedAndSendsTheWholeId) {
    NewReports reports;
    TWebTestDriver d;
    // This user's job format is 1: a typed field backed by the job list.
    auto* page = OpenNew(d, "fieldfmt");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->fJobLookUpFormat, 1);
    EXPECT_TRUE(page->IWJobEdit->Visible);
    // Sorted by job id; other tests' jobs may be listed too.
    const std::vector<std::string>& items = page->JobCB->Items.Lines();
    // std::find resumes from the previous hit, which enforces ascending order while skipping jobs
    // added by other tests.
    auto at = items.begin();
    // Long descriptions appear as their first 22 characters plus three dots. The last item is the
    // 28-character id itself, cut to 27 characters with no description.
    for (const char* item : {"2301=Riverside Medical Cent...", "2302=Harbor Point Apartments",
                             "2305=Westfield Library Reno...", "2410=Oak Street Bridge Repair",
                             "RIVERSIDE-MEDICAL-CENTER-PH..."}) {
        at = std::find(at, items.end(), item);
        EXPECT_NE(at, items.end()) << item;
    }
    EXPECT_NE(d.ControlHtml("IWJobEdit").find("class=\"autocomplete\""), std::string::npos);
    // The typed field is an autocomplete that reads its choices from JobCB's items.
    EXPECT_NE(d.ControlHtml("IWJobEdit").find("data-list=\"JobCB\""), std::string::npos);

    // The cut item of the 28-character job still saves that job; case and
    // no-break spaces of the typed text do not matter.
    d.Set("IWJobEdit", "riverside-medical-center-ph...");
    d.Set("WorkPerformedEdit", "Footings F13-F20 formed.");
    d.Click("SaveBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TDailyReportForm>(), nullptr);
    // The cut, lowercased text resolves to the full id, and that full id is what gets stored.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_reports WHERE PMID = :p AND Job = 'RIVERSIDE-MEDICAL-CENTER-PH2'",
                     {d.Page<TDailyReportForm>()->FPMID}),
              1);

    // Back to the listing and into a fresh new report page for the second save.
    d.Action("backButton");
    d.Action("newButton");
    d.Set("IWJobEdit", "2302=Harbor\xC2\xA0Point apartments");
    d.Set("WorkPerformedEdit", "Siding on building A.");
    d.Click("SaveBtn");
    ASSERT_NE(d.Page<TDailyReportForm>(), nullptr);
    EXPECT_EQ(d.Page<TDailyReportForm>()->FJobID, "2302");
    // Exactly the two reports saved above were added.
    EXPECT_EQ(reports.Count(), 2);
}

TEST(DailyReportNew, ValidationMessagesInOneAlert) {
    struct Case {
        const char* login;
        const char* month;
        const char* day;
        const char* typedJob;  // nullptr: the list format keeps the first job
        const char* work;
        // Several messages arrive as one alert, joined by CRLF, in the order date, description,
        // job.
        std::string alert;
        // When true, the year selection is cleared to -1.
        bool yearUnselected = false;
    };
    // Feb 31 fails on its own. A job that cannot be matched joins the blank description. Apr 31
    // with empty job and work gives all three messages. The last case has a valid day but no year.
    const Case cases[] = {
        {"demo", "Feb", "31", nullptr, "Work", "The selected date is not a valid date"},
        {"fieldfmt", "Feb", "28", "no such job", " \r\n \r\n",
         "You must supply a description of the work performed\r\nYou must select a valid Job"},
        {"fieldfmt", "Apr", "31", "", "", 
         "The selected date is not a valid date\r\nYou must supply a description of the work performed\r\n"
         "You must select a valid Job"},
        {"demo", "Feb", "1", nullptr, "Work", "The selected date is not a valid date", true},
    };
    NewReports reports;
    for (const Case& c : cases) {
        TWebTestDriver d;
        auto* page = OpenNew(d, c.login);
        ASSERT_NE(page, nullptr);
        d.Select("MonthCB", c.month);
        d.Select("DayCB", c.day);
        if (c.yearUnselected) d.Set("YearCB", "-1");
        if (c.typedJob != nullptr) d.Set("IWJobEdit", c.typedJob);
        d.Set("WorkPerformedEdit", c.work);
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{c.alert}) << c.login << " " << c.month << " " << c.day;
        // A refused save keeps the same page object instead of building a new one.
        ASSERT_EQ(d.Page<TDailyReportsNewForm>(), page);
        // Without a valid job the first one becomes selected.
        EXPECT_EQ(page->JobCB->ItemIndex, 0);
    }
    // None of the four refusals stored a report.
    EXPECT_EQ(reports.Count(), 0);
}

TEST(DailyReportNew, DatesAcrossNewYearAndALeapDay) {
    struct Case {
        TDateTime now;
        std::string month, day, year, stored;
    };
    const Case cases[] = {
        // The night of New Year's Eve: the next day's report.
        {EncodeDate(2030, 12, 31) + EncodeTime(23, 30, 0, 0), "Jan", "1", "2031", "2031-01-01"},
        {EncodeDate(2031, 1, 1) + EncodeTime(0, 30, 0, 0), "Dec", "31", "2030", "2030-12-31"},
        {EncodeDate(2028, 3, 1) + EncodeTime(7, 0, 0, 0), "Feb", "29", "2028", "2028-02-29"},
        {EncodeDate(2027, 3, 1) + EncodeTime(7, 0, 0, 0), "Feb", "29", "2027", ""},
    };
    NewReports reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.month + " " + c.day + " " + c.year);
        // The clock is set per case. The year list starts one year past "now", so 2031 is offered
        // on 31 Dec 2030.
        TestClock clock(c.now);
        TWebTestDriver d;
        ASSERT_NE(OpenNew(d, "demo"), nullptr);
        SelectDate(d, c.month, c.day, c.year);
        d.Set("WorkPerformedEdit", "Night pour of the east deck.");
        d.Click("SaveBtn");
        // A refused case has no report page to read, so the loop moves on.
        if (c.stored.empty()) {
            EXPECT_EQ(d.Alerts(), std::vector<std::string>{"The selected date is not a valid date"});
            continue;
        }
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
        auto* report = d.Page<TDailyReportForm>();
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(Sql("SELECT to_char(WorkDate, 'YYYY-MM-DD') FROM daily_reports WHERE PMID = :p", {report->FPMID})
                      ->Fields(0)
                      .AsString(),
                  c.stored);
    }
    // Three of the four cases store a report.
    EXPECT_EQ(reports.Count(), 3);
}

TEST(DailyReportNew, SaveStoresTheHeaderOnceAndOpensIt) {
    TestClock clock(EncodeDate(2030, 6, 15) + 0.5);
    NewReports reports;
    TWebTestDriver d;
    ASSERT_NE(OpenNew(d, "demo"), nullptr);
    SelectDate(d, "Mar", "9", "2029");
    // In list format the job is chosen by its description; 2305 is expected as the stored job.
    d.Select("JobCB", "Westfield Library Renovation");
    d.Set("WorkPerformedEdit", "Owner's walkthrough of the reading room.\r\n");
    d.Set("NotesEdit", "  Punch list to follow\r\nSecond line ");
    d.Click("SaveBtn");
    EXPECT_TRUE(d.Alerts().empty());
    auto* report = d.Page<TDailyReportForm>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(reports.Count(), 1);
    auto row = Sql("SELECT Job, WorkDate::text, WorkPerformed, Notes, CreatedBy, Status FROM daily_reports WHERE PMID = :p",
                   {report->FPMID});
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->Fields(0).AsString(), "2305");
    EXPECT_EQ(row->Fields(1).AsString(), "2029-03-09");
    EXPECT_EQ(row->Fields(2).AsString(), "Owner's walkthrough of the reading room.");
    // Leading and trailing spaces are trimmed; the inner line break stays.
    EXPECT_EQ(row->Fields(3).AsString(), "Punch list to follow\r\nSecond line");
    // The creator is the signed-in user; status starts at 0.
    EXPECT_EQ(row->Fields(4).AsInteger(), 1);
    EXPECT_EQ(row->Fields(5).AsInteger(), 0);
    // The caption shows month/day/year with no zero padding.
    EXPECT_EQ(report->WorkDateLbl->Caption, "3/9/2029");
}

TEST(DailyReportNew, NoActiveJobs) {
    // Saves the active job ids as one comma-joined string so the destructor can reactivate exactly
    // those.
    const std::string active =
        Sql("SELECT string_agg(Job, ',') FROM jobs WHERE CompanyNumber = 1 AND Active")->Fields(0).AsString();
    SqlExec("UPDATE jobs SET Active = false WHERE CompanyNumber = 1");
    // Declared after the deactivating UPDATE. Any early return from a failed ASSERT still runs the
    // restore.
    struct Restore {
        std::string jobs;
        ~Restore() {
            SqlExec("UPDATE jobs SET Active = true WHERE CompanyNumber = 1 AND Job = ANY (string_to_array(:jobs, ','))",
                    {jobs});
        }
    } restore{active};
    TWebTestDriver d;
    auto* page = OpenNew(d, "demo");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"No jobs. Cannot create new report"});
    // With no jobs, both actions that write a report are disabled.
    EXPECT_FALSE(page->SaveBtn->Enabled);
    EXPECT_FALSE(page->DuplicateBtn->Enabled);
    EXPECT_EQ(page->JobCB->Items.Count(), 0);
}

TEST(DailyReportNew, DuplicateCopiesTheJobsPreviousReport) {
    TestClock clock(EncodeDate(2030, 6, 15) + 0.5);
    NewReports reports;
    // The latest earlier report of the job, and a later one that does not count.
    SqlExec("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, WorkPerformed, Notes, CreatedBy) VALUES "
            "(1, '2301', DATE '2030-06-14', 'Stripped forms, level 3.', 'Old notes', 4), "
            "(1, '2301', DATE '2030-06-16', 'Later', '', 1)");
    // The two fixture rows are already above the recorded PMID, so the new report is counted on
    // top of them.
    const int fixtures = reports.Count();
    TWebTestDriver d;
    ASSERT_NE(OpenNew(d, "demo"), nullptr);
    d.Select("JobCB", "Riverside Medical Center Addition");
    d.Set("NotesEdit", "Crane on site.\r\n");
    d.Click("DuplicateBtn");
    EXPECT_TRUE(d.Alerts().empty());
    auto* report = d.Page<TDailyReportForm>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(reports.Count(), fixtures + 1);
    // The latest earlier report of the job gives the description; the notes typed replace its notes.
    EXPECT_EQ(report->JobEdit->Text, "2301");
    // The new report takes the page's default date, today per the fixed clock, and not the copied
    // report's date.
    EXPECT_EQ(report->WorkDateLbl->Caption, "6/15/2030");
    EXPECT_EQ(report->WorkEdit->Text(), "Stripped forms, level 3.");
    EXPECT_EQ(report->NotesEdit->Text(), "Crane on site.");
    // The copy belongs to the signed-in user, even though user 4 wrote the source report.
    EXPECT_EQ(SqlInt("SELECT CreatedBy FROM daily_reports WHERE PMID = :p", {report->FPMID}), 1);
}

TEST(DailyReportNew, DuplicateFailuresWriteNothing) {
    struct Case {
        const char* login;
        const char* month;
        const char* day;
        const char* year;
        const char* typedJob;  // nullptr: the first job of the list
        const char* alert;
    };
    const Case cases[] = {
        {"demo", "Jan", "1", "1997", nullptr, "There is no earlier daily report for this job"},
        {"demo", "Feb", "30", "2026", nullptr, "Invalid date"},
        {"fieldfmt", "Feb", "3", "2026", "nothing like it", "No job was selected"},
    };
    NewReports reports;
    for (const Case& c : cases) {
        TWebTestDriver d;
        auto* page = OpenNew(d, c.login);
        ASSERT_NE(page, nullptr);
        SelectDate(d, c.month, c.day, c.year);
        if (c.typedJob != nullptr) d.Set("IWJobEdit", c.typedJob);
        d.Set("WorkPerformedEdit", "Copied");
        d.Click("DuplicateBtn");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{c.alert}) << c.alert;
        EXPECT_EQ(d.Page<TDailyReportsNewForm>(), page);
        // A refused duplicate must not leave a transaction open on the session's connection.
        EXPECT_FALSE(UserSessionOf(d)->FDConnection->InTransaction());
    }
    EXPECT_EQ(reports.Count(), 0);
}

}  // namespace
}  // namespace ks

namespace ks {
namespace {

using namespace ks::pagetest;

// Calls the stored procedure directly, inside an explicit transaction. SET LOCAL changes the date
// style only until ROLLBACK, and ROLLBACK also removes any report stored, so no cleanup is needed.
TEST(DailyReportWrite, WorkDatesAreReadMonthFirstWhateverTheDateStyle) {
    struct Case {
        const char* text;
        const char* stored;  // ISO date, or "" when refused
    };
    // Only month/day/year with a four-digit year is accepted. Day-first readings, two-digit years,
    // ISO text, an empty string and a time part are all refused, and so is Feb 29 of a non-leap
    // year.
    const Case cases[] = {
        {"3/9/2029", "2029-03-09"}, {"03/09/2029", "2029-03-09"}, {"12/31/2029", "2029-12-31"},
        {"2/29/2028", "2028-02-29"}, {"2/29/2029", ""},          {"13/1/2029", ""},
        {"3/9/29", ""},             {"2029-03-09", ""},          {"", ""},
        {"3/9/2029 10:00", ""},
    };
    for (const Case& c : cases) {
        SqlExec("BEGIN");
        SqlExec("SET LOCAL DateStyle = 'SQL, DMY'");
        auto result = Sql("SELECT ResultStatus, ResultMessage FROM ksm_DailyReportRecord_Write(1, 0, '2301', :d, 'x', '')",
                          {c.text});
        // A positive ResultStatus is read as the new report's PMID.
        const int pmid = result->FieldByName("ResultStatus").AsInteger();
        // The date is read before ROLLBACK, because the row disappears with it.
        const std::string stored =
            pmid > 0 ? Sql("SELECT to_char(WorkDate, 'YYYY-MM-DD') FROM daily_reports WHERE PMID = :p", {pmid})->Fields(0).AsString()
                     : "";
        const std::string message = result->FieldByName("ResultMessage").AsString();
        SqlExec("ROLLBACK");
        EXPECT_EQ(stored, c.stored) << c.text;
        // An accepted date leaves the message empty; any refused one must give "Invalid work
        // date".
        EXPECT_EQ(message, *c.stored ? "" : "Invalid work date") << c.text;
    }
}

}  // namespace
}  // namespace ks
