// The hub of one daily report: its header (work date, job, work performed,
// notes), the save of the two texts, and one button per section the user's
// settings allow. Sections open with the report's job, id and work date.
// The foreman comes back here after every section, so leaving for one saves
// the header's changes first (the checked save of Save); Back with changes
// asks before it drops them.
#pragma once

#include <string>

#include "core/KSBaseFormU.h"
#include "core/RecordSave.h"

namespace ks {

inline const std::string USE_OLD_PRODUCTION_REPORT = "Use the old excel version of the production report";
inline const std::string PRODUCTION_UNIT_DETAIL_ITEM_JOB_CHECK = "EnableProductionUnitByDetailItemJobCheck";

class TDailyReportForm : public TKSBaseForm {
public:
    explicit TDailyReportForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWLabel* WorkDateLbl = nullptr;
    TIWLabel* NameLbl = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWEdit* JobEdit = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWMemo* WorkEdit = nullptr;
    TIWLabel* IWLabel4 = nullptr;
    TIWMemo* NotesEdit = nullptr;
    TIWRegion* IWRegion1 = nullptr;
    TIWButton* TimeCardsBtn = nullptr;
    TIWButton* WorkForceBtn = nullptr;
    TIWButton* VisitorsBtn = nullptr;
    TIWButton* EquipmentBtn = nullptr;
    TIWButton* MaterialsBtn = nullptr;
    TIWButton* WeatherBtn = nullptr;
    TIWButton* ProductionUnitsBtn = nullptr;
    TIWButton* JobsitePicturesBtn = nullptr;
    TIWButton* GenerateDailyReportBtn = nullptr;
    TIWLink* IWURL1 = nullptr;

    void SetParameters(int reportID);

    void IWAppFormShow(TObject* sender);
    void LoadReport();
    void LoadSettings();
    bool GetCompanyAdvancedSetting(const std::string& settingName);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    std::string ValidateReport();
    // Writes the two texts over the header as it was read when the page
    // showed it; raises ERecordChanged (nothing written) when the stored
    // header changed since, the typing kept over the header as stored now.
    void SaveReport();

    void TimeCardsBtnClick(TObject* sender);
    void WorkForceBtnClick(TObject* sender);
    void VisitorsBtnClick(TObject* sender);
    void EquipmentBtnClick(TObject* sender);
    void MaterialsBtnClick(TObject* sender);
    void WeatherBtnClick(TObject* sender);
    void ProductionUnitsBtnClick(TObject* sender);
    void JobsitePicturesBtnClick(TObject* sender);
    void GenerateDailyReportBtnClick(TObject* sender);
    // Has the database write the report's PDF into the user's report folder
    // and links it; the file lives as long as the page.
    void GenerateReport(int ReportClass, const std::string& ReportName, TDateTime Date,
                        const std::string& PartialRunFilter);
    void IWAppFormDestroy(TObject* sender);
    // Deletes the file APath (AFileSpec is not read).
    void DeleteTempReports(const std::string& APath, const std::string& AFileSpec);

    int FPMID = 0;
    std::string FJobID;
    TDateTime FDate = 0;
    int FDailyReportTimeCardFormat = 0;
    bool FTimecards_DISABLED = false;
    bool FWorkforce_DISABLED = false;
    bool FVisitors_DISABLED = false;
    bool FEquipment_DISABLED = false;
    bool FMaterials_DISABLED = false;
    bool FWeather_DISABLED = false;
    bool FProductionUnits_DISABLED = false;
    bool FJobsitePictures_DISABLED = false;
    bool FGenerateDailyReport_DISABLED = false;
    bool FCheckProdUnitSetting = false;
    bool FUDFLogical1 = false;
    std::string vfileName;
    std::string vReportFile;

private:
    // Validates and saves the header as Save does; false (the page stays,
    // with its text) after an alert or a refused write.
    bool SaveChecked();

    // Opens a section page over this report: save the header's changes
    // (SaveChecked; a failed save keeps the page), release this page,
    // create the section with the report's job, id and work date, show it.
    template <class TSection>
    void OpenSection() {
        if (FieldsChanged() && !SaveChecked()) return;
        Release();
        TSection* section = WebApplication()->CreateForm<TSection>();
        section->SetParameters(FJobID, FPMID, FDate);
        section->Show();
    }

    // Whether the header was read: sections and the save need it.
    bool FLoaded = false;
    // The header as LoadReport read it: what a save expects to find.
    TOpenedRecord FOpenedReport;
    TShownRecord FShownReport;
};

}  // namespace ks
