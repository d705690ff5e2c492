// The multi-phase time card: the header checks, the entries' layout and
// remaining hours, their checks, the one-transaction save and the faults
// around them. Each test works on a job of its own.
#include <gtest/gtest.h>

#include "core/FilterFormU.h"
#include "fieldreports/DailyReportFormU.h"
#include "tests/pages/PageTestSupport.h"
#include "timecards/QuickTimeCardListingFormU.h"
#include "timecards/TimeCardGridFormU.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// 14 March 2031, a Friday.
TDateTime WorkDay() { return EncodeDate(2031, 3, 14); }

// A job of company 1 with the given phases and no reports.
std::string TestJob(const std::string& job, const std::vector<std::pair<double, std::string>>& phases) {
    // ON CONFLICT keeps a job row left by an earlier run. Its reports and phases are deleted and
    // rebuilt, so each test starts with exactly the given phases and no reports.
    SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc) VALUES (1, :job, :descr) ON CONFLICT DO NOTHING", {job, job});
    SqlExec("DELETE FROM daily_reports WHERE CompanyNumber = 1 AND Job = :job", {job});
    SqlExec("DELETE FROM job_phases WHERE CompanyNumber = 1 AND Job = :job", {job});
    // Phases are written in the order given. The page lists them by phase number, so kThreePhases
    // shows as 12.5, 100, 300, and Header's list indexes "0,1" pick the first two.
    for (const auto& [phase, desc] : phases)
        SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) VALUES (1, :job, :phase, :descr)",
                {job, phase, desc});
    return job;
}

// Three phases whose numbers sort differently from their names. Index 0 is 12.5 and index 2 is
// 300, as the saved cards in SavesOneCardPerColumnWithHoursAndCreatesTheReport show.
const std::vector<std::pair<double, std::string>> kThreePhases = {{12.5, "Framing"}, {100, "General"}, {300, "Concrete"}};

// Inserts a report dated 2031-03-14, the same day as WorkDay(), created by the "grid" user.
// RETURNING yields the new PMID.
int NewReport(const std::string& job) {
    return SqlInt("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
                  "SELECT 1, :job, DATE '2031-03-14', u.UserRecordID FROM USERS u "
                  "WHERE u.CompanyNumber = 1 AND u.LoginID = 'grid' RETURNING PMID",
                  {job});
}

// A crew of company 1 with these members; answers the whole item text.
std::string TestCrew(const std::string& name, const std::vector<std::string>& members) {
    // Removes a crew of the same name from an earlier run before adding a new one, so the member
    // list is exactly the given one.
    SqlExec("DELETE FROM crew_master WHERE CompanyNumber = 1 AND CrewDesc = :name", {name});
    const int crew = SqlInt("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (1, :name) RETURNING CrewNumber",
                            {name});
    for (const std::string& eno : members)
        SqlExec("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:crew, 1, :eno)", {crew, eno});
    // Answers "number=name", the whole item text that the employee/crew edit must receive to pass
    // the header check.
    return IntToStr(crew) + "=" + name;
}

// Runs one request cycle by hand. The form is created inside the session's application scope, gets
// its parameters before Show, and is finished by AfterRequest and a render, as a browser request
// would be. workDay lets a test move the report day.
TTimeCardGridForm* OpenGrid(TWebTestDriver& d, const std::string& job, int pmid, const std::string& login = "grid",
                            TDateTime workDay = WorkDay()) {
    SignIn(d, login);
    TApplicationScope scope(d.Session());
    auto* page = d.Session()->CreateForm<TTimeCardGridForm>();
    page->SetParameters(job, pmid, workDay);
    page->Show();
    d.Session()->AfterRequest();
    d.RenderedPage();
    return page;
}

// The defaults give 7:00 AM to 3:30 PM less a half-hour lunch, which is 8 hours. That is the
// "8.00" a fresh entry shows as remaining.
struct Header {
    std::string who = "102=Brooks, Daniel";
    bool crew = false;
    // Times are written in the "h : mm AM" form the time inputs post.
    std::string start = "7 : 00 AM", stop = "3 : 30 PM", lunchStart = "12 : 00 PM", lunchStop = "12 : 30 PM";
    std::string stopDate = "2031-03-14";
    std::string phases = "0,1";  // list indexes
};

