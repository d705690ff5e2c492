// The time card of one daily report with up to eight rows: one employee or a
// whole crew, and per row a pay code, hours, phase, equipment, certified
// mark and notes. Every row with hours becomes one card of the employee, or
// one card per crew member, all saved in one transaction.
#pragma once

#include <array>
#include <string>

#include "core/KSBaseFormU.h"
#include "timecards/TimeCardRecord.h"

namespace ks {

inline const std::string SELECT_EMPLOYEE_CREW = "Please select the Employee/Crew !";
inline const std::string RECORD_RECORDED = "Record successfully recorded";

class TTimeCardForm : public TKSBaseForm {
public:
    static constexpr int kRows = 8;

    explicit TTimeCardForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWLabel15 = nullptr;
    TIWComboBox* IWReportType = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* IWEmployee = nullptr;
    TIWEdit* IWEmployeeEdit = nullptr;
    TIWLabel *IWLabel2 = nullptr, *IWLabel3 = nullptr, *IWLabel4 = nullptr, *IWLabel5 = nullptr, *IWLabel6 = nullptr,
             *IWLabel7 = nullptr;
    TIWLabel* IWLabel8 = nullptr;
    TIWButton *IWButton1 = nullptr, *IWButton2 = nullptr, *IWButton3 = nullptr, *IWButton4 = nullptr,
              *IWButton5 = nullptr, *IWButton6 = nullptr;
    TIWMemo* IWMemo1 = nullptr;

    // The rows' controls, indexed 1 to 8 (index 0 unused).
    std::array<TIWCheckBox*, kRows + 1> FSel{}, FCP{};
    std::array<TIWComboBox*, kRows + 1> FTransCode{}, FPhase{}, FEquipment{};
    std::array<TIWEdit*, kRows + 1> FHours{}, FNotes{};

    void SetParameters(const std::string& JobID, int ReportID, int RecID, TDateTime TheDate);

    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    void IWReportTypeAsyncChange(TObject* sender, TStringList& eventParams);
    void IWHoursAsyncChange(TObject* sender, TStringList& eventParams);
    void IWNotesAsyncEnter(TObject* sender, TStringList& eventParams);
    void IWButton1Click(TObject* sender);  // Save
    void IWButton2Click(TObject* sender);  // Save/New
    void IWButton3Click(TObject* sender);  // Save/Clone
    void IWButton4Click(TObject* sender);  // Duplicate
    void IWButton5Click(TObject* sender);  // Delete
    void IWButton6Click(TObject* sender);  // Done

    // Read by tests and the pages that open this one.
    const std::string& JobID() const { return FJobId; }
    int ReportID() const { return FReportID; }
    int RecID() const { return FRecID; }
    TDateTime WorkDate() const { return FDate; }
    int LastSave() const { return LastSaveMessage; }
    int NotesRow() const { return EditIndex; }

private:
    void InitPage();
    void LoadEmployees();
    void LoadCrews();
    void LoadPhases();
    void LoadTransCodes();
    void LoadEquipment();
    void HideEquipmentColumn();
    void UpdateTotals();
    void ClearRow(int n);
    void CopyRow(int target, int source);
    int FindEmptyRow(int source) const;
    void OpenNotesEditor(int n);
    void GotoPrevious();

    bool isValidEmployee();
    void ValidateEntry(std::string& Messages);
    bool DoSave();
    bool SaveAllEntries();
    bool CrewChosen() const;
    // The key of a row's list: "0" (or "" for equipment) when nothing is
    // selected, the list is hidden or the key is empty.
    static std::string RowKey(const TIWComboBox* combo, const std::string& none);
    // The key of the employee or crew that isValidEmployee selected.
    std::string ChosenKey() const;
    TTimeCardRecord RowRecord(int n, TDateTime start, TDateTime end) const;

    int EditIndex = 0;
    bool FEquipmentEnabled = false;
    int fLookUpFieldFormat = 0;
    bool FJobPhaseLookupSetting = false;
    int FReportID = 0;
    std::string FJobId;
    TDateTime FDate = 0;
    int FRecID = 0;
    int LastSaveMessage = -1;
    // The user's own employee number when limited to the own card (0: none).
    int FOwnEmployeeNumber = 0;
};

}  // namespace ks
