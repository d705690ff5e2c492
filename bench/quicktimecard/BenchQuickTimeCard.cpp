// Saves a crew of 25 on the quick time card 200 times in-process against the
// database that "data.ini" beside the program names, and prints per save the
// median and p95 of the time in the save handler, the time waiting for the
// database, the rest, and the statements and round trips it sent.
//
//   ks_bench_quicktimecard [saves] [crew size]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ServerController.h"
#include "core/UserSessionUnit.h"
#include "tests/support/WebTestDriver.h"
#include "timecards/QuickTimeCardFormU.h"

using namespace ks;

namespace {

// The fixture inserts this job only if it is missing, so reruns reuse it; its daily reports are
// deleted on each run.
const std::string kJob = "BENCH-QTC";
const std::string kCrew = "Bench Crew";

// Each run rebuilds the crew from scratch: the job's daily reports and any crew of this name go
// first, then a new crew gets employee 101 and crewSize - 1 bench workers.
void Fixture(int crewSize) {
    TFDConnection db;
    db.ConnectionDefName = "BaseGlob";
    db.Open(CurrentServerController()->FDManager);
    db.ExecSQL("INSERT INTO jobs (CompanyNumber, Job, Job_Desc) VALUES (1, :job, 'Benchmark job') "
               "ON CONFLICT DO NOTHING", {kJob});
    // With no daily report left for the job, the first timed save must look one up and create it,
    // which the first-save line reports.
    db.ExecSQL("DELETE FROM daily_reports WHERE CompanyNumber = 1 AND Job = :job", {kJob});
    db.ExecSQL("DELETE FROM crew_master WHERE CompanyNumber = 1 AND CrewDesc = :crew", {kCrew});
    // RETURNING hands back the new crew's number, which its members need.
    const int crew = db.Query("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (1, :crew) "
                              "RETURNING CrewNumber", {kCrew})->Fields(0).AsInteger();
    // The demo user lists only crews of his own employee (101).
    db.ExecSQL("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:crew, 1, '101')", {crew});
    // Starts at 1 because employee 101 is already the first member. A crew of 25 adds E_NO 9001 to
    // 9024; a crew size of 1 or less leaves 101 alone.
    for (int i = 1; i < crewSize; ++i) {
        const std::string eno = std::to_string(9000 + i);
        db.ExecSQL("INSERT INTO employees (CompanyNumber, E_NO, EmployeeName) VALUES (1, :eno, :name) "
                   "ON CONFLICT DO NOTHING", {eno, "Bench, Worker " + std::to_string(i)});
        db.ExecSQL("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:crew, 1, :eno)", {crew, eno});
    }
}

// Matches the value side of each name=value item and returns its index. It throws rather than fall
// back, so a missing crew or job stops the run instead of saving something else.
int IndexOfDescription(const TIWComboBox* combo, const std::string& description) {
    for (int i = 0; i < combo->Items.Count(); ++i)
        if (combo->Items.ValueFromIndex(i) == description) return i;
    throw std::runtime_error("No " + description + " in " + combo->Name());
}

template <class T>
T Percentile(std::vector<T> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::stoi(argv[1]) : 200;
    const int crewSize = argc > 2 ? std::stoi(argv[2]) : 25;
    // Fixture opens its connection through the server controller's FDManager, so it runs after
    // Start.
    TWebDispatcher::Start();
    Fixture(crewSize);

    ks::testing::TWebTestDriver d;
    d.Open();
    d.Select("CompanyCB", "Demo Construction");
    d.Set("UserIDEdit", "demo");
    d.Set("PasswordEdit", "demo");
    d.Click("LoginBtn");
    d.Action("Quick Time Card");
    auto* card = d.Page<TQuickTimeCardForm>();
    if (!card) {
        std::fprintf(stderr, "the quick time card did not open\n");
        return 1;
    }

    // From here the form is driven by calling its handlers directly; the scope makes this session
    // current for those calls.
    TIWApplication* app = d.Session();
    TApplicationScope scope(app);
    auto* session = dynamic_cast<TIWUserSession*>(app->Data.get());
    TStringList none;
    // Each ItemIndex is followed by the handler a browser's change would fire, with an empty
    // parameter list. The phase is set only after the job's handler has run.
    card->IWReportType->ItemIndex = 1;
    card->IWReportTypeAsyncChange(nullptr, none);
    card->IWEmployee->ItemIndex = IndexOfDescription(card->IWEmployee, kCrew);
    card->IWJob->ItemIndex = IndexOfDescription(card->IWJob, "Benchmark job");
    card->IWJobAsyncChange(nullptr, none);
    card->IWPhase->ItemIndex = 0;
    card->IWStTimeH->ItemIndex = 6;   // 7 AM
    card->IWStTimeAMPM->ItemIndex = 0;
    card->IWEtTimeH->ItemIndex = 2;   // 3 PM
    card->IWEtTimeAMPM->ItemIndex = 1;
    // The end date copies the card's date: day and month by index, the year by its text in
    // IWEDYear's own items.
    card->IWEDDay->ItemIndex = card->IWDateD->ItemIndex;
    card->IWEDMonth->ItemIndex = card->IWDateM->ItemIndex;
    card->IWEDYear->ItemIndex = card->IWEDYear->Items.IndexOf(card->IWDateY->Text());
    // Clears the alerts left by setup, so each save's check sees only its own.
    app->TakeAlerts();

    std::vector<double> server, database, rest;
    std::vector<int64_t> statements, roundTrips;
    TFDConnection& connection = *session->FDConnection;
    for (int i = 0; i < saves; ++i) {
        // Reset before every save, so Nanoseconds, Statements and RoundTrips cover one save only.
        connection.ResetStatistics();
        const auto start = std::chrono::steady_clock::now();
        // Nothing is refilled between iterations: every save sends the same crew, job and times.
        card->IWSaveAndCloneBtnClick(nullptr);
        const auto end = std::chrono::steady_clock::now();
        const std::vector<std::string> alerts = app->TakeAlerts();
        // Anything but exactly this one alert, none or an extra one included, ends the run with
        // exit code 1.
        if (alerts != std::vector<std::string>{"Record successfully saved"}) {
            std::fprintf(stderr, "save %d failed: %s\n", i + 1, alerts.empty() ? "" : alerts[0].c_str());
            return 1;
        }
        const TConnectionStatistics& stats = connection.Statistics();
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        const double dbMs = static_cast<double>(stats.Nanoseconds) / 1e6;
        server.push_back(ms);
        database.push_back(dbMs);
        rest.push_back(ms - dbMs);
        statements.push_back(stats.Statements);
        roundTrips.push_back(stats.RoundTrips);
    }

    std::printf("quick time card: crew of %d saved %d times (Save & Clone, one transaction each)\n", crewSize, saves);
    std::printf("  %-28s %10s %10s\n", "per save", "median", "p95");
    std::printf("  %-28s %10.3f %10.3f\n", "server time (ms)", Percentile(server, 0.5), Percentile(server, 0.95));
    std::printf("  %-28s %10.3f %10.3f\n", "database time (ms)", Percentile(database, 0.5), Percentile(database, 0.95));
    std::printf("  %-28s %10.3f %10.3f\n", "rest (ms)", Percentile(rest, 0.5), Percentile(rest, 0.95));
    std::printf("  %-28s %10lld %10lld\n", "statements", static_cast<long long>(Percentile(statements, 0.5)),
                static_cast<long long>(Percentile(statements, 0.95)));
    std::printf("  %-28s %10lld %10lld\n", "round trips", static_cast<long long>(Percentile(roundTrips, 0.5)),
                static_cast<long long>(Percentile(roundTrips, 0.95)));
    // Only the first save follows Fixture's deletion of the daily reports, so its count includes
    // the report's lookup and creation.
    std::printf("  first save: %lld statements (with the daily report lookup and creation)\n",
                static_cast<long long>(statements.front()));
    // A ratio of the two medians, not the median of per-save ratios.
    std::printf("  rest / database time (median): %.1f %%\n", 100.0 * Percentile(rest, 0.5) / Percentile(database, 0.5));
    d.Action("backButton");
    TWebDispatcher::Stop();
    return 0;
}