// Fills the header and presses "Create Entry".
void CreateEntries(TWebTestDriver& d, const Header& h) {
    // Switching to crews comes first, because the change event swaps the list the employee text is
    // checked against.
    if (h.crew) {
        d.Set("IWReportType", "on");
        d.Async("IWReportType", "change");
    }
    d.Set("IWEmployeeEdit", h.who);
    d.Set("IWStartTime", h.start);
    d.Set("IWEndTime", h.stop);
    d.Set("IWLunchStartTime", h.lunchStart);
    d.Set("IWLunchEndTime", h.lunchStop);
    d.Set("IWStopWorkDate", h.stopDate);
    d.Set("IWPhaseList", h.phases);
    // Create Entry is sent as an async click, and the header's alerts come back in its reply.
    d.Async("IWCreateEntryImage", "click");
}

// Only the keyup event makes the page recount the remaining hours. A plain Set just posts the
// value along with the next event.
void TypeHours(TWebTestDriver& d, const std::string& hoursEdit, const std::string& hours) {
    d.Set(hoursEdit, hours);
    d.Async(hoursEdit, "keyup");
}

// Reads the remaining-hours label of the given entry. Entry 0 is the default.
std::string Remaining(TWebTestDriver& d, int entry = 0) {
    return d.ControlAs<TIWLabel>("HoursTag" + IntToStr(entry))->Caption;
}

// Compared as strings with lblHours->Color. Green appears only for a remaining of exactly 0.00.
// Every other value, "--" included, is red.
const std::string kGreen = "#008000", kRed = "#ff0000";

TEST(TimeCardGrid, OpensFromAGridUsersDailyReport) {
    TWebTestDriver d;
    // "grid" is a user whose daily report opens the multi-phase page instead of the listing.
    SignIn(d, "grid");
    d.Action("Field Reporting");
    d.Action("Daily Reports");
    d.Action("1081");
    ASSERT_NE(d.Page<TDailyReportForm>(), nullptr);
    d.Click("TimeCardsBtn");
    auto* page = d.Page<TTimeCardGridForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PageTitle->Caption, "Multi-Phase Time Card");
    // The caption is built from the demo report's date, DemoDay(-1), and its job.
    EXPECT_EQ(page->IWWFName->Caption, "Daily Report " + FormatDateTime("mm/dd/yyyy", DemoDay(-1)) + " Job: 2302");
    EXPECT_EQ(page->ReportID(), 1081);
    // The save region stays hidden until entries exist.
    EXPECT_FALSE(page->IWSaveRegion->Visible);
    // Phases in their shortest text; the crew of four among the crews.
    EXPECT_EQ(page->IWPhaseList->Items[0], "12.5=Framing");
    // Switching to crews changes the employee list, so the crew can be looked up only after the
    // change event.
    d.Set("IWReportType", "on");
    d.Async("IWReportType", "change");
    EXPECT_GE(page->IWEmployee->Items.IndexOf("5=Grid Crew"), 0);
    // Leaves without saving and returns to the daily report.
    BackDiscarding(d);
    EXPECT_NE(d.Page<TDailyReportForm>(), nullptr);
}

