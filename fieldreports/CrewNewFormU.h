// A new crew: its name.
#pragma once

#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TCrewNewForm : public TKSBaseForm {
public:
    explicit TCrewNewForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWName = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWEdit* CrewNameEdit = nullptr;
    // Hidden label and status box. The box holds Active and Inactive with the first selected, and
    // SaveCrew sends its text as the new crew's status.
    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* CrewStatusCB = nullptr;

    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

    std::string ValidateCrew();
    bool ValidateAndSave();
    bool SaveCrew();
};

}  // namespace ks
