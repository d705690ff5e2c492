// The stand-in's report run: what it refuses, and the documents it writes.
#include <gtest/gtest.h>

#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using namespace ks::pagetest;

// Turns each pair of hex digits into one byte, so "41ff" gives the bytes 0x41 and 0xFF. A lone
// last digit of an odd-length string is dropped by the i + 1 bound, and a pair that is not hex
// makes std::stoi throw.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The bytes of a bytea the statement selects.
std::string Bytes(const std::string& select, const std::vector<TVariant>& values = {}) {
    // Wrapping the statement in encode(..., 'hex') brings the bytea back as plain text, which
    // FromHex turns into the exact bytes again. The values are bound to the statement's
    // parameters, and only the first field of the result is read.
    return FromHex(Sql("SELECT encode((" + select + "), 'hex')", values)->Fields(0).AsString());
}

// The 119 copies plus two more lines make 121 lines. At 51 lines to a page that is 51 + 51 + 19,
// so the third page holds the last 17 copies, the accented line and the empty line.
TEST(ReportDatabase, PdfDocumentsAreWellFormedAndHoldTheirLines) {
    // 121 lines make three pages; WinAnsi letters become octal escapes, others "?".
    const std::string pdf = Bytes("SELECT ks_pdf_document(:t, array_fill('Line (x) \\ '::text, ARRAY[119]) "
                                  "|| 'Caf\u00e9 \u2013 \u2603'::text || ''::text)",
                                  {"Customer List"});
    // rfind with a start of 0 can only match at the front, so the header must be the very first
    // bytes of the file.
    EXPECT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_TRUE(QpdfAccepts(pdf));
    EXPECT_NE(pdf.find("/Count 3"), std::string::npos);
    EXPECT_NE(pdf.find("(Customer List) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(Line \\(x\\) \\\\ ) Tj"), std::string::npos);
    // é is WinAnsi 233, octal 351. The en dash is WinAnsi 150, octal 226. The snowman has no
    // WinAnsi code and becomes "?".
    EXPECT_NE(pdf.find("(Caf\\351 \\226 ?) Tj"), std::string::npos);
    // The empty last element of the array is still printed, as an empty string.
    EXPECT_NE(pdf.find("() Tj"), std::string::npos);
    // Because every non-ASCII letter is escaped or replaced, no byte of the file may be 128 or
    // above.
    for (unsigned char c : pdf) ASSERT_LT(c, 128u);
    // Read back, the octal escapes come out as the letters again, so page three ends with "Café –
    // ?" and then the empty line.
    const auto pages = PdfPageLines(pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].size(), 51u);
    EXPECT_EQ(pages[2], (std::vector<std::string>{"Line (x) \\ ", "Line (x) \\ ", "Line (x) \\ ", "Line (x) \\ ",
                                                  "Line (x) \\ ", "Line (x) \\ ", "Line (x) \\ ", "Line (x) \\ ",
                                                  "Line (x) \\ ", "Line (x) \\ ", "Line (x) \\ ", "Line (x) \\ ",
                                                  "Line (x) \\ ", "Line (x) \\ ", "Line (x) \\ ", "Line (x) \\ ",
                                                  "Line (x) \\ ", "Caf\u00e9 \u2013 ?", ""}));

    // An empty array of lines must still give a document qpdf accepts, with exactly one page that
    // holds no lines.
    const std::string empty = Bytes("SELECT ks_pdf_document('Nothing', '{}'::text[])");
    EXPECT_TRUE(QpdfAccepts(empty));
    EXPECT_EQ(PdfPageLines(empty), std::vector<std::vector<std::string>>{{}});
}

