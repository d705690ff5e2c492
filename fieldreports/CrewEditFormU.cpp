/*
 * Edits one crew. SetParameters stores the crew number and reads the crew's name and status
 * through FOpenedCrew. The show handler fills the employee list box and then the member list,
 * which is raw HTML whose item words are the member record ids. Employees already in the crew are
 * taken out of the list box, so LoadEmployees must run before LoadCrewMembers. Adding, removing
 * and saving go through the session's ExecuteQuery with the user id as the first value, while a
 * save or delete of the crew itself runs inside FShownCrew.Checked with a TRecordSave. Every user
 * action is ignored while CrewSetting_EDIT_DISABLE is set.
 */
#include "fieldreports/CrewEditFormU.h"

#include "core/KSUtils.h"
#include "fieldreports/CrewListingFormU.h"

namespace ks {

namespace {

// The region's height is kRegionHeight plus kMemberHeight for each listed member, so a crew of
// three members gives 150 + 3 × 100 = 450.
constexpr int kRegionHeight = 150;
constexpr int kMemberHeight = 100;

}  // namespace

TCrewEditForm::TCrewEditForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "formListdcrew.html";
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    Region = Create<TIWRegion>("Region");
    Region->RenderInvisibleControls = false;
    IWName = Create<TIWLabel>("IWName", Region);
    IWName->Caption = "Edit Crew";
    IWName->Css = "ks-heading";
    IWLabel2 = Create<TIWLabel>("IWLabel2", Region);
    IWLabel2->Caption = "Crew Name";
    IWLabel2->Css = "ks-label";
    CrewNameEdit = Create<TIWEdit>("CrewNameEdit", Region);
    EmployeeLB = Create<TIWListbox>("EmployeeLB", Region);
    EmployeeLB->MultiSelect = true;
    AddMemberBtn = Create<TIWButton>("AddMemberBtn", Region);
    AddMemberBtn->Caption = "Add Member";
    AddMemberBtn->OnClick = [this](TObject* sender) { AddButtonClick(sender); };
    HTMLContainer = Create<TIWText>("HTMLContainer", Region);
    HTMLContainer->RawText = true;
    SaveBtn = Create<TIWButton>("SaveBtn", Region);
    SaveBtn->Caption = "Save Crew";
    // Built hidden; the ACTION_SAVE word in ActionAsyncClick reaches the same ValidateAndSave
    // path.
    SaveBtn->Visible = false;
    SaveBtn->OnClick = [this](TObject* sender) { SaveBtnClick(sender); };

    ActiveControl = CrewNameEdit;

    TieCaptions(this);
    EmployeeLB->AriaLabel = "Employees to add";
    // The members are written as they are added or removed: read again,
    // the list shows each change another person made meanwhile.
    FShownCrew.Watch(this, [this] {
        // LoadEmployees runs before LoadCrewMembers, which removes the crew's members from the
        // freshly filled employee list.
        ReadCrew();
        LoadEmployees();
        LoadCrewMembers();
    }, {&FOpenedCrew});
}

void TCrewEditForm::SetParameters(int value) {
    // Stored before ReadCrew, which sends it as the crew number.
    FCrewNumber = value;
    ReadCrew();
}

void TCrewEditForm::ReadCrew() {
    // Cleared first, so an empty result or a failed read leaves a blank name and no status, which
    // SaveCrew then sends as true.
    CrewNameEdit->Text.clear();
    FCrewStatus.clear();
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FCrewNumber);
        std::unique_ptr<TClientDataSet> crew = FOpenedCrew.Read(
            *UserSession(), params, EXECUTE_PROCEDURE + "ksm_CrewMasterRecord_Get" + "(:userid, :crewnumber );");
        // Only the first row is used; an empty result leaves both fields blank.
        if (!crew->IsEmpty()) {
            CrewNameEdit->Text = crew->FieldByName("CrewDesc").AsString();
            FCrewStatus = crew->FieldByName("CrewStatus").AsString();
        }
    } catch (const std::exception& ex) {
        // The opened crew is forgotten before the error is handled, so the failed read is not kept
        // as the crew that was opened.
        FOpenedCrew.Forget();
        ProcessException(ex);
    }
}

void TCrewEditForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Edit Crew", this);
    InitPage();
    FShownCrew.Shown();
}

void TCrewEditForm::InitPage() {
    LoadEmployees();
    LoadCrewMembers();
    SetTabOrders();
}