TEST(TimeCardGrid, EntriesStackWithTheirColumnsAndButtons) {
    const std::string job = TestJob("TCG-LAYOUT", kThreePhases);
    const std::string crew = TestCrew("Grid Layout Crew", {"101", "102", "103"});
    TWebTestDriver d;
    // "grid" has the department, equipment and certified rows on, which the heights below depend
    // on.
    auto* page = OpenGrid(d, job, NewReport(job));
    Header h;
    h.crew = true;
    h.who = crew;
    CreateEntries(d, h);
    // The streamed message is built only when the assertion fails. When the alert list is empty,
    // Alerts()[0] is never read.
    ASSERT_TRUE(d.Alerts().empty()) << d.Alerts()[0];
    const auto& entries = page->Entries();
    // One entry per crew member, three here. The two chosen phases become the columns of each
    // entry.
    ASSERT_EQ(entries.size(), 3u);
    // Department, equipment and certified rows are on for "grid": lines of
    // 48 px, three more than the nine of a bare entry. Each column is as wide
    // as a phone leaves beside the captions, 210 px.
    for (int i = 0; i < 3; ++i) {
        TGridRegion* entry = entries[static_cast<size_t>(i)];
        EXPECT_EQ(entry->Name(), "region" + IntToStr(i));
        EXPECT_EQ(entry->Height, 596);
        // Entries stack with no gap: entry i starts at 596 × i.
        EXPECT_EQ(static_cast<int>(entry->Top), 596 * i);
        ASSERT_EQ(entry->GridColumnList.size(), 2u);
        EXPECT_EQ(entry->GridColumnList[0]->Width, 210);
        EXPECT_EQ(static_cast<int>(entry->GridColumnList[0]->Left), 0);
        EXPECT_EQ(static_cast<int>(entry->GridColumnList[1]->Left), 210);
        // Phase columns sit inside PhasesRegion, which is offset 85 px. Their Left values of 0 and
        // 210 are measured inside it.
        EXPECT_EQ(entry->GridColumnList[1]->Parent(), entry->PhasesRegion);
        EXPECT_EQ(static_cast<int>(entry->PhasesRegion->Left), 85);
        EXPECT_EQ(entry->GridColumnList[1]->Name(), "column" + IntToStr(i) + "1");
        EXPECT_EQ(entry->GridColumnList[0]->Height, 346);
        // Only the first entry offers Apply All.
        EXPECT_EQ(entry->IWApplyAllBtn->Visible, i == 0);
        EXPECT_TRUE(entry->IWRemoveBtn->Visible);
    }
    // The name label puts the number, first name and last name on lines of their own.
    EXPECT_EQ(entries[0]->lblName->Caption, "101\r\nMaria\r\nAlvarez");
    EXPECT_EQ(page->gridRegion->Height, 3 * 596);
    EXPECT_TRUE(page->IWSaveRegion->Visible);
    // Once entries exist, the phase list and employee edit are locked.
    EXPECT_FALSE(page->IWPhaseList->Enabled);
    EXPECT_FALSE(page->IWEmployeeEdit->Enabled);

    // Removing the middle entry from its own button: the last moves up and
    // takes its place and number.
    TGridRegion* last = entries[2];
    // The removed entry's region and controls are gone from the page. The old third entry keeps
    // the names it was created with, even though Index() now reads 1.
    d.Async("remove1", "click");
    ASSERT_EQ(page->Entries().size(), 2u);
    EXPECT_EQ(page->Entries()[1], last);
    EXPECT_EQ(last->Index(), 1);
    EXPECT_EQ(static_cast<int>(last->Top), 596);
    EXPECT_EQ(d.Control("region1"), nullptr);
    EXPECT_EQ(d.Control("hours11"), nullptr);
    // The page's entries are a second "Create Entry" refuses to add to.
    d.Async("IWCreateEntryImage", "click");
    EXPECT_EQ(page->Entries().size(), 2u);
    // Down to one entry: neither button; a forged remove of it is ignored.
    d.Async("remove2", "click");
    ASSERT_EQ(page->Entries().size(), 1u);
    EXPECT_FALSE(page->Entries()[0]->IWRemoveBtn->Visible);
    EXPECT_FALSE(page->Entries()[0]->IWApplyAllBtn->Visible);
    // Calling RemoveItem directly stands for a posted remove of the last entry. It is refused, so
    // one entry always stays.
    page->RemoveItem(0);
    EXPECT_EQ(page->Entries().size(), 1u);
}

TEST(TimeCardGrid, TwelveEntriesOfTwelvePhasesHaveUniqueNames) {
    std::vector<std::pair<double, std::string>> phases;
    // Phase numbers 10, 20, …, 120 give twelve columns for each of twelve entries, 144 in all.
    for (int p = 1; p <= 12; ++p) phases.push_back({p * 10.0, "Phase " + IntToStr(p)});
    const std::string job = TestJob("TCG-TWELVE", phases);
    const std::string crew = TestCrew("Grid Twelve Crew", {"101", "102", "103", "104", "105", "106", "107", "108",
                                                           "109", "110", "111", "112"});
    TWebTestDriver d;
    auto* page = OpenGrid(d, job, NewReport(job));
    Header h;
    h.crew = true;
    h.who = crew;
    h.phases = "0,1,2,3,4,5,6,7,8,9,10,11";
    CreateEntries(d, h);
    ASSERT_TRUE(d.Alerts().empty()) << d.Alerts()[0];
    ASSERT_EQ(page->Entries().size(), 12u);
    // Both names must exist. Entry 1's column 11 and entry 11's column 1 would both read phase111
    // without the underscore.
    EXPECT_NE(d.Control("phase1_11"), nullptr);
    EXPECT_NE(d.Control("phase11_1"), nullptr);
    EXPECT_NE(d.Control("column11_11"), nullptr);
    EXPECT_EQ(page->Entries()[0]->GridColumnList[0]->Width, 210);
    // Rendering all 144 columns must complete without failing.
    d.RenderedPage();
}

