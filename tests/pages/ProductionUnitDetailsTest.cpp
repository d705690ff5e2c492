// The production unit details page: hours and units booked task by task
// under the bid items of a phase, with the balance against payroll hours.
#include <gtest/gtest.h>

#include <functional>

#include "core/RecordSave.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/ProductionUnitDetailsFormU.h"
#include "tests/pages/SectionTestSupport.h"
#include "tests/pages/TwoEditorsSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

const TDateTime kWorkDate = kSectionWorkDate;
const std::string kGreen = ColorToCss(clGreen);
const std::string kRed = ColorToCss(clRed);
const std::vector<std::string> kEntrySaved = {"Entry successfully saved"};
const std::vector<std::string> kChanged = {kRecordChanged};

// A closed job of its own (tests run side by side) and a report on it with
// 8 payroll hours on phase 100, of which 6 are booked to tasks: A (bid item
// 10) 4 and C (bid item 20) 2. Phase 300 has 5 units on task E; phase 900,
// also a phase of the job, has nothing on the report.
struct TJobFixture {
    std::string job;
    int pmid = 0;
    int a = 0, b = 0, c = 0, d = 0, e = 0;
};

int AddTask(const std::string& job, int bidItem, int taskNo, const std::string& desc) {
    return SqlInt(
        "INSERT INTO estimate_detail_items (CompanyNumber, Job, BidItemNo, TaskNo, TaskDesc, EstimatedHours, "
        "EstimatedUnits) VALUES (1, :job, :bid, :no, :desc, 40, 10) RETURNING EstDetlItemNo",
        {job, bidItem, taskNo, desc});
}

void Book(int pmid, int task, double phase, double hours, double units) {
    SqlExec(
        "INSERT INTO production_unit_transactions (CompanyNumber, PMID, Job, TransDate, TransDesc, Phase, Units, "
        "Hours, DetailItemNo) SELECT d.CompanyNumber, d.PMID, d.Job, d.WorkDate, 'booked', :phase, :units, :hours, "
        ":task FROM daily_reports d WHERE d.PMID = :pmid",
        {phase, units, hours, task, pmid});
}

TJobFixture NewJob() {
    TJobFixture f;
    f.job = "PD-" + std::to_string(SqlInt("SELECT floor(random() * 1000000000)::integer"));
    SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc, Active) VALUES (1, :job, 'Details test', false)", {f.job});
    SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) SELECT 1, CAST(:job AS text), p, d "
            "FROM (VALUES (100, 'General Conditions'), (300, 'Concrete'), (900, 'Electrical')) AS v (p, d)",
            {f.job});
    SqlExec("INSERT INTO estimate_bid_items (CompanyNumber, Job, BidItemNo, Phase, BidItemDesc, EstimatedHours, "
            "EstimatedUnits) SELECT 1, CAST(:job AS text), n, p, d, 100, 1 FROM (VALUES (10, 100, 'Supervision'), "
            "(20, 100, 'Temporary facilities'), (30, 300, 'Slab')) AS v (n, p, d)",
            {f.job});
    f.a = AddTask(f.job, 10, 1, "Superintendent");
    f.b = AddTask(f.job, 10, 2, "Layout");
    f.c = AddTask(f.job, 20, 1, "Trailer");
    f.d = AddTask(f.job, 20, 2, "Temporary fencing and gates");
    f.e = AddTask(f.job, 30, 1, "Pour");
    f.pmid = SqlInt(
        "INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
        "VALUES (1, :job, DATE '2026-03-04', 1) RETURNING PMID",
        {f.job});
    SqlExec("INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, Job, Phase) "
            "VALUES (1, :pmid, DATE '2026-03-04', '101', 1, 8, :job, 100)",
            {f.pmid, f.job});
    Book(f.pmid, f.a, 100, 4, 1);
    Book(f.pmid, f.c, 100, 2, 0);
    Book(f.pmid, f.e, 300, 0, 5);
    return f;
}

