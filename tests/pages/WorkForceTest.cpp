// The work force section of a daily report: its listing and record page,
// and through them the listing and record bases every section shares.
#include <gtest/gtest.h>

#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/WorkForceFormU.h"
#include "fieldreports/WorkForceListingFormU.h"
#include "tests/pages/SectionTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Every listing and record page in this file opens with this one work date. The listing header and
// the new record's name caption below are both derived from it.
const TDateTime kWorkDate = kSectionWorkDate;

// A stored work force record; category and area may be null.
int AddWorkForce(int pmid, const TVariant& category, const std::string& company, const TVariant& area = TVariant::Null(),
                 const std::string& notes = "") {
    // Every row gets the same crew: 1 supervisor for 8 hours, 2 foremen for 16.5, 3 journeymen for
    // 24 and no apprentices. Later tests read those values back, such as Supervisors 1 or
    // ForemenHours 16.5. The casts let a category like 7.5 be stored and let a null area pass
    // through unchanged. RETURNING hands back the new RecID, which is the word the listing uses to
    // open the row.
    return SqlInt(
        "INSERT INTO daily_report_workforce (PMID, Category, COName, AreaSequenceNo, Supervisors, SupervisorHours, "
        "Foremen, ForemenHours, Journeymen, JourneymenHours, Apprentices, ApprenticeHours, Notes) "
        "VALUES (:pmid, CAST(:category AS numeric), :company, CAST(:area AS integer), 1, 8, 2, 16.5, 3, 24, 0, 0, :notes) "
        "RETURNING RecID",
        {pmid, category, company, area, notes});
}

int RecordCount(int pmid) {
    // Validation and refusal tests check this count after a failed save, to prove nothing was
    // written.
    return SqlInt("SELECT count(*) FROM daily_report_workforce WHERE PMID = :pmid", {pmid});
}

TWorkForceListingForm* OpenListing(TWebTestDriver& d, int pmid, const std::string& job = "2305") {
    // The job is passed through to the page and shown in its header. Tests on another company's
    // report pass that report's job instead of the default.
    return OpenPage<TWorkForceListingForm>(d, job, pmid, kWorkDate);
}

TWorkForceForm* OpenRecord(TWebTestDriver& d, int pmid, int recNo, const std::string& job = "2305") {
    // A recNo of 0 opens a blank new record that saving inserts. A stored RecID loads that row.
    return OpenPage<TWorkForceForm>(d, job, pmid, recNo, kWorkDate);
}

// ---------------------------------------------------------------- listing

TEST(WorkForceListing, ListsTheReportsRecordsUnderTheTwoHeaderLines) {
    // Records are listed in the order they were added. The escaped company name is the label and
    // the category name is the tag. Both a null category and category 5 get an empty tag, since 5
    // is not among the job's categories (see the category list checked below).
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    const int millwork = AddWorkForce(pmid, 7.5, "Oak & Pine Millwork");
    const int none = AddWorkForce(pmid, TVariant::Null(), "Crew without category");
    const int lost = AddWorkForce(pmid, 5, "Clearwater Plumbing");

    auto* listing = OpenListing(d, pmid);
    EXPECT_EQ(listing->PageTitle->Caption, "Workforce List");
    // The first line is always empty. It is followed by the two header divs, then one item per
    // record inside the list tags.
    EXPECT_EQ(listing->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{
                  "",
                  "<div id=\"main\">All Pending Work Force Records</div>",
                  "<div id=\"main\">Job:+2305 Work Date:3/4/2026</div><br>",
                  "<ul>",
                  Item("Oak &amp; Pine Millwork", millwork, "Millwork"),
                  Item("Crew without category", none, ""),
                  Item("Clearwater Plumbing", lost, ""),
                  "</ul>",
              }));
    EXPECT_TRUE(d.Alerts().empty());
}

TEST(WorkForceListing, AReportWithoutRecordsShowsHeadersAndAnEmptyListWithTheJobEscaped) {
    // The job is HTML-escaped in the second header line, so markup in it shows as text. With no
    // records, only the open and close list tags remain.
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* listing = OpenListing(d, NewReport(), "<b>A&B</b>");
    EXPECT_EQ(listing->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{
                  "",
                  "<div id=\"main\">All Pending Work Force Records</div>",
                  "<div id=\"main\">Job:+&lt;b&gt;A&amp;B&lt;/b&gt; Work Date:3/4/2026</div><br>",
                  "<ul>",
                  "</ul>",
              }));
}

