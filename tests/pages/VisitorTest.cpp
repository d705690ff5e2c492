// The visitor section of a daily report: its listing and record page.
#include <gtest/gtest.h>

#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/VisitorFormU.h"
#include "fieldreports/VisitorListingFormU.h"
#include "tests/pages/SectionTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// The date handed to each page as it opens; the reports that NewJob writes carry their own
// WorkDate, 2026-03-04, set in the SQL.
const TDateTime kWorkDate = kSectionWorkDate;

// A closed job of its own (tests run side by side) with two categories and
// contacts, among them nameless ones, and a report on it.
struct TJobFixture {
    // A random "VT-" name, so tests running side by side each get a job of their own.
    std::string job;
    // The daily report's id from RETURNING PMID; the pages are opened with it and visitors are
    // inserted under it.
    int pmid = 0;
};

// company and user default to 1; tests pass (2, 8) to build a report that the "demo" sign-in is
// expected not to reach.
TJobFixture NewJob(int company = 1, int user = 1) {
    TJobFixture f;
    f.job = "VT-" + std::to_string(SqlInt("SELECT floor(random() * 1000000000)::integer"));
    // The job is inserted with Active false, so the pages must work on a closed job.
    SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc, Active) VALUES (:c, :job, 'Visitor test', false)",
            {company, f.job});
    // The casts give the SELECT's bound parameters a type, and the VALUES list adds the two
    // categories 3 and 9 that the record page offers as "3=Owner" and "9=Inspection".
    SqlExec("INSERT INTO daily_report_categories (CompanyNumber, Job, Category, CategoryDesc) "
            "SELECT CAST(:c AS integer), CAST(:job AS text), c, d FROM (VALUES (3, 'Owner'), (9, 'Inspection')) AS v (c, d)",
            {company, f.job});
    // Two contacts have only blank names, and the record page is expected to leave them out; "
    // Alvarez" keeps its leading blank and is listed first.
    SqlExec("INSERT INTO job_contacts (CompanyNumber, Job, LastName, FirstName) "
            "SELECT CAST(:c AS integer), CAST(:job AS text), l, f FROM (VALUES ('Chen', 'David'), ('', ''), (' ', ' '), "
            "(' Alvarez', 'Maria'), ('Okafor', 'Grace')) AS v (l, f)",
            {company, f.job});
    f.pmid = SqlInt(
        "INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
        "VALUES (:c, :job, DATE '2026-03-04', :user) RETURNING PMID",
        {company, f.job, user});
    return f;
}

// Writes a visitor straight into the table, without the page, and returns its RecID; a contact of
// 0 is the default, and category goes through a numeric cast.
int AddVisitor(int pmid, const std::string& name, const TVariant& category, int contact = 0,
               const std::string& notes = "") {
    return SqlInt(
        "INSERT INTO daily_report_visitors (PMID, ContactID, FullName, Category, Notes) "
        "VALUES (:pmid, :contact, :name, CAST(:category AS numeric), :notes) RETURNING RecID",
        {pmid, contact, name, category, notes});
}

// The listing shows only this report's visitors, HTML-escapes their names ("&" becomes "&amp;"),
// and acts only on ids it listed.
TEST(VisitorListing, ListsNamesWithTheCategoryKeyAndOpensOnlyListedRecords) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJobFixture f = NewJob();
    const int chen = AddVisitor(f.pmid, "Chen, David", 9);
    const int owner = AddVisitor(f.pmid, "A & B Owners", 3);
    const int foreign = AddVisitor(NewJob(2, 8).pmid, "Ramirez, Luis", 9);

    auto* listing = OpenPage<TVisitorsListingForm>(d, f.job, f.pmid, kWorkDate);
    EXPECT_EQ(listing->PageTitle->Caption, "Visitors");
    EXPECT_EQ(listing->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{
                  " <div id=\"main\">All Pending Visitors Records</div>",
                  " <div id=\"main\">Job:+" + f.job + " Work Date:3/4/2026</div><br>",
                  "<ul>",
                  Item("Chen, David", chen, "9"),
                  Item("A &amp; B Owners", owner, "3"),
                  "</ul>",
              }));

    // An action naming another report's record id leaves the listing as the active page.
    d.Action(std::to_string(foreign));
    EXPECT_EQ(d.ActivePage(), listing);
    d.Action(std::to_string(chen));
    auto* record = d.Page<TVisitorForm>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->VisitorCB->Text(), "Chen, David");
    // Back from the record returns to the listing, and back again returns to the daily report.
    d.Action("backButton");
    ASSERT_NE(d.Page<TVisitorsListingForm>(), nullptr);
    d.Action("backButton");
    ASSERT_NE(d.Page<TDailyReportForm>(), nullptr);
}

TEST(VisitorListing, AnotherCompanysReportIsNotListed) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJobFixture f = NewJob(2, 8);
    AddVisitor(f.pmid, "Ramirez, Luis", 9);
    auto* listing = OpenPage<TVisitorsListingForm>(d, f.job, f.pmid, kWorkDate);
    // A report of another company raises one alert and leaves the listing body empty.
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Daily report not found"}));
    EXPECT_TRUE(listing->HTMLContainer->Lines.Lines().empty());
}