std::string T(int task) {
    return std::to_string(task) + "T";
}

// Opens the page of a report of the job (the fixture's unless given) as
// "demo" (phases from the company's list) and picks phase 100.
TProductionUnitDetailsForm* OpenPhase100(TWebTestDriver& d, const TJobFixture& f, int pmid = 0) {
    SignIn(d, "demo");
    auto* page = OpenPage<TProductionUnitDetailsForm>(d, f.job, pmid == 0 ? f.pmid : pmid, kWorkDate);
    d.Select("cbxPhase", "General Conditions");
    d.Callback("phaseChange");
    return page;
}

void ChangeTask(TWebTestDriver& d, int bidItem, int task, const std::string& hours, const std::string& units) {
    d.Action(std::to_string(bidItem));
    d.Action(T(task));
    d.Set("edtHours", hours);
    d.Set("edtUnits", units);
    d.Click("IWUpdate");
}

// Task hours and units booked on the report: task -> "hours/units".
std::map<int, std::string> Booked(int pmid) {
    std::map<int, std::string> booked;
    auto rows = Sql("SELECT DetailItemNo, Hours, Units FROM production_unit_transactions WHERE PMID = :pmid", {pmid});
    for (rows->First(); !rows->Eof(); rows->Next()) {
        std::string& entry = booked[rows->FieldByName("DetailItemNo").AsInteger()];
        if (!entry.empty()) entry += ";";
        entry += rows->FieldByName("Hours").AsString() + "/" + rows->FieldByName("Units").AsString();
    }
    return booked;
}

TEST(ProductionUnitDetails, OffersActivePhasesAndBalancesTheExampleGreen) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    SignIn(d, "demo");
    auto* page = OpenPage<TProductionUnitDetailsForm>(d, f.job, f.pmid, kWorkDate);
    EXPECT_EQ(page->PageTitle->Caption, "Prod Unit List");
    EXPECT_EQ(page->IWLabel1->Caption, f.job + " 3/4/2026");
    EXPECT_EQ(page->cbxPhase->Items.Lines(), (std::vector<std::string>{"100=General Conditions", "300=Concrete"}));
    EXPECT_FALSE(page->IWBidItemRegion->Visible);

    d.Select("cbxPhase", "General Conditions");
    d.Callback("phaseChange");
    EXPECT_TRUE(page->IWBidItemRegion->Visible);
    EXPECT_EQ(page->IWDBGrid1->Caption, "Bid items for phase 100=General Conditions");
    const std::string bidItems = d.ControlHtml("IWDBGrid1");
    for (const char* title : {"BidItemNo", "Description", "EHours", "EUnits", "AHours"}) {
        EXPECT_NE(bidItems.find(title), std::string::npos) << title;
    }
    EXPECT_NE(bidItems.find("<a href=\"javascript:navigateFunc('20');\">20</a>"), std::string::npos);
    EXPECT_EQ(bidItems.find("Slab"), std::string::npos);
    EXPECT_EQ(page->IWPayrollHours->Text, "8");
    EXPECT_EQ(page->IWTaskHours->Text, "6");
    EXPECT_EQ(page->IWBalance->Text, "2");
    EXPECT_EQ(page->IWGeneralRegion->BorderColor, kRed);

    d.Action("20");
    EXPECT_EQ(page->IWDBGrid2->Caption, "Bid Item Tasks for Bid Item 20");
    const std::string tasks = d.ControlHtml("IWDBGrid2");
    EXPECT_NE(tasks.find("navigateFunc('" + T(f.d) + "');"), std::string::npos);
    EXPECT_NE(tasks.find("2  Temporary fencing and gates"), std::string::npos);
    d.Action(T(f.c));
    EXPECT_EQ(page->IWChangeLabel->Caption, "TaskRefNo: " + std::to_string(f.c));
    EXPECT_EQ(page->edtHours->Text, "2");
    EXPECT_EQ(page->edtUnits->Text, "0");

    d.Set("edtHours", "4");
    d.Set("edtUnits", "1");
    d.Click("IWUpdate");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(page->IWDBGrid3->Caption, "Today's Modified tasks");
    EXPECT_EQ(page->IWTaskHours->Text, "8");
    EXPECT_EQ(page->IWBalance->Text, "0");
    EXPECT_EQ(page->IWGeneralRegion->BorderColor, kGreen);

    // The same task again: one row with the last values.
    ChangeTask(d, 20, f.c, "3", "2");
    EXPECT_EQ(page->TodaysCDS.RecordCount(), 1);
    EXPECT_EQ(page->TodaysCDS.FieldByName("THours").AsString(), "3");
    EXPECT_EQ(page->IWTaskHours->Text, "7");
    EXPECT_EQ(page->IWBalance->Text, "1");
    EXPECT_EQ(page->IWGeneralRegion->BorderColor, kRed);

    // A long description is cut in today's table; letters are no hours.
    ChangeTask(d, 20, f.d, "0.5", "abc");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"'abc' is not a valid floating point value"});
    EXPECT_EQ(page->TodaysCDS.RecordCount(), 1);
    ChangeTask(d, 20, f.d, "0.5", "10");
    ASSERT_TRUE(page->TodaysCDS.Locate("TaskRefNo", f.d));
    EXPECT_EQ(page->TodaysCDS.FieldByName("Description").AsString(), "2  Temporary fencing");
}

