// The quick time card: set-up, validation, what a save stores, crews, the
// own-card rule, loading, deleting and leaving. Each test works on a job of
// its own.
#include <gtest/gtest.h>

#include "core/MainMenuU.h"
#include "tests/pages/PageTestSupport.h"
#include "timecards/QuickTimeCardFormU.h"
#include "timecards/QuickTimeCardListingFormU.h"
#include "timecards/TimeCardListingFormU.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// 14 March 2031, 9:41 AM.
TDateTime TestNow() { return EncodeDate(2031, 3, 14) + EncodeTime(9, 41, 0, 0); }

// A fresh job of company 1 with one phase, one machine and no reports.
std::string TestJob(const std::string& job) {
    // Each insert ignores a conflicting row, so a test can reuse its job name on every run without
    // failing. Phase 100 is the phase the hours tests see stored as "100".
    SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc) VALUES (1, :job, :descr) ON CONFLICT DO NOTHING", {job, job});
    SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) VALUES (1, :job, 100, 'General') "
            "ON CONFLICT DO NOTHING", {job});
    SqlExec("INSERT INTO job_equipment (CompanyNumber, Job, Equipment) VALUES (1, :job, 'T100') "
            "ON CONFLICT DO NOTHING", {job});
    // The job's daily reports are removed so Reports counts only what the test creates. Time cards
    // are not removed here, so tests that save repeatedly first take the card count as "before".
    SqlExec("DELETE FROM daily_reports WHERE CompanyNumber = 1 AND Job = :job", {job});
    return job;
}

// A crew of company 1 with these members, in this order.
std::string TestCrew(const std::string& name, const std::vector<std::string>& members) {
    // An earlier crew with the same description is removed first, so the description stays unique
    // and a test can pick the crew by its caption.
    SqlExec("DELETE FROM crew_master WHERE CompanyNumber = 1 AND CrewDesc = :name", {name});
    // RETURNING gives the generated crew number that the member rows are keyed by.
    const int crew = SqlInt("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (1, :name) RETURNING CrewNumber",
                            {name});
    // Members are inserted in vector order. A crew save writes its cards in this order, e.g. 103,
    // 101, 102.
    for (const std::string& eno : members)
        SqlExec("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:crew, 1, :eno)", {crew, eno});
    return name;
}

// Counts the job's company-1 reports. Tests use it to check that a save made exactly one report,
// or none when it failed.
int Reports(const std::string& job) {
    return SqlInt("SELECT count(*) FROM daily_reports WHERE CompanyNumber = 1 AND Job = :job", {job});
}

// One time_cards row read back as text. Unset codes arrive as the word "null", so several fields
// can be compared with one concatenated string.
struct StoredCard {
    int RecID, PMID;
    std::string E_NO, Hours, Start, End, Union, Dept, Phase, State, Comp, Equipment, Certified, Notes;
};

// Rows are ordered by RecID, so back() is the newest card and index order follows save order.
std::vector<StoredCard> Cards(const std::string& job) {
    // Times use a 12-hour format with AM/PM to match the case strings. Hours::text keeps the
    // stored numeric as written, e.g. "8.5" or "7.999", and Certified::text gives "true" or
    // "false".
    auto rows = Sql(
        "SELECT RecID, PMID, E_NO, Hours::text, to_char(StartTime, 'MM/DD/YYYY HH12:MI:SS AM'), "
        "to_char(EndTime, 'MM/DD/YYYY HH12:MI:SS AM'), COALESCE(UnionCode::text, 'null'), "
        "COALESCE(DeptCode::text, 'null'), COALESCE(Phase::text, 'null'), COALESCE(StateCode::text, 'null'), "
        "COALESCE(CompCode, 'null'), COALESCE(Equipment, 'null'), Certified::text, Notes "
        "FROM time_cards WHERE CompanyNumber = 1 AND Job = :job ORDER BY RecID",
        {job});
    std::vector<StoredCard> cards;
    for (rows->First(); !rows->Eof(); rows->Next()) {
        // f reads field i as a string. RecID and PMID, at indexes 0 and 1, are read as integers
        // instead.
        auto f = [&](int i) { return rows->Fields(i).AsString(); };
        // The brace list fills StoredCard in declaration order, so it must follow the column order
        // of the SELECT.
        cards.push_back({rows->Fields(0).AsInteger(), rows->Fields(1).AsInteger(), f(2), f(3), f(4), f(5), f(6), f(7),
                         f(8), f(9), f(10), f(11), f(12), f(13)});
    }
    return cards;
}

// Signs in and takes the main menu action. Page returns null when the active page is not a quick
// time card, which callers check with ASSERT_NE.
TQuickTimeCardForm* OpenFromMenu(TWebTestDriver& d, const std::string& login) {
    SignIn(d, login);
    d.Action("Quick Time Card");
    return d.Page<TQuickTimeCardForm>();
}

