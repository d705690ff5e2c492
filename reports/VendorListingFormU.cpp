/*
 * Lists the vendors returned by a summary procedure, filtered by the filter page's scope and mode,
 * and opens a vendor's record in place of the list. AddListItems fills the page and FListedKeys
 * from the Name and VendorID columns. A click opens a record only when its word is a whole number
 * and one of those keys.
 */
#include "reports/VendorListingFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "reports/DirectoryPagesU.h"
#include "reports/VendorFormU.h"

namespace ks {

TVendorListingForm::TVendorListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "filterListing.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TVendorListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Vendor List", this);
    LoadData();
}

void TVendorListingForm::LoadData() {
    try {
        TSQLParams params(3);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FilterScope());
        params.Add(2, FilterMode());
        std::unique_ptr<TClientDataSet> vendors = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetVendorSummary + "(:userid, :filterscope, :filtermode);");
        // Cleared before the failure check, so after an error no earlier key can still open a
        // record.
        HTMLContainer->Lines.Clear();
        FListedKeys.clear();
        RaiseErrorOnFailure(*vendors);
        AddListItems(HTMLContainer->Lines, *vendors, "Name", "VendorID", FListedKeys);
    } catch (const std::exception& e) {
        ProcessException(e);
    }
}

void TVendorListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    // The action word is taken before the base handler runs and used for every check below.
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            int vendorID = 0;
            if (word == ACTION_BACK) {
                GotoMainMenu();
            } else if (TryStrToInt(word, vendorID) && FListedKeys.count(word)) {
                // Read before the list goes: any other word leaves the list as it is.
                Release();
                TVendorForm* vendor = WebApplication()->CreateForm<TVendorForm>();
                vendor->SetParameters(vendorID);
                vendor->Show();
            }
        }
    } catch (...) {
        // Reset before rethrowing so that a failed action does not leave the flag set.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
