// Two people editing one record: a section record, a crew, a reopened time
// card and the texts of a daily report saved by one session while another
// has it open. The second save writes nothing and says so; a write that
// meets the other save in flight (the row locked until the other commits)
// ends the same way, and of two saves at one instant exactly one is stored.
#include <gtest/gtest.h>

#include <functional>

#include "core/RecordSave.h"
#include "fieldreports/CrewEditFormU.h"
#include "fieldreports/CrewListingFormU.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportListingFormU.h"
#include "fieldreports/MaterialFormU.h"
#include "fieldreports/MaterialListingFormU.h"
#include "fieldreports/EquipmentFormU.h"
#include "fieldreports/ProductionUnitFormU.h"
#include "fieldreports/VisitorFormU.h"
#include "fieldreports/WeatherFormU.h"
#include "fieldreports/WorkForceFormU.h"
#include "tests/pages/SectionTestSupport.h"
#include "tests/pages/TwoEditorsSupport.h"
#include "timecards/QuickTimeCardFormU.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

const std::vector<std::string> kChanged = {kRecordChanged};
const std::vector<std::string> kSaved = {"Record successfully saved"};

int AddMaterial(int pmid, const std::string& description) {
    return SqlInt(
        "INSERT INTO daily_report_materials (PMID, Category, MaterialsDesc, Units, CostPerUnit, UnitOfMeasure, Notes) "
        "VALUES (:pmid, 4, :description, 12.5, 3.25, 'LF', '') RETURNING RecID",
        {pmid, description});
}

std::string Material(int recID) {
    return Sql("SELECT MaterialsDesc || '|' || Units || '|' || Notes FROM daily_report_materials WHERE RecID = :id",
               {recID})
        ->Fields(0)
        .AsString();
}

TMaterialForm* OpenMaterial(TWebTestDriver& d, int pmid, int recID) {
    return OpenPage<TMaterialForm>(d, std::string("2305"), pmid, recID, kSectionWorkDate);
}

TEST(TwoEditors, ASectionRecordSavedMeanwhileIsNotOverwritten) {
    const int pmid = NewReport();
    const int recID = AddMaterial(pmid, "Copper wire");
    TWebTestDriver first, second;
    SignIn(first, "demo");
    SignIn(second, "demo");
    auto* page = OpenMaterial(first, pmid, recID);
    OpenMaterial(second, pmid, recID);

    second.Set("edtMaterial", "Aluminium wire");
    second.Click("SaveBtn");
    EXPECT_TRUE(second.Alerts().empty());
    EXPECT_NE(second.Page<TMaterialsListingForm>(), nullptr);

    // The first save would silently undo the second: it writes nothing.
    first.Set("UnitsEdit", "20");
    first.Click("SaveBtn");
    EXPECT_EQ(first.Alerts(), kChanged);
    EXPECT_EQ(first.ActivePage(), page);
    EXPECT_EQ(Material(recID), "Aluminium wire|12.5|");

    // Opened again, it shows the change and saves.
    page = OpenMaterial(first, pmid, recID);
    EXPECT_EQ(page->edtMaterial->Text, "Aluminium wire");
    first.Set("UnitsEdit", "20");
    first.Click("SaveBtn");
    EXPECT_TRUE(first.Alerts().empty());
    EXPECT_EQ(Material(recID), "Aluminium wire|20|");

    // A new record is written as always.
    OpenMaterial(first, pmid, 0);
    first.Select("cbxCategory", "Concrete");
    first.Select("UnitOfMeasureCB", "EA");
    first.Set("edtMaterial", "Rebar");
    first.Set("UnitsEdit", "3");
    first.Set("CostPerUnitEdit", "4");
    first.Click("SaveBtn");
    EXPECT_TRUE(first.Alerts().empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_materials WHERE PMID = :p", {pmid}), 2);
}

TEST(TwoEditors, ASectionWriteThatMeetsAnotherSaveInFlightIsNotStored) {
    const int pmid = NewReport();
    const int recID = AddMaterial(pmid, "Copper wire");
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* page = OpenMaterial(d, pmid, recID);
    d.Set("UnitsEdit", "20");
    // The other save has not committed when this one reads the record: the
    // record reads unchanged, and the write meets the other's change.
    TSaveInFlight other("UPDATE daily_report_materials SET Notes = 'theirs' WHERE RecID = :id", {recID});
    SaveAgainstInFlight(other, "ksm_DailyReportMaterialRecord_Write", [&] { d.Click("SaveBtn"); });
    EXPECT_EQ(d.Alerts(), kChanged);
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(Material(recID), "Copper wire|12.5|theirs");
    EXPECT_FALSE(UserSessionOf(d)->FDConnection->InTransaction());
}

// A card of a job of its own, as the report's time card list reopens it.
struct TReopenedCard {
    TReopenedCard() {
        job = "TWO-" + std::to_string(SqlInt("SELECT floor(random() * 1000000000)::integer"));
        SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc) VALUES (1, :job, 'Two editors')", {job});
        SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) VALUES (1, :job, 12.5, 'Framing')",
                {job});
        pmid = NewReport(job);
        recID = SqlInt(
            "INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, StartTime, EndTime, Job, "
            "Phase, Notes) VALUES (1, :pmid, DATE '2026-03-04', '102', 1, 8.5, TIMESTAMP '2026-03-04 08:00', "
            "TIMESTAMP '2026-03-04 16:30', :job, 12.5, 'first') RETURNING RecID",
            {pmid, job});
    }
    ~TReopenedCard() { SqlExec("DELETE FROM daily_reports WHERE Job = :job", {job}); }
    TQuickTimeCardForm* Open(TWebTestDriver& d) const {
        TApplicationScope scope(d.Session());
        d.Session()->ActiveForm()->Release();
        auto* card = d.Session()->CreateForm<TQuickTimeCardForm>();
        card->SetParameters(job, pmid, recID, kSectionWorkDate, TCallType::ctTimeCardListing);
        card->Show();
        d.Session()->AfterRequest();
        d.RenderedPage();
        return card;
    }
    int TransCode() const { return SqlInt("SELECT Trans_Code FROM time_cards WHERE RecID = :id", {recID}); }
    std::string job;
    int pmid = 0, recID = 0;
};

