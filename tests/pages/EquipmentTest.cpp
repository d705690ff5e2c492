// The equipment section of a daily report: its listing, the two screen
// layouts of the record page, and the carry-over of a duplicated report.
#include <gtest/gtest.h>

#include "fieldreports/EquipmentFormU.h"
#include "fieldreports/EquipmentListingFormU.h"
#include "tests/pages/SectionTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// A stored equipment record of the category layout unless a phase is given.
int AddEquipment(int pmid, const std::string& equipment, const std::string& description, double phase = 0,
                 int transType = 0, const std::string& notes = "") {
    // Every stored row gets Category 2, 7.5 units at 95 per 'HR', so listing items show "7.5" and
    // an opened record shows those values. The RecID comes back through RETURNING, so tests can
    // open the record or post it as a listing word. Phase 0 is also what a category-layout save
    // writes.
    return SqlInt(
        "INSERT INTO daily_report_equipment (PMID, Category, EquipmentID, EquipDesc, UnitsUsed, RatePerUnit, "
        "UnitOfMeasure, Phase, TransType, Notes) "
        "VALUES (:pmid, 2, :equipment, :description, 7.5, 95, 'HR', :phase, :trans, :notes) RETURNING RecID",
        {pmid, equipment, description, phase, transType, notes});
}

// Counts the report's rows. A zero after a refused save shows nothing was written, and a zero
// after a delete shows the row is gone.
int EquipmentCount(int pmid) {
    return SqlInt("SELECT count(*) FROM daily_report_equipment WHERE PMID = :pmid", {pmid});
}

// Record number 0 opens an empty record: the layout test opens 0 and its save inserts exactly one
// row. The job defaults to "2305" and the date is always kSectionWorkDate.
TEquipmentForm* OpenRecord(TWebTestDriver& d, int pmid, int recNo, const std::string& job = "2305") {
    return OpenPage<TEquipmentForm>(d, job, pmid, recNo, kSectionWorkDate);
}

// Chooses an equipment number as the browser does: the list's change fills
// in the description.
void ChooseEquipment(TWebTestDriver& d, const std::string& item) {
    // A selection alone leaves the description empty. The validation case "-" selects without the
    // event and is told "You must enter the equipment".
    d.Select("EquipmentNoCB", item);
    // Posting the list's change event is what lets the page fill EquipmentEdit from the chosen
    // number.
    d.Async("EquipmentNoCB", "change");
}

// A user of the demo company without a settings row of its own.
void EnsureUserWithoutSettings() {
    // ON CONFLICT DO NOTHING lets every run and every call insert the user at most once. No
    // settings row is written, so the record page falls back to the category layout with the job's
    // phases.
    SqlExec(
        "INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess) "
        "VALUES ('Equipment Defaults User', 1, 'equipdefaults', crypt('demo', gen_salt('bf', 4)), true) "
        "ON CONFLICT (CompanyNumber, LoginID) DO NOTHING");
}

// The listing shows its records in insertion order and escapes both the job and each description,
// because both end up inside HTML.
TEST(EquipmentListing, ListsDescriptionAndUnitsUnderItsOwnHeaderLines) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    // The description "<b>x</b>" must appear as &lt;b&gt;x&lt;/b&gt; in its item.
    const int generator = AddEquipment(pmid, "G5", "<b>x</b>");
    const int truck = AddEquipment(pmid, "T200", "Flatbed Truck");
    // The job is passed with markup of its own, so the second header line proves it is escaped
    // too.
    auto* listing = OpenPage<TEquipmentListingForm>(d, std::string("<b>2305</b>"), pmid, kSectionWorkDate);
    EXPECT_EQ(listing->PageTitle->Caption, "Equipment List");
    // The expected lines are two header divs, then a list with one Item per record, carrying its
    // RecID and the 7.5 units AddEquipment stored.
    EXPECT_EQ(listing->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{
                  " <div id=\"main\">All Pending Equipment Records</div>",
                  " <div id=\"main\">Job: &lt;b&gt;2305&lt;/b&gt;, Work Date: 3/4/2026</div><br>",
                  "<ul>",
                  Item("&lt;b&gt;x&lt;/b&gt;", generator, "7.5"),
                  Item("Flatbed Truck", truck, "7.5"),
                  "</ul>",
              }));

    // Posting the truck's RecID as a word opens that record. Its description, stored as "Flatbed
    // Truck", fills EquipmentEdit.
    d.Action(std::to_string(truck));
    auto* page = d.Page<TEquipmentForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EquipmentEdit->Text, "Flatbed Truck");
}

