// The multi-phase time card in-process against the database that "data.ini"
// beside the program names: a company of its own whose user has every
// optional list on (ten items each), eight pay codes and a job of twenty
// phases; a crew of 25 gets one entry each with 5 phase columns (125 cards)
// on an existing daily report. Prints the "Create Entry" and key-up times
// and replies, the page's size, and per save (median of the saves) the
// submit's request time, its database time and the rest.
//
//   ks_bench_timecards [saves] [crew size] [phase columns]
//   KS_BENCH_PAGE=FILE keeps the page's markup in FILE.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/ServerController.h"
#include "core/UserSessionUnit.h"
#include "tests/support/WebTestDriver.h"
#include "timecards/TimeCardGridFormU.h"

using namespace ks;

namespace {

// Each run deletes and recreates this company's crew and daily reports; everything else is
// inserted only if missing.
const std::string kJob = "BENCH-GRID";
constexpr int kCompany = 903;
constexpr int kJobPhases = 20;
constexpr int kPayCodes = 8;
// Ten items each in the union, department, state, comp and equipment lists that Fixture fills.
constexpr int kListItems = 10;

// Returns the PMID of the new daily report on which main opens the grid.
int Fixture(int crewSize) {
    TFDConnection db;
    db.ConnectionDefName = "BaseGlob";
    db.Open(CurrentServerController()->FDManager);
    auto exec = [&db](const std::string& sql, const std::vector<TVariant>& values = {}) { db.ExecSQL(sql, values); };
    exec("INSERT INTO companies (CompanyNumber, CompanyName) VALUES (:c, 'Bench Grid Builders') ON CONFLICT DO NOTHING",
         {kCompany});
    // crypt with gen_salt('bf', 4) stores a bcrypt hash of "demo" at cost 4, the password that
    // main's login sends.
    exec("INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess) "
         "VALUES ('Bench Foreman', :c, 'bench', crypt('demo', gen_salt('bf', 4)), true) "
         "ON CONFLICT (CompanyNumber, LoginID) DO NOTHING",
         {kCompany});
    // The user id is read separately because on a rerun the insert above does nothing.
    const int user = db.Query("SELECT UserRecordID FROM USERS WHERE CompanyNumber = :c AND LoginID = 'bench'",
                              {kCompany})->Fields(0).AsInteger();
    exec("INSERT INTO user_mobile_rights (UserRecordID, FieldReportingMenu, QuickTimecardMenu) VALUES (:u, 1, 1) "
         "ON CONFLICT DO NOTHING", {user});
    // Enables every optional column for this user, so the grid carries all the lists.
    exec("INSERT INTO user_field_settings (UserRecordID, UnionCodeEnabled, DeptCodeEnabled, StateCodeEnabled, "
         "CompCodeEnabled, EquipmentEnabled, CertifiedEnabled, NotesEnabled, DateTimeControlSetting, "
         "DailyReportTimeCardFormat) VALUES (:u, true, true, true, true, true, true, true, 1, 1) "
         "ON CONFLICT DO NOTHING", {user});
    exec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc) VALUES (:c, :job, 'Bench job') ON CONFLICT DO NOTHING",
         {kCompany, kJob});
    // Phase numbers are i * 10 + 0.5: 10.5, 20.5, up to 200.5.
    for (int i = 1; i <= kJobPhases; ++i)
        exec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) VALUES (:c, :job, :p, :d) "
             "ON CONFLICT DO NOTHING", {kCompany, kJob, i * 10 + 0.5, "Bench phase " + std::to_string(i)});
    for (int i = 1; i <= kPayCodes; ++i)
        exec("INSERT INTO trans_codes (CompanyNumber, Trans_Code, Trans_Desc) VALUES (:c, :t, :d) "
             "ON CONFLICT DO NOTHING", {kCompany, i, "Pay code " + std::to_string(i)});
    for (int i = 1; i <= kListItems; ++i) {
        const std::string n = std::to_string(i);
        exec("INSERT INTO union_codes (CompanyNumber, UNION_Code, U_NAME) VALUES (:c, :i, :d) ON CONFLICT DO NOTHING",
             {kCompany, i, "Union local " + n});
        exec("INSERT INTO departments (CompanyNumber, DEPT_CODE, DEPT_DESC) VALUES (:c, :i, :d) ON CONFLICT DO NOTHING",
             {kCompany, i, "Department " + n});
        exec("INSERT INTO state_codes (CompanyNumber, STATE_CODE, STATE_NAME) VALUES (:c, :i, :d) "
             "ON CONFLICT DO NOTHING", {kCompany, i, "State " + n});
        // Comp codes 5001 to 5010; the equipment codes below run EQ1 to EQ10.
        exec("INSERT INTO comp_codes (CompanyNumber, COMP, COMP_DESC) VALUES (:c, :i, :d) ON CONFLICT DO NOTHING",
             {kCompany, std::to_string(5000 + i), "Comp class " + n});
        exec("INSERT INTO equipment (CompanyNumber, Equipment, EquipDesc) VALUES (:c, :i, :d) ON CONFLICT DO NOTHING",
             {kCompany, "EQ" + n, "Machine " + n});
    }
    exec("DELETE FROM crew_master WHERE CompanyNumber = :c", {kCompany});
    const int crew = db.Query("INSERT INTO crew_master (CompanyNumber, CrewDesc) VALUES (:c, 'Bench Crew') "
                              "RETURNING CrewNumber", {kCompany})->Fields(0).AsInteger();
    // Employees 90301 upward; a crew of 25 ends at 90325.
    for (int i = 1; i <= crewSize; ++i) {
        const std::string eno = std::to_string(90300 + i);
        exec("INSERT INTO employees (CompanyNumber, E_NO, EmployeeName) VALUES (:c, :e, :n) ON CONFLICT DO NOTHING",
             {kCompany, eno, "Worker, Bench " + std::to_string(i)});
        exec("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:crew, :c, :e)", {crew, kCompany, eno});
    }
    // The report's date, 2031-03-14, is the one main passes to SetParameters.
    exec("DELETE FROM daily_reports WHERE CompanyNumber = :c", {kCompany});
    return db.Query("INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
                    "VALUES (:c, :job, DATE '2031-03-14', :u) RETURNING PMID", {kCompany, kJob, user})
        ->Fields(0).AsInteger();
}