TEST(TimeCardGrid, RemainingHoursFollowTheTimesAndColumns) {
    const std::string job = TestJob("TCG-HOURS", kThreePhases);
    TWebTestDriver d;
    auto* page = OpenGrid(d, job, NewReport(job));
    CreateEntries(d, Header{});
    ASSERT_EQ(page->Entries().size(), 1u);
    // Fresh entry: 8 hours to distribute, none given.
    EXPECT_EQ(Remaining(d), "8.00");

    // With 7:00 AM to 3:30 PM less a 30-minute lunch, 8 hours are due. 4+4 leaves 0.00, 4+3.5
    // leaves 0.50, and 4+5 leaves -1.00. A stop before the start, a lunch only partly inside the
    // day, or a text that is no number shows "--".
    struct Case {
        std::string start, stop, lunchStart, lunchStop, first, second, remaining, colour;
    } cases[] = {
        {"7 : 00 AM", "3 : 30 PM", "12 : 00 PM", "12 : 30 PM", "4", "4", "0.00", kGreen},
        {"7 : 00 AM", "3 : 30 PM", "12 : 00 PM", "12 : 30 PM", "4", "3.5", "0.50", kRed},
        {"7 : 00 AM", "3 : 30 PM", "12 : 00 PM", "12 : 30 PM", "4", "5", "-1.00", kRed},
        {"3 : 30 PM", "7 : 00 AM", "12 : 00 PM", "12 : 30 PM", "4", "4", "--", kRed},
        // A lunch only partly inside the work day.
        {"7 : 00 AM", "12 : 15 PM", "12 : 00 PM", "12 : 30 PM", "0", "0", "--", kRed},
        // Typing a number that is not finished yet.
        {"7 : 00 AM", "3 : 30 PM", "12 : 00 PM", "12 : 30 PM", "4", "x", "--", kRed},
    };
    // Each case keeps the entry from the previous one, so every field is set again.
    for (const Case& c : cases) {
        d.Set("StartTime0", c.start);
        d.Set("StopTime0", c.stop);
        d.Set("StartTimeLunch0", c.lunchStart);
        d.Set("StopTimeLunch0", c.lunchStop);
        d.Set("hours00", c.first);
        // Only the second hours field gets the keyup. The first one's value arrives with that
        // post.
        TypeHours(d, "hours01", c.second);
        EXPECT_EQ(Remaining(d), c.remaining) << c.start << "-" << c.stop << " " << c.first << "+" << c.second;
        EXPECT_EQ(page->Entries()[0]->lblHours->Color, c.colour) << c.remaining;
        EXPECT_TRUE(d.Alerts().empty());
    }
    // A key-up reply carries the remaining hours alone.
    TypeHours(d, "hours01", "4");
    EXPECT_EQ(Remaining(d), "0.00");
    // The keyup reply updates the remaining-hours label and nothing else.
    EXPECT_EQ(d.ChangedControls(), std::vector<std::string>{"HoursTag0"});

    // Night work: the stop moves to the next day, the lunch after midnight
    // follows it and stays there.
    d.Set("IWStopWorkDate0", "2031-03-15");
    d.Async("IWStopWorkDate0", "change");
    d.Set("StartTime0", "10 : 00 PM");
    d.Set("StopTime0", "6 : 00 AM");
    d.Set("StartTimeLunch0", "2 : 00 AM");
    d.Set("StopTimeLunch0", "2 : 30 AM");
    d.Set("hours00", "0");
    TypeHours(d, "hours01", "0");
    EXPECT_EQ(Remaining(d), "7.50");
    TypeHours(d, "hours01", "7.5");
    EXPECT_EQ(Remaining(d), "0.00");
    // Two days later is refused and the picker goes back.
    d.Set("IWStopWorkDate0", "2031-03-16");
    d.Async("IWStopWorkDate0", "change");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Stop date should only be the next day"});
    // The refused date is undone: the entry's picker returns to its last accepted value,
    // 2031-03-15.
    EXPECT_EQ(page->Entries()[0]->IWStopWorkDate->Date(), EncodeDate(2031, 3, 15));
}

