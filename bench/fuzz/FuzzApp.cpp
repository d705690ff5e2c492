// The small application the request target drives: a sign-in page and a
// menu page with one control of each kind that takes posted values or
// raises events, none of which calls a database. Content and uploads go to
// the folder the target creates (FuzzContentFolder).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/fuzz/FuzzApp.h"
#include "platform/web/Web.h"

namespace ks::fuzz {

namespace {

constexpr int kSignedInUser = 7;

// Controller the registered factory builds: content is served from, and uploads stored under, the
// folder the target created, and SessionTimeout is set to 10.
class TFuzzController : public TIWServerControllerBase {
public:
    TFuzzController() {
        ContentPath = FuzzContentFolder();
        SessionTimeout = 10;
    }
};

// Page reached through the menu's "next" word; it holds a single Action edit.
class TSecondPage : public TIWAppForm {
public:
    explicit TSecondPage(TIWApplication* owner) : TIWAppForm(owner) {
        Title = "Second";
        Action = Create<TIWEdit>("Action");
        Action->OnAsyncClick = [this](TObject*, TStringList&) {
            // Only the exact text "back" releases the page; any other word leaves it open.
            if (Action->Text == "back") Release();
        };
    }
    TIWEdit* Action;
};

// Page shown after a successful sign-in, with one control of each kind whose async events write
// into Status, so each event has a visible effect on the reply.
class TMenuPage : public TIWAppForm {
public:
    explicit TMenuPage(TIWApplication* owner) : TIWAppForm(owner) {
        Title = "Menu";
        Action = Create<TIWEdit>("Action");
        // Every word typed into Action goes to OnWord with the request's parameters, so this
        // single control reaches all the application-wide actions.
        Action->OnAsyncClick = [this](TObject*, TStringList& params) { OnWord(Action->Text, params); };
        Status = Create<TIWLabel>("Status");
        Notes = Create<TIWMemo>("Notes");
        Notes->OnAsyncChange = [this](TObject*, TStringList&) { Status->Caption = Notes->Text(); };

        Phase = Create<TIWComboBox>("Phase");
        // Items are "value=text" pairs and ItemsHaveValues is set, so a posted value is matched
        // against the part before '='; Required and FriendlyName make the layer validate the
        // field.
        Phase->Items = {"100=Site work", "200=Concrete", "300=Framing"};
        Phase->ItemsHaveValues = true;
        Phase->Required = true;
        Phase->FriendlyName = "Phase";
        Phase->OnAsyncChange = [this](TObject*, TStringList&) { Status->Caption = Phase->Text(); };

        Crew = Create<TIWListbox>("Crew");
        Crew->Items = {"Smith, John", "Doe, Jane", "Roe, Rick"};
        // Crew has three items but only two keys, so "Roe, Rick" has no entry in ItemKeys.
        Crew->ItemKeys = {"101", "102"};
        Crew->MultiSelect = true;
        Crew->OnAsyncChange = [this](TObject*, TStringList&) { Status->Caption = std::to_string(Crew->ItemIndex); };

        Overtime = Create<TIWCheckBox>("Overtime");
        Overtime->Caption = "Overtime";
        Overtime->OnAsyncClick = [this](TObject*, TStringList&) { Status->Caption = Overtime->Checked ? "on" : "off"; };

        WorkDate = Create<TTIWDatePicker>("WorkDate");
        WorkDate->OnAsyncChange = [this](TObject*, TStringList&) {
            Status->Caption = FormatDateTime("yyyy-mm-dd", WorkDate->Date());
        };

        Hours = Create<TIWEdit>("Hours");
        Hours->OnAsyncExit = [this](TObject*, TStringList&) {
            double hours = 0;
            // For example "7.5" shows "7.50", while "abc" shows "not a number".
            Status->Caption = TryStrToFloat(Hours->Text, hours) ? FormatFloat("0.00", hours) : "not a number";
        };
        Hours->OnAsyncKeyUp = [this](TObject*, TStringList&) { Status->Caption = Hours->Text; };

        Box = Create<TIWRegion>("Box");
        Inner = Create<TIWEdit>("Inner");
        // Inner is parented to Box, so the region holds a nested control that "hide" and "free"
        // act on.
        Inner->SetParent(Box);
        Inner->OnAsyncEnter = [this](TObject*, TStringList&) { Status->Caption = Inner->Text; };

        Save = Create<TIWButton>("Save");
        Save->Caption = "Save";
        Save->OnClick = [this](TObject*) { WebApplication()->ShowMessage("Saved " + Phase->Text()); };

        Picture = Create<TIWImage>("Picture");
        // A 2 by 2 picture needs 12 bytes at three per pixel; every byte is 128.
        Picture->SetRGB(2, 2, std::vector<unsigned char>(12, 128));
        Picture->OnClick = [this](TObject*) { Status->Caption = "picture"; };

        std::vector<std::string> names = {"Id", "Name"};
        // Three rows with Id 10 to 12 and names "Row <0>" to "Row <2>", whose angle brackets reach
        // the grid's HTML output.
        std::vector<std::vector<std::optional<std::string>>> rows(3);
        for (size_t r = 0; r < rows.size(); ++r) {
            rows[r].emplace_back(std::to_string(10 + r));
            rows[r].emplace_back("Row <" + std::to_string(r) + ">");
        }
        GridData = std::make_unique<TClientDataSet>(names, std::vector<TFieldType>(2, TFieldType::ftString),
                                                    std::move(rows));
        // GridData is owned by the page and declared before GridSource, so it is destroyed after
        // the source that points at it.
        GridSource.DataSet = GridData.get();
        Grid = Create<TIWDBGrid>("Grid");
        Grid->DataSource = &GridSource;
        Grid->RowClick = true;
        Grid->OnAsyncRowClick = [this](TObject*, TStringList& params) { Status->Caption = params.Values("Key"); };

        Uploader = Create<TIWFileUploader>("Uploader");
        Uploader->AllowedExtensions = {"jpg", "png", "pdf"};
        Uploader->MaxFiles = 2;
        Uploader->MaxFileSize = 4096;
        // The browser's name is kept, so that the layer's check of it runs;
        // the stored file is removed again.
        Uploader->OnAsyncUploadCompleted = [](TObject*, const TUploadedFile&, std::string& destPath, std::string&,
                                              bool&) { destPath = FuzzContentFolder() + "files/uploads"; };
        // Only a stored file is removed, and the error_code overload keeps a file that is already
        // gone from throwing.
        Uploader->OnAsyncFileStored = [](TObject*, const std::string&, const std::string& fileName, bool stored) {
            if (!stored) return;
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::path(FuzzContentFolder()) / "files/uploads" / fileName, ignored);
        };

