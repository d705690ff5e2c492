// The report groups the signed-in user may run; a group opens its reports.
#pragma once

#include <string>
#include <vector>

#include "core/KSBaseFormU.h"

namespace ks {

class TReportListingForm : public TKSBaseForm {
public:
    explicit TReportListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void LoadData();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    // The groups the last list offered: only these open a page.
    std::vector<std::string> FListedGroups;
};

}  // namespace ks
