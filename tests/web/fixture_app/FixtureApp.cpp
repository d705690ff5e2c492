// A small application for the browser journeys of the web-forms layer: a
// page with a full submit, asynchronous updates, alerts, a timer, a server
// callback, an upload and a page change, and a second page that returns to it.
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/web/Web.h"

namespace ks::fixtureapp {

namespace {

// The controller the fixture application registers; its constructor changes only SessionTimeout,
// setting it to 10, and leaves everything else to TIWServerControllerBase.
class TJourneyController : public TIWServerControllerBase {
public:
    TJourneyController() { SessionTimeout = 10; }
};

// The page the word "next" opens from the journey's main page; it stays until the word "back"
// releases it.
class TJourneySecond : public TIWAppForm {
public:
    explicit TJourneySecond(TIWApplication* owner) : TIWAppForm(owner) {
        TemplateName = "journeySecond.html";
        Title = "Journey: second page";
        Info = Create<TIWLabel>("Info");
        Info->Caption = "This is the second page";
        Action = Create<TIWEdit>("Action");
        // hideActionControl() runs when the page loads and hides the Action edit, so a test drives
        // the page by writing a word into it and firing its asynchronous click.
        Action->ScriptEvents["onLoad"].Add("hideActionControl()");
        Action->OnAsyncClick = [this](TObject*, TStringList&) {
            // Only the exact, case-sensitive text "back" releases the page; any other word is
            // ignored and the page stays.
            if (Action->Text == "back") Release();
        };
    }
    TIWLabel* Info;
    TIWEdit* Action;
};

// The platform's controls as the application's pages use them: a typed
// entry standing in for a drop-down list, a date picker, an edit that
// reports every key, number fields, and a picture upload shown in an image.
class TPlatformPage : public TIWAppForm {
public:
    explicit TPlatformPage(TIWApplication* owner) : TIWAppForm(owner) {
        TemplateName = "platform.html";
        Title = "Platform";
        // The combo itself is hidden: its items are only the list that the visible EmployeeEdit is
        // matched against, and ItemIndex records the item that was picked.
        Employee = Create<TIWComboBox>("IWEmployee");
        Employee->Items = {"101=Smith, John", "102=Doe, Jane", "103=Doe, Jane Ann"};
        Employee->Visible = false;
        EmployeeEdit = Create<TIWEdit>("IWEmployeeEdit");
        EmployeeEdit->Css = "autocomplete";
        EmployeeEdit->ScriptEvents["onLoad"].Add("FillAutoCompleteOptions();");
        // The typed text must equal a whole item. For example, "102=DOE, JANE" lowercases to
        // "102=doe, jane" and picks index 1. "102=Doe, Ja" matches nothing, because the test is
        // equality and not prefix, and "Doe, Jane" cannot reach "103=Doe, Jane Ann" either.
        EmployeeEdit->OnAsyncChange = [this](TObject*, TStringList&) {
            // As the time card pages match it: the whole item, no-break
            // spaces as blanks, letter case ignored.
            const std::string typed = LowerCase(StringReplaceAll(EmployeeEdit->Text, "\xC2\xA0", " "));
            // The caption is reset before the search, so a failed match shows "no match".
            // ItemIndex is written only on a match, so it keeps its previous value otherwise.
            Typed->Caption = "no match";
            // The first equal item wins, and break stops the search there.
            for (int i = 0; i < Employee->Items.Count(); ++i)
                if (LowerCase(Employee->Items[i]) == typed) {
                    Employee->ItemIndex = i;
                    Typed->Caption = "picked " + Employee->Items[i];
                    break;
                }
        };
        Typed = Create<TIWLabel>("Typed");

        StopDate = Create<TTIWDatePicker>("StopDate");
        // The picker starts on a fixed date, so the change handler's "date yyyy-mm-dd" caption can
        // be compared with a known value.
        StopDate->SetDate(EncodeDate(2024, 3, 15));
        StopDate->OnAsyncChange = [this](TObject*, TStringList&) {
            DateShown->Caption = "date " + FormatDateTime("yyyy-mm-dd", StopDate->Date());
        };
        DateShown = Create<TIWLabel>("DateShown");

        // Slow on purpose, so that typing meets requests in flight.
        KeyEdit = Create<TIWEdit>("KeyEdit");
        KeyEdit->OnAsyncKeyUp = [this](TObject*, TStringList&) {
            // The 150 ms sleep holds each key-up request open. Echo then shows the edit's text as
            // it stands after the sleep, not as it stood when the key was pressed.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            Echo->Caption = "echo " + KeyEdit->Text;
        };
        Echo = Create<TIWLabel>("Echo");

        // Only the Css classes tell these edits apart. HoursEdit carries two space-separated
        // classes and starts at "8.00".
        CountEdit = Create<TIWEdit>("CountEdit");
        CountEdit->Css = "integerPositive";
        AmountEdit = Create<TIWEdit>("AmountEdit");
        AmountEdit->Css = "realPositive";
        TemperatureEdit = Create<TIWEdit>("TemperatureEdit");
        TemperatureEdit->Css = "real";
        HoursEdit = Create<TIWEdit>("HoursEdit");
        HoursEdit->Css = "realPositive selectText";
        HoursEdit->Text = "8.00";

        PhotoUpload = Create<TIWFileUploader>("PhotoUpload");
        PhotoUpload->AllowedExtensions = {"jpg"};
        // destPath and fileName are left as they come in. The handler only uses the temporary
        // file, giving it a ".jpg" copy for the picture reader and removing that copy once Photo
        // holds the bitmap.
        PhotoUpload->OnAsyncUploadCompleted = [this](TObject*, const TUploadedFile& file, std::string&, std::string&,
                                                     bool&) {
            const std::string path = file.TempPath + ".jpg";  // the reader goes by extension
            std::filesystem::copy_file(file.TempPath, path);
            Photo->SetBitmap(LoadPictureFromFile(path));
            std::filesystem::remove(path);
        };
        Photo = Create<TIWImage>("Photo");

        // The grid reads an in-memory dataset with 9 string columns, Column0 to Column8, and 3
        // rows. Cell (r, c) holds "value " + (r*10 + c): row 2, column 4 reads "value 24".
        Grid = Create<TIWDBGrid>("Grid");
        Grid->Caption = "Bid items";
        std::vector<std::string> names;
        std::vector<std::vector<std::optional<std::string>>> rows(3);
        for (int c = 0; c < 9; ++c) {
            names.push_back("Column" + std::to_string(c));
            for (size_t r = 0; r < rows.size(); ++r) rows[r].push_back("value " + std::to_string(r * 10 + c));
        }
        // There is one ftString type per column name, and the rows are moved into the dataset, so
        // rows must not be used after this call.
        GridData = std::make_unique<TClientDataSet>(names, std::vector<TFieldType>(names.size(), TFieldType::ftString),
                                                    std::move(rows));
        // Grid points at GridSource and GridSource points at GridData. Members are destroyed in
        // reverse order of declaration, so GridSource goes before the dataset it refers to.
        GridSource.DataSet = GridData.get();
        Grid->DataSource = &GridSource;
    }
    TIWComboBox* Employee;
    TIWEdit* EmployeeEdit;
    TIWLabel* Typed;
    TTIWDatePicker* StopDate;
    TIWLabel* DateShown;
    TIWEdit* KeyEdit;
    TIWLabel* Echo;
    TIWEdit* CountEdit;
    TIWEdit* AmountEdit;
    TIWEdit* TemperatureEdit;
    TIWEdit* HoursEdit;
    TIWFileUploader* PhotoUpload;
    TIWImage* Photo;
    TIWDBGrid* Grid;
    std::unique_ptr<TClientDataSet> GridData;
    TDataSource GridSource;
};

// Lists sent once: drop-down lists and list boxes of equal items, whose
// copies the browser fills; every change reports the lists as the server
// holds them, and words remove the first list or change the items.
class TListsPage : public TIWAppForm {
public:
    explicit TListsPage(TIWApplication* owner) : TIWAppForm(owner) {
        TemplateName = "lists.html";
        Title = "Lists";
        // The three combos share one pay list whose items carry values. Its third caption has
        // angle brackets in it.
        const TStringList pay = {"1=Regular", "2=Overtime", "3=Double <time>"};
        const TStringList trades = {"Carpenter", "Mason", "Welder"};
        Left = Create<TIWRegion>("Left");
        Right = Create<TIWRegion>("Right");
        // Pay, in Left, starts with no selection. Pay2 starts on index 2 and gets its own css and
        // tag parameters. Pay3 starts with nothing selected and has RequireSelection off.
        Pay = Combo("Pay", Left, pay, -1);
        Pay2 = Combo("Pay2", Right, pay, 2);
        Pay2->Css = "wide";
        Pay2->ExtraTagParams = "aria-label=Second pay";
        Pay3 = Combo("Pay3", Right, pay, -1);
        Pay3->RequireSelection = false;
        Trades = Create<TIWListbox>("Trades", Right);
        Trades2 = Create<TIWListbox>("Trades2", Right);
        // Both list boxes get the same three trades and multi-select. Any change in either one
        // rewrites Held.
        for (TIWListbox* list : {Trades, Trades2}) {
            list->Items = trades;
            list->MultiSelect = true;
            list->OnAsyncChange = [this](TObject*, TStringList&) { Report(); };
        }
        // Trades2 starts with its first and third items selected.
        Trades2->Selected = {true, false, true};
        Held = Create<TIWLabel>("Held");
        Action = Create<TIWEdit>("Action");
        Action->ScriptEvents["onLoad"].Add("hideActionControl()");
        Action->OnAsyncClick = [this](TObject*, TStringList&) {
            // "drop" frees Pay once and nulls the pointer, so Report skips it afterwards. A second
            // "drop" finds Pay null and only reports.
            if (Action->Text == "drop" && Pay) {
                Pay->Free();
                Pay = nullptr;
            } else if (Action->Text == "renew") {
                // "renew" replaces the items of Pay2 and Pay3 only. Pay keeps the first list.
                for (TIWComboBox* combo : {Pay2, Pay3}) combo->Items = {"4=Holiday", "5=Travel", "6=Standby"};
            }
            Report();
        };
        // Report runs in the constructor, so Held already describes the starting lists when the
        // page is first rendered.
        Report();
    }

private:
    // Creates a combo inside the region, fills it with value-carrying items, sets the starting
    // index (-1 for none) and makes each change report.
    TIWComboBox* Combo(const std::string& name, TIWRegion* region, const TStringList& items, int selected) {
        auto* combo = Create<TIWComboBox>(name, region);
        combo->Items = items;
        combo->ItemsHaveValues = true;
        combo->ItemIndex = selected;
        combo->OnAsyncChange = [this](TObject*, TStringList&) { Report(); };
        return combo;
    }

