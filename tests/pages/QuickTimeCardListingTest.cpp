// The pending time card listing: its period, which list it reads, the row
// texts, the cards it opens and its rebuild when a card comes back.
#include <gtest/gtest.h>

#include "tests/pages/PageTestSupport.h"
#include "timecards/QuickTimeCardFormU.h"
#include "timecards/QuickTimeCardListingFormU.h"
#include "timecards/WeeklyTimeCardFormU.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// A card id as the listing's links quote it (appended: GCC 12 warns of
// `"'" + std::string` in a release build, -Wrestrict).
std::string InQuotes(int id) {
    std::string quoted = "'";
    quoted += IntToStr(id);
    return quoted += "'";
}

// 14 March 2031, 9:41 AM: far from every demo card; the period starts on
// 1 February.
TDateTime TestNow() { return EncodeDate(2031, 3, 14) + EncodeTime(9, 41, 0, 0); }

// A job of company 1 with one report on a day of the test period and no
// cards; answers the report id.
int TestReport(const std::string& job, int creator = 1) {
    SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc) VALUES (1, :job, :descr) ON CONFLICT DO NOTHING", {job, job});
    SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) VALUES (1, :job, 12.5, 'Framing') "
            "ON CONFLICT DO NOTHING", {job});
    SqlExec("INSERT INTO job_equipment (CompanyNumber, Job, Equipment) VALUES (1, :job, 'T100') "
            "ON CONFLICT DO NOTHING", {job});
    SqlExec("DELETE FROM daily_reports WHERE CompanyNumber = 1 AND Job = :job", {job});
    return SqlInt("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
                  "VALUES (1, :job, DATE '2031-03-10', :creator) RETURNING PMID",
                  {job, creator});
}

int AddCard(int pmid, const std::string& eno, const std::string& day, double hours, TVariant phase,
            TVariant equipment, bool approved = false) {
    const std::string start = day + " 07:00";
    return SqlInt("INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, Job, Phase, "
                  "Equipment, Approved, StartTime, EndTime) SELECT 1, d.PMID, CAST(:day AS date), :eno, 1, :hours, "
                  "d.Job, CAST(:phase AS double precision), :equipment, :approved, CAST(:start AS timestamp), "
                  "CAST(:start2 AS timestamp) + make_interval(mins => CAST(:minutes AS integer)) "
                  "FROM daily_reports d WHERE d.PMID = :pmid RETURNING RecID",
                  {day, eno, hours, phase, equipment, approved, start, start, static_cast<int>(hours * 60), pmid});
}

// Shows the listing over the active page, as the time card pages do.
TQuickTimeCardListingForm* ShowListing(TWebTestDriver& d, int pmid, bool costPhases) {
    TApplicationScope scope(d.Session());
    auto* listing = d.Session()->CreateForm<TQuickTimeCardListingForm>();
    listing->SetParameters(pmid, costPhases);
    listing->Show();
    d.Session()->AfterRequest();
    d.RenderedPage();
    return listing;
}

// Opens the listing over the main menu.
TQuickTimeCardListingForm* OpenListing(TWebTestDriver& d, const std::string& login, int pmid = 0,
                                       bool costPhases = false) {
    SignIn(d, login);
    return ShowListing(d, pmid, costPhases);
}

std::string Html(const TQuickTimeCardListingForm* listing) { return listing->HTMLContainer->Lines.Text(); }

TEST(QuickTimeCardListing, PeriodStartsOnTheFirstOfTheMonthFifteenDaysBack) {
    struct Case {
        TDateTime now, start, end;
    } cases[] = {
        {EncodeDate(2031, 3, 10) + EncodeTime(9, 0, 0, 0), EncodeDate(2031, 2, 1), EncodeDate(2031, 3, 11)},
        {EncodeDate(2031, 3, 16), EncodeDate(2031, 3, 1), EncodeDate(2031, 3, 17)},
        {EncodeDate(2031, 1, 10), EncodeDate(2030, 12, 1), EncodeDate(2031, 1, 11)},
    };
    for (const Case& c : cases) {
        TDateTime start = 0, end = 0;
        TQuickTimeCardListingForm::PendingPeriod(c.now, start, end);
        EXPECT_EQ(DateToStr(start), DateToStr(c.start));
        EXPECT_EQ(DateToStr(end), DateToStr(c.end));
    }
}

