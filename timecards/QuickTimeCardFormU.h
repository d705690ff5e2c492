// The quick time card: one employee's or a whole crew's time on one job and
// work date, entered as hours or as start and end, with the codes the
// company's settings switch on; also reopens, corrects and deletes a card.
#pragma once

#include <memory>
#include <string>

#include "core/KSBaseFormU.h"
#include "core/KSUtils.h"
#include "timecards/TimeCardRecord.h"

namespace ks {

// The page that opened the card.
enum class TCallType { ctMainMenu, ctTotal, ctTimeCardListing, ctTotalListing };

class TQuickTimeCardForm : public TKSBaseForm, private TTimeCardEntrySettings {
public:
    explicit TQuickTimeCardForm(TIWApplication* owner);

    TIWLabel* IWWFName = nullptr;
    TIWRegion* rgnWorkDate = nullptr;
    TIWComboBox *IWDateM = nullptr, *IWDateD = nullptr, *IWDateY = nullptr;
    TIWRegion* rgnReportBy = nullptr;
    TIWLabel* IWLabel17 = nullptr;
    TIWComboBox* IWReportType = nullptr;
    TIWRegion* rgnEmployee = nullptr;
    TIWLabel* IWLabel15 = nullptr;
    TIWComboBox* IWEmployee = nullptr;
    TIWEdit* IWEmployeeEdit = nullptr;
    TIWRegion* rgnTransCode = nullptr;
    TIWLabel* IWLabel16 = nullptr;
    TIWComboBox* IWTransCode = nullptr;
    TIWRegion* rgnJob = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWComboBox* IWJob = nullptr;
    TIWRegion* rgnStartTime = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWComboBox *IWStTimeH = nullptr, *IWStTimeM = nullptr, *IWStTimeAMPM = nullptr;
    TIWRegion* rgnHours = nullptr;
    TIWLabel* IWLabel9 = nullptr;
    TIWEdit* IWHours = nullptr;
    TIWRegion* rgnEndTime = nullptr;
    TIWLabel* IWLabel4 = nullptr;
    TIWComboBox *IWEtTimeH = nullptr, *IWEtTimeM = nullptr, *IWEtTimeAMPM = nullptr;
    TIWRegion* rgnStopDate = nullptr;
    TIWLabel* IWLabel5 = nullptr;
    TIWComboBox *IWEDMonth = nullptr, *IWEDDay = nullptr, *IWEDYear = nullptr;
    TIWRegion* rgnUnion = nullptr;
    TIWLabel* lblUnion = nullptr;
    TIWComboBox* IWUnion = nullptr;
    TIWRegion* rgnDepartment = nullptr;
    TIWLabel* lblDepartment = nullptr;
    TIWComboBox* IWDept = nullptr;
    TIWRegion* rgnPhase = nullptr;
    TIWLabel* lblPhase = nullptr;
    TIWComboBox* IWPhase = nullptr;
    TIWRegion* rgnCertified = nullptr;
    TIWLabel* lblCertified = nullptr;
    TIWComboBox* IWCertified = nullptr;
    TIWRegion* rgnState = nullptr;
    TIWLabel* lblState = nullptr;
    TIWComboBox* IWState = nullptr;
    TIWRegion* rgnCompCode = nullptr;
    TIWLabel* lblWComp = nullptr;
    TIWComboBox* IWCompCode = nullptr;
    TIWRegion* rgnEquipment = nullptr;
    TIWLabel* lblEquipment = nullptr;
    TIWComboBox* IWEquipment = nullptr;
    TIWRegion* rgnNotes = nullptr;
    TIWLabel* lblNotes = nullptr;
    TIWMemo* IWNotes = nullptr;
    TIWRegion* IWRegion1 = nullptr;
    TIWButton *IWSaveBtn = nullptr, *IWSaveAndNewBtn = nullptr, *IWSaveAndCloneBtn = nullptr;

