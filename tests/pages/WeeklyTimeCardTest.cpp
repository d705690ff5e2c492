// The weekly time card: the period and its totals, what a save stores (one
// card per filled open cell and crew member, the daily reports created on
// the way, all or nothing), validation, the own-card rule and the buttons.
// Each test works on jobs of its own.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/MainMenuU.h"
#include "tests/pages/PageTestSupport.h"
#include "timecards/QuickTimeCardListingFormU.h"
#include "timecards/WeeklyTimeCardFormU.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Wednesday 12 March 2031, 9:41 AM.
TDateTime TestNow() { return EncodeDate(2031, 3, 12) + EncodeTime(9, 41, 0, 0); }

const std::vector<std::string> kRecorded = {"Record successfully recorded"};

// A fresh active job of company 1 without reports.
std::string TestJob(const std::string& job) {
    SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc) VALUES (1, :job, :descr) ON CONFLICT DO NOTHING",
            {job, job + " site"});
    SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) VALUES (1, :job, 100, 'General') "
            "ON CONFLICT DO NOTHING", {job});
    SqlExec("DELETE FROM daily_reports WHERE CompanyNumber = 1 AND Job = :job", {job});
    return job;
}

// A crew of company 1 with these members, in this order; its number.
std::string TestCrew(const std::string& name, const std::vector<std::string>& members) {
    SqlExec("DELETE FROM crew_master WHERE CompanyNumber = 1 AND CrewDesc = :name", {name});
    const int crew = SqlInt("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (1, :name) RETURNING CrewNumber",
                            {name});
    for (const std::string& eno : members)
        SqlExec("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:crew, 1, :eno)", {crew, eno});
    return std::to_string(crew);
}

// A user of company 1 with the weekly card and these settings.
void TestUser(const std::string& login, bool myTimeCardOnly, int phaseRequirementDisabled, int lookupFormat,
              const std::string& employee = "") {
    SqlExec("INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess, EmployeeNumber) "
            "SELECT :login, 1, :login, crypt('demo', gen_salt('bf', 4)), true, NULLIF(:eno, '') "
            "WHERE NOT EXISTS (SELECT 1 FROM USERS WHERE CompanyNumber = 1 AND LoginID = :login)",
            {login, login, employee, login});
    SqlExec("INSERT INTO user_mobile_rights (UserRecordID, WeeklyTimecard, MyTimeCardOnly) "
            "SELECT UserRecordID, 1, :mine FROM USERS WHERE CompanyNumber = 1 AND LoginID = :login "
            "ON CONFLICT DO NOTHING",
            {myTimeCardOnly ? 1 : 0, login});
    SqlExec("INSERT INTO user_field_settings (UserRecordID, JobCostPhaseRequirementDISABLED, DFRJobLookupFormat) "
            "SELECT UserRecordID, :phase, :format FROM USERS WHERE CompanyNumber = 1 AND LoginID = :login "
            "ON CONFLICT DO NOTHING",
            {phaseRequirementDisabled, lookupFormat, login});
}

struct StoredCard {
    int PMID;
    std::string E_NO, WorkDate, Trans, Hours, Start, End, Union, Dept, Phase, State, Comp, Equipment, Certified,
        Notes;
};

std::vector<StoredCard> Cards(const std::string& job) {
    auto rows = Sql(
        "SELECT PMID, E_NO, to_char(WorkDate, 'MM/DD/YYYY'), Trans_Code::text, Hours::text, "
        "to_char(StartTime, 'MM/DD/YYYY HH12:MI:SS AM'), to_char(EndTime, 'MM/DD/YYYY HH12:MI:SS AM'), "
        "COALESCE(UnionCode::text, 'null'), COALESCE(DeptCode::text, 'null'), COALESCE(Phase::text, 'null'), "
        "COALESCE(StateCode::text, 'null'), COALESCE(CompCode, 'null'), COALESCE(Equipment, 'null'), "
        "Certified::text, Notes FROM time_cards WHERE CompanyNumber = 1 AND Job = :job ORDER BY RecID",
        {job});
    std::vector<StoredCard> cards;
    for (rows->First(); !rows->Eof(); rows->Next()) {
        auto f = [&](int i) { return rows->Fields(i).AsString(); };
        cards.push_back({rows->Fields(0).AsInteger(), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10),
                         f(11), f(12), f(13), f(14)});
    }
    return cards;
}

int Reports(const std::string& job) {
    return SqlInt("SELECT count(*) FROM daily_reports WHERE CompanyNumber = 1 AND Job = :job", {job});
}

TWeeklyTimeCardForm* OpenFromMenu(TWebTestDriver& d, const std::string& login) {
    SignIn(d, login);
    d.Action("Weekly Time Card");
    return d.Page<TWeeklyTimeCardForm>();
}

std::string Cell(int row, int day) { return "IWHours" + std::to_string(row) + std::to_string(day); }

// Types hours into a cell as the browser does: the value, then its change.
void Type(TWebTestDriver& d, int row, int day, const std::string& hours) {
    d.Set(Cell(row, day), hours);
    d.Async(Cell(row, day), "change");
}

