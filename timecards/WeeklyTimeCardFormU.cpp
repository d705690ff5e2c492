/*
 * A weekly time card page. Its header picks an employee or a crew and a period of at most seven
 * days, and a grid of rows (job, phase, department, pay code) holds one hours cell per weekday.
 * SetPeriod decides which day columns are open and which date each one stands for in CurrentDates;
 * UpdateTotals keeps the day and week sums and marks which pay codes are required. Saving
 * validates first with ValidateEntry. Then, inside one RunTimeCardSave, it writes a card per
 * filled open cell (one per crew member in crew mode) into the daily report of that job and day,
 * found or created. Save, Save/New and Save/Clone differ only in what the page does after a
 * committed save.
 */
#include "timecards/WeeklyTimeCardFormU.h"

#include <cmath>

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/TimeCardSettings.h"
#include "timecards/QuickTimeCardListingFormU.h"

namespace ks {

namespace {

constexpr int kFirstYear = 1990;
// The item index plus one is the month number, which GetComboDate and SetDateCombos rely on.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// This is indexed by DayOfWeek, 1 for Sunday to 7 for Saturday. Index 0 stays empty so that day
// columns, headings and CurrentDates share the same numbering.
const char* const kDayNames[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// This is the index of "Crew" in the Report By list; "Employee" is index 0.
constexpr int kCrewItem = 1;
// Milliseconds in a day (24 × 60 × 60 × 1000). Dividing a millisecond span by it and truncating
// gives whole days.
constexpr int64_t kMSecsPerDay = 86400000;
// The longest period: the begin and six days after it.
constexpr int kPeriodDays = 6;
// An unset begin date (a day of the year 1899).
constexpr TDateTime kUnsetDate = -1.0;

const std::string kRecorded = "Record successfully recorded";
// This page's own marker list for the write statement, used in place of TIME_CARD_WRITE_MARKERS;
// it ends with a semicolon.
const std::string kWriteMarkers = std::string("( :UserID, :RecID, :PMID, :WorkDate, :E_NO, :Trans_Code, ") +
                                  "  :Hours, :StartTime, :EndTime, :UnionCode, :DeptCode, :Job, " +
                                  "  :Phase, :StateCode, :CompCode, :Equipment, :Certified, :Notes);";

// A selection counts only when ItemIndex points at an existing item; -1 or an index past the end
// means nothing is chosen.
bool HasSelection(const TIWComboBox* combo) { return combo->ItemIndex >= 0 && combo->ItemIndex < combo->Items.Count(); }

// Blanks alone count as empty, so a cell holding only spaces is neither validated, totaled nor
// saved.
bool IsBlank(const TIWEdit* cell) { return Trim(cell->Text).empty(); }

// Four significant digits with two decimals: "0.00", "7.50", "123.50".
std::string HoursText(double hours) { return FloatToStrF(hours, TFloatFormat::ffFixed, 4, 2); }

TIWLabel* Caption(TIWAppForm& page, const std::string& name, TIWRegion* region, const std::string& caption,
                  const std::string& css = "") {
    TIWLabel* label = page.Create<TIWLabel>(name, region);
    label->Caption = caption;
    label->Css = css;
    return label;
}

TIWComboBox* DateCombo(TIWAppForm& page, const std::string& name, TIWRegion* region, TIWAsyncEvent onChange) {
    TIWComboBox* combo = page.Create<TIWComboBox>(name, region);
    combo->OnAsyncChange = std::move(onChange);
    return combo;
}

}  // namespace

TWeeklyTimeCardForm::TWeeklyTimeCardForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "formListQTC.html";
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    Region = Create<TIWRegion>("Region");
    Region->Css = "ks-weekly";

    TIWRegion* reportBy = Create<TIWRegion>("rgnWeekReportBy", Region);
    reportBy->Css = "ks-field";
    IWLabel15 = Caption(*this, "IWLabel15", reportBy, "Report By");
    ReportTypeCB = Create<TIWComboBox>("ReportTypeCB", reportBy);
    ReportTypeCB->Items.Add("Employee");
    ReportTypeCB->Items.Add("Crew");
    // The page starts in Employee mode, which is what LoadEmployees fills the list for.
    ReportTypeCB->ItemIndex = 0;
    ReportTypeCB->OnAsyncChange = [this](TObject* s, TStringList& p) { ReportTypeCBAsyncChange(s, p); };

    TIWRegion* employee = Create<TIWRegion>("rgnWeekEmployee", Region);
    employee->Css = "ks-field";
    IWLabel1 = Caption(*this, "IWLabel1", employee, "Employee/Crew");
    IWEmployee = Create<TIWComboBox>("IWEmployee", employee);
    // ShowEmployeeEntry decides which of the list and the typed entry is visible, once the
    // settings have been read.
    IWEmployee->Visible = false;
    IWEmployee->NoSelectionText = "";
    IWEmployeeEdit = Create<TIWEdit>("IWEmployeeEdit", employee);
    IWEmployeeEdit->Css = "autocomplete";
    IWEmployeeEdit->ExtraTagParams = "data-list=IWEmployee\r\nautocomplete=off";