    // Held becomes "Name=text; " for each live combo, with "none" when its text is empty, followed
    // by "Trades2=" and each selected item plus a space. With the starting selection the last part
    // reads "Trades2=Carpenter Welder ".
    void Report() {
        std::string held;
        for (const TIWComboBox* combo : {Pay, Pay2, Pay3})
            if (combo) held += combo->Name() + "=" + (combo->Text().empty() ? "none" : combo->Text()) + "; ";
        held += "Trades2=";
        for (int i = 0; i < Trades2->Items.Count(); ++i)
            if (Trades2->IsSelected(i)) held += Trades2->Items[i] + " ";
        Held->Caption = held;
    }

    TIWRegion *Left, *Right;
    TIWComboBox *Pay, *Pay2, *Pay3;
    TIWListbox *Trades, *Trades2;
    TIWLabel* Held;
    TIWEdit* Action;
};

class TJourneyMain : public TIWAppForm {
public:
    explicit TJourneyMain(TIWApplication* owner) : TIWAppForm(owner) {
        TemplateName = "journey.html";
        Title = "Journey";
        Greeting = Create<TIWLabel>("Greeting");
        NameEdit = Create<TIWEdit>("NameEdit");
        SubmitBtn = Create<TIWButton>("SubmitBtn");
        SubmitBtn->Caption = "Send";
        // A full submit, not an asynchronous one: the click copies NameEdit's posted text into the
        // greeting.
        SubmitBtn->OnClick = [this](TObject*) { Greeting->Caption = "Hello, " + NameEdit->Text; };
        Counter = Create<TIWLabel>("Counter");
        Counter->Caption = std::to_string(0);
        Shows = Create<TIWLabel>("Shows");
        Action = Create<TIWEdit>("Action");
        Action->ScriptEvents["onLoad"].Add("hideActionControl()");
        Action->OnAsyncClick = [this](TObject*, TStringList&) { OnWord(Action->Text); };
        // shows_ counts every show of the page, so a return from the second page makes the caption
        // "shown 2".
        OnShow = [this](TObject*) { Shows->Caption = "shown " + std::to_string(++shows_); };

        Result = Create<TIWLabel>("Result");
        // The client callback "saveChanges" reports the "phase" parameter it was sent.
        RegisterCallback("saveChanges", [this](TObject*, TStringList& params) {
            Result->Caption = "callback phase " + params.Values("phase");
        });
        Uploader = Create<TIWFileUploader>("Uploader");
        Uploader->AllowedExtensions = {"png"};
        // The handler puts every accepted file in ContentPath + "files/uploads" under the fixed
        // name "upload.png". create_directories does nothing if that folder already exists. The
        // caption reports the file's size in bytes.
        Uploader->OnAsyncUploadCompleted = [this](TObject*, const TUploadedFile& file, std::string& destPath,
                                                  std::string& fileName, bool&) {
            destPath = GServerController()->ContentPath + "files/uploads";
            std::filesystem::create_directories(destPath);
            fileName = "upload.png";
            Result->Caption = "stored " + fileName + " (" + std::to_string(file.Size) + " bytes)";
        };
    }

private:
    // Each word sent through the Action edit lands here. Unknown words change nothing.
    void OnWord(const std::string& word) {
        TIWApplication* app = WebApplication();
        if (word == "count") {
            Counter->Caption = std::to_string(++count_);
        } else if (word == "alerts") {
            // Both messages go out in the same reply. The second one carries characters that are
            // special in HTML.
            app->ShowMessage("First alert");
            app->ShowMessage("Second <alert> & more");
        } else if (word == "timer") {
            // The word makes a 100 ms timer named "Ticker". Each tick writes "tick N" into Result,
            // and on the second tick the timer frees itself.
            auto* timer = Create<TIWTimer>("Ticker");
            timer->Interval = 100;
            timer->OnAsyncTimer = [this, timer](TObject*, TStringList&) {
                Result->Caption = "tick " + std::to_string(++ticks_);
                if (ticks_ == 2) timer->Free();
            };
        } else if (word == "platform") {
            // The pages opened by words are created on the session and shown at once.
            app->CreateForm<TPlatformPage>()->Show();
        } else if (word == "lists") {
            app->CreateForm<TListsPage>()->Show();
        } else if (word == "next") {
            // The message is queued before the second page is shown, so it belongs to the same
            // reply that changes the page.
            app->ShowMessage("Welcome to page two");
            app->CreateForm<TJourneySecond>()->Show();
        }
    }

    TIWLabel* Greeting;
    TIWEdit* NameEdit;
    TIWButton* SubmitBtn;
    TIWLabel* Counter;
    TIWLabel* Shows;
    TIWEdit* Action;
    TIWLabel* Result;
    TIWFileUploader* Uploader;
    // Counts kept by the page itself: count_ for the "count" word, shows_ for OnShow and ticks_
    // for the timer.
    int count_ = 0;
    int shows_ = 0;
    int ticks_ = 0;
};

// Registered when the library is loaded, before the host starts it.
const bool registered = [] {
    // Both registrations are factories: the host builds one TJourneyController, and each session's
    // main form is a TJourneyMain created on that session.
    RegisterServerControllerClass([] { return std::make_unique<TJourneyController>(); });
    RegisterMainForm([](TIWApplication& app) { return app.CreateForm<TJourneyMain>(); });
    return true;
}();

}  // namespace

}  // namespace ks::fixtureapp