// Row r's job (reloading its phases), phase and pay.
void FillRow(TWebTestDriver& d, int row, const std::string& job, const std::string& phase = "General Conditions",
             const std::string& pay = "Regular") {
    const std::string r = std::to_string(row);
    d.Select("IWEquipment" + r, job + " site");
    d.Async("IWEquipment" + r, "change");
    if (!phase.empty()) d.Select("IWPhase" + r, phase);
    if (!pay.empty()) d.Select("IWTransCode" + r, pay);
}

// Picks a period in the pickers ("Mar 20", in 2031, or "Dec 27 2030") and
// raises the change of the begin (forward) or end pickers.
void Pick(TWebTestDriver& d, const std::string& begin, const std::string& end, bool beginChanged) {
    auto set = [&](const std::string& prefix, const std::string& year, const std::string& date) {
        std::istringstream parts(date);
        std::string month, day, yearText = "2031";
        parts >> month >> day >> yearText;
        d.Select(prefix + "MonthCB", month);
        d.Select(prefix + "DayCB", day);
        d.Select(year, yearText);
    };
    set("S", "SYearCB", begin);
    set("E", "EyearCB", end);
    d.Async(beginChanged ? "SDayCB" : "EDayCB", "change");
}

std::string Labels(const TWeeklyTimeCardForm& page, bool totals) {
    std::string text;
    for (int d = 1; d <= 7; ++d) text += (d > 1 ? " " : "") + (totals ? page.ftots[d] : page.fdates[d])->Caption;
    return text;
}

std::string OpenDays(const TWeeklyTimeCardForm& page) {
    std::string open;
    for (int d = 1; d <= 7; ++d) open += page.FHours[1][d]->Enabled && page.FHours[8][d]->Enabled ? "x" : ".";
    return open;
}

// A moment to the millisecond.
std::string Moment(TDateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t); }

std::string PickerText(const TWeeklyTimeCardForm& page) {
    return page.SMonthCB->Text() + " " + page.SDayCB->Text() + " " + page.SYearCB->Text() + " - " +
           page.EMonthCB->Text() + " " + page.EDayCB->Text() + " " + page.EyearCB->Text();
}

TEST(WeeklyTimeCard, OpensOnTheLastSevenDays) {
    struct Case {
        TDateTime now;
        std::string pickers, labels;
    };
    const Case cases[] = {
        // A Wednesday: the period runs from last Thursday, each day in its weekday slot.
        {TestNow(), "Mar 6 2031 - Mar 12 2031", "3/9 3/10 3/11 3/12 3/6 3/7 3/8"},
        // Early January: the begin picker shows last year.
        {EncodeDate(2031, 1, 3) + EncodeTime(7, 0, 0, 0), "Dec 28 2030 - Jan 3 2031", "12/29 12/30 12/31 1/1 1/2 1/3 12/28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pickers);
        TestClock clock(c.now);
        TWebTestDriver d;
        auto* page = OpenFromMenu(d, "demo");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
        EXPECT_EQ(page->PageTitle->Caption, "Weekly Time Card");
        EXPECT_EQ(page->TemplateName, "formListQTC.html");
        EXPECT_EQ(d.Session()->Forms().size(), 1u);
        EXPECT_EQ(PickerText(*page), c.pickers);
        EXPECT_EQ(Labels(*page, false), c.labels);
        EXPECT_EQ(OpenDays(*page), "xxxxxxx");
        EXPECT_EQ(Labels(*page, true), "0.00 0.00 0.00 0.00 0.00 0.00 0.00");
        EXPECT_EQ(page->IWLabel8->Caption, "Total Hours: 0.00");
        // The year after the end's comes first, so a period may run into January.
        int year = 0, month = 0, day = 0;
        DecodeDate(c.now, year, month, day);
        EXPECT_EQ(page->SYearCB->Items[0], std::to_string(year + 1));
        EXPECT_EQ(page->EyearCB->Items[0], std::to_string(year + 1));
        EXPECT_EQ(page->EyearCB->Text(), std::to_string(year));
        EXPECT_EQ(page->SYearCB->Items[page->SYearCB->Items.Count() - 1], "1990");
        // The start of each day's cards: the moment the period was computed.
        EXPECT_EQ(Moment(page->CurrentDates[DayOfWeek(c.now)]), Moment(c.now));
    }

    // The lists of the demo user: employees by name, every pay code with
    // the first chosen, the active jobs, the company's phases on row 1.
    TestClock clock(TestNow());
    TWebTestDriver d;
    auto* page = OpenFromMenu(d, "demo");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IWEmployee->Visible);
    EXPECT_FALSE(page->IWEmployeeEdit->Visible);
    EXPECT_EQ(page->IWEmployee->Items[0], "101=Alvarez, Maria");
    EXPECT_EQ(page->IWEmployee->ItemIndex, -1);
    for (int r = 1; r <= 8; ++r) {
        EXPECT_EQ(page->FTransCode[r]->Text(), "1=Regular");
        EXPECT_EQ(page->FJob[r]->ItemIndex, -1);
        EXPECT_EQ(page->FJob[r]->Items.IndexOf("2302=Harbor Point Apartments"), 1);
        EXPECT_EQ(page->FDep[r]->Items.IndexOf("2=Shop"), 1);
    }
    EXPECT_EQ(page->FPhase[1]->Items[0], "12.5=Framing");
    EXPECT_EQ(page->FPhase[2]->Items.Count(), 0);
    EXPECT_EQ(page->FHours[8][7]->TabOrder, 103);

    // The pending cards open over the page; back there, the entries stay.
    d.Select("IWEquipment1", "Harbor Point Apartments");
    d.Async("IWEquipment1", "change");
    d.Select("IWPhase1", "Framing");
    Type(d, 1, 2, "6");
    d.Action("totalsButton");
    ASSERT_NE(d.Page<TQuickTimeCardListingForm>(), nullptr);
    d.Action("backButton");
    ASSERT_EQ(d.ActivePage(), page);
    EXPECT_EQ(page->PageTitle->Caption, "Weekly Time Card");
    EXPECT_EQ(page->FJob[1]->Text(), "2302=Harbor Point Apartments");
    EXPECT_EQ(page->FPhase[1]->Text(), "12.5=Framing");
    EXPECT_EQ(page->FHours[1][2]->Text, "6");
    EXPECT_EQ(page->IWLabel8->Caption, "Total Hours: 6.00");
    // Shown again, the card still knows the entries are not saved.
    d.Action("backButton");
    ASSERT_EQ(d.ActivePage(), page);
    EXPECT_NE(d.Script().find("confirmDiscardFunc('Discard your changes?'"), std::string::npos);
    BackDiscarding(d);
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
}

