// The daily report's PDF: the database writes it into the user's report
// folder, the page links it, and the file goes when the page goes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/ReportFiles.h"
#include "core/ServerController.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportListingFormU.h"
#include "fieldreports/WorkForceListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Signs in as demo, walks the menu words down to the daily report list and opens the report whose
// key is pmid. Page<TDailyReportForm> gives the active page as that type, and every caller asserts
// the result is not null before using it.
TDailyReportForm* OpenReport(TWebTestDriver& d, const std::string& pmid) {
    SignIn(d, "demo");
    d.Action("Field Reporting");
    d.Action("Daily Reports");
    d.Action(pmid);
    return d.Page<TDailyReportForm>();
}

// The fixed run time that names the file: its fields are joined by hyphens with the milliseconds
// unpadded, so 5 ms prints as "5" and not "005". "Daily Report.pdf" follows with no separator,
// which gives kFileName.
const TDateTime kRunTime = EncodeDate(2026, 3, 4) + EncodeTime(14, 5, 7, 5);
const std::string kFileName = "2026-03-04-14-05-07-5Daily Report.pdf";

// One click writes the PDF into user 1's folder under the clock's name. The page keeps the name,
// path and URL, the link takes the button's place, and the server hands the file to the owner's
// session but refuses another user.
TEST(DailyReportPdf, TheLinkOpensTheReportsPdf) {
    // clean.folder is the folder the procedure writes into, so the expected path below is that
    // folder followed by kFileName.
    CleanReportFolder clean(1);
    TWebTestDriver d;
    TDailyReportForm* page = OpenReport(d, "1003");
    ASSERT_NE(page, nullptr);
    // Set once the page is open: the list shows the reports of the days around today.
    TestClock clock(kRunTime);
    // The TestClock above is set before this click, so the file name is built from kRunTime and is
    // predictable.
    d.Click("GenerateDailyReportBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    EXPECT_EQ(page->vfileName, kFileName);
    EXPECT_EQ(page->vReportFile, clean.folder + kFileName);
    // The URL is relative to the page and percent-encodes the name's space as %20, while vfileName
    // and vReportFile keep the plain name.
    EXPECT_EQ(page->IWURL1->URL, "../files/reports/1/2026-03-04-14-05-07-5Daily%20Report.pdf");
    // One request per page: the link replaces the button.
    EXPECT_TRUE(page->GenerateDailyReportBtn->Enabled);
    // The control's Enabled flag stays true, so whether the button shows is checked in the
    // rendered HTML, where its id must be absent.
    const std::string html = d.RenderedPage();
    EXPECT_EQ(html.find("id=\"GenerateDailyReportBtn\""), std::string::npos);
    // target="_blank" makes the link open the PDF in a new browser window instead of replacing the
    // page.
    EXPECT_NE(d.ControlHtml("IWURL1").find("target=\"_blank\""), std::string::npos);
    EXPECT_NE(d.ControlHtml("IWURL1").find(">Open Daily Report<"), std::string::npos);

    // The report named by the filter "(1003)", of its work date sent as mm/dd/yyyy.
    const std::string pdf = FileBytes(page->vReportFile);
    // rfind with position 0 can only match at the start, so this is a prefix test for the PDF
    // header.
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_TRUE(QpdfAccepts(pdf));
    // Each string is a text-showing operator as it appears in an uncompressed content stream: a
    // parenthesised string followed by Tj. "/F2 11 Tf" selects font F2 at 11 points just before
    // the section caption. The work date is formatted from the page's own FDate, so the check
    // follows whatever date report 1003 holds.
    for (const std::string& line : std::vector<std::string>{"(Daily report: 1003) Tj", "(Job: 2305 - Westfield Library Renovation) Tj",
                                   "(Work date: " + FormatDateTime("mm/dd/yyyy", page->FDate) + ") Tj",
                                   "(Demolition of the old reading room ceiling; asbestos survey passed.) Tj",
                                   "/F2 11 Tf\n(Visitors) Tj", "(Lindqvist, Erik) Tj",
                                   "(    Notes: Approved the shelving samples.) Tj"}) {
        // Streaming the line into the failure names the string that was not found.
        EXPECT_NE(pdf.find(line), std::string::npos) << line;
    }

    // The owner's session fetches the file through the served path and must get back exactly the
    // bytes on disk.
    const THttpResponse reply = d.Get("/files/reports/1/" + kFileName);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(reply.Body, pdf);
    // A second driver signed in as debug asks for the same path and is refused with 403.
    TWebTestDriver other;
    SignIn(other, "debug");
    EXPECT_EQ(other.Get("/files/reports/1/" + kFileName).Status, 403);
}

// A report of job 2301 with records of every section, blank markers, notes
// of several lines and records that are not to print; deleted with the test.
struct FixtureReport {
    // A single statement made of data-modifying CTEs inserts the report and its child rows. Each
    // CTE reads the new PMID from r, and the final SELECT returns that PMID into pmid. The rows
    // carry edge cases the expected output depends on: trailing CRLFs, whitespace-only notes, a
    // null phase, an empty company name, -1 weather markers, a file with no stored name and a
    // FileType 2 file.
    FixtureReport() : pmid(SqlInt(R"SQL(
WITH r AS (
    INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, WorkPerformed, Notes, CreatedBy)
    VALUES (1, '2301', '2026-03-04', E'Formed the east wall.\r\nPoured footings F1-F3.\r\n', E' \r\n', 1)
    RETURNING PMID
), cards AS (
    INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, Job, Phase, Notes)
    SELECT 1, r.PMID, '2026-03-04', v.e, v.code, v.hours, '2301', v.phase, v.notes
      FROM r, (VALUES ('102', 2, 1.5, 300, E'Stayed for the pour.\nCleaned the pump.'),
                      ('101', 1, 8, NULL, '')) AS v(e, code, hours, phase, notes)
), workforce AS (
    INSERT INTO daily_report_workforce (PMID, Category, CONo, COName, Foremen, ForemenHours, Journeymen,
                                        JourneymenHours, Supervisors, SupervisorHours, Notes)
    SELECT r.PMID, v.* FROM r, (VALUES (7.5, 1, 'Oak & Pine Millwork', 1, 8, 2, 16, 0, 0,
                                        E'Protected the shelving.\r\n\r\nSwept up.\r\n'),
                                       (42, 1, '', 0, 0, 0, 0, 2, 3.5, '')) AS v
), visitors AS (
    INSERT INTO daily_report_visitors (PMID, ContactID, FullName, Category) SELECT r.PMID, 1006, 'Lindqvist, Erik', 9 FROM r
), equipment AS (
    INSERT INTO daily_report_equipment (PMID, Category, EquipmentID, EquipDesc, UnitsUsed, RatePerUnit, UnitOfMeasure, Phase)
    SELECT r.PMID, v.* FROM r, (VALUES (1, 'C30', 'Crane', 6, NULL::double precision, '-1', 0),
                                       (NULL, 'EX10', 'Excavator', 8, NULL, '-1', 300)) AS v
), materials AS (
    INSERT INTO daily_report_materials (PMID, Category, MaterialsDesc, Units, CostPerUnit, UnitOfMeasure)
    SELECT r.PMID, 3, 'Curing blankets', 24, 18.75, 'EA' FROM r
), weather AS (
    INSERT INTO daily_report_weather (PMID, Hour, Skies, Temperature, Humidity, WindSpeed, WindDirection, Pressure)
    SELECT r.PMID, v.* FROM r, (VALUES ('13:30'::time, 'Overcast', 61.5, 45, 12, 0, 29.95),
                                       ('07:00', 'Clear', 48, -1, -1, -1, -1)) AS v
), production AS (
    INSERT INTO production_unit_transactions (CompanyNumber, PMID, Job, TransDate, TransDesc, Phase, Units, CreatedBy)
    SELECT 1, r.PMID, '2301', '2026-03-04', 'Deck slab east half', 300, 86, 1 FROM r
), files AS (
    INSERT INTO daily_report_files (PMID, FileType, UploadedBy, OriginalDocumentName, StoredName, Filedescription)
    SELECT r.PMID, v.* FROM r, (VALUES (1, 1, 'IMG_2041.JPG', 'stored-2041.jpg', 'East wall forms'),
                                       (1, 1, 'IMG_2042.JPG', '', 'Not registered'),
                                       (2, 1, 'plan.pdf', 'stored-plan.pdf', 'Another kind of file')) AS v
)
SELECT PMID FROM r
)SQL")) {}
    // Runs when the test's local goes out of scope, even after a failed ASSERT. It deletes the
    // daily_reports row by pmid and names no other table.
    ~FixtureReport() { SqlExec("DELETE FROM daily_reports WHERE PMID = :p", {pmid}); }
    // Set once in the initializer list from the CTE's returned PMID.
    const int pmid;
};

