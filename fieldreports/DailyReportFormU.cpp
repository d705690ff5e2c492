/*
 * Runs the page for one existing daily report, which must be chosen with SetParameters before
 * Show. On each show, LoadReport reads the user's time card settings to decide which section
 * buttons appear. It then reads the header through FOpenedReport and fills the labels, the memos,
 * and the job and date that sections receive. Save and every section button go through
 * SaveChecked, which validates, writes the two texts through FShownReport and clears the changed
 * mark. Generate Daily Report has the database write a PDF into the user's report folder, and
 * vReportFile tracks it until a newer request or the page's destruction deletes it.
 */
#include "fieldreports/DailyReportFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/ReportFiles.h"
#include "core/ServerDisk.h"
#include "core/TimeCardSettings.h"
#include "fieldreports/DailyReportListingFormU.h"
#include "fieldreports/EquipmentListingFormU.h"
#include "fieldreports/MaterialListingFormU.h"
#include "fieldreports/PictureListingFormU.h"
#include "fieldreports/ProductionUnitDetailsFormU.h"
#include "fieldreports/ProductionUnitListingFormU.h"
#include "fieldreports/VisitorListingFormU.h"
#include "fieldreports/WeatherListingFormU.h"
#include "fieldreports/WorkForceListingFormU.h"
#include "timecards/TimeCardGridFormU.h"
#include "timecards/TimeCardListingFormU.h"

namespace ks {

namespace {

// Shown both when the header read returns no row and when a save is tried before the header was
// read.
const char* const kNoDataForReport = "No data for report. Cannot continue";

}  // namespace

TDailyReportForm::TDailyReportForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "formList.html";
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    // Destruction removes the page's last report file through IWAppFormDestroy.
    OnDestroy = [this](TObject* sender) { IWAppFormDestroy(sender); };

    Region = Create<TIWRegion>("Region");
    Region->RenderInvisibleControls = false;

    IWLabel1 = Create<TIWLabel>("IWLabel1", Region);
    IWLabel1->Caption = "Work Date :";
    IWLabel1->Css = "ks-label";
    WorkDateLbl = Create<TIWLabel>("WorkDateLbl", Region);
    NameLbl = Create<TIWLabel>("NameLbl", Region);
    IWLabel2 = Create<TIWLabel>("IWLabel2", Region);
    IWLabel2->Caption = "Job";
    IWLabel2->Css = "ks-label";
    JobEdit = Create<TIWEdit>("JobEdit", Region);
    JobEdit->ReadOnly = true;
    JobEdit->Css = "ks-readonly";
    IWLabel3 = Create<TIWLabel>("IWLabel3", Region);
    IWLabel3->Caption = "Work Performed";
    IWLabel3->Css = "ks-label";
    WorkEdit = Create<TIWMemo>("WorkEdit", Region);
    IWLabel4 = Create<TIWLabel>("IWLabel4", Region);
    IWLabel4->Caption = "Notes";
    IWLabel4->Css = "ks-label";
    NotesEdit = Create<TIWMemo>("NotesEdit", Region);

