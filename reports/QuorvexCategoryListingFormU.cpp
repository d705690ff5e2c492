/*
 * Lists the Quorvex categories the category procedure returns for the user, filter scope and mode.
 * Each is one list item keyed by CategoryId. LoadData refills the HTML and FListedKeys together. A
 * click on a listed numeric key creates a TQuorvexListingForm, passes it the id and shows it over
 * this page. Back releases this page and shows a new main menu.
 */
#include "reports/QuorvexCategoryListingFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "reports/DirectoryPagesU.h"
#include "core/MainMenuU.h"
#include "reports/QuorvexListingFormU.h"

namespace ks {

TQuorvexCategoryListingForm::TQuorvexCategoryListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "filterListing.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TQuorvexCategoryListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Quorvex Categories", this);
    LoadData();
}

// There is no try here, so a failing query or missing column propagates to whoever called
// LoadData.
void TQuorvexCategoryListingForm::LoadData() {
    TSQLParams params(3);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FilterScope());
    params.Add(2, FilterMode());
    std::unique_ptr<TClientDataSet> categories = UserSession()->ExecuteQuery(
        params, EXECUTE_PROCEDURE + ksm_GetUserQuorvexCategoryReports + "(:userid, :filterscope, :filtermode);");
    HTMLContainer->Lines.Clear();
    FListedKeys.clear();
    AddListItems(HTMLContainer->Lines, *categories, "Description", "CategoryId", FListedKeys);
}

void TQuorvexCategoryListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            int menuID = 0;
            if (word == ACTION_BACK) {
                // This page is released before the main menu is created, so the menu does not open
                // over the list.
                Release();
                WebApplication()->CreateForm<TMainMenu>()->Show();
            } else if (TryStrToInt(word, menuID) && FListedKeys.count(word)) {
                TQuorvexListingForm* entries = WebApplication()->CreateForm<TQuorvexListingForm>();
                entries->SetParameters(menuID);
                entries->Show();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
