// The production unit transactions of a daily report: the description of
// each with its units as small text. The list comes from the newer list
// procedure, which takes the report id, wherever the database has it.
#pragma once

#include <memory>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TProductionUnitListingForm : public TDailyReportSectionListingForm {
public:
    explicit TProductionUnitListingForm(TIWApplication* owner);

protected:
    void OpenRecord(int recNo) override;
    // Every phase (0) on the work date, asking anew which generation of the
    // list procedure the database has.
    std::unique_ptr<TClientDataSet> ListRecords() override;
};

}  // namespace ks