// Each hours cell has its day as its caption right above it and is
// described by its row's job and phase: what the browser keeps in sight
// while the cell is typed into.
TEST(WeeklyTimeCard, EachHoursCellIsCaptionedByItsDayAndDescribedByItsRow) {
    TestClock clock(TestNow());
    TWebTestDriver d;
    ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
    const struct {
        const char* cell;
        const char* caption;
        const char* label;
        const char* row;
    } cases[] = {
        {"IWHours11", "IWDay11", "Sun", "1"},
        {"IWHours34", "IWDay34", "Wed", "3"},
        {"IWHours87", "IWDay87", "Sat", "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        const std::string caption = d.ControlHtml(c.caption);
        EXPECT_EQ(caption.rfind("<label ", 0), 0u) << caption;
        EXPECT_NE(caption.find(std::string(" for=\"") + c.cell + "\">" + c.label + "</label>"), std::string::npos)
            << caption;
        const std::string cell = d.ControlHtml(c.cell);
        EXPECT_NE(cell.find(std::string(" aria-label=\"") + c.label + " row " + c.row + "\""), std::string::npos) << cell;
        EXPECT_NE(cell.find(std::string(" aria-describedby=\"IWEquipment") + c.row + " IWPhase" + c.row + "\""),
                  std::string::npos)
            << cell;
    }
}

TEST(WeeklyTimeCard, PeriodChangesAndTotals) {
    TestClock clock(TestNow());
    TWebTestDriver d;
    auto* page = OpenFromMenu(d, "demo");
    ASSERT_NE(page, nullptr);
    struct Case {
        std::string begin, end;
        bool beginChanged;
        std::string pickers, open;
    };
    const Case cases[] = {
        // The begin past the end: the end follows six days later.
        {"Mar 20", "Mar 12", true, "Mar 20 2031 - Mar 26 2031", "xxxxxxx"},
        // The end seven days after the begin: the begin follows.
        {"Mar 2", "Mar 9", false, "Mar 3 2031 - Mar 9 2031", "xxxxxxx"},
        // Sunday to Saturday at midnight stays.
        {"Mar 2", "Mar 8", true, "Mar 2 2031 - Mar 8 2031", "xxxxxxx"},
        // Three days: Monday to Wednesday.
        {"Mar 10", "Mar 12", false, "Mar 10 2031 - Mar 12 2031", ".xxx..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.begin + " - " + c.end);
        Type(d, 1, 1, "4");
        Pick(d, c.begin, c.end, c.beginChanged);
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
        EXPECT_EQ(PickerText(*page), c.pickers);
        EXPECT_EQ(OpenDays(*page), c.open);
    }
    // The closed days are emptied; their labels keep the last dates shown.
    EXPECT_EQ(page->FHours[1][1]->Text, "");
    EXPECT_EQ(Labels(*page, false), "3/2 3/10 3/11 3/12 3/6 3/7 3/8");
    EXPECT_EQ(Moment(page->CurrentDates[2]), "2031-03-10 00:00:00.000");

    // Totals: a cell that is no number counts nothing but still wants a pay code.
    Type(d, 1, 2, "8");
    Type(d, 2, 2, "7.5");
    Type(d, 3, 3, "abc");
    Type(d, 4, 4, " ");
    Type(d, 5, 4, "115.999");
    EXPECT_EQ(Labels(*page, true), "0.00 15.50 0.00 116.00 0.00 0.00 0.00");
    EXPECT_EQ(page->IWLabel8->Caption, "Total Hours: 131.50");
    std::string required;
    for (int r = 1; r <= 8; ++r) required += page->FTransCode[r]->Required ? "x" : ".";
    EXPECT_EQ(required, "xxx.x...");
    // A required pay list without a choice stops the save in the page.
    d.Set("IWTransCode3", "-1");
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Trans Code is required"});

}

TEST(WeeklyTimeCard, February30EndsFebruary) {
    TestClock clock(TestNow());
    const std::string job = TestJob("WK-FEB");
    TWebTestDriver d;
    auto* page = OpenFromMenu(d, "demo");
    ASSERT_NE(page, nullptr);
    // The end of February's last day, kept by every step of the period.
    Pick(d, "Feb 30", "Mar 12", true);
    EXPECT_EQ(PickerText(*page), "Feb 28 2031 - Mar 6 2031");
    EXPECT_EQ(Moment(page->CurrentDates[6]), "2031-02-28 23:59:59.999");
    EXPECT_EQ(Moment(page->CurrentDates[5]), "2031-03-06 23:59:59.999");
    d.Select("IWEmployee", "Ito, Kenji");
    FillRow(d, 1, job);
    Type(d, 1, 6, "1");
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), kRecorded);
    const std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].WorkDate + "|" + cards[0].Start + "|" + cards[0].End,
              "02/28/2031|02/28/2031 11:59:59 PM|03/01/2031 12:59:59 AM");
}

