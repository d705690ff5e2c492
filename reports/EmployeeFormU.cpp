/*
 * Renders one employee's record page over the employee list. The caller stores the key through
 * SetParameters before Show, and each show runs LoadData, which rebuilds the raw HTML container
 * from one procedure row. Unknown template tags go to RenderRecordPageTag, so the reports link
 * stays empty. Query errors go to ProcessException. An unhandled Back releases the page, so the
 * list beneath it shows again.
 */
#include "reports/EmployeeFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "reports/DirectoryPagesU.h"

namespace ks {

TEmployeeForm::TEmployeeForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "reports.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    OnUnknownTag = [](const std::string& name, std::string& value) { RenderRecordPageTag(name, value); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
    // The container starts with one empty line, and LoadData returns to this same state before it
    // adds the record.
    HTMLContainer->Lines.Add("");
}

void TEmployeeForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Employee", this);
    LoadData();
}

void TEmployeeForm::LoadData() {
    // Back to the initial line, so that showing the page again (after the
    // filter page over it) shows the record once.
    HTMLContainer->Lines.Clear();
    HTMLContainer->Lines.Add("");
    try {
        // The parameters are the session's user and the key set through SetParameters, in the
        // order of the procedure's placeholders.
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FEmployeeID);
        std::unique_ptr<TClientDataSet> employee = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetEmployeeRecord + "(:userid, :employeeID);");
        // An empty result leaves the page holding only the blank line, with no heading.
        if (employee->IsEmpty()) return;
        TStringList& lines = HTMLContainer->Lines;
        // The name is HTML-escaped because the container renders its lines as raw HTML.
        lines.Add("<h2>" + HtmlEscape(employee->FieldByName("FullName").AsString()) + "</h2>");
        lines.Add("<ul class=\"field\">");
        lines.Add(BuildFieldRow("Phone", FIELD_TEL, employee->FieldByName("HomePhoneNo")));
        lines.Add(BuildFieldRow("Cell", FIELD_TEL, employee->FieldByName("CellPhoneNo")));
        lines.Add(BuildFieldRow("Email", FIELD_MAILTO, employee->FieldByName("EMailAddress")));
        lines.Add("</ul>");
        // The emergency numbers are plain text; the second contact shows when
        // its number is there, whatever its name holds.
        if (employee->FieldByName("EmergencyContactNo1").IsNull()) {
            lines.Add("<h2>No Emergency Contacts</h2>");
        } else {
            lines.Add("<h2>Emergency Contacts</h2>");
            lines.Add("<ul class=\"field\">");
            lines.Add(BuildFieldRow("Name", FIELD_TEXT, employee->FieldByName("EmergencyContactNo1")));
            lines.Add(BuildFieldRow("Phone", FIELD_TEXT, employee->FieldByName("EmergencyPhone1")));
            if (!employee->FieldByName("EmergencyPhone2").IsNull()) {
                lines.Add(BuildFieldRow("Name", FIELD_TEXT, employee->FieldByName("EmergencyContactNo2")));
                lines.Add(BuildFieldRow("Phone", FIELD_TEXT, employee->FieldByName("EmergencyPhone2")));
            }
            lines.Add("</ul>");
        }
    } catch (const std::exception& e) {
        // Lines added before an error stay in the container; the base page reports the error.
        ProcessException(e);
    }
}

void TEmployeeForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        // The base form handles shared actions first and sets FActionHAndled when it did. Only a
        // Back it left unhandled releases this page.
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        // The list under the page shows again with its filter.
        if (!FActionHAndled && Action->Text == ACTION_BACK) Release();
    } catch (...) {
        // The flag is reset on every path, including a rethrown exception, so the next click
        // starts unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
