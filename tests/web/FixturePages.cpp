/*
 * Builds the fixture web application that the web tests drive. A controller serves a temporary
 * content folder and the templates beside this source, and a main page holds many controls whose
 * hidden Action edit passes words to OnWord. The main page can open a second page, and both pages
 * append show and destroy events to the shared EventLog. WebTest::SetUp registers the controller
 * and main-form factories before it starts the dispatcher, and TearDown stops the dispatcher. The
 * content folder is created once per process, on first request, and a global test environment
 * removes it after the last test.
 */
#include "tests/web/FixturePages.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ks::webtest {

namespace fs = std::filesystem;

namespace {

// The templates beside this file.
std::string TemplateFolder() { return KS_WEB_TEST_TEMPLATES; }

// A function-local static, created on first use; empty means no content folder has been made yet.
std::string& ContentFolder() {
    static std::string folder;
    return folder;
}

// Removes the content folder when the tests are done.
class TContentCleanup : public ::testing::Environment {
public:
    // Runs once after all tests. The error_code overload keeps a failed removal from throwing, and
    // clearing the name lets a later ContentPath call make a fresh folder.
    void TearDown() override {
        if (ContentFolder().empty()) return;
        std::error_code ignored;
        fs::remove_all(ContentFolder(), ignored);
        ContentFolder().clear();
    }
};

// gtest takes ownership of the environment; the variable exists only so the registration runs
// during static initialisation.
[[maybe_unused]] ::testing::Environment* const cleanup = ::testing::AddGlobalTestEnvironment(new TContentCleanup);

}  // namespace

// Shared by both pages' handlers; WebTest::SetUp clears it so each test sees only its own events.
std::vector<std::string>& EventLog() {
    static std::vector<std::string> log;
    return log;
}

// WebTest::ContentPath creates the temporary folder if this is the first request for it.
TFixtureController::TFixtureController() {
    ContentPath = WebTest::ContentPath();
    TemplateDir = TemplateFolder();
    SessionTimeout = 10;
}

// Every new session gets its own fresh TFixtureSession.
void TFixtureController::NewSession(TIWApplication& session) { session.Data = std::make_unique<TFixtureSession>(); }