// Payroll hours alone offer a phase; one whose hours and units add up to
// nothing, or whose bookings name no task, is not offered.
TEST(ProductionUnitDetails, OffersThePhasesWithActivityOnTheReport) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    SqlExec("INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, Job, Phase) "
            "SELECT 1, d.PMID, d.WorkDate, v.eno, 1, v.hours, d.Job, v.phase FROM daily_reports d, "
            "(VALUES ('102', 2.5, 12.5), ('103', 0, 400)) AS v (eno, hours, phase) WHERE d.PMID = :pmid",
            {f.pmid});
    SqlExec("INSERT INTO production_unit_transactions (CompanyNumber, PMID, Job, TransDate, TransDesc, Phase, Units, "
            "Hours) SELECT d.CompanyNumber, d.PMID, d.Job, d.WorkDate, 'no task', 200, 1, 3 FROM daily_reports d "
            "WHERE d.PMID = :pmid",
            {f.pmid});
    SignIn(d, "demo");
    auto* page = OpenPage<TProductionUnitDetailsForm>(d, f.job, f.pmid, kWorkDate);
    EXPECT_EQ(page->cbxPhase->Items.Lines(),
              (std::vector<std::string>{"12.5=Framing", "100=General Conditions", "300=Concrete"}));
    EXPECT_TRUE(d.Alerts().empty());
}

TEST(ProductionUnitDetails, ChangesUnderTwoBidItemsBalanceEachAgainstItsOwnStoredHours) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    auto* page = OpenPhase100(d, f);
    ChangeTask(d, 10, f.a, "4.7", "1");  // stored 4
    ChangeTask(d, 20, f.c, "3.3", "0");  // stored 2
    EXPECT_EQ(page->IWTaskHours->Text, "8");
    EXPECT_EQ(page->IWBalance->Text, "0");
    EXPECT_EQ(page->IWGeneralRegion->BorderColor, kGreen);
    ChangeTask(d, 10, f.b, "0.1", "0");  // stored 0
    EXPECT_EQ(page->IWTaskHours->Text, "8.1");
    EXPECT_EQ(page->IWBalance->Text, "-0.1");
}