// The screen format decides the rows, the units label, the phase check and
// what a new record writes for unit of measure, phase and type.
TEST(EquipmentRecord, TheScreenFormatChoosesTheLayout) {
    // The phases list holds "value=text" lines in the order offered. writtenUnitOfMeasure is what
    // the saved row holds: "" when none was chosen, "HR" when chosen, and "-1" in the phase
    // layout.
    struct Case {
        std::string login;
        bool phaseLayout;
        std::string unitsLabel;
        std::vector<std::string> phases;  // as offered
        std::string unitOfMeasure;        // chosen, "" for none
        std::string writtenUnitOfMeasure;
        double writtenPhase;
    };
    // This must run before the no-settings login below can sign in.
    EnsureUserWithoutSettings();
    // The three logins cover no settings row (category layout), format 0 (category layout with the
    // company's full phase list, 12.5 first) and format 1 (phase layout with the job's two
    // phases).
    const Case cases[] = {
        // No settings row: category layout, the job's phases.
        {"equipdefaults", false, "Hours Used", {"100=General Conditions", "400=Masonry"}, "", "", 0},
        // Format 0 with the company's phase list.
        {"demo", false, "Hours Used", {"12.5=Framing", "100=General Conditions", "200=Site Work", "300=Concrete",
                                       "400=Masonry", "610.25=Finish Carpentry", "900=Electrical"}, "HR", "HR", 0},
        // Format 1: the phase layout with the job's phases.
        {"foreman", true, "Units Used", {"100=General Conditions", "400=Masonry"}, "", "-1", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        TWebTestDriver d;
        SignIn(d, c.login);
        const int pmid = NewReport();
        // Record 0 is a new record. Opening it raises no alert and leaves the page title empty.
        auto* page = OpenRecord(d, pmid, 0);
        EXPECT_TRUE(d.Alerts().empty());
        EXPECT_EQ(page->PageTitle->Caption, "");
        EXPECT_EQ(page->IWTitle->Caption, "TEquipmentForm");
        EXPECT_EQ(page->UnitsUsedLabel->Caption, c.unitsLabel);
        EXPECT_EQ(page->IWPhase->Items.Lines(), c.phases);
        // The category, rate and unit-of-measure rows are visible exactly when the phase row is
        // not.
        EXPECT_EQ(page->IWCategoryRegion->Visible, !c.phaseLayout);
        EXPECT_EQ(page->IWRateRegion->Visible, !c.phaseLayout);
        EXPECT_EQ(page->IWUOMREgion->Visible, !c.phaseLayout);
        EXPECT_EQ(page->IWPhaseRegion->Visible, c.phaseLayout);
        // Hidden rows stay in the page, unseen.
        EXPECT_EQ(d.ControlHtml("IWPhaseRegion").find("display:none") == std::string::npos, c.phaseLayout);

        // "Flatbed Truck" resolves to equipment number T200, which is checked on the saved row.
        ChooseEquipment(d, "Flatbed Truck");
        d.Set("UnitsUsedEdit", "6.5");
        // A category is chosen only where its row is shown. The category layout's save then writes
        // Category "2".
        if (!c.phaseLayout) d.Select("CategoryCb", "Framing");
        // Only the demo case picks a unit of measure. The no-settings case leaves it unchosen and
        // writes "".
        if (!c.unitOfMeasure.empty()) d.Select("UnitOfMeasureCB", c.unitOfMeasure);
        d.Click("SaveBtn");
        // The phase layout refuses a save without a phase. The page stays, nothing is written, and
        // choosing Masonry then lets the second save store phase 400.
        if (c.phaseLayout) {
            EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"A value must be selected for Phase\r\n"}));
            EXPECT_EQ(d.ActivePage(), page);
            EXPECT_EQ(EquipmentCount(pmid), 0);
            d.Select("IWPhase", "Masonry");
            d.Click("SaveBtn");
        }
        EXPECT_TRUE(d.Alerts().empty());
        // A successful save moves on to the equipment listing.
        ASSERT_NE(d.Page<TEquipmentListingForm>(), nullptr);
        auto row = Sql("SELECT * FROM daily_report_equipment WHERE PMID = :pmid", {pmid});
        ASSERT_EQ(row->RecordCount(), 1);
        EXPECT_EQ(row->FieldByName("EquipmentID").AsString(), "T200");
        EXPECT_EQ(row->FieldByName("EquipDesc").AsString(), "Flatbed Truck");
        EXPECT_EQ(row->FieldByName("UnitsUsed").AsFloat(), 6.5);
        // The phase layout leaves Category empty, and the category layout stores the chosen
        // Framing as "2".
        EXPECT_EQ(row->FieldByName("Category").AsString(), c.phaseLayout ? "" : "2");
        EXPECT_EQ(row->FieldByName("UnitOfMeasure").AsString(), c.writtenUnitOfMeasure);
        // Both category layouts write phase 0, even when a phase list is offered. The phase layout
        // writes 400 from Masonry.
        EXPECT_EQ(row->FieldByName("Phase").AsFloat(), c.writtenPhase);
        EXPECT_EQ(row->FieldByName("TransType").AsInteger(), 0);
    }
}