// Periods across New Year and a leap day: the pickers always show the
// period the cells hold, and the cards land on the days shown.
TEST(WeeklyTimeCard, PeriodsAcrossNewYearAndALeapDay) {
    struct Step {
        std::string begin, end;
        bool beginChanged;
        std::string pickers, labels, open;
    };
    struct Case {
        TDateTime now;
        std::vector<Step> steps;
        std::vector<std::pair<int, std::string>> cells;  // day (1 = Sunday), hours
        std::string stored;
    };
    const Case cases[] = {
        // The begin moved past the end: the end follows into the next year, which
        // its picker offers; a later change of the end picker keeps working.
        {EncodeDate(2030, 12, 20) + EncodeTime(9, 0, 0, 0),
         {{"Dec 27 2030", "Dec 20 2030", true, "Dec 27 2030 - Jan 2 2031", "12/29 12/30 12/31 1/1 1/2 12/27 12/28",
           "xxxxxxx"},
          {"Dec 27 2030", "Jan 1 2031", false, "Dec 27 2030 - Jan 1 2031", "12/29 12/30 12/31 1/1 1/2 12/27 12/28",
           "xxxx.xx"}},
         {{3, "8"}, {4, "7"}, {6, "6"}},
         "12/31/2030 8|01/01/2031 7|12/27/2030 6|"},
        // Early in January the end picker moved back into December.
        {EncodeDate(2031, 1, 3) + EncodeTime(7, 0, 0, 0),
         {{"Dec 28 2030", "Dec 31 2030", false, "Dec 28 2030 - Dec 31 2030", "12/29 12/30 12/31 1/1 1/2 1/3 12/28",
           "xxx...x"}},
         {{3, "4"}},
         "12/31/2030 4|"},
        // A leap year's February 29.
        {EncodeDate(2028, 3, 10) + EncodeTime(16, 0, 0, 0),
         {{"Feb 26 2028", "Mar 10 2028", true, "Feb 26 2028 - Mar 3 2028", "2/27 2/28 2/29 3/1 3/2 3/3 2/26",
           "xxxxxxx"},
          {"Feb 29 2028", "Mar 3 2028", true, "Feb 29 2028 - Mar 3 2028", "2/27 2/28 2/29 3/1 3/2 3/3 2/26",
           "..xxxx."}},
         {{3, "9.5"}},
         "02/29/2028 9.5|"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Moment(c.now));
        TestClock clock(c.now);
        const std::string job = TestJob("WK-YEAREND" + std::to_string(++n));
        TWebTestDriver d;
        auto* page = OpenFromMenu(d, "demo");
        ASSERT_NE(page, nullptr);
        for (const Step& step : c.steps) {
            Pick(d, step.begin, step.end, step.beginChanged);
            EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
            EXPECT_EQ(PickerText(*page), step.pickers);
            EXPECT_EQ(Labels(*page, false), step.labels);
            EXPECT_EQ(OpenDays(*page), step.open);
        }
        d.Select("IWEmployee", "Ito, Kenji");
        FillRow(d, 1, job);
        for (const auto& [day, hours] : c.cells) Type(d, 1, day, hours);
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), kRecorded);
        std::string stored;
        for (const StoredCard& card : Cards(job)) stored += card.WorkDate + " " + card.Hours + "|";
        EXPECT_EQ(stored, c.stored);
    }

    // Pickers posted without a year make no date: they show the period again.
    TestClock clock(EncodeDate(2030, 12, 20) + EncodeTime(9, 0, 0, 0));
    TWebTestDriver d;
    auto* page = OpenFromMenu(d, "demo");
    ASSERT_NE(page, nullptr);
    Pick(d, "Dec 27 2030", "Dec 20 2030", true);
    d.Set("EyearCB", "-1");
    d.Select("EDayCB", "1");
    d.Async("EDayCB", "change");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    EXPECT_EQ(PickerText(*page), "Dec 27 2030 - Jan 2 2031");
    const std::vector<std::string> changed = d.ChangedControls();
    EXPECT_NE(std::find(changed.begin(), changed.end(), "EyearCB"), changed.end());
    EXPECT_EQ(Labels(*page, false), "12/29 12/30 12/31 1/1 1/2 12/27 12/28");
}

