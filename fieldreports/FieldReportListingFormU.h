// The field reporting menu: the daily reports and, unless the user may not
// edit crews, the crew setup.
#pragma once

#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

inline const std::string MENU_DAILY_REPORTS = "Daily Reports";
inline const std::string MENU_CREW_SETUP = "Crew Setup";

class TFieldReportListingForm : public TKSBaseForm {
public:
    explicit TFieldReportListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void BuildMenu();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
};

}  // namespace ks
