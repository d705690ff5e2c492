#include "core/KSBaseFormU.h"

#include <algorithm>
#include <cmath>

#include "core/FilterFormU.h"
#include "core/KSUtils.h"
#include "core/MainMenuU.h"

namespace ks {

namespace {

// The timer ticks at most every 9 minutes, which keeps a page left open
// from the layer's sweep of idle sessions; the deadline, not the tick,
// decides.
constexpr int kDeadlineTimerInterval = 540000;
// How long before the deadline the page offers to stay signed in.
constexpr long long kStayNoticeMs = 60000;

constexpr double kMillisecondsPerDay = 86400000.0;

constexpr int kLeaveTimerInterval = 50;

}  // namespace

TKSBaseForm::TKSBaseForm(TIWApplication* owner) : TIWAppForm(owner) {
    PageTitle = Create<TIWLabel>("PageTitle");
    PageTitle->Caption = "Kestrane";

    OnUnknownTag = [](const std::string& name, std::string& value) { RenderButtonTag(name, value); };

    Action = Create<TIWEdit>("Action");
    Action->Text = "Action";
    Action->SubmitOnAsyncEvent = true;
    Action->ScriptEvents["onLoad"].Add("hideActionControl()");
    // Dispatches to the page's own handler when it has one.
    Action->OnAsyncClick = [this](TObject* sender, TStringList& params) { ActionAsyncClick(sender, params); };
    // The word of the last tap, not something the user typed.
    Action->TrackChanges = false;

    IWTimer1 = Create<TIWTimer>("IWTimer1");

    FFilterScope.clear();
    FFilterMode.clear();

    // A page is opened by a request of its user: the deadline counts from now.
    if (TIWUserSession* session = UserSession()) {
        session->TimeoutAfterDateTime = DeadlineAfter(Now());
        ArmDeadlineTimer();
    } else {
        IWTimer1->Interval = kDeadlineTimerInterval;
    }
    IWTimer1->OnAsyncTimer = [this](TObject* sender, TStringList& params) { IWTimer1AsyncTimer(sender, params); };
    IWTimer1->Enabled = true;
    RegisterCallback(STAY_SIGNED_IN_CALLBACK, [this](TObject* sender, TStringList& params) {
        StaySignedInCallback(sender, params);
    });
}

TKSBaseForm::~TKSBaseForm() = default;

TIWTimer* TKSBaseForm::CreateLeaveTimer(const std::string& name, TIWAsyncEvent onTick, bool enabled) {
    if (TIWControl* old = FindControl(name)) old->Free();
    TIWTimer* timer = Create<TIWTimer>(name);
    timer->Interval = kLeaveTimerInterval;
    timer->OnAsyncTimer = [timer, onTick = std::move(onTick)](TObject* sender, TStringList& params) {
        if (!timer->Enabled) return;
        timer->Enabled = false;
        onTick(sender, params);
    };
    timer->Enabled = enabled;
    return timer;
}

TIWUserSession* TKSBaseForm::UserSession() const {
    TIWApplication* app = WebApplication();
    if (app == nullptr) return nullptr;
    return dynamic_cast<TIWUserSession*>(app->Data.get());
}

bool TKSBaseForm::SignedIn() const {
    const TIWUserSession* session = UserSession();
    return session != nullptr && session->UserID > 0;
}

void TKSBaseForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    const bool leaving = word == ACTION_BACK || word == HOME_WORD || word == ACTION_HOME;
    // The user's Back only: a page that leaves by its own timer after a save asks nothing.
    if (leaving && sender == Action && FConfirmDiscard && SignedIn() && eventParams.Values(DISCARD_PARAM) != "1" &&
        HasUnsavedChanges()) {
        FActionHAndled = true;
        WebApplication()->AddScript("confirmDiscardFunc('" + JsStringEscape(QUESTION_DISCARD_CHANGES) + "', '" +
                                    JsStringEscape(ANSWER_STAY) + "', '" + JsStringEscape(ANSWER_DISCARD) + "', '" +
                                    JsStringEscape(word) + "');");
        return;
    }
    if (word == HOME_WORD || word == ACTION_HOME) {
        if (!SignedIn()) return;
        FActionHAndled = true;
        TIWApplication* app = WebApplication();
        const std::vector<TIWAppForm*> forms = app->Forms();
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) (*it)->Release();
        Release();
        app->CreateForm<TMainMenu>()->Show();
    } else if (word == ACTION_FILTER) {
        if (!SignedIn()) return;
        FActionHAndled = true;
        TFilterForm* filter = WebApplication()->CreateForm<TFilterForm>();
        filter->OnFilterDone = [this](TKSBaseForm* from, const std::string& scope, const std::string& mode) {
            FilterDone(from, scope, mode);
        };
        filter->Show();
    }
}