TEST(WorkForceListing, AnotherCompanysReportIsNotListed) {
    TWebTestDriver d;
    SignIn(d, "demo");
    // Opening a report of another company raises one alert and renders nothing but the leading
    // empty line. No record of that report reaches the page.
    const int foreign = NewReport("SB-100", 8, 2);
    AddWorkForce(foreign, 1, "Valley Ready Mix");
    auto* listing = OpenListing(d, foreign, "SB-100");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Daily report not found"}));
    EXPECT_EQ(listing->HTMLContainer->Lines.Lines(), (std::vector<std::string>{""}));
}

TEST(WorkForceListing, WordsOpenOnlyWhatTheListOffered) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    const int listed = AddWorkForce(pmid, 1, "Allied Concrete Supply");
    const int otherReport = AddWorkForce(NewReport(), 1, "Allied Concrete Supply");
    const int foreign = AddWorkForce(NewReport("SB-100", 8, 2), 1, "Valley Ready Mix");

    auto* listing = OpenListing(d, pmid);
    // None of these words matches an item the listing rendered: a record of another report of the
    // same company, a record of another company, a non-numeric word, and a button the listing
    // lacks. Each one is ignored silently, and the listing stays active with no alert.
    for (const std::string& word : {std::to_string(otherReport), std::to_string(foreign), std::string("x1"),
                                    std::string("deleteButton")}) {
        d.Action(word);
        EXPECT_EQ(d.ActivePage(), listing) << word;
        EXPECT_TRUE(d.Alerts().empty()) << word;
    }

    // Only the RecID shown in the listing opens a record page, loaded with that record's company.
    d.Action(std::to_string(listed));
    auto* record = d.Page<TWorkForceForm>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->CompanyEdit->Text, "Allied Concrete Supply");

    // A record left unchanged goes back at once. Compare the changed record further down, where a
    // single back does not leave the page.
    d.Action("backButton");
    listing = d.Page<TWorkForceListingForm>();
    ASSERT_NE(listing, nullptr);
    d.Action("newButton");
    record = d.Page<TWorkForceForm>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->CompanyEdit->Text, "");
    // A new record's name caption joins the report's work date and job, as in the caption checked
    // here.
    EXPECT_EQ(record->IWWFName->Caption, "03/04/2026 - 2305");
    EXPECT_EQ(record->PageTitle->Caption, "Workforce");

    // From the listing back to its daily report.
    d.Action("backButton");
    ASSERT_NE(d.Page<TWorkForceListingForm>(), nullptr);
    d.Action("backButton");
    auto* report = d.Page<TDailyReportForm>();
    ASSERT_NE(report, nullptr);
    // Going back from the listing lands on the daily report the listing belongs to, loaded with
    // its job.
    EXPECT_EQ(report->JobEdit->Text, "2305");
}

// ---------------------------------------------------------------- record page

TEST(WorkForceRecord, ChoosingACategoryFillsTheCompanyAndNoCategoryEmptiesIt) {
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* page = OpenRecord(d, NewReport(), 0);
    // Items are value=name pairs, and the values keep their decimals, as in 7.5 for Millwork.
    // Category 5, used by the lost-category test, is not among them.
    EXPECT_EQ(page->CategoryCB->Items.Lines(),
              (std::vector<std::string>{"1=Concrete", "2=Framing", "3=Site Work", "4=Electrical", "7.5=Millwork",
                                        "9=Inspection"}));

    d.Select("CategoryCB", "Millwork");
    // The change event runs asynchronously and fills the company from the chosen category.
    // CompanyEdit is the only control it reports as changed.
    d.Async("CategoryCB", "change");
    EXPECT_EQ(page->CompanyEdit->Text, "Oak & Pine Millwork");
    EXPECT_EQ(d.ChangedControls(), (std::vector<std::string>{"CompanyEdit"}));

    // A category without a contractor leaves no company, so nothing can be saved.
    d.Select("CategoryCB", "Inspection");
    d.Async("CategoryCB", "change");
    EXPECT_EQ(page->CompanyEdit->Text, "");

    d.Select("CategoryCB", "Concrete");
    d.Async("CategoryCB", "change");
    // Setting -1 selects no item, the same index a stored record with a lost category loads with.
    // It empties the company just as a category without a contractor does.
    d.Set("CategoryCB", "-1");
    d.Async("CategoryCB", "change");
    EXPECT_EQ(page->CompanyEdit->Text, "");
}