TEST(EquipmentRecord, EquipmentListsFollowTheUsersSettingAndFillTheDescription) {
    struct Case {
        std::string login;
        std::vector<std::string> offered;
    };
    // The demo user is offered only the job's library equipment. The foreman is offered every
    // active piece of the company, ordered by number.
    const Case cases[] = {
        // Listed by job: only the library's equipment.
        {"demo", {"G5=Generator", "T200=Flatbed Truck"}},
        // Every active piece of the company, by number.
        {"foreman",
         {"C30=Crane", "EX10=Excavator", "G5=Generator", "L20=Wheel Loader", "T100=Truck", "T200=Flatbed Truck"}},
    };
    for (const Case& c : cases) {
        TWebTestDriver d;
        SignIn(d, c.login);
        auto* page = OpenRecord(d, NewReport(), 0);
        // Each offered line reads "number=description", and the list must match exactly, order
        // included.
        EXPECT_EQ(page->EquipmentNoCB->Items.Lines(), c.offered) << c.login;
        // Generator is in both lists, so the same choice fills the description for either login.
        ChooseEquipment(d, "Generator");
        EXPECT_EQ(page->EquipmentEdit->Text, "Generator");
        // Posting "-1" means no selection. Its change event empties the description again.
        d.Set("EquipmentNoCB", "-1");
        d.Async("EquipmentNoCB", "change");
        EXPECT_EQ(page->EquipmentEdit->Text, "");
        // The description is what cannot be typed in.
        EXPECT_NE(d.ControlHtml("EquipmentEdit").find(" readonly"), std::string::npos);
    }
}