TEST(WeeklyTimeCard, SaveWritesOneCardPerCellIntoTheDaysReports) {
    TestClock clock(TestNow());
    const std::string job = TestJob("WK-SAVE");
    const std::string shared = TestJob("WK-SHARED");
    // The shared job has two reports on Monday; the first in list order gets the cards.
    const int first = SqlInt("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
                             "VALUES (1, :job, DATE '2031-03-10', 1) RETURNING PMID", {shared});
    SqlExec("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) VALUES (1, :job, DATE '2031-03-10', 1)",
            {shared});

    TWebTestDriver d;
    ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
    d.Select("IWEmployee", "Esposito, Marco");
    FillRow(d, 1, job);
    d.Select("IWDep1", "Shop");
    FillRow(d, 2, job, "Framing", "Overtime");
    FillRow(d, 3, shared);
    Type(d, 1, 4, "8");     // Wednesday
    Type(d, 2, 4, " 2.5");  // the same day and job
    Type(d, 1, 5, "0");     // Thursday: a card of no hours
    Type(d, 3, 2, "6");     // Monday
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), kRecorded);

    // One new report per job and day.
    EXPECT_EQ(Reports(job), 2);
    const int wednesday = SqlInt("SELECT PMID FROM daily_reports WHERE Job = :job AND WorkDate = DATE '2031-03-12'",
                                 {job});
    const std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 3u);
    const StoredCard& c = cards[0];
    EXPECT_EQ(c.PMID, wednesday);
    EXPECT_EQ(c.E_NO + "|" + c.WorkDate + "|" + c.Trans + "|" + c.Hours + "|" + c.Start + "|" + c.End,
              "105|03/12/2031|1|8|03/12/2031 09:41:00 AM|03/12/2031 05:41:00 PM");
    EXPECT_EQ(c.Union + "|" + c.Dept + "|" + c.Phase + "|" + c.State + "|" + c.Comp + "|" + c.Equipment + "|" +
                  c.Certified + "|" + c.Notes,
              "null|2|100|null|null|null|true|");
    // Row by row, day by day: the Thursday card of row 1 comes next.
    EXPECT_EQ(cards[1].WorkDate + "|" + cards[1].Hours, "03/06/2031|0");
    EXPECT_EQ(cards[1].Start, cards[1].End);
    EXPECT_NE(cards[1].PMID, wednesday);
    EXPECT_EQ(cards[2].PMID, wednesday);
    EXPECT_EQ(cards[2].Trans + "|" + cards[2].Hours + "|" + cards[2].Phase + "|" + cards[2].Dept + "|" + cards[2].End,
              "2|2.5|12.5|null|03/12/2031 12:11:00 PM");

    EXPECT_EQ(Reports(shared), 2);
    const std::vector<StoredCard> sharedCards = Cards(shared);
    ASSERT_EQ(sharedCards.size(), 1u);
    EXPECT_EQ(sharedCards[0].PMID, first);

    // The save leaves through its timer; the save buttons wait for it.
    auto* page = d.Page<TWeeklyTimeCardForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->SaveBtn->Enabled);
    EXPECT_TRUE(page->IWTimerSave->Enabled);
    d.Timer("IWTimerSave");
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
}

TEST(WeeklyTimeCard, CrewSavesOneCardPerMemberAndCell) {
    TestClock clock(TestNow());
    const std::string job = TestJob("WK-CREW");
    const std::string crew = TestCrew("WK Crew of Three", {"106", "103", "107"});
    const std::string empty = TestCrew("WK Empty Crew", {});
    // A crew without members saves nothing and says so.
    const std::pair<std::string, std::vector<std::string>> crews[] = {
        {crew, kRecorded}, {empty, {"No time card was saved: the crew has no members"}}};
    for (const auto& [chosen, alerts] : crews) {
        SCOPED_TRACE(chosen);
        TWebTestDriver d;
        auto* page = OpenFromMenu(d, "demo");
        ASSERT_NE(page, nullptr);
        d.Select("ReportTypeCB", "Crew");
        d.Async("ReportTypeCB", "change");
        EXPECT_EQ(page->IWLabel1->Caption, "Crews");
        // Every crew, the user's own or not.
        EXPECT_NE(page->IWEmployee->Items.IndexOf("3=Bridge Crew"), -1);
        EXPECT_NE(d.Script().find("ClearEmployeeText()"), std::string::npos);
        EXPECT_NE(d.Script().find("FillAutoCompleteOptions();"), std::string::npos);
        d.Set("IWEmployee", std::to_string(page->IWEmployee->Items.IndexOfName(chosen)));
        FillRow(d, 1, job);
        Type(d, 1, 2, "8");
        Type(d, 1, 3, "9");
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), alerts);
        // A refused save stays on the page for another choice.
        EXPECT_EQ(page->SaveBtn->Enabled, alerts != kRecorded);
    }
    const std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 6u);
    std::string written;
    for (const StoredCard& c : cards) written += c.E_NO + "/" + c.Hours + " ";
    EXPECT_EQ(written, "106/8 103/8 107/8 106/9 103/9 107/9 ");
    // The empty crew created no report.
    EXPECT_EQ(Reports(job), 2);
}