        RegisterCallback("pick", [this](TObject*, TStringList& params) {
            // For example the parameters phase=200 and day=3 show "200/3".
            Status->Caption = params.Values("phase") + "/" + params.Values("day");
        });
    }

    TIWEdit* Action;
    TIWLabel* Status;
    TIWMemo* Notes;
    TIWComboBox* Phase;
    TIWListbox* Crew;
    TIWCheckBox* Overtime;
    TTIWDatePicker* WorkDate;
    TIWEdit* Hours;
    TIWRegion* Box;
    TIWEdit* Inner;
    TIWButton* Save;
    TIWImage* Picture;
    std::unique_ptr<TClientDataSet> GridData;
    TDataSource GridSource;
    TIWDBGrid* Grid;
    TIWFileUploader* Uploader;

private:
    // Each word maps to one application action; a word that matches none does nothing.
    void OnWord(const std::string& word, TStringList& params) {
        TIWApplication* app = WebApplication();
        if (word == "alert") {
            app->ShowMessage("Alert <" + params.Values("text") + ">");
        } else if (word == "script") {
            app->AddScript("console.log(1)");
        } else if (word == "focus") {
            Hours->SetFocus();
        } else if (word == "hide") {
            Box->Visible = !Box->Visible;
        } else if (word == "title") {
            Title = params.Values("title");
        } else if (word == "timer") {
            // timers_ numbers the timers Ticker1, Ticker2 and so on, so repeated "timer" words
            // never reuse a control name.
            auto* timer = Create<TIWTimer>("Ticker" + std::to_string(++timers_));
            timer->Interval = 500;
            // The timer writes its name to Status before freeing itself, so it ticks once.
            timer->OnAsyncTimer = [this, timer](TObject*, TStringList&) {
                Status->Caption = timer->Name();
                timer->Free();
            };
        } else if (word == "free") {
            // The FindControl check makes a second "free" skip Free once Inner has been removed.
            if (FindControl("Inner")) Inner->Free();
        } else if (word == "picture") {
            Picture->Clear();
        } else if (word == "next") {
            app->CreateForm<TSecondPage>()->Show();
        } else if (word == "fail") {
            // The thrown Exception carries text from the request, so the layer's error reply gets
            // a value from the browser.
            throw Exception("Refused: " + params.Values("why"));
        } else if (word == "terminate") {
            app->Terminate("Goodbye " + params.Values("who"));
        } else if (word == "redirect") {
            app->TerminateAndRedirect("https://example.com/done");
        } else if (word == "busy") {
            app->ServiceUnavailable();
        }
    }
    int timers_ = 0;
};

// Main form of every new session; signing in replaces it with the menu page.
class TSignInPage : public TIWAppForm {
public:
    explicit TSignInPage(TIWApplication* owner) : TIWAppForm(owner) {
        Title = "Sign in";
        UserName = Create<TIWEdit>("UserName");
        Password = Create<TIWEdit>("Password");
        Password->PasswordPrompt = true;
        SignIn = Create<TIWButton>("SignIn");
        SignIn->Caption = "Sign in";
        SignIn->OnClick = [this](TObject*) { TrySignIn(); };
        Action = Create<TIWEdit>("Action");
        Action->OnAsyncClick = [this](TObject*, TStringList&) {
            // The async word "signin" runs the same check as the button's full post, so both paths
            // can sign in.
            if (Action->Text == "signin") TrySignIn();
        };
    }
    TIWEdit* UserName;
    TIWEdit* Password;
    TIWButton* SignIn;
    TIWEdit* Action;

private:
    void TrySignIn() {
        TIWApplication* app = WebApplication();
        // Only "demo" with "demo" is accepted; any other pair gets a message and stays on this
        // page.
        if (UserName->Text != "demo" || Password->Text != "demo") {
            app->ShowMessage("Invalid user name or password");
            return;
        }
        app->AuthenticatedUserId = kSignedInUser;
        // The session id is renewed once the user is set and before the menu page is shown.
        app->RenewSessionId();
        app->CreateForm<TMenuPage>()->Show();
    }
};

}  // namespace

// Registers the controller factory and the sign-in page as main form; FuzzRequest calls it before
// TWebDispatcher::Start.
void RegisterFuzzApplication() {
    RegisterServerControllerClass([] { return std::make_unique<TFuzzController>(); });
    RegisterMainForm([](TIWApplication& app) -> TIWAppForm* { return app.CreateForm<TSignInPage>(); });
}

}  // namespace ks::fuzz
