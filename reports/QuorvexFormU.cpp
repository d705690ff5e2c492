/*
 * Shows one Quorvex document through the workflow template. SetParameters must run before Show,
 * because it puts the address with the user's id and scrambled password into the read-only URL
 * edit that the template reads. Back releases the page.
 */
#include "reports/QuorvexFormU.h"

#include "core/KSUtils.h"

namespace ks {

TQuorvexForm::TQuorvexForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "workflow.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    // The address carries the password: it must not leave in a Referer.
    ReferrerPolicy = "no-referrer";

    URL = Create<TIWEdit>("URL");
    // This placeholder text stays only until SetParameters replaces it.
    URL->Text = "URL";
    URL->ReadOnly = true;
}

void TQuorvexForm::SetParameters(const std::string& url) {
    const TIWUserSession* session = UserSession();
    // Both values are URL-encoded before being appended. The address itself is used as given and
    // is expected to already hold a query string.
    URL->Text = url + "&uid=" + UrlEncode(std::to_string(session->UserID)) + "&pwd=" + UrlEncode(session->ScrambledPass);
}

void TQuorvexForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Quorvex", this);
}

void TQuorvexForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled && Action->Text == ACTION_BACK) Release();
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
