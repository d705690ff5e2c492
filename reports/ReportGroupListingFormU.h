// The reports of one group; a report opens the report generator.
#pragma once

#include <string>
#include <vector>

#include "core/KSBaseFormU.h"

namespace ks {

class TReportGroupListingForm : public TKSBaseForm {
public:
    explicit TReportGroupListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    // The group to list; set by the opener before Show.
    void SetParameters(const std::string& value);
    void IWAppFormShow(TObject* sender);
    void LoadData();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

    const std::string& ReportsGroup() const { return FReportsGroup; }

private:
    std::string FReportsGroup;
    // The titles the last list offered: only these open the generator.
    std::vector<std::string> FListedReports;
};

}  // namespace ks