TEST(EquipmentRecord, ValidationAndTheProceduresRefusals) {
    struct Case {
        std::string equipment, units, rate;
        std::string alert;
    };
    // Page checks that run together end in "\r\n" and share one alert string. The equipment-number
    // check stops before the others, and the database's rate refusal carries no line end.
    const Case cases[] = {
        {"", "", "", "Equipment # is required"},
        // A number without the description it fills in.
        {"-", "", "", "You must enter the equipment\r\nUnits used must be a number\r\n"},
        {"Generator", "six", "", "Units used must be a number\r\n"},
        // What a browser without the page's script may send.
        {"Generator", "12ab-1c2.3,4x", "", "Units used must be a number\r\n"},
        // The rate is not checked by the page; the database refuses it.
        {"Generator", "6", "abc", "Rate / Unit must be a number"},
    };
    // One report and one signed-in driver serve every case. Each case reopens a fresh record page.
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    for (const Case& c : cases) {
        auto* page = OpenRecord(d, pmid, 0);
        // "-" selects a number without posting the change event, so the description stays empty
        // and both messages appear in one alert.
        if (c.equipment == "-") {
            d.Select("EquipmentNoCB", "Generator");
        } else if (!c.equipment.empty()) {
            ChooseEquipment(d, c.equipment);
        }
        // An empty or non-numeric units text fails the number check. In the first case the missing
        // equipment number stops the save before this check is reached.
        d.Set("UnitsUsedEdit", c.units);
        d.Set("CostPerUnitEdit", c.rate);
        d.Click("SaveBtn");
        // Exactly one alert string is expected per case.
        EXPECT_EQ(d.Alerts(), (std::vector<std::string>{c.alert})) << c.equipment << c.units << c.rate;
        EXPECT_EQ(d.ActivePage(), page);
    }
    // No refused save left a row, including the one the database refused over the rate.
    EXPECT_EQ(EquipmentCount(pmid), 0);
}

// Opening a record through another report's PMID still edits it on the report it belongs to, and
// two saves keep everything the page shows or holds.
TEST(EquipmentRecord, AStoredRecordKeepsItsTextsPhaseAndTypeOverTwoSavesOnItsOwnReport) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    const int other = NewReport();
    // The apostrophes in the description and notes test escaping in the listing and quoting on
    // save. Phase 610.25 and TransType 2 are kept, although the demo user's category layout shows
    // no phase.
    const int recID = AddEquipment(pmid, "G5", "It's the generator", 610.25, 2, "It's loud");
    for (int save = 0; save < 2; ++save) {
        // Opened from another report's listing, the record goes on with its own.
        auto* page = OpenRecord(d, other, recID);
        EXPECT_TRUE(d.Alerts().empty());
        // The stored Category 2 is shown as the list line "2=Framing".
        EXPECT_EQ(page->CategoryCb->Text(), "2=Framing");
        EXPECT_EQ(page->EquipmentNoCB->Text(), "G5=Generator");
        EXPECT_EQ(page->EquipmentEdit->Text, "It's the generator");
        EXPECT_EQ(page->UnitsUsedEdit->Text, "7.5");
        EXPECT_EQ(page->CostPerUnitEdit->Text, "95");
        EXPECT_EQ(page->UnitOfMeasureCB->Text(), "HR");
        // The memo's text ends with a line break that the stored notes do not have.
        EXPECT_EQ(page->NotesMemo->Lines.Text(), "It's loud\r\n");
        d.Click("SaveBtn");
        EXPECT_TRUE(d.Alerts().empty());
        auto* listing = d.Page<TEquipmentListingForm>();
        ASSERT_NE(listing, nullptr);
        EXPECT_EQ(listing->HTMLContainer->Lines[3], Item("It&#39;s the generator", recID, "7.5"));
    }
    auto row = Sql("SELECT * FROM daily_report_equipment WHERE RecID = :id", {recID});
    EXPECT_EQ(row->FieldByName("PMID").AsInteger(), pmid);
    EXPECT_EQ(row->FieldByName("EquipDesc").AsString(), "It's the generator");
    EXPECT_EQ(row->FieldByName("Notes").AsString(), "It's loud");
    EXPECT_EQ(row->FieldByName("Phase").AsFloat(), 610.25);
    EXPECT_EQ(row->FieldByName("TransType").AsInteger(), 2);
    // Saving from the other report moved nothing onto it.
    EXPECT_EQ(EquipmentCount(other), 0);

    OpenRecord(d, other, recID);
    // deleteButton removes the record from its own report and returns to a listing.
    d.Action("deleteButton");
    ASSERT_NE(d.Page<TEquipmentListingForm>(), nullptr);
    EXPECT_EQ(EquipmentCount(pmid), 0);
}