TEST(QuickTimeCardListing, ListsThePeriodsReportsOrOwnPendingCards) {
    TestClock clock(TestNow());
    const int report = TestReport("TCL-1");
    const int other = TestReport("TCL-2");
    const int framed = AddCard(report, "102", "2031-03-10", 4, 12.5, "T100");
    const int plain = AddCard(report, "101", "2031-03-10", 3.5, TVariant(), TVariant());
    const int approved = AddCard(report, "103", "2031-03-10", 8, 12.5, TVariant(), true);
    const int early = AddCard(other, "104", "2031-01-31", 2, TVariant(), TVariant());  // before the period
    const int tomorrow = AddCard(other, "104", "2031-03-15", 1, TVariant(), TVariant());
    const int late = AddCard(other, "104", "2031-03-16", 1, TVariant(), TVariant());

    {
        TWebTestDriver d;
        auto* listing = OpenListing(d, "demo");
        EXPECT_EQ(listing->PageTitle->Caption, "Time Card List");
        EXPECT_EQ(listing->TemplateName, "itemListNoNew.html");
        const auto& lines = listing->HTMLContainer->Lines;
        ASSERT_GE(lines.Count(), 4);
        EXPECT_EQ(lines[0], " <div id=\"main\">All Pending Time Sheets Records</div>");
        EXPECT_EQ(lines[1], " <div id=\"main\">Since:2/1/2031</div><br>");
        EXPECT_EQ(lines[2], "<ul>");
        EXPECT_EQ(lines[lines.Count() - 1], "</ul>");
        const std::string html = Html(listing);
        // The period's pending cards by date, then name; no approved card, none outside.
        const size_t a = html.find(InQuotes(plain)), b = html.find(InQuotes(framed)),
                     c = html.find(InQuotes(tomorrow));
        EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        for (int hidden : {approved, early, late}) EXPECT_EQ(html.find(InQuotes(hidden)), std::string::npos);
        EXPECT_NE(html.find(">12.5 - Framing -- T100 - Truck<"), std::string::npos);
        EXPECT_NE(html.find(">Brooks, Daniel<"), std::string::npos);
    }
    {
        // One report's cards, with phases from the company's list.
        TWebTestDriver d;
        const std::string html = Html(OpenListing(d, "demo", report, true));
        EXPECT_NE(html.find(InQuotes(framed)), std::string::npos);
        EXPECT_NE(html.find(InQuotes(plain)), std::string::npos);
        EXPECT_EQ(html.find(InQuotes(tomorrow)), std::string::npos);
        EXPECT_NE(html.find(">12.5 - Framing -- T100 - Truck<"), std::string::npos);
    }
    {
        // A user limited to the own cards gets the period's own cards even
        // for a report.
        SqlExec("UPDATE daily_reports SET CreatedBy = 3 WHERE PMID = :pmid", {report});
        AddCard(report, "103", "2031-03-10", 6, TVariant(), TVariant());
        TWebTestDriver d;
        const std::string html = Html(OpenListing(d, "mytime", other));
        EXPECT_NE(html.find(">Chen, Wei<"), std::string::npos);
        EXPECT_EQ(html.find(">Brooks, Daniel<"), std::string::npos);
        EXPECT_EQ(html.find(InQuotes(approved)), std::string::npos);
    }
}

TEST(QuickTimeCardListing, RowTextsAreEscapedAndUnknownCodesShowAlone) {
    TestClock clock(TestNow());
    // Inactive, so that no employee list of the other tests shows it.
    SqlExec("INSERT INTO employees (CompanyNumber, E_NO, EmployeeName, Active) "
            "VALUES (1, '9181', '<b>O''Neil & Sons</b>', false) ON CONFLICT DO NOTHING");
    const int report = TestReport("TCL-3");
    AddCard(report, "9181", "2031-03-10", 2, 777, "ZZ9");
    TWebTestDriver d;
    const std::string html = Html(OpenListing(d, "demo", report));
    EXPECT_NE(html.find("&lt;b&gt;O&#39;Neil &amp; Sons&lt;/b&gt;"), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>O"), std::string::npos);
    EXPECT_NE(html.find(">777 -- ZZ9<"), std::string::npos) << html;
}

// The list describes every card in its own job, by the lookups the user's
// settings choose: job or cost phases (the opener's setting), the job's or
// the company's active equipment.
TEST(QuickTimeCardListing, DescribesEachCardInItsOwnJobByTheUsersLookups) {
    TestClock clock(TestNow());
    const int a = TestReport("TCL-5");
    const int b = TestReport("TCL-6");
    SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) VALUES (1, 'TCL-5', 100, 'General A'), "
            "(1, 'TCL-5', 0, 'Unphased'), (1, 'TCL-6', 100, 'General B') ON CONFLICT DO NOTHING");
    SqlExec("INSERT INTO job_equipment (CompanyNumber, Job, Equipment) VALUES (1, 'TCL-6', 'C30'), (1, 'TCL-6', 'R01') "
            "ON CONFLICT DO NOTHING");
    const int generalA = AddCard(a, "105", "2031-03-10", 1, 100, "C30");  // crane: the company's, not job A's
    const int generalB = AddCard(b, "106", "2031-03-10", 2, 100, "C30");
    const int siteWork = AddCard(b, "107", "2031-03-10", 3, 200, "R01");  // no phase 200 in job B; R01 inactive
    const int bare = AddCard(a, "108", "2031-03-10", 4, TVariant(), TVariant());  // phase 0 of job A
    struct Case {
        std::string login;  // "demo" lists equipment by job, "hours" the company's
        bool costPhases;
        std::vector<std::pair<int, std::string>> captions;
    } cases[] = {
        {"hours", false, {{generalA, "100 - General A -- C30 - Crane"}, {generalB, "100 - General B -- C30 - Crane"},
                          {siteWork, "200 -- R01"}, {bare, " - Unphased"}}},
        {"demo", false, {{generalA, "100 - General A -- C30"}, {generalB, "100 - General B -- C30 - Crane"},
                         {siteWork, "200 -- R01"}, {bare, " - Unphased"}}},
        {"hours", true, {{generalA, "100 - General Conditions -- C30 - Crane"},
                         {generalB, "100 - General Conditions -- C30 - Crane"}, {siteWork, "200 - Site Work -- R01"},
                         {bare, ""}}},
        {"demo", true, {{generalA, "100 - General Conditions -- C30"}, {generalB, "100 - General Conditions -- C30 - Crane"},
                        {siteWork, "200 - Site Work -- R01"}, {bare, ""}}},
    };
    for (const Case& c : cases) {
        TWebTestDriver d;
        SignIn(d, c.login);
        for (const int pmid : {0, a, b}) {
            const std::string html = Html(ShowListing(d, pmid, c.costPhases));
            for (const auto& [card, caption] : c.captions) {
                const int report = card == generalA || card == bare ? a : b;
                const bool listed = pmid == 0 || pmid == report;
                const std::string item = "navigateFunc('" + IntToStr(card) + "');\">" + caption + "</a></li>";
                EXPECT_EQ(html.find(item) != std::string::npos, listed)
                    << c.login << " cost phases " << c.costPhases << " report " << pmid << ": " << item;
            }
            EXPECT_TRUE(d.Alerts().empty());
        }
    }
}

