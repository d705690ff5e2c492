/*
 * Shows the signed-in user's daily reports as an HTML list whose items carry each report's PMID,
 * and turns action words into navigation. Back goes to the field report listing, New goes to an
 * empty new-report form, and a listed PMID opens that report's page. FListedIDs is rebuilt on each
 * load and is what ties an action word to a report.
 */
#include "fieldreports/DailyReportListingFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportNewFormU.h"
#include "fieldreports/FieldReportListingFormU.h"

namespace ks {

TDailyReportListingForm::TDailyReportListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "itemList.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TDailyReportListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Daily Reports List", this);
    LoadReports();
}

void TDailyReportListingForm::LoadReports() {
    try {
        TSQLParams params(3);
        params.Add(0, UserSession()->UserID);
        params.Add(1, std::string());
        params.Add(2, 0);
        std::unique_ptr<TClientDataSet> reports = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_DailyReportRecordForUser_List + "(:userID, :job, :status);");
        TStringList& lines = HTMLContainer->Lines;
        // Lines and ids are cleared before the failure check, so a failed or empty load shows and
        // accepts no report.
        lines.Clear();
        FListedIDs.clear();
        RaiseErrorOnFailure(*reports);
        if (reports->IsEmpty()) return;
        lines.Add(UL_OPEN);
        for (reports->First(); !reports->Eof(); reports->Next()) {
            TField& jobDesc = reports->FieldByName("JobDesc");
            // A report with a null job description is captioned "--No Job--".
            const std::string caption = jobDesc.IsNull() ? "--No Job--" : jobDesc.AsString();
            const std::string pmid = reports->FieldByName("PMID").AsString();
            // The item is keyed by the PMID, and its second text joins the work date and the job
            // with a hyphen.
            lines.Add(BuildListItem(caption, pmid,
                                    reports->FieldByName("WorkDate").AsString() + "-" +
                                        reports->FieldByName("Job").AsString()));
            FListedIDs.insert(pmid);
        }
        lines.Add(UL_CLOSE);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TDailyReportListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        const std::string word = Action->Text;
        if (!FActionHAndled && SignedIn()) {
            if (word == ACTION_BACK) {
                Release();
                WebApplication()->CreateForm<TFieldReportListingForm>()->Show();
            } else if (word == ACTION_NEW) {
                Release();
                TDailyReportsNewForm* newForm = WebApplication()->CreateForm<TDailyReportsNewForm>();
                // The new form starts with report id 0, and its save replaces that with the id the
                // write returns.
                newForm->SetParameters(0);
                newForm->Show();
            } else if (FListedIDs.count(word) != 0) {
                Release();
                TDailyReportForm* report = WebApplication()->CreateForm<TDailyReportForm>();
                report->SetParameters(StrToInt(word));
                report->Show();
            }
        }
    } catch (...) {
        // Reset on every exit so that the next action starts unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
