// The production unit section of a daily report: its listing and record page.
#include <gtest/gtest.h>

#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/ProductionUnitFormU.h"
#include "fieldreports/ProductionUnitListingFormU.h"
#include "tests/pages/SectionTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Passed to the pages as the report's work date. NewJob inserts its report with DATE '2026-03-04',
// which the assertions below expect as 3/4/2026 in the listing and stored rows, and as 03/04/2026
// on the record page.
const TDateTime kWorkDate = kSectionWorkDate;

// A closed job of its own (tests run side by side) with three phases, one
// without a unit of measure, and a report on it.
struct TJobFixture {
    // "PU-" followed by a random integer from 0 to 999999999, so tests running side by side rarely
    // share a job.
    std::string job;
    // The PMID that the daily report insert returns.
    int pmid = 0;
};

// The report's CreatedBy is found by looking up the creator's login among the users of the same
// company. NewJob(2, "demo") therefore needs a "demo" user in company 2.
TJobFixture NewJob(int company = 1, const std::string& creator = "foreman") {
    TJobFixture f;
    f.job = "PU-" + std::to_string(SqlInt("SELECT floor(random() * 1000000000)::integer"));
    SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc, Active) VALUES (:c, :job, 'Production test', false)",
            {company, f.job});
    // The casts give the bound values a type, because nothing else in this SELECT list fixes one.
    // Phase 12.5 has an empty unit of measure, which the record page shows as a " " label.
    SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc, ProdUnitDesc) "
            "SELECT CAST(:c AS integer), CAST(:job AS text), p, d, u FROM (VALUES (12.5, 'Framing', ''), "
            "(100, 'Concrete Forms', 'SF'), (300, 'Concrete', 'CY')) AS v (p, d, u)",
            {company, f.job});
    // Values are listed in the order the names appear, so the company is given a second time for
    // :c2.
    f.pmid = SqlInt(
        "INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
        "SELECT :c, :job, DATE '2026-03-04', u.UserRecordID FROM USERS u WHERE u.CompanyNumber = :c2 AND "
        "u.LoginID = :login RETURNING PMID",
        {company, f.job, company, creator});
    return f;
}

// Copies company, job and work date from the report, so the record looks like one made on that
// report. Returns the new RecID.
int AddUnits(int pmid, const std::string& desc, double phase, double units) {
    return SqlInt(
        "INSERT INTO production_unit_transactions (CompanyNumber, PMID, Job, TransDate, TransDesc, Phase, Units) "
        "SELECT d.CompanyNumber, d.PMID, d.Job, d.WorkDate, :desc, :phase, :units FROM daily_reports d "
        "WHERE d.PMID = :pmid RETURNING RecID",
        {desc, phase, units, pmid});
}

// Ordered by RecID, so rows come back in insertion order.
std::unique_ptr<TClientDataSet> StoredUnits(int pmid) {
    return Sql("SELECT * FROM production_unit_transactions WHERE PMID = :pmid ORDER BY RecID", {pmid});
}

// The production unit calls the session wrote to the debug log for a job:
// procedure name and the number of values, in order.
std::vector<std::string> LoggedCalls(const std::string& job) {
    std::vector<std::string> calls;
    // The procedure name is cut out of the statement. The value count is the number of
    // CRLF-separated lines in Params after the trailing CRLF is trimmed. For example, a call
    // logged with eight lines gives "ksm_DailyReportProductionUnitRecord_Write_PMID/8". Matching
    // Params on the job keeps other tests' calls out.
    auto rows = Sql(
        "SELECT substring(SQLStmt FROM 'ksm_DailyReportProductionUnitRecord_[A-Za-z_]+') AS proc, "
        "array_length(regexp_split_to_array(rtrim(Params, E'\\r\\n'), E'\\r\\n'), 1) AS n "
        "FROM debug_logging_data WHERE Params LIKE '%' || :job || '%' "
        "AND SQLStmt ~ 'ProductionUnitRecord_(List|Write)' ORDER BY LogID",
        {job});
    for (rows->First(); !rows->Eof(); rows->Next()) {
        calls.push_back(rows->FieldByName("proc").AsString() + "/" + rows->FieldByName("n").AsString());
    }
    return calls;
}

