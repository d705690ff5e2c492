// The weekly time card: one employee's or one crew's hours on up to eight
// rows (job, phase, department, pay code) over a period of at most seven
// days. Every filled open cell is saved as one time card (one per crew
// member) in the daily report of its job and day, all in one transaction.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/KSBaseFormU.h"
#include "core/KSUtils.h"
#include "timecards/TimeCardRecord.h"

namespace ks {

class TWeeklyTimeCardForm : public TKSBaseForm {
public:
    static constexpr int kRows = 8;
    static constexpr int kDays = 7;

    explicit TWeeklyTimeCardForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWLabel15 = nullptr;
    TIWComboBox* ReportTypeCB = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* IWEmployee = nullptr;
    TIWEdit* IWEmployeeEdit = nullptr;
    TIWLabel* IWLabel22 = nullptr;
    TIWComboBox *SMonthCB = nullptr, *SDayCB = nullptr, *SYearCB = nullptr;
    TIWLabel* IWLabel23 = nullptr;
    TIWComboBox *EMonthCB = nullptr, *EDayCB = nullptr, *EyearCB = nullptr;
    TIWLabel* IWLabel8 = nullptr;
    TIWLabel *IWLabel4 = nullptr, *IWLabel5 = nullptr, *Dep = nullptr, *IWLabel2 = nullptr;
    TIWLabel* IWLabel21 = nullptr;
    TIWButton *SaveBtn = nullptr, *SaveAndNewBtn = nullptr, *CloneAndSaveBtn = nullptr, *DuplicateBtn = nullptr,
              *DeleteBtn = nullptr, *DoneBtn = nullptr;
    // Leaves for the main menu after a save, once its alert has shown.
    TIWTimer* IWTimerSave = nullptr;

    // Index 1..8 (rows) and 1..7 (days, 1 = Sunday); index 0 is unused.
    std::array<TIWCheckBox*, kRows + 1> FSel{};
    std::array<TIWComboBox*, kRows + 1> FTransCode{}, FPhase{}, FJob{}, FDep{};
    std::array<std::array<TIWEdit*, kDays + 1>, kRows + 1> FHours{};
    std::array<TIWLabel*, kDays + 1> ftots{}, fdates{};
    // The date of each open day column, with the time of day the period
    // was computed at.
    std::array<TDateTime, kDays + 1> CurrentDates{};

    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    void ReportTypeCBAsyncChange(TObject* sender, TStringList& eventParams);
    void EquipmentAsyncChange(TObject* sender, TStringList& eventParams);
    void HoursAsyncChange(TObject* sender, TStringList& eventParams);
    void SCBAsyncChange(TObject* sender, TStringList& eventParams);
    void ECBAsyncChange(TObject* sender, TStringList& eventParams);
    void DuplicateBtnClick(TObject* sender);
    void DeleteBtnClick(TObject* sender);
    void DoneBtnClick(TObject* sender);
    void SaveBtnClick(TObject* sender);
    void SaveAndNewBtnClick(TObject* sender);
    void CloneAndSaveBtnClick(TObject* sender);
    void IWTimerSaveAsyncTimer(TObject* sender, TStringList& eventParams);

private:
    void InitPage();
    void LoadEmployees();
    void LoadCrews();
    void LoadTransCodes();
    void LoadJobs();
    void LoadDepartments();
    void LoadRowPhases(const std::string& job, int row);
    // "0" unless an item is selected, the list is visible and its key is not empty.
    static std::string GetComboKey(const TIWComboBox* combo);
    static TDateTime GetComboDate(const TIWComboBox* yearCB, const TIWComboBox* monthCB, const TIWComboBox* dayCB);
    static void SetDateCombos(TIWComboBox* yearCB, TIWComboBox* monthCB, TIWComboBox* dayCB, TDateTime date);
    // A begin date before 1900 is unset: the six days before the end.
    void SetPeriod(bool Forward, TDateTime BeginDate, TDateTime EndDate);
    // Both picker events: SetPeriod from the pickers, then UpdateTotals;
    // pickers that make no date are set back to the period shown.
    void ChangePeriod(bool Forward);
    void FillYearCombos();
    void UpdateTotals();
    void ClearRow(int row);
    void CopyRow(int target, int source);
    int FindEmptyRow(int source);
    void SetTabOrder();
    void ShowEmployeeEntry();

    bool DoSave();
    std::string ValidateEntry();
    bool isValidEmployee();
    bool SaveAllEntries();
    int GetOrCreateDailyReport(const std::string& Job, TDateTime Date);
    int FindDailyReport(const std::string& Job, TDateTime Date);
    bool CrewChosen() const;

    bool FJobPhaseLookupSetting = false;
    bool FIsPhaseRequired = false;
    int fLookUpFieldFormat = 0;
    // The user's own employee number when limited to the own time card.
    int FMyE_No = 0;
    std::unique_ptr<TClientDataSet> JobsCDS;
    // The period the pickers show (their years are chosen after the lists fill).
    TDateTime FBeginDate = 0, FEndDate = 0;
};

}  // namespace ks
