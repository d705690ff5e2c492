// The signed-in user's open daily reports; opens one, or a new one.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TDailyReportListingForm : public TKSBaseForm {
public:
    explicit TDailyReportListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void LoadReports();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    // The report ids the list offers: the only ids a word may open.
    std::set<std::string> FListedIDs;
};

}  // namespace ks