// Opens the card as the daily report's time card list does.
TQuickTimeCardForm* OpenForReport(TWebTestDriver& d, const std::string& job, int pmid, int recID,
                                  TDateTime workDate = Now()) {
    // The form is created and shown outside any request, so the session's application scope is
    // opened around it, as a request would do.
    TApplicationScope scope(d.Session());
    auto* card = d.Session()->CreateForm<TQuickTimeCardForm>();
    // ctTimeCardListing names the report's time card list as the caller. A recID of 0 opens a new
    // card; any other value asks the page to load that card.
    card->SetParameters(job, pmid, recID, workDate, TCallType::ctTimeCardListing);
    card->Show();
    // Finishing the request and rendering gives the alerts and controls a browser would have
    // received.
    d.Session()->AfterRequest();
    d.RenderedPage();
    return card;
}

// Times come as "H:MM AM" strings. The stop day defaults to "14", the day of TestNow, so a
// same-day shift needs no stop date change.
void ChooseTimes(TWebTestDriver& d, const std::string& start, const std::string& end, const std::string& stopDay = "14") {
    auto set = [&](const std::string& prefix, const std::string& time) {
        // For "10:00 PM", colon is 2 and blank is 5. That gives hour "10", minutes substr(3, 2) =
        // "00" and "PM".
        const size_t colon = time.find(':'), blank = time.find(' ');
        d.Select(prefix + "H", time.substr(0, colon));
        d.Select(prefix + "M", time.substr(colon + 1, blank - colon - 1));
        d.Select(prefix + "AMPM", time.substr(blank + 1));
    };
    set("IWStTime", start);
    set("IWEtTime", end);
    // Only the stop day is chosen. The stop month and year keep what the page shows.
    d.Select("IWEDDay", stopDay);
}

// A complete entry of the demo user for one employee.
void FillDemoEntry(TWebTestDriver& d, const std::string& job, const std::string& employee = "Brooks, Daniel") {
    // Each list is picked by the caption the demo user sees. Employee, trans code, job and phase
    // are all needed for a save to pass validation.
    d.Select("IWEmployee", employee);
    d.Select("IWTransCode", "Regular");
    d.Select("IWJob", job);
    d.Select("IWPhase", "Framing");
    // 8:00 AM to 4:30 PM on the same day is 8.5 hours.
    ChooseTimes(d, "8:00 AM", "4:30 PM");
}

// The single alert every successful save shows.
const std::vector<std::string> kSaved = {"Record successfully saved"};

TEST(QuickTimeCard, OpensFromTheMainMenuForToday) {
    // The fixed clock makes the shown dates, the 9:41 times and the year lists predictable.
    TestClock clock(TestNow());
    TWebTestDriver d;
    auto* card = OpenFromMenu(d, "demo");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->PageTitle->Caption, "Quick Time Card");
    EXPECT_EQ(card->TemplateName, "formListQTC.html");
    EXPECT_EQ(card->IWWFName->Caption, "03/14/2031 : ");
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
    // Work and stop date show today, both times the current minute.
    EXPECT_EQ(card->IWDateM->Text() + card->IWDateD->Text() + card->IWDateY->Text(), "Mar142031");
    EXPECT_EQ(card->IWEDMonth->Text() + card->IWEDDay->Text() + card->IWEDYear->Text(), "Mar142031");
    // The hour is shown without a leading zero: 9:41 AM reads "9", "41", "AM".
    EXPECT_EQ(card->IWStTimeH->Text() + card->IWStTimeM->Text() + card->IWStTimeAMPM->Text(), "941AM");
    EXPECT_EQ(card->IWEtTimeH->Text() + card->IWEtTimeM->Text() + card->IWEtTimeAMPM->Text(), "941AM");
    // The work date ends at this year; a shift may end in the next one.
    EXPECT_EQ(card->IWDateY->Items[0], "2031");
    EXPECT_EQ(card->IWEDYear->Items[0], "2032");
    EXPECT_TRUE(card->IWSaveAndNewBtn->Visible);
    EXPECT_TRUE(card->IWSaveAndCloneBtn->Visible);
    EXPECT_TRUE(card->rgnJob->Visible);
    // The demo user enters start and end times, so the hours field is hidden. The "hours" login
    // below shows the opposite layout.
    EXPECT_FALSE(card->rgnHours->Visible);
    EXPECT_EQ(card->IWTransCode->ItemIndex, 0);
    // The demo user lists only the crews he belongs to.
    d.Select("IWReportType", "Crew");
    // Firing the change after selecting "Crew" is what makes the page refill the list with crews
    // and relabel it "Crews".
    d.Async("IWReportType", "change");
    EXPECT_EQ(card->IWLabel15->Caption, "Crews");
    const TStringList& crews = card->IWEmployee->Items;
    // Items are "number=caption". The demo user's two crews come first, and a crew without him is
    // absent.
    EXPECT_EQ(crews[0] + "|" + crews[1], "1=Concrete Crew|2=Framing Crew");
    EXPECT_EQ(crews.IndexOf("3=Bridge Crew"), -1);
    // Switching to crews also sends script that clears the typed employee and refills the
    // autocompletion options.
    EXPECT_NE(d.Script().find("ClearEmployeeText()"), std::string::npos);
    EXPECT_NE(d.Script().find("FillAutoCompleteOptions();"), std::string::npos);
    // Leaving without saving returns to the main menu.
    BackDiscarding(d);
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
}

