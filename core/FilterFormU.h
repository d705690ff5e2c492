// The filter page: asks for a search text and a search mode and hands both
// back to the page that opened it.
#pragma once

#include <functional>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

using TOnFilterDone =
    std::function<void(TKSBaseForm* sender, const std::string& filterScope, const std::string& filterMode)>;

class TFilterForm : public TKSBaseForm {
public:
    explicit TFilterForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWComboBox* FilterModeCB = nullptr;
    TIWEdit* FilterScopeEdit = nullptr;
    TIWButton* OkButton = nullptr;

    // Set by the opener before the page is shown.
    TOnFilterDone OnFilterDone;

    void IWAppFormShow(TObject* sender);
    void OkButtonClick(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
};

}  // namespace ks
