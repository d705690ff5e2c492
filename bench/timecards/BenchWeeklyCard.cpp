// The weekly time card of the demo company, opened from the menu as the
// "demo" user, with the company's jobs at 1x, 10x and 100x the demo's (each
// job copied with its phases): prints, at each size, the page's bytes (plain
// and compressed) and options as sent, and as they would be with every list
// sent whole, and the ratio of the two.
//
//   ks_bench_weekly
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ServerController.h"
#include "platform/web/WebInternal.h"
#include "tests/support/WebTestDriver.h"

using namespace ks;

namespace {

size_t Compressed(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 6);
    return size;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Copies from .. to - 1 of the demo company's jobs as loaded ("X<k>-<job>"),
// with their phases.
void Grow(TFDConnection& db, int from, int to) {
    db.ExecSQL("INSERT INTO jobs (CompanyNumber, Job, Job_Desc, Active) "
               "SELECT 1, 'X' || k || '-' || j.Job, j.Job_Desc || ' ' || k, j.Active "
               "FROM jobs j, generate_series(:from, :to - 1) k "
               "WHERE j.CompanyNumber = 1 AND j.Job !~ '^X[0-9]+-' ON CONFLICT DO NOTHING",
               {from, to});
    db.ExecSQL("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) "
               "SELECT 1, 'X' || k || '-' || p.Job, p.Phase, p.Phase_Desc "
               "FROM job_phases p, generate_series(:from, :to - 1) k "
               "WHERE p.CompanyNumber = 1 AND p.Job !~ '^X[0-9]+-' ON CONFLICT DO NOTHING",
               {from, to});
}

void Measure(int times) {
    ks::testing::TWebTestDriver d;
    d.Open();
    d.Select("CompanyCB", "Demo Construction");
    d.Set("UserIDEdit", "demo");
    d.Set("PasswordEdit", "demo");
    d.Click("LoginBtn");
    d.Action("Weekly Time Card");
    const std::string html = d.RenderedPage();

    // The same page with every list whole: each copy with all its items.
    size_t whole = html.size(), wholeOptions = Count(html, "<option");
    TIWAppForm* page = d.ActivePage();
    const web::TListSharing lists(*page);
    for (const TIWControl* control : page->ControlsInPage()) {
        if (!lists.CopiedItems(*control)) continue;
        const std::string full = control->RenderHTML(), sent = lists.Html(*control);
        whole += full.size() - sent.size();
        wholeOptions += Count(full, "<option") - Count(sent, "<option");
    }
    std::printf("  %3dx jobs: page %7zu bytes (%6zu compressed), %5zu options; every list whole: %7zu bytes, "
                "%5zu options; ratio %.3f\n",
                times, html.size(), Compressed(html), Count(html, "<option"), whole, wholeOptions,
                static_cast<double>(html.size()) / static_cast<double>(whole));
}

}  // namespace

int main() {
    TWebDispatcher::Start();
    TFDConnection db;
    db.ConnectionDefName = "BaseGlob";
    db.Open(CurrentServerController()->FDManager);
    std::printf("weekly time card of the demo company, opened from the menu\n");
    int now = 1;
    for (const int times : {1, 10, 100}) {
        Grow(db, now, times);
        now = times;
        Measure(times);
    }
    TWebDispatcher::Stop();
    return 0;
}