// Each case sets some inputs on a blank record and expects one alert. That alert joins the
// messages in field order: supervisor, foreman, journeyman, apprentice. Each message ends in CRLF.
// The company message always leads because no category is chosen.
TEST(WorkForceRecord, ValidationShowsEveryMessageInOneAlertAndWritesNothing) {
    struct Case {
        std::map<std::string, std::string> inputs;
        std::string alert;
    };
    // Case 2 shows that whitespace in hours counts as entered but is no number, so it raises two
    // messages. In case 3 the foreman count is given, so only the number message remains. In case
    // 4 the comma form 4,5 is not a number, and the given apprentice count suppresses the
    // missing-apprentice message. Case 5 shows that a count without hours raises nothing.
    const Case cases[] = {
        {{}, "You must enter a company\r\n"},
        {{{"SupervisorHoursEdit", " "}},
         "You must enter a company\r\nWhen entering supervisor hours, you must enter the supervisor\r\n"
         "Supervisor hours must be a number\r\n"},
        {{{"ForemanHoursEdit", "x"}, {"ForemanEdit", "2"}}, "You must enter a company\r\nForman hours must be a number\r\n"},
        {{{"JourneymanHoursEdit", "8"}, {"ApprenticesHoursEdit", "4,5"}, {"ApprenticesEdit", "1"}},
         "You must enter a company\r\nWhen entering journeyman hours, you must enter the journeyman\r\n"
         "Apprentices hours must be a number\r\n"},
        {{{"ForemanEdit", "2"}, {"ApprenticesHoursEdit", "3"}},
         "You must enter a company\r\nWhen entering apprentice hours, you must enter the apprentice\r\n"},
    };
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    auto* page = OpenRecord(d, pmid, 0);
    for (const Case& c : cases) {
        for (const auto& [control, value] : c.inputs) d.Set(control, value);
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), (std::vector<std::string>{c.alert}));
        EXPECT_EQ(d.ActivePage(), page);
        for (const auto& [control, value] : c.inputs) {
            // A failed save keeps every input as typed and stays on the page. Each input is then
            // cleared so it cannot leak into the next case.
            EXPECT_EQ(d.ControlAs<TIWEdit>(control)->Text, value) << "the input stays";
            d.Set(control, "");
        }
        // This saves again with every input cleared. Having no company, it writes nothing either,
        // which the final count confirms.
        d.Click("SaveBtn");
    }
    EXPECT_EQ(RecordCount(pmid), 0);
}

TEST(WorkForceRecord, NewRecordIsWrittenForTheReportAndListed) {
    // On save, the category's contractor supplies both CONo and COName. Counts left blank are
    // stored as 0, and an unchosen area stays null. A new record's notes keep their trailing CRLF.
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    OpenRecord(d, pmid, 0);
    d.Select("CategoryCB", "Concrete");
    d.Async("CategoryCB", "change");
    d.Set("SupervisorEdit", "1");
    d.Set("SupervisorHoursEdit", "8");
    d.Set("JourneymanEdit", "4");  // a count without hours passes
    d.Set("NotesMemo", "It's poured.\r\n");
    d.Click("SaveBtn");

    EXPECT_TRUE(d.Alerts().empty());
    auto* listing = d.Page<TWorkForceListingForm>();
    ASSERT_NE(listing, nullptr);
    auto row = Sql("SELECT * FROM daily_report_workforce WHERE PMID = :pmid", {pmid});
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->FieldByName("Category").AsString(), "1");
    EXPECT_EQ(row->FieldByName("CONo").AsInteger(), 1);
    EXPECT_EQ(row->FieldByName("COName").AsString(), "Allied Concrete Supply");
    EXPECT_TRUE(row->FieldByName("AreaSequenceNo").IsNull());
    EXPECT_EQ(row->FieldByName("Supervisors").AsString(), "1");
    EXPECT_EQ(row->FieldByName("SupervisorHours").AsString(), "8");
    EXPECT_EQ(row->FieldByName("Foremen").AsString(), "0");
    EXPECT_EQ(row->FieldByName("Journeymen").AsString(), "4");
    EXPECT_EQ(row->FieldByName("JourneymenHours").AsString(), "0");
    EXPECT_EQ(row->FieldByName("Notes").AsString(), "It's poured.\r\n");
    // Index 4 is the first item: it follows the empty line, two headers and the opening list tag.
    EXPECT_EQ(listing->HTMLContainer->Lines[4], Item("Allied Concrete Supply", row->FieldByName("RecID").AsInteger(),
                                                     "Concrete"));
}