// The daily report's button must reach the listing without an alert, and the listing must show the
// stored record.
TEST(ProductionUnitListing, TheDailyReportOpensItForAUserWithoutTheDetailsSetting) {
    TWebTestDriver d;
    SignIn(d, "foreman");
    const TJobFixture f = NewJob();
    AddUnits(f.pmid, "Slab pour", 300, 14);
    OpenPage<TDailyReportForm>(d, f.pmid);
    d.Click("ProductionUnitsBtn");
    EXPECT_TRUE(d.Alerts().empty());
    auto* listing = d.Page<TProductionUnitListingForm>();
    ASSERT_NE(listing, nullptr);
    EXPECT_NE(d.RenderedPage().find("Slab pour"), std::string::npos);
}

// "<east>" must come out escaped. The record on the company 2 job must be neither listed nor
// openable.
TEST(ProductionUnitListing, ListsDescriptionsWithUnitsAndOpensOnlyListedRecords) {
    TWebTestDriver d;
    SignIn(d, "foreman");
    const TJobFixture f = NewJob();
    const int forms = AddUnits(f.pmid, "Footings <east>", 100, 120.5);
    const int pour = AddUnits(f.pmid, "Slab pour", 300, 14);
    const int foreign = AddUnits(NewJob(2, "demo").pmid, "Other company", 100, 1);

    auto* listing = OpenPage<TProductionUnitListingForm>(d, f.job, f.pmid, kWorkDate);
    EXPECT_EQ(listing->PageTitle->Caption, "Prod Unit List");
    // The "+" after "Job:" is part of the expected header text.
    EXPECT_EQ(listing->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{
                  "",
                  " <div id=\"main\">All Pending Production Units Records</div>",
                  " <div id=\"main\">Job:+" + f.job + " Work Date:3/4/2026</div><br>",
                  "<ul>",
                  Item("Footings &lt;east&gt;", forms, "120.5"),
                  Item("Slab pour", pour, "14"),
                  "</ul>",
              }));

    // An id that is not in the list is ignored, and the listing stays active.
    d.Action(std::to_string(foreign));
    EXPECT_EQ(d.ActivePage(), listing);
    d.Action(std::to_string(pour));
    auto* record = d.Page<TProductionUnitForm>();
    ASSERT_NE(record, nullptr);
    // Back leads from the record to the listing, then from the listing to the daily report.
    d.Action("backButton");
    ASSERT_NE(d.Page<TProductionUnitListingForm>(), nullptr);
    d.Action("backButton");
    ASSERT_NE(d.Page<TDailyReportForm>(), nullptr);
}