// Action is the page's hidden command line: its onLoad script hides it, changes to it are not
// tracked, and an async click hands its text to OnWord. DisabledBtn has both click handlers write
// 'disabled ran', so a test can see whether either fired despite Enabled being false.
TMainPage::TMainPage(TIWApplication* owner) : TIWAppForm(owner) {
    TemplateName = "main.html";
    Title = "Main <page>";
    Greeting = Create<TIWLabel>("Greeting");
    NameEdit = Create<TIWEdit>("NameEdit");
    SubmitBtn = Create<TIWButton>("SubmitBtn");
    SubmitBtn->Caption = "Send";
    SubmitBtn->OnClick = [this](TObject*) {
        ++Clicks;
        Greeting->Caption = "Hello, " + NameEdit->Text;
    };
    Action = Create<TIWEdit>("Action");
    Action->ScriptEvents["onLoad"].Add("hideActionControl()");
    Action->OnAsyncClick = [this](TObject*, TStringList&) { OnWord(Action->Text); };
    Action->TrackChanges = false;
    Counter = Create<TIWLabel>("Counter");
    Counter->Caption = "0";
    ShowCount = Create<TIWLabel>("ShowCount");
    DisabledEdit = Create<TIWEdit>("DisabledEdit");
    DisabledEdit->Text = "fixed";
    DisabledEdit->Enabled = false;
    HiddenEdit = Create<TIWEdit>("HiddenEdit");
    HiddenEdit->Text = "hidden";
    HiddenEdit->Visible = false;
    Box = Create<TIWRegion>("Box");
    InnerLabel = Create<TIWLabel>("InnerLabel", Box);
    InnerLabel->Caption = "inner 0";
    HiddenBox = Create<TIWRegion>("HiddenBox");
    HiddenBox->Visible = false;
    InnerEdit = Create<TIWEdit>("InnerEdit", HiddenBox);
    InnerEdit->Text = "inside";
    Agree = Create<TIWCheckBox>("Agree");
    Agree->Caption = "Agree";
    Agree->Checked = true;
    Choice = Create<TIWComboBox>("Choice");
    Choice->Items = {"1=One", "2=Two & more"};
    Phases = Create<TIWListbox>("Phases");
    Phases->MultiSelect = true;
    Phases->Items = {"A", "B", "C"};
    DisabledBtn = Create<TIWButton>("DisabledBtn");
    DisabledBtn->Enabled = false;
    DisabledBtn->OnAsyncClick = [this](TObject*, TStringList&) { Counter->Caption = "disabled ran"; };
    DisabledBtn->OnClick = [this](TObject*) { Counter->Caption = "disabled ran"; };
    Uploader = Create<TIWFileUploader>("Uploader");
    Uploader->AllowedExtensions = {"jpg", "jpeg", "png", "gif"};
    Uploader->MaxFileSize = 64;
    // The completion handler stores uploads in UploadFolder, replaces the name only when
    // UploadName is set, and records each upload as original name, an arrow, then the final name.
    Uploader->OnAsyncUploadCompleted = [this](TObject*, const TUploadedFile& file, std::string& destPath,
                                              std::string& fileName, bool&) {
        destPath = UploadFolder;
        if (!UploadName.empty()) fileName = UploadName;
        Uploaded.push_back(file.OriginalName + "->" + fileName);
    };
    Uploader->OnAsyncFileStored = [this](TObject*, const std::string&, const std::string& fileName, bool stored) {
        Outcomes.push_back(fileName + (stored ? " stored" : " failed"));
    };
    Picture = Create<TIWImage>("Picture");
    // Two pixels across and one down, given as six bytes of three per pixel.
    Picture->SetRGB(2, 1, {255, 0, 0, 0, 0, 255});
    CallbackResult = Create<TIWLabel>("CallbackResult");
    RegisterCallback("saveChanges", [this](TObject*, TStringList& params) {
        CallbackResult->Caption = params.Text();
    });

    OnShow = [this](TObject*) {
        ++Shows;
        ShowCount->Caption = std::to_string(Shows);
        EventLog().push_back("show main");
    };
    OnDestroy = [](TObject*) { EventLog().push_back("destroy main"); };
    // Only the Marker tag is filled in; any other unknown tag keeps whatever value it was given.
    OnUnknownTag = [](const std::string& name, std::string& value) {
        if (name == "Marker") value = "<b>marker</b>";
    };
}

