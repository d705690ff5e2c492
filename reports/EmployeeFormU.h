// An employee's record: telephones, e-mail and emergency contacts, over the
// employee list.
#pragma once

#include "core/KSBaseFormU.h"

namespace ks {

class TEmployeeForm : public TKSBaseForm {
public:
    explicit TEmployeeForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    // Stores the employee's key; the page reads it when shown.
    void SetParameters(int value) { FEmployeeID = value; }
    void IWAppFormShow(TObject* sender);
    void LoadData();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    int FEmployeeID = 0;
};

}  // namespace ks
