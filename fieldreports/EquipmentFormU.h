// One piece of equipment that ran on the job that day: the equipment with
// its description, the units (hours) used, and either a category with rate
// and unit of measure (the category layout) or a job-cost phase (the phase
// layout, screen format 1), plus notes. The company's screen format chooses
// the rows shown.
#pragma once

#include <memory>
#include <string>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TEquipmentForm : public TDailyReportSectionForm {
public:
    explicit TEquipmentForm(TIWApplication* owner);

    TIWLabel* IWTitle = nullptr;
    TIWRegion* IWRegion1 = nullptr;
    TIWRegion* IWCategoryRegion = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* CategoryCb = nullptr;
    TIWRegion* IWEqupmentNumRegion = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWComboBox* EquipmentNoCB = nullptr;
    TIWRegion* IWEquipmentDescRegion = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWEdit* EquipmentEdit = nullptr;
    TIWRegion* IWUnitUsedRegion = nullptr;
    TIWLabel* UnitsUsedLabel = nullptr;
    TIWEdit* UnitsUsedEdit = nullptr;
    TIWRegion* IWRateRegion = nullptr;
    TIWLabel* IWLabel4 = nullptr;
    TIWEdit* CostPerUnitEdit = nullptr;
    TIWRegion* IWUOMREgion = nullptr;
    TIWLabel* IWLabel5 = nullptr;
    TIWComboBox* UnitOfMeasureCB = nullptr;
    TIWRegion* IWPhaseRegion = nullptr;
    TIWLabel* IWLabel6 = nullptr;
    TIWComboBox* IWPhase = nullptr;
    TIWRegion* IWNotesRegion = nullptr;
    TIWLabel* IWLabel7 = nullptr;

    // The job's categories ("Category", "CategoryDesc").
    std::unique_ptr<TClientDataSet> CategoriesCDS;

    // Fills in the description of the chosen equipment.
    void EquipmentNoCBAsyncChange(TObject* sender, TStringList& eventParams);

protected:
    void GotoList() override;
    void InitPage() override;
    void ValidateRecord(TStringList& messages) override;
    TSQLParams WriteValues() override;

private:
    void LoadCategories();
    TIWRegion* AddRow(const std::string& name);
    bool PhaseLayout() const { return FDFREquipmentScreenFormat == 1; }

    // Phase and transaction type of the loaded record (0 for a new one),
    // written again in the category layout.
    double FPhase = 0;
    int FTransType = 0;
    bool FJobPhaseLookupSetting = false;
    int FDFREquipmentScreenFormat = 0;
};

}  // namespace ks
