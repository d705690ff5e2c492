/*
 * Builds and runs a page for entering, editing, cloning and deleting one time card, or one card
 * per member of a crew, against a daily report. The constructor lays out rows of captions and
 * lists, and one of the SetParameters overloads fixes job, report, card and date before the page
 * is shown. The first show runs InitPage, which reads the settings, fills every list and picker,
 * hides rows the settings turn off, and loads the card when one is given. Saving goes DoSave,
 * ValidateEntry, SaveTimeCard, then ExecuteDailyReportTimeCardWriter once per employee. Deleting
 * goes through ActionAsyncClick and DeleteTimeCard. FJobID, FPMID, fdate and FTimeCardID are
 * shared by all these steps, and FLoadedCard and FShownCard carry the card as it was read into the
 * save and the delete.
 */
#include "timecards/QuickTimeCardFormU.h"

#include <cmath>

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/MainMenuU.h"
#include "core/TimeCardSettings.h"
#include "timecards/QuickTimeCardListingFormU.h"
#include "timecards/TimeCardListingFormU.h"

namespace ks {

namespace {

// List positions are month minus one, both for filling the month lists and for reading them back.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Oldest year offered in the work and stop date year lists.
constexpr int kFirstYear = 1990;
// Position of "Crew" in IWReportType, whose items are Employee (0) and Crew (1).
constexpr int kCrewItem = 1;
// Position of "YES" in IWCertified, whose items are NO (0) and YES (1).
constexpr int kYesItem = 1;
// Converts a TDateTime day fraction to minutes: half a day, 0.5, gives 720.
constexpr int kMinutesPerDay = 1440;

const std::string kSaved = "Record successfully saved";
// Prefix for any failure while writing a card, followed by the underlying message.
const std::string kWriterError = "Error Executing ExecuteDailyReportTimeCardWriter: ";
const std::string kNoDailyReport = "Could not find or create the daily report for this job and date";
const std::string kCardNotFound = "Time card not found";
const std::string kOwnCardOnlyDelete = "You may only delete your own time card";

// A region that holds one row of the form: its label and its controls.
TIWRegion* Row(TIWAppForm& page, const std::string& name) {
    // Every field row shares the ks-field style; callers hide a whole row, caption and controls
    // together, through its region.
    TIWRegion* region = page.Create<TIWRegion>(name);
    region->Css = "ks-field";
    return region;
}

TIWLabel* Caption(TIWAppForm& page, const std::string& name, TIWRegion* region, const std::string& caption) {
    TIWLabel* label = page.Create<TIWLabel>(name, region);
    label->Caption = caption;
    return label;
}

}  // namespace

// The template set here holds only until ChooseTemplate or LoadTimeCardRecord replaces it.
TQuickTimeCardForm::TQuickTimeCardForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "formListQTC.html";
    // Leaving the page with unsaved changes asks for confirmation.
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    IWWFName = Create<TIWLabel>("IWWFName");

    rgnWorkDate = Row(*this, "rgnWorkDate");
    Caption(*this, "IWLabel1", rgnWorkDate, "Work Date :");
    IWDateM = Create<TIWComboBox>("IWDateM", rgnWorkDate);
    IWDateD = Create<TIWComboBox>("IWDateD", rgnWorkDate);
    IWDateY = Create<TIWComboBox>("IWDateY", rgnWorkDate);

    rgnReportBy = Row(*this, "rgnReportBy");
    IWLabel17 = Caption(*this, "IWLabel17", rgnReportBy, "Report By");
    IWReportType = Create<TIWComboBox>("IWReportType", rgnReportBy);
    IWReportType->Items.Add("Employee");
    IWReportType->Items.Add("Crew");
    IWReportType->ItemIndex = 0;
    // Switching between Employee and Crew refills the same IWEmployee list with the other kind of
    // entry.
    IWReportType->OnAsyncChange = [this](TObject* s, TStringList& p) { IWReportTypeAsyncChange(s, p); };
    ActiveControl = IWReportType;

    rgnEmployee = Row(*this, "rgnEmployee");
    IWLabel15 = Caption(*this, "IWLabel15", rgnEmployee, "Employee");
    IWEmployee = Create<TIWComboBox>("IWEmployee", rgnEmployee);
    // Text entry with autocomplete fed from IWEmployee's items; InitPage shows it instead of the
    // list when the lookup format setting is nonzero.
    IWEmployeeEdit = Create<TIWEdit>("IWEmployeeEdit", rgnEmployee);
    IWEmployeeEdit->Css = "autocomplete";
    IWEmployeeEdit->ExtraTagParams = "data-list=IWEmployee\r\nautocomplete=off";

    rgnTransCode = Row(*this, "rgnTransCode");
    IWLabel16 = Caption(*this, "IWLabel16", rgnTransCode, "Trans Code");
    IWTransCode = Create<TIWComboBox>("IWTransCode", rgnTransCode);
    // A trans code may be left unselected here; ValidateEntry still demands one before a save.
    IWTransCode->RequireSelection = false;
    IWTransCode->NoSelectionText = "";

    rgnJob = Row(*this, "rgnJob");
    IWLabel2 = Caption(*this, "IWLabel2", rgnJob, "Job");
    IWJob = Create<TIWComboBox>("IWJob", rgnJob);
    IWJob->NoSelectionText = "-- None --";
    IWJob->OnAsyncChange = [this](TObject* s, TStringList& p) { IWJobAsyncChange(s, p); };

