// The multi-phase time card: one employee's or a crew's day on one job and
// daily report, split over cost phases. The header (who, work day, lunch,
// phases) builds one entry per employee with one column per phase; one save
// stores every card of every entry, or none.
#pragma once

#include <string>
#include <vector>

#include "core/KSBaseFormU.h"
#include "timecards/TGridRegionU.h"
#include "timecards/TimeCardRecord.h"

namespace ks {

class TTimeCardGridForm : public TKSBaseForm, private TTimeCardEntrySettings {
public:
    explicit TTimeCardGridForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWWFName = nullptr;
    TIWCheckBox* IWReportType = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* IWEmployee = nullptr;
    TIWEdit* IWEmployeeEdit = nullptr;
    TIWLabel *IWLabel7 = nullptr, *IWLabel3 = nullptr, *IWLabel4 = nullptr;
    TIWEdit *IWStartTime = nullptr, *IWEndTime = nullptr;
    TIWLabel *IWLabel6 = nullptr, *IWLabel10 = nullptr, *IWLabel9 = nullptr;
    TIWEdit *IWLunchStartTime = nullptr, *IWLunchEndTime = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TTIWDatePicker* IWStopWorkDate = nullptr;
    TIWLabel* IWLabel5 = nullptr;
    TTIWDatePicker* IWStopLunchDate = nullptr;
    TIWLabel* lblPhase = nullptr;
    TIWListbox* IWPhaseList = nullptr;
    TIWImage* IWCreateEntryImage = nullptr;
    TIWLabel* IWCreateEntryLabel = nullptr;
    TIWRegion* gridRegion = nullptr;
    TIWRegion* IWSaveRegion = nullptr;
    TIWButton *IWSaveNew = nullptr, *IWSave = nullptr;

    void SetParameters(const std::string& JobID, int ReportID, TDateTime XDate);

    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    void IWReportTypeAsyncChange(TObject* sender, TStringList& eventParams);
    void IWStopWorkDateAsyncChange(TObject* sender, TStringList& eventParams);
    void IWCreateEntryImageClick(TObject* sender);
    void IWApplyAllBtnClick(TObject* sender, TStringList& eventParams);
    void IWSaveClick(TObject* sender);
    void IWSaveNewClick(TObject* sender);
    void IWTimerSave(TObject* sender, TStringList& eventParams);
    void IWTimerSaveAndNew(TObject* sender, TStringList& eventParams);

    void LoadSettings();
    void RemoveItem(int index);
    void OrderGrid();
    bool DoSave();
    bool isValidEmployee();
    std::string ValidateEntry();
    std::string ValidateInfo();
    void GotoPrevious();

    // The entries in display order (controls of this page).
    const std::vector<TGridRegion*>& Entries() const { return timeList; }
    int ReportID() const { return FReportID; }
    const std::string& JobID() const { return FJobID; }
    TDateTime WorkDate() const { return FDate; }

private:
    void InitPage();
    void LoadEmployees();
    void LoadCrews();
    void LoadPhases();
    void CreateEntries();
    void LockHeader(bool locked);
    bool SaveAllEntries();
    void StartLeaveTimer(bool andNew);
    // The four moments of the header; raises when a time text is no time.
    void HeaderMoments(TDateTime& st, TDateTime& et, TDateTime& stLunch, TDateTime& etLunch) const;

    std::string FJobID;
    int FReportID = 0;
    TDateTime FDate = 0;
    std::vector<TGridRegion*> timeList;
    bool FEntriesCreated = false;
    int FOwnEmployeeNumber = 0;
};

}  // namespace ks