// Each recognised word drives one behaviour the web tests check, and an unrecognised word does
// nothing.
void TMainPage::OnWord(const std::string& word) {
    TIWApplication* app = WebApplication();
    if (word == "count") {
        Counter->Caption = std::to_string(++Count);
    } else if (word == "slow") {
        // exchange returns the earlier value, so a second 'slow' that enters while the first is
        // sleeping sets Overlapped, which shows two events for the page ran at once.
        if (Busy.exchange(true)) Overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++Count;
        Busy = false;
    } else if (word == "inner") {
        InnerLabel->Caption = "inner " + std::to_string(++Count);
    } else if (word == "alerts") {
        app->ShowMessage("first");
        app->ShowMessage("second <b>&");
    } else if (word == "next") {
        app->ShowMessage("leaving");
        app->ShowMessage("really");
        // The page is released before the second page is created and shown, so 'next' replaces
        // this page while 'sub' opens the second page over it.
        Release();
        app->CreateForm<TSecondPage>()->Show();
    } else if (word == "sub") {
        app->CreateForm<TSecondPage>()->Show();
    } else if (word == "fail") {
        throw Exception("Boom <now>");
    } else if (word == "terminate") {
        app->Terminate("Bye\nfor now");
    } else if (word == "redirect") {
        app->TerminateAndRedirect("https://example.com/timeout");
    } else if (word == "renew") {
        app->RenewSessionId();
    } else if (word == "renewSlow") {
        app->RenewSessionId();
        Renewing = true;
        // Long enough for a request with the old id to queue behind this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (word == "hold") {
        Holding = true;
        // Waits until a test sets StopHolding, but never longer than ten seconds, so a test that
        // forgets to release it cannot hang the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!StopHolding && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Holding = false;
    } else if (word == "focus") {
        NameEdit->SetFocus();
        app->AddScript("ClearEmployeeText();");
    } else if (word == "template") {
        TemplateName = "alt.html";
    } else if (word == "makeTimer") {
        auto* timer = Create<TIWTimer>("RunTimer");
        timer->Interval = 50;
        timer->OnAsyncTimer = [this, timer](TObject*, TStringList&) {
            Counter->Caption = "tick";
            // The timer frees itself from inside its own handler, which covers removing a control
            // while its event is running.
            timer->Free();  // from inside its own event
        };
    } else if (word == "makeRegion") {
        auto* region = Create<TIWRegion>("Made", Box);
        region->Left = 10;
        region->Top = 20;
        region->Width = 100;
        region->Height = 30;
        region->ZIndex = 5;
        region->Color = "#ff0000";
        auto* label = Create<TIWLabel>("MadeLabel", region);
        label->Caption = "made";
        label->OnAsyncClick = [label](TObject*, TStringList&) { label->Caption = "clicked"; };
    } else if (word == "freeBox") {
        // Freeing Box also takes InnerLabel and any region made by 'makeRegion', since both were
        // created inside it.
        Box->Free();
    }
}

TSecondPage::TSecondPage(TIWApplication* owner) : TIWAppForm(owner) {
    TemplateName = "second.html";
    Title = "Second";
    Action = Create<TIWEdit>("Action");
    Action->TrackChanges = false;
    Info = Create<TIWLabel>("Info");
    Action->OnAsyncClick = [this](TObject*, TStringList&) {
        // 'back' only releases the page, while 'alertBack' first queues a message and then
        // releases it.
        if (Action->Text == "back") Release();
        if (Action->Text == "alertBack") {
            WebApplication()->ShowMessage("going back");
            Release();
        }
    };
    OnShow = [this](TObject*) {
        ++Shows;
        Info->Caption = "shown " + std::to_string(Shows);
        EventLog().push_back("show second");
    };
    OnDestroy = [](TObject*) { EventLog().push_back("destroy second"); };
}

std::string WebTest::ContentPath() {
    if (ContentFolder().empty()) {
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable; the trailing slash
        // matches the form the controller's ContentPath uses.
        std::string pattern = (fs::temp_directory_path() / "ks-web-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw Exception("Cannot create the test content folder");
        ContentFolder() = pattern + "/";
    }
    return ContentFolder();
}

void WebTest::WriteFile(const std::string& relativePath, const std::string& content) {
    // Paths are relative to the content folder, and any missing parent folders are created first.
    const fs::path path = fs::path(ContentPath()) / relativePath;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void WebTest::SetUp() {
    ClearTestNow();
    EventLog().clear();
    // Both factories are registered before the dispatcher starts, so the first request already
    // finds the fixture controller and main page.
    RegisterServerControllerClass([] { return std::make_unique<TFixtureController>(); });
    RegisterMainForm([](TIWApplication& app) { return app.CreateForm<TMainPage>(); });
    TWebDispatcher::Start();
}

void WebTest::TearDown() {
    // The dispatcher stops before ClearTestNow, which was also called at SetUp, so both ends of a
    // test get the same reset.
    TWebDispatcher::Stop();
    ClearTestNow();
}

}  // namespace ks::webtest