TEST(ReportDatabase, PdfLinesGoOnBelowWhereTheyBreakOrWouldLeaveThePage) {
    // Helvetica at 10 points between margins 512 points apart: 230 "i" fit on a
    // line (0.222 em each), 54 "W" (0.944 em).
    struct Case {
        std::string line;
        std::vector<std::string> printed;
    };
    // The blank at which a line breaks is printed on neither line, so the second printed line
    // starts with "DOG".
    const std::string capitals = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG";
    // In the indented case only the four leading blanks carry over to the continuation, not the
    // width of "Notes: ". "\r\n" counts as one break, so no empty line appears between "one" and
    // "two". An empty input still prints one empty line.
    const std::string slab = "Poured the east half of the deck slab";
    // At 10 points, 512 points is 51.2 em. 230 × 0.222 = 51.06 fits and 231 × 0.222 = 51.28 does
    // not. 54 × 0.944 = 50.98 fits and 55 × 0.944 = 51.92 does not. Hence 300 "i" print as 230 +
    // 70, and 120 "W" as 54 + 54 + 12.
    const Case cases[] = {
        {std::string(300, 'i'), {std::string(230, 'i'), std::string(70, 'i')}},
        {std::string(120, 'W'), {std::string(54, 'W'), std::string(54, 'W'), std::string(12, 'W')}},
        // Broken after the last blank that fits: 88 capitals, where 88 small
        // letters would fit on one line.
        {capitals + " " + capitals + " " + capitals,
         {capitals + " " + "THE QUICK BROWN FOX JUMPS OVER THE LAZY", "DOG " + capitals}},
        // An indented line goes on as far indented.
        {"    Notes: " + slab + " " + slab + " " + slab + " " + slab,
         {"    Notes: " + slab + " " + slab + " Poured the east half of the", "    deck slab " + slab}},
        // A line break of any kind starts a new line; tabs are four blanks.
        {"one\r\ntwo\rthree\nfour\tfive", {"one", "two", "three", "four    five"}},
        {"", {""}},
    };
    // Each case is a one-line document and must read back as a single page whose lines are the
    // expected pieces, in order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string pdf = Bytes("SELECT ks_pdf_document('Wrap', ARRAY[:l::text])", {c.line});
        EXPECT_TRUE(QpdfAccepts(pdf));
        EXPECT_EQ(PdfPageLines(pdf), std::vector<std::vector<std::string>>{c.printed});
    }
}

TEST(ReportDatabase, PdfHeadingsAreBoldAndOpenPagesRatherThanCloseThem) {
    // Page 1 holds 51 lines: a heading as its 51st line opens page 2.
    const std::string pdf = Bytes("SELECT ks_pdf_document('Sections', array_fill('text'::text, ARRAY[50]) "
                                  "|| ARRAY['Second', 'under it'], array_fill(false, ARRAY[50]) || true)");
    EXPECT_TRUE(QpdfAccepts(pdf));
    auto pages = PdfPageLines(pdf);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], std::vector<std::string>(50, "text"));
    // Heading lines read back with "# " in front, which marks the bold font.
    EXPECT_EQ(pages[1], (std::vector<std::string>{"# Second", "under it"}));
    // The heading is set in F2 at 11 points, and F1 at 10 is selected again right after it so that
    // the next line is not bold.
    EXPECT_NE(pdf.find("/F2 11 Tf\n(Second) Tj\n/F1 10 Tf\n"), std::string::npos);
    // The footer counts the pages of the whole document, here two.
    EXPECT_NE(pdf.find("(Page 2 of 2) Tj"), std::string::npos);

    // Nor does the blank line before it open page 2.
    pages = PdfPageLines(Bytes("SELECT ks_pdf_document('Sections', array_fill('text'::text, ARRAY[51]) "
                               "|| ARRAY['', 'Second', 'under it'], array_fill(false, ARRAY[52]) || true)"));
    // The 51 text lines fill page 1. The blank line would be the first line of page 2 and is not
    // printed there, so page 2 begins with the heading.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], std::vector<std::string>(51, "text"));
    EXPECT_EQ(pages[1], (std::vector<std::string>{"# Second", "under it"}));

    // As the document's last line it stays.
    pages = PdfPageLines(Bytes("SELECT ks_pdf_document('Sections', array_fill('text'::text, ARRAY[50]) || 'Last'::text, "
                               "array_fill(false, ARRAY[50]) || true)"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].back(), "# Last");

    // A heading wider than the page goes on bold below (Helvetica-Bold 11).
    const std::string heading = "Heading Heading Heading Heading Heading Heading Heading Heading";
    // Helvetica-Bold widths are 0.722 for H, 0.556 for e and a, 0.611 for d, n and g, and 0.278
    // for i and the blank, so "Heading" is 3.945 em. Eleven words with ten blanks make 46.18 em,
    // or 507.9 points at 11 points, which fits in 512. Twelve words make 554.4 points, so the 19
    // words break after 11, and both pieces keep the "# " mark.
    EXPECT_EQ(PdfPageLines(Bytes("SELECT ks_pdf_document('Sections', ARRAY[:h::text], ARRAY[true])",
                                 {heading + " Heading Heading Heading " + heading})),
              (std::vector<std::vector<std::string>>{{"# " + heading + " Heading Heading Heading", "# " + heading}}));
}