TEST(QuickTimeCard, ValidationAndTimes) {
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-TIMES");
    struct Case {
        std::string start, end, stopDay, alert, hours, storedStart, storedEnd;
    };
    // Fields are start, end, stop day, expected alert ("" means a save) and stored hours and
    // times. 10:00 PM to 6:00 AM the next day is 8 hours. 8:00 AM to 7:59 AM the next day is 23 h
    // 59 m, which is 23.9833 and is stored as 23.98. 8:00 to 8:00 is 0 hours on the same day and
    // 24 the next day, and both are refused. An end before the start on the same day is a date
    // error.
    const Case cases[] = {
        {"8:00 AM", "4:30 PM", "14", "", "8.5", "03/14/2031 08:00:00 AM", "03/14/2031 04:30:00 PM"},
        {"10:00 PM", "6:00 AM", "15", "", "8", "03/14/2031 10:00:00 PM", "03/15/2031 06:00:00 AM"},
        {"8:00 AM", "7:59 AM", "15", "", "23.98", "03/14/2031 08:00:00 AM", "03/15/2031 07:59:00 AM"},
        {"10:00 PM", "6:00 AM", "14", "Incorrect start/end date. Please correct\r\n", "", "", ""},
        {"8:00 AM", "8:00 AM", "14", "Insufficient hours worked. Please correct\r\n", "", "", ""},
        {"8:00 AM", "8:00 AM", "15", "Too many hours. Please correct\r\n", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + " - " + c.end + " on " + c.stopDay);
        // A new driver per case gives each save a fresh session and page.
        TWebTestDriver d;
        ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
        // Counting first lets each case check only its own insert, whatever earlier cases or runs
        // left.
        const size_t before = Cards(job).size();
        FillDemoEntry(d, job);
        ChooseTimes(d, c.start, c.end, c.stopDay);
        d.Click("IWSaveBtn");
        // A refused save must leave the table as it was.
        if (!c.alert.empty()) {
            EXPECT_EQ(d.Alerts(), std::vector<std::string>{c.alert});
            EXPECT_EQ(Cards(job).size(), before);
            continue;
        }
        EXPECT_EQ(d.Alerts(), kSaved);
        const std::vector<StoredCard> cards = Cards(job);
        ASSERT_EQ(cards.size(), before + 1);
        EXPECT_EQ(cards.back().Hours, c.hours);
        EXPECT_EQ(cards.back().Start, c.storedStart);
        EXPECT_EQ(cards.back().End, c.storedEnd);
    }
    // The three successful saves of the same job and work day share one daily report.
    EXPECT_EQ(Reports(job), 1);

    // Every message at once, one per line, in order.
    TWebTestDriver d;
    ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
    // Setting "-1" directly leaves no valid trans code. With no employee or phase picked either,
    // all three messages arrive in one alert, each ended by CR LF.
    d.Set("IWTransCode", "-1");
    d.Select("IWJob", job);
    ChooseTimes(d, "8:00 AM", "9:00 AM");
    d.Click("IWSaveBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Please select a valid Employee/Crew\r\nPlease select a valid "
                                                   "TransCode\r\nPlease select a valid Phase\r\n"});
}

// A night shift across New Year or a leap day ends on the stop date picked.
TEST(QuickTimeCard, ShiftsAcrossNewYearAndALeapDay) {
    // Each case moves the clock to the evening of the work day and picks the stop month, day and
    // year itself. A 10:00 PM to 6:00 AM shift must store 8 hours.
    struct Case {
        TDateTime now;
        std::string stopMonth, stopDay, stopYear, start, end;
    };
    const Case cases[] = {
        {EncodeDate(2030, 12, 31) + EncodeTime(23, 0, 0, 0), "Jan", "1", "2031", "12/31/2030 10:00:00 PM",
         "01/01/2031 06:00:00 AM"},
        {EncodeDate(2028, 2, 28) + EncodeTime(23, 0, 0, 0), "Feb", "29", "2028", "02/28/2028 10:00:00 PM",
         "02/29/2028 06:00:00 AM"},
        {EncodeDate(2028, 2, 29) + EncodeTime(23, 0, 0, 0), "Mar", "1", "2028", "02/29/2028 10:00:00 PM",
         "03/01/2028 06:00:00 AM"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        TestClock clock(c.now);
        // The counter gives each case a job of its own, so its single card is the only one there.
        const std::string job = TestJob("QT-NIGHT" + std::to_string(++n));
        TWebTestDriver d;
        ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
        FillDemoEntry(d, job);
        ChooseTimes(d, "10:00 PM", "6:00 AM", c.stopDay);
        // The month and year are picked after ChooseTimes because it sets only the stop day.
        d.Select("IWEDMonth", c.stopMonth);
        d.Select("IWEDYear", c.stopYear);
        d.Click("IWSaveBtn");
        EXPECT_EQ(d.Alerts(), kSaved);
        const std::vector<StoredCard> cards = Cards(job);
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].Start + " - " + cards[0].End + " " + cards[0].Hours, c.start + " - " + c.end + " 8");
    }

    // A page of a day two years back: "End Time * Now" picks this year, which
    // its stop year list did not offer; the save reads it.
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-OLDDAY");
    // A report two years before the clock. OpenForReport with recID 0 opens a new card on that
    // report's day.
    const int pmid = SqlInt("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
                            "VALUES (1, :job, DATE '2029-03-14', 1) RETURNING PMID", {job});
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* card = OpenForReport(d, job, pmid, 0, EncodeDate(2029, 3, 14));
    ASSERT_NE(card, nullptr);
    // The stop year list starts one year after the report's year.
    EXPECT_EQ(card->IWEDYear->Items[0], "2030");
    // Clicking IWLabel4 moves the stop date to the clock's day and rebuilds the stop year list
    // from the clock's year.
    d.Async("IWLabel4", "click");
    EXPECT_EQ(card->IWEDMonth->Text() + card->IWEDDay->Text() + card->IWEDYear->Text(), "Mar142031");
    EXPECT_EQ(card->IWEDYear->Items[0], "2031");
    d.Select("IWEmployee", "Brooks, Daniel");
    d.Select("IWPhase", "Framing");
    d.Click("IWSaveBtn");
    // The span from the report's day to the new stop date is far beyond 24 hours. The save reads
    // the picked stop date and refuses it.
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Too many hours. Please correct\r\n"});
}

