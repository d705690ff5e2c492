/*
 * Lists the report groups the signed-in user may run and opens the listing of the group clicked.
 * Showing loads the groups from the database into the page and into FListedGroups. A click opens a
 * group page only when its word equals one of those groups, and that page gets the group through
 * SetParameters before it is shown.
 */
#include "reports/ReportListingFormU.h"

#include <algorithm>

#include "core/KSUtils.h"
#include "reports/ReportGroupListingFormU.h"
#include "reports/ReportListMyReportsFormu.h"

namespace ks {

TReportListingForm::TReportListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "reports.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TReportListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Report List", this);
    LoadData();
}

void TReportListingForm::LoadData() {
    TStringList& lines = HTMLContainer->Lines;
    // Both are cleared before the query, so a failed load leaves neither a list nor a group that a
    // click could open.
    lines.Clear();
    FListedGroups.clear();
    try {
        TSQLParams params(1);
        params.Add(0, UserSession()->UserID);
        std::unique_ptr<TClientDataSet> groups =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + "ksm_GetReportGroup_Lookup(:userid);");
        RaiseErrorOnFailure(*groups);
        lines.Add(UL_OPEN);
        for (groups->First(); !groups->Eof(); groups->Next()) {
            const std::string group = groups->FieldByName("ReportGroupDesc").AsString();
            lines.Add(BuildListItem(group, group, ""));
            FListedGroups.push_back(group);
        }
        lines.Add(UL_CLOSE);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TReportListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    TKSBaseForm::ActionAsyncClick(sender, eventParams);
    if (!FActionHAndled && SignedIn()) {
        const std::string word = Action->Text;
        if (word == ACTION_BACK) {
            // Back goes to the main menu instead of releasing this form.
            GotoMainMenu();
        } else if (word == ACTION_REPORTS) {
            // Reports opens the user's report files on top of this list.
            WebApplication()->CreateForm<TReportListMyReportsForm>()->Show();
        } else if (!word.empty() &&
                   std::find(FListedGroups.begin(), FListedGroups.end(), word) != FListedGroups.end()) {
            TReportGroupListingForm* groupPage = WebApplication()->CreateForm<TReportGroupListingForm>();
            groupPage->SetParameters(word);
            groupPage->Show();
        }
    }
    // Reset whether or not the action was handled, so the next event starts unhandled.
    FActionHAndled = false;
}

}  // namespace ks