TEST(WeeklyTimeCard, AFailingCellSavesNothing) {
    TestClock clock(TestNow());
    const std::string job = TestJob("WK-ATOMIC");
    const std::string later = TestJob("WK-ATOMIC2");
    TWebTestDriver d;
    auto* page = OpenFromMenu(d, "demo");
    ASSERT_NE(page, nullptr);
    d.Select("IWEmployee", "Brooks, Daniel");
    FillRow(d, 1, job);
    FillRow(d, 2, later);
    Type(d, 1, 1, "8");
    Type(d, 1, 2, "8");
    Type(d, 2, 3, "6");
    // The last cell's job closes meanwhile: no new report for it.
    SqlExec("UPDATE jobs SET Active = false WHERE CompanyNumber = 1 AND Job = :job", {later});
    d.Click("SaveBtn");
    SqlExec("UPDATE jobs SET Active = true WHERE CompanyNumber = 1 AND Job = :job", {later});
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Job is not active"});
    EXPECT_TRUE(Cards(job).empty());
    EXPECT_EQ(Reports(job), 0);
    EXPECT_EQ(Reports(later), 0);
    // The entries stay for a correction.
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(page->FHours[1][2]->Text, "8");
    EXPECT_EQ(page->FJob[2]->Text(), later + "=" + later + " site");
    EXPECT_TRUE(page->SaveBtn->Enabled);
    EXPECT_FALSE(page->IWTimerSave->Enabled);
}

TEST(WeeklyTimeCard, Validation) {
    TestClock clock(TestNow());
    const std::string job = TestJob("WK-CHECK");
    TestUser("wktyped", false, 1, 1);
    struct Case {
        std::string login, employee;
        std::function<void(TWebTestDriver&)> fill;
        std::string alert;
    };
    const std::string noJob = "You must supply a Job value for row ";
    const Case cases[] = {
        {"demo", "Esposito, Marco", [&](TWebTestDriver& d) { FillRow(d, 2, job, ""); Type(d, 2, 1, "8"); },
         "You must supply a Phase value for row 2\r\n"},
        // Without a change event the pay list is not required in the page.
        {"demo", "Esposito, Marco",
         [&](TWebTestDriver& d) { FillRow(d, 1, job, "Framing", ""); d.Set(Cell(1, 1), "3"); d.Set("IWTransCode1", "-1"); },
         "You must supply a Pay value for row 1\r\n"},
        // Hours without a job; "0" and a cell that is no number too.
        {"demo", "Esposito, Marco", [&](TWebTestDriver& d) { Type(d, 3, 1, "8"); Type(d, 4, 2, "0"); Type(d, 5, 3, "x"); },
         noJob + "3\r\n" + noJob + "4\r\n" + noJob + "5\r\n" +
             "Hours for row 5 on Tue 3/11 must be a number from 0 to 24\r\n"},
        {"demo", "Esposito, Marco", [&](TWebTestDriver& d) { FillRow(d, 6, job); Type(d, 6, 1, "10"); Type(d, 6, 2, "-10"); },
         "Hours can not be negative for row 6\r\n"},
        // A row adding up to 0 asks for no phase or pay.
        {"demo", "",
         [&](TWebTestDriver& d) { FillRow(d, 7, job, "", ""); d.Set(Cell(7, 1), "0"); d.Set("IWTransCode7", "-1"); },
         "Please select the Employee/Crew\r\n"},
        // No phase demanded by this user's settings; letter case and a no-break space match.
        {"wktyped", "105=esposito,\xC2\xA0MARCO", [&](TWebTestDriver& d) { FillRow(d, 1, job, ""); Type(d, 1, 1, "1"); }, ""},
        {"wktyped", "Esposito, Marco", [&](TWebTestDriver& d) { FillRow(d, 1, job, ""); Type(d, 1, 1, "1"); },
         "Please select the Employee/Crew\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login + " " + c.alert);
        TWebTestDriver d;
        auto* page = OpenFromMenu(d, c.login);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->IWEmployeeEdit->Visible, c.login == "wktyped");
        c.fill(d);
        const size_t before = Cards(job).size();
        if (page->IWEmployeeEdit->Visible) d.Set("IWEmployeeEdit", c.employee);
        else if (!c.employee.empty()) d.Select("IWEmployee", c.employee);
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), c.alert.empty() ? kRecorded : std::vector<std::string>{c.alert});
        EXPECT_EQ(Cards(job).size(), before + (c.alert.empty() ? 1 : 0));
        if (c.alert.empty()) {
            EXPECT_EQ(Cards(job).back().E_NO + "|" + Cards(job).back().Phase, "105|null");
        }
    }
}