    rgnStartTime = Row(*this, "rgnStartTime");
    // Clicking this caption sets the start time to the current time.
    IWLabel3 = Caption(*this, "IWLabel3", rgnStartTime, "Start Time *Now");
    IWLabel3->Css = "clickable";
    IWLabel3->OnAsyncClick = [this](TObject* s, TStringList& p) { IWLabel3AsyncClick(s, p); };
    IWStTimeH = Create<TIWComboBox>("IWStTimeH", rgnStartTime);
    IWStTimeM = Create<TIWComboBox>("IWStTimeM", rgnStartTime);
    IWStTimeAMPM = Create<TIWComboBox>("IWStTimeAMPM", rgnStartTime);

    rgnHours = Row(*this, "rgnHours");
    IWLabel9 = Caption(*this, "IWLabel9", rgnHours, "Hours");
    IWHours = Create<TIWEdit>("IWHours", rgnHours);
    // Used only when the settings choose hours over start and end times.
    IWHours->Css = "realPositive";

    rgnEndTime = Row(*this, "rgnEndTime");
    // Clicking this caption sets the end time and the stop date to now.
    IWLabel4 = Caption(*this, "IWLabel4", rgnEndTime, "End Time * Now");
    IWLabel4->Css = "clickable";
    IWLabel4->OnAsyncClick = [this](TObject* s, TStringList& p) { IWLabel4AsyncClick(s, p); };
    IWEtTimeH = Create<TIWComboBox>("IWEtTimeH", rgnEndTime);
    IWEtTimeM = Create<TIWComboBox>("IWEtTimeM", rgnEndTime);
    IWEtTimeAMPM = Create<TIWComboBox>("IWEtTimeAMPM", rgnEndTime);

    rgnStopDate = Row(*this, "rgnStopDate");
    IWLabel5 = Caption(*this, "IWLabel5", rgnStopDate, "Stop Date");
    IWEDMonth = Create<TIWComboBox>("IWEDMonth", rgnStopDate);
    IWEDDay = Create<TIWComboBox>("IWEDDay", rgnStopDate);
    IWEDYear = Create<TIWComboBox>("IWEDYear", rgnStopDate);

    // Months and days are fixed lists filled once; years depend on the date and are filled by
    // SetDateCombos.
    for (TIWComboBox* combo : {IWDateM, IWEDMonth})
        for (const char* month : kMonths) combo->Items.Add(month);
    for (TIWComboBox* combo : {IWDateD, IWEDDay})
        for (int day = 1; day <= 31; ++day) combo->Items.Add(IntToStr(day));
    // The six time lists always hold a value, since FillTimeCombos preselects the first item of
    // each.
    for (TIWComboBox* combo : {IWStTimeH, IWStTimeM, IWStTimeAMPM, IWEtTimeH, IWEtTimeM, IWEtTimeAMPM})
        combo->Required = true;

    rgnUnion = Row(*this, "rgnUnion");
    lblUnion = Caption(*this, "lblUnion", rgnUnion, "Union");
    IWUnion = Create<TIWComboBox>("IWUnion", rgnUnion);

    rgnDepartment = Row(*this, "rgnDepartment");
    lblDepartment = Caption(*this, "lblDepartment", rgnDepartment, "Dept.");
    IWDept = Create<TIWComboBox>("IWDept", rgnDepartment);

    rgnPhase = Row(*this, "rgnPhase");
    lblPhase = Caption(*this, "lblPhase", rgnPhase, "Phase");
    IWPhase = Create<TIWComboBox>("IWPhase", rgnPhase);
    IWPhase->RequireSelection = false;
    IWPhase->NoSelectionText = "-- None --";

    rgnCertified = Row(*this, "rgnCertified");
    lblCertified = Caption(*this, "lblCertified", rgnCertified, "Certified");
    IWCertified = Create<TIWComboBox>("IWCertified", rgnCertified);
    IWCertified->Items.Add("NO");
    IWCertified->Items.Add("YES");
    IWCertified->ItemIndex = 0;

    rgnState = Row(*this, "rgnState");
    lblState = Caption(*this, "lblState", rgnState, "State");
    IWState = Create<TIWComboBox>("IWState", rgnState);

    rgnCompCode = Row(*this, "rgnCompCode");
    lblWComp = Caption(*this, "lblWComp", rgnCompCode, "WComp Code");
    IWCompCode = Create<TIWComboBox>("IWCompCode", rgnCompCode);

    rgnEquipment = Row(*this, "rgnEquipment");
    lblEquipment = Caption(*this, "lblEquipment", rgnEquipment, "Equipment");
    IWEquipment = Create<TIWComboBox>("IWEquipment", rgnEquipment);

    rgnNotes = Row(*this, "rgnNotes");
    lblNotes = Caption(*this, "lblNotes", rgnNotes, "Notes");
    IWNotes = Create<TIWMemo>("IWNotes", rgnNotes);

    IWRegion1 = Create<TIWRegion>("IWRegion1");
    IWRegion1->Css = "ks-buttons";
    IWSaveBtn = Create<TIWButton>("IWSaveBtn", IWRegion1);
    IWSaveBtn->Caption = "Save";
    IWSaveBtn->OnClick = [this](TObject* s) { IWSaveBtnClick(s); };
    IWSaveAndNewBtn = Create<TIWButton>("IWSaveAndNewBtn", IWRegion1);
    IWSaveAndNewBtn->Caption = "Save & New";
    IWSaveAndNewBtn->OnClick = [this](TObject* s) { IWSaveAndNewBtnClick(s); };
    IWSaveAndCloneBtn = Create<TIWButton>("IWSaveAndCloneBtn", IWRegion1);
    IWSaveAndCloneBtn->Caption = "Save & Clone";
    IWSaveAndCloneBtn->OnClick = [this](TObject* s) { IWSaveAndCloneBtnClick(s); };

