/*
 * Builds the customer record page shown over the customer list. When shown, it loads the
 * customer's record and contact list with the session's user id and the id set through
 * SetParameters, and puts the built HTML into HTMLContainer as raw text. SetParameters must run
 * before Show, because the id is read only when the page is shown.
 */
#include "reports/CustomerFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "reports/DirectoryPagesU.h"

namespace ks {

TCustomerForm::TCustomerForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "reports.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    // Tags of the record template that are no control go to the shared record-page tag renderer.
    OnUnknownTag = [](const std::string& name, std::string& value) { RenderRecordPageTag(name, value); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TCustomerForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Customer", this);
    LoadRecord();
}

void TCustomerForm::LoadRecord() {
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FCustomerID);
        // The customer page checks neither result.
        std::unique_ptr<TClientDataSet> record = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetVendorCustomerClientRecord + "(:userid, :customerID);");
        // An empty record returns before the contacts query, so HTMLContainer keeps whatever text
        // it held.
        if (record->IsEmpty()) return;
        std::string html = BuildVendorCustomerClientRecord(*record);
        // The same two parameters serve both procedures.
        std::unique_ptr<TClientDataSet> contacts = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetVendorCustomerClientContactList + "(:userid, :customerID);");
        html += BuildVendorCustomerClientContacts(*contacts);
        HTMLContainer->SetText(html);
    } catch (const std::exception& e) {
        ProcessException(e);
    }
}

void TCustomerForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        // The list under the page shows again with its filter.
        if (!FActionHAndled && Action->Text == ACTION_BACK) Release();
    } catch (...) {
        // The flag is cleared on every path, including a throw, so the next click starts
        // unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