// Hours that no card of one day can hold are refused before anything is
// written, naming the cell; "1e300" once reached the writer.
TEST(WeeklyTimeCard, HoursOutsideADayAreRefused) {
    TestClock clock(TestNow());
    const std::string job = TestJob("WK-HOURS");
    const std::string refused = "Hours for row 1 on Mon 3/10 must be a number from 0 to 24\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {"1e300", refused}, {"inf", refused}, {"nan", refused}, {"24.01", refused}, {"1e400", refused},
        {"abc", refused},   {"8,5", refused}, {"-1", "Hours can not be negative for row 1\r\n"},
        {"24", ""},         {" 0.25 ", ""},
    };
    for (const auto& [hours, alert] : cases) {
        SCOPED_TRACE(hours);
        TWebTestDriver d;
        ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
        d.Select("IWEmployee", "Esposito, Marco");
        FillRow(d, 1, job);
        Type(d, 1, 2, hours);
        const size_t before = Cards(job).size();
        const int reports = Reports(job);
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), alert.empty() ? kRecorded : std::vector<std::string>{alert});
        EXPECT_EQ(Cards(job).size(), before + (alert.empty() ? 1 : 0));
        if (!alert.empty()) {
            EXPECT_EQ(Reports(job), reports);
        }
    }
    EXPECT_EQ(Cards(job).back().Hours, "0.25");
}

TEST(WeeklyTimeCard, OwnTimeCardOnly) {
    TestClock clock(TestNow());
    const std::string job = TestJob("WK-MINE");
    TWebTestDriver d;
    auto* page = OpenFromMenu(d, "mytime");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->ReportTypeCB->Enabled);
    EXPECT_FALSE(page->IWEmployee->Enabled);
    EXPECT_FALSE(page->IWEmployeeEdit->Enabled);
    EXPECT_EQ(page->IWEmployee->Text(), "103=Chen, Wei");
    EXPECT_EQ(page->IWEmployeeEdit->Text, "103=Chen, Wei");
    // Forged posts for the disabled lists change nothing.
    d.Set("IWEmployee", std::to_string(page->IWEmployee->Items.IndexOf("101=Alvarez, Maria")));
    d.Set("ReportTypeCB", "1");
    FillRow(d, 1, job, "General");
    Type(d, 1, 1, "8");
    d.Click("CloneAndSaveBtn");
    EXPECT_EQ(d.Alerts(), kRecorded);
    // Save/Clone keeps the own entry: the user saves again.
    EXPECT_EQ(page->IWEmployee->Text(), "103=Chen, Wei");
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), kRecorded);
    std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].E_NO + cards[1].E_NO, "103103");

    // Without an own employee number nobody's week is saved.
    TestUser("wknobody", true, 0, 0);
    TWebTestDriver e;
    page = OpenFromMenu(e, "wknobody");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IWEmployee->Enabled);
    e.Select("IWEmployee", "Alvarez, Maria");
    FillRow(e, 1, job, "General");
    Type(e, 1, 2, "8");
    e.Click("SaveBtn");
    EXPECT_EQ(e.Alerts(), std::vector<std::string>{"You may only record your own time card"});
    EXPECT_EQ(Cards(job).size(), 2u);
    EXPECT_EQ(Reports(job), 1);
}

TEST(WeeklyTimeCard, WriterRefusesForeignReportsEmployeesAndOthersCards) {
    const std::string job = TestJob("WK-WRITER");
    const int own = SqlInt("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
                           "VALUES (1, :job, DATE '2031-03-10', 3) RETURNING PMID", {job});
    const int foreign = SqlInt("SELECT min(PMID) FROM daily_reports WHERE CompanyNumber = 2");
    struct Case {
        int user, pmid;
        std::string eno, result;
    };
    const Case cases[] = {
        {1, foreign, "101", "-1 Daily report not found"},
        {1, 0, "101", "-1 Daily report not found"},
        {1, own, "201", "-1 Unknown employee 201"},
        {3, own, "101", "-1 You may only record your own time card"},
        {3, own, "103", "ok"},
    };
    // One card holds one day at most.
    for (const std::string hours : {"-0.5", "24.01", "1e300"}) {
        auto row = Sql("SELECT ResultStatus, ResultMessage FROM ksm_DailyReportTimeCardRecord_Write("
                       "3, 0, :pmid, '03/10/2031', '103', '1', :hours, '', '', '0', '0', :job, '0', '-1', '', '', "
                       "'true', '')",
                       {own, hours, job});
        EXPECT_EQ(row->Fields(0).AsInteger(), -1) << hours;
        EXPECT_EQ(row->Fields(1).AsString(), "Invalid hours " + hours);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The weekly page's forms: text keys, "0" for none, hours with blanks.
        auto row = Sql("SELECT ResultStatus, ResultMessage FROM ksm_DailyReportTimeCardRecord_Write("
                       ":u, 0, :pmid, '03/10/2031', :eno, '1', ' 7.5 ', '03/10/2031 09:00:00 AM', "
                       "'03/10/2031 04:30:00 PM', '0', '0', :job, '0', '-1', '', '', 'true', '')",
                       {c.user, c.pmid, c.eno, job});
        const int status = row->Fields(0).AsInteger();
        EXPECT_EQ(status > 0 ? "ok" : std::to_string(status) + " " + row->Fields(1).AsString(), c.result);
    }
    EXPECT_EQ(Cards(job).size(), 1u);
    EXPECT_EQ(Cards(job)[0].Hours + "|" + Cards(job)[0].Dept + "|" + Cards(job)[0].Phase, "7.5|null|null");

    // New reports only for active jobs.
    SqlExec("UPDATE jobs SET Active = false WHERE CompanyNumber = 1 AND Job = :job", {job});
    auto created = Sql("SELECT ResultStatus, ResultMessage FROM ksm_DailyReportRecord_Write(1, 0, :job, '03/11/2031', '', '')",
                       {job});
    EXPECT_EQ(created->Fields(1).AsString(), "Job is not active");
    SqlExec("UPDATE jobs SET Active = true WHERE CompanyNumber = 1 AND Job = :job", {job});
}