    IWRegion1 = Create<TIWRegion>("IWRegion1", Region);
    IWRegion1->RenderInvisibleControls = false;
    IWRegion1->Css = "ks-sections";
    // Each section button is placed in IWRegion1, so hiding that region hides every section and
    // the report button together. The click forwards to the given member function of this form.
    const auto button = [this](const std::string& name, const std::string& caption, void (TDailyReportForm::*click)(TObject*)) {
        TIWButton* b = Create<TIWButton>(name, IWRegion1);
        b->Caption = caption;
        b->OnClick = [this, click](TObject* sender) { (this->*click)(sender); };
        return b;
    };
    TimeCardsBtn = button("TimeCardsBtn", "Time Cards", &TDailyReportForm::TimeCardsBtnClick);
    WorkForceBtn = button("WorkForceBtn", "Work Force", &TDailyReportForm::WorkForceBtnClick);
    VisitorsBtn = button("VisitorsBtn", "Visitors", &TDailyReportForm::VisitorsBtnClick);
    EquipmentBtn = button("EquipmentBtn", "Equipment", &TDailyReportForm::EquipmentBtnClick);
    MaterialsBtn = button("MaterialsBtn", "Materials", &TDailyReportForm::MaterialsBtnClick);
    WeatherBtn = button("WeatherBtn", "Weather", &TDailyReportForm::WeatherBtnClick);
    ProductionUnitsBtn = button("ProductionUnitsBtn", "Production Units", &TDailyReportForm::ProductionUnitsBtnClick);
    JobsitePicturesBtn = button("JobsitePicturesBtn", "Jobsite Pictures ", &TDailyReportForm::JobsitePicturesBtnClick);
    GenerateDailyReportBtn =
        button("GenerateDailyReportBtn", "Generate Daily Report", &TDailyReportForm::GenerateDailyReportBtnClick);
    IWURL1 = Create<TIWLink>("IWURL1", IWRegion1);
    IWURL1->Caption = "Open Daily Report";
    IWURL1->Target = "_blank";
    IWURL1->Css = "ks-button ks-report-link";
    IWURL1->Visible = false;

    ActiveControl = WorkEdit;

    TieCaptions(this);
    // Registers LoadReport with FShownReport and names FOpenedReport as the record it follows.
    FShownReport.Watch(this, [this] { LoadReport(); }, {&FOpenedReport});
}

// Only stores the id, because nothing is read until the form shows. IWAppFormShow reads FPMID, so
// this must be called before Show.
void TDailyReportForm::SetParameters(int reportID) { FPMID = reportID; }

void TDailyReportForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Daily Reports", this);
    // The path stays until the file is deleted: the page's file outlives a show.
    vfileName.clear();
    LoadReport();
    // Comes after LoadReport, once the header has been read into FOpenedReport.
    FShownReport.Shown();
}

void TDailyReportForm::LoadReport() {
    // The sections and the save need the header: until it is read they stay away.
    FLoaded = false;
    IWRegion1->Visible = false;
    try {
        // Settings come first because their flags decide the button visibility below. If no
        // settings exist, the flags keep their earlier values, which are all false on a first
        // show, so every button stays visible.
        LoadSettings();
        TimeCardsBtn->Visible = !FTimecards_DISABLED;
        WorkForceBtn->Visible = !FWorkforce_DISABLED;
        VisitorsBtn->Visible = !FVisitors_DISABLED;
        EquipmentBtn->Visible = !FEquipment_DISABLED;
        MaterialsBtn->Visible = !FMaterials_DISABLED;
        WeatherBtn->Visible = !FWeather_DISABLED;
        ProductionUnitsBtn->Visible = !FProductionUnits_DISABLED;
        JobsitePicturesBtn->Visible = !FJobsitePictures_DISABLED;
        GenerateDailyReportBtn->Visible = !FGenerateDailyReport_DISABLED;

        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FPMID);
        // The job's description and flag are the office's, not the report's.
        std::unique_ptr<TClientDataSet> header =
            FOpenedReport.Read(*UserSession(), params,
                               EXECUTE_PROCEDURE + ksm_DailyReportRecord_Get + "(:userId , :pmid );",
                               {"PMID", "WorkDate", "Job", "WorkPerformed", "Notes"});
        RaiseErrorOnFailure(*header);
        // An empty result leaves FLoaded false and the sections hidden, so neither Save nor any
        // section can run for this report.
        if (header->IsEmpty()) {
            WebApplication()->ShowMessage(kNoDataForReport);
            return;
        }
        WorkDateLbl->Caption = header->FieldByName("WorkDate").AsString();
        // FDate and FJobID keep the header's values for the sections and the save, apart from
        // whatever the controls later post.
        FDate = header->FieldByName("WorkDate").AsDateTime();
        JobEdit->Text = header->FieldByName("Job").AsString();
        FJobID = JobEdit->Text;
        NameLbl->Caption = header->FieldByName("JobDesc").AsString();
        WorkEdit->SetText(header->FieldByName("WorkPerformed").AsString());
        NotesEdit->SetText(header->FieldByName("Notes").AsString());
        // Combined with FCheckProdUnitSetting in ProductionUnitsBtnClick to decide whether
        // production units may open.
        FUDFLogical1 = header->FieldByName("JobListUDFLogical1").AsBoolean();
        FLoaded = true;
        IWRegion1->Visible = true;

        // Tab order is renumbered on every load. The memos take 0 and 1, and the nine buttons
        // follow in screen order, so GenerateDailyReportBtn gets 10. Hidden buttons still take
        // their number.
        WorkEdit->TabOrder = 0;
        NotesEdit->TabOrder = 1;
        int tab = 2;
        for (TIWButton* b : {TimeCardsBtn, WorkForceBtn, VisitorsBtn, EquipmentBtn, MaterialsBtn, WeatherBtn,
                             ProductionUnitsBtn, JobsitePicturesBtn, GenerateDailyReportBtn}) {
            b->TabOrder = tab++;
        }
    } catch (const std::exception& ex) {
        // Any failure above, including one raised by RaiseErrorOnFailure, leaves FLoaded false and
        // IWRegion1 hidden as set at the top.
        ProcessException(ex);
    }
}

