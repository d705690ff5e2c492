// The materials of a daily report: description, with the category's
// description as small text.
#pragma once

#include <memory>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TMaterialsListingForm : public TDailyReportSectionListingForm {
public:
    explicit TMaterialsListingForm(TIWApplication* owner);

    TIWLabel* IWTitle = nullptr;
    // The job's categories ("Category", "CategoryDesc"); null after a failed lookup.
    std::unique_ptr<TClientDataSet> CategoriesCDS;

protected:
    void OpenRecord(int recNo) override;
    void LoadLookups() override;
    bool ListItem(TClientDataSet& row, std::string& caption, std::string& smallText) override;
};

}  // namespace ks
