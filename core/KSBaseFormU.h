// The base page of every page: title, template processing with the button
// tags, the hidden Action field of the navigation protocol, the session
// deadline timer, the result check of database calls and error display.
#pragma once

#include <exception>
#include <string>

#include "core/UserSessionUnit.h"
#include "platform/db/DB.h"
#include "platform/web/Web.h"

namespace ks {

// Raised when a result set reports failure; the message is its "ResultMessage".
class EKSMobileException : public Exception {
public:
    using Exception::Exception;
};

// Action word of the base handler besides "homeButton" and "ActionFilter".
inline const std::string HOME_WORD = "Home";
// The login page's placeholder item of the company list.
inline const std::string SELECT_COMPANY = "--- Select Company ---";
// The beginning of every statement text of a procedure call.
inline const std::string EXECUTE_PROCEDURE = "EXECUTE PROCEDURE ";
// Asked when Back would drop changes not saved; Stay is the safe answer.
inline const std::string QUESTION_DISCARD_CHANGES = "Discard your changes?";
inline const std::string ANSWER_STAY = "Stay";
inline const std::string ANSWER_DISCARD = "Discard";
// The event parameter of the Back that the answer ANSWER_DISCARD sends.
inline const std::string DISCARD_PARAM = "discard";
// Offered a minute before a session left alone ends; its tap calls the
// page's callback STAY_SIGNED_IN_CALLBACK.
inline const std::string CAPTION_STAY_SIGNED_IN = "Stay signed in";
inline const std::string STAY_SIGNED_IN_CALLBACK = "StaySignedIn";

class TKSBaseForm : public TIWAppForm {
public:
    explicit TKSBaseForm(TIWApplication* owner);
    ~TKSBaseForm() override;

    TIWLabel* PageTitle = nullptr;
    TIWEdit* Action = nullptr;
    TIWTimer* IWTimer1 = nullptr;

    const std::string& FilterScope() const { return FFilterScope; }
    const std::string& FilterMode() const { return FFilterMode; }
    void SetFilterScope(const std::string& value) { FFilterScope = value; }
    void SetFilterMode(const std::string& value) { FFilterMode = value; }

    // The shared part of the action protocol. A page with words of its own
    // overrides it, calls this one first, acts only when FActionHAndled is
    // still clear, and clears FActionHAndled at the end.
    virtual void ActionAsyncClick(TObject* sender, TStringList& eventParams);
    // The filter page's result: stores the two texts, nothing else.
    void FilterDone(TKSBaseForm* sender, const std::string& filterScope, const std::string& filterMode);
    // Ends the session once its user has made no request for its
    // TimerInterval less a minute (the deadline, TimeoutAfterDateTime); a
    // minute before, offers CAPTION_STAY_SIGNED_IN. Ticks again when the
    // offer or the end is due, at most every 9 minutes.
    void IWTimer1AsyncTimer(TObject* sender, TStringList& eventParams);
    // The tap on CAPTION_STAY_SIGNED_IN: a request of the user's, which
    // moves the deadline as every one does.
    void StaySignedInCallback(TObject* sender, TStringList& eventParams);

    // Leaving by Back (or home) drops what the page holds. A page the user
    // types into sets FConfirmDiscard: then Back with changes not saved
    // (HasUnsavedChanges) is marked handled and the browser asks
    // QUESTION_DISCARD_CHANGES; the answer that discards sends Back again
    // with DISCARD_PARAM, which the page takes as usual.
    bool FConfirmDiscard = false;
    // What Back would drop: the fields changed since the page was shown; a
    // page that keeps unsaved work outside its fields adds it.
    virtual bool HasUnsavedChanges() const { return FieldsChanged(); }

    // Releases every page and shows a new main menu (the base handler's
    // "homeButton", never a page's override).
    void GotoMainMenu();

    // A page leaves after a save in a request of its own, once the save's
    // alert has shown: a 50 ms timer named name (replacing any control of
    // that name) whose first tick runs onTick; later ticks do nothing.
    // Without enabled it waits until the page sets Enabled.
    TIWTimer* CreateLeaveTimer(const std::string& name, TIWAsyncEvent onTick, bool enabled = true);

    // Trims free text for storage: trailing line breaks become blanks, then
    // characters with codes up to 32 go at both ends; inner line breaks
    // stay. Apostrophes are kept as they are: values are bound parameters.
    static std::string EncodeString(const std::string& value);
    // Raises EKSMobileException when the current row reports failure in
    // "ResultStatus" or "ResultCode".
    static void RaiseErrorOnFailure(TClientDataSet& dataSet);
    static void RaiseErrorOnFailure(TClientDataSet* dataSet) { RaiseErrorOnFailure(*dataSet); }
    // Shows exactly the exception's message as an alert; the page keeps its state.
    void ProcessException(const std::exception& ex);
    // The title text, or the class name of sender in debug-title mode.
    void SetPageTitle(const std::string& title, TObject* sender);
    // Diagnostic: one alert per open page with its class name.
    void ShowForms();

    // The user session of this page's web application.
    TIWUserSession* UserSession() const;

protected:
    // Pages other than the login page need a signed-in session.
    bool SignedIn() const;

    bool FActionHAndled = false;

private:
    TDateTime DeadlineAfter(TDateTime lastUse) const;
    // Sets IWTimer1's interval from TimeoutAfterDateTime.
    void ArmDeadlineTimer();

    std::string FFilterScope;
    std::string FFilterMode;
    bool FStaySignedInOffered = false;
};

}  // namespace ks
