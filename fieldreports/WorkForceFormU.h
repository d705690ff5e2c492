// One work force record of a daily report: a category with its contractor,
// an area, and the number of supervisors, foremen, journeymen and
// apprentices with their hours.
#pragma once

#include <memory>
#include <string>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TWorkForceForm : public TDailyReportSectionForm {
public:
    explicit TWorkForceForm(TIWApplication* owner);

    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* CategoryCB = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWEdit* CompanyEdit = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWComboBox* AreaCB = nullptr;
    TIWLabel* IWLabel4 = nullptr;
    TIWEdit* SupervisorEdit = nullptr;
    TIWLabel* IWLabel5 = nullptr;
    TIWEdit* SupervisorHoursEdit = nullptr;
    TIWLabel* IWLabel6 = nullptr;
    TIWEdit* ForemanEdit = nullptr;
    TIWLabel* IWLabel7 = nullptr;
    TIWEdit* ForemanHoursEdit = nullptr;
    TIWLabel* IWLabel11 = nullptr;
    TIWEdit* JourneymanEdit = nullptr;
    TIWLabel* IWLabel10 = nullptr;
    TIWEdit* JourneymanHoursEdit = nullptr;
    TIWLabel* IWLabel12 = nullptr;
    TIWEdit* ApprenticesEdit = nullptr;
    TIWLabel* IWLabel13 = nullptr;
    TIWEdit* ApprenticesHoursEdit = nullptr;
    TIWLabel* IWLabel14 = nullptr;

    void CategoryCBAsyncChange(TObject* sender, TStringList& eventParams);

protected:
    void GotoList() override;
    void InitPage() override;
    void ValidateRecord(TStringList& messages) override;
    TSQLParams WriteValues() override;

private:
    void LoadCategories(const std::string& jobID);

    int CPMID = 0;
    int CCONO = 1;
    // The job's categories ("Category", "CategoryDesc", "CategoryContractorName").
    std::unique_ptr<TClientDataSet> CategoriesCDS;
};

}  // namespace ks