TEST(TimeCardGrid, HeaderChecksBeforeEntriesAreMade) {
    const std::string job = TestJob("TCG-HEADER", kThreePhases);
    TWebTestDriver d;
    auto* page = OpenGrid(d, job, NewReport(job));

    // Blanks in the employee, start time and phase list fields.
    Header empty;
    empty.who = "";
    empty.start = "";
    empty.phases = "";
    CreateEntries(d, empty);
    // All the header's complaints come in one alert, in this order. Each ends with a blank line.
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"* Please select at least one Phase from the list\r\n\r\n"
                                                   "* Time fields can not be blank\r\n\r\n"
                                                   "* Please select a valid Employee/Crew\r\n\r\n"});
    EXPECT_TRUE(page->Entries().empty());

    Header early;
    early.start = "8 : 00 AM";
    early.stop = "5 : 00 PM";
    early.lunchStart = "7 : 00 AM";
    early.lunchStop = "7 : 30 AM";
    CreateEntries(d, early);
    // The lunch of 7:00–7:30 AM ends before the 8:00 AM start.
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Lunch time is not within Work time\r\n"});

    Header late;
    late.stopDate = "2031-03-16";
    d.Set("IWStopWorkDate", late.stopDate);
    d.Async("IWStopWorkDate", "change");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Stop date should only be the next day"});
    // The header's picker falls back to the work day itself.
    EXPECT_EQ(page->IWStopWorkDate->Date(), WorkDay());

    Header night;
    night.start = "10 : 00 PM";
    night.stop = "6 : 00 AM";
    night.stopDate = "2031-03-15";
    night.lunchStart = "2 : 00 AM";
    night.lunchStop = "2 : 30 AM";
    // Lower case without the number is not a whole item, so it is refused.
    night.who = "brooks, daniel";  // not the whole item
    CreateEntries(d, night);
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"* Please select a valid Employee/Crew\r\n\r\n"});
    // Upper case with a UTF-8 no-break space (bytes C2 A0) is matched. The literal is split so the
    // hex escape ends before "D", which is itself a hex digit.
    night.who = "102=BROOKS,\xC2\xA0" "DANIEL";
    CreateEntries(d, night);
    EXPECT_TRUE(d.Alerts().empty()) << d.Alerts()[0];
    ASSERT_EQ(page->Entries().size(), 1u);
    // The night header makes one entry with 7.50 hours to distribute.
    EXPECT_EQ(Remaining(d), "7.50");
}

TEST(TimeCardGrid, EntryChecksBeforeASave) {
    const std::string job = TestJob("TCG-CHECKS", kThreePhases);
    TWebTestDriver d;
    auto* page = OpenGrid(d, job, NewReport(job));
    Header h;
    // Three phases give the columns hours00, hours01 and hours02.
    h.phases = "0,1,2";
    CreateEntries(d, h);
    ASSERT_EQ(page->Entries().size(), 1u);
    // Blanks are no hours either.
    for (const char* blank : {"", "  "}) {
        d.Set("hours00", "4");
        d.Set("hours01", blank);
        d.Set("hours02", "-1");
        d.Click("IWSave");
        // One alert collects every column's complaints in column order. A missing or negative
        // value comes first, then that column's balance line.
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{
                                  "Hours are not balanced for grid No.0\r\n"
                                  "Complete hours on grid No.1\r\nHours are not balanced for grid No.1\r\n"
                                  "Hours can not be negative on grid No.2\r\nHours are not balanced for grid No.2\r\n"});
        // Nothing is written while any check fails.
        EXPECT_EQ(SqlInt("SELECT count(*) FROM time_cards WHERE Job = :job", {job}), 0);
    }

    // Hours no card of one day can hold are named before anything is
    // written; a text that is no number leaves the balance untold.
    const std::pair<std::string, std::string> refused[] = {
        {"4x", ""},
        {"nan", ""},
        {"inf", ""},
        {"1e300", "Hours are not balanced for grid No.0\r\n"},
        {"24.01", "Hours are not balanced for grid No.0\r\n"},
    };
    // Texts that are no number, such as 4x, nan and inf, get only the range message. Finite
    // numbers outside 0–24 also get the balance line of grid No.0 before it.
    for (const auto& [hours, before] : refused) {
        SCOPED_TRACE(hours);
        d.Set("hours00", "4");
        d.Set("hours01", hours);
        d.Set("hours02", "0");
        d.Click("IWSave");
        ASSERT_EQ(d.Alerts().size(), 1u);
        // Takes the text before the range message and compares it with the expected prefix, which
        // is empty for the non-numbers.
        EXPECT_EQ(d.Alerts()[0].substr(0, d.Alerts()[0].find("Hours must")), before);
        EXPECT_NE(d.Alerts()[0].find("Hours must be a number from 0 to 24 on grid No.1\r\n"), std::string::npos);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM time_cards WHERE Job = :job", {job}), 0);
        EXPECT_NE(d.Page<TTimeCardGridForm>(), nullptr);
    }
}