    // Captions name their fields; a date or time of three lists names each.
    TieCaptions(this);
    // Both employee controls get one accessible name because only one of them is visible at a
    // time.
    IWEmployeeEdit->AriaLabel = "Employee or crew";
    IWEmployee->AriaLabel = "Employee or crew";
    // Each list of a three-part date or time is named by its row and its part, such as the month
    // of the Work Date.
    NameFieldParts("Work Date", {{IWDateM, "month"}, {IWDateD, "day"}, {IWDateY, "year"}});
    NameFieldParts("Start Time", {{IWStTimeH, "hour"}, {IWStTimeM, "minute"}, {IWStTimeAMPM, "AM or PM"}});
    NameFieldParts("End Time", {{IWEtTimeH, "hour"}, {IWEtTimeM, "minute"}, {IWEtTimeAMPM, "AM or PM"}});
    NameFieldParts("Stop Date", {{IWEDMonth, "month"}, {IWEDDay, "day"}, {IWEDYear, "year"}});
    // The watch callback reloads the card from the store whenever a card is being edited; a new
    // card, with id 0, is left alone.
    FShownCard.Watch(this, [this] {
        if (FTimeCardID > 0) LoadTimeCardRecord(FTimeCardID);
    }, {&FLoadedCard});
}

// The full form is used when the page opens from a listing or report: FDateSet makes InitPage hide
// the work date and job rows and the Save & New and Save & Clone buttons.
void TQuickTimeCardForm::SetParameters(const std::string& JobID, int ReportID, int TimeCardID, TDateTime TheDate,
                                       TCallType CallType) {
    FJobID = JobID;
    FPMID = ReportID;
    FTimeCardID = TimeCardID;
    fdate = TheDate;
    FCallType = CallType;
    FDateSet = true;
}

// Starts a new card dated now with no job, so the user picks the work date and job on the page.
void TQuickTimeCardForm::SetParameters(TCallType CallType) {
    FJobID.clear();
    FTimeCardID = 0;
    fdate = Now();
    FDateSet = false;
    FCallType = CallType;
}

// ---------------------------------------------------------------- show

void TQuickTimeCardForm::IWAppFormShow(TObject* sender) {
    // The title is set on every show, including a return from the pending-cards pages, which skips
    // the rest.
    SetPageTitle("Quick Time Card", sender);
    // Shown again when the pending cards opened over it close: what was
    // entered stays.
    if (ShownBefore()) return;
    // InitPage runs before FShownCard.Shown, so the watch starts from the card as loaded.
    InitPage();
    FShownCard.Shown();
}

void TQuickTimeCardForm::InitPage() {
    // The heading shows the date and job as given; LoadTimeCardRecord rewrites it from the card it
    // reads.
    IWWFName->Caption = TimeCardDateText(fdate) + " : " + FJobID;
    ChooseTemplate();
    // The settings come first: the phase lookup, the lookup format and the enabled flags read here
    // decide what the later steps load and show.
    LoadSettings();

    LoadJobs();
    SetDateCombos(fdate);
    // The time lists must be filled before SetTimeCombos below picks positions in them.
    FillTimeCombos();
    LoadEmployees();

    IWEmployeeEdit->Visible = fLookUpFieldFormat != 0;
    IWEmployee->Visible = fLookUpFieldFormat == 0;

    LoadLookupCombo(ksm_GetCompanyTimeCardTransCodes_Lookup, "Trans_Code", IWTransCode, "Trans_Desc");
    // The first trans code is preselected, so a new card starts with a valid one.
    SelectFirstItem(IWTransCode);

    // A disabled code hides its whole row; an enabled one loads its list. The same pattern holds
    // for department, state, comp code and equipment.
    if (fUnionCodeEnabled) LoadUnions();
    else rgnUnion->Visible = false;
    if (fDeptCodeEnabled) LoadLookupCombo(ksm_GetDepartmentCodes_Lookup, "DEPT_CODE", IWDept, "DEPT_DESC");
    else rgnDepartment->Visible = false;

    LoadPhases();

    if (fStateCodeEnabled) LoadLookupCombo(ksm_GetStateCodes_Lookup, "STATE_CODE", IWState, "STATE_NAME");
    else rgnState->Visible = false;
    if (fCompCodeEnabled) LoadLookupCombo(ksm_GetCompCodes_Lookup, "COMP", IWCompCode, "COMP_DESC");
    else rgnCompCode->Visible = false;
    if (fEquipmentEnabled) LoadEquipment();
    else rgnEquipment->Visible = false;
    rgnCertified->Visible = fCertifiedEnabled;
    rgnNotes->Visible = fNotesEnabled;

    // Start and end both open at fdate's time of day, which is the current time for a page opened
    // with the call type alone.
    SetTimeCombos(IWStTimeH, IWStTimeM, IWStTimeAMPM, fdate);
    SetTimeCombos(IWEtTimeH, IWEtTimeM, IWEtTimeAMPM, fdate);

    if (FDateSet) {
        rgnWorkDate->Visible = false;
        rgnJob->Visible = false;
        IWSaveAndNewBtn->Visible = false;
        IWSaveAndCloneBtn->Visible = false;
    }

    // An existing card fixes the choice between employee and crew, since it belongs to a single
    // employee.
    if (FTimeCardID > 0) {
        IWReportType->Enabled = false;
        LoadTimeCardRecord(FTimeCardID);
    } else if (!FJobID.empty()) {
        // A job given by the caller is fixed, so its row is hidden and the phases follow that job.
        rgnJob->Visible = false;
        LoadPhases();
    }
    SetTabOrder();
}

void TQuickTimeCardForm::ChooseTemplate() {
    // Only the ctTotal call type uses the reports template.
    TemplateName = FCallType == TCallType::ctTotal ? "reports.html" : "formListQTC.html";
}