TEST(ReportDatabase, APdfTitleTooWideForThePageIsSetSmaller) {
    // Helvetica-Bold "W" is 0.944 em: 40 of them fit 512 points at 13 points,
    // not at 14; 100 do not fit at 8 and are cut after 66, with "...".
    struct Case {
        int ws;
        std::string title;
    };
    // 40 × 0.944 × 13 = 490.9 points fits, while at 14 points it is 528.6, so 40 "W" drop one size
    // and 10 stay at 14. At 8 points, 66 "W" take 498.4 points and "..." (3 × 0.278 em) adds 6.7,
    // for 505.1. A 67th "W" would reach 512.6, so the cut falls after 66.
    const Case cases[] = {
        {10, "/F2 14 Tf\n50 742 Td\n(" + std::string(10, 'W') + ") Tj"},
        {40, "/F2 13 Tf\n50 742 Td\n(" + std::string(40, 'W') + ") Tj"},
        {100, "/F2 8 Tf\n50 742 Td\n(" + std::string(66, 'W') + "...) Tj"},
    };
    for (const Case& c : cases) {
        // The title is built in the database with repeat(). The array of lines is empty, so only
        // the title is checked. It starts at 50 742 in every case, and only the font size changes.
        const std::string pdf = Bytes("SELECT ks_pdf_document(repeat('W', :n), '{}'::text[])", {c.ws});
        EXPECT_NE(pdf.find(c.title), std::string::npos) << c.ws;
        EXPECT_TRUE(QpdfAccepts(pdf));
    }
}

// Going by what each case expects, kind 1 gives RTF and kind 3 gives HTML. The SQL E'' strings
// carry a real tab, and in the second row a single backslash between a and b.
TEST(ReportDatabase, WordAndHtmlDocumentsEscapeTheirTexts) {
    const std::string rtf = Bytes("SELECT ks_report_document(1, 'T', ARRAY['Caf\u00e9 {x}', ''], "
                                  "ARRAY[E'Key\\tName', E'a\\\\b\\tc'])");
    EXPECT_NE(rtf.find("Caf\\u233? \\{x\\}\\par\n\\par\n\\par\nKey\\tab Name\\par\na\\\\b\\tab c\\par\n}"),
              std::string::npos)
        << rtf;
    const std::string html = Bytes("SELECT ks_report_document(3, 'T', ARRAY['a < b'], "
                                   "ARRAY[E'Key\\tName', E'x & y\\tz'])");
    // In HTML the first row of the table is a header row of th cells and later rows use td. "<"
    // and "&" are written as entities.
    EXPECT_NE(html.find("<p>a &lt; b</p>\n<table border=\"1\">\n<tr><th>Key</th><th>Name</th></tr>\n"
                        "<tr><td>x &amp; y</td><td>z</td></tr>\n</table>"),
              std::string::npos)
        << html;
}

TEST(ReportDatabase, TheChosenItemsAreListedOneToALine) {
    // Employees are named "Last, First": a comma separates no items.
    CleanReportFolder clean(1);
    const std::string name = "2026-03-04-14-05-07-5Employee List.pdf";
    // The parameters, in order, are: user 1, class 301, report PREMP.301, filter "(103,101)", the
    // start and end dates, date option 4, job list type 3, a stamped path in the user's folder,
    // file type 0 and record 0.
    auto result = Sql("EXECUTE PROCEDURE ksSy1_KSAEP_RunMARReport(:UserID, :ReportClass, :ReportName, :PartialRunFilter, "
                      ":StartDate, :EndDate, :DateOption, :JobListType, :ReturnReportFileNameandPath, "
                      ":ReturnReportFileType, :ReportRecordID);",
                      {1, 301, "PREMP.301", "(103,101)", "03/04/2026", "03/04/2026", 4, 3, clean.folder + name, 0, 0});
    // A status of 0 means the run succeeded. On failure the run's message is streamed into the
    // test output.
    ASSERT_EQ(result->FieldByName("ResultStatus").AsInteger(), 0) << result->FieldByName("ResultMessage").AsString();
    const std::vector<std::string> lines = PdfPageLines(FileBytes(clean.folder + name)).at(0);
    ASSERT_GE(lines.size(), 7u);
    // The fifth to seventh printed lines are "Items:" and then one chosen employee per line,
    // indented four blanks, with "Alvarez, Maria" kept whole.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 7),
              (std::vector<std::string>{"Items:", "    Alvarez, Maria", "    Chen, Wei"}));
}

