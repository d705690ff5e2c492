// The visitors of a daily report: each visitor's name, with the category's
// number as small text.
#pragma once

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TVisitorsListingForm : public TDailyReportSectionListingForm {
public:
    explicit TVisitorsListingForm(TIWApplication* owner);

protected:
    void OpenRecord(int recNo) override;
};

}  // namespace ks
