// One employee's entry of the multi-phase time card: the work day and lunch
// times, the stop date, the hours still to distribute and one phase column
// per chosen phase. It keeps the remaining hours current, checks itself
// before a save and writes one card per column with hours.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UserSessionUnit.h"
#include "platform/db/DB.h"
#include "platform/web/Web.h"
#include "timecards/TGridColumnU.h"
#include "timecards/TimeCardRecord.h"

namespace ks {

class TGridRegion : public TIWRegion {
public:
    using TIWRegion::TIWRegion;

    TIWLabel* lblName = nullptr;
    TIWLabel *lblTransCode = nullptr, *lblUnion = nullptr, *lblDept = nullptr, *lblEquipment = nullptr,
             *lblState = nullptr, *lblCompCode = nullptr, *lblCertified = nullptr;
    // The phase columns in the order of the chosen phases; controls of the
    // page, freed with it or by FreeColumns.
    std::vector<TGridColumn*> GridColumnList;
    TIWRegion *WorkDayRegion = nullptr, *LunchRegion = nullptr, *WorkTitleRegion = nullptr;
    // The part beside the caption column that scrolls sideways: the bands,
    // times, stop dates and phase columns.
    TIWRegion* PhasesRegion = nullptr;
    TIWLabel *workDayLabel = nullptr, *lunchLabel = nullptr;
    TIWLabel *lblStart1Title = nullptr, *lblStart2Title = nullptr, *lblStop1Title = nullptr, *lblStop2Title = nullptr;
    TIWLabel *lblHoursLabel = nullptr, *lblHours = nullptr;
    TIWLabel* lblNotes = nullptr;
    TStringList TransCodeValues, UnionValues, DeptValues, PhaseValues, EquipmentValues, StateValues, CompCodeValues,
        CertifiedValues;
    TIWEdit *IWSTWork = nullptr, *IWETWork = nullptr, *IWSTLunch = nullptr, *IWETLunch = nullptr;
    TIWButton *IWApplyAllBtn = nullptr, *IWRemoveBtn = nullptr;
    TIWLabel* lblStopWorkDate = nullptr;
    TTIWDatePicker *IWStopWorkDate = nullptr, *IWStopLunchDate = nullptr;

    // The page's answer to "Remove": takes this entry (by FIndex) away.
    std::function<void(int index)> OnRemove;

    void SetParameters(const std::string& jobId, bool UnionCodeEnabled, bool DeptCodeEnabled, bool StateCodeEnabled,
                       bool CompCodeEnabled, bool EquipmentEnabled, bool CertifiedEnabled, bool NotesEnabled,
                       bool DateTimeControlSetting, bool JobPhaseLookupSetting);
    // Builds the entry inside Parent. phaseList holds the chosen phase items
    // (key "=" description); totalRecords is not used.
    void LoadData(int EmployeeId, const std::string& EmployeeName, TIWRegion* Parent, int index, TDateTime xdate,
                  TDateTime workStartDate, TDateTime workEndDate, TDateTime lunchStartDate, TDateTime lunchEndDate,
                  const TStringList& phaseList, int totalRecords);
    void LoadLookupLists();
    TStringList GetLookupValues(const std::string& QueryName, const std::string& KeyFieldName,
                                const std::string& DescriptionFieldName);
    TStringList GetJobRelatedValues(const std::string& QueryName, const std::string& KeyFieldName,
                                    const std::string& DescriptionFieldName);

    // The hours still to distribute; -100 or less marks impossible times.
    // May move the lunch days by a day (kept for later computations).
    double Gethrs(TDateTime st, TDateTime et, TDateTime stLunch, TDateTime etLunch);
    double GetColumnHours() const;
    void ValidateHours();
    std::string ValidateEntry();
    // Writes one card per column with hours inside the caller's save;
    // failures raise.
    bool SaveEntry(TTimeCardSave& save, int FPMID);
    void Clone(const TGridRegion& region);
    void FreeColumns();
    void SetIndex(int index) { FIndex = index; }
    int Index() const { return FIndex; }
    int EmployeeId() const { return FEmployeeId; }

    void IWHoursAsyncKeyUp(TObject* sender, TStringList& eventParams);
    void IWStopWorkDateChange(TObject* sender, TStringList& eventParams);
    void IWRemoveBtnClick(TObject* sender, TStringList& eventParams);

    // "h : mm AM" of a time of day.
    static std::string TimeFieldText(TDateTime time);

private:
    TIWUserSession& Session() const;
    // A caption of the entry, or of parent when given.
    TIWLabel* InitLabelGrid(TIWLabel*& labelTag, const std::string& name, int leftMargin, int lines,
                            const std::string& caption, TIWRegion* parent = nullptr);
    TIWEdit* initTimeField(TIWEdit*& field, const std::string& name, TDateTime time, int leftMargin, int lines);
    TIWRegion* Band(const std::string& name, int top, int left, int width, int height, TColor color);
    std::string Indexed(const std::string& prefix) const { return prefix + IntToStr(FCreatedIndex); }
    // The four moments of the entry: date field plus time text; raises when
    // a text is no time.
    void Moments(TDateTime& st, TDateTime& et, TDateTime& stLunch, TDateTime& etLunch) const;

    int FEmployeeId = 0;
    std::string FJobId;
    TDateTime FDate = 0;
    int FIndex = 0;
    int FCreatedIndex = 0;  // the index its control names carry
    bool fUnionCodeEnabled = false, fDeptCodeEnabled = false, fStateCodeEnabled = false, fCompCodeEnabled = false,
         fEquipmentEnabled = false, fCertifiedEnabled = false, fNotesEnabled = false, fDateTimeControlSetting = false,
         fJobPhaseLookupSetting = false;
    TDateTime fWorkStartTime = 0, fWorkStopTime = 0, fLunchStartTime = 0, fLunchStopTime = 0;
};

}  // namespace ks