    // Opened for a job, daily report and date that cannot be changed (a
    // card of a daily report's list or of the pending listing).
    void SetParameters(const std::string& JobID, int ReportID, int TimeCardID, TDateTime TheDate, TCallType CallType);
    // Opened for a new card of any job and today.
    void SetParameters(TCallType CallType);

    void IWAppFormShow(TObject* sender);
    void IWReportTypeAsyncChange(TObject* sender, TStringList& eventParams);
    void IWJobAsyncChange(TObject* sender, TStringList& eventParams);
    void IWLabel3AsyncClick(TObject* sender, TStringList& eventParams);
    void IWLabel4AsyncClick(TObject* sender, TStringList& eventParams);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    void IWSaveBtnClick(TObject* sender);
    void IWSaveAndNewBtnClick(TObject* sender);
    void IWSaveAndCloneBtnClick(TObject* sender);
    void IWTimerSave(TObject* sender, TStringList& eventParams);
    void IWTimerSaveAndNew(TObject* sender, TStringList& eventParams);

    // Read by tests and the pages that open this one.
    int TimeCardID() const { return FTimeCardID; }
    int PMID() const { return FPMID; }
    const std::string& JobID() const { return FJobID; }
    TDateTime WorkDate() const { return fdate; }
    TCallType CallType() const { return FCallType; }

private:
    void InitPage();
    void ChooseTemplate();
    void LoadSettings();
    void LoadJobs();
    void LoadEmployees();
    void LoadCrews();
    void LoadPhases();
    void LoadEquipment();
    void LoadUnions();
    void LoadLookupCombo(const std::string& procedureName, const std::string& keyField, TIWComboBox* combo,
                         const std::string& descField);
    void LoadJobLookupCombo(const std::string& procedureName, const std::string& keyField, TIWComboBox* combo,
                            const std::string& descField);
    void SetDateCombos(TDateTime date);
    void ResetWorkDateCombos(TDateTime date);
    void SetStopDateCombos(TDateTime date);
    void FillTimeCombos();
    static void SetTimeCombos(TIWComboBox* hourCombo, TIWComboBox* minuteCombo, TIWComboBox* amPmCombo, TDateTime time);
    static void SelectComboByKey(const std::string& key, TIWComboBox* combo) { SelectStoredValue(combo, key); }
    void SetTabOrder();
    void LoadTimeCardRecord(int recordID);
    void GotoPrevious();
    bool DeleteTimeCard();

    bool DoSave();
    void ValidateEntry(std::string& Msg);
    bool isValidEmployee();
    bool SaveTimeCard();
    std::unique_ptr<TClientDataSet> ExecuteDailyReportTimeCardWriter(TTimeCardSave& save, const std::string& ENo,
                                                                     int pmid);
    std::string GetHoursText();
    // The start and end of work the card records.
    void WorkPeriod(TDateTime& start, TDateTime& end);
    TDateTime WorkDatePickerDate() const;
    TDateTime StopDatePickerDate() const;
    bool CrewChosen() const;

    TDateTime fdate = 0;
    bool fIsPhaseRequired = false;
    int fLookUpFieldFormat = 0;
    int FTimeCardID = 0;
    std::string FJobID;
    int FPMID = 0;
    TCallType FCallType = TCallType::ctMainMenu;
    bool FDateSet = false;

    // The user's own employee number when limited to the own card (0: none).
    int FOwnEmployeeNumber = 0;
    // The employee of the loaded card.
    std::string FLoadedENo;
    // The card as loaded: a save of it writes only over that.
    TOpenedRecord FLoadedCard;
    // Its fields: a refused save or delete keeps their typing.
    TShownRecord FShownCard;
    // A report id this page looked up itself belongs to that job and day; a
    // save for another job or day looks up again.
    bool FPMIDLookedUp = false;
    std::string FPMIDJob;
    TDateTime FPMIDDay = 0;
};

}  // namespace ks