TEST(ProductionUnitDetails, SaveButtonWritesEveryChangeAndReturnsOnTheTimer) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    auto* page = OpenPhase100(d, f);
    ChangeTask(d, 10, f.a, "3", "2");
    ChangeTask(d, 20, f.c, "5", "1");
    d.Action("saveButton");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Entry successfully saved"});
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(page->Action->Text, "backButton");
    auto* timer = d.ControlAs<TIWTimer>("LeaveTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Interval, 50);
    EXPECT_EQ(Booked(f.pmid), (std::map<int, std::string>{{f.a, "3/2"}, {f.c, "5/1"}, {f.e, "0/5"}}));

    d.Timer("LeaveTimer");
    ASSERT_NE(d.Page<TDailyReportForm>(), nullptr);
}

TEST(ProductionUnitDetails, ARefusedRowWritesNothingAndKeepsTodaysTable) {
    // Refused by the writer (the report moved to another job), or by the
    // check of what was picked (bid item 20 moved to another phase takes
    // task C out of the day the page opened), and then by the writer.
    const struct {
        const char* name;
        std::function<void(const TJobFixture&)> change;
        std::string refused;
        std::function<std::string(const TJobFixture&)> refusedAgain;
    } cases[] = {
        {"report moved", [](const TJobFixture& f) {
             SqlExec("UPDATE daily_reports SET Job = '2305' WHERE PMID = :pmid", {f.pmid});
         }, "Daily report not found", [](const TJobFixture&) { return std::string("Daily report not found"); }},
        {"bid item moved", [](const TJobFixture& f) {
             SqlExec("UPDATE estimate_bid_items SET Phase = 300 WHERE Job = :job AND BidItemNo = 20", {f.job});
         }, kRecordChanged, [](const TJobFixture& f) {
             return "Task " + std::to_string(f.c) + " is not on this job and phase";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWebTestDriver d;
        const TJobFixture f = NewJob();
        auto* page = OpenPhase100(d, f);
        ChangeTask(d, 10, f.a, "3", "2");
        ChangeTask(d, 20, f.c, "5", "1");
        c.change(f);
        d.Action("saveButton");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{c.refused});
        d.Callback("saveChanges");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{c.refusedAgain(f)});
        EXPECT_EQ(d.ActivePage(), page);
        EXPECT_EQ(d.ControlAs<TIWTimer>("LeaveTimer"), nullptr);
        EXPECT_EQ(page->TodaysCDS.RecordCount(), 2);
        EXPECT_TRUE(page->IWTodayRegion->Visible);
        EXPECT_EQ(Booked(f.pmid), (std::map<int, std::string>{{f.a, "4/1"}, {f.c, "2/0"}, {f.e, "0/5"}}));
    }
}

// Today's table merged with the bookings another person saved meanwhile,
// value by value, as a record's fields are: task A's hours changed here and
// its units there; task C's hours changed on both sides, its units here.
TEST(ProductionUnitDetails, ARefusedSaveTakesTheirBookingsWhereTodaysTableLeftThem) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    auto* page = OpenPhase100(d, f);
    ChangeTask(d, 10, f.a, "3", "1");
    ChangeTask(d, 20, f.c, "5", "7");
    SqlExec("UPDATE production_unit_transactions SET Units = 6 WHERE PMID = :p AND DetailItemNo = :t", {f.pmid, f.a});
    SqlExec("UPDATE production_unit_transactions SET Hours = 9 WHERE PMID = :p AND DetailItemNo = :t", {f.pmid, f.c});

    d.Callback("saveChanges");
    EXPECT_EQ(d.Alerts(), kChanged);
    std::map<int, std::string> today;
    for (page->TodaysCDS.First(); !page->TodaysCDS.Eof(); page->TodaysCDS.Next()) {
        today[page->TodaysCDS.FieldByName("TaskRefNo").AsInteger()] =
            page->TodaysCDS.FieldByName("THours").AsString() + "/" + page->TodaysCDS.FieldByName("TUnits").AsString();
    }
    EXPECT_EQ(today, (std::map<int, std::string>{{f.a, "3/6"}, {f.c, "5/7"}}));
    const std::string html = d.RenderedPage();
    EXPECT_NE(html.find("Saved meanwhile: 1  Trailer: 9 hours, 0 units"), std::string::npos);
    EXPECT_EQ(html.find("Saved meanwhile: 1  Superintendent"), std::string::npos);

    d.Callback("saveChanges");
    EXPECT_EQ(d.Alerts(), kEntrySaved);
    EXPECT_EQ(Booked(f.pmid), (std::map<int, std::string>{{f.a, "3/6"}, {f.c, "5/7"}, {f.e, "0/5"}}));
    EXPECT_EQ(d.RenderedPage().find("Saved meanwhile"), std::string::npos);
}

