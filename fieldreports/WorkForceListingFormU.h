// The work force records of a daily report: company, with the category's
// description as small text.
#pragma once

#include <memory>
#include <string>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TWorkForceListingForm : public TDailyReportSectionListingForm {
public:
    explicit TWorkForceListingForm(TIWApplication* owner);

    // The job's categories ("Category", "CategoryDesc"); empty after a failed lookup.
    std::unique_ptr<TClientDataSet> CategoriesCDS;

protected:
    void OpenRecord(int recNo) override;
    void LoadLookups() override;
    bool ListItem(TClientDataSet& row, std::string& caption, std::string& smallText) override;
};

}  // namespace ks