TEST(TwoEditors, AReopenedTimeCardSavedMeanwhileIsNotOverwritten) {
    TReopenedCard card;
    TWebTestDriver first, second;
    SignIn(first, "demo");
    SignIn(second, "demo");
    auto* page = card.Open(first);
    card.Open(second);

    second.Select("IWTransCode", "Overtime");
    second.Click("IWSaveBtn");
    EXPECT_EQ(second.Alerts(), kSaved);
    EXPECT_EQ(card.TransCode(), 2);

    first.Select("IWTransCode", "Holiday");
    first.Click("IWSaveBtn");
    EXPECT_EQ(first.Alerts(), kChanged);
    EXPECT_EQ(first.ActivePage(), page);
    EXPECT_EQ(card.TransCode(), 2);

    // Reopened, it saves; and the same page saves its own change again.
    page = card.Open(first);
    EXPECT_EQ(page->IWTransCode->Text(), "2=Overtime");
    first.Select("IWTransCode", "Holiday");
    first.Click("IWSaveBtn");
    EXPECT_EQ(first.Alerts(), kSaved);
    EXPECT_EQ(card.TransCode(), 4);
    first.Select("IWTransCode", "Vacation");
    first.Click("IWSaveBtn");
    EXPECT_EQ(first.Alerts(), kSaved);
    EXPECT_EQ(card.TransCode(), 5);
}

TEST(TwoEditors, ATimeCardWriteThatMeetsAnotherSaveInFlightIsNotStored) {
    TReopenedCard card;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* page = card.Open(d);
    d.Select("IWTransCode", "Overtime");
    TSaveInFlight other("UPDATE time_cards SET Notes = 'theirs' WHERE RecID = :id", {card.recID});
    SaveAgainstInFlight(other, "ksm_DailyReportTimeCardRecord_Write", [&] { d.Click("IWSaveBtn"); });
    // In the same words as any other change, not as a writer's error.
    EXPECT_EQ(d.Alerts(), kChanged);
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(card.TransCode(), 1);
    EXPECT_EQ(Sql("SELECT Notes FROM time_cards WHERE RecID = :id", {card.recID})->Fields(0).AsString(), "theirs");
}