// Each case saves one record and checks which procedures were called. The _PMID procedures take
// one more value each: 8 for Write instead of 7, and 5 for List instead of 4.
TEST(ProductionUnitRecord, TheNewerGenerationIsUsedWhereTheDatabaseHasIt) {
    struct Case {
        bool hidden;  // the session's catalogue lacks the _PMID procedures
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {false,
         {"ksm_DailyReportProductionUnitRecord_Write_PMID/8", "ksm_DailyReportProductionUnitRecord_List_PMID/5"}},
        {true, {"ksm_DailyReportProductionUnitRecord_Write/7", "ksm_DailyReportProductionUnitRecord_List/4"}},
    };
    for (const Case& c : cases) {
        TWebTestDriver d;
        SignIn(d, "foreman");
        TIWUserSession* session = UserSessionOf(d);
        if (c.hidden) {
            // A false third argument to set_config keeps the setting for the whole connection, not
            // just the current transaction.
            session->FDConnection->ExecSQL(
                "SELECT set_config('ks.hidden_procedures', "
                "'ksm_DailyReportProductionUnitRecord_Write_PMID,KSM_DAILYREPORTPRODUCTIONUNITRECORD_LIST_PMID', false)");
        }
        // The debug table must exist before logging is turned on, because LoggedCalls reads it.
        session->EnsureDebugTableExistance();
        session->DebugLoggingEnabled = true;
        const TJobFixture f = NewJob();

        OpenPage<TProductionUnitForm>(d, f.job, f.pmid, 0, kWorkDate);
        d.Select("PhaseCB", "Concrete");
        d.Set("TransDescriptionEdit", "Slab on grade");
        d.Set("UnitsEdit", "42.5");
        d.Click("SaveBtn");
        EXPECT_TRUE(d.Alerts().empty());
        ASSERT_NE(d.Page<TProductionUnitListingForm>(), nullptr);

        // Write comes before List because the listing reloads after the save.
        EXPECT_EQ(LoggedCalls(f.job), c.calls) << c.hidden;
        auto row = StoredUnits(f.pmid);
        ASSERT_EQ(row->RecordCount(), 1);
        EXPECT_EQ(row->FieldByName("TransDesc").AsString(), "Slab on grade");
        EXPECT_EQ(row->FieldByName("Phase").AsString(), "300");
        EXPECT_EQ(row->FieldByName("Units").AsString(), "42.5");
        // A new record takes the report's work date, because the date edit is disabled.
        EXPECT_EQ(row->FieldByName("TransDate").AsString(), "3/4/2026");
        EXPECT_NE(d.RenderedPage().find("Slab on grade"), std::string::npos);
    }
}

// PhaseCB items read "phase=description". UnitsOfMeasure lists the units in the same order, so
// phase 12.5 gives an empty unit and a " " label.
TEST(ProductionUnitRecord, ANewRecordShowsTheWorkDateAndAPhaseFillsTheDescriptionOnce) {
    TWebTestDriver d;
    SignIn(d, "foreman");
    const TJobFixture f = NewJob();
    auto* page = OpenPage<TProductionUnitForm>(d, f.job, f.pmid, 0, kWorkDate);
    EXPECT_EQ(page->PageTitle->Caption, "Production Unit");
    EXPECT_EQ(page->IWWFName->Caption, "03/04/2026 - " + f.job);
    EXPECT_EQ(page->TransDateEdit->Text, "03/04/2026");
    EXPECT_FALSE(page->TransDateEdit->Enabled);
    EXPECT_EQ(page->PhaseCB->Items.Lines(),
              (std::vector<std::string>{"12.5=Framing", "100=Concrete Forms", "300=Concrete"}));
    EXPECT_EQ(page->UnitsOfMeasure, (std::vector<std::string>{"", "SF", "CY"}));
    EXPECT_EQ(page->UnitsLbl->Caption, " ");

    // The first change fills an empty description with the item text. The second change, to
    // Concrete, keeps "100=Concrete Forms" but still updates the label to CY.
    d.Select("PhaseCB", "Concrete Forms");
    d.Async("PhaseCB", "change");
    EXPECT_EQ(page->TransDescriptionEdit->Text, "100=Concrete Forms");
    EXPECT_EQ(page->UnitsLbl->Caption, "SF");
    d.Select("PhaseCB", "Concrete");
    d.Async("PhaseCB", "change");
    EXPECT_EQ(page->TransDescriptionEdit->Text, "100=Concrete Forms");
    EXPECT_EQ(page->UnitsLbl->Caption, "CY");
}

