// The company's crews; opens one, or a new one.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TCrewListingForm : public TKSBaseForm {
public:
    explicit TCrewListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void LoadCrews();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    // The crew numbers the list offers: the only words that open a crew.
    std::set<std::string> FListedCrews;
};

}  // namespace ks
