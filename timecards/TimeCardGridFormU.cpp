/*
 * Builds a multi-phase time card page: a header with employee or crew, work and lunch times, stop
 * date and phases, then one grid entry per employee found for that choice. On the first show
 * InitPage loads settings, employees and phases. Create Entry validates the header, enforces the
 * own-card restriction, locks the header, queries the employee or the crew's members and creates
 * one TGridRegion per row, all seeded with the same moments and phases. Entries are created once
 * per page. Save validates every entry, then writes them all in one RunTimeCardSave call, creating
 * the daily report if needed, and a leave timer moves on to the daily report or to a fresh page.
 */
#include "timecards/TimeCardGridFormU.h"

#include <cmath>

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/TimeCardSettings.h"
#include "fieldreports/DailyReportFormU.h"
#include "timecards/QuickTimeCardListingFormU.h"
#include "timecards/TimeCardRecord.h"

namespace ks {

namespace {

// Side in pixels of the square picture DrawPlus fills; its buffer holds side*side*3 bytes, 28*28*3
// = 2352.
constexpr int kButtonPictureSide = 28;

const std::string kSaved = "Record successfully saved";
// Shown when the stop date is empty or later than the day after the work date.
const std::string kStopDateTooLate = "Stop date should only be the next day";
// Shown both when the employee or crew query fails and when it returns no rows.
const std::string kNoEmployeeFound = "No employee found for the selected Employee/Crew";

// Callers may overwrite Css afterwards, as the time rows do to add their own class.
TIWRegion* Row(TIWAppForm& page, const std::string& name, TIWRegion* parent) {
    TIWRegion* region = page.Create<TIWRegion>(name, parent);
    region->Css = "ks-field";
    return region;
}

TIWLabel* Caption(TIWAppForm& page, const std::string& name, TIWRegion* region, const std::string& caption) {
    TIWLabel* label = page.Create<TIWLabel>(name, region);
    label->Caption = caption;
    return label;
}

// Only the tag parameter carries the initial time; Text is not set here, and HeaderMoments parses
// Text.
TIWEdit* TimeEdit(TIWAppForm& page, const std::string& name, TIWRegion* region, const std::string& initial) {
    TIWEdit* edit = page.Create<TIWEdit>(name, region);
    edit->Css = "timepicker";
    edit->Alignment = TAlignment::taCenter;
    edit->ExtraTagParams = "default=" + initial + "\r\nautocomplete=off";
    return edit;
}

// The "Create Entry" button's picture: a white plus on green.
void DrawPlus(TIWImage* image) {
    const int side = kButtonPictureSide;
    std::vector<unsigned char> rgb(static_cast<size_t>(side * side * 3));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // With side 28, side/2 is 14, so the vertical bar covers x 12 to 16 and y 6 to 21:
            // five pixels thick, sixteen long; the horizontal bar is the same turned.
            const bool bar = (std::abs(x - side / 2) <= 2 && y >= 6 && y < side - 6) ||
                             (std::abs(y - side / 2) <= 2 && x >= 6 && x < side - 6);
            // Three bytes per pixel, row after row: x=1, y=1 gives offset (28+1)*3 = 87.
            unsigned char* p = &rgb[static_cast<size_t>((y * side + x) * 3)];
            // Bar pixels are white; the rest get the green background.
            p[0] = bar ? 255 : 46;
            p[1] = bar ? 255 : 125;
            p[2] = bar ? 255 : 50;
        }
    }
    image->SetRGB(side, side, std::move(rgb));
}

}  // namespace

