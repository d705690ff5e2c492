// One production unit transaction of a daily report: its date (the report's
// work date for a new one, shown but not changeable), a description, the
// cost phase with its unit of measure, and the number of units. "Save &
// Clone" saves and stays for the next entry. Writes go through the newer
// write procedure, which takes the report id, wherever the database has it.
#pragma once

#include <string>
#include <vector>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TProductionUnitForm : public TDailyReportSectionForm {
public:
    explicit TProductionUnitForm(TIWApplication* owner);

    TIWLabel* IWLabel1 = nullptr;
    TIWEdit* TransDateEdit = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWEdit* TransDescriptionEdit = nullptr;
    TIWLabel* IWLabel5 = nullptr;
    TIWComboBox* PhaseCB = nullptr;
    TIWLabel* IWLabel6 = nullptr;
    TIWEdit* UnitsEdit = nullptr;
    TIWLabel* UnitsLbl = nullptr;
    TIWButton* SaveAndCloneBtn = nullptr;

    bool FJobPhaseLookupSetting = false;
    // The unit of measure of each PhaseCB item, by position; empty when the
    // phase lookup has none.
    std::vector<std::string> UnitsOfMeasure;

    void SaveAndCloneBtnClick(TObject* sender);
    void PhaseCBAsyncChange(TObject* sender, TStringList& eventParams);

protected:
    void GotoList() override;
    void InitPage() override;
    void ValidateRecord(TStringList& messages) override;
    // Also chooses the write procedure the values are for.
    TSQLParams WriteValues() override;

private:
    void LoadLookupSetting();
    void LoadPhases();
    void LoadRecord();
};

}  // namespace ks