// Fields in the same order as the columns Cards selects.
struct Card {
    std::string eno, hours, phase, certified, notes, start, end, dept, equipment;
    int pmid;
};

std::vector<Card> Cards(const std::string& job) {
    // Columns are read as text. NULL phases, departments and equipment become the word "null", so
    // they compare as plain strings. RecID gives the order of writing.
    auto rows = Sql("SELECT E_NO, Hours::text, COALESCE(Phase::text, 'null'), Certified::text, Notes, "
                    "to_char(StartTime, 'MM/DD/YYYY HH24:MI'), to_char(EndTime, 'MM/DD/YYYY HH24:MI'), "
                    "COALESCE(DeptCode::text, 'null'), COALESCE(Equipment, 'null'), PMID "
                    "FROM time_cards WHERE CompanyNumber = 1 AND Job = :job ORDER BY RecID",
                    {job});
    std::vector<Card> cards;
    for (rows->First(); !rows->Eof(); rows->Next()) {
        // Shorthand for reading column i of the current row as text.
        auto f = [&](int i) { return rows->Fields(i).AsString(); };
        cards.push_back({f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), rows->Fields(9).AsInteger()});
    }
    return cards;
}

TEST(TimeCardGrid, SavesOneCardPerColumnWithHoursAndCreatesTheReport) {
    const std::string job = TestJob("TCG-SAVE", kThreePhases);
    TWebTestDriver d;
    // A PMID of 0 means no report yet. The save creates it.
    auto* page = OpenGrid(d, job, 0);  // no report yet
    Header h;
    h.phases = "0,1,2";
    CreateEntries(d, h);
    ASSERT_EQ(page->Entries().size(), 1u);
    // The middle column has zero hours and gets no card, so three columns save two cards.
    d.Set("hours00", "4");
    d.Set("hours01", "0");
    d.Set("hours02", "4");
    d.Set("notes00", "Walls 5A, it's done");
    d.Set("certified00", "1");  // True
    // Item index 1 of the department list. The stored DeptCode is 2.
    d.Set("dept02", "1");       // Shop
    d.Set("equipment02", "0");  // the first machine
    d.Click("IWSave");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Record successfully saved"});
    // After a successful save the Save button is disabled.
    EXPECT_FALSE(page->IWSave->Enabled);

    const std::vector<Card> cards = Cards(job);
    ASSERT_EQ(cards.size(), 2u);
    const int pmid = SqlInt("SELECT PMID FROM daily_reports WHERE Job = :job AND WorkDate = DATE '2031-03-14'", {job});
    EXPECT_EQ(cards[0].pmid, pmid);
    EXPECT_EQ(cards[0].eno, "102");
    EXPECT_EQ(cards[0].hours, "4");
    EXPECT_EQ(cards[0].phase, "12.5");
    EXPECT_EQ(cards[0].certified, "true");
    // The lunch times are appended to the notes after a blank line. Empty notes get only one line
    // break before them.
    EXPECT_EQ(cards[0].notes, "Walls 5A, it's done\r\n\r\nLunch From:12:00 PM Lunch To:12:30 PM");
    EXPECT_EQ(cards[0].start, "03/14/2031 07:00");
    EXPECT_EQ(cards[0].end, "03/14/2031 15:30");
    EXPECT_EQ(cards[1].phase, "300");
    EXPECT_EQ(cards[1].certified, "false");
    EXPECT_EQ(cards[1].notes, "\r\nLunch From:12:00 PM Lunch To:12:30 PM");
    EXPECT_EQ(cards[1].dept, "2");
    EXPECT_NE(cards[1].equipment, "null");

    // The timer leaves for the report the save created.
    d.Timer("IWTimerSave");
    auto* report = d.Page<TDailyReportForm>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->FPMID, pmid);
}

