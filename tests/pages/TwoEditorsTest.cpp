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
#include "fieldreports/WeatherFormU.h"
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

    // A record deleted meanwhile is not written either, and the page says it is gone.
    OpenMaterial(first, pmid, recID);
    SqlExec("DELETE FROM daily_report_materials WHERE RecID = :id", {recID});
    first.Click("SaveBtn");
    EXPECT_EQ(first.Alerts(), std::vector<std::string>{"Record not found"});
    first.Click("SaveBtn");
    EXPECT_EQ(first.Alerts(), std::vector<std::string>{"Record not found"});
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_materials WHERE RecID = :id", {recID}), 0);
    // A new record is written as always.
    OpenMaterial(first, pmid, 0);
    first.Select("cbxCategory", "Concrete");
    first.Select("UnitOfMeasureCB", "EA");
    first.Set("edtMaterial", "Rebar");
    first.Set("UnitsEdit", "3");
    first.Set("CostPerUnitEdit", "4");
    first.Click("SaveBtn");
    EXPECT_TRUE(first.Alerts().empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_materials WHERE PMID = :p", {pmid}), 1);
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

// A value as the browser posts it.
std::string Posted(const TWebTestDriver& d, const std::string& control) {
    std::string value;
    if (TIWControl* c = d.Control(control)) c->PostedValue(value);
    return value;
}

// One checked save: a record of its own, the page opened on it, another
// person's change of one field, the user's typing in that field and the
// save, and what is stored of that field.
struct TCheckedSave {
    const char* name;
    std::function<int()> make;
    std::function<void(TWebTestDriver&, int)> open;
    std::string theirs;  // the other person's update, :id the record
    std::string field;
    std::string typed;
    std::string line;  // the line under the field, as the page's HTML holds it
    std::function<void(TWebTestDriver&)> save;
    std::string stored;  // the field's column, :id the record
};

std::vector<TCheckedSave> CheckedSaves(const TReopenedCard& card) {
    const auto sectionSave = [](TWebTestDriver& d) { d.Click("SaveBtn"); };
    const auto actionSave = [](TWebTestDriver& d) { d.Action("saveButton"); };
    return {
        {"daily report", [] {
             const int pmid = NewReport();
             SqlExec("UPDATE daily_reports SET WorkPerformed = 'Formed the east wall' WHERE PMID = :p", {pmid});
             return pmid;
         },
         [](TWebTestDriver& d, int pmid) { OpenPage<TDailyReportForm>(d, pmid); },
         "UPDATE daily_reports SET Notes = 'Crane <b>down</b> & out' WHERE PMID = :id", "NotesEdit",
         "Mine: poured the slab", "Saved meanwhile: Crane &lt;b&gt;down&lt;/b&gt; &amp; out", actionSave,
         "SELECT Notes FROM daily_reports WHERE PMID = :id"},
        {"material", [] { return AddMaterial(NewReport(), "Copper wire"); },
         [](TWebTestDriver& d, int recID) {
             const int pmid = SqlInt("SELECT PMID FROM daily_report_materials WHERE RecID = :id", {recID});
             OpenMaterial(d, pmid, recID);
         },
         "UPDATE daily_report_materials SET MaterialsDesc = 'Aluminium wire' WHERE RecID = :id", "edtMaterial",
         "Brass wire", "Saved meanwhile: Aluminium wire", sectionSave,
         "SELECT MaterialsDesc FROM daily_report_materials WHERE RecID = :id"},
        {"weather", [] {
             return SqlInt("INSERT INTO daily_report_weather (PMID, Hour, Skies, Temperature, Humidity, WindSpeed, "
                           "WindDirection, Pressure, Notes) VALUES (:pmid, TIME '07:00', 'Clear', 48, 40, 8, 2, "
                           "29.9, '') RETURNING RecID",
                           {NewReport()});
         },
         [](TWebTestDriver& d, int recID) {
             const int pmid = SqlInt("SELECT PMID FROM daily_report_weather WHERE RecID = :id", {recID});
             OpenPage<TWeatherForm>(d, std::string("2305"), pmid, recID, kSectionWorkDate);
         },
         "UPDATE daily_report_weather SET Temperature = -5 WHERE RecID = :id", "TempEdit", "12",
         "Saved meanwhile: -5", sectionSave, "SELECT Temperature FROM daily_report_weather WHERE RecID = :id"},
        {"crew", [] {
             return SqlInt("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (1, 'Refused ' || "
                           "floor(random() * 1000000000)::text) RETURNING CrewNumber");
         },
         [](TWebTestDriver& d, int crew) {
             d.Action("Field Reporting");
             d.Action("Crew Setup");
             d.Action(std::to_string(crew));
         },
         "UPDATE crew_master SET CrewDesc = 'Their crew' WHERE CrewNumber = :id", "CrewNameEdit", "My crew",
         "Saved meanwhile: Their crew", actionSave, "SELECT CrewDesc FROM crew_master WHERE CrewNumber = :id"},
        {"reopened time card", [&card] { return card.recID; },
         [&card](TWebTestDriver& d, int) { card.Open(d); },
         "UPDATE time_cards SET Notes = 'Their notes' WHERE RecID = :id", "IWNotes", "My notes",
         "Saved meanwhile: Their notes", [](TWebTestDriver& d) { d.Click("IWSaveBtn"); },
         "SELECT Notes FROM time_cards WHERE RecID = :id"},
    };
}

TEST(TwoEditors, ARefusedSaveKeepsTheTypingShowsWhatWasSavedAndTheSecondSaveStoresIt) {
    TReopenedCard card;
    for (const TCheckedSave& c : CheckedSaves(card)) {
        SCOPED_TRACE(c.name);
        const int id = c.make();
        TWebTestDriver d;
        SignIn(d, "demo");
        c.open(d, id);
        TIWAppForm* page = d.ActivePage();
        SqlExec(c.theirs, {id});

        d.Set(c.field, c.typed);
        c.save(d);
        EXPECT_EQ(d.Alerts(), kChanged);
        ASSERT_EQ(d.ActivePage(), page);
        EXPECT_EQ(Posted(d, c.field), c.typed);
        EXPECT_NE(d.RenderedPage().find(c.line), std::string::npos);
        EXPECT_FALSE(UserSessionOf(d)->FDConnection->InTransaction());

        // Saved again without retyping: what is in the fields is stored.
        c.save(d);
        EXPECT_NE(d.Alerts(), kChanged);
        EXPECT_EQ(Sql(c.stored, {id})->Fields(0).AsString(), c.typed);
    }
}

TEST(TwoEditors, ARefusedDeleteShowsWhatChangedAndTheSecondDeleteDeletes) {
    TReopenedCard card;
    const struct {
        const char* name;
        std::function<int()> make;
        std::function<void(TWebTestDriver&, int)> open;
        std::string theirs, line, stored;
    } cases[] = {
        {"section record", [] { return AddMaterial(NewReport(), "Copper wire"); },
         [](TWebTestDriver& d, int recID) {
             OpenMaterial(d, SqlInt("SELECT PMID FROM daily_report_materials WHERE RecID = :id", {recID}), recID);
         },
         "UPDATE daily_report_materials SET Units = 99 WHERE RecID = :id", "Saved meanwhile: 99",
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
         "Saved meanwhile: Renamed meanwhile", "SELECT count(*) FROM crew_master WHERE CrewNumber = :id"},
        {"reopened time card", [&card] { return card.recID; }, [&card](TWebTestDriver& d, int) { card.Open(d); },
         "UPDATE time_cards SET Notes = 'Changed meanwhile' WHERE RecID = :id", "Saved meanwhile: Changed meanwhile",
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
        EXPECT_NE(d.RenderedPage().find(c.line), std::string::npos);
        EXPECT_EQ(SqlInt(c.stored, {id}), 1);

        d.Action("deleteButton");
        EXPECT_TRUE(d.Alerts().empty());
        EXPECT_NE(d.ActivePage(), page);
        EXPECT_EQ(SqlInt(c.stored, {id}), 0);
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