TEST(TwoEditors, ACrewRenamedMeanwhileIsNotRenamedAgain) {
    const int crew = SqlInt("INSERT INTO crew_master (CompanyNumber, CrewDesc) "
                            "VALUES (1, 'Two editors ' || floor(random() * 1000000000)::text) RETURNING CrewNumber");
    auto open = [&](TWebTestDriver& d) {
        SignIn(d, "demo");
        d.Action("Field Reporting");
        d.Action("Crew Setup");
        d.Action(std::to_string(crew));
        return d.Page<TCrewEditForm>();
    };
    TWebTestDriver first, second;
    ASSERT_NE(open(first), nullptr);
    ASSERT_NE(open(second), nullptr);
    second.Set("CrewNameEdit", "Second's crew");
    second.Action("saveButton");
    EXPECT_TRUE(second.Alerts().empty());
    EXPECT_NE(second.Page<TCrewListingForm>(), nullptr);
    first.Set("CrewNameEdit", "First's crew");
    first.Action("saveButton");
    EXPECT_EQ(first.Alerts(), kChanged);
    EXPECT_NE(first.Page<TCrewEditForm>(), nullptr);
    EXPECT_EQ(Sql("SELECT CrewDesc FROM crew_master WHERE CrewNumber = :c", {crew})->Fields(0).AsString(),
              "Second's crew");
    SqlExec("DELETE FROM crew_master WHERE CrewNumber = :c", {crew});
}

// The two texts of a daily report, "work|notes".
std::string ReportTexts(int pmid) {
    return Sql("SELECT WorkPerformed || '|' || Notes FROM daily_reports WHERE PMID = :p", {pmid})->Fields(0).AsString();
}

TEST(TwoEditors, OfTwoSavesOfADailyReportsTextsOneIsStoredWholeAndTheOtherIsTold) {
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "at the same instant" : "one after the other");
        const int pmid = NewReport();
        TWebTestDriver first, second;
        const std::pair<TWebTestDriver*, std::string> editors[] = {{&first, "First's"}, {&second, "Second's"}};
        for (const auto& [d, name] : editors) {
            SignIn(*d, "demo");
            OpenPage<TDailyReportForm>(*d, pmid);
            d->Set("WorkEdit", name + " work");
            d->Set("NotesEdit", name + " notes");
        }
        const auto saveFirst = [&] { first.Action("saveButton"); };
        const auto saveSecond = [&] { second.Action("saveButton"); };
        if (atOnce) {
            AtTheSameInstant(saveFirst, saveSecond);
        } else {
            saveFirst();
            saveSecond();
        }

        const bool firstWon = first.Page<TDailyReportListingForm>() != nullptr;
        EXPECT_TRUE(firstWon || atOnce);
        TWebTestDriver& winner = firstWon ? first : second;
        TWebTestDriver& loser = firstWon ? second : first;
        const std::string won = firstWon ? "First's" : "Second's";
        EXPECT_TRUE(winner.Alerts().empty());
        EXPECT_NE(winner.Page<TDailyReportListingForm>(), nullptr);
        EXPECT_EQ(loser.Alerts(), kChanged);
        EXPECT_NE(loser.Page<TDailyReportForm>(), nullptr);
        EXPECT_EQ(ReportTexts(pmid), won + " work|" + won + " notes");
        EXPECT_FALSE(UserSessionOf(loser)->FDConnection->InTransaction());

        // Opened again, the report shows the stored texts and saves over them.
        auto* page = OpenPage<TDailyReportForm>(loser, pmid);
        EXPECT_EQ(page->NotesEdit->Text(), won + " notes");
        loser.Set("NotesEdit", "Read, then replaced");
        loser.Action("saveButton");
        EXPECT_TRUE(loser.Alerts().empty());
        EXPECT_EQ(ReportTexts(pmid), won + " work|Read, then replaced");
    }
}

TEST(TwoEditors, ADailyReportWriteThatMeetsAnotherSaveInFlightIsNotStored) {
    const int pmid = NewReport();
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* page = OpenPage<TDailyReportForm>(d, pmid);
    d.Set("WorkEdit", "Mine");
    TSaveInFlight other("UPDATE daily_reports SET Notes = 'theirs' WHERE PMID = :p", {pmid});
    SaveAgainstInFlight(other, "ksm_DailyReportRecord_Write", [&] { d.Action("saveButton"); });
    EXPECT_EQ(d.Alerts(), kChanged);
    EXPECT_EQ(d.ActivePage(), page);
    EXPECT_EQ(ReportTexts(pmid), "|theirs");
    EXPECT_FALSE(UserSessionOf(d)->FDConnection->InTransaction());
}

// ---------------------------------------------------------------- a refused save loses nothing

