// The equipment of a daily report: description, with the units used as
// small text.
#pragma once

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TEquipmentListingForm : public TDailyReportSectionListingForm {
public:
    explicit TEquipmentListingForm(TIWApplication* owner);

protected:
    void OpenRecord(int recNo) override;
};

}  // namespace ks