void TKSBaseForm::FilterDone(TKSBaseForm* sender, const std::string& filterScope, const std::string& filterMode) {
    (void)sender;
    FFilterScope = filterScope;
    FFilterMode = filterMode;
}

TDateTime TKSBaseForm::DeadlineAfter(TDateTime lastUse) const {
    return IncSecond(lastUse, static_cast<int64_t>(UserSession()->TimerInterval - 1) * 60);
}

void TKSBaseForm::ArmDeadlineTimer() {
    const long long leftMs = std::llround((UserSession()->TimeoutAfterDateTime - Now()) * kMillisecondsPerDay);
    // The next tick where the offer is due, else just past the deadline.
    const long long nextMs = leftMs > kStayNoticeMs ? leftMs - kStayNoticeMs : leftMs + 1000;
    IWTimer1->Interval = static_cast<int>(std::clamp<long long>(nextMs, 1000, kDeadlineTimerInterval));
}

void TKSBaseForm::IWTimer1AsyncTimer(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    TIWUserSession* session = UserSession();
    if (session == nullptr) return;
    // The tick is the page's own request, no use: the deadline counts from
    // the user's last one (an upload still arriving included).
    session->TimeoutAfterDateTime = DeadlineAfter(WebApplication()->LastActivity());
    // Strictly later, compared to the millisecond so that a tick exactly at
    // the deadline does not end the session through rounding of day numbers.
    const long long lateByMs = std::llround((Now() - session->TimeoutAfterDateTime) * kMillisecondsPerDay);
    if (lateByMs > 0) {
        WebApplication()->TerminateAndRedirect(session->TimeoutAddress());
        return;
    }
    const bool lastMinute = -lateByMs <= kStayNoticeMs;
    if (lastMinute != FStaySignedInOffered) {
        FStaySignedInOffered = lastMinute;
        WebApplication()->AddScript(lastMinute ? "offerStaySignedIn('" + JsStringEscape(CAPTION_STAY_SIGNED_IN) +
                                                     "', '" + JsStringEscape(STAY_SIGNED_IN_CALLBACK) + "');"
                                               : std::string("withdrawStaySignedIn();"));
    }
    ArmDeadlineTimer();
}

void TKSBaseForm::StaySignedInCallback(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    TIWUserSession* session = UserSession();
    if (session == nullptr) return;
    // The runtime took the offer away with the tap.
    FStaySignedInOffered = false;
    session->TimeoutAfterDateTime = DeadlineAfter(Now());
    ArmDeadlineTimer();
}

void TKSBaseForm::GotoMainMenu() {
    Action->Text = ACTION_HOME;
    TStringList params;
    TKSBaseForm::ActionAsyncClick(this, params);
}

std::string TKSBaseForm::EncodeString(const std::string& value) {
    std::string result = value;
    for (size_t i = result.size(); i > 0 && (result[i - 1] == '\r' || result[i - 1] == '\n'); --i) {
        result[i - 1] = ' ';
    }
    return Trim(result);
}

void TKSBaseForm::RaiseErrorOnFailure(TClientDataSet& dataSet) {
    if (TField* status = dataSet.FindField("ResultStatus")) {
        if (status->IsNull()) return;
        if (status->AsLargeInt() < 0) throw EKSMobileException(dataSet.FieldByName("ResultMessage").AsString());
    }
    if (TField* code = dataSet.FindField("ResultCode")) {
        if (!code->IsNull() && code->AsLargeInt() < 0) {
            throw EKSMobileException(dataSet.FieldByName("ResultMessage").AsString());
        }
    }
}

void TKSBaseForm::ProcessException(const std::exception& ex) {
    WebApplication()->ShowMessage(ex.what());
}

void TKSBaseForm::SetPageTitle(const std::string& title, TObject* sender) {
    const TIWUserSession* session = UserSession();
    const bool debugTitles = session != nullptr && session->UseDebugTitles && sender != nullptr;
    PageTitle->Caption = debugTitles ? sender->ClassName() : title;
    Title = PageTitle->Caption;
}

void TKSBaseForm::ShowForms() {
    TIWApplication* app = WebApplication();
    for (TIWAppForm* form : app->Forms()) app->ShowMessage(form->ClassName());
}

}  // namespace ks