// zlib at level 6 into a buffer of compressBound's size; compress2 sets size to the bytes written,
// which is returned.
size_t Compressed(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 6);
    return size;
}

// For an even count it takes the upper middle: 20 saves give index 10, the 11th smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::stoi(argv[1]) : 20;
    const int crewSize = argc > 2 ? std::stoi(argv[2]) : 25;
    // Columns stay within the 20 phases of the job.
    const int columns = std::min(argc > 3 ? std::stoi(argv[3]) : 5, kJobPhases);
    TWebDispatcher::Start();
    const int pmid = Fixture(crewSize);

    ks::testing::TWebTestDriver d;
    d.Open();
    d.Select("CompanyCB", "Bench Grid Builders");
    d.Set("UserIDEdit", "bench");
    d.Set("PasswordEdit", "demo");
    d.Click("LoginBtn");
    TIWApplication* app = d.Session();
    auto* session = dynamic_cast<TIWUserSession*>(app->Data.get());
    TTimeCardGridForm* page = nullptr;
    {
        TApplicationScope scope(app);
        // The grid is built directly in the session, not through a request. AfterRequest completes
        // that step, and the driver then renders the page.
        page = app->CreateForm<TTimeCardGridForm>();
        page->SetParameters(kJob, pmid, EncodeDate(2031, 3, 14));
        page->Show();
        app->AfterRequest();
    }
    d.RenderedPage();

    // Phase list indexes, not phase numbers: 5 columns give "0,1,2,3,4".
    std::string phases;
    for (int i = 0; i < columns; ++i) {
        if (i > 0) phases += ',';
        phases += std::to_string(i);
    }
    d.Set("IWReportType", "on");
    d.Async("IWReportType", "change");
    d.Set("IWEmployeeEdit", page->IWEmployee->Items[0]);
    d.Set("IWStartTime", "7 : 00 AM");
    d.Set("IWEndTime", "3 : 30 PM");
    d.Set("IWLunchStartTime", "12 : 00 PM");
    d.Set("IWLunchEndTime", "12 : 30 PM");
    d.Set("IWPhaseList", phases);
    auto t0 = std::chrono::steady_clock::now();
    d.Async("IWCreateEntryImage", "click");
    const double createMs = Ms(t0, std::chrono::steady_clock::now());
    const size_t createReply = d.LastResponse().Body.size();
    // Create Entry must make one entry per crew member, 25 by default; otherwise it prints the
    // first alert and stops.
    if (static_cast<int>(page->Entries().size()) != crewSize) {
        std::fprintf(stderr, "Create Entry made %zu entries: %s\n", page->Entries().size(),
                     d.Alerts().empty() ? "" : d.Alerts()[0].c_str());
        return 1;
    }

    // The first entry's hours add up to the day; Apply to All copies them.
    const std::string share = FloatToStr(8.0 / columns);
    // The hour fields are hours0 plus the column index, with an underscore once there are more
    // than 10 columns: hours03, or hours0_12.
    for (int i = 0; i < columns; ++i) d.Set("hours0" + std::string(columns > 10 ? "_" : "") + std::to_string(i), share);
    d.Async("ApplyAll0", "click");
    t0 = std::chrono::steady_clock::now();
    // Sets the same value again so the timed key-up measures only the recalculation; its reply
    // size and the controls it changed are printed.
    d.Set("hours00", share);
    d.Async("hours00", "keyup");
    const double keyUpMs = Ms(t0, std::chrono::steady_clock::now());
    const size_t keyUpReply = d.LastResponse().Body.size();
    std::string changed;
    for (const std::string& name : d.ChangedControls()) changed += (changed.empty() ? "" : ", ") + name;

    const std::string html = d.RenderedPage();
    // KS_BENCH_PAGE: a file to keep the page in, to see what it carries.
    if (const char* keep = std::getenv("KS_BENCH_PAGE")) std::ofstream(keep, std::ios::binary) << html;

    std::vector<double> request, database, rest, loads;
    TFDConnection& connection = *session->FDConnection;
    for (int i = 0; i < saves; ++i) {
        // Each save starts from the same state: both save buttons enabled and IWTimerSave, where
        // present, off.
        page->IWSave->Enabled = true;
        page->IWSaveNew->Enabled = true;
        if (auto* timer = dynamic_cast<TIWTimer*>(page->FindControl("IWTimerSave"))) timer->Enabled = false;
        connection.ResetStatistics();
        t0 = std::chrono::steady_clock::now();
        d.Click("IWSave");
        double ms = Ms(t0, std::chrono::steady_clock::now());
        // Any alert list other than the single success message ends the run with exit code 1.
        if (d.Alerts() != std::vector<std::string>{"Record successfully saved"}) {
            std::fprintf(stderr, "save %d failed: %s\n", i + 1, d.Alerts().empty() ? "" : d.Alerts()[0].c_str());
            return 1;
        }
        const double dbMs = static_cast<double>(connection.Statistics().Nanoseconds) / 1e6;
        // The driver follows the submit's redirect with the page's load, a
        // request of its own in a browser: timed again and left out.
        t0 = std::chrono::steady_clock::now();
        // Its time is subtracted from the click's, so request holds the submit alone and rest is
        // request minus database time.
        d.RenderedPage();
        loads.push_back(Ms(t0, std::chrono::steady_clock::now()));
        ms -= loads.back();
        request.push_back(ms);
        database.push_back(dbMs);
        rest.push_back(ms - dbMs);
    }

    std::printf("multi-phase time card: crew of %d x %d phase columns (%d cards a save), %d phases, %d pay codes, "
                "six optional lists of %d\n",
                crewSize, columns, crewSize * columns, kJobPhases, kPayCodes, kListItems);
    std::printf("  Create Entry: %.1f ms, reply %zu bytes\n", createMs, createReply);
    std::printf("  key-up: %.1f ms, reply %zu bytes, changed: %s\n", keyUpMs, keyUpReply, changed.c_str());
    std::printf("  page: %zu bytes, %zu compressed\n", html.size(), Compressed(html));
    // Rest is printed as a percentage of the median database time, a ratio of medians.
    std::printf("  save (median of %d): request %.1f ms, database %.1f ms, rest %.1f ms = %.1f %% of database time\n",
                saves, Median(request), Median(database), Median(rest), 100.0 * Median(rest) / Median(database));
    std::printf("  page load after a save: %.1f ms (a request of its own, not in the save's time)\n", Median(loads));
    TWebDispatcher::Stop();
    return 0;
}