TEST(QuickTimeCard, HoursModeWithTypedEmployee) {
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-HOURS");
    struct Case {
        std::string typed, hours, alert, storedEnd;
    };
    // Entry starts at midnight of the work day and ends that many hours later. 7.5 ends at 07:30.
    // 7.999 is 479.94 minutes, which is cut to 479 and ends at 07:59, while the typed "7.999" is
    // stored as the hours. 24 ends at the next midnight. In this mode 24 is accepted, unlike a
    // 24-hour start/end span. The typed employee must carry its "number=" prefix; the caption is
    // matched regardless of case.
    const Case cases[] = {
        // A typed no-break space matches the blank of the item.
        {"105=Esposito,\xC2\xA0Marco", "7.5", "", "03/14/2031 07:30:00 AM"},
        {"105=esposito, marco", "7.999", "", "03/14/2031 07:59:00 AM"},
        {"Esposito, Marco", "8", "Please select a valid Employee/Crew\r\n", ""},
        {"105=Esposito, Marco", "", "Please provide hours\r\n", ""},
        {"105=Esposito, Marco", "24", "", "03/15/2031 12:00:00 AM"},
        {"105=Esposito, Marco", "0", "", "03/14/2031 12:00:00 AM"},
        // Hours no card of one day can hold, refused before any call; "1e300"
        // once went through a conversion to whole minutes that overflowed.
        {"105=Esposito, Marco", "8,5", "Hours must be a number from 0 to 24\r\n", ""},
        {"105=Esposito, Marco", "1e300", "Hours must be a number from 0 to 24\r\n", ""},
        {"105=Esposito, Marco", "inf", "Hours must be a number from 0 to 24\r\n", ""},
        {"105=Esposito, Marco", "nan", "Hours must be a number from 0 to 24\r\n", ""},
        {"105=Esposito, Marco", "24.01", "Hours must be a number from 0 to 24\r\n", ""},
        {"105=Esposito, Marco", "-1", "Hours must be a number from 0 to 24\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + " " + c.hours);
        TWebTestDriver d;
        // The "hours" login gets a text box for the employee and an hours field instead of the
        // start and end time lists.
        auto* card = OpenFromMenu(d, "hours");
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->IWEmployeeEdit->Visible);
        EXPECT_FALSE(card->IWEmployee->Visible);
        EXPECT_FALSE(card->rgnStartTime->Visible);
        const size_t before = Cards(job).size();
        d.Set("IWEmployeeEdit", c.typed);
        d.Select("IWJob", job);
        // The job's change is fired before the phase is picked. "General" is the phase TestJob
        // inserted, stored as 100.
        d.Async("IWJob", "change");
        d.Select("IWPhase", "General");
        d.Set("IWHours", c.hours);
        d.Click("IWSaveBtn");
        if (!c.alert.empty()) {
            EXPECT_EQ(d.Alerts(), std::vector<std::string>{c.alert});
            EXPECT_EQ(Cards(job).size(), before);
            continue;
        }
        EXPECT_EQ(d.Alerts(), kSaved);
        const std::vector<StoredCard> cards = Cards(job);
        ASSERT_EQ(cards.size(), before + 1);
        const StoredCard& s = cards.back();
        EXPECT_EQ(s.E_NO, "105");
        EXPECT_EQ(s.Hours, c.hours);
        // Hours mode always stores the start as midnight of the work day.
        EXPECT_EQ(s.Start, "03/14/2031 12:00:00 AM");
        EXPECT_EQ(s.End, c.storedEnd);
        // Lists the settings hide or that have no choice store none.
        EXPECT_EQ(s.Union + s.Dept + s.State + s.Comp + s.Equipment + s.Certified,
                  std::string("null") + "null" + "null" + "null" + "null" + "false");
        EXPECT_EQ(s.Phase, "100");
    }
}