// A night shift that ends on New Year's Day or on a leap day: the stop date
// of the next day is taken, the one after it refused.
TEST(TimeCardGrid, NightShiftsAcrossNewYearAndALeapDay) {
    // Shift days around a year's end and February of the leap year 2028, with the expected next
    // day, the day after it, and the stored start and end.
    struct Case {
        TDateTime day;
        std::string nextDay, dayAfter, start, end;
    };
    const Case cases[] = {
        {EncodeDate(2030, 12, 31), "2031-01-01", "2031-01-02", "12/31/2030 22:00", "01/01/2031 06:00"},
        {EncodeDate(2028, 2, 28), "2028-02-29", "2028-03-01", "02/28/2028 22:00", "02/29/2028 06:00"},
        {EncodeDate(2028, 2, 29), "2028-03-01", "2028-03-02", "02/29/2028 22:00", "03/01/2028 06:00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // A separate job for each case, TCG-NIGHT1 to TCG-NIGHT3, so the card counts stay apart.
        const std::string job = TestJob("TCG-NIGHT" + std::to_string(++n), kThreePhases);
        TWebTestDriver d;
        auto* page = OpenGrid(d, job, 0, "grid", c.day);
        // The day after the next is refused before the valid header is filled.
        d.Set("IWStopWorkDate", c.dayAfter);
        d.Async("IWStopWorkDate", "change");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Stop date should only be the next day"});
        Header night;
        night.start = "10 : 00 PM";
        night.stop = "6 : 00 AM";
        night.stopDate = c.nextDay;
        night.lunchStart = "2 : 00 AM";
        night.lunchStop = "2 : 30 AM";
        night.phases = "0";
        CreateEntries(d, night);
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
        ASSERT_EQ(page->Entries().size(), 1u);
        EXPECT_EQ(Remaining(d), "7.50");
        d.Set("hours00", "7.5");
        d.Click("IWSave");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Record successfully saved"});
        const std::vector<Card> cards = Cards(job);
        ASSERT_EQ(cards.size(), 1u);
        // The stored times must cross into the next date, 22:00 to 06:00.
        EXPECT_EQ(cards[0].start + " - " + cards[0].end, c.start + " - " + c.end);
    }
}

TEST(TimeCardGrid, AFailingEntryLeavesNothingBehind) {
    const std::string job = TestJob("TCG-FAIL", kThreePhases);
    // The second member has left the company since he joined the crew.
    const std::string crew = TestCrew("Grid Failing Crew", {"102", "113"});
    TWebTestDriver d;
    auto* page = OpenGrid(d, job, 0);
    Header h;
    h.crew = true;
    h.who = crew;
    CreateEntries(d, h);
    ASSERT_EQ(page->Entries().size(), 2u);
    d.Set("hours00", "8");
    d.Set("hours01", "0");
    // Apply All copies entry 0's hours to the other entry, which then balances at 0.00.
    d.Async("ApplyAll0", "click");
    EXPECT_EQ(Remaining(d, 1), "0.00");
    d.Click("IWSave");
    // The whole save runs as one transaction. No card and no report remain, the page keeps PMID 0,
    // and both entries stay.
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Employee 113 is inactive"});
    EXPECT_TRUE(Cards(job).empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_reports WHERE Job = :job", {job}), 0);
    EXPECT_EQ(page->ReportID(), 0);
    EXPECT_EQ(page->Entries().size(), 2u);

    // Without the leaver the same page saves, into a report of its own.
    d.Async("remove1", "click");
    // Save/New saves the remaining entry into a new report.
    d.Click("IWSaveNew");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Record successfully saved"});
    EXPECT_EQ(Cards(job).size(), 1u);
    // The timer opens a fresh grid page on the created report, with no entries.
    d.Timer("IWTimerSave");
    auto* fresh = d.Page<TTimeCardGridForm>();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, page);
    EXPECT_GT(fresh->ReportID(), 0);
    EXPECT_TRUE(fresh->Entries().empty());
}

TEST(TimeCardGrid, AJobWithoutReportOrRightsWritesNothing) {
    TWebTestDriver d;
    // The job does not exist, so it has no phases and no report.
    auto* page = OpenGrid(d, "NO-SUCH-JOB", 0);
    // Clears the phase list so the header posts no phase.
    d.Set("IWPhaseList", "");
    CreateEntries(d, Header{});
    // The job has no phases: the header refuses.
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"* Please select at least one Phase from the list\r\n\r\n"});
    EXPECT_TRUE(page->Entries().empty());
    // Nothing to save before entries exist.
    EXPECT_FALSE(page->DoSave());
}