TEST(QuickTimeCardListing, OpensOnlyListedCardsAndRebuildsWhenOneReturns) {
    TestClock clock(TestNow());
    const int report = TestReport("TCL-4");
    const int card = AddCard(report, "102", "2031-03-10", 4, 12.5, TVariant());
    const int foreign = SqlInt("SELECT min(RecID) FROM time_cards WHERE CompanyNumber = 2");
    TWebTestDriver d;
    auto* listing = OpenListing(d, "demo", report);

    d.Action(IntToStr(foreign));
    EXPECT_EQ(d.Page<TQuickTimeCardListingForm>(), listing);
    d.Action("not a card");
    EXPECT_EQ(d.Page<TQuickTimeCardListingForm>(), listing);
    EXPECT_EQ(d.Alerts().size(), 1u);

    d.Action(IntToStr(card));
    auto* quick = d.Page<TQuickTimeCardForm>();
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->TimeCardID(), card);
    EXPECT_EQ(quick->CallType(), TCallType::ctTotalListing);
    EXPECT_EQ(d.Session()->Forms().size(), 3u);  // menu, listing, card

    // The card is corrected and saved; the listing shows it as it now stands.
    d.Select("IWEtTimeH", "3");
    d.Select("IWEtTimeAMPM", "PM");
    d.Click("IWSaveBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Record successfully saved"});
    d.Timer("IWTimerSave");
    ASSERT_EQ(d.Page<TQuickTimeCardListingForm>(), listing);
    EXPECT_NE(Html(listing).find(">8<"), std::string::npos) << Html(listing);

    d.Action("backButton");
    EXPECT_EQ(d.Page<TQuickTimeCardListingForm>(), nullptr);
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
}

// Shown again when its data does not come (the database's time-out), the
// list keeps its last content, and its cards still open.
TEST(QuickTimeCardListing, ATimedOutReloadKeepsTheLastListAndItsCards) {
    TestClock clock(TestNow());
    const int report = TestReport("TCL-5");
    const int card = AddCard(report, "102", "2031-03-10", 4, 12.5, TVariant());
    TWebTestDriver d;
    auto* listing = OpenListing(d, "demo", report);
    const std::string shown = Html(listing);
    ASSERT_NE(shown.find(InQuotes(card)), std::string::npos) << shown;

    d.Action(IntToStr(card));
    ASSERT_NE(d.Page<TQuickTimeCardForm>(), nullptr);
    {
        const SlowProcedure slow(d, "ksm_GetPendingTimeCardRecordsForPMID");
        d.Action("backButton");
    }
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{kDatabaseTimeout});
    ASSERT_EQ(d.Page<TQuickTimeCardListingForm>(), listing);
    EXPECT_EQ(Html(listing), shown);
    d.Action(IntToStr(card));
    auto* again = d.Page<TQuickTimeCardForm>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->TimeCardID(), card);
}

TEST(QuickTimeCardListing, TimeCardTotalsOpenTheListingOverTheCard) {
    for (const std::string menu : {"Quick Time Card", "Weekly Time Card"}) {
        TWebTestDriver d;
        SignIn(d, "demo");
        d.Action(menu);
        TIWAppForm* card = d.ActivePage();
        ASSERT_TRUE(dynamic_cast<TQuickTimeCardForm*>(card) || dynamic_cast<TWeeklyTimeCardForm*>(card)) << menu;
        d.Action("totalsButton");
        ASSERT_NE(d.Page<TQuickTimeCardListingForm>(), nullptr) << menu;
        EXPECT_TRUE(d.Alerts().empty()) << menu;
        d.Action("backButton");
        EXPECT_EQ(d.ActivePage(), card) << menu;
    }
}

}  // namespace
}  // namespace ks
