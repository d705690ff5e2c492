#include "core/LoginFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/LoginThrottle.h"
#include "core/MainMenuU.h"
#include "core/ServerController.h"
#include "core/TimeCardSettings.h"

namespace ks {

namespace {

constexpr int kMaxLoginAttempts = 3;

const char* const kLineBreak = "\r\n";
const char* const kNoCompany = "No company is available for sign-in";
const char* const kSelectCompany = "Please select your company";
const char* const kEnterUserId = "Please enter your UserID";
const char* const kEnterPassword = "Please enter your password";
const char* const kInvalidLogin = "Invalid user name or password. Please try again";
const char* const kAttemptsExceeded = "Login attempts exceeded. Login failed";
// Shown whatever the password: it tells nothing of it.
const char* const kClosedToNewBrowsers =
    "Too many failed sign-ins with this user id today. Please sign in on a phone you have signed in on before, "
    "or try again tomorrow.";

// Guesses of one user id are slowed; the wait is told so that the rightful
// user knows when to try again.
std::string SignInDelayed(int seconds) {
    return "Too many failed sign-ins with this user id. Please wait " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds") + " and try again.";
}

// Every session of the user is in use: none is taken from its user.
std::string SignedInOnTooManyDevices(int bound) {
    return "This user id is signed in on " + std::to_string(bound) +
           " devices. Sign out on one of them, or try again later.";
}

// Any failure of the login call; its text is never shown.
class ELoginFailed : public Exception {
public:
    using Exception::Exception;
};

// The first page of every session.
const bool kLoginFormRegistered = [] {
    RegisterMainForm([](TIWApplication& app) -> TIWAppForm* { return app.CreateForm<TLoginForm>(); });
    return true;
}();

}  // namespace

TLoginForm::TLoginForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "login.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    IWRegion1 = Create<TIWRegion>("IWRegion1");
    IWRegion1->RenderInvisibleControls = false;
    IWRegion1->BorderWidth = 0;

    // Label before field, so that the region rendered whole is a usable form too.
    IWLabel1 = Create<TIWLabel>("IWLabel1", IWRegion1);
    IWLabel1->Caption = "Company";
    CompanyCB = Create<TIWComboBox>("CompanyCB", IWRegion1);
    CompanyCB->ItemIndex = -1;
    CompanyCB->TabOrder = 0;

    IWLabel2 = Create<TIWLabel>("IWLabel2", IWRegion1);
    IWLabel2->Caption = "UserID";
    UserIDEdit = Create<TIWEdit>("UserIDEdit", IWRegion1);
    UserIDEdit->SubmitOnAsyncEvent = true;
    // Phones would otherwise capitalise or "correct" the login id.
    UserIDEdit->ExtraTagParams = "autocapitalize=off\r\nautocorrect=off\r\nspellcheck=false";
    UserIDEdit->TabOrder = 1;

    IWLabel3 = Create<TIWLabel>("IWLabel3", IWRegion1);
    IWLabel3->Caption = "Password";
    PasswordEdit = Create<TIWEdit>("PasswordEdit", IWRegion1);
    PasswordEdit->PasswordPrompt = true;
    PasswordEdit->ExtraTagParams = "onkeypress=return submitenter(this,event)";
    PasswordEdit->ScriptEvents["onKeyDown"].Add("if (event.keyCode == 13) document.getElementById('LoginBtn').click()");
    PasswordEdit->ScriptEvents["onKeyDown"].Add("else return true;");
    PasswordEdit->TabOrder = 2;

    LoginBtn = Create<TIWButton>("LoginBtn", IWRegion1);
    LoginBtn->Caption = "Login";
    LoginBtn->TabOrder = 3;
    LoginBtn->OnClick = [this](TObject* sender) { LoginBtnClick(sender); };

    Action->TabOrder = 4;

    LoginAttempts = 1;
    IWAppFormCreate(this);
}

void TLoginForm::IWAppFormCreate(TObject* sender) {
    (void)sender;
    TIWUserSession* session = UserSession();
    if (session == nullptr) {
        // The session could not open its database connection (that error is
        // shown already): the list stays empty and the login says so.
        ActiveControl = UserIDEdit;
        return;
    }
    try {
        TSQLParams params(0);
        CompanyMemTable =
            session->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetCompanyNamesForLogin_Lookup + "()");
    } catch (const EDatabaseUnavailable&) {
        // Without the list nobody can sign in: the visitor is asked to come
        // back (503), and the session, worth nothing yet, ends.
        if (TIWApplication* app = WebApplication()) app->ServiceUnavailable();
        ActiveControl = UserIDEdit;
        return;
    } catch (const std::exception& ex) {
        // Without the list nobody can sign in; say why instead of failing the session.
        ProcessException(ex);
        ActiveControl = UserIDEdit;
        return;
    }
    TClientDataSet& companies = *CompanyMemTable;
    companies.First();
    while (!companies.Eof()) {
        CompanyCB->Items.Add(companies.FieldByName("CompanyName").AsString());
        companies.Next();
    }
    if (companies.RecordCount() >= 2) {
        CompanyCB->Items.Insert(0, SELECT_COMPANY);
        ActiveControl = CompanyCB;
    } else {
        ActiveControl = UserIDEdit;
    }
    if (CompanyCB->Items.Count() > 0) CompanyCB->ItemIndex = 0;
}

void TLoginForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Login", this);
}

void TLoginForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    FActionHAndled = false;
}

void TLoginForm::LoginBtnClick(TObject* sender) {
    (void)sender;
    LoginUser();
}

std::string TLoginForm::ValidateLoginInput() const {
    std::string messages;
    const int count = CompanyCB->Items.Count();
    if (count == 0) {
        messages += std::string(kNoCompany) + kLineBreak;
    } else if (CompanyCB->ItemIndex < 0 || (count > 1 && CompanyCB->ItemIndex == 0)) {
        messages += std::string(kSelectCompany) + kLineBreak;
    }
    if (Trim(UserIDEdit->Text).empty()) messages += std::string(kEnterUserId) + kLineBreak;
    if (Trim(PasswordEdit->Text).empty()) messages += std::string(kEnterPassword) + kLineBreak;
    return messages;
}

bool TLoginForm::LookupCompanyNumber(int& companyNumber) {
    if (!CompanyMemTable || CompanyCB->ItemIndex < 0) return false;
    if (!CompanyMemTable->Locate("CompanyName", CompanyCB->Text())) return false;
    companyNumber = StrToInt(CompanyMemTable->FieldByName("CompanyNumber").AsString());
    return true;
}

void TLoginForm::LoginUser() {
    TIWApplication* app = WebApplication();
    const std::string messages = ValidateLoginInput();
    if (!messages.empty()) {
        app->ShowMessage(messages);
        return;
    }

    int companyNumber = 0;
    if (!LookupCompanyNumber(companyNumber)) {
        app->ShowMessage(std::string(kSelectCompany) + kLineBreak);
        return;
    }

    const std::string userId = Trim(UserIDEdit->Text);
    const std::string address = app->Request().RemoteAddr;
    TIWServerController* controller = CurrentServerController();
    const TKnownBrowsers& knownBrowsers = *controller->KnownBrowsers;
    // A browser that signed in as this id before is known by its cookie.
    const std::string knownCookie = app->RequestCookie(knownBrowsers.CookieName(companyNumber, userId));
    const std::string browser = knownBrowsers.Vouches(knownCookie, companyNumber, userId, Now())
                                    ? TKnownBrowsers::BrowserKey(knownCookie)
                                    : std::string();
    TLoginThrottle& throttle = TLoginThrottle::Instance();
    int waitSeconds = 0;
    if (const TLoginThrottle::TVerdict verdict = throttle.Check(companyNumber, userId, address, browser, &waitSeconds);
        verdict != TLoginThrottle::TVerdict::Go) {
        // Too many failures of this address, or of this id from this address,
        // or of this id today, whatever the session: answered without asking
        // the database; an attempt of this page all the same.
        ++LoginAttempts;
        if (LoginAttempts > kMaxLoginAttempts) app->Terminate(kAttemptsExceeded);
        app->ShowMessage(verdict == TLoginThrottle::TVerdict::Wait     ? SignInDelayed(waitSeconds)
                         : verdict == TLoginThrottle::TVerdict::Closed ? kClosedToNewBrowsers
                                                                       : kAttemptsExceeded);
        return;
    }

    TSQLParams params(3);
    params.Add(0, companyNumber);
    params.Add(1, userId);
    params.Add(2, Trim(PasswordEdit->Text));

    TIWUserSession* session = UserSession();
    bool signedIn = false;
    try {
        std::unique_ptr<TClientDataSet> result = session->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksSy1_KSAEP_MobileUserLogin + "(:companyname, :userid, :password);");
        if (!result->FieldByName("UseHasMobileAccess").AsBoolean() || result->FieldByName("UserID").AsInteger() < 0) {
            throw ELoginFailed("login refused");
        }
        session->UserID = result->FieldByName("UserID").AsInteger();
        signedIn = session->UserID > 0;
        if (!signedIn) throw ELoginFailed("login refused");
    } catch (const EDatabaseUnavailable& e) {
        // An outage says nothing about the password: no attempt counts.
        session->UserID = 0;
        app->ShowMessage(e.what());
        return;
    } catch (const EDatabaseTimeout& e) {
        session->UserID = 0;
        app->ShowMessage(e.what());
        return;
    } catch (const std::exception&) {
        signedIn = false;
    }

    if (!signedIn) {
        session->UserID = 0;
        throttle.Failed(companyNumber, userId, address, browser);
        ++LoginAttempts;
        if (LoginAttempts > kMaxLoginAttempts) app->Terminate(kAttemptsExceeded);
        app->ShowMessage(kInvalidLogin);
        return;
    }
    throttle.Succeeded(companyNumber, userId, address, browser);

    // One user's sessions are bounded: past the bound the least recently
    // used one ends now, and its connection closes, when it has gone unused
    // for a while; else this sign-in waits.
    if (!TWebDispatcher::BoundUserSessions(*app, companyNumber, session->UserID,
                                           static_cast<size_t>(controller->MaxSessionsPerUser),
                                           controller->IdleMinutesToEnd)) {
        session->UserID = 0;
        app->ShowMessage(SignedInOnTooManyDevices(controller->MaxSessionsPerUser));
        return;
    }

    // From here on the session works on a connection of its own. The login
    // call has just gone through: a connection that cannot be opened now
    // means the database has none left.
    try {
        session->OpenSessionConnection();
    } catch (const ESessionsBusy& e) {
        session->UserID = 0;
        app->ShowMessage(e.what());
        return;
    } catch (const EDatabaseUnavailable&) {
        session->UserID = 0;
        app->ShowMessage(ESessionsBusy::kMessage);
        return;
    }
    app->SetCookie(knownBrowsers.CookieName(companyNumber, userId),
                   knownBrowsers.CookieValue(companyNumber, userId, Now()), TKnownBrowsers::kMaxAgeSeconds);

    // A new session id at the change of privilege.
    app->RenewSessionId();

    LoadUserRights();
    LoadSettings();
    // The user's own folders open only once the sign-in has gone through.
    app->AuthenticatedUserId = session->UserID;
    app->AuthenticatedCompany = companyNumber;
    ShowMainMenu();
}