TEST(ReportDatabase, AReportFileOfANameThatExistsIsNeverReplaced) {
    CleanReportFolder clean(1);
    const std::string name = "2026-03-04-14-05-07-5Customer List.pdf";
    const auto run = [&](const std::string& procedure, int reportClass, const std::string& report,
                         const std::string& filter) {
        return Sql("EXECUTE PROCEDURE " + procedure + "(:UserID, :ReportClass, :ReportName, :PartialRunFilter, "
                   ":StartDate, :EndDate, :DateOption, :JobListType, :ReturnReportFileNameandPath, "
                   ":ReturnReportFileType, :ReportRecordID);",
                   {1, reportClass, report, filter, "03/04/2026", "03/04/2026", 4, 3, clean.folder + name, 0, 0});
    };
    // The first run writes the file, and its bytes are kept to compare after the refused runs.
    auto first = run("ksSy1_KSAEP_RunMARReport", 101, "ARCUST.101", "");
    ASSERT_EQ(first->FieldByName("ResultStatus").AsInteger(), 0) << first->FieldByName("ResultMessage").AsString();
    const std::string written = FileBytes(clean.folder + name);
    ASSERT_TRUE(QpdfAccepts(written));

    // Both procedures, the general one and the daily report one, are sent the same existing path.
    // Each must refuse with status -1 and the same message.
    for (const bool dailyReport : {false, true}) {
        auto again = dailyReport ? run("ksm_RunMarReport_DRPMID", 401, "PMMTG1.401", "(1001)")
                                 : run("ksSy1_KSAEP_RunMARReport", 101, "ARCUST.101", "");
        EXPECT_EQ(again->FieldByName("ResultStatus").AsInteger(), -1);
        EXPECT_EQ(again->FieldByName("ResultMessage").AsString(),
                  "The report file could not be written: a file named " + name + " exists already");
    }
    // The refusals must leave the file byte for byte as the first run wrote it.
    EXPECT_EQ(FileBytes(clean.folder + name), written);
}

TEST(ReportDatabase, ReportFilePathsOutsideTheUsersReportFolderAreRefused) {
    // Each path is expected to be refused. An accepted path would be absolute and inside user 1's
    // own reports folder, with no "." or ".." parts, a time stamp followed by a name, and a report
    // file type.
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
        // The function is expected to answer false for each path rather than raise an error.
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
    // Dates are written mm/dd/yyyy: "3/4/2026" lacks the leading zeros, and 04/31/2026 names a day
    // April does not have. A filter must be a list in parentheses; it is malformed without them,
    // with a trailing comma, or with text after the closing parenthesis. PRCERT.303, whose
    // generator offers no items, refuses even a well-formed list. Keys of no customer ('V100',
    // 'S2001') get their own message.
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
        // Every case must fail with status -1 and exactly its message. The path without a time
        // stamp is sent only to the case that expects the path refusal; the others get a stamped,
        // named path.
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
    // This is the smallest PMID among company 2's daily reports. A daily report that exists but
    // belongs to another company must read as "Daily report not found".
    const int otherCompanys = SqlInt("SELECT min(PMID) FROM daily_reports WHERE CompanyNumber = 2");
    // Appended: GCC 12 warns of `"(" + std::string` in a release build (-Wrestrict).
    std::string otherFilter = "(";
    otherFilter += std::to_string(otherCompanys);
    otherFilter += ")";
    struct Case {
        int user, reportClass;
        std::string reportName, filter, date;
        int fileType;
        std::string message;
    };
    // Only class 401, report PMMTG1.401 and file type 0 run here, and the filter must name exactly
    // one number in parentheses.
    const Case cases[] = {
        {999, 401, "PMMTG1.401", "(1001)", "03/04/2026", 0, "Unknown user"},
        {1, 101, "PMMTG1.401", "(1001)", "03/04/2026", 0, "Only the daily report PDF (PMMTG1.401) runs here"},
        {1, 401, "ARCUST.101", "(1001)", "03/04/2026", 0, "Only the daily report PDF (PMMTG1.401) runs here"},
        {1, 401, "PMMTG1.401", "(1001)", "03/04/2026", 3, "Only the daily report PDF (PMMTG1.401) runs here"},
        {1, 401, "PMMTG1.401", "(1001,1002)", "03/04/2026", 0, "Malformed item filter"},
        {1, 401, "PMMTG1.401", "1001", "03/04/2026", 0, "Malformed item filter"},
        {1, 401, "PMMTG1.401", "(1001)", "04/31/2026", 0, "Report dates must be valid dates written mm/dd/yyyy"},
        {1, 401, "PMMTG1.401", otherFilter, "03/04/2026", 0, "Daily report not found"},
        {1, 401, "PMMTG1.401", "(1001)", "03/04/2026", 0, "Report file path refused"},
    };
    for (const Case& c : cases) {
        // The one date is sent as both start and end. The path has no time stamp, so it is refused
        // in the last case, whose other values all pass.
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