// Calls the report procedure directly on the fixture report, without the page, then compares every
// text line of the PDF with the expected captions and values.
TEST(DailyReportPdf, TheReportCarriesEverySectionUnderThePagesCaptions) {
    CleanReportFolder clean(1);
    FixtureReport report;
    // Uses the same folder and file-name pattern the page uses.
    const std::string path = clean.folder + kFileName;
    // Parameters bind by position. The filter is the PMID in parentheses, as the page sends it,
    // start and end are both the work date as mm/dd/yyyy, and path is where the file is written.
    // The remaining values are passed as they stand.
    auto result = Sql("EXECUTE PROCEDURE ksm_RunMarReport_DRPMID(:UserID,:ReportClass,:ReportName,:PartialRunFilter,"
                      ":StartDate,:EndDate,:DateOption,:JobListType,:ReturnReportFileNameandPath,"
                      ":ReturnReportFileType,:ReportRecordID);",
                      {1, 401, "PMMTG1.401", "(" + std::to_string(report.pmid) + ")", "03/04/2026", "03/04/2026", 4, 3,
                       path, 0, 0});
    // Anything other than ResultStatus 0 fails the test and prints ResultMessage with the failure.
    ASSERT_EQ(result->FieldByName("ResultStatus").AsInteger(), 0) << result->FieldByName("ResultMessage").AsString();
    const std::string pdf = FileBytes(path);
    EXPECT_TRUE(QpdfAccepts(pdf));

    std::vector<std::string> lines;
    // The lines of all pages are joined into one list, so a page break moves no line out of the
    // comparison.
    for (const auto& page : PdfPageLines(pdf)) lines.insert(lines.end(), page.begin(), page.end());
    // Guards the lines[4] reads below.
    ASSERT_GT(lines.size(), 4u);
    // The fifth line is the run stamp. Its rest is not fixed by the fixture, so only its prefix
    // and user are checked, and it is erased before the full comparison.
    EXPECT_EQ(lines[4].rfind("Run: ", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find(" by Demo User"), std::string::npos) << lines[4];
    lines.erase(lines.begin() + 4);
    // Names in place of codes (trans codes, phases, categories, the wind's
    // direction, the phase's unit); no ids, company numbers, stored names,
    // uploaders, times or "-1"; the empty notes of the report print nothing.
    const std::vector<std::string> expected = {
        "Demo Construction",
        "Job: 2301 - Riverside Medical Center Addition",
        "Work date: 03/04/2026",
        "Daily report: " + std::to_string(report.pmid),
        "",
        "# Work Performed",
        "Formed the east wall.",
        "Poured footings F1-F3.",
        "",
        "# Time Cards",
        "Alvarez, Maria",
        "    Trans Code: Regular; Hours: 8",
        "Brooks, Daniel",
        "    Trans Code: Overtime; Phase: 300 - Concrete; Hours: 1.5",
        "    Notes: Stayed for the pour.",
        "    Cleaned the pump.",
        "",
        "# Work Force",
        "Oak & Pine Millwork",
        "    Category: Millwork; Foremen: 1; Foreman Hrs.: 8; Journeymen: 2; Journeyman Hrs.: 16",
        "    Notes: Protected the shelving.",
        "    ",
        "    Swept up.",
        // No company: the record starts with its values. The category has left the job.
        "Category: 42; Supervisors: 2; Supervisor Hrs.: 3.5",
        "",
        "# Visitors",
        "Lindqvist, Erik",
        "    Category: Inspection",
        "",
        "# Equipment",
        "Crane",
        "    Category: Concrete; Equipment #: C30; Hours Used: 6",
        "Excavator",
        "    Equipment #: EX10; Units Used: 8; Phase: 300 - Concrete",
        "",
        "# Materials",
        "Curing blankets",
        "    Category: Site Work; Units: 24; Cost / Unit: 18.75; UOM: EA",
        "",
        "# Weather",
        "7:00 AM",
        "    Skies: Clear; Temp: 48\u00b0",
        "1:30 PM",
        "    Skies: Overcast; Temp: 61.5\u00b0; Humidity: 45%; Wind Speed: 12 mph; Wind Direction: N; Pressure: 29.95 in",
        "",
        "# Production Units",
        "Deck slab east half",
        "    Date: 03/04/2026; Phase: 300 - Concrete; Units: 86 CY",
        "",
        "# Jobsite Pictures",
        "IMG_2041.JPG",
        "    Comments: East wall forms",
    };
    // Order counts here. Time cards come out by name although 102 was inserted first, and weather
    // comes out by hour with 07:00 first. The -1 markers of that 07:00 record drop humidity, wind
    // and pressure. Of the three file rows, only the FileType 1 row that has a stored name prints.
    EXPECT_EQ(lines, expected);
}

TEST(DailyReportPdf, TheFileGoesWithThePage) {
    // Whichever way the page is left, the file is deleted, opened or not.
    struct Case {
        // Labels the case in SCOPED_TRACE output.
        const char* way;
        // Leaves the page in this case's way, acting on the driver that opened the report.
        std::function<void(TWebTestDriver&)> leave;
    };
    const Case cases[] = {
        {"back", [](TWebTestDriver& d) { d.Action("backButton"); }},
        {"a section", [](TWebTestDriver& d) { d.Click("WorkForceBtn"); }},
        {"session end",
         [](TWebTestDriver&) {
             // Moving the clock one minute past the server's SessionTimeout lets the sweep find
             // the session expired without waiting. The TestClock is restored when the lambda
             // returns.
             TestClock idle(IncMinute(Now(), CurrentServerController()->SessionTimeout + 1));
             TWebDispatcher::SweepExpiredSessions();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        // Each case gets a fresh folder and driver, so exactly one file exists before leaving and
        // the emptiness check is about that file only.
        CleanReportFolder clean(1);
        TWebTestDriver d;
        ASSERT_NE(OpenReport(d, "1001"), nullptr);
        d.Click("GenerateDailyReportBtn");
        // The link is never fetched before leaving, which covers the case where the file was never
        // opened.
        ASSERT_EQ(ListReportFiles(clean.folder).size(), 1u);
        c.leave(d);
        EXPECT_TRUE(ListReportFiles(clean.folder).empty());
        // No way of leaving may raise an alert.
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    }
}

TEST(DailyReportPdf, AFailedRunAlertsAndKeepsTheButton) {
    CleanReportFolder clean(1);
    TWebTestDriver d;
    TDailyReportForm* page = OpenReport(d, "1001");
    ASSERT_NE(page, nullptr);
    // The report leaves the user's reach after the page read it.
    SqlExec("UPDATE daily_reports SET CompanyNumber = 2, Job = 'SB-100' WHERE PMID = 1001");
    d.Click("GenerateDailyReportBtn");
    // The row is restored straight after the click, before any assertion, so a failing ASSERT
    // cannot leave the shared row changed for other tests.
    SqlExec("UPDATE daily_reports SET CompanyNumber = 1, Job = '2301' WHERE PMID = 1001");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Daily report not found"});
    // On failure the link stays hidden and the button stays visible and enabled, so the user can
    // try again.
    EXPECT_FALSE(page->IWURL1->Visible);
    EXPECT_TRUE(page->GenerateDailyReportBtn->Visible);
    EXPECT_TRUE(page->GenerateDailyReportBtn->Enabled);
    EXPECT_TRUE(ListReportFiles(clean.folder).empty());

    // Tried again, it runs.
    d.Click("GenerateDailyReportBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    EXPECT_TRUE(page->IWURL1->Visible);
    EXPECT_EQ(ListReportFiles(clean.folder).size(), 1u);
}

TEST(DailyReportPdf, AFileOfTheSameNameIsNeitherReplacedNorDeleted) {
    CleanReportFolder clean(1);
    TWebTestDriver d;
    TDailyReportForm* page = OpenReport(d, "1001");
    ASSERT_NE(page, nullptr);
    // Another page of the user wrote its report in the same millisecond.
    TestClock clock(kRunTime);
    // The temporary stream writes and closes at the end of this statement, so the file is complete
    // before the click.
    std::ofstream(clean.folder + kFileName) << "another page's report";
    d.Click("GenerateDailyReportBtn");
    // The alert names the clashing file.
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"The report file could not be written: a file named " + kFileName +
                                                   " exists already"});
    EXPECT_FALSE(page->IWURL1->Visible);
    EXPECT_TRUE(page->GenerateDailyReportBtn->Visible);
    // Leaving the page must not delete a file it did not write. The content check shows the file
    // was neither overwritten nor removed.
    d.Action("backButton");
    EXPECT_EQ(FileBytes(clean.folder + kFileName), "another page's report");
}

}  // namespace
}  // namespace ks