TEST(VisitorRecord, ANewVisitorIsWrittenWithContactZeroAndTheNotesAsTyped) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJobFixture f = NewJob();
    // Record number 0 opens a blank record for a new visitor.
    auto* page = OpenPage<TVisitorForm>(d, f.job, f.pmid, 0, kWorkDate);
    // Nameless contacts are not offered; leading blanks stay.
    EXPECT_EQ(page->VisitorCB->Items.Lines(),
              (std::vector<std::string>{" Alvarez, Maria", "Chen, David", "Okafor, Grace"}));
    EXPECT_EQ(page->CategoryCB->Items.Lines(), (std::vector<std::string>{"3=Owner", "9=Inspection"}));
    EXPECT_EQ(page->IWWFName->Caption, "03/04/2026 - " + f.job);

    d.Click("SaveBtn");
    // Both missing fields are reported in one alert, each line ending in CRLF, and the page stays.
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Please select the visitor\r\nPlease provide a visitor category\r\n"}));
    EXPECT_EQ(d.ActivePage(), page);

    d.Select("VisitorCB", "Okafor, Grace");
    d.Select("CategoryCB", "Inspection");
    // The leading blanks and trailing CRLF are expected back unchanged in Notes.
    d.Set("NotesMemo", "  It's fine.\r\n");
    d.Click("SaveBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TVisitorsListingForm>(), nullptr);
    auto row = Sql("SELECT * FROM daily_report_visitors WHERE PMID = :pmid", {f.pmid});
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->FieldByName("FullName").AsString(), "Okafor, Grace");
    EXPECT_EQ(row->FieldByName("Category").AsString(), "9");
    EXPECT_EQ(row->FieldByName("Notes").AsString(), "  It's fine.\r\n");
    // The contact id 0 the page sends links the new visitor to the contact named.
    EXPECT_EQ(row->FieldByName("ContactID").AsInteger(),
              SqlInt("SELECT ContactID FROM job_contacts WHERE Job = :job AND LastName = 'Okafor'", {f.job}));
}

TEST(VisitorRecord, AStoredVisitorKeepsItsContactWhenRenamedAndItsNotesAreTrimmed) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJobFixture f = NewJob();
    // The stored name is lower-case, contact 77, and notes end in CRLF; the page still matches
    // "Chen, David" and shows the notes as one line.
    const int recID = AddVisitor(f.pmid, "chen, david", 3, 77, "Walked the site.\r\n");
    auto* page = OpenPage<TVisitorForm>(d, f.job, f.pmid, recID, kWorkDate);
    EXPECT_EQ(page->VisitorCB->Text(), "Chen, David");
    EXPECT_EQ(page->CategoryCB->Text(), "3=Owner");
    EXPECT_EQ(page->NotesMemo->Lines.Lines(), (std::vector<std::string>{"Walked the site."}));

    d.Select("VisitorCB", "Okafor, Grace");
    d.Click("SaveBtn");
    EXPECT_TRUE(d.Alerts().empty());
    auto row = Sql("SELECT * FROM daily_report_visitors WHERE RecID = :id", {recID});
    EXPECT_EQ(row->FieldByName("FullName").AsString(), "Okafor, Grace");
    // Renaming keeps ContactID 77 rather than taking the new contact's id, and the save drops the
    // trailing CRLF from the notes.
    EXPECT_EQ(row->FieldByName("ContactID").AsInteger(), 77);
    EXPECT_EQ(row->FieldByName("Notes").AsString(), "Walked the site.");
}

TEST(VisitorRecord, ANameNoLongerOfferedOpensWithoutVisitorAndMustBeChosenAgain) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJobFixture f = NewJob();
    const int recID = AddVisitor(f.pmid, "Gone, Person", 9);
    auto* page = OpenPage<TVisitorForm>(d, f.job, f.pmid, recID, kWorkDate);
    // "Gone, Person" is no contact of the job, so no entry is selected; the save then alerts only
    // about the visitor, because category 9 is set.
    EXPECT_EQ(page->VisitorCB->ItemIndex, -1);
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Please select the visitor\r\n"}));
    // Delete still removes a record whose visitor cannot be chosen, and returns to the listing.
    d.Action("deleteButton");
    ASSERT_NE(d.Page<TVisitorsListingForm>(), nullptr);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_visitors WHERE PMID = :pmid", {f.pmid}), 0);
}

TEST(VisitorRecord, AnotherCompanysVisitorIsNeitherShownWrittenNorDeleted) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJobFixture f = NewJob(2, 8);
    const int recID = AddVisitor(f.pmid, "Ramirez, Luis", 9);
    auto* page = OpenPage<TVisitorForm>(d, f.job, f.pmid, recID, kWorkDate);
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Record not found"}));
    EXPECT_TRUE(page->VisitorCB->Items.Lines().empty());
    // Delete after "Record not found" must leave the foreign row in place.
    d.Action("deleteButton");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_visitors WHERE RecID = :id", {recID}), 1);
    // Nor can a write name the foreign report directly.
    EXPECT_EQ(SqlInt("SELECT ResultStatus FROM ksm_DailyReportVisitorRecord_Write(1, 0, :pmid, 0, 9, 'X', '')",
                     {f.pmid}),
              -1);
}

}  // namespace
}  // namespace ks
