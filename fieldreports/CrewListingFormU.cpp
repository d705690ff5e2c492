/*
 * Lists the user's crews as HTML items whose words are crew numbers, read through the session's
 * ExecuteQuery each time the page is shown. ActionAsyncClick opens the field report listing for
 * the back word and the new-crew form for the new word. For a listed crew number it opens an edit
 * form, passing the number through SetParameters before showing it. A word is acted on only for a
 * signed-in session that may edit crews.
 */
#include "fieldreports/CrewListingFormU.h"

#include "core/KSUtils.h"
#include "fieldreports/CrewEditFormU.h"
#include "fieldreports/CrewNewFormU.h"
#include "fieldreports/FieldReportListingFormU.h"

namespace ks {

TCrewListingForm::TCrewListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "itemList.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TCrewListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Crews", this);
    LoadCrews();
}

void TCrewListingForm::LoadCrews() {
    TStringList& lines = HTMLContainer->Lines;
    lines.Clear();
    FListedCrews.clear();
    try {
        TSQLParams params(1);
        params.Add(0, UserSession()->UserID);
        std::unique_ptr<TClientDataSet> crews =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + "ksm_CrewMasterRecord_List" + "(:userid);");
        // With no crews the HTML stays empty, without even the list markers.
        if (crews->IsEmpty()) return;
        lines.Add(UL_OPEN);
        for (crews->First(); !crews->Eof(); crews->Next()) {
            const std::string number = crews->FieldByName("CrewNumber").AsString();
            lines.Add(BuildListItem(crews->FieldByName("CrewDesc").AsString(), number, ""));
            // Rebuilt on each load, so only numbers shown on this page open a crew.
            FListedCrews.insert(number);
        }
        lines.Add(UL_CLOSE);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TCrewListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        const std::string word = Action->Text;
        // A user who may not edit crews never reaches this page; a forged word does nothing.
        if (!FActionHAndled && SignedIn() && !UserSession()->CrewSetting_EDIT_DISABLE) {
            if (word == ACTION_BACK) {
                Release();
                WebApplication()->CreateForm<TFieldReportListingForm>()->Show();
            } else if (word == ACTION_NEW) {
                Release();
                WebApplication()->CreateForm<TCrewNewForm>()->Show();
            } else if (FListedCrews.count(word) != 0) {
                Release();
                TCrewEditForm* crew = WebApplication()->CreateForm<TCrewEditForm>();
                // SetParameters reads the crew before Show, so the name is already in place when
                // the edit form's show handler fills its lists.
                crew->SetParameters(StrToInt(word));
                crew->Show();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