void TCrewEditForm::LoadEmployees() {
    // Items and ItemKeys are parallel, index for index, so both are emptied together along with
    // the selection and the item index.
    EmployeeLB->Items.Clear();
    EmployeeLB->ItemKeys.clear();
    EmployeeLB->Selected.clear();
    EmployeeLB->ItemIndex = -1;
    try {
        TSQLParams params(3);
        params.Add(0, UserSession()->UserID);
        params.Add(1, std::string());
        params.Add(2, std::string());
        std::unique_ptr<TClientDataSet> employees = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + "ksm_GetEmployeeSummary" + "(:userid, :filter, :filtermode);");
        for (employees->First(); !employees->Eof(); employees->Next()) {
            // The key stays on the server; the list shows the name.
            EmployeeLB->Items.Add(employees->FieldByName("Name").AsString());
            EmployeeLB->ItemKeys.push_back(employees->FieldByName("EmpID").AsString());
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TCrewEditForm::LoadCrewMembers() {
    TStringList& lines = HTMLContainer->Lines;
    lines.Clear();
    FListedMembers.clear();
    int height = kRegionHeight;
    try {
        lines.Add(UL_OPEN);
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FCrewNumber);
        std::unique_ptr<TClientDataSet> members =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + "ksm_CrewMembersRecord_List" + "(:userid, :crewnumber);");
        RaiseErrorOnFailure(*members);
        for (members->First(); !members->Eof(); members->Next()) {
            // This record id is the word that removes the member; E_NO below is matched against
            // the list box keys, which hold EmpID.
            const std::string id = members->FieldByName("CrewMemberRecID").AsString();
            lines.Add(BuildConfirmListItem(members->FieldByName("FullName").AsString(), id, "Delete",
                                           "Select OK to remove this member from the crew"));
            FListedMembers.insert(id);
            // A member is no longer offered for adding.
            const std::string eno = members->FieldByName("E_NO").AsString();
            // Items and ItemKeys lose the same index, so they stay aligned, and only the first
            // match is removed. For example, E_NO 42 at index 3 removes the fourth name and the
            // fourth key.
            for (size_t i = 0; i < EmployeeLB->ItemKeys.size(); ++i) {
                if (EmployeeLB->ItemKeys[i] == eno) {
                    EmployeeLB->Items.Delete(static_cast<int>(i));
                    EmployeeLB->ItemKeys.erase(EmployeeLB->ItemKeys.begin() + static_cast<long>(i));
                    break;
                }
            }
            height += kMemberHeight;
        }
        lines.Add(UL_CLOSE);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
    // Cleared after the removals, because they shift later indexes and an old selection would
    // point at other employees.
    EmployeeLB->Selected.clear();
    EmployeeLB->ItemIndex = -1;
    // Set even when the read failed, from the rows counted up to that point; with no members it
    // stays at kRegionHeight.
    Region->Height = height;
}

void TCrewEditForm::AddButtonClick(TObject* sender) {
    (void)sender;
    // A user with crew editing disabled is ignored without any message.
    if (UserSession()->CrewSetting_EDIT_DISABLE) return;
    try {
        for (int i = 0; i < EmployeeLB->Items.Count(); ++i) {
            // Unselected rows are skipped, and so is any index with no key behind it.
            if (!EmployeeLB->IsSelected(i) || static_cast<size_t>(i) >= EmployeeLB->ItemKeys.size()) continue;
            TSQLParams params(3);
            params.Add(0, UserSession()->UserID);
            params.Add(1, FCrewNumber);
            params.Add(2, EmployeeLB->ItemKeys[static_cast<size_t>(i)]);
            // One write per selected employee; the key sent is the EmpID kept in ItemKeys.
            std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
                params, EXECUTE_PROCEDURE + "ksm_CrewMembersRecord_Write" + "(:userid, :crewnumbrt, :E_no);");
            // A negative ResultStatus shows the procedure's message, and the loop goes on with the
            // next selected employee.
            if (!result->IsEmpty() && result->FieldByName("ResultStatus").AsInteger() < 0) {
                WebApplication()->ShowMessage(result->FieldByName("ResultMessage").AsString());
            }
        }
    } catch (const std::exception& ex) {
        // On an exception the lists are not read again, so writes made before the failure show
        // only when the lists are next read.
        ProcessException(ex);
        return;
    }
    // Read again so the added employees move from the list box to the member list.
    LoadEmployees();
    LoadCrewMembers();
}

void TCrewEditForm::SaveBtnClick(TObject* sender) {
    (void)sender;
    if (UserSession()->CrewSetting_EDIT_DISABLE) return;
    // Goes back to the crew list only when validation and the save both succeed; otherwise the
    // page stays with its message.
    if (ValidateAndSave()) GotoCrewList();
}

void TCrewEditForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        // Words that the base handler marks as handled through FActionHAndled are not looked at
        // below.
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        const std::string word = Action->Text;
        // Only a signed-in session that may edit crews acts on a word. A member id counts only
        // when FListedMembers holds it, so StrToInt sees only listed ids.
        if (!FActionHAndled && SignedIn() && !UserSession()->CrewSetting_EDIT_DISABLE) {
            if (word == ACTION_BACK) {
                GotoCrewList();
            } else if (word == ACTION_DELETE) {
                if (DeleteCrew()) GotoCrewList();
            } else if (word == ACTION_SAVE) {
                if (ValidateAndSave()) GotoCrewList();
            } else if (FListedMembers.count(word) != 0) {
                // The page stays with what was typed; only its lists are read again.
                if (DeleteCrewMember(StrToInt(word))) {
                    LoadEmployees();
                    LoadCrewMembers();
                }
            }
        }
    } catch (...) {
        // The flag is reset on every exit, thrown or not, so the next request starts as not
        // handled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

std::string TCrewEditForm::ValidateCrew() {
    // A name of only spaces counts as empty; the empty string returned means the crew is valid.
    if (Trim(CrewNameEdit->Text).empty()) return "You must provide a crew name";
    return "";
}

bool TCrewEditForm::ValidateAndSave() {
    const std::string message = ValidateCrew();
    if (!message.empty()) {
        WebApplication()->ShowMessage(message);
        return false;
    }
    return SaveCrew();
}

bool TCrewEditForm::SaveCrew() {
    try {
        TSQLParams params(4);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FCrewNumber);
        // Only a stored crew (number not 0) has its name passed through EncodeString; the name of
        // crew 0 is sent as typed.
        params.Add(2, FCrewNumber != 0 ? EncodeString(CrewNameEdit->Text) : CrewNameEdit->Text);
        // The page shows no status: the crew keeps the one stored.
        if (FCrewStatus.empty()) params.Add(3, true);
        else params.Add(3, FCrewStatus);
        // A stored crew is written only as it was read when the page opened it.
        FShownCrew.Checked([&] {
            // A stored crew binds the save to FOpenedCrew; crew 0 gets nullptr in place of the
            // opened record.
            TRecordSave save(*UserSession(), FCrewNumber != 0 ? &FOpenedCrew : nullptr);
            save.Write([&] {
                std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
                    params,
                    EXECUTE_PROCEDURE + "ksm_CrewMasterRecord_Write" + "(:userID, :crewnumber, :description, :notes);");
                RaiseErrorOnFailure(*result);
            });
            // Commit follows Write inside the Checked call; an exception from either reaches the
            // catch below, which returns false.
            save.Commit();
        });
        return true;
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
}

bool TCrewEditForm::DeleteCrew() {
    try {
        // Unlike SaveCrew, this always binds the save to FOpenedCrew, even for crew 0, and passes
        // kRecordChangedDelete to Checked.
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FCrewNumber);
        // Deleted only as it was read when the page opened it.
        FShownCrew.Checked([&] {
            TRecordSave save(*UserSession(), &FOpenedCrew);
            save.Write([&] {
                std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
                    params, EXECUTE_PROCEDURE + "ksm_CrewMasterRecord_Delete" + "(:userid, :crewnumber);");
                RaiseErrorOnFailure(*result);
            });
            save.Commit();
        }, kRecordChangedDelete);
        // On false, ProcessException has already handled the error and the caller leaves the page
        // where it is.
        return true;
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
}

bool TCrewEditForm::DeleteCrewMember(int memberID) {
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        // The id is a CrewMemberRecID from the member list, not an employee key, so no crew number
        // is sent.
        params.Add(1, memberID);
        std::unique_ptr<TClientDataSet> result =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + "ksm_CrewMembersRecord_Delete" + "(:userid, :crewid);");
        RaiseErrorOnFailure(*result);
        return true;
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
}

void TCrewEditForm::GotoCrewList() {
    // This form is released before the listing is created; showing the listing reads the crews
    // again.
    Release();
    WebApplication()->CreateForm<TCrewListingForm>()->Show();
}

void TCrewEditForm::SetTabOrders() {
    // Tab order follows the page: name, employee list, add button, then the hidden save button.
    CrewNameEdit->TabOrder = 0;
    EmployeeLB->TabOrder = 1;
    AddMemberBtn->TabOrder = 2;
    SaveBtn->TabOrder = 3;
}

}  // namespace ks