TEST(ProductionUnitDetails, TheSaveCallbackStaysAndReadsThePhaseAgain) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    auto* page = OpenPhase100(d, f);
    ChangeTask(d, 10, f.b, "1.5", "3");
    d.Callback("saveChanges");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Entry successfully saved"});
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_TRUE(page->TodaysCDS.IsEmpty());
    EXPECT_FALSE(page->IWTaskRegion->Visible);
    EXPECT_EQ(page->IWTaskHours->Text, "7.5");
    EXPECT_EQ(page->IWBalance->Text, "0.5");
    EXPECT_EQ(Booked(f.pmid), (std::map<int, std::string>{{f.a, "4/1"}, {f.b, "1.5/3"}, {f.c, "2/0"}, {f.e, "0/5"}}));
}

TEST(ProductionUnitDetails, NothingToSaveOnBothPaths) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    auto* page = OpenPhase100(d, f);
    d.Action("20");
    d.Action("saveButton");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"No changes were found"});
    d.Callback("saveChanges");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"No changes were found"});
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(d.ControlAs<TIWTimer>("LeaveTimer"), nullptr);
    EXPECT_TRUE(page->IWTaskRegion->Visible);
}

TEST(ProductionUnitDetails, WordsActOnlyOnWhatThePageOffered) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    auto* page = OpenPhase100(d, f);
    for (const std::string& word : {std::string("30"), std::string("99"), std::string("abc"), T(f.a)}) {
        d.Action(word);
        EXPECT_TRUE(d.Alerts().empty()) << word;
        EXPECT_FALSE(page->IWTaskRegion->Visible) << word;
        EXPECT_FALSE(page->IWChangeRegion->Visible) << word;
    }
    d.Action("10");
    d.Action(T(f.c));  // a task of another bid item
    EXPECT_FALSE(page->IWChangeRegion->Visible);
    d.Action(T(f.a));
    EXPECT_TRUE(page->IWChangeRegion->Visible);
}

TEST(ProductionUnitDetails, NoPhaseHidesEverythingAndAPhaseChangeDropsTodaysChanges) {
    TWebTestDriver d;
    const TJobFixture f = NewJob();
    auto* page = OpenPhase100(d, f);
    ChangeTask(d, 10, f.a, "3", "2");
    d.Select("cbxPhase", "Concrete");
    d.Callback("phaseChange");
    EXPECT_TRUE(page->TodaysCDS.IsEmpty());
    EXPECT_FALSE(page->IWTodayRegion->Visible);
    EXPECT_EQ(page->IWPayrollHours->Text, "0");
    EXPECT_EQ(page->IWTaskHours->Text, "0");
    EXPECT_EQ(page->IWGeneralRegion->BorderColor, kGreen);

    d.Set("cbxPhase", "");
    d.Callback("phaseChange");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Please select a phase"});
    for (TIWRegion* region : {page->IWBidItemRegion, page->IWTaskRegion, page->IWTodayRegion, page->IWGeneralRegion,
                              page->IWChangeRegion}) {
        EXPECT_FALSE(region->Visible) << region->Name();
    }
}

// ---------------------------------------------------------------- two reports of one day