TEST(ProductionUnitRecord, ValidationStopsTheSaveWithTheMessagesInOrder) {
    struct Case {
        const char* phase;  // nullptr: none selected
        const char* description;
        const char* units;
        std::vector<std::string> alerts;
    };
    // Units made only of spaces count as none, and a description made only of spaces counts as
    // missing. The web layer's phase alert has no trailing CRLF, unlike the page's messages.
    const Case cases[] = {
        {"Concrete", "Pour", "  ", {"You must define the number of units\r\n"}},
        {"Concrete", "Pour", "ten", {"Units must be a number\r\n"}},
        {"Concrete", "   ", "3", {"Please add a description\r\n"}},
        // The web layer asks for the required phase before the page checks.
        {nullptr, "", "3", {"Phase is required"}},
    };
    TWebTestDriver d;
    SignIn(d, "foreman");
    const TJobFixture f = NewJob();
    for (const Case& c : cases) {
        // Reopened for each case, so no value typed earlier carries over.
        auto* page = OpenPage<TProductionUnitForm>(d, f.job, f.pmid, 0, kWorkDate);
        if (c.phase) d.Select("PhaseCB", c.phase);
        d.Set("TransDescriptionEdit", c.description);
        d.Set("UnitsEdit", c.units);
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), c.alerts) << c.units;
        EXPECT_EQ(d.ActivePage(), page);
    }

    // Behind the web layer the page's own checks come in their order.
    auto* page = d.Page<TProductionUnitForm>();
    {
        // Calling SaveBtnClick inside the session scope skips the web layer's phase check. The
        // page then joins its messages with CRLF into one alert: date, then phase, then
        // description. Units "1" passes, so no units message appears.
        TApplicationScope scope(d.Session());
        page->PhaseCB->ItemIndex = -1;
        page->TransDescriptionEdit->Text = "";
        page->UnitsEdit->Text = "1";
        page->TransDateEdit->Text = "13/45/2026";
        page->SaveBtnClick(nullptr);
        EXPECT_EQ(d.Session()->TakeAlerts(),
                  (std::vector<std::string>{
                      "Date must be a valid date\r\nPlease select a phase\r\nPlease add a description\r\n"}));
    }
    // No failed save may have stored a row.
    EXPECT_TRUE(StoredUnits(f.pmid)->IsEmpty());
}

TEST(ProductionUnitRecord, TheDescriptionIsCutToThirtyFourCharacters) {
    struct Case {
        std::string typed;
        std::string stored;
    };
    const std::string euro = "\xE2\x82\xAC";
    // Input is trimmed before it is cut. 35 characters keep the first 34, and exactly 34 stay
    // whole. In the last case the three bytes of euro are kept together as the 34th character, so
    // the cut counts characters, not bytes.
    const Case cases[] = {
        {"  Formwork for the north retaining wall  ", "Formwork for the north retaining w"},
        {"It's exactly thirty-four chars long", "It's exactly thirty-four chars lon"},
        {"It's exactly thirty-four chars lon", "It's exactly thirty-four chars lon"},
        {std::string(33, 'x') + euro + "yy", std::string(33, 'x') + euro},
    };
    TWebTestDriver d;
    SignIn(d, "foreman");
    for (const Case& c : cases) {
        // A new job for each case, so StoredUnits holds just that case's row.
        const TJobFixture f = NewJob();
        OpenPage<TProductionUnitForm>(d, f.job, f.pmid, 0, kWorkDate);
        d.Select("PhaseCB", "Framing");
        d.Set("TransDescriptionEdit", c.typed);
        d.Set("UnitsEdit", "1");
        d.Click("SaveBtn");
        EXPECT_TRUE(d.Alerts().empty()) << c.typed;
        EXPECT_EQ(StoredUnits(f.pmid)->FieldByName("TransDesc").AsString(), c.stored);
    }
}