    const TIWAsyncEvent beginChanged = [this](TObject* s, TStringList& p) { SCBAsyncChange(s, p); };
    const TIWAsyncEvent endChanged = [this](TObject* s, TStringList& p) { ECBAsyncChange(s, p); };
    TIWRegion* begin = Create<TIWRegion>("rgnBegin", Region);
    begin->Css = "ks-field";
    IWLabel22 = Caption(*this, "IWLabel22", begin, "Period begining");
    SMonthCB = DateCombo(*this, "SMonthCB", begin, beginChanged);
    SDayCB = DateCombo(*this, "SDayCB", begin, beginChanged);
    SYearCB = DateCombo(*this, "SYearCB", begin, beginChanged);
    TIWRegion* end = Create<TIWRegion>("rgnEnd", Region);
    end->Css = "ks-field";
    IWLabel23 = Caption(*this, "IWLabel23", end, "Ending");
    EMonthCB = DateCombo(*this, "EMonthCB", end, endChanged);
    EDayCB = DateCombo(*this, "EDayCB", end, endChanged);
    EyearCB = DateCombo(*this, "EyearCB", end, endChanged);
    for (TIWComboBox* combo : {SMonthCB, EMonthCB}) {
        for (const char* month : kMonths) combo->Items.Add(month);
        // This value is only a starting point; SetPeriod overwrites both month pickers before the
        // page is first shown.
        combo->ItemIndex = 1;
    }
    for (TIWComboBox* combo : {SDayCB, EDayCB}) {
        for (int day = 1; day <= 31; ++day) combo->Items.Add(IntToStr(day));
        combo->ItemIndex = 0;
    }

    IWLabel8 = Caption(*this, "IWLabel8", Region, "Total Hours: 0.00", "ks-week-total");

    // The grid: headings, day dates, eight rows, day totals.
    TIWRegion* grid = Create<TIWRegion>("rgnGrid", Region);
    grid->Css = "ks-week-grid";
    IWLabel5 = Caption(*this, "IWLabel5", grid, "Job", "ks-wk-head ks-wk-after-sel");
    IWLabel4 = Caption(*this, "IWLabel4", grid, "Phase", "ks-wk-head");
    Dep = Caption(*this, "Dep", grid, "Dep", "ks-wk-head");
    IWLabel2 = Caption(*this, "IWLabel2", grid, "Pay", "ks-wk-head");
    const char* const dayHeadings[] = {"", "IWLabel3", "IWLabel6", "IWLabel7", "IWLabel9",
                                       "IWLabel10", "IWLabel11", "IWLabel12"};
    for (int d = 1; d <= kDays; ++d) Caption(*this, dayHeadings[d], grid, kDayNames[d], "ks-wk-head ks-wk-day");
    // fdates holds the date caption of each day column; SetPeriod fills them.
    for (int d = 1; d <= kDays; ++d)
        fdates[d] = Caption(*this, "IWdd" + IntToStr(d), grid, "0", d == 1 ? "ks-wk-date ks-wk-first-day" : "ks-wk-date");

    const TIWAsyncEvent jobChanged = [this](TObject* s, TStringList& p) { EquipmentAsyncChange(s, p); };
    const TIWAsyncEvent hoursChanged = [this](TObject* s, TStringList& p) { HoursAsyncChange(s, p); };
    // Rows and day columns are numbered from 1, so a column's index is its DayOfWeek; element 0 of
    // each per-row array is never created.
    for (int r = 1; r <= kRows; ++r) {
        const std::string row = IntToStr(r);
        FSel[r] = Create<TIWCheckBox>("IWSel" + row, grid);
        // The row number stored in Tag is how the shared change handlers find the row of the
        // control that fired.
        FSel[r]->Tag = r;
        FSel[r]->Css = "ks-wk-sel";
        FJob[r] = Create<TIWComboBox>("IWEquipment" + row, grid);
        FJob[r]->Tag = r;
        FJob[r]->OnAsyncChange = jobChanged;
        FPhase[r] = Create<TIWComboBox>("IWPhase" + row, grid);
        FDep[r] = Create<TIWComboBox>("IWDep" + row, grid);
        FTransCode[r] = Create<TIWComboBox>("IWTransCode" + row, grid);
        // The pay code starts optional; UpdateTotals makes it required only on rows that have
        // typed hours.
        FTransCode[r]->RequireSelection = false;
        FTransCode[r]->NoSelectionText = "";
        FTransCode[r]->FriendlyName = "Trans Code";
        // Each row names the day above each of its cells, as the cell's
        // caption, so that the day is in sight wherever the row stands.
        std::array<TIWLabel*, kDays + 1> days{};
        for (int d = 1; d <= kDays; ++d)
            days[d] = Caption(*this, "IWDay" + row + IntToStr(d), grid, kDayNames[d],
                              d == 1 ? "ks-wk-rowday ks-wk-first-day" : "ks-wk-rowday");
        for (int d = 1; d <= kDays; ++d) {
            TIWEdit* cell = Create<TIWEdit>("IWHours" + row + IntToStr(d), grid);
            days[d]->FocusControl = cell;
            cell->Tag = r;
            cell->Css = "realPositive ks-wk-cell";
            // The row's job and phase describe the cell; the browser keeps
            // them in sight with the cell while it is typed into.
            cell->ExtraTagParams = "aria-label=" + std::string(kDayNames[d]) + " row " + row +
                                   "\r\naria-describedby=IWEquipment" + row + " IWPhase" + row;
            cell->OnAsyncChange = hoursChanged;
            FHours[r][d] = cell;
        }
    }