void TDailyReportForm::LoadSettings() {
    try {
        const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*UserSession());
        // With no settings row, every flag and FCheckProdUnitSetting keep the values they had.
        if (!settings) return;
        FDailyReportTimeCardFormat = settings->DailyReportTimeCardFormat;
        FTimecards_DISABLED = settings->DFRMenu_Timecards_DISABLED;
        FWorkforce_DISABLED = settings->DFRMenu_Workforce_DISABLED;
        FVisitors_DISABLED = settings->DFRMenu_Visitors_DISABLED;
        FEquipment_DISABLED = settings->DFRMenu_Equipment_DISABLED;
        FMaterials_DISABLED = settings->DFRMenu_Materials_DISABLED;
        FWeather_DISABLED = settings->DFRMenu_Weather_DISABLED;
        FProductionUnits_DISABLED = settings->DFRMenu_ProductionUnits_DISABLED;
        FJobsitePictures_DISABLED = settings->DFRMenu_JobsitePictures_DISABLED;
        FGenerateDailyReport_DISABLED = settings->DFRMenu_GenerateDailyReport_DISABLED;
        // Only reached when settings exist and nothing above threw.
        FCheckProdUnitSetting = GetCompanyAdvancedSetting(PRODUCTION_UNIT_DETAIL_ITEM_JOB_CHECK);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// Looks up one named company setting for the signed-in user and returns the AdvancedSettingExists
// flag of the first row. Any exception is reported and counts as false.
bool TDailyReportForm::GetCompanyAdvancedSetting(const std::string& settingName) {
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, settingName);
        std::unique_ptr<TClientDataSet> setting = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetCompanyAdvancedSettingStatus + "(:userid,:settingName);");
        return setting->FieldByName("AdvancedSettingExists").AsBoolean();
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
}

void TDailyReportForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        // The base class runs first and may mark the action handled, in which case none of the
        // words below are acted on.
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        const std::string word = Action->Text;
        if (!FActionHAndled && SignedIn()) {
            if (word == ACTION_BACK) {
                Release();
                WebApplication()->CreateForm<TDailyReportListingForm>()->Show();
            } else if (word == ACTION_SAVE) {
                // A refused or failed save keeps the page and its typing; only a successful save
                // leaves for the list.
                if (SaveChecked()) {
                    Release();
                    WebApplication()->CreateForm<TDailyReportListingForm>()->Show();
                }
            }
        }
    } catch (...) {
        // The handled flag is reset on every exit, thrown or not, so the next action starts
        // unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

bool TDailyReportForm::SaveChecked() {
    if (!FLoaded) {
        // Without the header there is no job or work date to write back.
        WebApplication()->ShowMessage(kNoDataForReport);
        return false;
    }
    // ValidateReport returns an empty string when the report is valid, and a message of only
    // whitespace also counts as none.
    if (const std::string message = ValidateReport(); !Trim(message).empty()) {
        WebApplication()->ShowMessage(message);
        return false;
    }
    try {
        SaveReport();
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
    // Clearing the changed mark after a successful write lets a following section click go
    // straight through without saving again.
    MarkFieldsUnchanged();
    return true;
}

std::string TDailyReportForm::ValidateReport() {
    // Whitespace alone counts as empty, so a memo holding only spaces is refused.
    if (Trim(WorkEdit->Text()).empty()) return "Please describe the work performed";
    return "";
}

void TDailyReportForm::SaveReport() {
    TSQLParams params(6);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FPMID);
    // The job as read, never the posted text of the read-only field.
    params.Add(2, FJobID);
    // The work date is sent as the label shows it, which is the string read from the header.
    params.Add(3, WorkDateLbl->Caption);
    // Both texts pass through EncodeString before they reach the procedure.
    params.Add(4, EncodeString(WorkEdit->Text()));
    params.Add(5, EncodeString(NotesEdit->Text()));
    // The header is written only as it was read when the page showed it.
    FShownReport.Checked([&] {
        // TRecordSave is given FOpenedReport, the header as read. Commit runs only if Write
        // returned without throwing.
        TRecordSave save(*UserSession(), &FOpenedReport);
        save.Write([&] {
            std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
                params,
                EXECUTE_PROCEDURE + ksm_DailyReportRecord_Write + "(:userid, :PMID, :Job, :workdate, :workperformed, :notes)");
            RaiseErrorOnFailure(*result);
        });
        save.Commit();
    });
}

// ---------------------------------------------------------------- sections
// Each section opens through OpenSection<TSectionListingForm>().

void TDailyReportForm::TimeCardsBtnClick(TObject* sender) {
    (void)sender;
    // Format 1 picks the grid. Any other value, including 0 when no settings were read, opens the
    // listing.
    if (FDailyReportTimeCardFormat == 1) {
        OpenSection<TTimeCardGridForm>();
    } else {
        OpenSection<TTimeCardListingForm>();
    }
}

void TDailyReportForm::WorkForceBtnClick(TObject* sender) {
    (void)sender;
    OpenSection<TWorkForceListingForm>();
}

void TDailyReportForm::VisitorsBtnClick(TObject* sender) {
    (void)sender;
    OpenSection<TVisitorsListingForm>();
}

void TDailyReportForm::EquipmentBtnClick(TObject* sender) {
    (void)sender;
    OpenSection<TEquipmentListingForm>();
}

void TDailyReportForm::MaterialsBtnClick(TObject* sender) {
    (void)sender;
    OpenSection<TMaterialsListingForm>();
}

void TDailyReportForm::WeatherBtnClick(TObject* sender) {
    (void)sender;
    OpenSection<TWeatherListingForm>();
}

void TDailyReportForm::ProductionUnitsBtnClick(TObject* sender) {
    (void)sender;
    // Blocked only when the company setting is on and the report's job carries the flag. Otherwise
    // the session's UseProductionUnitsDetails picks the details form or the listing.
    if (FCheckProdUnitSetting && FUDFLogical1) {
        WebApplication()->ShowMessage(USE_OLD_PRODUCTION_REPORT);
        return;
    }
    if (UserSession()->UseProductionUnitsDetails) {
        OpenSection<TProductionUnitDetailsForm>();
    } else {
        OpenSection<TProductionUnitListingForm>();
    }
}

void TDailyReportForm::JobsitePicturesBtnClick(TObject* sender) {
    (void)sender;
    OpenSection<TPictureListingForm>();
}

