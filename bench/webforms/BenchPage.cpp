// The extension library of the web-forms benchmark: one page shaped like a
// listing page, whose Action field's asynchronous click (a navigation word)
// changes one label, so that each event reply carries one element.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/web/Web.h"

namespace {

using namespace ks;

// Uses KS_BENCH_CONTENT when it is set and not empty, else the built-in KS_BENCH_CONTENT_DIR, and
// ends the path with a slash so that the controller can append "templates/" directly.
std::string ContentFolder() {
    const char* folder = std::getenv("KS_BENCH_CONTENT");
    std::string path = folder && *folder ? folder : KS_BENCH_CONTENT_DIR;
    if (path.back() != '/') path += '/';
    return path;
}

class TBenchController : public TIWServerControllerBase {
public:
    // Both the content and template folders hang off the one folder that ContentFolder picks, so a
    // single environment variable moves them together.
    TBenchController() {
        ContentPath = ContentFolder();
        TemplateDir = ContentPath + "templates/";
        SessionTimeout = 10;
    }
};

class TBenchPage : public TIWAppForm {
public:
    explicit TBenchPage(TIWApplication* owner) : TIWAppForm(owner) {
        TemplateName = "bench.html";
        Title = "Daily report";
        Action = Create<TIWEdit>("Action");
        Action->ScriptEvents["onLoad"].Add("hideActionControl()");
        // Only the word "save" bumps Count and rewrites Counter, so each such click changes
        // exactly one label; any other word leaves the page unchanged. Counter is assigned below,
        // but that is before any click can run.
        Action->OnAsyncClick = [this](TObject*, TStringList&) {
            if (Action->Text == "save") Counter->Caption = std::to_string(++Count);
        };
        Counter = Create<TIWLabel>("Counter");
        Counter->Caption = "0";
        NameEdit = Create<TIWEdit>("NameEdit");
        Choice = Create<TIWComboBox>("Choice");
        // Items use the "value=text" form, for example "100=Phase 0" through "119=Phase 19".
        for (int i = 0; i < 20; ++i) Choice->Items.Add(std::to_string(100 + i) + "=Phase " + std::to_string(i));
        for (int i = 0; i < 10; ++i) {
            TIWLabel* row = Create<TIWLabel>("Row" + std::to_string(i));
            row->Caption = "Employee " + std::to_string(i) + " - 8.00 hours - Job 2024-" + std::to_string(i);
        }
    }

    TIWEdit* Action;
    TIWLabel* Counter;
    TIWEdit* NameEdit;
    TIWComboBox* Choice;
    int Count = 0;
};

// The lambda runs once, during the library's static initialization, so both factories are
// registered before the server asks for a controller or a main form.
[[maybe_unused]] const bool kRegistered = [] {
    RegisterServerControllerClass([] { return std::make_unique<TBenchController>(); });
    RegisterMainForm([](TIWApplication& app) -> TIWAppForm* { return app.CreateForm<TBenchPage>(); });
    return true;
}();

}  // namespace