TEST(ProductionUnitRecord, SaveAndCloneStaysAndWritesANewRecordEachTime) {
    TWebTestDriver d;
    SignIn(d, "foreman");
    const TJobFixture f = NewJob();
    auto* page = OpenPage<TProductionUnitForm>(d, f.job, f.pmid, 0, kWorkDate);
    d.Select("PhaseCB", "Concrete Forms");
    d.Set("TransDescriptionEdit", "Wall forms");
    d.Set("UnitsEdit", "250");
    // Save and clone keeps the page and its values. The second click inserts a second row instead
    // of updating the first.
    d.Click("SaveAndCloneBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Saved"});
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(page->TransDescriptionEdit->Text, "Wall forms");
    EXPECT_EQ(page->UnitsEdit->Text, "250");
    EXPECT_EQ(page->PhaseCB->Text(), "100=Concrete Forms");

    d.Click("SaveAndCloneBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Saved"});
    auto rows = StoredUnits(f.pmid);
    EXPECT_EQ(rows->RecordCount(), 2);
    for (rows->First(); !rows->Eof(); rows->Next()) {
        EXPECT_EQ(rows->FieldByName("TransDesc").AsString(), "Wall forms");
        EXPECT_EQ(rows->FieldByName("Units").AsString(), "250");
    }

    // A failed write shows its error and no "Saved".
    SqlExec("DELETE FROM daily_reports WHERE PMID = :pmid", {f.pmid});
    d.Click("SaveAndCloneBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Daily report not found"});
    EXPECT_TRUE(StoredUnits(f.pmid)->IsEmpty());
}

TEST(ProductionUnitRecord, AStoredRecordLoadsChangesAndDeletes) {
    TWebTestDriver d;
    SignIn(d, "foreman");
    const TJobFixture f = NewJob();
    const int recID = AddUnits(f.pmid, "Footings", 12.5, 3.25);
    // The stored date is moved away from the work date, so the page must load the record's own
    // date and keep it on save.
    SqlExec("UPDATE production_unit_transactions SET TransDate = DATE '2026-03-02' WHERE RecID = :id", {recID});
    auto* page = OpenPage<TProductionUnitForm>(d, f.job, f.pmid, recID, kWorkDate);
    EXPECT_EQ(page->TransDateEdit->Text, "03/02/2026");
    EXPECT_EQ(page->TransDescriptionEdit->Text, "Footings");
    EXPECT_EQ(page->PhaseCB->Text(), "12.5=Framing");
    EXPECT_EQ(page->UnitsEdit->Text, "3.25");
    EXPECT_EQ(page->UnitsLbl->Caption, " ");

    d.Set("UnitsEdit", "4");
    d.Click("SaveBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TProductionUnitListingForm>(), nullptr);
    auto row = StoredUnits(f.pmid);
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->FieldByName("Units").AsString(), "4");
    EXPECT_EQ(row->FieldByName("TransDate").AsString(), "3/2/2026");

    // Reopens the record from the listing, then deletes it.
    d.Action(std::to_string(recID));
    d.Action("deleteButton");
    ASSERT_NE(d.Page<TProductionUnitListingForm>(), nullptr);
    EXPECT_TRUE(StoredUnits(f.pmid)->IsEmpty());
}

// Company 2's record, opened by a company 1 user, must load nothing and must not be deleted.
TEST(ProductionUnitRecord, AnotherCompanysRecordIsNeitherShownNorChanged) {
    TWebTestDriver d;
    SignIn(d, "foreman");
    const TJobFixture other = NewJob(2, "demo");
    const int recID = AddUnits(other.pmid, "Not yours", 100, 7);
    auto* page = OpenPage<TProductionUnitForm>(d, other.job, other.pmid, recID, kWorkDate);
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Record not found"});
    EXPECT_TRUE(page->TransDescriptionEdit->Text.empty());
    {
        TApplicationScope scope(d.Session());
        // Setting Action to "deleteButton" and calling ActionAsyncClick directly sends the delete
        // without the web page's controls.
        page->Action->Text = "deleteButton";
        TStringList params;
        page->ActionAsyncClick(nullptr, params);
        EXPECT_EQ(d.Session()->TakeAlerts(), std::vector<std::string>{"Record not found"});
    }
    EXPECT_EQ(StoredUnits(other.pmid)->RecordCount(), 1);
}

}  // namespace
}  // namespace ks
