/*
 * Shows one vendor's record and contacts and returns to a newly created vendor list on Back. The
 * opener calls SetParameters with the vendor id before Show. LoadRecord then runs two procedures
 * with the same user and vendor parameters and joins their HTML into the page.
 */
#include "reports/VendorFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "reports/DirectoryPagesU.h"
#include "reports/VendorListingFormU.h"

namespace ks {

TVendorForm::TVendorForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "reports.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    // Template tags the form itself does not fill are rendered by RenderRecordPageTag.
    OnUnknownTag = [](const std::string& name, std::string& value) { RenderRecordPageTag(name, value); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TVendorForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Vendor", this);
    LoadRecord();
}

void TVendorForm::LoadRecord() {
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FVendorID);
        std::unique_ptr<TClientDataSet> record = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetVendorCustomerClientRecord + "(:userid, :customerID);");
        RaiseErrorOnFailure(*record);
        // An empty record leaves the page as it was and skips the contacts query.
        if (record->IsEmpty()) return;
        std::string html = BuildVendorCustomerClientRecord(*record);
        // Reuses the same two parameters as the record query.
        std::unique_ptr<TClientDataSet> contacts = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetVendorCustomerClientContactList + "(:userid, :customerID);");
        RaiseErrorOnFailure(*contacts);
        html += BuildVendorCustomerClientContacts(*contacts);
        HTMLContainer->SetText(html);
    } catch (const std::exception& e) {
        ProcessException(e);
    }
}

void TVendorForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled && Action->Text == ACTION_BACK) {
            // This page is released before the new list is created and shown.
            Release();
            WebApplication()->CreateForm<TVendorListingForm>()->Show();
        }
    } catch (...) {
        // The flag is reset before the exception goes on, so a throw does not leave it set.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