TEST(QuickTimeCard, ACardWithEveryCodeReopensAndRewrites) {
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-CODES");
    TWebTestDriver d;
    ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
    FillDemoEntry(d, job);
    d.Async("IWJob", "change");
    d.Select("IWPhase", "Framing");
    d.Select("IWUnion", "Laborers Local 310");
    d.Select("IWDept", "Shop");
    d.Select("IWState", "California");
    d.Select("IWCompCode", "Carpentry");
    d.Select("IWEquipment", "Truck");
    d.Select("IWCertified", "YES");
    // The leading spaces and the trailing CR LF are trimmed on save, while the inner line break is
    // kept.
    d.Set("IWNotes", "  Crew's notes\r\nsecond line\r\n");
    d.Click("IWSaveBtn");
    ASSERT_EQ(d.Alerts(), kSaved);
    std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 1u);
    const StoredCard first = cards[0];
    // Each code is stored as the part before "=" of its list item: employee 102, phase 12.5, union
    // 20, department 2, state 6, comp code 5403 and equipment T100.
    EXPECT_EQ(first.E_NO + "|" + first.Phase + "|" + first.Union + "|" + first.Dept + "|" + first.State + "|" +
                  first.Comp + "|" + first.Equipment + "|" + first.Certified + "|" + first.Notes,
              "102|12.5|20|2|6|5403|T100|true|Crew's notes\r\nsecond line");

    TWebTestDriver again;
    SignIn(again, "demo");
    // A card loaded from its report must raise no alert. Every list then shows the stored code
    // with its caption.
    auto* card = OpenForReport(again, job, first.PMID, first.RecID);
    ASSERT_EQ(again.ActivePage(), card);
    EXPECT_EQ(again.Alerts(), std::vector<std::string>{});
    // Opened from a report, the page uses another template and names the report's date and job in
    // place of the date and job pickers.
    EXPECT_EQ(card->TemplateName, "formListd.html");
    EXPECT_EQ(card->IWWFName->Caption, "03/14/2031 - " + job);
    EXPECT_FALSE(card->rgnWorkDate->Visible);
    EXPECT_FALSE(card->rgnJob->Visible);
    EXPECT_FALSE(card->IWReportType->Enabled);
    EXPECT_FALSE(card->IWSaveAndNewBtn->Visible);
    EXPECT_EQ(card->IWEmployee->Text(), "102=Brooks, Daniel");
    EXPECT_EQ(card->IWTransCode->Text(), "1=Regular");
    EXPECT_EQ(card->IWPhase->Text(), "12.5=Framing");
    EXPECT_EQ(card->IWUnion->Text(), "20=Laborers Local 310");
    EXPECT_EQ(card->IWDept->Text(), "2=Shop");
    EXPECT_EQ(card->IWState->Text(), "6=California");
    EXPECT_EQ(card->IWCompCode->Text(), "5403=Carpentry");
    EXPECT_EQ(card->IWEquipment->Text(), "T100=Truck");
    EXPECT_EQ(card->IWCertified->Text(), "YES");
    EXPECT_EQ(card->IWNotes->Text(), "Crew's notes\r\nsecond line");
    EXPECT_EQ(card->IWStTimeH->Text() + card->IWStTimeM->Text() + card->IWStTimeAMPM->Text(), "800AM");
    EXPECT_EQ(card->IWEtTimeH->Text() + card->IWEtTimeM->Text() + card->IWEtTimeAMPM->Text(), "430PM");

    // Saving again rewrites the same card.
    again.Select("IWTransCode", "Overtime");
    // Saving a loaded card updates its row. The count stays 1, the RecID is unchanged, the other
    // codes survive and only the trans code becomes 2.
    again.Click("IWSaveBtn");
    EXPECT_EQ(again.Alerts(), kSaved);
    cards = Cards(job);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].RecID, first.RecID);
    EXPECT_EQ(cards[0].Union + cards[0].Certified, "20true");
    EXPECT_EQ(SqlInt("SELECT Trans_Code FROM time_cards WHERE RecID = :id", {first.RecID}), 2);

    // The save leaves through its timer, back to the report's time cards.
    again.Timer("IWTimerSave");
    auto* listing = again.Page<TTimeCardListingForm>();
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(listing->PMID(), first.PMID);
    EXPECT_EQ(listing->JobID(), job);

    // Delete from the reopened card.
    TWebTestDriver third;
    SignIn(third, "demo");
    OpenForReport(third, job, first.PMID, first.RecID);
    // Deleting a loaded card removes its row and returns to the report's listing.
    third.Action("deleteButton");
    EXPECT_TRUE(Cards(job).empty());
    EXPECT_NE(third.Page<TTimeCardListingForm>(), nullptr);
}

