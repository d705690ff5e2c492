// Leaving a page keeps what was typed: the daily report's section buttons
// save the header first, and Back on a page the user types into asks before
// it drops changes not saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <typeinfo>

#include "core/MainMenuU.h"
#include "core/ReportFiles.h"
#include "fieldreports/CrewEditFormU.h"
#include "fieldreports/CrewNewFormU.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportNewFormU.h"
#include "fieldreports/EquipmentFormU.h"
#include "fieldreports/EquipmentListingFormU.h"
#include "fieldreports/MaterialFormU.h"
#include "fieldreports/ProductionUnitDetailsFormU.h"
#include "fieldreports/ProductionUnitFormU.h"
#include "fieldreports/VisitorFormU.h"
#include "fieldreports/WeatherFormU.h"
#include "fieldreports/WorkForceFormU.h"
#include "fieldreports/WorkForceListingFormU.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/pages/SectionTestSupport.h"
#include "timecards/QuickTimeCardFormU.h"
#include "timecards/TimeCardFormU.h"
#include "timecards/TimeCardGridFormU.h"
#include "timecards/WeeklyTimeCardFormU.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// The exact script Back must emit when there are unsaved changes. Tests search d.Script() for it
// verbatim.
const char* const kAsked = "confirmDiscardFunc('Discard your changes?', 'Stay', 'Discard', 'backButton');";

// A report of the demo user's own with its header, removed when the test ends.
class OwnReport {
public:
    // The header starts as 'Forms set' and 'Dry', the values tests compare against after a refused
    // or skipped save.
    OwnReport()
        : pmid(SqlInt("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, WorkPerformed, Notes, CreatedBy) "
                      "VALUES (1, '2305', DATE '2026-03-04', 'Forms set', 'Dry', 1) RETURNING PMID")) {}
    // Deleting the report at scope end keeps the demo data as it was for the next test.
    ~OwnReport() { SqlExec("DELETE FROM daily_reports WHERE PMID = :p", {pmid}); }
    // The column name is spliced into the query text. Every test passes a fixed name.
    std::string Column(const std::string& column) const {
        return Sql("SELECT " + column + " FROM daily_reports WHERE PMID = :p", {pmid})->Fields(0).AsString();
    }
    const int pmid;
};

// Signs in as demo and opens the report page for the given PMID.
TDailyReportForm* OpenReport(TWebTestDriver& d, int pmid) {
    SignIn(d, "demo");
    return OpenPage<TDailyReportForm>(d, pmid);
}

// ---------------------------------------------------------------- section buttons

TEST(LeavingWithChanges, ASectionButtonSavesTheTypedHeaderFirst) {
    OwnReport report;
    TWebTestDriver d;
    ASSERT_NE(OpenReport(d, report.pmid), nullptr);
    // Only Notes is typed, so WorkPerformed must keep its stored value after the save.
    d.Set("NotesEdit", "Pump truck late; pour moved to 10 AM");
    // The section button writes the header before it opens the work force listing.
    d.Click("WorkForceBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TWorkForceListingForm>(), nullptr);
    EXPECT_EQ(report.Column("Notes"), "Pump truck late; pour moved to 10 AM");
    EXPECT_EQ(report.Column("WorkPerformed"), "Forms set");
    // Back from the section, the report shows them.
    d.Action("backButton");
    auto* page = d.Page<TDailyReportForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->NotesEdit->Text(), "Pump truck late; pour moved to 10 AM");
}

TEST(LeavingWithChanges, ASectionButtonWithoutChangesWritesNothing) {
    OwnReport report;
    TWebTestDriver d;
    ASSERT_NE(OpenReport(d, report.pmid), nullptr);
    // The office changes the header meanwhile: a write of the page's text
    // would undo it, or be refused.
    SqlExec("UPDATE daily_reports SET Notes = 'Office: rain expected' WHERE PMID = :p", {report.pmid});
    // The page has no typed changes, so the button goes straight to the listing without writing
    // the header.
    d.Click("EquipmentBtn");
    EXPECT_TRUE(d.Alerts().empty());
    // The active page is checked by its type name.
    EXPECT_EQ(typeid(*d.ActivePage()).name(), typeid(TEquipmentListingForm).name());
    EXPECT_EQ(report.Column("Notes"), "Office: rain expected");
}

