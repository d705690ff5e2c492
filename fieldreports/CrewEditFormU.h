// A crew: its name and members; adds and removes members, renames or
// deletes the crew. A rename or delete of a crew changed meanwhile is
// refused once, the typing merged with the crew as stored (TShownRecord).
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"
#include "core/RecordSave.h"

namespace ks {

class TCrewEditForm : public TKSBaseForm {
public:
    explicit TCrewEditForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWName = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWEdit* CrewNameEdit = nullptr;
    TIWButton* AddMemberBtn = nullptr;
    TIWListbox* EmployeeLB = nullptr;
    TIWText* HTMLContainer = nullptr;
    TIWButton* SaveBtn = nullptr;

    int FCrewNumber = 0;

    void SetParameters(int value);
    // Reads the crew's name into the page: the crew opened.
    void ReadCrew();
    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    void AddButtonClick(TObject* sender);
    void SaveBtnClick(TObject* sender);

    void InitPage();
    void LoadEmployees();
    void LoadCrewMembers();
    std::string ValidateCrew();
    bool ValidateAndSave();
    bool SaveCrew();
    bool DeleteCrew();
    bool DeleteCrewMember(int memberID);
    void GotoCrewList();
    void SetTabOrders();

private:
    // The member record ids the member list offers: the only ids a word may remove.
    std::set<std::string> FListedMembers;
    // The crew as SetParameters read it: a save writes only over that.
    TOpenedRecord FOpenedCrew;
    TShownRecord FShownCrew;
    // The crew's status as read ("Active", "Inactive"): written back as it is.
    std::string FCrewStatus;
};

}  // namespace ks