TTimeCardGridForm::TTimeCardGridForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "formListQTC.html";
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    IWWFName = Create<TIWLabel>("IWWFName");
    Region = Create<TIWRegion>("Region");
    Region->Css = "ks-grid-page";

    TIWRegion* rgnReportType = Row(*this, "grdReportType", Region);
    IWReportType = Create<TIWCheckBox>("IWReportType", rgnReportType);
    IWReportType->Caption = "Report by Crew";
    IWReportType->OnAsyncChange = [this](TObject* s, TStringList& p) { IWReportTypeAsyncChange(s, p); };

    TIWRegion* rgnEmployee = Row(*this, "grdEmployee", Region);
    IWLabel1 = Caption(*this, "IWLabel1", rgnEmployee, "Employee/Crew");
    IWEmployee = Create<TIWComboBox>("IWEmployee", rgnEmployee);
    // The combo stays hidden; the visible edit names it in data-list, and isValidEmployee later
    // maps the typed text back to a combo item.
    IWEmployee->NoSelectionText = "";
    IWEmployee->Visible = false;
    IWEmployeeEdit = Create<TIWEdit>("IWEmployeeEdit", rgnEmployee);
    IWEmployeeEdit->Css = "autocomplete";
    IWEmployeeEdit->ExtraTagParams = "data-list=IWEmployee\r\nautocomplete=off";
    ActiveControl = IWEmployeeEdit;

    TIWRegion* rgnWorkDay = Row(*this, "grdWorkDay", Region);
    rgnWorkDay->Css = "ks-field ks-grid-times";
    IWLabel7 = Caption(*this, "IWLabel7", rgnWorkDay, "Work Day");
    IWLabel3 = Caption(*this, "IWLabel3", rgnWorkDay, "Start");
    // Work starts on the work day and stops on the stop-date picker's day (see HeaderMoments).
    IWStartTime = TimeEdit(*this, "IWStartTime", rgnWorkDay, "7 : 00 AM");
    IWLabel4 = Caption(*this, "IWLabel4", rgnWorkDay, "Stop");
    IWEndTime = TimeEdit(*this, "IWEndTime", rgnWorkDay, "12 : 00 PM");

    TIWRegion* rgnLunch = Row(*this, "grdLunch", Region);
    rgnLunch->Css = "ks-field ks-grid-times";
    IWLabel6 = Caption(*this, "IWLabel6", rgnLunch, "Lunch Break");
    IWLabel10 = Caption(*this, "IWLabel10", rgnLunch, "Start");
    IWLunchStartTime = TimeEdit(*this, "IWLunchStartTime", rgnLunch, "12 : 00 PM");
    IWLabel9 = Caption(*this, "IWLabel9", rgnLunch, "Stop");
    IWLunchEndTime = TimeEdit(*this, "IWLunchEndTime", rgnLunch, "12 : 30 PM");

    TIWRegion* rgnStopDate = Row(*this, "grdStopDate", Region);
    IWLabel2 = Caption(*this, "IWLabel2", rgnStopDate, "Stop Date");
    IWStopWorkDate = Create<TTIWDatePicker>("IWStopWorkDate", rgnStopDate);
    IWStopWorkDate->ZIndex = 1001;
    IWStopWorkDate->OnAsyncChange = [this](TObject* s, TStringList& p) { IWStopWorkDateAsyncChange(s, p); };
    // The lunch stop date and its label stay hidden, yet HeaderMoments places both lunch moments
    // on IWStopLunchDate, which InitPage sets to the work day.
    IWLabel5 = Caption(*this, "IWLabel5", rgnStopDate, "Stop Date");
    IWLabel5->Visible = false;
    IWStopLunchDate = Create<TTIWDatePicker>("IWStopLunchDate", rgnStopDate);
    IWStopLunchDate->Visible = false;

    TIWRegion* rgnPhase = Row(*this, "grdPhase", Region);
    lblPhase = Caption(*this, "lblPhase", rgnPhase, "Phase");
    IWPhaseList = Create<TIWListbox>("IWPhaseList", rgnPhase);
    // Several phases may be chosen; ValidateInfo demands at least one, and every chosen one goes
    // to each entry.
    IWPhaseList->MultiSelect = true;
    IWPhaseList->Width = 230;
    IWPhaseList->Height = 48;
    IWPhaseList->RequireSelection = false;
    IWPhaseList->NoSelectionText = "-- No Selection --";

    TIWRegion* rgnCreateEntry = Row(*this, "grdCreateEntry", Region);
    rgnCreateEntry->Css = "ks-field ks-grid-create";
    IWCreateEntryImage = Create<TIWImage>("IWCreateEntryImage", rgnCreateEntry);
    IWCreateEntryImage->Css = "buttonImage";
    IWCreateEntryImage->AltText = "Cond";
    DrawPlus(IWCreateEntryImage);
    IWCreateEntryImage->OnClick = [this](TObject* s) { IWCreateEntryImageClick(s); };
    IWCreateEntryLabel = Caption(*this, "IWCreateEntryLabel", rgnCreateEntry, "Create Entry");

    // Its Height is replaced by OrderGrid once entries exist.
    gridRegion = Create<TIWRegion>("gridRegion", Region);
    gridRegion->Css = "ks-grid-entries";
    gridRegion->Width = 610;
    gridRegion->Height = 113;
    gridRegion->BorderWidth = 1;

    IWSaveRegion = Create<TIWRegion>("IWSaveRegion", Region);
    IWSaveRegion->Css = "ks-buttons";
    // The save buttons appear only while the header is locked, that is after entries were made.
    IWSaveRegion->Visible = false;
    IWSaveNew = Create<TIWButton>("IWSaveNew", IWSaveRegion);
    IWSaveNew->Caption = "Save & New";
    IWSaveNew->OnClick = [this](TObject* s) { IWSaveNewClick(s); };
    IWSave = Create<TIWButton>("IWSave", IWSaveRegion);
    IWSave->Caption = "Save";
    IWSave->OnClick = [this](TObject* s) { IWSaveClick(s); };

    // Captions name their fields; the times say which they are.
    TieCaptions(this);
    NameFieldParts("Work Day", {{IWStartTime, "start"}, {IWEndTime, "stop"}});
    NameFieldParts("Lunch Break", {{IWLunchStartTime, "start"}, {IWLunchEndTime, "stop"}});
    IWCreateEntryImage->AriaLabel = "Create Entry";
    IWEmployee->AriaLabel = "Employee or crew";
}