    const char* const totalDayNames[] = {"", "IWLabel13", "IWLabel14", "IWLabel16", "IWLabel17",
                                         "IWLabel18", "IWLabel19", "IWLabel20"};
    for (int d = 1; d <= kDays; ++d)
        Caption(*this, totalDayNames[d], grid, kDayNames[d], d == 1 ? "ks-wk-head ks-wk-first-day" : "ks-wk-head");
    IWLabel21 = Caption(*this, "IWLabel21", grid, "Totals", "ks-wk-totals");
    for (int d = 1; d <= kDays; ++d)
        ftots[d] = Caption(*this, "thl" + IntToStr(d), grid, "0", d == 1 ? "ks-wk-sum ks-wk-first-day" : "ks-wk-sum");

    TIWRegion* rowTools = Create<TIWRegion>("rgnRowTools", Region);
    rowTools->Css = "ks-week-tools";
    DuplicateBtn = Create<TIWButton>("DuplicateBtn", rowTools);
    DuplicateBtn->Caption = "Duplicate";
    DuplicateBtn->Css = "ks-secondary";
    DuplicateBtn->OnClick = [this](TObject* s) { DuplicateBtnClick(s); };
    DeleteBtn = Create<TIWButton>("DeleteBtn", rowTools);
    DeleteBtn->Caption = "Delete";
    DeleteBtn->Css = "ks-secondary";
    DeleteBtn->OnClick = [this](TObject* s) { DeleteBtnClick(s); };

    TIWRegion* buttons = Create<TIWRegion>("rgnButtons", Region);
    buttons->Css = "ks-buttons";
    SaveBtn = Create<TIWButton>("SaveBtn", buttons);
    SaveBtn->Caption = "Save";
    SaveBtn->OnClick = [this](TObject* s) { SaveBtnClick(s); };
    SaveAndNewBtn = Create<TIWButton>("SaveAndNewBtn", buttons);
    SaveAndNewBtn->Caption = "Save/New";
    SaveAndNewBtn->OnClick = [this](TObject* s) { SaveAndNewBtnClick(s); };
    CloneAndSaveBtn = Create<TIWButton>("CloneAndSaveBtn", buttons);
    CloneAndSaveBtn->Caption = "Save/Clone";
    CloneAndSaveBtn->OnClick = [this](TObject* s) { CloneAndSaveBtnClick(s); };
    DoneBtn = Create<TIWButton>("DoneBtn", buttons);
    DoneBtn->Caption = "Done";
    DoneBtn->Visible = false;
    DoneBtn->OnClick = [this](TObject* s) { DoneBtnClick(s); };

    // The timer is created disabled. A successful Save enables it, and its event leaves for the
    // main menu.
    IWTimerSave =
        CreateLeaveTimer("IWTimerSave", [this](TObject* s, TStringList& p) { IWTimerSaveAsyncTimer(s, p); }, false);