// What keeps the page at a section button, and the alert it shows ("":
// the refusal's own).
struct KeptCase {
    const char* name;
    const char* work;  // typed into Work Performed
    // Runs after the page is opened and before typing, so the page holds the older header.
    std::function<void(int pmid)> meanwhile;
    std::string alert;
};

TEST(LeavingWithChanges, AnAlertOrARefusedSaveKeepsThePageAndTheTyping) {
    // Generate stays on the page anyway: kept, it prints nothing.
    for (const char* button : {"TimeCardsBtn", "GenerateDailyReportBtn"}) {
        SCOPED_TRACE(button);
        // The report folder of company 1 is emptied, so an empty folder afterwards shows nothing
        // was printed.
        CleanReportFolder clean(1);
        const KeptCase cases[] = {
            {"blank work performed", " \r\n", [](int) {}, "Please describe the work performed"},
            {"changed by someone else",
             "Forms set; rebar tied",
             [](int pmid) {
                 // A change made after the page loaded makes the page's save be refused. Its alert
                 // text is not fixed here.
                 SqlExec("UPDATE daily_reports SET WorkPerformed = 'Office wrote this' WHERE PMID = :p", {pmid});
             },
             ""},
        };
        for (const KeptCase& c : cases) {
            SCOPED_TRACE(c.name);
            OwnReport report;
            TWebTestDriver d;
            auto* page = OpenReport(d, report.pmid);
            ASSERT_NE(page, nullptr);
            c.meanwhile(report.pmid);
            // Taken after meanwhile, so it holds the value a refused save must leave alone.
            const std::string before = report.Column("WorkPerformed");
            d.Set("WorkEdit", c.work);
            d.Set("NotesEdit", "Inspector signed off the footings");
            d.Click(button);
            ASSERT_EQ(d.ActivePage(), page);
            ASSERT_FALSE(d.Alerts().empty());
            if (!c.alert.empty()) {
                EXPECT_EQ(d.Alerts(), std::vector<std::string>{c.alert});
            }
            // The typed notes stay on the page, but the database still holds 'Dry'.
            EXPECT_EQ(page->NotesEdit->Text(), "Inspector signed off the footings");
            EXPECT_EQ(report.Column("Notes"), "Dry");
            EXPECT_EQ(report.Column("WorkPerformed"), before);
            // No report link is shown and no file was written.
            EXPECT_FALSE(page->IWURL1->Visible);
            EXPECT_TRUE(ListReportFiles(clean.folder).empty());
        }
    }
}

// ---------------------------------------------------------------- Generate Daily Report

