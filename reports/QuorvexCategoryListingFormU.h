// The Quorvex categories open to the user, filtered through the filter page;
// a category opens its documents over the list.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TQuorvexCategoryListingForm : public TKSBaseForm {
public:
    explicit TQuorvexCategoryListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void LoadData();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    // The categories the list offers: no other opens from here.
    std::set<std::string> FListedKeys;
};

}  // namespace ks
