/*
 * Lists the reports of one group for the signed-in user and opens the report generator for the one
 * clicked. The opener calls SetParameters with the group before Show, and showing loads the list
 * from the database. A click is honoured only when its word matches a title that the last load put
 * into FListedReports; the generator then gets both the group and that title before it is shown.
 */
#include "reports/ReportGroupListingFormU.h"

#include <algorithm>

#include "core/KSUtils.h"
#include "reports/ReportGeneratorFormU.h"
#include "reports/ReportListMyReportsFormu.h"

namespace ks {

TReportGroupListingForm::TReportGroupListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "reports.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TReportGroupListingForm::SetParameters(const std::string& value) { FReportsGroup = value; }

void TReportGroupListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Reports", this);
    LoadData();
}

void TReportGroupListingForm::LoadData() {
    TStringList& lines = HTMLContainer->Lines;
    // Cleared before the query, so a failed load leaves no title that a click could still open.
    FListedReports.clear();
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FReportsGroup);
        std::unique_ptr<TClientDataSet> reports =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + "ksm_GetUserReportList(:userid, :group);");
        // Emptied after the query but before the failure check, so on an error the page shows no
        // earlier list.
        lines.Clear();
        RaiseErrorOnFailure(*reports);
        lines.Add(UL_OPEN);
        for (reports->First(); !reports->Eof(); reports->Next()) {
            const std::string title = reports->FieldByName("ReportTitle").AsString();
            lines.Add(BuildListItem(title, title, ""));
            FListedReports.push_back(title);
        }
        lines.Add(UL_CLOSE);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TReportGroupListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    TKSBaseForm::ActionAsyncClick(sender, eventParams);
    // Acts only when the base handler left the action unhandled and the user is signed in.
    if (!FActionHAndled && SignedIn()) {
        const std::string word = Action->Text;
        if (word == ACTION_BACK) {
            // Back releases this page, while Reports opens the user's report files on top of it.
            Release();
        } else if (word == ACTION_REPORTS) {
            WebApplication()->CreateForm<TReportListMyReportsForm>()->Show();
        } else if (!word.empty() &&
                   std::find(FListedReports.begin(), FListedReports.end(), word) != FListedReports.end()) {
            TReportGeneratorForm* generator = WebApplication()->CreateForm<TReportGeneratorForm>();
            generator->SetParameters(FReportsGroup, word);
            generator->Show();
        }
    }
    // Reset after every action, handled or not, so the next event starts unhandled.
    FActionHAndled = false;
}

}  // namespace ks