TEST(EquipmentRecord, ARecordWhoseEquipmentIsNoLongerOfferedMustGetOne) {
    TWebTestDriver d;
    SignIn(d, "foreman");
    const int pmid = NewReport();
    // R01 is not in the foreman's offered equipment, so the list can show no selection for it
    // while the description keeps the stored text.
    const int recID = AddEquipment(pmid, "R01", "Roller (sold)", 400);
    auto* page = OpenRecord(d, pmid, recID);
    EXPECT_EQ(page->EquipmentEdit->Text, "Roller (sold)");
    EXPECT_EQ(page->EquipmentNoCB->ItemIndex, -1);
    // The foreman's phase layout shows the stored phase 400 as Masonry.
    EXPECT_EQ(page->IWPhase->Text(), "400=Masonry");
    // A stored description without a chosen number is refused like an empty record.
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Equipment # is required"}));
    // Choosing Wheel Loader writes its number L20 and its description over the old pair.
    ChooseEquipment(d, "Wheel Loader");
    d.Click("SaveBtn");
    ASSERT_NE(d.Page<TEquipmentListingForm>(), nullptr);
    auto row = Sql("SELECT EquipmentID, EquipDesc FROM daily_report_equipment WHERE RecID = :id", {recID});
    EXPECT_EQ(row->Fields(0).AsString(), "L20");
    EXPECT_EQ(row->Fields(1).AsString(), "Wheel Loader");
}

TEST(EquipmentRecord, AnotherCompanysRecordIsNeitherShownNorChanged) {
    TWebTestDriver d;
    SignIn(d, "demo");
    // The demo user cannot reach this report: opening its record alerts "Record not found" and
    // shows an empty description.
    const int foreign = NewReport("SB-100", 8, 2);
    const int recID = AddEquipment(foreign, "T100", "Pickup Truck");
    auto* page = OpenRecord(d, foreign, recID);
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Record not found"}));
    EXPECT_EQ(page->EquipmentEdit->Text, "");
    // Even with equipment and units filled, the save is refused, because the report cannot be
    // found for this user.
    ChooseEquipment(d, "Generator");
    d.Set("UnitsUsedEdit", "1");
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Daily report not found"}));
    // The refused delete goes back to a listing that cannot reach the report either.
    d.Action("deleteButton");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Record not found", "Daily report not found"}));
    // Neither the save nor the delete touched the stored row.
    auto row = Sql("SELECT EquipDesc FROM daily_report_equipment WHERE RecID = :id", {recID});
    EXPECT_EQ(row->Fields(0).AsString(), "Pickup Truck");
}

TEST(EquipmentDuplicate, ADuplicatedReportCarriesTheEquipmentOver) {
    // Each row's columns are joined with '|' and the rows with ';' in RecID order, so one string
    // compares all values and their order.
    const std::string columns =
        "string_agg(concat_ws('|', Category, EquipmentID, EquipDesc, UnitsUsed, RatePerUnit, UnitOfMeasure, Phase, "
        "TransType, Notes), ';' ORDER BY RecID)";
    // The source report, for job 2410 of company 1 dated 2032-05-03, is inserted directly and its
    // PMID returned.
    const int source = SqlInt(
        "INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
        "VALUES (1, '2410', DATE '2032-05-03', 1) RETURNING PMID");
    // The first record carries a phase, a type and notes. The second takes AddEquipment's
    // defaults, so both shapes must carry over.
    AddEquipment(source, "EX10", "Excavator", 200, 1, "Trenching.");
    AddEquipment(source, "T200", "Flatbed Truck");
    // The procedure copies company 1's job 2410 report to 5/4/2032. Its ResultStatus is read as
    // the new report's PMID.
    const int copy = SqlInt("SELECT ResultStatus FROM ksm_DailyReport_Duplicate(1, '2410', '5/4/2032', '', '')");
    ASSERT_GT(copy, source);
    const auto of = [&](int pmid) {
        return Sql("SELECT " + columns + " FROM daily_report_equipment WHERE PMID = :pmid", {pmid})->Fields(0).AsString();
    };
    EXPECT_EQ(of(copy), of(source));
    // Equal strings alone would also hold for two empty reports. The count shows both records were
    // copied.
    EXPECT_EQ(EquipmentCount(copy), 2);
}

}  // namespace
}  // namespace ks
