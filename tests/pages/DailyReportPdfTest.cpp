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

TDailyReportForm* OpenReport(TWebTestDriver& d, const std::string& pmid) {
    SignIn(d, "demo");
    d.Action("Field Reporting");
    d.Action("Daily Reports");
    d.Action(pmid);
    return d.Page<TDailyReportForm>();
}

const TDateTime kRunTime = EncodeDate(2026, 3, 4) + EncodeTime(14, 5, 7, 5);
const std::string kFileName = "2026-03-04-14-05-07-5Daily Report.pdf";

TEST(DailyReportPdf, TheLinkOpensTheReportsPdf) {
    CleanReportFolder clean(1);
    TWebTestDriver d;
    TDailyReportForm* page = OpenReport(d, "1003");
    ASSERT_NE(page, nullptr);
    // Set once the page is open: the list shows the reports of the days around today.
    TestClock clock(kRunTime);
    d.Click("GenerateDailyReportBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    EXPECT_EQ(page->vfileName, kFileName);
    EXPECT_EQ(page->vReportFile, clean.folder + kFileName);
    EXPECT_EQ(page->IWURL1->URL, "../files/reports/1/2026-03-04-14-05-07-5Daily%20Report.pdf");
    // One request per page: the link replaces the button.
    EXPECT_TRUE(page->GenerateDailyReportBtn->Enabled);
    const std::string html = d.RenderedPage();
    EXPECT_EQ(html.find("id=\"GenerateDailyReportBtn\""), std::string::npos);
    EXPECT_NE(d.ControlHtml("IWURL1").find("target=\"_blank\""), std::string::npos);
    EXPECT_NE(d.ControlHtml("IWURL1").find(">Open Daily Report<"), std::string::npos);

    // The report named by the filter "(1003)", of its work date sent as mm/dd/yyyy.
    const std::string pdf = FileBytes(page->vReportFile);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_TRUE(QpdfAccepts(pdf));
    for (const std::string& line : std::vector<std::string>{"(Daily report: 1003) Tj", "(Job: 2305 - Westfield Library Renovation) Tj",
                                   "(Work date: " + FormatDateTime("mm/dd/yyyy", page->FDate) + ") Tj",
                                   "(Demolition of the old reading room ceiling; asbestos survey passed.) Tj"}) {
        EXPECT_NE(pdf.find(line), std::string::npos) << line;
    }

    const THttpResponse reply = d.Get("/files/reports/1/" + kFileName);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(reply.Body, pdf);
    TWebTestDriver other;
    SignIn(other, "debug");
    EXPECT_EQ(other.Get("/files/reports/1/" + kFileName).Status, 403);
}

TEST(DailyReportPdf, TheFileGoesWithThePage) {
    // Whichever way the page is left, the file is deleted, opened or not.
    struct Case {
        const char* way;
        std::function<void(TWebTestDriver&)> leave;
    };
    const Case cases[] = {
        {"back", [](TWebTestDriver& d) { d.Action("backButton"); }},
        {"a section", [](TWebTestDriver& d) { d.Click("WorkForceBtn"); }},
        {"session end",
         [](TWebTestDriver&) {
             TestClock idle(IncMinute(Now(), CurrentServerController()->SessionTimeout + 1));
             TWebDispatcher::SweepExpiredSessions();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        CleanReportFolder clean(1);
        TWebTestDriver d;
        ASSERT_NE(OpenReport(d, "1001"), nullptr);
        d.Click("GenerateDailyReportBtn");
        ASSERT_EQ(ListReportFiles(clean.folder).size(), 1u);
        c.leave(d);
        EXPECT_TRUE(ListReportFiles(clean.folder).empty());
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
    SqlExec("UPDATE daily_reports SET CompanyNumber = 1, Job = '2301' WHERE PMID = 1001");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Daily report not found"});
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
    std::ofstream(clean.folder + kFileName) << "another page's report";
    d.Click("GenerateDailyReportBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"The report file could not be written: a file named " + kFileName +
                                                   " exists already"});
    EXPECT_FALSE(page->IWURL1->Visible);
    EXPECT_TRUE(page->GenerateDailyReportBtn->Visible);
    d.Action("backButton");
    EXPECT_EQ(FileBytes(clean.folder + kFileName), "another page's report");
}

}  // namespace
}  // namespace ks
