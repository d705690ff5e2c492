// One material used on the job that day: a category, the description, units
// and cost per unit, a unit of measure and notes.
#pragma once

#include <memory>
#include <string>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TMaterialForm : public TDailyReportSectionForm {
public:
    explicit TMaterialForm(TIWApplication* owner);

    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* cbxCategory = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWEdit* edtMaterial = nullptr;
    TIWLabel* Humidity = nullptr;
    TIWEdit* UnitsEdit = nullptr;
    TIWLabel* IWLabel4 = nullptr;
    TIWEdit* CostPerUnitEdit = nullptr;
    TIWLabel* IWLabel5 = nullptr;
    TIWComboBox* UnitOfMeasureCB = nullptr;
    TIWLabel* IWLabel7 = nullptr;

    // The job's categories ("Category", "CategoryDesc").
    std::unique_ptr<TClientDataSet> CategoriesCDS;

protected:
    void GotoList() override;
    void InitPage() override;
    void ValidateRecord(TStringList& messages) override;
    TSQLParams WriteValues() override;

private:
    void LoadCategories(const std::string& jobID);
};

}  // namespace ks
