// The materials section of a daily report.
#include <gtest/gtest.h>

#include "fieldreports/MaterialFormU.h"
#include "fieldreports/MaterialListingFormU.h"
#include "tests/pages/SectionTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Inserts one material row with fixed units 12.5, cost 3.25 and unit LF, and returns its RecID
// through RETURNING. The category goes through CAST(... AS numeric), so a fractional value such as
// 7.5 is stored as given and not cut to an integer.
int AddMaterial(int pmid, const TVariant& category, const std::string& description, const std::string& notes = "") {
    return SqlInt(
        "INSERT INTO daily_report_materials (PMID, Category, MaterialsDesc, Units, CostPerUnit, UnitOfMeasure, Notes) "
        "VALUES (:pmid, CAST(:category AS numeric), :description, 12.5, 3.25, 'LF', :notes) RETURNING RecID",
        {pmid, category, description, notes});
}

// Counts every row of the report, whatever its category. The tests use it to confirm that a failed
// save wrote nothing, or that a delete did or did not remove a row.
int MaterialCount(int pmid) {
    return SqlInt("SELECT count(*) FROM daily_report_materials WHERE PMID = :pmid", {pmid});
}

// A recNo of 0 opens an empty form whose save inserts a new row. A stored RecID loads that row.
TMaterialForm* OpenRecord(TWebTestDriver& d, int pmid, int recNo, const std::string& job = "2305") {
    return OpenPage<TMaterialForm>(d, job, pmid, recNo, kSectionWorkDate);
}

TEST(MaterialListing, SmallTextIsTheCategoryMatchedAsAWholeNumber) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    // The description holds markup, which the listing must show escaped as &lt;b&gt;…, not as a
    // bold element.
    const int framing = AddMaterial(pmid, 2, "<b>x</b>");
    // Category 5 has no name in the listing, so its small text is empty.
    const int unknown = AddMaterial(pmid, 5, "Pipe");
    // Millwork is stored as 7.5, but the listing rounds the category to 8 before it looks up a
    // name, so this row's small text stays empty too.
    const int millwork = AddMaterial(pmid, 7.5, "Trim");  // 7.5 is looked up as 8
    auto* listing = OpenPage<TMaterialsListingForm>(d, std::string("2305"), pmid, kSectionWorkDate);
    EXPECT_EQ(listing->PageTitle->Caption, "Material List");
    EXPECT_EQ(listing->IWTitle->Caption, "TMaterialsListingForm");
    // The items follow three lines: a blank line, the "pending" heading and the job and work-date
    // line.
    EXPECT_EQ(listing->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{
                  "",
                  " <div id=\"main\">All Pending Materials Records</div>",
                  " <div id=\"main\">Job:+2305 Work Date:3/4/2026</div><br>",
                  "<ul>",
                  Item("&lt;b&gt;x&lt;/b&gt;", framing, "Framing"),
                  Item("Pipe", unknown, ""),
                  Item("Trim", millwork, ""),
                  "</ul>",
              }));
}

TEST(MaterialRecord, ValidationShowsItsMessagesTogether) {
    struct Case {
        std::string description, units, cost;
        bool category;
        std::string alert;
    };
    // A description of a single space counts as no description. Each number message ends in \r\n
    // and they are joined in field order. The category message has no \r\n and appears alone,
    // because only its case leaves the other fields valid.
    const Case cases[] = {
        {" ", "", "", true,
         "You must describe the material\r\nUnits must be a number\r\nCost per unit must be a number\r\n"},
        {"Rebar", "ten", "4", true, "Units must be a number\r\n"},
        // What a browser without the page's script may send.
        {"Rebar", "12ab-1c2.3,4x", "4", true, "Units must be a number\r\n"},
        {"Rebar", "10", "4,5", true, "Cost per unit must be a number\r\n"},
        {"Rebar", "10", "4", false, "Category is required"},
    };
    // One sign-in and one report serve every case, so the final count proves that no case wrote a
    // row.
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    for (const Case& c : cases) {
        // The record page is reopened for each case, so no input carries over from the case
        // before.
        auto* page = OpenRecord(d, pmid, 0);
        if (c.category) d.Select("cbxCategory", "Concrete");
        d.Select("UnitOfMeasureCB", "EA");
        d.Set("edtMaterial", c.description);
        d.Set("UnitsEdit", c.units);
        d.Set("CostPerUnitEdit", c.cost);
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), (std::vector<std::string>{c.alert})) << c.description << c.units << c.cost;
        // A failed save keeps the same page object active rather than going to the listing.
        EXPECT_EQ(d.ActivePage(), page);
    }
    EXPECT_EQ(MaterialCount(pmid), 0);
}