// The report prints what the screen shows: Generate saves the typed header
// first, through the same checked save, and stays on the page.
TEST(LeavingWithChanges, GenerateSavesTheTypedHeaderFirstAndPrintsIt) {
    CleanReportFolder clean(1);
    OwnReport report;
    TWebTestDriver d;
    auto* page = OpenReport(d, report.pmid);
    ASSERT_NE(page, nullptr);
    d.Set("WorkEdit", "Forms set; rebar tied");
    // The CRLF in the notes must come out as two printed lines.
    d.Set("NotesEdit", "Pump truck late;\r\npour moved to 10 AM");
    d.Click("GenerateDailyReportBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_EQ(d.ActivePage(), page);
    EXPECT_EQ(report.Column("WorkPerformed"), "Forms set; rebar tied");
    EXPECT_EQ(report.Column("Notes"), "Pump truck late;\r\npour moved to 10 AM");
    // The visible link means vReportFile names the printed file. Lines from all of its pages are
    // joined into one list.
    ASSERT_TRUE(page->IWURL1->Visible);
    std::vector<std::string> lines;
    for (const auto& pdfPage : PdfPageLines(FileBytes(page->vReportFile)))
        lines.insert(lines.end(), pdfPage.begin(), pdfPage.end());
    // Returns up to the two lines after a heading, or nothing when the heading is missing. min
    // keeps the range inside the list.
    const auto after = [&lines](const std::string& heading) {
        const auto at = std::find(lines.begin(), lines.end(), heading);
        return at == lines.end() ? std::vector<std::string>{}
                                 : std::vector<std::string>(at + 1, std::min(at + 3, lines.end()));
    };
    // The single-line work text is followed by an empty line, and the notes split at their line
    // break.
    EXPECT_EQ(after("# Work Performed"), (std::vector<std::string>{"Forms set; rebar tied", ""}));
    EXPECT_EQ(after("# Notes"), (std::vector<std::string>{"Pump truck late;", "pour moved to 10 AM"}));
    // Saved, Back leaves at once.
    d.Action("backButton");
    // The header was saved, so Back emits no discard question.
    EXPECT_EQ(d.Script().find("confirmDiscardFunc"), std::string::npos);
    EXPECT_NE(d.ActivePage(), page);
}

// ---------------------------------------------------------------- Back

// A page the user types into: how it is opened and how the user types.
struct BackCase {
    const char* page;
    std::function<void(TWebTestDriver&)> open;
    std::function<void(TWebTestDriver&)> type;
};

// Sets the field and posts its change event, so the page knows of the edit before Back is pressed.
std::function<void(TWebTestDriver&)> Typing(const std::string& field, const std::string& value) {
    return [field, value](TWebTestDriver& d) { d.Set(field, value); d.Async(field, "change"); };
}

// Report 1003 of the demo data (job 2305) as its section pages get it.
template <class TRecord>
std::function<void(TWebTestDriver&)> NewRecordOf1003() {
    // Opens a new record, number 0, of the section page for report 1003 on job 2305, dated
    // DemoDay(-4).
    return [](TWebTestDriver& d) {
        SignIn(d, "demo");
        OpenPage<TRecord>(d, std::string("2305"), 1003, 0, DemoDay(-4));
    };
}

void ToFieldReporting(TWebTestDriver& d, const std::string& login = "demo") {
    SignIn(d, login);
    d.Action("Field Reporting");
}

// The type name of the active page, or "" when there is none.
std::string PageName(const TWebTestDriver& d) { return d.ActivePage() ? typeid(*d.ActivePage()).name() : ""; }

TEST(LeavingWithChanges, BackGoesAtOnceWithoutChangesAndAsksWithThem) {
    const BackCase cases[] = {
        {"daily report",
         [](TWebTestDriver& d) {
             ToFieldReporting(d);
             d.Action("Daily Reports");
             d.Action("1003");
         },
         Typing("WorkEdit", "Ceiling grid hung in the reading room")},
        {"new daily report",
         [](TWebTestDriver& d) {
             ToFieldReporting(d);
             d.Action("Daily Reports");
             d.Action("newButton");
         },
         Typing("WorkPerformedEdit", "Site cleared")},
        {"work force", NewRecordOf1003<TWorkForceForm>(), Typing("NotesMemo", "Two laborers left at noon")},
        {"visitor", NewRecordOf1003<TVisitorForm>(), Typing("NotesMemo", "Owner walked the site")},
        {"equipment", NewRecordOf1003<TEquipmentForm>(), Typing("NotesMemo", "Lift idle after lunch")},
        {"material", NewRecordOf1003<TMaterialForm>(), Typing("NotesMemo", "Drywall short by 10 sheets")},
        {"weather", NewRecordOf1003<TWeatherForm>(), Typing("NotesMemo", "Fog until 9")},
        {"production unit record", NewRecordOf1003<TProductionUnitForm>(), Typing("TransDescriptionEdit", "Slab edge")},
        {"production unit details, today's table",
         [](TWebTestDriver& d) {
             SignIn(d, "demo");
             OpenPage<TProductionUnitDetailsForm>(d, std::string("2301"), 1001, DemoDay(-1));
             // The phase picks what is shown, and a picked task's day fills
             // the change panel: no typing yet.
             d.Select("cbxPhase", "General Conditions");
             d.Callback("phaseChange");
             d.Action("20");
             d.Action("1003T");
         },
         [](TWebTestDriver& d) {
             // This table is changed through its panel fields and the IWUpdate click, not through
             // a change event.
             d.Set("edtHours", "3");
             d.Set("edtUnits", "1");
             d.Click("IWUpdate");
         }},
        {"quick time card", [](TWebTestDriver& d) { SignIn(d, "demo"); d.Action("Quick Time Card"); },
         Typing("IWNotes", "Left early")},
        {"eight-row time card",
         [](TWebTestDriver& d) {
             SignIn(d, "demo");
             OpenPage<TTimeCardForm>(d, std::string("2305"), 1003, 0, DemoDay(-4));
         },
         Typing("IWHours1", "8")},
        {"weekly time card", [](TWebTestDriver& d) { SignIn(d, "demo"); d.Action("Weekly Time Card"); },
         Typing("IWHours12", "7.5")},
        {"multi-phase time card",
         [](TWebTestDriver& d) {
             // The grid user opens report 1081, and its time cards button leads to the multi-phase
             // time card.
             ToFieldReporting(d, "grid");
             d.Action("Daily Reports");
             d.Action("1081");
             d.Click("TimeCardsBtn");
         },
         Typing("IWStartTime", "7 : 00 AM")},
        {"crew edit",
         [](TWebTestDriver& d) {
             ToFieldReporting(d);
             d.Action("Crew Setup");
             d.Action("1");
         },
         Typing("CrewNameEdit", "Concrete Crew North")},
        {"new crew",
         [](TWebTestDriver& d) {
             ToFieldReporting(d);
             d.Action("Crew Setup");
             d.Action("newButton");
         },
         Typing("CrewNameEdit", "Night Crew")},
    };
    // Each case runs with two fresh drivers: one left untouched and one typed into.
    for (const BackCase& c : cases) {
        SCOPED_TRACE(c.page);
        {
            // Untouched, Back leaves at once.
            TWebTestDriver d;
            c.open(d);
            const std::string opened = PageName(d);
            ASSERT_FALSE(opened.empty());
            // Untouched, Back must move to another page without the discard question.
            d.Action("backButton");
            EXPECT_EQ(d.Script().find("confirmDiscardFunc"), std::string::npos);
            EXPECT_NE(PageName(d), opened);
        }
        TWebTestDriver d;
        c.open(d);
        // Kept so the test can tell whether the same form is still active after typing and after
        // Back.
        TIWAppForm* page = d.ActivePage();
        c.type(d);
        ASSERT_EQ(d.ActivePage(), page);
        // Typed, Back asks and the page stays with what was typed ...
        d.Action("backButton");
        // The script is printed on failure to show what Back emitted instead.
        EXPECT_NE(d.Script().find(kAsked), std::string::npos) << d.Script();
        EXPECT_TRUE(d.Alerts().empty());
        ASSERT_EQ(d.ActivePage(), page);
        // The page must still report unsaved changes while the question is open.
        EXPECT_TRUE(dynamic_cast<TKSBaseForm*>(page)->HasUnsavedChanges());
        // ... until the answer discards.
        BackDiscarding(d);
        // Answering Discard leaves the page.
        EXPECT_NE(d.ActivePage(), page);
    }
}

}  // namespace
}  // namespace ks
