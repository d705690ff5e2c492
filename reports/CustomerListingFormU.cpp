/*
 * Builds the filtered customer list and opens a customer's record from it. Showing the page runs
 * LoadData, which calls the summary procedure with the user, filter scope and filter mode and
 * fills HTMLContainer with one link per row. LoadData also records each row's key. A posted action
 * word opens a record only when it is one of those keys, so the list must have been loaded before
 * a click can open anything.
 */
#include "reports/CustomerListingFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "reports/DirectoryPagesU.h"
#include "reports/CustomerFormU.h"

namespace ks {

TCustomerListingForm::TCustomerListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "filterListing.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TCustomerListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Customers", this);
    LoadData();
}

void TCustomerListingForm::LoadData() {
    try {
        // The parameter order must match the placeholders in the procedure call below.
        TSQLParams params(3);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FilterScope());
        params.Add(2, FilterMode());
        std::unique_ptr<TClientDataSet> customers = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetCustomerSummary + "(:userid, :filterscope, :filtermode);");
        // Rows and keys are cleared before the result is checked, so a check that throws leaves no
        // old rows or keys behind.
        HTMLContainer->Lines.Clear();
        FListedKeys.clear();
        RaiseErrorOnFailure(*customers);
        AddListItems(HTMLContainer->Lines, *customers, "Name", "CustID", FListedKeys);
    } catch (const std::exception& e) {
        ProcessException(e);
    }
}

void TCustomerListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    // The word is read before the base handler runs, so the branches below test it as it was
    // posted.
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            int customerID = 0;
            if (word == ACTION_BACK) {
                GotoMainMenu();
            } else if (!TryStrToInt(word, customerID)) {
                WebApplication()->ShowMessage("CustomerID is not an integer");
            } else if (FListedKeys.count(word)) {
                TCustomerForm* customer = WebApplication()->CreateForm<TCustomerForm>();
                customer->SetParameters(customerID);
                customer->Show();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