TEST(WeeklyTimeCard, SaveNewCloneDuplicateAndDelete) {
    TestClock clock(TestNow());
    const std::string job = TestJob("WK-BUTTONS");
    const std::string crew = TestCrew("WK Button Crew", {"108"});
    TWebTestDriver d;
    auto* page = OpenFromMenu(d, "demo");
    ASSERT_NE(page, nullptr);

    // Duplicate: two ticked rows, one empty row: filled from the first ticked row.
    for (int r = 1; r <= 7; ++r) {
        FillRow(d, r, job, r == 2 ? "Framing" : "General Conditions");
        Type(d, r, 1, std::to_string(r));
    }
    d.Set("IWSel2", "on");
    d.Set("IWSel5", "on");
    d.Click("DuplicateBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    EXPECT_EQ(page->FPhase[8]->Text(), "12.5=Framing");
    EXPECT_EQ(page->FJob[8]->Text(), page->FJob[2]->Text());
    EXPECT_EQ(page->FHours[8][1]->Text, "2");
    EXPECT_TRUE(page->FTransCode[8]->Required);
    for (int r = 1; r <= 8; ++r) EXPECT_FALSE(page->FSel[r]->Checked);
    EXPECT_EQ(page->IWLabel8->Caption, "Total Hours: 30.00");

    // Delete empties the ticked rows; nothing is stored.
    for (int r = 3; r <= 8; ++r) d.Set("IWSel" + std::to_string(r), "on");
    d.Click("DeleteBtn");
    EXPECT_EQ(page->FJob[3]->ItemIndex, -1);
    EXPECT_EQ(page->FPhase[3]->Items.Count(), 0);
    EXPECT_EQ(page->FHours[8][1]->Text, "");
    EXPECT_EQ(page->IWLabel8->Caption, "Total Hours: 3.00");
    EXPECT_TRUE(Cards(job).empty());

    // Save/Clone after crew mode: the rows stay, the list holds employees again.
    d.Select("ReportTypeCB", "Crew");
    d.Async("ReportTypeCB", "change");
    d.Set("IWEmployee", std::to_string(page->IWEmployee->Items.IndexOfName(crew)));
    d.Click("CloneAndSaveBtn");
    EXPECT_EQ(d.Alerts(), kRecorded);
    EXPECT_EQ(Cards(job).size(), 2u);
    EXPECT_EQ(page->ReportTypeCB->Text(), "Employee");
    EXPECT_EQ(page->IWLabel1->Caption, "Employees");
    EXPECT_EQ(page->IWEmployee->ItemIndex, -1);
    EXPECT_EQ(page->IWEmployee->Items[0], "101=Alvarez, Maria");
    EXPECT_EQ(page->FHours[2][1]->Text, "2");
    EXPECT_EQ(page->IWLabel8->Caption, "Total Hours: 3.00");

    // Save/New: the rows empty, the last seven days again, the employee stays.
    d.Select("IWEmployee", "Hansen, Erik");
    Pick(d, "Mar 2", "Mar 8", true);
    FillRow(d, 1, job);
    Type(d, 1, 3, "5");
    d.Click("SaveAndNewBtn");
    EXPECT_EQ(d.Alerts(), kRecorded);
    // Rows 1 and 2 kept their Sunday hours: Sunday, Tuesday, Sunday.
    const std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 5u);
    EXPECT_EQ(cards[3].E_NO + " " + cards[3].Start, "108 03/04/2031 12:00:00 AM");
    EXPECT_EQ(PickerText(*page), "Mar 6 2031 - Mar 12 2031");
    EXPECT_EQ(page->IWEmployee->Text(), "108=Hansen, Erik");
    for (int r = 1; r <= 8; ++r) EXPECT_EQ(page->FJob[r]->ItemIndex, -1);
    EXPECT_EQ(page->IWLabel8->Caption, "Total Hours: 0.00");
    EXPECT_TRUE(page->SaveBtn->Enabled);
    EXPECT_EQ(d.ActivePage(), page);
}

}  // namespace
}  // namespace ks
