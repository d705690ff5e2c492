/*
 * Creates one crew from a typed name. The save word validates the name and writes it through
 * ksm_CrewMasterRecord_Write with crew number "0" and the hidden status box's text, then returns
 * to the crew listing. The back word returns without saving. A failed validation or write keeps
 * the page open with its message.
 */
#include "fieldreports/CrewNewFormU.h"

#include "core/KSUtils.h"
#include "fieldreports/CrewListingFormU.h"

namespace ks {

TCrewNewForm::TCrewNewForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "formList.html";
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    Region = Create<TIWRegion>("Region");
    Region->RenderInvisibleControls = false;
    IWName = Create<TIWLabel>("IWName", Region);
    IWName->Caption = "New Crew";
    IWName->Css = "ks-heading";
    IWLabel2 = Create<TIWLabel>("IWLabel2", Region);
    IWLabel2->Caption = "Crew Name";
    IWLabel2->Css = "ks-label";
    CrewNameEdit = Create<TIWEdit>("CrewNameEdit", Region);
    IWLabel1 = Create<TIWLabel>("IWLabel1", Region);
    IWLabel1->Caption = "Status";
    IWLabel1->Visible = false;
    CrewStatusCB = Create<TIWComboBox>("CrewStatusCB", Region);
    CrewStatusCB->Items.Add("Active");
    CrewStatusCB->Items.Add("Inactive");
    // The box is hidden with its first item selected, so SaveCrew sends that item's text as the
    // status.
    CrewStatusCB->ItemIndex = 0;
    CrewStatusCB->Required = true;
    CrewStatusCB->Visible = false;

    ActiveControl = CrewNameEdit;

    TieCaptions(this);
}

void TCrewNewForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Create Crew", this);
}

void TCrewNewForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        const std::string word = Action->Text;
        if (!FActionHAndled && SignedIn() && !UserSession()->CrewSetting_EDIT_DISABLE) {
            if (word == ACTION_BACK) {
                Release();
                WebApplication()->CreateForm<TCrewListingForm>()->Show();
            } else if (word == ACTION_SAVE && ValidateAndSave()) {
                Release();
                WebApplication()->CreateForm<TCrewListingForm>()->Show();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

std::string TCrewNewForm::ValidateCrew() {
    // Only blank or space-only names are refused; the empty string returned means the crew is
    // valid.
    if (Trim(CrewNameEdit->Text).empty()) return "Please provide the crew member name";
    return "";
}

bool TCrewNewForm::ValidateAndSave() {
    const std::string message = ValidateCrew();
    if (!Trim(message).empty()) {
        WebApplication()->ShowMessage(message);
        return false;
    }
    return SaveCrew();
}

bool TCrewNewForm::SaveCrew() {
    try {
        TSQLParams params(4);
        params.Add(0, UserSession()->UserID);
        // The crew number goes as the string "0", while the edit form sends an integer; the name
        // goes as typed, without EncodeString.
        params.Add(1, std::string("0"));
        params.Add(2, CrewNameEdit->Text);
        params.Add(3, CrewStatusCB->Text());
        std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + "ksm_CrewMasterRecord_Write" + "(:userID, :crewnumber, :description, :notes);");
        // On a failure result or an exception, ProcessException handles the error and false keeps
        // the page open.
        RaiseErrorOnFailure(*result);
        return true;
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
}

}  // namespace ks