TEST(WorkForceRecord, AStoredRecordLoadsAndIsRewrittenInPlace) {
    // Loading selects the stored category and offers only the stored area, already selected. The
    // notes are split at CRLF with no trailing empty line. Blanked apprentice fields are saved as
    // 0, and the RecID is unchanged, so the row is updated rather than a new one inserted.
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    const int recID = AddWorkForce(pmid, 7.5, "Oak & Pine Millwork", 3, "First line\r\nIt's second\r\n");
    auto* page = OpenRecord(d, pmid, recID);
    EXPECT_EQ(page->CategoryCB->Text(), "7.5=Millwork");
    EXPECT_EQ(page->CompanyEdit->Text, "Oak & Pine Millwork");
    EXPECT_EQ(page->AreaCB->Items.Lines(), (std::vector<std::string>{"3"}));
    EXPECT_EQ(page->AreaCB->ItemIndex, 0);
    EXPECT_EQ(page->SupervisorEdit->Text, "1");
    EXPECT_EQ(page->ForemanHoursEdit->Text, "16.5");
    EXPECT_EQ(page->ApprenticesEdit->Text, "0");
    EXPECT_EQ(page->NotesMemo->Lines.Lines(), (std::vector<std::string>{"First line", "It's second"}));

    d.Set("ForemanHoursEdit", "10");
    d.Set("ApprenticesEdit", "");
    d.Set("ApprenticesHoursEdit", "");
    d.Click("SaveBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TWorkForceListingForm>(), nullptr);
    auto row = Sql("SELECT * FROM daily_report_workforce WHERE PMID = :pmid", {pmid});
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->FieldByName("RecID").AsInteger(), recID);
    EXPECT_EQ(row->FieldByName("Category").AsString(), "7.5");
    EXPECT_EQ(row->FieldByName("AreaSequenceNo").AsString(), "3");
    EXPECT_EQ(row->FieldByName("ForemenHours").AsString(), "10");
    EXPECT_EQ(row->FieldByName("Apprentices").AsString(), "0");
    // A stored record's notes are trimmed, never doubled.
    EXPECT_EQ(row->FieldByName("Notes").AsString(), "First line\r\nIt's second");
}

TEST(WorkForceRecord, ARecordWhoseCategoryTheJobLostIsResavedWithoutCategory) {
    // Category 5 is missing from the job's list, so nothing is selected, yet the stored company is
    // kept. Saving then writes a null category and leaves the company as it was, which also
    // satisfies the company check.
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    const int recID = AddWorkForce(pmid, 5, "Clearwater Plumbing");
    auto* page = OpenRecord(d, pmid, recID);
    EXPECT_EQ(page->CategoryCB->ItemIndex, -1);
    EXPECT_EQ(page->CompanyEdit->Text, "Clearwater Plumbing");
    d.Click("SaveBtn");
    ASSERT_NE(d.Page<TWorkForceListingForm>(), nullptr);
    auto row = Sql("SELECT Category, COName FROM daily_report_workforce WHERE RecID = :id", {recID});
    EXPECT_TRUE(row->FieldByName("Category").IsNull());
    EXPECT_EQ(row->FieldByName("COName").AsString(), "Clearwater Plumbing");
}

TEST(WorkForceRecord, TheDatabaseRefusesACountThatIsNoWholeNumber) {
    // A non-numeric count passes the page's own checks, which only test hours and the people they
    // need. The save is then refused with a count message, the page stays open and no row is
    // added.
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    auto* page = OpenRecord(d, pmid, 0);
    d.Select("CategoryCB", "Site Work");
    d.Async("CategoryCB", "change");
    d.Set("ForemanEdit", "two");
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Foremen must be a whole number of 0 or more"}));
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(RecordCount(pmid), 0);
}

TEST(WorkForceRecord, BackAndDeleteOfANewRecordWriteNothing) {
    // Each word runs with a fresh driver and report. A changed new record is left by discarding on
    // back, or by delete. Either way only the one stored record remains.
    for (const char* word : {"backButton", "deleteButton"}) {
        SCOPED_TRACE(word);
        TWebTestDriver d;
        SignIn(d, "demo");
        const int pmid = NewReport();
        const int recID = AddWorkForce(pmid, 1, "Allied Concrete Supply");
        OpenRecord(d, pmid, 0);
        d.Select("CategoryCB", "Concrete");
        d.Async("CategoryCB", "change");
        d.Set("SupervisorEdit", "3");
        if (std::string(word) == "backButton") {
            BackDiscarding(d);
        } else {
            d.Action(word);
        }
        ASSERT_NE(d.Page<TWorkForceListingForm>(), nullptr);
        EXPECT_EQ(RecordCount(pmid), 1);

        // Back from a changed stored record, its changes discarded, leaves it as it was.
        d.Action(std::to_string(recID));
        ASSERT_NE(d.Page<TWorkForceForm>(), nullptr);
        d.Set("SupervisorEdit", "7");
        // With a pending change, the first back keeps the record page open. Only BackDiscarding
        // leaves it, and the stored Supervisors value stays at AddWorkForce's 1.
        d.Action("backButton");
        ASSERT_NE(d.Page<TWorkForceForm>(), nullptr);
        BackDiscarding(d);
        ASSERT_NE(d.Page<TWorkForceListingForm>(), nullptr);
        EXPECT_EQ(SqlInt("SELECT Supervisors FROM daily_report_workforce WHERE RecID = :id", {recID}), 1);
    }
}

