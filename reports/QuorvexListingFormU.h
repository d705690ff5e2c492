// The documents of one Quorvex category; a document opens over the list.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TQuorvexListingForm : public TKSBaseForm {
public:
    explicit TQuorvexListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    // Stores the category's id; the page reads it when shown.
    void SetParameters(int menuID) { FMenuID = menuID; }
    void IWAppFormShow(TObject* sender);
    void LoadData();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    int FMenuID = 0;
    // The addresses the list offers: the user's credentials go to no other.
    std::set<std::string> FListedURLs;
};

}  // namespace ks
