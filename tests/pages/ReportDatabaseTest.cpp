// The stand-in's report run: what it refuses, and the documents it writes.
#include <gtest/gtest.h>

#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using namespace ks::pagetest;

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST(ReportDatabase, PdfDocumentsAreWellFormedAndHoldTheirLines) {
    // 121 lines make three pages; WinAnsi letters become octal escapes, others "?".
    const std::string pdf = FromHex(Sql("SELECT encode(ks_pdf_document(:t, array_fill('Line (x) \\ '::text, ARRAY[119]) "
                                        "|| 'Caf\u00e9 \u2013 \u2603'::text || ''::text), 'hex')",
                                        {"Customer List"})
                                        ->Fields(0)
                                        .AsString());
    EXPECT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_TRUE(QpdfAccepts(pdf));
    EXPECT_NE(pdf.find("/Count 3"), std::string::npos);
    EXPECT_NE(pdf.find("(Customer List) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(Line \\(x\\) \\\\ ) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(Caf\\351 \\226 ?) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("() Tj"), std::string::npos);
    for (unsigned char c : pdf) ASSERT_LT(c, 128u);

    const std::string empty =
        FromHex(Sql("SELECT encode(ks_pdf_document('Nothing', '{}'::text[]), 'hex')")->Fields(0).AsString());
    EXPECT_TRUE(QpdfAccepts(empty));
}

TEST(ReportDatabase, ReportFilePathsOutsideTheUsersReportFolderAreRefused) {
    const char* const paths[] = {
        "files/reports/1/2026-03-04-14-05-07-5Jobs.pdf",                    // relative
        "/srv/wwwroot/files/reports/2/2026-03-04-14-05-07-5Jobs.pdf",       // another user's folder
        "/srv/wwwroot/files/reports/1/../2/2026-03-04-14-05-07-5Jobs.pdf",  // leaves the folder
        "/srv/wwwroot/files/reports/1/./2026-03-04-14-05-07-5Jobs.pdf",
        "/srv/wwwroot/files/reports/1/Jobs.pdf",                            // no time stamp
        "/srv/wwwroot/files/reports/1/2026-03-04-14-05-07-5Jobs.exe",       // not a report type
        "/srv/wwwroot/files/user_images/1/2026-03-04-14-05-07-5Jobs.pdf",
        "/srv/wwwroot/files/reports/1/2026-03-04-14-05-07-5.pdf",           // no name
    };
    for (const char* path : paths) {
        EXPECT_FALSE(Sql("SELECT ks_write_report_file(1, :p, '\\x00'::bytea)", {path})->Fields(0).AsBoolean()) << path;
    }
}

TEST(ReportDatabase, RunRefusals) {
    struct Case {
        int user, reportClass;
        std::string reportName, filter, start, end;
        int fileType;
        std::string message;
    };
    const std::string path = "/nowhere/files/reports/1/2026-03-04-14-05-07-5Customer List.pdf";
    const Case cases[] = {
        {999, 101, "ARCUST.101", "", "03/04/2026", "03/04/2026", 0, "Unknown user"},
        {1, 101, "APVEND.201", "", "03/04/2026", "03/04/2026", 0, "Report APVEND.201 of class 101 is not available to this user"},
        // Another company's report.
        {8, 101, "ARCUST.101", "", "03/04/2026", "03/04/2026", 0, "Report ARCUST.101 of class 101 is not available to this user"},
        {6, 301, "PREMP.301", "", "03/04/2026", "03/04/2026", 0, "Report PREMP.301 of class 301 is not available to this user"},
        {1, 101, "ARCUST.101", "", "3/4/2026", "03/04/2026", 0, "Report dates must be valid dates written mm/dd/yyyy"},
        {1, 101, "ARCUST.101", "", "03/04/2026", "04/31/2026", 0, "Report dates must be valid dates written mm/dd/yyyy"},
        {1, 101, "ARCUST.101", "", "03/04/2026", "03/04/2026", 4, "Unknown report file type"},
        {1, 101, "ARCUST.101", "C1001", "03/04/2026", "03/04/2026", 0, "Malformed item filter"},
        {1, 101, "ARCUST.101", "('C1001',)", "03/04/2026", "03/04/2026", 0, "Malformed item filter"},
        {1, 303, "PRCERT.303", "(101)", "03/04/2026", "03/04/2026", 0, "Malformed item filter"},
        {1, 101, "ARCUST.101", "('V100')", "03/04/2026", "03/04/2026", 0, "The item filter names an item that does not exist"},
        {1, 101, "ARCUST.101", "('C1001') OR 1=1 --", "03/04/2026", "03/04/2026", 0, "Malformed item filter"},
        {1, 101, "ARCUST.101", "('S2001')", "03/04/2026", "03/04/2026", 0, "The item filter names an item that does not exist"},
        {1, 101, "ARCUST.101", "", "03/04/2026", "03/04/2026", 0, "Report file path refused"},
    };
    for (const Case& c : cases) {
        auto result = Sql("EXECUTE PROCEDURE ksSy1_KSAEP_RunMARReport(:UserID, :ReportClass, :ReportName, "
                          ":PartialRunFilter, :StartDate, :EndDate, :DateOption, :JobListType, "
                          ":ReturnReportFileNameandPath,:ReturnReportFileType, :ReportRecordID);",
                          {c.user, c.reportClass, c.reportName, c.filter, c.start, c.end, 1, 3,
                           c.message == "Report file path refused" ? std::string("/x/files/reports/1/Jobs.pdf") : path,
                           c.fileType, 0});
        EXPECT_EQ(result->FieldByName("ResultStatus").AsInteger(), -1) << c.message;
        EXPECT_EQ(result->FieldByName("ResultMessage").AsString(), c.message);
    }
}

TEST(ReportDatabase, DailyReportRunRefusals) {
    const int otherCompanys = SqlInt("SELECT min(PMID) FROM daily_reports WHERE CompanyNumber = 2");
    struct Case {
        int user, reportClass;
        std::string reportName, filter, date;
        int fileType;
        std::string message;
    };
    const Case cases[] = {
        {999, 401, "PMMTG1.401", "(1001)", "03/04/2026", 0, "Unknown user"},
        {1, 101, "PMMTG1.401", "(1001)", "03/04/2026", 0, "Only the daily report PDF (PMMTG1.401) runs here"},
        {1, 401, "ARCUST.101", "(1001)", "03/04/2026", 0, "Only the daily report PDF (PMMTG1.401) runs here"},
        {1, 401, "PMMTG1.401", "(1001)", "03/04/2026", 3, "Only the daily report PDF (PMMTG1.401) runs here"},
        {1, 401, "PMMTG1.401", "(1001,1002)", "03/04/2026", 0, "Malformed item filter"},
        {1, 401, "PMMTG1.401", "1001", "03/04/2026", 0, "Malformed item filter"},
        {1, 401, "PMMTG1.401", "(1001)", "04/31/2026", 0, "Report dates must be valid dates written mm/dd/yyyy"},
        {1, 401, "PMMTG1.401", "(" + std::to_string(otherCompanys) + ")", "03/04/2026", 0, "Daily report not found"},
        {1, 401, "PMMTG1.401", "(1001)", "03/04/2026", 0, "Report file path refused"},
    };
    for (const Case& c : cases) {
        auto result = Sql("EXECUTE PROCEDURE ksm_RunMarReport_DRPMID(:UserID,:ReportClass,:ReportName,:PartialRunFilter,"
                          ":StartDate,:EndDate,:DateOption,:JobListType,:ReturnReportFileNameandPath,"
                          ":ReturnReportFileType,:ReportRecordID);",
                          {c.user, c.reportClass, c.reportName, c.filter, c.date, c.date, 4, 3,
                           std::string("/x/files/reports/1/Daily Report.pdf"), c.fileType, 0});
        EXPECT_EQ(result->FieldByName("ResultStatus").AsInteger(), -1) << c.message;
        EXPECT_EQ(result->FieldByName("ResultMessage").AsString(), c.message);
    }
}

}  // namespace
}  // namespace ks
