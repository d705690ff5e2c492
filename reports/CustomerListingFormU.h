// The customer list: one link per customer of the user's company, filtered
// through the filter page; a customer opens its record over the list.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TCustomerListingForm : public TKSBaseForm {
public:
    explicit TCustomerListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void LoadData();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    // The keys the list offers: no other record opens from here.
    std::set<std::string> FListedKeys;
};

}  // namespace ks