    // Captions name their fields; the rows' fields say their row.
    TieCaptions(this);
    IWEmployeeEdit->AriaLabel = "Employee or crew";
    IWEmployee->AriaLabel = "Employee or crew";
    NameFieldParts("Period beginning", {{SMonthCB, "month"}, {SDayCB, "day"}, {SYearCB, "year"}});
    NameFieldParts("Period ending", {{EMonthCB, "month"}, {EDayCB, "day"}, {EyearCB, "year"}});
    for (int r = 1; r <= kRows; ++r) {
        const std::string ofRow = ", row " + IntToStr(r);
        FSel[r]->AriaLabel = "Select row " + IntToStr(r);
        FJob[r]->AriaLabel = "Job" + ofRow;
        FPhase[r]->AriaLabel = "Phase" + ofRow;
        FDep[r]->AriaLabel = "Department" + ofRow;
        FTransCode[r]->AriaLabel = "Pay" + ofRow;
    }
}

// ---------------------------------------------------------------- show

void TWeeklyTimeCardForm::IWAppFormShow(TObject* sender) {
    SetPageTitle("Weekly Time Card", sender);
    // Shown again when a page opened over it closes: the entries stay.
    if (ShownBefore()) return;
    InitPage();
    // The year pickers are filled after InitPage has set the period, so the period is written to
    // the date pickers again once their year items exist.
    FillYearCombos();
}

void TWeeklyTimeCardForm::InitPage() {
    try {
        if (const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*UserSession())) {
            FJobPhaseLookupSetting = settings->JobPhaseLookupSetting;
            FIsPhaseRequired = settings->PhaseRequired;
            fLookUpFieldFormat = settings->DFRJobLookupFormat;
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
    LoadEmployees();
    ShowEmployeeEntry();
    LoadTransCodes();
    LoadJobs();
    LoadDepartments();
    // Passing kUnsetDate as the begin makes SetPeriod take the seven days ending now.
    SetPeriod(true, kUnsetDate, Now());
    UpdateTotals();
    SetTabOrder();
}

void TWeeklyTimeCardForm::ShowEmployeeEntry() {
    // A non-zero DFRJobLookupFormat shows the typed entry, and 0 shows the plain list.
    // isValidEmployee reads the same setting to decide which of the two names the employee.
    IWEmployeeEdit->Visible = fLookUpFieldFormat != 0;
    IWEmployee->Visible = fLookUpFieldFormat == 0;
}

// ---------------------------------------------------------------- lists

void TWeeklyTimeCardForm::LoadEmployees() {
    try {
        LoadEmployeeItems(*UserSession(), IWEmployee);
        // FMyE_No keeps the own number (0 when there is none or the user is not limited) for the
        // save's own-card check.
        FMyE_No = LockOwnEmployee(*UserSession(), ReportTypeCB, IWEmployee, IWEmployeeEdit);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWeeklyTimeCardForm::LoadCrews() {
    try {
        LoadCrewItems(*UserSession(), IWEmployee, false);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWeeklyTimeCardForm::LoadTransCodes() {
    try {
        // Row controls start at index 1, so element 0 is left out of the lists passed on.
        LoadTransCodeRows(*UserSession(), {FTransCode.begin() + 1, FTransCode.end()});
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWeeklyTimeCardForm::LoadJobs() {
    for (int r = 1; r <= kRows; ++r) {
        FJob[r]->Items.Clear();
        FJob[r]->ItemIndex = -1;
    }
    try {
        TSQLParams params(1);
        params.Add(0, UserSession()->UserID);
        JobsCDS = UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetActiveJob_Lookup + "( :userid);");
        for (JobsCDS->First(); !JobsCDS->Eof(); JobsCDS->Next())
            FJob[1]->Items.Add(JobsCDS->FieldByName(col_Job).AsString() + "=" +
                               JobsCDS->FieldByName(col_Job_Desc).AsString());
        // Row 1 gets the query result and every other row gets a copy of its items. The same job
        // therefore sits at the same index in every row, which CopyRow relies on.
        for (int r = 2; r <= kRows; ++r) CopyThroughStream(FJob[1]->Items, FJob[r]->Items);
        JobsCDS->First();
        // Only row 1's phase list is loaded, with the first job's phases. Other rows get phases
        // when their job changes or a row is copied into them. An empty job list loads phases for
        // an empty job key.
        LoadRowPhases(JobsCDS->IsEmpty() ? std::string() : JobsCDS->FieldByName(col_Job).AsString(), 1);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWeeklyTimeCardForm::LoadDepartments() {
    for (int r = 1; r <= kRows; ++r) {
        FDep[r]->Items.Clear();
        FDep[r]->ItemIndex = -1;
    }
    try {
        TSQLParams params(1);
        params.Add(0, UserSession()->UserID);
        std::unique_ptr<TClientDataSet> departments =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetDepartmentCodes_Lookup + "( :userid);");
        for (departments->First(); !departments->Eof(); departments->Next())
            FDep[1]->Items.Add(departments->FieldByName(col_DEPT_CODE).AsString() + "=" +
                               departments->FieldByName(col_DEPT_DESC).AsString());
        // The department lists are copied from row 1, like the jobs, so an index means the same
        // department in every row.
        for (int r = 2; r <= kRows; ++r) CopyThroughStream(FDep[1]->Items, FDep[r]->Items);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWeeklyTimeCardForm::LoadRowPhases(const std::string& job, int row) {
    TIWComboBox* phases = FPhase[row];
    phases->Items.Clear();
    try {
        std::unique_ptr<TClientDataSet> result = LookupTimeCardPhases(*UserSession(), FJobPhaseLookupSetting, job);
        for (result->First(); !result->Eof(); result->Next())
            phases->Items.Add(result->FieldByName(col_Phase).AsString() + "=" +
                              result->FieldByName(col_Phase_Desc).AsString());
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// An empty key becomes "0", the value sent for a job, phase, department or pay code when nothing
// is chosen.
std::string TWeeklyTimeCardForm::GetComboKey(const TIWComboBox* combo) {
    const std::string key = SelectedKeyOrZero(combo);
    return key.empty() ? "0" : key;
}

// ---------------------------------------------------------------- events

void TWeeklyTimeCardForm::ReportTypeCBAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // Emptied first: the own entry of a user limited to it is filled in again.
    IWEmployeeEdit->Text.clear();
    // The label names the mode and the list is refilled with crews or employees. Loading employees
    // also locks the own entry again for a limited user.
    if (CrewChosen()) {
        IWLabel1->Caption = "Crews";
        LoadCrews();
    } else {
        IWLabel1->Caption = "Employees";
        LoadEmployees();
    }
    ShowEmployeeEntry();
    // The browser-side entry is cleared and its suggestions are rebuilt from the refilled list.
    WebApplication()->AddScript("ClearEmployeeText()");
    WebApplication()->AddScript("FillAutoCompleteOptions();");
}

void TWeeklyTimeCardForm::EquipmentAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)eventParams;
    // The job list's Tag gives the row. This handler is attached only to the job lists, whose
    // controls are named IWEquipment plus the row number.
    const int row = dynamic_cast<TIWControl*>(sender)->Tag;
    LoadRowPhases(GetComboKey(FJob[row]), row);
    // A phase of the previous job was never chosen for this one.
    FPhase[row]->ItemIndex = -1;
}

void TWeeklyTimeCardForm::HoursAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)eventParams;
    const auto* cell = dynamic_cast<TIWEdit*>(sender);
    // The row's pay code is marked from this cell, and UpdateTotals then recomputes every row's
    // mark from all of its cells.
    FTransCode[cell->Tag]->Required = !IsBlank(cell);
    UpdateTotals();
}

void TWeeklyTimeCardForm::SCBAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // Forward is true here: a change of the begin keeps the begin and moves the end when the
    // period is too long.
    ChangePeriod(true);
}

void TWeeklyTimeCardForm::ECBAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // Forward is false here: a change of the end keeps the end and moves the begin when the period
    // is too long.
    ChangePeriod(false);
}

void TWeeklyTimeCardForm::ChangePeriod(bool Forward) {
    TDateTime begin = 0, end = 0;
    // Both dates are read before anything changes, so an unreadable year or month (EConvertError)
    // leaves the period, cells and totals untouched.
    try {
        begin = GetComboDate(SYearCB, SMonthCB, SDayCB);
        end = GetComboDate(EyearCB, EMonthCB, EDayCB);
    } catch (const EConvertError&) {
        // Pickers that make no date show again the period the cells hold.
        SetDateCombos(SYearCB, SMonthCB, SDayCB, FBeginDate);
        SetDateCombos(EyearCB, EMonthCB, EDayCB, FEndDate);
        return;
    }
    SetPeriod(Forward, begin, end);
    UpdateTotals();
}

void TWeeklyTimeCardForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            const std::string word = Action->Text;
            if (word == ACTION_BACK) {
                GotoMainMenu();
            } else if (word == ACTION_TOTALS) {
                // Over this page: its back link returns to the week as it was.
                WebApplication()->CreateForm<TQuickTimeCardListingForm>()->Show();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

// ---------------------------------------------------------------- the period

TDateTime TWeeklyTimeCardForm::GetComboDate(const TIWComboBox* yearCB, const TIWComboBox* monthCB,
                                            const TIWComboBox* dayCB) {
    // StrToInt raises EConvertError on a year text that is not a number, and ChangePeriod catches
    // it.
    const int year = StrToInt(yearCB->Text());
    const int month = monthCB->ItemIndex + 1;
    TDateTime date = 0;
    // Example: February with day 31 fails TryEncodeDate and gives the end of February's last day,
    // a time just before midnight.
    if (TryEncodeDate(year, month, dayCB->ItemIndex + 1, date)) return date;
    // A day the month does not have: the end of its last day.
    return EndOfTheMonth(EncodeDate(year, month, 1));
}

void TWeeklyTimeCardForm::SetDateCombos(TIWComboBox* yearCB, TIWComboBox* monthCB, TIWComboBox* dayCB,
                                        TDateTime date) {
    int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);
    SelectYearItem(yearCB, year);
    // Day and month are set by index, where item 0 is day 1 and January respectively.
    dayCB->ItemIndex = day - 1;
    monthCB->ItemIndex = month - 1;
}

// Examples: an unset begin with an end on a Wednesday gives the Thursday before through that
// Wednesday. Begin 1 March and end 10 March span nine days: with Forward the period becomes 1 to 7
// March, otherwise 4 to 10 March. An end before the begin is handled the same way.
void TWeeklyTimeCardForm::SetPeriod(bool Forward, TDateTime BeginDate, TDateTime EndDate) {
    int year = 0, month = 0, day = 0;
    DecodeDate(BeginDate, year, month, day);
    // A year before 1900 marks an unset begin, such as kUnsetDate.
    if (year < 1900) BeginDate = IncDay(EndDate, -kPeriodDays);
    if (BeginDate > EndDate || MillisecondsBetween(BeginDate, EndDate) / kMSecsPerDay > kPeriodDays) {
        if (Forward) EndDate = IncDay(BeginDate, kPeriodDays);
        else BeginDate = IncDay(EndDate, -kPeriodDays);
    }
    // FBeginDate and FEndDate are what ChangePeriod restores the pickers to when they make no
    // date.
    FBeginDate = BeginDate;
    FEndDate = EndDate;
    SetDateCombos(SYearCB, SMonthCB, SDayCB, BeginDate);
    SetDateCombos(EyearCB, EMonthCB, EDayCB, EndDate);

    // Every cell is closed and every day total is blanked first; the loop below opens only the
    // columns inside the period.
    for (int d = 1; d <= kDays; ++d) {
        for (int r = 1; r <= kRows; ++r) FHours[r][d]->Enabled = false;
        ftots[d]->Caption.clear();
    }
    const int64_t days = MillisecondsBetween(BeginDate, EndDate) / kMSecsPerDay;
    for (int step = 0; step <= days; ++step) {
        const TDateTime date = IncDay(BeginDate, step);
        // Each date goes to the column of its weekday, so a period starting on a Wednesday fills
        // the Wednesday column first. At most seven steps (0 to 6) means no column is used twice.
        const int d = DayOfWeek(date);
        // CurrentDates keeps the date the save writes for this column, including any time of day
        // it carries.
        CurrentDates[d] = date;
        DecodeDate(date, year, month, day);
        fdates[d]->Caption = IntToStr(month) + "/" + IntToStr(day);
        for (int r = 1; r <= kRows; ++r) FHours[r][d]->Enabled = true;
    }
    // Cells of days outside the period lose their text, so hours typed there are neither totaled
    // nor saved.
    for (int d = 1; d <= kDays; ++d)
        for (int r = 1; r <= kRows; ++r)
            if (!FHours[r][d]->Enabled) FHours[r][d]->Text.clear();
}

void TWeeklyTimeCardForm::FillYearCombos() {
    for (TIWComboBox* combo : {SYearCB, EyearCB}) FillYearItems(combo, kFirstYear);
    // Each picker shows its own date's year: early in January the period
    // begins in the year before.
    SetDateCombos(SYearCB, SMonthCB, SDayCB, FBeginDate);
    SetDateCombos(EyearCB, EMonthCB, EDayCB, FEndDate);
}

void TWeeklyTimeCardForm::UpdateTotals() {
    try {
        // Every pay code is made optional first, then required again for each row with any
        // non-blank cell, whether or not it holds a number.
        for (int r = 1; r <= kRows; ++r) FTransCode[r]->Required = false;
        double total = 0;
        for (int d = 1; d <= kDays; ++d) {
            double sum = 0;
            for (int r = 1; r <= kRows; ++r) {
                const TIWEdit* cell = FHours[r][d];
                if (IsBlank(cell)) continue;
                double hours = 0;
                // Text that is not a number still marks the row but adds nothing to the sums;
                // ValidateEntry reports it at save time.
                if (TryStrToFloat(cell->Text, hours)) sum += hours;
                FTransCode[r]->Required = true;
            }
            // Example: 8 and 7.5 on Monday in two rows show "15.50" under Monday.
            ftots[d]->Caption = HoursText(sum);
            total += sum;
        }
        IWLabel8->Caption = "Total Hours: " + HoursText(total);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// ---------------------------------------------------------------- row tools

void TWeeklyTimeCardForm::ClearRow(int row) {
    FSel[row]->Checked = false;
    FTransCode[row]->ItemIndex = -1;
    FJob[row]->ItemIndex = -1;
    FDep[row]->ItemIndex = -1;
    // Phase items are cleared as well, since they belong to the row's job, which is unset here.
    FPhase[row]->Items.Clear();
    FPhase[row]->ItemIndex = -1;
    for (int d = 1; d <= kDays; ++d) FHours[row][d]->Text.clear();
    FTransCode[row]->Required = false;
}

int TWeeklyTimeCardForm::FindEmptyRow(int source) {
    for (int r = 1; r <= kRows; ++r) {
        // A row counts as empty only when no job, phase or department is chosen and no hours are
        // typed; its pay code is not checked. The source row itself is never a target.
        if (r == source || HasSelection(FJob[r]) || HasSelection(FPhase[r]) || HasSelection(FDep[r])) continue;
        bool blank = true;
        for (int d = 1; d <= kDays && blank; ++d) blank = IsBlank(FHours[r][d]);
        if (blank) return r;
    }
    // 0 means there is no empty row, and DuplicateBtnClick then skips that copy.
    return 0;
}

void TWeeklyTimeCardForm::CopyRow(int target, int source) {
    // The copy is unchecked so that DuplicateBtnClick, reaching it later in its loop, does not
    // copy it again.
    FSel[target]->Checked = false;
    FTransCode[target]->ItemIndex = FTransCode[source]->ItemIndex;
    FDep[target]->ItemIndex = FDep[source]->ItemIndex;
    FJob[target]->ItemIndex = FJob[source]->ItemIndex;
    // Phases are loaded for the copied job before the phase index is set, because that index
    // refers to the job's phase list, which comes from the same lookup as the source row's.
    LoadRowPhases(GetComboKey(FJob[target]), target);
    FPhase[target]->ItemIndex = FPhase[source]->ItemIndex;
    for (int d = 1; d <= kDays; ++d) FHours[target][d]->Text = FHours[source][d]->Text;
    FTransCode[target]->Required = FTransCode[source]->Required;
}

void TWeeklyTimeCardForm::DuplicateBtnClick(TObject* sender) {
    (void)sender;
    for (int r = 1; r <= kRows; ++r) {
        if (!FSel[r]->Checked) continue;
        // Each checked row is copied into the first empty row other than itself. A row filled by
        // an earlier copy is no longer empty, so successive copies land in different rows until
        // none are left.
        const int empty = FindEmptyRow(r);
        if (empty > 0) CopyRow(empty, r);
    }
    for (int r = 1; r <= kRows; ++r) FSel[r]->Checked = false;
    UpdateTotals();
}

void TWeeklyTimeCardForm::DeleteBtnClick(TObject* sender) {
    (void)sender;
    for (int r = 1; r <= kRows; ++r)
        if (FSel[r]->Checked) ClearRow(r);
    UpdateTotals();
}

void TWeeklyTimeCardForm::DoneBtnClick(TObject* sender) { (void)sender; }

void TWeeklyTimeCardForm::SetTabOrder() {
    // Tab order runs through the date pickers, Report By and the employee list, then through each
    // row's controls from left to right and its cells by day.
    TIWControl* const header[] = {SMonthCB, SDayCB, SYearCB, EMonthCB, EDayCB, EyearCB, ReportTypeCB, IWEmployee};
    int tab = 0;
    for (TIWControl* control : header) control->TabOrder = tab++;
    for (int r = 1; r <= kRows; ++r) {
        for (TIWControl* control : {static_cast<TIWControl*>(FSel[r]), static_cast<TIWControl*>(FJob[r]),
                                    static_cast<TIWControl*>(FPhase[r]), static_cast<TIWControl*>(FDep[r]),
                                    static_cast<TIWControl*>(FTransCode[r])})
            control->TabOrder = tab++;
        for (int d = 1; d <= kDays; ++d) FHours[r][d]->TabOrder = tab++;
    }
}

// ---------------------------------------------------------------- save

void TWeeklyTimeCardForm::SaveBtnClick(TObject* sender) {
    (void)sender;
    // A failed validation or save returns here with the entries untouched and the buttons still
    // enabled.
    if (!DoSave()) return;
    WebApplication()->ShowMessage(kRecorded);
    // Nothing saves the week a second time before the page leaves.
    SaveBtn->Enabled = false;
    SaveAndNewBtn->Enabled = false;
    CloneAndSaveBtn->Enabled = false;
    // The leave timer then takes the page to the main menu.
    IWTimerSave->Enabled = true;
}

void TWeeklyTimeCardForm::IWTimerSaveAsyncTimer(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    GotoMainMenu();
}

void TWeeklyTimeCardForm::SaveAndNewBtnClick(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(kRecorded);
    // Save/New empties every row and starts again on the seven days ending now; Report By and the
    // chosen employee stay as they are.
    for (int r = 1; r <= kRows; ++r) ClearRow(r);
    SetPeriod(true, kUnsetDate, Now());
    UpdateTotals();
    MarkFieldsUnchanged();
}

void TWeeklyTimeCardForm::CloneAndSaveBtnClick(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(kRecorded);
    // The whole change of "Report By": the list holds employees again.
    ReportTypeCB->ItemIndex = 0;
    TStringList noParams;
    // Calling the handler directly refills the list with employees and empties the typed entry,
    // while the rows and the period stay for the next person.
    ReportTypeCBAsyncChange(ReportTypeCB, noParams);
    MarkFieldsUnchanged();
}

bool TWeeklyTimeCardForm::DoSave() {
    const std::string msg = ValidateEntry();
    // Nothing is written when any message was collected; the messages of all rows are shown
    // together.
    if (!msg.empty()) {
        WebApplication()->ShowMessage(msg);
        return false;
    }
    return SaveAllEntries();
}

std::string TWeeklyTimeCardForm::ValidateEntry() {
    std::string msg;
    for (int r = 1; r <= kRows; ++r) {
        const std::string row = IntToStr(r);
        double sum = 0;
        bool filled = false, negative = false;
        std::string outOfRange;
        for (int d = 1; d <= kDays; ++d) {
            const TIWEdit* cell = FHours[r][d];
            // Closed and blank cells are skipped, just as the save skips them.
            if (!cell->Enabled || IsBlank(cell)) continue;
            filled = true;
            double hours = 0;
            // Example: "8" adds 8; "-2" adds -2 and flags the row as negative; "30" or "abc" add
            // an out-of-range line naming the day and its date.
            if (TryCardHours(cell->Text, hours)) {
                sum += hours;
            } else if (TryStrToFloat(cell->Text, hours) && hours < 0) {
                sum += hours;
                negative = true;
            } else {
                outOfRange += CardHoursMessage("Hours for row " + row + " on " + kDayNames[d] + " " +
                                               fdates[d]->Caption) + "\r\n";
            }
        }
        // A card needs the daily report of its job.
        if (filled && !HasSelection(FJob[r])) msg += "You must supply a Job value for row " + row + "\r\n";
        if (negative) msg += "Hours can not be negative for row " + row + "\r\n";
        msg += outOfRange;
        // Phase and pay are required only when the row's hours add up to more than 0; a row of
        // zeros needs only a job.
        if (sum > 0) {
            // The phase is required only with FIsPhaseRequired set and a job chosen, since the
            // phase list depends on the job.
            if (HasSelection(FJob[r]) && FIsPhaseRequired && !HasSelection(FPhase[r]))
                msg += "You must supply a Phase value for row " + row + "\r\n";
            if (!HasSelection(FTransCode[r])) msg += "You must supply a Pay value for row " + row + "\r\n";
        }
    }
    if (!isValidEmployee()) msg += "Please select the Employee/Crew\r\n";
    return msg;
}

bool TWeeklyTimeCardForm::isValidEmployee() {
    // The same setting that chose the visible control decides whether the typed text or the list
    // selection names the employee.
    return SelectEmployeeEntry(IWEmployee, IWEmployeeEdit, fLookUpFieldFormat != 0);
}

bool TWeeklyTimeCardForm::CrewChosen() const { return ReportTypeCB->ItemIndex == kCrewItem; }

bool TWeeklyTimeCardForm::SaveAllEntries() {
    return RunTimeCardSave(*this, [&](TTimeCardSave& save) {
        // The chosen item's key is the employee number, or in crew mode the crew number that is
        // passed to the member list.
        const std::string employee = ItemKey(IWEmployee->Text());
        // A user limited to the own time card records no crew and no one else.
        if (UserSession()->MyTimeCardOnly && (CrewChosen() || FMyE_No <= 0 || employee != IntToStr(FMyE_No)))
            throw EKSMobileException(OWN_TIME_CARD_ONLY);
        // Rows and days are walked in order, writing one card per open, non-blank cell. Any throw
        // rolls back every write of this save, so the week is stored whole or not at all.
        for (int r = 1; r <= kRows; ++r) {
            for (int d = 1; d <= kDays; ++d) {
                const TIWEdit* cell = FHours[r][d];
                if (!cell->Enabled || IsBlank(cell)) continue;
                TTimeCardRecord card;
                card.UserID = UserSession()->UserID;
                // RecID 0 means every save adds new cards; nothing here rewrites an earlier card.
                card.RecID = 0;
                card.WorkDate = CurrentDates[d];
                card.StartTime = CurrentDates[d];
                // The end is the start plus the hours as a fraction of a day, so 7.5 hours ends
                // 0.3125 days later. The text has already passed TryCardHours in ValidateEntry.
                card.EndTime = card.StartTime + StrToFloat(cell->Text) / 24;
                card.Job = GetComboKey(FJob[r]);
                card.Trans_Code = GetComboKey(FTransCode[r]);
                card.Hours = cell->Text;
                // Union 0, state -1 and certified true are the same for every weekly card.
                card.UnionCode = 0;
                card.DeptCode = GetComboKey(FDep[r]);
                card.Phase = GetComboKey(FPhase[r]);
                card.StateCode = -1;
                card.Certified = true;
                auto write = [&](const std::string& eno) {
                    card.E_NO = eno;
                    // The report is found or created per card, from the row's job and the column's
                    // date, so cards of one row can go to different daily reports.
                    card.PMID = GetOrCreateDailyReport(card.Job, card.StartTime);
                    std::unique_ptr<TClientDataSet> result = save.Write(card, kWriteMarkers);
                    RaiseErrorOnFailure(*result);
                };
                if (!CrewChosen()) {
                    write(employee);
                    continue;
                }
                // For a crew, the member list is queried again for every cell, and each member
                // gets an identical card under their own E_NO.
                TSQLParams params(2);
                params.Add(0, UserSession()->UserID);
                params.Add(1, employee);
                std::unique_ptr<TClientDataSet> members = UserSession()->ExecuteQuery(
                    params, EXECUTE_PROCEDURE + ksm_CrewMembersRecord_List + "( :userid, :empid);");
                RaiseErrorOnFailure(*members);
                // A crew without members stops the whole save with a message, and nothing of the
                // week is kept.
                if (members->IsEmpty()) throw EKSMobileException(CREW_WITHOUT_MEMBERS);
                for (members->First(); !members->Eof(); members->Next())
                    write(members->FieldByName(col_E_NO).AsString());
            }
        }
        return true;
    });
}

// This member is the one called from the save lambda. It keeps the report FindDailyReport matches
// first, not the one with the highest PMID.
int TWeeklyTimeCardForm::GetOrCreateDailyReport(const std::string& Job, TDateTime Date) {
    if (FindDailyReport(Job, Date) == -1) CreateDailyReport(*UserSession(), Job, Date);
    // Looked up again: the list tells which report of the day the cards go to.
    const int id = FindDailyReport(Job, Date);
    // If there is still no report after the create, or the PMID is 0 or less, the save stops with
    // a message naming the job and date.
    if (id <= 0)
        throw EKSMobileException("The daily report could not be found or created for job " + Job + " on " +
                                 TimeCardDateText(Date));
    return id;
}

// Returns the PMID of the first listed status-0 report whose work date falls on the same day,
// ignoring the time of day; -1 when there is none.
int TWeeklyTimeCardForm::FindDailyReport(const std::string& Job, TDateTime Date) {
    TSQLParams params(3);
    params.Add(0, UserSession()->UserID);
    params.Add(1, Job);
    params.Add(2, 0);
    std::unique_ptr<TClientDataSet> reports = UserSession()->ExecuteQuery(
        params, EXECUTE_PROCEDURE + ksm_DailyReportRecord_List + "(:userid, :jobid, :status );");
    RaiseErrorOnFailure(*reports);
    const TDateTime day = std::floor(Date);
    for (reports->First(); !reports->Eof(); reports->Next())
        if (std::floor(reports->FieldByName(col_WorkDate).AsDateTime()) == day)
            return reports->FieldByName(col_PMID).AsInteger();
    return -1;
}

}  // namespace ks
