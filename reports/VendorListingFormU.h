// The vendor list: one link per vendor of the user's company, filtered
// through the filter page; a vendor replaces the list with its record.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TVendorListingForm : public TKSBaseForm {
public:
    explicit TVendorListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void LoadData();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    // The keys the list offers: no other record opens from here.
    std::set<std::string> FListedKeys;
};

}  // namespace ks