void TLoginForm::LoadUserRights() {
    TIWUserSession* session = UserSession();
    TSQLParams params(1);
    params.Add(0, session->UserID);
    {
        std::unique_ptr<TClientDataSet> rights =
            session->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetUserMobileRights3 + "(:userid);");
        auto isOne = [&rights](const char* column) { return rights->FieldByName(column).AsInteger() == 1; };
        session->CustomersMenu = isOne("CustomersMenu");
        session->VendorsMenu = isOne("VendorsMenu");
        session->EmployeesMenu = isOne("EmployeesMenu");
        session->FieldReportingMenu = isOne("FieldReportingMenu");
        session->ReportsMenu = isOne("ReportsMenu");
        session->HideQuickTimeCard = !isOne("QuickTimecardMenu");
        session->MyTimeCardOnly = isOne("MyTimeCardOnly");
        session->QuorVexMenu = isOne("QuorvexMenu");
        session->HideWeeklyTimeCard = !isOne("WeeklyTimecard");
        try {
            session->CrewSetting_EDIT_DISABLE = isOne("DisableCrewSetup");
        } catch (const std::exception&) {
            // Older databases have no such column: crew setup stays enabled.
            session->CrewSetting_EDIT_DISABLE = false;
        }
    }

    params.Reset(1);
    params.Add(0, session->UserID);
    std::unique_ptr<TClientDataSet> user = session->ExecuteQuery(
        params, "SELECT User_Name, CompanyNumber, user_password FROM USERS WHERE UserRecordID = :userid;");
    session->UserName = user->Fields(0).AsString();
    session->CompanyID = user->Fields(1).AsInteger();
    session->ScrambledPass = user->Fields(2).AsString();
}

void TLoginForm::LoadSettings() {
    TIWUserSession* session = UserSession();
    try {
        if (const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*session)) {
            session->JobPhaseLookupSetting = settings->JobPhaseLookupSetting;
            session->EquipmentByJob = settings->EquipmentListSetting;
            session->UseProductionUnitsDetails = settings->ProductionUnitSetting;
            session->DebugLoggingEnabled = settings->DebugLoggingEnabled;
            session->TimerInterval = settings->MobileTimeoutInMinutes;
            if (session->TimerInterval == 0) session->TimerInterval = 10;
            session->FilterCrewListing = settings->CrewMemberListSetting;
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
    if (session->DebugLoggingEnabled) session->EnsureDebugTableExistance();
}

void TLoginForm::ShowMainMenu() {
    Release();
    WebApplication()->CreateForm<TMainMenu>()->Show();
}

}  // namespace ks