void TDailyReportForm::GenerateDailyReportBtnClick(TObject* sender) {
    (void)sender;
    // The report prints what is stored: the header's changes are saved first.
    if (FieldsChanged() && !SaveChecked()) return;
    // Disabled while the report runs. GenerateReport catches its own std::exception errors, so the
    // re-enable below is also reached after a failure. On success the button has already been
    // hidden.
    GenerateDailyReportBtn->Enabled = false;
    // Appended in place: GCC 12 takes `"(" + std::string` for an overlapping
    // copy and warns (-Wrestrict) in a release build.
    std::string filter = "(";
    // For report id 57 the filter becomes "(57)".
    filter += std::to_string(FPMID);
    filter += ")";
    GenerateReport(401, "PMMTG1.401", FDate, filter);
    GenerateDailyReportBtn->Enabled = true;
}

void TDailyReportForm::GenerateReport(int ReportClass, const std::string& ReportName, TDateTime Date,
                                      const std::string& PartialRunFilter) {
    try {
        const int userID = UserSession()->UserID;
        // A new request replaces the page's earlier file.
        if (!vReportFile.empty()) DeleteTempReports(vReportFile, "*.pdf");
        // Stops before any file name is set if there is too little room, and the catch then clears
        // both names.
        CheckDiskRoom(kNoRoomForReports);
        // The file name is the stamp followed by "Daily Report.pdf". vReportFile joins it to the
        // user's folder, and ForceReportFolder runs on that folder before the procedure is called.
        vfileName = ReportFileStamp(Now()) + "Daily Report.pdf";
        const std::string folder = UserReportFolder(userID);
        vReportFile = folder + vfileName;
        ForceReportFolder(folder);

        // The single work date fills both the start and the end date.
        const std::string date = FormatDateTime("mm/dd/yyyy", Date);
        TSQLParams params(11);
        params.Add(0, userID);
        params.Add(1, ReportClass);
        params.Add(2, ReportName);
        params.Add(3, PartialRunFilter);
        params.Add(4, date);
        params.Add(5, date);
        params.Add(6, 4);
        params.Add(7, 3);
        // The full path tells the procedure where to write the PDF, and WaitForReportFile below
        // checks that same path.
        params.Add(8, vReportFile);
        params.Add(9, 0);
        params.Add(10, 0);
        std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + "ksm_RunMarReport_DRPMID(:UserID,:ReportClass,:ReportName,:PartialRunFilter,"
                                        ":StartDate,:EndDate,:DateOption,:JobListType,:ReturnReportFileNameandPath,"
                                        ":ReturnReportFileType,:ReportRecordID);");
        RaiseErrorOnFailure(*result);
        // Without a file the link would lead nowhere.
        if (!WaitForReportFile(vReportFile)) throw Exception("The report file was not created");
        // The link is built from the user id and the bare file name, not the server path.
        IWURL1->URL = ReportFileLink(userID, vfileName);
        IWURL1->Visible = true;
        GenerateDailyReportBtn->Visible = false;
        // The link takes the button's place, below the fold on a phone:
        // the focus brings it into view.
        IWURL1->SetFocus();
    } catch (const std::exception& ex) {
        // No file of this page's: one of that name would be another page's,
        // which leaving this page must not delete.
        vfileName.clear();
        vReportFile.clear();
        ProcessException(ex);
    }
}

void TDailyReportForm::IWAppFormDestroy(TObject* sender) {
    (void)sender;
    // Deletes only a file this page still records and that exists on disk. Because a failed
    // request cleared the path, it deletes nothing then.
    if (!vReportFile.empty() && FileExists(vReportFile)) DeleteTempReports(vReportFile, "*.pdf");
}

void TDailyReportForm::DeleteTempReports(const std::string& APath, const std::string& AFileSpec) {
    (void)AFileSpec;
    // Splits the path into its folder and file name for DeleteReportFile.
    DeleteReportFile(ExtractFilePath(APath), ExtractFileName(APath));
}

}  // namespace ks