// Must be called before Show: InitPage reads FJobID and FDate for the caption, phases and stop
// dates.
void TTimeCardGridForm::SetParameters(const std::string& JobID, int ReportID, TDateTime XDate) {
    FJobID = JobID;
    FReportID = ReportID;
    FDate = XDate;
}

// ---------------------------------------------------------------- show

void TTimeCardGridForm::IWAppFormShow(TObject* sender) {
    SetPageTitle("Multi-Phase Time Card", sender);
    // Shown again when the pending listing closes: the header and the
    // entries stay as the user left them.
    if (ShownBefore()) return;
    InitPage();
}

void TTimeCardGridForm::InitPage() {
    // Runs only once per page, on the first show.
    IWWFName->Caption = "Daily Report " + TimeCardDateText(FDate) + " Job: " + FJobID;
    LoadSettings();
    LoadEmployees();
    LoadPhases();
    // floor drops the time of day: a date of 45000.75 becomes 45000.
    IWStopWorkDate->SetDate(std::floor(FDate));
    IWStopLunchDate->SetDate(std::floor(FDate));
}

// Missing settings leave the entry flags as they were; a failure is reported and the page goes on
// loading.
void TTimeCardGridForm::LoadSettings() {
    try {
        if (const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*UserSession()))
            TakeEntrySettings(*settings);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TTimeCardGridForm::LoadEmployees() {
    try {
        LoadEmployeeItems(*UserSession(), IWEmployee);
        // Under the own-card restriction this returns the user's employee number, later used by
        // CreateEntries and LockHeader.
        FOwnEmployeeNumber = LockOwnEmployee(*UserSession(), IWReportType, IWEmployee, IWEmployeeEdit);
        // A single choice is selected at once so the user need not pick it.
        if (IWEmployee->Items.Count() == 1) IWEmployee->ItemIndex = 0;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TTimeCardGridForm::LoadCrews() {
    try {
        // The crew list follows the session's crew filter setting.
        LoadCrewItems(*UserSession(), IWEmployee, UserSession()->FilterCrewListing);
        if (IWEmployee->Items.Count() == 1) IWEmployee->ItemIndex = 0;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TTimeCardGridForm::LoadPhases() {
    // Items, keys and selection flags are all cleared first so a reload never doubles rows or
    // keeps stale selections.
    IWPhaseList->Items.Clear();
    IWPhaseList->ItemKeys.clear();
    IWPhaseList->Selected.clear();
    IWPhaseList->ItemIndex = -1;
    try {
        std::unique_ptr<TClientDataSet> phases = LookupTimeCardPhases(*UserSession(), fJobPhaseLookupSetting, FJobID);
        for (phases->First(); !phases->Eof(); phases->Next()) {
            // Each item reads "phase=description", and the same text serves as its key.
            const std::string item =
                FloatToStr(phases->FieldByName("Phase").AsFloat()) + "=" + phases->FieldByName("Phase_Desc").AsString();
            IWPhaseList->Items.Add(item);
            IWPhaseList->ItemKeys.push_back(item);
        }
        // One flag per item, all unselected, sized after the loop to match the items loaded.
        IWPhaseList->Selected.assign(static_cast<size_t>(IWPhaseList->Items.Count()), false);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// ---------------------------------------------------------------- header events

void TTimeCardGridForm::IWReportTypeAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // Toggling switches the list between crews and employees; the typed text is cleared on both
    // server and browser and the autocomplete choices are rebuilt.
    if (IWReportType->Checked) LoadCrews();
    else LoadEmployees();
    IWEmployeeEdit->Text.clear();
    WebApplication()->AddScript("ClearEmployeeText()");
    WebApplication()->AddScript("FillAutoCompleteOptions();");
}

void TTimeCardGridForm::IWStopWorkDateAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    const TDateTime picked = IWStopWorkDate->Date();
    // A zero date means none was picked; the cap is FDate + 1, so with FDate 45000 a pick of 45002
    // is refused and reset to 45000.
    if (picked == 0 || picked > FDate + 1) {
        WebApplication()->ShowMessage(kStopDateTooLate);
        IWStopWorkDate->SetDate(std::floor(FDate));
    }
}

// The employee or crew is always typed here, whatever the lookup setting.
bool TTimeCardGridForm::isValidEmployee() { return SelectEmployeeEntry(IWEmployee, IWEmployeeEdit, true); }

void TTimeCardGridForm::HeaderMoments(TDateTime& st, TDateTime& et, TDateTime& stLunch, TDateTime& etLunch) const {
    // ParseTimeText may throw on unreadable text; ValidateInfo takes that as blank time fields.
    st = std::floor(FDate) + ParseTimeText(IWStartTime->Text);
    et = IWStopWorkDate->Date() + ParseTimeText(IWEndTime->Text);
    stLunch = IWStopLunchDate->Date() + ParseTimeText(IWLunchStartTime->Text);
    etLunch = IWStopLunchDate->Date() + ParseTimeText(IWLunchEndTime->Text);
}

// Returns all problems as one text; an empty result means the header can make entries.
std::string TTimeCardGridForm::ValidateInfo() {
    TStringList messages;
    bool anyPhase = false;
    for (int i = 0; i < IWPhaseList->Items.Count(); ++i) anyPhase = anyPhase || IWPhaseList->IsSelected(i);
    if (!anyPhase) messages.Add("* Please select at least one Phase from the list\r\n");

    TDateTime st = 0, et = 0, stLunch = 0, etLunch = 0;
    bool readable = true;
    try {
        HeaderMoments(st, et, stLunch, etLunch);
    } catch (const std::exception&) {
        readable = false;
    }
    if (readable) {
        if (st > et) messages.Add("Work end time can not be before start time");
        // Lunch is outside when both its ends lie at or before work start, or both at or after
        // work end.
        auto outside = [&] { return (stLunch <= st && etLunch <= st) || (stLunch >= et && etLunch >= et); };
        if (outside()) {
            // Night work: a lunch after midnight belongs to the next day.
            if (stLunch + 1 < et) stLunch += 1;
            if (etLunch + 1 < et) etLunch += 1;
            if (outside()) messages.Add("Lunch time is not within Work time");
        }
    } else {
        messages.Add("* Time fields can not be blank\r\n");
    }
    // Besides checking, this selects the combo item whose key CreateEntries reads through
    // ItemIndex.
    if (!isValidEmployee()) messages.Add("* Please select a valid Employee/Crew\r\n");
    return messages.Text();
}

// ---------------------------------------------------------------- entries

void TTimeCardGridForm::LockHeader(bool locked) {
    // Every header field is locked together, so the moments and phases the entries were built from
    // cannot change afterwards.
    for (TIWControl* control : std::initializer_list<TIWControl*>{
             IWEmployeeEdit, IWStartTime, IWEndTime, IWLunchStartTime, IWLunchEndTime, IWCreateEntryImage,
             IWCreateEntryLabel, IWReportType, IWPhaseList, IWStopWorkDate, IWStopLunchDate})
        control->Enabled = !locked;
    // A user held to the own card keeps the employee fixed.
    if (!locked && UserSession()->MyTimeCardOnly && FOwnEmployeeNumber > 0) {
        IWEmployeeEdit->Enabled = false;
        IWReportType->Enabled = false;
    }
    // The save buttons show only while the header is locked.
    IWSaveRegion->Visible = locked;
}

void TTimeCardGridForm::IWCreateEntryImageClick(TObject* sender) {
    (void)sender;
    CreateEntries();
}

void TTimeCardGridForm::CreateEntries() {
    // Entries are made once per page.
    if (FEntriesCreated) return;
    const std::string messages = ValidateInfo();
    if (!messages.empty()) {
        WebApplication()->ShowMessage(messages);
        return;
    }
    const bool crew = IWReportType->Checked;
    // The name part of the selected "name=value" item is the employee or crew number.
    const std::string key = IWEmployee->Items.Names(IWEmployee->ItemIndex);
    // A user limited to the own card may not use a crew, must have a known own number, and may
    // choose only that number.
    if (UserSession()->MyTimeCardOnly && (crew || FOwnEmployeeNumber <= 0 || key != IntToStr(FOwnEmployeeNumber))) {
        WebApplication()->ShowMessage(OWN_TIME_CARD_ONLY);
        return;
    }
    // Locked before the query; the failure path below unlocks it again.
    LockHeader(true);

    TStringList phaseList;
    for (int i = 0; i < IWPhaseList->Items.Count(); ++i)
        if (IWPhaseList->IsSelected(i)) phaseList.Add(IWPhaseList->Items[i]);

    std::unique_ptr<TClientDataSet> rows;
    try {
        // A key that is no number throws here and ends as the "no employee" message.
        const int number = StrToInt(key);
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, number);
        // A crew lists its members; an employee yields the one record.
        rows = crew ? UserSession()->ExecuteQuery(
                          params, EXECUTE_PROCEDURE + ksm_CrewMembersRecord_List + "(:userid, :crewnumber);")
                    : UserSession()->ExecuteQuery(
                          params, EXECUTE_PROCEDURE + ksm_GetEmployeeRecord + "(:userid, :employeeID);");
        RaiseErrorOnFailure(*rows);
    } catch (const std::exception& ex) {
        ProcessException(ex);
        rows.reset();
    }
    if (!rows || rows->IsEmpty()) {
        LockHeader(false);
        WebApplication()->ShowMessage(kNoEmployeeFound);
        return;
    }

    TDateTime st = 0, et = 0, stLunch = 0, etLunch = 0;
    HeaderMoments(st, et, stLunch, etLunch);
    // The row count goes to each entry, and Apply All is wired only when there is more than one.
    const int total = rows->RecordCount();
    int p = 0;
    for (rows->First(); !rows->Eof(); rows->Next(), ++p) {
        // Regions are named region0, region1 and so on in query order.
        auto* entry = Create<TGridRegion>("region" + IntToStr(p), gridRegion);
        timeList.push_back(entry);
        entry->SetParameters(FJobID, fUnionCodeEnabled, fDeptCodeEnabled, fStateCodeEnabled, fCompCodeEnabled,
                             fEquipmentEnabled, fCertifiedEnabled, fNotesEnabled, fDateTimeControlSetting,
                             fJobPhaseLookupSetting);
        entry->LoadData(rows->FieldByName("E_NO").AsInteger(), rows->FieldByName("FullName").AsString(), gridRegion,
                        p, std::floor(FDate), st, et, stLunch, etLunch, phaseList, total);
        entry->ValidateHours();
        entry->OnRemove = [this](int index) { RemoveItem(index); };
        if (total > 1)
            entry->IWApplyAllBtn->OnAsyncClick = [this](TObject* s, TStringList& e) { IWApplyAllBtnClick(s, e); };
    }
    // Set only after success, so a failed attempt can be repeated.
    FEntriesCreated = true;
    OrderGrid();
}

// Reindexes and stacks the entries by the first one's height: three entries of height 40 get Top
// 0, 40 and 80 and a grid of 120.
void TTimeCardGridForm::OrderGrid() {
    if (timeList.empty()) return;
    timeList.front()->IWApplyAllBtn->Visible = true;
    // A lone entry can be neither removed nor applied to others.
    if (timeList.size() == 1) {
        timeList.front()->IWRemoveBtn->Visible = false;
        timeList.front()->IWApplyAllBtn->Visible = false;
    }
    for (size_t i = 0; i < timeList.size(); ++i) {
        timeList[i]->SetIndex(static_cast<int>(i));
        timeList[i]->Top = timeList[i]->Height * static_cast<int>(i);
    }
    gridRegion->Height = timeList.front()->Height * static_cast<int>(timeList.size());
}

void TTimeCardGridForm::RemoveItem(int index) {
    // The last entry stays, whatever the browser sends.
    if (timeList.size() <= 1 || index < 0 || index >= static_cast<int>(timeList.size())) return;
    TGridRegion* entry = timeList[static_cast<size_t>(index)];
    timeList.erase(timeList.begin() + index);
    // Columns are freed before the region itself.
    entry->FreeColumns();
    entry->Free();
    OrderGrid();
}

void TTimeCardGridForm::IWApplyAllBtnClick(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // Copies the first entry onto each of the others and checks their hours again.
    for (size_t i = 1; i < timeList.size(); ++i) {
        timeList[i]->Clone(*timeList.front());
        timeList[i]->ValidateHours();
    }
}

// ---------------------------------------------------------------- save

std::string TTimeCardGridForm::ValidateEntry() {
    std::string messages;
    // Each entry's messages are joined in grid order.
    for (TGridRegion* entry : timeList) messages += entry->ValidateEntry();
    return messages;
}

bool TTimeCardGridForm::DoSave() {
    // Nothing to write (no entry was made).
    if (timeList.empty()) return false;
    try {
        const std::string messages = ValidateEntry();
        // Whitespace-only messages count as no problem.
        if (!Trim(messages).empty()) {
            WebApplication()->ShowMessage(messages);
            return false;
        }
    } catch (const std::exception& ex) {
        // An hours text that is no number.
        ProcessException(ex);
        return false;
    }
    return SaveAllEntries();
}

bool TTimeCardGridForm::SaveAllEntries() {
    // A local copy: the report id is updated only after a successful save.
    int pmid = FReportID;
    const bool saved = RunTimeCardSave(*this, [&](TTimeCardSave& save) {
        // Without a report id, one is looked up or created for the job and date inside the same
        // save.
        if (pmid < 1) pmid = GetOrCreateDailyReport(*UserSession(), FJobID, FDate);
        if (pmid < 1)
            throw EKSMobileException("The daily report could not be found or created for job " + FJobID + " on " +
                                     TimeCardDateText(FDate));
        for (TGridRegion* entry : timeList) entry->SaveEntry(save, pmid);
        return true;
    });
    // Only a committed report id is kept: a rolled-back one no longer exists.
    if (saved) FReportID = pmid;
    return saved;
}

void TTimeCardGridForm::IWSaveClick(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(kSaved);
    StartLeaveTimer(false);
}

void TTimeCardGridForm::IWSaveNewClick(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(kSaved);
    StartLeaveTimer(true);
}

// The page leaves in a request of its own, after the alert has shown; until
// then nothing saves twice.
void TTimeCardGridForm::StartLeaveTimer(bool andNew) {
    // Disabled at once, so a second click before the timer fires cannot save again.
    IWSave->Enabled = false;
    IWSaveNew->Enabled = false;
    if (andNew) CreateLeaveTimer("IWTimerSave", [this](TObject* s, TStringList& p) { IWTimerSaveAndNew(s, p); });
    else CreateLeaveTimer("IWTimerSave", [this](TObject* s, TStringList& p) { IWTimerSave(s, p); });
}

void TTimeCardGridForm::IWTimerSave(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    GotoPrevious();
}

void TTimeCardGridForm::IWTimerSaveAndNew(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // The next page keeps the job, date and the report id just saved, so its save writes to the
    // same report.
    Release();
    auto* page = WebApplication()->CreateForm<TTimeCardGridForm>();
    page->SetParameters(FJobID, FReportID, FDate);
    page->Show();
}

void TTimeCardGridForm::GotoPrevious() {
    // Returns to the daily report, whose id the save may have just created.
    Release();
    auto* report = WebApplication()->CreateForm<TDailyReportForm>();
    report->SetParameters(FReportID);
    report->Show();
}

void TTimeCardGridForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        // Words the base page handled leave the entries alone: they live
        // as long as the page.
        if (!FActionHAndled && SignedIn()) {
            const std::string word = Action->Text;
            if (word == ACTION_BACK) {
                GotoPrevious();
            } else if (word == ACTION_TOTALS) {
                // This page is not released, so when the listing closes the show handler returns
                // early and keeps the entries.
                auto* listing = WebApplication()->CreateForm<TQuickTimeCardListingForm>();
                listing->SetParameters(FReportID, fJobPhaseLookupSetting);
                listing->Show();
            }
        }
    } catch (...) {
        // The flag is reset even when the action throws, so it never carries into the next action.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
