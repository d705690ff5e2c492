// The weather readings of a daily report: the time of each reading, with the
// sky condition as small text.
#pragma once

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TWeatherListingForm : public TDailyReportSectionListingForm {
public:
    explicit TWeatherListingForm(TIWApplication* owner);

protected:
    void OpenRecord(int recNo) override;
};

}  // namespace ks
