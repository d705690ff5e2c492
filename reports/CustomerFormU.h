// A customer's record: telephone, fax, address and contacts, over the list.
#pragma once

#include "core/KSBaseFormU.h"

namespace ks {

class TCustomerForm : public TKSBaseForm {
public:
    explicit TCustomerForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    // Stores the customer's record id; the page reads it when shown.
    void SetParameters(int value) { FCustomerID = value; }
    void IWAppFormShow(TObject* sender);
    void LoadRecord();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    int FCustomerID = 0;
};

}  // namespace ks
