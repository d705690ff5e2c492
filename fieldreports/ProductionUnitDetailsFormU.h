// Production of one daily report booked task by task: the user picks a
// phase (only phases with activity on the report are offered), a bid item of
// the job's estimate, then one of its tasks, and types its hours and units
// for the day: the report's own booking, beside what other reports of the
// job and date book (a second crew's report). Changes collect in today's table and in the balance of task
// hours against the phase's payroll hours (green when they agree); a save
// writes them all in one transaction, and only over tasks whose day is as
// it was when the user picked them (TOpenedRecord).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/KSBaseFormU.h"
#include "core/RecordSave.h"

namespace ks {

class TProductionUnitDetailsForm : public TKSBaseForm {
public:
    explicit TProductionUnitDetailsForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWLabel* lblPhase = nullptr;
    TIWComboBox* cbxPhase = nullptr;
    TIWButton* IWSave = nullptr;
    TIWRegion* IWBidItemRegion = nullptr;
    TIWDBGrid* IWDBGrid1 = nullptr;
    TIWRegion* IWGeneralRegion = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWEdit* IWPayrollHours = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWEdit* IWTaskHours = nullptr;
    TIWLabel* IWLabel4 = nullptr;
    TIWEdit* IWBalance = nullptr;
    TIWRegion* IWTaskRegion = nullptr;
    TIWDBGrid* IWDBGrid2 = nullptr;
    TIWRegion* IWChangeRegion = nullptr;
    TIWLabel* IWChangeLabel = nullptr;
    TIWLabel* lblHours = nullptr;
    TIWEdit* edtHours = nullptr;
    TIWLabel* lblUnits = nullptr;
    TIWEdit* edtUnits = nullptr;
    TIWButton* IWUpdate = nullptr;
    TIWRegion* IWTodayRegion = nullptr;
    TIWDBGrid* IWDBGrid3 = nullptr;

    TDataSource DataSource1, DataSource2, DataSource3;
    // Today's changes, one row per task: TaskRefNo, BidItemNo, Description
    // (20 characters), THours, TUnits.
    TClientDataSet TodaysCDS;
    std::unique_ptr<TClientDataSet> BidItemsCDS;
    std::unique_ptr<TClientDataSet> BidItemTasksCDS;

    std::string FJobID;
    int FPMID = 0;
    TDateTime FDate = 0;
    double FPhase = 0;
    int FBidItemID = 0;
    int FTaskID = 0;

    void SetParameters(const std::string& JobID, int PMID, TDateTime TheDate);
    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    // Today's table holds typed work until it is saved.
    bool HasUnsavedChanges() const override { return FieldsChanged() || !TodaysCDS.IsEmpty(); }
    void IWDBGrid1RenderCell(TIWGridCell& ACell, int ARow, int AColumn);
    void IWDBGrid2RenderCell(TIWGridCell& ACell, int ARow, int AColumn);
    void IWUpdateClick(TObject* sender);
    void IWSaveClick(TObject* sender);

private:
    void InitPage();
    void LoadPhases();
    // Whether the report has payroll hours, task hours or task units in the
    // phase, by the totals LoadPhases read for every phase at once.
    bool PhaseHasActivity(double phase);
    void PhaseChangeCallback(TObject* sender, TStringList& eventParams);
    void SaveChangesCallback(TObject* sender, TStringList& eventParams);
    void ReloadPhase();
    // False when no phase is selected: the phase change ends there.
    bool LoadBidItems();
    void ShowPhaseTotals();
    void ShowBidItemTasks();
    // Shows the change of task FTaskID. A task not in today's table is
    // opened first (OpenTask); when that fails the change stays hidden.
    void ShowTaskChange();
    // Reads the day of task FTaskID (this report's hours and units of it)
    // into FOpenedTasks and, when it differs, into the task's row.
    void OpenTask();
    void ApplyTaskChange();
    void UpdateBalance();
    // Writes today's changes in one transaction at repeatable read; false
    // when there were none, a row was refused, or a task's day changed since
    // it was opened (kRecordChanged); nothing is then written.
    bool SaveChanges();
    // After a refused save: each value of today's table that the user did
    // not change takes the task's day as stored now, each one the user
    // changed stays, and a line under the table tells what is stored of a
    // task whose value both changed; the day as stored now becomes the one
    // opened (so a second save stores the table), and the task grid and the
    // totals show what is stored.
    void TakeStoredTasks();
    void ClearMeanwhile();
    // Saves, then leaves for the daily report 50 ms after the reply.
    void SaveAndLeave();
    void FreeLists();
    void HideRegions();
    // The bid items (bidItem 0) or one bid item's tasks of the phase.
    std::unique_ptr<TClientDataSet> ReadBidItemList(int bidItem);
    void LinkFirstCell(TIWGridCell& cell, int row, int column, TClientDataSet* dataSet, const std::string& suffix);

    // The task hours stored for each task of today's table, from when it
    // entered the table: the balance moves by the difference of each.
    std::map<int, double> FStoredHours;
    // And the task units stored, from the same moment.
    std::map<int, double> FStoredUnits;
    // The names of the lines TakeStoredTasks made.
    std::vector<std::string> FMeanwhile;
    // The day of each task picked since the phase was read, as it was when
    // picked: what a save expects to find. Kept for the tasks of today's
    // table, which are not opened again.
    std::map<int, TOpenedRecord> FOpenedTasks;
    // Payroll hours, task hours and task units added up per phase of the
    // report, as LoadPhases last read them.
    std::map<double, double> FPhaseActivity;
};

}  // namespace ks