// What a field shows: an edit's or a memo's text, a list's whole item.
std::string FieldText(const TWebTestDriver& d, const std::string& name) {
    TIWControl* field = d.Control(name);
    if (const auto* edit = dynamic_cast<const TIWEdit*>(field)) return edit->Text;
    if (const auto* memo = dynamic_cast<const TIWMemo*>(field)) return memo->Text();
    if (const auto* list = dynamic_cast<const TIWComboBox*>(field)) return list->Text();
    ADD_FAILURE() << name << " is no field";
    return "";
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One field of a merge: what the other person stores in it (an assignment
// of the record's table; none when empty) and how the page then shows it,
// what the user types or picks in it (none when empty) and how it then
// reads.
struct TMergedField {
    std::string control;
    std::string theirs, theirsText;
    std::string mine, mineText;
    bool picked = false;  // mine is an item picked in a list
};

// One checked save: a record of its own, the page opened on it as its
// opener does, the table and key column the other person's change goes to,
// the page's save.
struct TMergedSave {
    const char* name;
    std::string login;
    std::function<int()> make;
    std::function<void(TWebTestDriver&, int)> open;
    std::string table, key;
    std::function<void(TWebTestDriver&)> save;
    std::vector<TMergedField> fields;
};

std::vector<TMergedSave> MergedSaves(const TReopenedCard& card) {
    const auto sectionSave = [](TWebTestDriver& d) { d.Click("SaveBtn"); };
    const auto actionSave = [](TWebTestDriver& d) { d.Action("saveButton"); };
    const auto reportOf = [](const std::string& table, int recID) {
        return SqlInt("SELECT PMID FROM " + table + " WHERE RecID = :id", {recID});
    };
    const auto dailyReport = [] {
        const int pmid = NewReport();
        SqlExec("UPDATE daily_reports SET WorkPerformed = 'Formed the east wall', Notes = 'Dry' WHERE PMID = :p",
                {pmid});
        return pmid;
    };
    const auto openReport = [](TWebTestDriver& d, int pmid) { OpenPage<TDailyReportForm>(d, pmid); };
    return {
        {"daily report, each changed another field", "demo", dailyReport, openReport, "daily_reports", "PMID",
         actionSave,
         {{"NotesEdit", "Notes = 'Crane down'", "Crane down", "", ""},
          {"WorkEdit", "", "", "Poured the slab", "Poured the slab"}}},
        {"daily report, both changed one field", "demo", dailyReport, openReport, "daily_reports", "PMID",
         actionSave, {{"NotesEdit", "Notes = 'Crane <b>down</b> & out'", "Crane <b>down</b> & out", "Windy", "Windy"}}},
        {"work force", "demo",
         [] {
             return SqlInt("INSERT INTO daily_report_workforce (PMID, Category, COName, Supervisors, SupervisorHours, "
                           "Foremen, ForemenHours, Journeymen, JourneymenHours, Apprentices, ApprenticeHours, Notes) "
                           "VALUES (:pmid, 1, 'Allied Concrete Supply', 1, 8, 2, 16, 3, 24, 0, 0, '') RETURNING RecID",
                           {NewReport()});
         },
         [reportOf](TWebTestDriver& d, int recID) {
             OpenPage<TWorkForceForm>(d, std::string("2305"), reportOf("daily_report_workforce", recID), recID,
                                      kSectionWorkDate);
         },
         "daily_report_workforce", "RecID", sectionSave,
         {{"ForemanEdit", "Foremen = 3", "3", "", ""},
          {"JourneymanEdit", "", "", "5", "5"},
          {"NotesMemo", "Notes = 'Their notes'", "Their notes", "My notes", "My notes"}}},
        {"visitor", "demo",
         [] {
             return SqlInt("INSERT INTO daily_report_visitors (PMID, ContactID, FullName, Category, Notes) "
                           "VALUES (:pmid, 1006, 'Lindqvist, Erik', 9, 'Came at noon') RETURNING RecID",
                           {NewReport()});
         },
         [reportOf](TWebTestDriver& d, int recID) {
             OpenPage<TVisitorForm>(d, std::string("2305"), reportOf("daily_report_visitors", recID), recID,
                                    kSectionWorkDate);
         },
         "daily_report_visitors", "RecID", sectionSave,
         {{"CategoryCB", "Category = 3", "3=Site Work", "", ""},
          {"NotesMemo", "Notes = 'Left at two'", "Left at two", "Left at three", "Left at three"}}},
        {"equipment", "demo",
         [] {
             return SqlInt("INSERT INTO daily_report_equipment (PMID, Category, EquipmentID, EquipDesc, UnitsUsed, "
                           "RatePerUnit, UnitOfMeasure, Phase, TransType, Notes) VALUES (:pmid, 2, 'T200', "
                           "'Flatbed Truck', 7.5, 95, 'HR', 0, 0, '') RETURNING RecID",
                           {NewReport()});
         },
         [reportOf](TWebTestDriver& d, int recID) {
             OpenPage<TEquipmentForm>(d, std::string("2305"), reportOf("daily_report_equipment", recID), recID,
                                      kSectionWorkDate);
         },
         "daily_report_equipment", "RecID", sectionSave,
         {{"UnitsUsedEdit", "UnitsUsed = 9", "9", "", ""},
          {"CostPerUnitEdit", "", "", "120", "120"},
          {"NotesMemo", "Notes = 'Their notes'", "Their notes", "My notes", "My notes"}}},
        {"material", "demo", [] { return AddMaterial(NewReport(), "Copper wire"); },
         [reportOf](TWebTestDriver& d, int recID) {
             OpenMaterial(d, reportOf("daily_report_materials", recID), recID);
         },
         "daily_report_materials", "RecID", sectionSave,
         {{"UnitsEdit", "Units = 30", "30", "", ""},
          {"CostPerUnitEdit", "", "", "4.5", "4.5"},
          {"edtMaterial", "MaterialsDesc = 'Aluminium wire'", "Aluminium wire", "Brass wire", "Brass wire"}}},
        {"weather", "demo",
         [] {
             return SqlInt("INSERT INTO daily_report_weather (PMID, Hour, Skies, Temperature, Humidity, WindSpeed, "
                           "WindDirection, Pressure, Notes) VALUES (:pmid, TIME '07:00', 'Clear', 52, 40, 8, 2, "
                           "29.9, '') RETURNING RecID",
                           {NewReport()});
         },
         [reportOf](TWebTestDriver& d, int recID) {
             OpenPage<TWeatherForm>(d, std::string("2305"), reportOf("daily_report_weather", recID), recID,
                                    kSectionWorkDate);
         },
         "daily_report_weather", "RecID", sectionSave,
         {{"TempEdit", "Temperature = -3", "-3", "", ""},
          {"HumidityEdit", "", "", "70", "70"},
          {"WindSpeedEdit", "WindSpeed = 20", "20", "12", "12"}}},
        {"production unit record", "foreman",
         [] {
             const int foreman = SqlInt("SELECT UserRecordID FROM USERS WHERE CompanyNumber = 1 AND LoginID = 'foreman'");
             return SqlInt("INSERT INTO production_unit_transactions (CompanyNumber, PMID, Job, TransDate, TransDesc, "
                           "Phase, Units) SELECT 1, d.PMID, d.Job, d.WorkDate, 'Footings', 400, 10 FROM daily_reports d "
                           "WHERE d.PMID = :pmid RETURNING RecID",
                           {NewReport("2305", foreman)});
         },
         [reportOf](TWebTestDriver& d, int recID) {
             OpenPage<TProductionUnitForm>(d, std::string("2305"), reportOf("production_unit_transactions", recID),
                                           recID, kSectionWorkDate);
         },
         "production_unit_transactions", "RecID", sectionSave,
         {{"UnitsEdit", "Units = 14", "14", "", ""},
          {"TransDescriptionEdit", "TransDesc = 'Their footings'", "Their footings", "My footings", "My footings"}}},
        {"reopened time card", "demo", [&card] { return card.recID; },
         [&card](TWebTestDriver& d, int) { card.Open(d); }, "time_cards", "RecID",
         [](TWebTestDriver& d) { d.Click("IWSaveBtn"); },
         {{"IWTransCode", "Trans_Code = 2", "2=Overtime", "", ""},
          {"IWCertified", "", "", "YES", "YES", true},
          {"IWNotes", "Notes = 'Their notes'", "Their notes", "My notes", "My notes"}}},
    };
}

TEST(TwoEditors, ARefusedSaveTakesTheirChangesKeepsMineAndShowsWhereBothChangedAField) {
    TReopenedCard card;
    for (const TMergedSave& c : MergedSaves(card)) {
        SCOPED_TRACE(c.name);
        const int id = c.make();
        TWebTestDriver d;
        SignIn(d, c.login);
        c.open(d, id);
        TIWAppForm* page = d.ActivePage();
        ASSERT_NE(page, nullptr);
        std::map<std::string, std::string> expected;
        int both = 0;
        for (const TMergedField& f : c.fields) {
            expected[f.control] = FieldText(d, f.control);
            if (!f.theirs.empty()) {
                SqlExec("UPDATE " + c.table + " SET " + f.theirs + " WHERE " + c.key + " = :id", {id});
                expected[f.control] = f.theirsText;
            }
            if (!f.mine.empty()) {
                if (f.picked) d.Select(f.control, f.mine);
                else d.Set(f.control, f.mine);
                expected[f.control] = f.mineText;
            }
            if (!f.theirs.empty() && !f.mine.empty()) ++both;
        }

        c.save(d);
        EXPECT_EQ(d.Alerts(), kChanged);
        ASSERT_EQ(d.ActivePage(), page);
        const std::string html = d.RenderedPage();
        for (const TMergedField& f : c.fields) {
            SCOPED_TRACE(f.control);
            EXPECT_EQ(FieldText(d, f.control), expected[f.control]);
            if (!f.theirs.empty() && !f.mine.empty()) {
                EXPECT_NE(html.find(kSavedMeanwhile + HtmlEscape(f.theirsText)), std::string::npos);
            }
        }
        EXPECT_EQ(Occurrences(html, kSavedMeanwhile), both);
        EXPECT_FALSE(UserSessionOf(d)->FDConnection->InTransaction());

        // Saved again without retyping: what is in the fields is stored.
        c.save(d);
        EXPECT_NE(d.Alerts(), kChanged);
        TWebTestDriver again;
        SignIn(again, c.login);
        c.open(again, id);
        for (const TMergedField& f : c.fields) EXPECT_EQ(FieldText(again, f.control), expected[f.control]) << f.control;
    }
}

// The name the page shows, the status it does not show, and the members,
// which are written as they are added or removed.
TEST(TwoEditors, ARefusedCrewSaveTakesTheirMembersAndStatusAndKeepsTheNameTypedUnderTheirs) {
    const int crew = SqlInt("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (1, 'Merged ' || "
                            "floor(random() * 1000000000)::text) RETURNING CrewNumber");
    const auto name = [](const std::string& eno) {
        return Sql("SELECT EmployeeName FROM employees WHERE CompanyNumber = 1 AND E_NO = :e", {eno})
            ->Fields(0)
            .AsString();
    };
    SqlExec("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:c, 1, '102')", {crew});
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("Field Reporting");
    d.Action("Crew Setup");
    d.Action(std::to_string(crew));
    auto* page = d.Page<TCrewEditForm>();
    ASSERT_NE(page, nullptr);
    const auto offered = [&](const std::string& employee) { return page->EmployeeLB->Items.IndexOf(employee); };
    ASSERT_GE(offered(name("105")), 0);
    ASSERT_GE(offered(name("103")), 0);

    // The other adds a member, sets the crew inactive and renames it.
    SqlExec("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:c, 1, '105')", {crew});
    SqlExec("UPDATE crew_master SET CrewDesc = 'Their crew', CrewStatus = 'Inactive' WHERE CrewNumber = :c", {crew});
    // This user picks an employee to add and renames it too.
    page->EmployeeLB->Selected.assign(static_cast<size_t>(page->EmployeeLB->Items.Count()), false);
    page->EmployeeLB->Selected[static_cast<size_t>(offered(name("103")))] = true;
    d.Set("CrewNameEdit", "My crew");
    d.Action("saveButton");
    EXPECT_EQ(d.Alerts(), kChanged);
    ASSERT_EQ(d.ActivePage(), page);
    EXPECT_EQ(page->CrewNameEdit->Text, "My crew");
    const std::string html = d.RenderedPage();
    // Their member is listed and no longer offered; the pick stays.
    EXPECT_NE(page->HTMLContainer->Lines.Text().find(HtmlEscape(name("105"))), std::string::npos);
    EXPECT_LT(offered(name("105")), 0);
    ASSERT_GE(offered(name("103")), 0);
    EXPECT_TRUE(page->EmployeeLB->IsSelected(offered(name("103"))));
    // The line stands under the name, before the list of employees.
    const size_t line = html.find("Saved meanwhile: Their crew");
    ASSERT_NE(line, std::string::npos);
    EXPECT_LT(line, html.find("id=\"EmployeeLB\""));
    EXPECT_LT(html.find("id=\"CrewNameEdit\""), line);

    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(Sql("SELECT CrewDesc || '|' || CrewStatus FROM crew_master WHERE CrewNumber = :c", {crew})
                  ->Fields(0)
                  .AsString(),
              "My crew|Inactive");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM crew_members WHERE CrewNumber = :c", {crew}), 2);
    SqlExec("DELETE FROM crew_master WHERE CrewNumber = :c", {crew});
}

TEST(TwoEditors, ARefusedDeleteShowsTheirChangesAndTheSecondDeleteDeletes) {
    TReopenedCard card;
    const struct {
        const char* name;
        std::function<int()> make;
        std::function<void(TWebTestDriver&, int)> open;
        std::string theirs, field, value, stored;
    } cases[] = {
        {"section record", [] { return AddMaterial(NewReport(), "Copper wire"); },
         [](TWebTestDriver& d, int recID) {
             OpenMaterial(d, SqlInt("SELECT PMID FROM daily_report_materials WHERE RecID = :id", {recID}), recID);
         },
         "UPDATE daily_report_materials SET Units = 99 WHERE RecID = :id", "UnitsEdit", "99",
         "SELECT count(*) FROM daily_report_materials WHERE RecID = :id"},
        {"crew", [] {
             return SqlInt("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (1, 'Refused ' || "
                           "floor(random() * 1000000000)::text) RETURNING CrewNumber");
         },
         [](TWebTestDriver& d, int crew) {
             d.Action("Field Reporting");
             d.Action("Crew Setup");
             d.Action(std::to_string(crew));
         },
         "UPDATE crew_master SET CrewDesc = 'Renamed meanwhile' WHERE CrewNumber = :id",
         "CrewNameEdit", "Renamed meanwhile", "SELECT count(*) FROM crew_master WHERE CrewNumber = :id"},
        {"reopened time card", [&card] { return card.recID; }, [&card](TWebTestDriver& d, int) { card.Open(d); },
         "UPDATE time_cards SET Notes = 'Changed meanwhile' WHERE RecID = :id", "IWNotes", "Changed meanwhile",
         "SELECT count(*) FROM time_cards WHERE RecID = :id"},
    };
    const std::vector<std::string> refused = {kRecordChangedDelete};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = c.make();
        TWebTestDriver d;
        SignIn(d, "demo");
        c.open(d, id);
        TIWAppForm* page = d.ActivePage();
        SqlExec(c.theirs, {id});

        d.Action("deleteButton");
        EXPECT_EQ(d.Alerts(), refused);
        ASSERT_EQ(d.ActivePage(), page);
        EXPECT_EQ(FieldText(d, c.field), c.value);
        EXPECT_EQ(d.RenderedPage().find(kSavedMeanwhile), std::string::npos);
        EXPECT_EQ(SqlInt(c.stored, {id}), 1);

        d.Action("deleteButton");
        EXPECT_TRUE(d.Alerts().empty());
        EXPECT_NE(d.ActivePage(), page);
        EXPECT_EQ(SqlInt(c.stored, {id}), 0);
    }
}

// A record deleted on another device while the page had it open: a save
// says so in one alert, keeps the typing and, repeated, never brings the
// record back; a delete says so, and the page stays or leaves as after any
// failed delete.
TEST(TwoEditors, ARecordDeletedMeanwhileIsSaidToBeDeletedAndNeverComesBack) {
    const struct {
        const char* name;
        std::function<int()> make;
        std::function<void(TWebTestDriver&, int)> open;
        std::string remove;  // the other device's delete, :id the record
        std::string field, typed;
        std::function<void(TWebTestDriver&)> save;
        bool deletes;  // the page has a delete
        bool leaves;  // a failed delete leaves the page
        std::string count;  // the records there are of the kind, :id the record
    } cases[] = {
        {"section record", [] { return AddMaterial(NewReport(), "Copper wire"); },
         [](TWebTestDriver& d, int recID) {
             OpenMaterial(d, SqlInt("SELECT PMID FROM daily_report_materials WHERE RecID = :id", {recID}), recID);
         },
         "DELETE FROM daily_report_materials WHERE RecID = :id", "edtMaterial", "Brass wire",
         [](TWebTestDriver& d) { d.Click("SaveBtn"); }, true, true,
         "SELECT count(*) FROM daily_report_materials WHERE RecID = :id"},
        {"crew", [] {
             return SqlInt("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (1, 'Deleted ' || "
                           "floor(random() * 1000000000)::text) RETURNING CrewNumber");
         },
         [](TWebTestDriver& d, int crew) {
             d.Action("Field Reporting");
             d.Action("Crew Setup");
             d.Action(std::to_string(crew));
         },
         "DELETE FROM crew_master WHERE CrewNumber = :id", "CrewNameEdit", "My crew",
         [](TWebTestDriver& d) { d.Action("saveButton"); }, true, false,
         "SELECT count(*) FROM crew_master WHERE CrewNumber = :id"},
        {"reopened time card", [] {
             // A card of its own on a report of its own: a card saved
             // again would come back on that report.
             return SqlInt(
                 "INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, StartTime, EndTime, "
                 "Job, Phase, Notes) VALUES (1, :pmid, DATE '2026-03-04', '102', 1, 8.5, TIMESTAMP '2026-03-04 08:00', "
                 "TIMESTAMP '2026-03-04 16:30', '2305', 100, 'first') RETURNING RecID",
                 {NewReport()});
         },
         [](TWebTestDriver& d, int recID) {
             TApplicationScope scope(d.Session());
             d.Session()->ActiveForm()->Release();
             auto* card = d.Session()->CreateForm<TQuickTimeCardForm>();
             card->SetParameters("2305", SqlInt("SELECT PMID FROM time_cards WHERE RecID = :id", {recID}), recID,
                                 kSectionWorkDate, TCallType::ctTimeCardListing);
             card->Show();
             d.Session()->AfterRequest();
             d.RenderedPage();
         },
         "DELETE FROM time_cards WHERE RecID = :id", "IWNotes", "Typed after it was deleted",
         [](TWebTestDriver& d) { d.Click("IWSaveBtn"); }, true, false,
         "SELECT count(*) FROM time_cards WHERE Notes LIKE 'Typed after it was deleted%' AND :id > 0"},
        {"daily report", [] { return NewReport(); },
         [](TWebTestDriver& d, int pmid) { OpenPage<TDailyReportForm>(d, pmid); },
         "DELETE FROM daily_reports WHERE PMID = :id", "NotesEdit", "My notes",
         [](TWebTestDriver& d) {
             d.Set("WorkEdit", "Poured the slab");
             d.Action("saveButton");
         },
         false, false, "SELECT count(*) FROM daily_reports WHERE PMID = :id"},
    };
    const std::vector<std::string> deleted = {kRecordDeleted};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = c.make();
        TWebTestDriver d;
        SignIn(d, "demo");
        c.open(d, id);
        TIWAppForm* page = d.ActivePage();
        SqlExec(c.remove, {id});
        const int before = SqlInt(c.count, {id});

        d.Set(c.field, c.typed);
        c.save(d);
        EXPECT_EQ(d.Alerts(), deleted);
        ASSERT_EQ(d.ActivePage(), page);
        EXPECT_EQ(FieldText(d, c.field), c.typed);
        EXPECT_EQ(d.RenderedPage().find(kSavedMeanwhile), std::string::npos);
        c.save(d);
        EXPECT_EQ(d.Alerts(), deleted);
        EXPECT_EQ(d.ActivePage(), page);
        EXPECT_EQ(SqlInt(c.count, {id}), before);
        EXPECT_FALSE(UserSessionOf(d)->FDConnection->InTransaction());
        if (!c.deletes) continue;

        const int other = c.make();
        c.open(d, other);
        page = d.ActivePage();
        SqlExec(c.remove, {other});
        d.Action("deleteButton");
        EXPECT_EQ(d.Alerts(), deleted);
        EXPECT_EQ(d.ActivePage() != page, c.leaves);
    }
}