TEST(WorkForceRecord, DeleteGoesBackOnlyAfterSuccess) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    const int recID = AddWorkForce(pmid, 1, "Allied Concrete Supply");
    auto* page = OpenRecord(d, pmid, recID);

    // The row is removed behind the open page, so the delete fails. The page raises kRecordDeleted
    // and stays rather than going back.
    SqlExec("DELETE FROM daily_report_workforce WHERE RecID = :id", {recID});
    d.Action("deleteButton");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{kRecordDeleted}));
    EXPECT_EQ(d.ActivePage(), page);

    const int second = AddWorkForce(pmid, 3, "Demo Construction");
    OpenRecord(d, pmid, second);
    // A successful delete returns to a listing rebuilt without the row. Its list is just the open
    // tag at index 3 followed by the close tag.
    d.Action("deleteButton");
    EXPECT_TRUE(d.Alerts().empty());
    auto* listing = d.Page<TWorkForceListingForm>();
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(RecordCount(pmid), 0);
    EXPECT_EQ(listing->HTMLContainer->Lines.Lines().back(), "</ul>");
    EXPECT_EQ(listing->HTMLContainer->Lines[3], "<ul>");
}

TEST(WorkForceRecord, AnotherCompanysRecordIsNeitherShownNorWritten) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int foreign = NewReport("SB-100", 8, 2);
    const int recID = AddWorkForce(foreign, 1, "Valley Ready Mix");
    auto* page = OpenRecord(d, foreign, recID, "SB-100");
    // A record of another company loads as not found, and its fields stay empty.
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Record not found"}));
    EXPECT_EQ(page->CompanyEdit->Text, "");

    // Even a forged company and a category leave the record alone.
    d.Set("CompanyEdit", "Forged");
    d.Set("SupervisorEdit", "9");
    d.Click("SaveBtn");
    d.Action("deleteButton");
    // Neither the save nor the delete touched the row: Supervisors is still the 1 that
    // AddWorkForce stored, and the report keeps its one record.
    EXPECT_EQ(SqlInt("SELECT Supervisors FROM daily_report_workforce WHERE RecID = :id", {recID}), 1);
    EXPECT_EQ(RecordCount(foreign), 1);
}

// ---------------------------------------------------------------- duplicate

// Every column of a report's work force, in order.
std::string WorkForceOf(int pmid) {
    // RecID and PMID are left out, so a copied report with new ids can compare equal to its
    // source. Columns are joined with '|' and records with ';' in RecID order. concat_ws skips
    // null columns.
    return Sql("SELECT string_agg(concat_ws('|', Category, CONo, COName, AreaSequenceNo, Supervisors, SupervisorHours, "
               "Foremen, ForemenHours, Journeymen, JourneymenHours, Apprentices, ApprenticeHours, Notes), ';' "
               "ORDER BY RecID) FROM daily_report_workforce WHERE PMID = :pmid",
               {pmid})
        ->Fields(0)
        .AsString();
}

TEST(WorkForceDuplicate, ADuplicatedReportCarriesTheWorkForceOver) {
    const std::string job = "RIVERSIDE-MEDICAL-CENTER-PH2";
    // The source report is inserted directly for company 1 and this job, without going through the
    // page.
    const int source = SqlInt(
        "INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
        "VALUES (1, :job, DATE '2031-07-01', 1) RETURNING PMID",
        {job});
    AddWorkForce(source, 3, "Demo Construction", 3, "Traffic control.");
    AddWorkForce(source, 7.5, "Oak & Pine Millwork");
    const int copy =
        SqlInt("SELECT ResultStatus FROM ksm_DailyReport_Duplicate(1, :job, '7/2/2031', '', '')", {job});
    ASSERT_GT(copy, source);
    EXPECT_EQ(WorkForceOf(copy), WorkForceOf(source));
    EXPECT_EQ(RecordCount(copy), 2);
}

}  // namespace
}  // namespace ks
