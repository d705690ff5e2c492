// Report files are written by the database server into the user's report
// folder: below the floor of free disk space a run is refused before the
// database is asked, with a message and no file; with room again it runs.
#include <gtest/gtest.h>

#include "core/ReportFiles.h"
#include "core/ServerDisk.h"
#include "fieldreports/DailyReportFormU.h"
#include "reports/ReportGeneratorFormU.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/support/DiskFloor.h"

namespace ks {
namespace {

using ks::testing::TDiskFloor;
using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// After one successful run leaves a file and a link, a run while free space is below the floor
// must do four things: alert kNoRoomForReports, hide that link, reset the button caption, and
// write nothing, keeping the single earlier file by name. Once the floor is lifted, the next run
// writes a second file.
TEST(ReportDiskFloor, TheGeneratorRefusesARunAndHidesTheLinkOfTheRunBefore) {
    CleanReportFolder clean(1);
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("Reports");
    d.Action("Accounts Receivable");
    d.Action("Customer List");
    auto* page = d.Page<TReportGeneratorForm>();
    ASSERT_NE(page, nullptr);
    d.Click("CreateReportBtn");
    ASSERT_EQ(d.Alerts(), std::vector<std::string>{});
    ASSERT_TRUE(page->IWURL1->Visible);
    const std::vector<TReportFileEntry> before = ListReportFiles(clean.folder);
    ASSERT_EQ(before.size(), 1u);
    {
        // The floor holds only within this block. The clicks after its closing brace expect room
        // again.
        const TDiskFloor full;
        d.Click("CreateReportBtn");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kNoRoomForReports});
        EXPECT_FALSE(page->IWURL1->Visible);
        EXPECT_EQ(page->CreateReportBtn->Caption, "Create Report");
        const std::vector<TReportFileEntry> after = ListReportFiles(clean.folder);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].Name, before[0].Name);
    }
    d.Click("CreateReportBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    EXPECT_TRUE(page->IWURL1->Visible);
    EXPECT_EQ(ListReportFiles(clean.folder).size(), 2u);
}

// A refused daily report keeps its button visible and enabled, so the PDF can be asked for again,
// and no file appears in the folder.
TEST(ReportDiskFloor, TheDailyReportRefusesItsPdfAndKeepsTheButton) {
    CleanReportFolder clean(1);
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("Field Reporting");
    d.Action("Daily Reports");
    d.Action("1001");
    auto* page = d.Page<TDailyReportForm>();
    ASSERT_NE(page, nullptr);
    {
        const TDiskFloor full;
        d.Click("GenerateDailyReportBtn");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kNoRoomForReports});
        EXPECT_FALSE(page->IWURL1->Visible);
        EXPECT_TRUE(page->GenerateDailyReportBtn->Visible);
        EXPECT_TRUE(page->GenerateDailyReportBtn->Enabled);
        EXPECT_TRUE(ListReportFiles(clean.folder).empty());
    }
    // With room again, the same button writes the first file of the folder and shows its link.
    d.Click("GenerateDailyReportBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{});
    EXPECT_TRUE(page->IWURL1->Visible);
    EXPECT_EQ(ListReportFiles(clean.folder).size(), 1u);
}

}  // namespace
}  // namespace ks
