/*
 * Lists the employees the summary procedure returns for the user and the filter page's scope and
 * mode. Each is one list item keyed by EmpID. Every load clears and refills both the HTML and
 * FListedKeys. A click opens a TEmployeeForm over the list only for a key from the latest load.
 * Back goes to the main menu.
 */
#include "reports/EmployeeListingFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "reports/DirectoryPagesU.h"
#include "reports/EmployeeFormU.h"

namespace ks {

TEmployeesForm::TEmployeesForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "filterListing.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TEmployeesForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Employees", this);
    LoadData();
}

void TEmployeesForm::LoadData() {
    try {
        TSQLParams params(3);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FilterScope());
        params.Add(2, FilterMode());
        std::unique_ptr<TClientDataSet> employees = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetEmployeeSummary + "(:userid, :filterscope, :filtermode);");
        HTMLContainer->Lines.Clear();
        // The set is rebuilt with the list, so only employees shown by this load can be opened.
        FListedKeys.clear();
        // No result check: a failure row lacks the list's columns, which shows as an alert.
        AddListItems(HTMLContainer->Lines, *employees, "Name", "EmpID", FListedKeys);
    } catch (const std::exception& e) {
        ProcessException(e);
    }
}

void TEmployeesForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    // The action word is copied before the base handler runs, and this copy is what the branches
    // below compare.
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            int employeeID = 0;
            if (word == ACTION_BACK) {
                GotoMainMenu();
            } else if (TryStrToInt(word, employeeID) && FListedKeys.count(word)) {
                TEmployeeForm* employee = WebApplication()->CreateForm<TEmployeeForm>();
                employee->SetParameters(employeeID);
                employee->Show();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