TEST(MaterialRecord, NewMaterialIsWrittenWithNumbersAndListed) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    auto* page = OpenRecord(d, pmid, 0);
    // Combo items are "value=name" pairs; the value is what ends up in the Category column.
    EXPECT_EQ(page->cbxCategory->Items[0], "1=Concrete");
    d.Select("cbxCategory", "Millwork");
    d.Set("edtMaterial", "Joe's oak trim");
    d.Set("UnitsEdit", "12.50");
    d.Set("CostPerUnitEdit", "3");
    d.Select("UnitOfMeasureCB", "LF");
    d.Click("SaveBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TMaterialsListingForm>(), nullptr);
    auto row = Sql("SELECT * FROM daily_report_materials WHERE PMID = :pmid", {pmid});
    ASSERT_EQ(row->RecordCount(), 1);
    // Millwork's value is fractional, and "12.50" is stored as the number 12.5.
    EXPECT_EQ(row->FieldByName("Category").AsString(), "7.5");
    EXPECT_EQ(row->FieldByName("MaterialsDesc").AsString(), "Joe's oak trim");
    EXPECT_EQ(row->FieldByName("Units").AsFloat(), 12.5);
    EXPECT_EQ(row->FieldByName("CostPerUnit").AsFloat(), 3);
    EXPECT_EQ(row->FieldByName("UnitOfMeasure").AsString(), "LF");
}

TEST(MaterialRecord, AStoredMaterialLoadsAndKeepsItsTextsOverTwoSaves) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    const int recID = AddMaterial(pmid, 4, "It's wire", "It's coiled");
    // Two unchanged saves in a row check that the apostrophes, and the notes, which the page does
    // not show, survive each load and write.
    for (int save = 0; save < 2; ++save) {
        auto* page = OpenRecord(d, pmid, recID);
        EXPECT_EQ(page->cbxCategory->Text(), "4=Electrical");
        EXPECT_EQ(page->edtMaterial->Text, "It's wire");
        EXPECT_EQ(page->UnitsEdit->Text, "12.5");
        EXPECT_EQ(page->CostPerUnitEdit->Text, "3.25");
        EXPECT_EQ(page->UnitOfMeasureCB->Text(), "LF");
        d.Click("SaveBtn");
        EXPECT_TRUE(d.Alerts().empty());
        ASSERT_NE(d.Page<TMaterialsListingForm>(), nullptr);
    }
    auto row = Sql("SELECT * FROM daily_report_materials WHERE RecID = :id", {recID});
    EXPECT_EQ(row->FieldByName("MaterialsDesc").AsString(), "It's wire");
    EXPECT_EQ(row->FieldByName("Notes").AsString(), "It's coiled");

    // The delete runs from a freshly opened record and returns to the listing.
    OpenRecord(d, pmid, recID);
    d.Action("deleteButton");
    ASSERT_NE(d.Page<TMaterialsListingForm>(), nullptr);
    EXPECT_EQ(MaterialCount(pmid), 0);
}

TEST(MaterialRecord, AnotherCompanysMaterialIsNeitherShownNorChanged) {
    TWebTestDriver d;
    SignIn(d, "demo");
    // The record opened here lies outside the demo sign-in's reach. The page must alert, leave its
    // fields empty and ignore the delete, so the row stays.
    const int foreign = NewReport("SB-100", 8, 2);
    const int recID = AddMaterial(foreign, 1, "Grout");
    auto* page = OpenRecord(d, foreign, recID, "SB-100");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Record not found"}));
    EXPECT_EQ(page->edtMaterial->Text, "");
    d.Action("deleteButton");
    EXPECT_EQ(MaterialCount(foreign), 1);
}

}  // namespace
}  // namespace ks