TEST(TimeCardGrid, FilterAndListingLeaveTheEntriesInPlace) {
    const std::string job = TestJob("TCG-KEEP", kThreePhases);
    const int pmid = NewReport(job);
    TWebTestDriver d;
    auto* page = OpenGrid(d, job, pmid);
    CreateEntries(d, Header{});
    ASSERT_EQ(page->Entries().size(), 1u);
    d.Set("hours00", "4");
    TypeHours(d, "hours01", "4");

    // Filter and listing come back to the same page object, with its entries and hours kept.
    d.Action("ActionFilter");
    ASSERT_NE(d.Page<TFilterForm>(), nullptr);
    d.Action("backButton");
    ASSERT_EQ(d.Page<TTimeCardGridForm>(), page);

    d.Action("totalsButton");
    auto* listing = d.Page<TQuickTimeCardListingForm>();
    ASSERT_NE(listing, nullptr);
    d.Action("backButton");
    ASSERT_EQ(d.Page<TTimeCardGridForm>(), page);
    ASSERT_EQ(page->Entries().size(), 1u);
    EXPECT_EQ(Remaining(d), "0.00");
    // The header stays locked after the round trip.
    EXPECT_FALSE(page->IWEmployeeEdit->Enabled);

    d.Click("IWSave");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Record successfully saved"});
    EXPECT_EQ(Cards(job).size(), 2u);
    // The listing of the report now shows both cards.
    d.Action("totalsButton");
    listing = d.Page<TQuickTimeCardListingForm>();
    ASSERT_NE(listing, nullptr);
    // After the save the listing shows the employee's cards.
    EXPECT_EQ(listing->HTMLContainer->Text().find("Brooks, Daniel") != std::string::npos, true);
}

TEST(TimeCardGrid, NoMembersUnlocksTheHeader) {
    const std::string job = TestJob("TCG-EMPTY", kThreePhases);
    const std::string crew = TestCrew("Grid Empty Crew", {});
    TWebTestDriver d;
    auto* page = OpenGrid(d, job, NewReport(job));
    Header h;
    h.crew = true;
    h.who = crew;
    CreateEntries(d, h);
    // An empty crew makes no entries. The header stays open and Save stays hidden.
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"No employee found for the selected Employee/Crew"});
    EXPECT_TRUE(page->Entries().empty());
    EXPECT_TRUE(page->IWEmployeeEdit->Enabled);
    EXPECT_FALSE(page->IWSaveRegion->Visible);
}

TEST(TimeCardGrid, OwnTimeCardOnly) {
    const std::string job = TestJob("TCG-OWN", kThreePhases);
    {
        // "mytime" is employee 103: fixed, no crews.
        TWebTestDriver d;
        // "mytime" may only record its own card: the employee is fixed and the crew switch is off.
        auto* page = OpenGrid(d, job, 0, "mytime");
        EXPECT_EQ(page->IWEmployeeEdit->Text, "103=Chen, Wei");
        EXPECT_FALSE(page->IWEmployeeEdit->Enabled);
        EXPECT_FALSE(page->IWReportType->Enabled);
        Header h;
        // A value posted for the disabled edit is ignored. The entry is made for 103.
        h.who = "102=Brooks, Daniel";  // posted for a disabled field: ignored
        CreateEntries(d, h);
        ASSERT_EQ(page->Entries().size(), 1u);
        EXPECT_EQ(page->Entries()[0]->EmployeeId(), 103);
    }
    {
        // Without an own employee number nothing is recorded.
        SqlExec("UPDATE USERS SET EmployeeNumber = NULL WHERE LoginID = 'mytime'");
        TWebTestDriver d;
        auto* page = OpenGrid(d, job, 0, "mytime");
        CreateEntries(d, Header{});
        // The number is restored before the checks, so the shared user is back to 103 for other
        // tests whatever the results.
        SqlExec("UPDATE USERS SET EmployeeNumber = '103' WHERE LoginID = 'mytime'");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"You may only record your own time card"});
        EXPECT_TRUE(page->Entries().empty());
    }
}

}  // namespace
}  // namespace ks