// A phone whose reply never came sends the same request again (the
// runtime with the same number, a browser its post again).
TEST(QuickTimeCard, ASaveOrDeleteSentAgainAfterItsReplyWasLostIsAppliedOnce) {
    TestClock clock(TestNow());
    // The loop runs once through the runtime, which resends with the same request number, and once
    // as a browser post replayed as is.
    for (const bool runtime : {true, false}) {
        SCOPED_TRACE(runtime ? "through the runtime" : "posted by the browser");
        const std::string job = TestJob(runtime ? "QT-AGAIN-R" : "QT-AGAIN-B");
        TWebTestDriver d;
        ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
        d.RunsRuntime = runtime;
        FillDemoEntry(d, job);
        d.Async("IWJob", "change");
        d.Select("IWPhase", "Framing");
        d.Set("IWNotes", "once");
        // LoseReply drops the reply, so the save runs on the server while the page never sees the
        // result.
        d.LoseReply = true;
        d.Click("IWSaveBtn");
        ASSERT_EQ(Cards(job).size(), 1u);
        // Resending the identical request must not store a second card. The page still shows the
        // saved alert.
        d.Resend();
        EXPECT_EQ(d.Alerts(), kSaved);
        const std::vector<StoredCard> cards = Cards(job);
        ASSERT_EQ(cards.size(), 1u);

        TWebTestDriver other;
        SignIn(other, "demo");
        OpenForReport(other, job, cards[0].PMID, cards[0].RecID);
        other.LoseReply = true;
        other.Action("deleteButton");
        EXPECT_TRUE(Cards(job).empty());
        // The dropped reply of the delete is kept, so the replayed delete can be checked to return
        // the same body instead of acting again.
        const THttpResponse lost = other.PageRequestReply();
        other.Resend();
        EXPECT_EQ(other.PageRequestReply().Body, lost.Body);
        EXPECT_NE(other.Page<TTimeCardListingForm>(), nullptr);
    }
}

TEST(QuickTimeCard, ForeignOrUnknownCardLoadsNothing) {
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-FOREIGN");
    // The first card of company 2, which a company-1 user must not load; 999999 stands for a RecID
    // with no row.
    const int foreign = SqlInt("SELECT min(RecID) FROM time_cards WHERE CompanyNumber = 2");
    for (int recID : {foreign, 999999}) {
        SCOPED_TRACE(recID);
        TWebTestDriver d;
        SignIn(d, "demo");
        auto* card = OpenForReport(d, job, 0, recID);
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Time card not found"});
        // The card id stays 0, so the page acts as a new card.
        EXPECT_EQ(card->TimeCardID(), 0);
        // Nothing to delete: the page stays.
        d.Action("deleteButton");
        EXPECT_EQ(d.ActivePage(), card);
    }
    // The other company's card is still there after the attempts.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_cards WHERE RecID = :id", {foreign}), 1);
}

TEST(QuickTimeCard, CrewSavesOneCardPerMemberOrNone) {
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-CREW");
    TestCrew("QT Crew of Three", {"103", "101", "102"});
    // The fourth member is inactive: the writer refuses him.
    const std::string broken = TestCrew("QT Crew Broken", {"101", "104", "105", "113"});

    auto chooseCrew = [](TWebTestDriver& d, const std::string& crew) {
        d.Select("IWReportType", "Crew");
        d.Async("IWReportType", "change");
        d.Select("IWEmployee", crew);
    };
    // The demo user lists only crews with his employee; these two have him.
    TWebTestDriver d;
    ASSERT_NE(OpenFromMenu(d, "demo"), nullptr);
    FillDemoEntry(d, job);
    chooseCrew(d, "QT Crew of Three");
    // Save & Clone with a crew writes one card per member, in member order. All share the hours,
    // the times and one report.
    d.Click("IWSaveAndCloneBtn");
    EXPECT_EQ(d.Alerts(), kSaved);
    std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].E_NO + cards[1].E_NO + cards[2].E_NO, "103101102");
    for (const StoredCard& c : cards) {
        EXPECT_EQ(c.Hours + c.Start + c.End, "8.5" + cards[0].Start + cards[0].End);
        EXPECT_EQ(c.PMID, cards[0].PMID);
    }

    const std::string other = TestJob("QT-CREW-2");
    TWebTestDriver e;
    auto* card = OpenFromMenu(e, "demo");
    ASSERT_NE(card, nullptr);
    FillDemoEntry(e, other);
    chooseCrew(e, broken);
    e.Set("IWNotes", "kept");
    e.Click("IWSaveBtn");
    // One member fails in the writer, so no card and no report are stored. The writer's message is
    // shown whole.
    EXPECT_EQ(e.Alerts(), std::vector<std::string>{
                              "Error Executing ExecuteDailyReportTimeCardWriter: Employee 113 is inactive"});
    EXPECT_TRUE(Cards(other).empty());
    EXPECT_EQ(Reports(other), 0);
    // The page stays with everything typed. PMID stays 0 because no report was made, and no save
    // timer is created, so the page does not leave.
    EXPECT_EQ(e.ActivePage(), card);
    EXPECT_EQ(card->PMID(), 0);
    EXPECT_EQ(card->IWEmployee->Text().substr(card->IWEmployee->Text().find('=') + 1), broken);
    EXPECT_EQ(card->IWNotes->Text(), "kept");
    EXPECT_EQ(e.ControlAs<TIWTimer>("IWTimerSave"), nullptr);

    // Removing the inactive member lets the same page save again: three cards and one report.
    SqlExec("DELETE FROM crew_members m USING crew_master c "
            "WHERE m.CrewNumber = c.CrewNumber AND c.CrewDesc = :crew AND m.E_NO = '113'", {broken});
    e.Click("IWSaveBtn");
    EXPECT_EQ(e.Alerts(), kSaved);
    EXPECT_EQ(Cards(other).size(), 3u);
    EXPECT_EQ(Reports(other), 1);

    // A crew without members saves nothing.
    TestCrew("QT Crew Empty", {"101"});
    // The crew row stays with no members left.
    SqlExec("DELETE FROM crew_members m USING crew_master c WHERE m.CrewNumber = c.CrewNumber AND c.CrewDesc = 'QT Crew Empty'");
    const std::string empty = TestJob("QT-CREW-3");
    TWebTestDriver f;
    ASSERT_NE(OpenFromMenu(f, "hours"), nullptr);
    f.Select("IWReportType", "Crew");
    f.Async("IWReportType", "change");
    const int emptyCrew = SqlInt("SELECT CrewNumber FROM crew_master WHERE CrewDesc = 'QT Crew Empty'");
    // The "hours" login types the crew as "number=caption" in the edit box that replaces the list.
    f.Set("IWEmployeeEdit", std::to_string(emptyCrew) + "=QT Crew Empty");
    f.Select("IWJob", empty);
    f.Async("IWJob", "change");
    f.Select("IWPhase", "General");
    f.Set("IWHours", "8");
    f.Click("IWSaveBtn");
    // Nothing is written at all, not even the report.
    EXPECT_EQ(f.Alerts(), std::vector<std::string>{"No time card was saved: the crew has no members"});
    EXPECT_EQ(Reports(empty), 0);
}