// A second report of the fixture's job and date (a night shift), with 3
// payroll hours on phase 100 and nothing booked.
int SecondReport(const TJobFixture& f) {
    const int pmid = SqlInt(
        "INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
        "VALUES (1, :job, DATE '2026-03-04', 1) RETURNING PMID",
        {f.job});
    SqlExec("INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, Job, Phase) "
            "VALUES (1, :pmid, DATE '2026-03-04', '102', 1, 3, :job, 100)",
            {pmid, f.job});
    return pmid;
}

// Each report books its own hours and units of a task: a report shows, and
// a save replaces, only its own booking, whatever another report of the
// same job and date holds. Task D (bid item 20) is booked 3 h / 2 units by
// one report; the other then changes only the units. Both orders, and the
// first report saving while the other has the task open.
TEST(ProductionUnitDetails, TwoReportsOfOneDayEachBookTheirOwnHoursOfATask) {
    const struct {
        const char* name;
        bool fixtureFirst;  // the fixture's report books first, else the second report
        bool openedBefore;  // the other report picks the task before the first one saves
    } cases[] = {
        {"day shift first", true, false},
        {"night shift first", false, false},
        {"booked while open on the other report", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TJobFixture f = NewJob();
        const int night = SecondReport(f);
        const int firstReport = c.fixtureFirst ? f.pmid : night;
        const int otherReport = c.fixtureFirst ? night : f.pmid;
        TWebTestDriver first, other;
        OpenPhase100(first, f, firstReport);
        auto* page = OpenPhase100(other, f, otherReport);
        if (c.openedBefore) {
            other.Action("20");
            other.Action(T(f.d));
        }
        ChangeTask(first, 20, f.d, "3", "2");
        first.Callback("saveChanges");
        ASSERT_EQ(first.Alerts(), kEntrySaved);

        if (!c.openedBefore) {
            other.Action("20");
            ASSERT_TRUE(page->BidItemTasksCDS->Locate("TaskRefNo", f.d));
            EXPECT_EQ(page->BidItemTasksCDS->FieldByName("THours").AsString(), "0");
            EXPECT_EQ(page->BidItemTasksCDS->FieldByName("TUnits").AsString(), "0");
            // Hours to date are the job's: both reports' and earlier days'.
            EXPECT_EQ(page->BidItemTasksCDS->FieldByName("AHours").AsString(), "3");
            other.Action(T(f.d));
        }
        EXPECT_EQ(page->edtHours->Text, "0");
        EXPECT_EQ(page->edtUnits->Text, "0");
        other.Set("edtUnits", "5");
        other.Click("IWUpdate");
        other.Callback("saveChanges");
        EXPECT_EQ(other.Alerts(), kEntrySaved);

        EXPECT_EQ(Booked(firstReport)[f.d], "3/2");
        EXPECT_EQ(Booked(otherReport)[f.d], "0/5");
        EXPECT_EQ(SqlInt("SELECT sum(Hours)::integer FROM production_unit_transactions WHERE DetailItemNo = :t",
                         {f.d}),
                  3);

        // Each report's phase balances its own payroll hours (fixture 8,
        // night 3) against its own task hours (fixture 6, night 0, plus 3
        // on the report that booked them).
        const auto expectTotals = [&](int pmid, const std::string& payroll, const std::string& task,
                                      const std::string& balance) {
            SCOPED_TRACE(pmid == f.pmid ? "fixture's report" : "night report");
            TWebTestDriver d;
            auto* shown = OpenPhase100(d, f, pmid);
            EXPECT_EQ(shown->IWPayrollHours->Text, payroll);
            EXPECT_EQ(shown->IWTaskHours->Text, task);
            EXPECT_EQ(shown->IWBalance->Text, balance);
            d.Action("20");
            d.Action(T(f.d));
            EXPECT_EQ(shown->edtHours->Text + "/" + shown->edtUnits->Text, pmid == firstReport ? "3/2" : "0/5");
        };
        if (c.fixtureFirst) {
            expectTotals(f.pmid, "8", "9", "-1");
            expectTotals(night, "3", "0", "3");
        } else {
            expectTotals(f.pmid, "8", "6", "2");
            expectTotals(night, "3", "3", "0");
        }
    }
}

// A task already booked on one report, opened on another: the balance of
// the other moves only by what it books itself.
TEST(ProductionUnitDetails, AnotherReportsBookingOfATaskIsNoChangeOfThisReportsBalance) {
    const TJobFixture f = NewJob();
    const int night = SecondReport(f);
    TWebTestDriver d;
    auto* page = OpenPhase100(d, f, night);
    EXPECT_EQ(page->IWTaskHours->Text, "0");
    ChangeTask(d, 20, f.c, "0", "1");  // the fixture's report holds 2 h on C
    EXPECT_EQ(page->IWTaskHours->Text, "0");
    EXPECT_EQ(page->IWBalance->Text, "3");
    ChangeTask(d, 20, f.c, "3", "1");
    EXPECT_EQ(page->IWTaskHours->Text, "3");
    EXPECT_EQ(page->IWBalance->Text, "0");
    EXPECT_EQ(page->IWGeneralRegion->BorderColor, kGreen);
    d.Callback("saveChanges");
    EXPECT_EQ(d.Alerts(), kEntrySaved);
    EXPECT_EQ(Booked(f.pmid)[f.c], "2/0");
    EXPECT_EQ(Booked(night)[f.c], "3/1");
}

// ---------------------------------------------------------------- two editors

// Two people booking one task of one report, a task booked already (A) and
// one booked first (B): of two saves, one after the other or at one instant,
// one is stored whole and the other writes nothing and says so.
TEST(ProductionUnitDetails, OfTwoSavesOfATasksDayOneIsStoredAndTheOtherIsTold) {
    const struct {
        const char* name;
        bool booked, atOnce;
    } cases[] = {
        {"booked, one after the other", true, false},
        {"booked, at the same instant", true, true},
        {"booked first, one after the other", false, false},
        {"booked first, at the same instant", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TJobFixture f = NewJob();
        const int task = c.booked ? f.a : f.b;
        TWebTestDriver first, second;
        OpenPhase100(first, f);
        OpenPhase100(second, f);
        ChangeTask(first, 10, task, "5", "2");
        ChangeTask(second, 10, task, "7", "3");
        const auto saveFirst = [&] { first.Callback("saveChanges"); };
        const auto saveSecond = [&] { second.Callback("saveChanges"); };
        if (c.atOnce) {
            AtTheSameInstant(saveFirst, saveSecond);
        } else {
            saveFirst();
            saveSecond();
        }

        const bool firstWon = first.Alerts() == kEntrySaved;
        EXPECT_TRUE(firstWon || c.atOnce);
        TWebTestDriver& winner = firstWon ? first : second;
        TWebTestDriver& loser = firstWon ? second : first;
        const std::string won = firstWon ? "5/2" : "7/3";
        EXPECT_EQ(winner.Alerts(), kEntrySaved);
        EXPECT_EQ(loser.Alerts(), kChanged);
        EXPECT_EQ(loser.Page<TProductionUnitDetailsForm>()->TodaysCDS.RecordCount(), 1);
        EXPECT_EQ(Booked(f.pmid)[task], won);
        EXPECT_FALSE(UserSessionOf(loser)->FDConnection->InTransaction());

        // The winner's next change of the task saves as well; the phase read
        // again shows the loser what is stored.
        ChangeTask(winner, 10, task, "6", "2");
        winner.Callback("saveChanges");
        EXPECT_EQ(winner.Alerts(), kEntrySaved);
        EXPECT_EQ(Booked(f.pmid)[task], "6/2");
        loser.Callback("phaseChange");
        loser.Action("10");
        loser.Action(T(task));
        EXPECT_EQ(loser.Page<TProductionUnitDetailsForm>()->edtHours->Text, "6");
    }
}

// The day of a task is read again when it is picked: a booking made after
// the tasks were listed is what the change starts from, and is not
// overwritten unseen.
TEST(ProductionUnitDetails, APickedTaskShowsItsDayAsStoredWhenPicked) {
    const TJobFixture f = NewJob();
    TWebTestDriver d;
    auto* page = OpenPhase100(d, f);
    d.Action("10");
    SqlExec("UPDATE production_unit_transactions SET Hours = 9, Units = 8 WHERE PMID = :p AND DetailItemNo = :t",
            {f.pmid, f.a});
    d.Action(T(f.a));
    EXPECT_EQ(page->edtHours->Text, "9");
    EXPECT_EQ(page->edtUnits->Text, "8");
    d.Set("edtUnits", "10");
    d.Click("IWUpdate");
    d.Callback("saveChanges");
    EXPECT_EQ(d.Alerts(), kEntrySaved);
    EXPECT_EQ(Booked(f.pmid)[f.a], "9/10");
}

// A first booking of a task that meets another's first booking in flight
// ends as a changed record, not as a second row beside the other's.
TEST(ProductionUnitDetails, AFirstBookingThatMeetsAnotherInFlightIsNotAddedBesideIt) {
    const TJobFixture f = NewJob();
    TWebTestDriver d;
    auto* page = OpenPhase100(d, f);
    ChangeTask(d, 10, f.b, "5", "2");
    TSaveInFlight other(
        "INSERT INTO production_unit_transactions (CompanyNumber, PMID, Job, TransDate, TransDesc, Phase, Units, "
        "Hours, DetailItemNo) SELECT d.CompanyNumber, d.PMID, d.Job, d.WorkDate, 'theirs', 100, 9, 9, :task "
        "FROM daily_reports d WHERE d.PMID = :pmid",
        {f.b, f.pmid});
    SaveAgainstInFlight(other, "ksm_Write_DPU_ProdUnitsTransRec_PMIDNo", [&] { d.Callback("saveChanges"); });
    EXPECT_EQ(d.Alerts(), kChanged);
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(Booked(f.pmid)[f.b], "9/9");
    EXPECT_FALSE(UserSessionOf(d)->FDConnection->InTransaction());
}

// After a refused save today's table stays and the task grid and totals
// show what the other person stored; the second save stores the table.
TEST(ProductionUnitDetails, ARefusedSaveKeepsTodaysTableAndTheSecondSaveStoresIt) {
    const TJobFixture f = NewJob();
    TWebTestDriver first, second;
    auto* page = OpenPhase100(first, f);
    OpenPhase100(second, f);
    ChangeTask(first, 10, f.a, "5", "2");
    ChangeTask(second, 10, f.a, "7", "3");
    first.Callback("saveChanges");
    EXPECT_EQ(first.Alerts(), kEntrySaved);

    second.Callback("saveChanges");
    EXPECT_EQ(second.Alerts(), kChanged);
    auto* loser = second.Page<TProductionUnitDetailsForm>();
    ASSERT_NE(loser, nullptr);
    ASSERT_EQ(loser->TodaysCDS.RecordCount(), 1);
    EXPECT_EQ(loser->TodaysCDS.FieldByName("THours").AsString(), "7");
    ASSERT_TRUE(loser->BidItemTasksCDS && loser->BidItemTasksCDS->Locate("TaskRefNo", f.a));
    EXPECT_EQ(loser->BidItemTasksCDS->FieldByName("THours").AsString(), "5");
    // Stored 5 + 2 on C, and the table's 7 in place of A's 5.
    EXPECT_EQ(loser->IWTaskHours->Text, "9");

    second.Callback("saveChanges");
    EXPECT_EQ(second.Alerts(), kEntrySaved);
    EXPECT_EQ(Booked(f.pmid)[f.a], "7/3");
    (void)page;
}

}  // namespace
}  // namespace ks