void TQuickTimeCardForm::LoadSettings() {
    try {
        // With no stored settings the flags keep the values they already had.
        if (const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*UserSession())) {
            TakeEntrySettings(*settings);
            fIsPhaseRequired = settings->PhaseRequired;
            fLookUpFieldFormat = settings->DFRJobLookupFormat;
        }
        // One setting chooses between start and end times with a stop date, and a plain hours
        // field.
        rgnStartTime->Visible = fDateTimeControlSetting;
        rgnEndTime->Visible = fDateTimeControlSetting;
        rgnStopDate->Visible = fDateTimeControlSetting;
        rgnHours->Visible = !fDateTimeControlSetting;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// ---------------------------------------------------------------- lists

void TQuickTimeCardForm::LoadJobs() {
    // The list is emptied first, so a failed query leaves no stale jobs in it.
    IWJob->Items.Clear();
    IWJob->ItemIndex = -1;
    try {
        TSQLParams params(1);
        params.Add(0, UserSession()->UserID);
        std::unique_ptr<TClientDataSet> jobs =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetActiveJob_Lookup + "(:userid);");
        RaiseErrorOnFailure(*jobs);
        // Items are key=value pairs: the job number is the key that SelectComboByKey and
        // SelectedKeyOrEmpty use.
        for (jobs->First(); !jobs->Eof(); jobs->Next())
            IWJob->Items.Add(jobs->FieldByName("Job").AsString() + "=" + jobs->FieldByName("Job_Desc").AsString());
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TQuickTimeCardForm::LoadEmployees() {
    try {
        LoadEmployeeItems(*UserSession(), IWEmployee);
        // Also remembers the user's own employee number, which ValidateEntry and DeleteTimeCard
        // compare against when MyTimeCardOnly is set.
        FOwnEmployeeNumber = LockOwnEmployee(*UserSession(), IWReportType, IWEmployee, IWEmployeeEdit);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TQuickTimeCardForm::LoadCrews() {
    try {
        LoadCrewItems(*UserSession(), IWEmployee, UserSession()->FilterCrewListing);
        // A user with one crew has it chosen already.
        if (IWEmployee->Items.Count() == 1) IWEmployee->ItemIndex = 0;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TQuickTimeCardForm::LoadPhases() {
    IWPhase->Items.Clear();
    IWPhase->ItemIndex = -1;
    try {
        // The phases depend on FJobID and on the phase lookup setting, so this reruns whenever the
        // job changes.
        std::unique_ptr<TClientDataSet> phases = LookupTimeCardPhases(*UserSession(), fJobPhaseLookupSetting, FJobID);
        for (phases->First(); !phases->Eof(); phases->Next())
            IWPhase->Items.Add(FloatToStr(phases->FieldByName("Phase").AsFloat()) + "=" +
                               phases->FieldByName("Phase_Desc").AsString());
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TQuickTimeCardForm::LoadEquipment() {
    // With equipment kept per job the list follows FJobID, so it is reloaded when the job changes.
    if (UserSession()->EquipmentByJob)
        LoadJobLookupCombo(ksm_GetEquipmentByJob_Lookup, "Equipment", IWEquipment, "EquipDesc");
    else
        LoadLookupCombo(ksm_GetEquipment_Lookup, "Equipment", IWEquipment, "EquipDesc");
}

// The union list follows the job in play, keeping the chosen code when the
// new list holds it.
void TQuickTimeCardForm::LoadUnions() {
    // The chosen code is read before the reload clears the list, then chosen again if the new
    // job's list still has it.
    const std::string chosen = SelectedKeyOrEmpty(IWUnion);
    LoadJobLookupCombo(ksm_GetUnionCodesForJob_Lookup, "UNION_Code", IWUnion, "U_NAME");
    if (!chosen.empty()) SelectComboByKey(chosen, IWUnion);
}

// Fills a list from a procedure that takes only the user id; a failure goes to ProcessException
// and leaves the list empty, so InitPage carries on with the next list.
void TQuickTimeCardForm::LoadLookupCombo(const std::string& procedureName, const std::string& keyField,
                                         TIWComboBox* combo, const std::string& descField) {
    combo->Items.Clear();
    combo->ItemIndex = -1;
    try {
        TSQLParams params(1);
        params.Add(0, UserSession()->UserID);
        std::unique_ptr<TClientDataSet> rows =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + procedureName + "(:userid);");
        for (rows->First(); !rows->Eof(); rows->Next())
            combo->Items.Add(rows->FieldByName(keyField).AsString() + "=" + rows->FieldByName(descField).AsString());
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// Same as LoadLookupCombo, but the procedure also takes FJobID, which must already be set to the
// job in play.
void TQuickTimeCardForm::LoadJobLookupCombo(const std::string& procedureName, const std::string& keyField,
                                            TIWComboBox* combo, const std::string& descField) {
    combo->Items.Clear();
    combo->ItemIndex = -1;
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FJobID);
        std::unique_ptr<TClientDataSet> rows =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + procedureName + "(:userid, :jobid );");
        for (rows->First(); !rows->Eof(); rows->Next())
            combo->Items.Add(rows->FieldByName(keyField).AsString() + "=" + rows->FieldByName(descField).AsString());
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// ---------------------------------------------------------------- pickers

void TQuickTimeCardForm::SetDateCombos(TDateTime date) {
    // For 2024 the stop year list holds 2025, 2024, down to 1990, and the work year list holds
    // 2024 down to 1990 with 2024 chosen.
    int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);
    IWEDYear->Items.Clear();
    IWDateY->Items.Clear();
    // A shift of 31 December may end in the next year.
    IWEDYear->Items.Add(IntToStr(year + 1));
    for (int y = year; y >= kFirstYear; --y) {
        IWEDYear->Items.Add(IntToStr(y));
        IWDateY->Items.Add(IntToStr(y));
    }
    IWDateY->ItemIndex = IWDateY->Items.IndexOf(IntToStr(year));
    // Days are listed 1 to 31, so day 15 is position 14.
    IWDateD->ItemIndex = day - 1;
    IWDateM->ItemIndex = month - 1;
    SetStopDateCombos(date);
}

// Rebuilds the work year list from a loaded card's year, so that year sits first and is chosen.
void TQuickTimeCardForm::ResetWorkDateCombos(TDateTime date) {
    int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);
    IWDateY->Items.Clear();
    for (int y = year; y >= kFirstYear; --y) IWDateY->Items.Add(IntToStr(y));
    IWDateY->ItemIndex = 0;
    IWDateD->ItemIndex = day - 1;
    IWDateM->ItemIndex = month - 1;
}

// Selects a day in the stop date row; a year the list does not hold (now,
// on a page opened for an earlier year) is added to it.
void TQuickTimeCardForm::SetStopDateCombos(TDateTime date) {
    int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);
    SelectYearItem(IWEDYear, year);
    IWEDDay->ItemIndex = day - 1;
    IWEDMonth->ItemIndex = month - 1;
}

// Hours are 1 to 12 and minutes 00 to 59, so a minute's position equals its value.
void TQuickTimeCardForm::FillTimeCombos() {
    for (TIWComboBox* hours : {IWStTimeH, IWEtTimeH}) {
        hours->Items.Clear();
        for (int h = 1; h <= 12; ++h) hours->Items.Add(IntToStr(h));
        hours->ItemIndex = 0;
    }
    for (TIWComboBox* minutes : {IWStTimeM, IWEtTimeM}) {
        minutes->Items.Clear();
        for (int m = 0; m <= 59; ++m) minutes->Items.Add(FormatFloat("00", m));
        minutes->ItemIndex = 0;
    }
    for (TIWComboBox* amPm : {IWStTimeAMPM, IWEtTimeAMPM}) {
        amPm->Items.Clear();
        amPm->Items.Add("AM");
        amPm->Items.Add("PM");
        amPm->ItemIndex = 0;
    }
}

// Converts a 24-hour time to the 12-hour lists and drops the seconds.
void TQuickTimeCardForm::SetTimeCombos(TIWComboBox* hourCombo, TIWComboBox* minuteCombo, TIWComboBox* amPmCombo,
                                       TDateTime time) {
    int hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(time, hour, minute, second, msec);
    // Hour 0 gives position 11 ("12") AM, hour 12 gives position 11 PM, hour 15 gives position 2
    // ("3") PM, and hour 9 gives position 8 ("9") AM.
    hourCombo->ItemIndex = hour == 0 ? 11 : hour <= 12 ? hour - 1 : hour - 13;
    minuteCombo->ItemIndex = minute;
    amPmCombo->ItemIndex = hour >= 12 ? 1 : 0;
}

void TQuickTimeCardForm::IWLabel3AsyncClick(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    SetTimeCombos(IWStTimeH, IWStTimeM, IWStTimeAMPM, Now());
}

void TQuickTimeCardForm::IWLabel4AsyncClick(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    const TDateTime now = Now();
    SetTimeCombos(IWEtTimeH, IWEtTimeM, IWEtTimeAMPM, now);
    // The end may fall on another day than the work date, so the stop date also moves to today.
    SetStopDateCombos(now);
}

// ---------------------------------------------------------------- events

void TQuickTimeCardForm::IWReportTypeAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    if (CrewChosen()) {
        IWLabel15->Caption = "Crews";
        LoadCrews();
    } else {
        IWLabel15->Caption = "Employees";
        LoadEmployees();
    }
    // The typed text would name an entry of the old list, so it is cleared here and in the
    // browser, and the autocomplete options are rebuilt from the refilled list.
    IWEmployeeEdit->Text.clear();
    WebApplication()->AddScript("ClearEmployeeText()");
    WebApplication()->AddScript("FillAutoCompleteOptions();");
}

void TQuickTimeCardForm::IWJobAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // ValidateEntry treats an FJobID of "0" as no job.
    FJobID = SelectedKeyOrZero(IWJob);
    // Phases, equipment kept per job, and unions all read FJobID, so they reload after it changes.
    LoadPhases();
    IWPhase->ItemIndex = -1;
    if (UserSession()->EquipmentByJob) LoadEquipment();
    if (fUnionCodeEnabled) LoadUnions();
}

void TQuickTimeCardForm::SetTabOrder() {
    // Tab order follows the visual order of the rows; hidden controls keep their place in it.
    TIWControl* const order[] = {IWEmployee, IWTransCode, IWJob,     IWStTimeH, IWStTimeM,  IWStTimeAMPM, IWHours,
                                 IWEtTimeH,  IWEtTimeM,   IWEtTimeAMPM, IWEDMonth, IWEDDay, IWEDYear,     IWUnion,
                                 IWDept,     IWPhase,     IWCertified, IWState,  IWCompCode, IWEquipment, IWNotes};
    int tab = 0;
    for (TIWControl* control : order) control->TabOrder = tab++;
}

// Loads a card into the pickers. Until the card's own times are read, start and end stay at
// midnight of fdate, which is what the time lists show in hours mode.
void TQuickTimeCardForm::LoadTimeCardRecord(int recordID) {
    try {
        TDateTime start = std::floor(fdate);
        TDateTime end = start;
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, recordID);
        // The employee's name is the directory's, not the card's.
        std::unique_ptr<TClientDataSet> card = FLoadedCard.Read(
            *UserSession(), params, EXECUTE_PROCEDURE + ksm_DailyReportTimeCardRecord_Get + "(:userid, :recid);",
            {"RecID", "PMID", "Job", "WorkDate", "E_NO", "Trans_Code", "Hours", "StartTime", "EndTime", "UnionCode",
             "DeptCode", "Phase", "StateCode", "CompCode", "Equipment", "Certified", "Notes"});
        // No row means the card is gone or this user cannot read it.
        if (card->IsEmpty()) {
            // A card deleted since the page opened it stays this card: a
            // save must not bring it back as a new one.
            if (FLoadedCard.Deleted()) {
                WebApplication()->ShowMessage(kRecordDeleted);
                return;
            }
            // Nothing may save over or delete a card this user cannot read.
            FLoadedCard.Forget();
            FTimeCardID = 0;
            WebApplication()->ShowMessage(kCardNotFound);
            return;
        }
        // Each row overwrites the same fields, so the last row decides.
        for (card->First(); !card->Eof(); card->Next()) {
            FPMID = card->FieldByName("PMID").AsInteger();
            FJobID = card->FieldByName("Job").AsString();
            // The job is chosen and its phase, equipment and union lists are reloaded before those
            // values are chosen, because those lists depend on the job.
            SelectComboByKey(FJobID, IWJob);
            LoadPhases();
            LoadEquipment();
            if (fUnionCodeEnabled) LoadUnions();

            SelectComboByKey(card->FieldByName("Phase").AsString(), IWPhase);
            // Kept so DeleteTimeCard can tell whether the card is the user's own.
            FLoadedENo = card->FieldByName("E_NO").AsString();
            SelectComboByKey(FLoadedENo, IWEmployee);
            IWEmployeeEdit->Text = IWEmployee->Text();

            // Numeric codes are turned into text so they match the keys of their lists.
            SelectComboByKey(IntToStr(card->FieldByName("Trans_Code").AsInteger()), IWTransCode);
            SelectComboByKey(FloatToStr(card->FieldByName("UnionCode").AsFloat()), IWUnion);
            SelectComboByKey(IntToStr(card->FieldByName("DeptCode").AsInteger()), IWDept);
            SelectComboByKey(IntToStr(card->FieldByName("StateCode").AsInteger()), IWState);
            SelectComboByKey(card->FieldByName("CompCode").AsString(), IWCompCode);
            SelectComboByKey(card->FieldByName("Equipment").AsString(), IWEquipment);
            // Equipment may stay empty on an edited card.
            IWEquipment->RequireSelection = false;

            IWCertified->ItemIndex = card->FieldByName("Certified").AsBoolean() ? kYesItem : 0;

            if (fDateTimeControlSetting) {
                start = card->FieldByName("StartTime").AsDateTime();
                end = card->FieldByName("EndTime").AsDateTime();
            } else if (!card->FieldByName("Hours").IsNull()) {
                IWHours->Text = card->FieldByName("Hours").AsString();
            }
        }
        // The work date pickers follow the start and the stop date pickers follow the end, so a
        // shift past midnight shows two days.
        SetTimeCombos(IWStTimeH, IWStTimeM, IWStTimeAMPM, start);
        ResetWorkDateCombos(start);
        SetTimeCombos(IWEtTimeH, IWEtTimeM, IWEtTimeAMPM, end);
        SetStopDateCombos(end);

        // The loop left the cursor past the end; moving to the last row makes the notes and work
        // date come from that row.
        card->Last();
        if (!card->FieldByName("Notes").IsNull()) IWNotes->SetText(card->FieldByName("Notes").AsString());
        TemplateName = "formListd.html";
        // The card's work date replaces the one the page was opened with, and SaveTimeCard then
        // uses it.
        fdate = card->FieldByName("WorkDate").AsDateTime();
        IWWFName->Caption = TimeCardDateText(fdate) + " - " + FJobID;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// ---------------------------------------------------------------- leaving

void TQuickTimeCardForm::GotoPrevious() {
    // Releases this page and shows the caller's page by call type; for ctTotal and ctTotalListing
    // nothing new is shown.
    Release();
    switch (FCallType) {
        case TCallType::ctTimeCardListing: {
            auto* listing = WebApplication()->CreateForm<TTimeCardListingForm>();
            listing->SetParameters(FJobID, FPMID, fdate);
            listing->Show();
            break;
        }
        case TCallType::ctMainMenu:
            GotoMainMenu();
            break;
        case TCallType::ctTotal:
        case TCallType::ctTotalListing:
            break;
    }
}

void TQuickTimeCardForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        // The base class handles the shared actions first; the words below apply only when it did
        // not.
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            const std::string word = Action->Text;
            if (word == ACTION_BACK) {
                GotoPrevious();
            } else if (word == ACTION_TOTALS) {
                auto* listing = WebApplication()->CreateForm<TQuickTimeCardListingForm>();
                listing->SetParameters(FPMID, fJobPhaseLookupSetting);
                listing->Show();
            } else if (word == ACTION_DELETE) {
                // The page is left only when the delete went through.
                if (DeleteTimeCard()) GotoPrevious();
            }
        }
    } catch (...) {
        // The flag is reset on both paths, so the next action starts unhandled even after an
        // exception.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

bool TQuickTimeCardForm::DeleteTimeCard() {
    // There is nothing to delete on a card that has not been saved.
    if (FTimeCardID <= 0) return false;
    // With MyTimeCardOnly, the loaded E_NO must equal the user's own positive employee number: own
    // number 42 allows "42" and refuses "17".
    if (UserSession()->MyTimeCardOnly && (FOwnEmployeeNumber <= 0 || FLoadedENo != IntToStr(FOwnEmployeeNumber))) {
        WebApplication()->ShowMessage(kOwnCardOnlyDelete);
        return false;
    }
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FTimeCardID);
        // Deleted only as it was read when the page opened it.
        FShownCard.Checked([&] {
            TRecordSave save(*UserSession(), &FLoadedCard);
            save.Write([&] {
                std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
                    params, EXECUTE_PROCEDURE + ksm_DailyReportTimeCardRecord_Delete + "(:userid, :recid);");
                RaiseErrorOnFailure(*result);
            });
            // Commit comes after Write, so a failing delete procedure raises before anything is
            // committed.
            save.Commit();
        }, kRecordChangedDelete);
        return true;
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
}

// ---------------------------------------------------------------- save

void TQuickTimeCardForm::IWSaveBtnClick(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(kSaved);
    // The confirmation is shown first; the leave timer then returns to the previous page.
    CreateLeaveTimer("IWTimerSave", [this](TObject* s, TStringList& p) { IWTimerSave(s, p); });
}

void TQuickTimeCardForm::IWSaveAndNewBtnClick(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(kSaved);
    // The timer opens a fresh copy of this page for the next card.
    CreateLeaveTimer("IWTimerSaveAndNew", [this](TObject* s, TStringList& p) { IWTimerSaveAndNew(s, p); });
}

void TQuickTimeCardForm::IWSaveAndCloneBtnClick(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(kSaved);
    // Clearing the card id makes the next save write a new card from the same entries; the page
    // stays open.
    FTimeCardID = 0;
}

void TQuickTimeCardForm::IWTimerSave(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    GotoPrevious();
}

void TQuickTimeCardForm::IWTimerSaveAndNew(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // The new page keeps the job, report and date and gets card id 0; a page opened from the main
    // menu starts blank instead.
    Release();
    auto* page = WebApplication()->CreateForm<TQuickTimeCardForm>();
    if (FCallType == TCallType::ctMainMenu)
        page->SetParameters(TCallType::ctMainMenu);
    else
        page->SetParameters(FJobID, FPMID, 0, fdate, FCallType);
    page->Show();
}

bool TQuickTimeCardForm::DoSave() {
    std::string msg;
    // All problems are gathered into one message, one line each, and shown together.
    ValidateEntry(msg);
    if (!Trim(msg).empty()) {
        WebApplication()->ShowMessage(msg);
        return false;
    }
    if (!SaveTimeCard()) return false;
    // Only after a successful save do the fields count as unchanged, so a failed save keeps the
    // discard prompt.
    MarkFieldsUnchanged();
    return true;
}

bool TQuickTimeCardForm::CrewChosen() const { return IWReportType->ItemIndex == kCrewItem; }

void TQuickTimeCardForm::ValidateEntry(std::string& Msg) {
    // An employee or crew must be chosen, through the edit when the lookup format is nonzero, or
    // through the list otherwise.
    bool validEmployee = isValidEmployee();
    // A user limited to the own card records only that card.
    if (validEmployee && UserSession()->MyTimeCardOnly)
        validEmployee = !CrewChosen() && FOwnEmployeeNumber > 0 &&
                        ItemKey(IWEmployee->Text()) == IntToStr(FOwnEmployeeNumber);
    if (!validEmployee) Msg += "Please select a valid Employee/Crew\r\n";
    if (!ComboHasSelection(IWTransCode)) Msg += "Please select a valid TransCode\r\n";
    // A job is in play when its row shows a chosen job, or when a job other than "0" came with the
    // page; a phase is required only then.
    const bool jobInPlay = (rgnJob->Visible && ComboHasSelection(IWJob)) || (!FJobID.empty() && FJobID != "0");
    if (jobInPlay && fIsPhaseRequired && !ComboHasSelection(IWPhase)) Msg += "Please select a valid Phase\r\n";
    if (fDateTimeControlSetting) {
        // Start is the work date plus the start time; end is the stop date plus the end time.
        const TDateTime start = WorkDatePickerDate() + CombosToTime(IWStTimeH, IWStTimeM, IWStTimeAMPM);
        const TDateTime end = StopDatePickerDate() + CombosToTime(IWEtTimeH, IWEtTimeM, IWEtTimeAMPM);
        // Both times lie on whole minutes.
        const int64_t minutes = std::llround((end - start) * kMinutesPerDay);
        // From 8:00 AM to 4:30 PM on one day is 510 minutes and passes. Equal times give 0
        // minutes, too few, and exactly 24 hours gives 1440, too many.
        if (start > end)
            Msg += "Incorrect start/end date. Please correct\r\n";
        else if (minutes < 1)
            Msg += "Insufficient hours worked. Please correct\r\n";
        else if (minutes >= kMinutesPerDay)
            Msg += "Too many hours. Please correct\r\n";
    } else if (IWHours->Text.empty()) {
        Msg += "Please provide hours\r\n";
    } else if (double hours = 0; !TryCardHours(IWHours->Text, hours)) {
        Msg += CardHoursMessage("Hours") + "\r\n";
    }
}

bool TQuickTimeCardForm::isValidEmployee() {
    return SelectEmployeeEntry(IWEmployee, IWEmployeeEdit, fLookUpFieldFormat != 0);
}

TDateTime TQuickTimeCardForm::WorkDatePickerDate() const {
    // Positions map back to values: January is position 0, so month is ItemIndex + 1.
    return SafeEncodeDate(StrToInt(IWDateY->Text()), IWDateM->ItemIndex + 1, IWDateD->ItemIndex + 1);
}

TDateTime TQuickTimeCardForm::StopDatePickerDate() const {
    return SafeEncodeDate(StrToInt(IWEDYear->Text()), IWEDMonth->ItemIndex + 1, IWEDDay->ItemIndex + 1);
}

bool TQuickTimeCardForm::SaveTimeCard() {
    // Dates and jobs from the pickers are used only when their rows show; otherwise the values
    // given to SetParameters or read from the card stand.
    if (rgnWorkDate->Visible) fdate = WorkDatePickerDate();
    if (rgnJob->Visible) FJobID = SelectedKeyOrEmpty(IWJob);
    const TDateTime day = std::floor(fdate);
    // A report this page looked up belongs to its job and day only.
    int pmid = FPMID;
    // A report found by an earlier save is reused only for the same job and day: after a save
    // found report 55 for job A, changing to job B drops it to 0 and looks again.
    if (FPMIDLookedUp && (FPMIDJob != FJobID || FPMIDDay != day)) pmid = 0;
    const bool lookUp = pmid < 1;

    // The loaded card goes along only when editing; a new card passes none.
    const bool saved = RunTimeCardSave(*this, [&](TTimeCardSave& save) {
        // The report is found or created inside the save, so it belongs to the same write as the
        // cards.
        if (lookUp) pmid = GetOrCreateDailyReport(*UserSession(), FJobID, day);
        if (pmid < 1) throw EKSMobileException(kNoDailyReport);

        // A crew gets one card per member, all under the same report and the same card id.
        if (CrewChosen()) {
            TSQLParams params(2);
            params.Add(0, UserSession()->UserID);
            params.Add(1, ItemKey(IWEmployee->Text()));
            std::unique_ptr<TClientDataSet> members = UserSession()->ExecuteQuery(
                params, EXECUTE_PROCEDURE + ksm_CrewMembersRecord_List + "(:UserID, :CrewNumber)");
            RaiseErrorOnFailure(*members);
            // A crew with no members aborts the save instead of writing nothing.
            if (members->IsEmpty()) throw EKSMobileException(CREW_WITHOUT_MEMBERS);
            for (members->First(); !members->Eof(); members->Next()) {
                ExecuteDailyReportTimeCardWriter(save, IntToStr(members->FieldByName("E_NO").AsInteger()), pmid);
            }
        } else {
            ExecuteDailyReportTimeCardWriter(save, ItemKey(IWEmployee->Text()), pmid);
        }
        return true;
    }, FTimeCardID > 0 ? &FLoadedCard : nullptr, &FShownCard);
    // Only a committed report id is kept: a rolled-back one no longer exists.
    if (saved && lookUp) {
        FPMID = pmid;
        FPMIDLookedUp = true;
        FPMIDJob = FJobID;
        FPMIDDay = day;
    }
    return saved;
}

// Computes the period a card covers from the pickers, or from the hours field in hours mode.
void TQuickTimeCardForm::WorkPeriod(TDateTime& start, TDateTime& end) {
    if (fDateTimeControlSetting) {
        // The start always uses midnight of its day plus the picked time.
        start = std::floor(rgnWorkDate->Visible ? WorkDatePickerDate() : fdate) +
                CombosToTime(IWStTimeH, IWStTimeM, IWStTimeAMPM);
        end = StopDatePickerDate() + CombosToTime(IWEtTimeH, IWEtTimeM, IWEtTimeAMPM);
    } else {
        start = std::floor(fdate);
        // Whole minutes of checked hours: the product always fits.
        double hours = 0;
        if (!TryCardHours(IWHours->Text, hours)) throw EKSMobileException(CardHoursMessage("Hours"));
        // The hours are truncated to whole minutes: 7.5 hours gives 450 minutes, so the card runs
        // from midnight to 7:30.
        end = IncMinute(start, static_cast<int64_t>(hours * 60));
    }
}

std::unique_ptr<TClientDataSet> TQuickTimeCardForm::ExecuteDailyReportTimeCardWriter(TTimeCardSave& save,
                                                                                     const std::string& ENo, int pmid) {
    try {
        TTimeCardRecord card;
        WorkPeriod(card.StartTime, card.EndTime);
        card.UserID = UserSession()->UserID;
        // FTimeCardID is 0 for a new card and the card's id when editing.
        card.RecID = FTimeCardID;
        card.PMID = pmid;
        card.WorkDate = fdate;
        card.E_NO = ENo;
        card.Trans_Code = StrToInt(SelectedKeyOrZero(IWTransCode));
        // In date-time mode the hours come from the period, so the two always agree.
        card.Hours = StrToFloat(GetHoursText());
        card.UnionCode = SelectedKeyOrZero(IWUnion);
        card.DeptCode = SelectedKeyOrZero(IWDept);
        card.Job = FJobID;
        card.Phase = SelectedKeyOrEmpty(IWPhase);
        // A state not chosen is written as -1, while union and department fall back to zero.
        card.StateCode = SelectedKeyOrMinusOne(IWState);
        card.CompCode = SelectedKeyOrEmpty(IWCompCode);
        card.Equipment = SelectedKeyOrEmpty(IWEquipment);
        // Certified counts only when its list is visible and shows YES.
        card.Certified = IWCertified->Visible && IWCertified->ItemIndex == kYesItem;
        card.Notes = Trim(EncodeString(IWNotes->Text()));
        std::unique_ptr<TClientDataSet> result = save.Write(card);
        RaiseErrorOnFailure(*result);
        return result;
    } catch (const std::exception& ex) {
        // Every failure is rethrown with the writer prefix, so the save reports where it stopped.
        throw EKSMobileException(kWriterError + ex.what());
    }
}

std::string TQuickTimeCardForm::GetHoursText() {
    // In hours mode the typed text is sent as it is.
    if (!fDateTimeControlSetting) return IWHours->Text;
    TDateTime start = 0, end = 0;
    WorkPeriod(start, end);
    // A 510-minute period gives 8.5 hours, formatted as "8.50".
    return FloatToStrF((end - start) * 24, TFloatFormat::ffFixed, 4, 2);
}

}  // namespace ks