TEST(QuickTimeCard, SaveAndCloneAddsCardsToTheSameReport) {
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-CLONE");
    const std::string next = TestJob("QT-CLONE-2");
    TWebTestDriver d;
    auto* card = OpenFromMenu(d, "demo");
    ASSERT_NE(card, nullptr);
    FillDemoEntry(d, job);
    d.Click("IWSaveAndCloneBtn");
    EXPECT_EQ(d.Alerts(), kSaved);
    // Save & Clone keeps the same page and resets the card id to 0 for the next entry. It
    // remembers the PMID of the report the save used.
    EXPECT_EQ(d.ActivePage(), card);
    EXPECT_EQ(card->TimeCardID(), 0);
    const int pmid = card->PMID();
    EXPECT_GT(pmid, 0);

    // Changing only the employee and saving adds a second card on the same report.
    d.Select("IWEmployee", "Chen, Wei");
    d.Click("IWSaveBtn");
    EXPECT_EQ(d.Alerts(), kSaved);
    std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_NE(cards[0].RecID, cards[1].RecID);
    EXPECT_EQ(cards[0].PMID, pmid);
    EXPECT_EQ(cards[1].PMID, pmid);
    EXPECT_EQ(Reports(job), 1);

    // Another job after a clone looks its report up again.
    d.Select("IWJob", next);
    d.Select("IWPhase", "Framing");
    d.Click("IWSaveAndCloneBtn");
    EXPECT_EQ(d.Alerts(), kSaved);
    ASSERT_EQ(Cards(next).size(), 1u);
    EXPECT_NE(Cards(next)[0].PMID, pmid);
    EXPECT_EQ(Cards(job).size(), 2u);

    // Save & New opens a fresh card.
    d.Click("IWSaveAndNewBtn");
    EXPECT_EQ(d.Alerts(), kSaved);
    d.Timer("IWTimerSaveAndNew");
    auto* fresh = d.Page<TQuickTimeCardForm>();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, card);
    EXPECT_EQ(fresh->TimeCardID(), 0);
    EXPECT_EQ(fresh->IWEmployee->ItemIndex, -1);
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
}