// The office's edits of what a page reads but does not write: the job's
// description and flag beside a report's header, an employee's name beside
// a card.
TEST(TwoEditors, WhatThePageDoesNotWriteChangedMeanwhileDoesNotRefuseTheSave) {
    TReopenedCard card;
    {
        const int pmid = NewReport(card.job);
        TWebTestDriver d;
        SignIn(d, "demo");
        OpenPage<TDailyReportForm>(d, pmid);
        SqlExec("UPDATE jobs SET Job_Desc = 'Renamed by the office', UDFLogical1 = NOT UDFLogical1 "
                "WHERE CompanyNumber = 1 AND Job = :job",
                {card.job});
        d.Set("WorkEdit", "Poured the slab");
        d.Action("saveButton");
        EXPECT_TRUE(d.Alerts().empty());
        EXPECT_EQ(ReportTexts(pmid), "Poured the slab|");
    }
    {
        TWebTestDriver d;
        SignIn(d, "demo");
        card.Open(d);
        const std::string name =
            Sql("SELECT EmployeeName FROM employees WHERE CompanyNumber = 1 AND E_NO = '102'")->Fields(0).AsString();
        SqlExec("UPDATE employees SET EmployeeName = 'Renamed by the office' WHERE CompanyNumber = 1 AND E_NO = '102'");
        d.Select("IWTransCode", "Overtime");
        d.Click("IWSaveBtn");
        SqlExec("UPDATE employees SET EmployeeName = :name WHERE CompanyNumber = 1 AND E_NO = '102'", {name});
        EXPECT_EQ(d.Alerts(), kSaved);
        EXPECT_EQ(card.TransCode(), 2);
    }
}

}  // namespace
}  // namespace ks
