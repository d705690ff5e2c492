/*
 * Lists the documents of one Quorvex category for the user. The category id comes from
 * SetParameters before Show. Each item's key is the document's full address, which is also stored
 * in FListedURLs. A click on a listed address opens a TQuorvexForm over the list with that
 * address. Back releases the page.
 */
#include "reports/QuorvexListingFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "reports/DirectoryPagesU.h"
#include "reports/QuorvexFormU.h"

namespace ks {

TQuorvexListingForm::TQuorvexListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "filterListing.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

// The page keeps the base page's caption as its title.
void TQuorvexListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    LoadData();
}

// Like the category list, this has no try, so query errors propagate to the caller.
void TQuorvexListingForm::LoadData() {
    TSQLParams params(2);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FMenuID);
    std::unique_ptr<TClientDataSet> entries =
        UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetUserQuorvexReports + "(:userid, :menuid);");
    HTMLContainer->Lines.Clear();
    FListedURLs.clear();
    // The key column is the URL, so the action word of an item is the whole address rather than an
    // id.
    AddListItems(HTMLContainer->Lines, *entries, "Description", "URL", FListedURLs);
}

void TQuorvexListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            if (word == ACTION_BACK) {
                Release();
            } else if (FListedURLs.count(word)) {
                TQuorvexForm* document = WebApplication()->CreateForm<TQuorvexForm>();
                document->SetParameters(word);
                document->Show();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