// The pending cards open over the card; back there, everything typed is as
// it was, the card still knows it is not saved, and a save stores it.
TEST(QuickTimeCard, TotalsAndBackKeepTheTyping) {
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-TOTALS");
    TWebTestDriver d;
    auto* card = OpenFromMenu(d, "demo");
    ASSERT_NE(card, nullptr);
    // Day 12 is picked before FillDemoEntry, and the stop day is 12 too, so the shift stays within
    // that day.
    d.Select("IWDateD", "12");
    FillDemoEntry(d, job);
    d.Select("IWTransCode", "Overtime");
    ChooseTimes(d, "7:15 AM", "3:45 PM", "12");
    d.Set("IWNotes", "Poured the east footing");
    // shown reads every combo and then the notes in a fixed order. typed lists the expected texts
    // in that same order.
    const auto shown = [card] {
        std::vector<std::string> values;
        for (TIWComboBox* combo : {card->IWDateM, card->IWDateD, card->IWDateY, card->IWReportType, card->IWEmployee,
                                   card->IWTransCode, card->IWJob, card->IWPhase, card->IWStTimeH, card->IWStTimeM,
                                   card->IWStTimeAMPM, card->IWEtTimeH, card->IWEtTimeM, card->IWEtTimeAMPM,
                                   card->IWEDMonth, card->IWEDDay, card->IWEDYear})
            values.push_back(combo->Text());
        values.push_back(card->IWNotes->Text());
        return values;
    };
    const std::vector<std::string> typed = {"Mar", "12", "2031", "Employee", "102=Brooks, Daniel", "2=Overtime",
                                            job + "=" + job, "12.5=Framing", "7", "15", "AM", "3", "45", "PM",
                                            "Mar", "12", "2031", "Poured the east footing"};

    // Totals opens the pending cards listing over the card. Back returns to the same card object
    // with every value kept and no alert.
    d.Action("totalsButton");
    ASSERT_NE(d.Page<TQuickTimeCardListingForm>(), nullptr);
    d.Action("backButton");
    ASSERT_EQ(d.ActivePage(), card);
    EXPECT_EQ(shown(), typed);
    EXPECT_TRUE(d.Alerts().empty());

    // Back on the unsaved card asks to discard through a confirm script and stays on the card.
    d.Action("backButton");
    ASSERT_EQ(d.ActivePage(), card);
    EXPECT_NE(d.Script().find("confirmDiscardFunc('Discard your changes?'"), std::string::npos);
    d.Click("IWSaveBtn");
    EXPECT_EQ(d.Alerts(), kSaved);
    const std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 1u);
    // The stored start and end take day 12 from the date lists.
    EXPECT_EQ(cards[0].Start, "03/12/2031 07:15:00 AM");
    EXPECT_EQ(cards[0].End, "03/12/2031 03:45:00 PM");
    EXPECT_EQ(cards[0].Phase, "12.5");
    EXPECT_EQ(cards[0].Notes, "Poured the east footing");
    EXPECT_EQ(SqlInt("SELECT Trans_Code FROM time_cards WHERE RecID = :id", {cards[0].RecID}), 2);
}

TEST(QuickTimeCard, OwnTimeCardOnly) {
    TestClock clock(TestNow());
    const std::string job = TestJob("QT-MINE");
    TWebTestDriver d;
    auto* card = OpenFromMenu(d, "mytime");
    ASSERT_NE(card, nullptr);
    // For the "mytime" user the employee and report type lists are disabled and preset to his
    // employee, 103.
    EXPECT_FALSE(card->IWEmployee->Enabled);
    EXPECT_FALSE(card->IWReportType->Enabled);
    EXPECT_EQ(card->IWEmployee->Text(), "103=Chen, Wei");
    // Posts for the disabled lists are forged: they change nothing.
    d.Set("IWEmployee", std::to_string(card->IWEmployee->Items.IndexOf("101=Alvarez, Maria")));
    d.Set("IWReportType", "1");
    d.Select("IWJob", job);
    d.Async("IWJob", "change");
    d.Select("IWPhase", "General");
    d.Set("IWHours", "8");
    d.Click("IWSaveBtn");
    EXPECT_EQ(d.Alerts(), kSaved);
    const std::vector<StoredCard> cards = Cards(job);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].E_NO, "103");

    // Another's card cannot be loaded or deleted.
    const int others = SqlInt("SELECT min(RecID) FROM time_cards WHERE CompanyNumber = 1 AND E_NO <> '103'");
    TWebTestDriver e;
    SignIn(e, "mytime");
    // Loading another employee's card reports "Time card not found" and leaves a new card.
    auto* foreign = OpenForReport(e, job, cards[0].PMID, others);
    EXPECT_EQ(e.Alerts(), std::vector<std::string>{"Time card not found"});
    EXPECT_EQ(foreign->TimeCardID(), 0);

    // A user limited to his own card without an employee saves nothing.
    SqlExec("INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess) "
            "SELECT 'Nobody', 1, 'qtnobody', crypt('demo', gen_salt('bf', 4)), true "
            "WHERE NOT EXISTS (SELECT 1 FROM USERS WHERE LoginID = 'qtnobody')");
    SqlExec("INSERT INTO user_mobile_rights (UserRecordID, QuickTimecardMenu, MyTimeCardOnly) "
            "SELECT UserRecordID, 1, 1 FROM USERS WHERE LoginID = 'qtnobody' ON CONFLICT DO NOTHING");
    TWebTestDriver f;
    auto* open = OpenFromMenu(f, "qtnobody");
    ASSERT_NE(open, nullptr);
    // For him the employee list stays enabled, yet any pick is refused with the employee message
    // and no card is added.
    EXPECT_TRUE(open->IWEmployee->Enabled);
    f.Select("IWEmployee", "Alvarez, Maria");
    f.Select("IWJob", job);
    f.Async("IWJob", "change");
    f.Select("IWPhase", "General");
    f.Set("IWHours", "8");
    f.Click("IWSaveBtn");
    EXPECT_EQ(f.Alerts(), std::vector<std::string>{"Please select a valid Employee/Crew\r\n"});
    EXPECT_EQ(Cards(job).size(), 1u);
}

}  // namespace
}  // namespace ks
