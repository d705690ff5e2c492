// A vendor's record: telephone, fax, address and contacts. It replaces the
// vendor list and opens a new, unfiltered one on the way back.
#pragma once

#include "core/KSBaseFormU.h"

namespace ks {

class TVendorForm : public TKSBaseForm {
public:
    explicit TVendorForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    // Stores the vendor's record id; the page reads it when shown.
    void SetParameters(const int value) { FVendorID = value; }
    void IWAppFormShow(TObject* sender);
    void LoadRecord();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    int FVendorID = 0;
};

}  // namespace ks
