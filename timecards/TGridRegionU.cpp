/*
 * Builds one employee's entry on a multi-phase time card and keeps its hours balanced. LoadData
 * lays out a fixed caption column and, beside it, a sideways-scrolling region. That region holds
 * the work and lunch bands, four time edits, a stop date picker and one TGridColumn per phase; the
 * columns copy the code lists that LoadLookupLists fills first. Every time or hours event goes
 * through ValidateHours. It joins the stored days with the typed times in Moments and shows what
 * Gethrs leaves undistributed. ValidateEntry gathers the messages that block a save, and SaveEntry
 * writes one card per column with positive hours. SetParameters must run before LoadData, because
 * its flags and job decide what is built and queried.
 */
#include "timecards/TGridRegionU.h"

#include <algorithm>
#include <cmath>

#include "core/BaseGlobConstants.h"
#include "core/KSBaseFormU.h"
#include "core/KSUtils.h"

namespace ks {

namespace {

// An entry is laid out in lines of kRow pixels whose fields are kField tall,
// enough for a fingertip. The caption column (name, remaining hours, row
// captions) stands at the left; the times and the phase columns scroll
// sideways beside it, so that it stays in view on a phone.
constexpr int kRow = 48;
// Fields are 8 pixels shorter than kRow, and controls add 4 to Top to sit in the middle of their
// line.
constexpr int kField = 40;
constexpr int kCaptionWidth = 80;
constexpr int kCaptionsWidth = 85;    // where the scrolling part begins
constexpr int kTimeCaptionWidth = 44;
constexpr int kTimeWidth = 96;
constexpr int kBandWidth = 310;       // the work day band, and the lunch band
constexpr int kColumnWidth = 210;     // one phase column fits a phone beside the captions
constexpr int kButtonWidth = 100;
// Negative so the bands lie behind the time fields and labels drawn in the same region.
constexpr int kBandZ = -49;
constexpr int kEntryZ = 1001;
constexpr TColor kBandDark = 0xFF000013;
constexpr TColor kBandGrey = 0xFF000010;
constexpr TColor kBalanced = 0x008000;
constexpr TColor kUnbalanced = 0x0000FF;
// Remaining hours at or below this mark impossible times.
constexpr double kImpossible = -100;
// kImpossible less any positive column hours stays below this, so such times show as "--".
constexpr double kShownLimit = -24;

const std::string kStopDateTooLate = "Stop date should only be the next day";

// TDateTime keeps days in the whole part and the time of day in the fraction. 45000.75 gives day
// 45000 here, and TimeOf gives 0.75, which is 18:00.
TDateTime DayOf(TDateTime moment) { return std::floor(moment); }

TDateTime TimeOf(TDateTime moment) { return moment - std::floor(moment); }

}  // namespace

// The owning form must be a TKSBaseForm. Its session gives the user id and runs the queries.
TIWUserSession& TGridRegion::Session() const { return *static_cast<TKSBaseForm*>(Form())->UserSession(); }

void TGridRegion::SetParameters(const std::string& jobId, bool UnionCodeEnabled, bool DeptCodeEnabled,
                                bool StateCodeEnabled, bool CompCodeEnabled, bool EquipmentEnabled,
                                bool CertifiedEnabled, bool NotesEnabled, bool DateTimeControlSetting,
                                bool JobPhaseLookupSetting) {
    FJobId = jobId;
    fUnionCodeEnabled = UnionCodeEnabled;
    fDeptCodeEnabled = DeptCodeEnabled;
    fStateCodeEnabled = StateCodeEnabled;
    fCompCodeEnabled = CompCodeEnabled;
    fEquipmentEnabled = EquipmentEnabled;
    fCertifiedEnabled = CertifiedEnabled;
    fNotesEnabled = NotesEnabled;
    fDateTimeControlSetting = DateTimeControlSetting;
    fJobPhaseLookupSetting = JobPhaseLookupSetting;
}

// 0:05 gives "12 : 05 AM", 12:00 gives "12 : 00 PM" and 13:30 gives "1 : 30 PM". The hour has no
// leading zero; the minute does.
std::string TGridRegion::TimeFieldText(TDateTime time) {
    int hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(time, hour, minute, second, msec);
    std::string marker = "AM";
    if (hour >= 12) {
        marker = "PM";
        hour -= 12;
    }
    if (hour == 0) hour = 12;
    return IntToStr(hour) + " : " + (minute < 10 ? "0" : "") + IntToStr(minute) + " " + marker;
}

TIWLabel* TGridRegion::InitLabelGrid(TIWLabel*& labelTag, const std::string& name, int leftMargin, int lines,
                                     const std::string& caption, TIWRegion* parent) {
    // Without a parent the label goes in the entry's caption column. The label is returned so
    // callers can chain changes such as the width.
    labelTag = Form()->Create<TIWLabel>(name, parent ? parent : this);
    labelTag->Left = leftMargin;
    // The extra 12 places the caption text near the middle of its 48-pixel line.
    labelTag->Top = lines * kRow + 12;
    labelTag->Width = kCaptionWidth;
    labelTag->Caption = caption;
    return labelTag;
}

TIWEdit* TGridRegion::initTimeField(TIWEdit*& field, const std::string& name, TDateTime time, int leftMargin,
                                    int lines) {
    // PhasesRegion must exist first, because the time fields scroll together with the columns.
    field = Form()->Create<TIWEdit>(name, PhasesRegion);
    field->Top = lines * kRow;
    field->Left = leftMargin;
    field->Width = kTimeWidth;
    field->Height = kField;
    field->Css = "timepicker";
    field->Alignment = TAlignment::taCenter;
    field->Text = TimeFieldText(time);
    // All four events recompute the remaining hours through ValidateHours.
    const TIWAsyncEvent refresh = [this](TObject* s, TStringList& p) { IWHoursAsyncKeyUp(s, p); };
    field->OnAsyncChange = refresh;
    field->OnAsyncEnter = refresh;
    field->OnAsyncExit = refresh;
    field->OnAsyncClick = refresh;
    return field;
}

TIWRegion* TGridRegion::Band(const std::string& name, int top, int left, int width, int height, TColor color) {
    TIWRegion* band = Form()->Create<TIWRegion>(name, PhasesRegion);
    band->Top = top;
    band->Left = left;
    band->Width = width;
    band->Height = height;
    band->Color = ColorToCss(color);
    band->ZIndex = kBandZ;
    band->BorderWidth = 0;
    return band;
}

// Builds the whole entry. SetParameters must come first, because its flags choose lists, column
// rows and captions, and FJobId goes with the job lookups.
void TGridRegion::LoadData(int EmployeeId, const std::string& EmployeeName, TIWRegion* Parent, int index,
                           TDateTime xdate, TDateTime workStartDate, TDateTime workEndDate, TDateTime lunchStartDate,
                           TDateTime lunchEndDate, const TStringList& phaseList, int totalRecords) {
    (void)totalRecords;
    int line = 0;

    // 1-2: the entry itself.
    ZIndex = kEntryZ;
    FEmployeeId = EmployeeId;
    FDate = xdate;
    FIndex = index;
    FCreatedIndex = index;
    // Only the day parts are kept. The time edits hold the times of day, and Moments adds the two
    // back together.
    fWorkStartTime = DayOf(workStartDate);
    fWorkStopTime = DayOf(workEndDate);
    fLunchStartTime = DayOf(lunchStartDate);
    fLunchStopTime = DayOf(lunchEndDate);
    if (Parent != this->Parent()) SetParent(Parent);
    Width = Parent->Width + 10;
    BorderWidth = 0;
    // Stacked in the page's frame, as wide as it.
    Align = TAlign::alTop;
    Anchors = akLeft | akTop | akRight;

    // 3: number and name; "Last, First" shows the first name above the last.
    std::vector<std::string> pieces;
    // Splits at every comma, so "A, B" gives "A" and " B", shown as "B" above "A". A name with no
    // comma is shown trimmed on one line, and pieces after a second comma are dropped.
    for (size_t start = 0;;) {
        const size_t comma = EmployeeName.find(',', start);
        pieces.push_back(EmployeeName.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::string nameLines =
        pieces.size() > 1 ? Trim(pieces[1]) + "\r\n" + Trim(pieces[0]) : Trim(EmployeeName);
    InitLabelGrid(lblName, Indexed("lblName"), 0, line, IntToStr(EmployeeId) + "\r\n" + nameLines);
    lblName->Top = 4;
    lblName->Css = "ks-grid-name";

    // The part beside the captions that scrolls sideways: times and columns.
    const int count = phaseList.Count();
    // Wide enough for both bands or for all columns: 2 phases give max(620, 420) = 620, and 4 give
    // 840.
    const int scrolledWidth = std::max(2 * kBandWidth, kColumnWidth * count);
    PhasesRegion = Form()->Create<TIWRegion>(Indexed("phasesRegion"), this);
    PhasesRegion->Css = "ks-grid-phases";
    PhasesRegion->Left = kCaptionsWidth;
    PhasesRegion->Top = 0;
    PhasesRegion->Width = Width - kCaptionsWidth;
    PhasesRegion->Anchors = akLeft | akTop | akRight;
    PhasesRegion->BorderWidth = 0;

    // 4-5: the coloured bands.
    WorkTitleRegion = Band(Indexed("workdayTitleRegion"), 0, 0, 2 * kBandWidth, kRow, kBandDark);
    workDayLabel = Form()->Create<TIWLabel>(Indexed("workDayLabel"), PhasesRegion);
    workDayLabel->Caption = "Work Day";
    workDayLabel->Top = 12;
    // The offsets of 32 and 22 place each caption near the middle of its 310-pixel band.
    workDayLabel->Left = kBandWidth / 2 - 32;
    workDayLabel->FontColor = ColorToCss(clWhite);
    lunchLabel = Form()->Create<TIWLabel>(Indexed("lunchLabel"), PhasesRegion);
    lunchLabel->Caption = "Lunch";
    lunchLabel->Top = 12;
    lunchLabel->Left = kBandWidth + kBandWidth / 2 - 22;
    lunchLabel->FontColor = ColorToCss(clWhite);
    line = 1;
    WorkDayRegion = Band(Indexed("workdayRegion"), WorkTitleRegion->Height, 0, kBandWidth, 2 * kRow, kBandGrey);
    LunchRegion = Band(Indexed("lunchRegion"), WorkTitleRegion->Height, kBandWidth, kBandWidth, kRow, clWhite);

    // 6: the four times, each after its caption.
    const int timeStep = kTimeCaptionWidth + kTimeWidth + 10;
    // Each time takes caption, field and a 10-pixel gap, so timeStep is 44 + 96 + 10 = 150.
    const struct {
        TIWLabel** caption;
        const char* captionName;
        const char* text;
        TIWEdit** field;
        const char* fieldName;
        TDateTime moment;
    } times[] = {{&lblStart1Title, "lblStart1Title", "Start", &IWSTWork, "StartTime", workStartDate},
                 {&lblStop1Title, "lblStop1Title", "Stop", &IWETWork, "StopTime", workEndDate},
                 {&lblStart2Title, "lblStart2Title", "Start", &IWSTLunch, "StartTimeLunch", lunchStartDate},
                 {&lblStop2Title, "lblStop2Title", "Stop", &IWETLunch, "StopTimeLunch", lunchEndDate}};
    for (int t = 0; t < 4; ++t) {
        // t / 2 picks the band and t % 2 picks start or stop, giving lefts of 8, 158, 318 and 468,
        // with the field 44 further right.
        const int left = (t / 2) * kBandWidth + (t % 2) * timeStep + 8;
        InitLabelGrid(*times[t].caption, Indexed(times[t].captionName), left, line, times[t].text, PhasesRegion)->Width =
            kTimeCaptionWidth;
        // The fields show only the time of day, because the day part is already in fWork* and
        // fLunch*.
        initTimeField(*times[t].field, Indexed(times[t].fieldName), TimeOf(times[t].moment), left + kTimeCaptionWidth,
                      line)
            ->Top += 4;
        (*times[t].caption)->FocusControl = *times[t].field;
        (*times[t].field)->AriaLabel = std::string(t < 2 ? "Work day " : "Lunch ") + (t % 2 ? "stop" : "start");
    }

    // 7: the stop dates.
    line = 2;
    InitLabelGrid(lblStopWorkDate, Indexed("lblStopWorkDate"), 8, line, "Stop Date", PhasesRegion);
    IWStopWorkDate = Form()->Create<TTIWDatePicker>(Indexed("IWStopWorkDate"), PhasesRegion);
    IWStopWorkDate->SetDate(DayOf(workEndDate));
    IWStopWorkDate->Left = 8 + kCaptionWidth;
    IWStopWorkDate->Top = line * kRow + 4;
    // 2 * 150 - 80 - 10 = 210, so from left 88 the picker ends at 298, where the work stop field
    // ends (202 + 96).
    IWStopWorkDate->Width = 2 * timeStep - kCaptionWidth - 10;
    IWStopWorkDate->Height = kField;
    IWStopWorkDate->ZIndex = kEntryZ;
    IWStopWorkDate->OnAsyncChange = [this](TObject* s, TStringList& p) { IWStopWorkDateChange(s, p); };
    lblStopWorkDate->FocusControl = IWStopWorkDate;
    IWStopLunchDate = Form()->Create<TTIWDatePicker>(Indexed("IWStopLunchDate"), PhasesRegion);
    IWStopLunchDate->SetDate(DayOf(lunchEndDate));
    IWStopLunchDate->Left = kBandWidth + 8 + kCaptionWidth;
    IWStopLunchDate->Top = line * kRow + 4;
    IWStopLunchDate->Width = IWStopWorkDate->Width;
    IWStopLunchDate->ZIndex = kEntryZ;
    // Hidden and without a change handler. The lunch stop day comes from lunchEndDate, or from
    // Gethrs when it moves a lunch.
    IWStopLunchDate->Visible = false;

    // 8: the phase band.
    line = 3;
    InitLabelGrid(lblHoursLabel, Indexed("lblHoursLabel"), 0, line, "Hours");
    Band(Indexed("phaseTitleRegion"), WorkDayRegion->Top + WorkDayRegion->Height, 0, scrolledWidth, kRow, kBandDark);

    // 9-11: one column per chosen phase.
    LoadLookupLists();
    line = 4;
    // Follows the same naming rule as TGridColumn::ControlName, here for the columns' own names.
    const std::string separator = count > 10 ? "_" : "";
    for (int i = 0; i < count; ++i) {
        auto* column =
            Form()->Create<TGridColumn>("column" + IntToStr(index) + separator + IntToStr(i), PhasesRegion);
        GridColumnList.push_back(column);
        column->Width = kColumnWidth;
        column->IndexSeparator = separator;
        column->SetParameters(fUnionCodeEnabled, fDeptCodeEnabled, fStateCodeEnabled, fCompCodeEnabled,
                              fEquipmentEnabled, fCertifiedEnabled, fNotesEnabled, fDateTimeControlSetting,
                              fJobPhaseLookupSetting);
        column->LoadData(index, i, TransCodeValues, UnionValues, DeptValues, PhaseValues, EquipmentValues,
                         StateValues, CompCodeValues, CertifiedValues);
        column->SetPhase(phaseList[i]);
        column->Left = column->Width * i;
        column->Top = line * kRow;
        // Typing in any hours edit rechecks the balance at once.
        column->IWHours->OnAsyncKeyUp = [this](TObject* s, TStringList& p) { IWHoursAsyncKeyUp(s, p); };
    }
    // Cleared once every column holds its own copy of the items.
    for (TStringList* list : {&TransCodeValues, &UnionValues, &DeptValues, &PhaseValues, &EquipmentValues,
                              &StateValues, &CompCodeValues, &CertifiedValues})
        list->Clear();

    // 12: the hours still to distribute.
    InitLabelGrid(lblHours, Indexed("HoursTag"), 0, line,
                  FloatToStrF(Gethrs(workStartDate, workEndDate, lunchStartDate, lunchEndDate), TFloatFormat::ffFixed,
                              4, 2));
    // The starting value is shown as a number even for impossible times; ValidateHours shows "--"
    // for those later. Column hours are still the zeros from SetPhase here.
    lblHours->Css = "redLabel";

    // 13: the row captions beside the columns' lists.
    line = 6;
    InitLabelGrid(lblTransCode, Indexed("lblTransCode"), 0, line, "Trans Code");
    const struct {
        bool enabled;
        TIWLabel** label;
        const char* name;
        const char* caption;
    } optional[] = {{fUnionCodeEnabled, &lblUnion, "lblUnion", "Union"},
                    {fDeptCodeEnabled, &lblDept, "lblDept", "Department"},
                    {fEquipmentEnabled, &lblEquipment, "lblEquipment", "Equipment"},
                    {fStateCodeEnabled, &lblState, "lblState", "State"},
                    {fCompCodeEnabled, &lblCompCode, "lblCompCode", "CompCode"},
                    {fCertifiedEnabled, &lblCertified, "lblCertified", "Certified"}};
    // ++line gives each enabled caption the next line, in the order the column adds its lists.
    for (const auto& row : optional)
        if (row.enabled) InitLabelGrid(*row.label, Indexed(row.name), 0, ++line, row.caption);
    InitLabelGrid(lblNotes, Indexed("lblNotes"), 0, ++line, "Notes");

    // 14: the buttons, a line below the notes.
    line += 1;
    IWRemoveBtn = Form()->Create<TIWButton>(Indexed("remove"), this);
    IWRemoveBtn->Caption = "Remove";
    IWRemoveBtn->Top = line * kRow + 4;
    IWRemoveBtn->Width = kButtonWidth;
    IWRemoveBtn->Height = kField;
    // Anchored right, so it follows the entry's right edge when the page width changes.
    IWRemoveBtn->Left = Width - IWRemoveBtn->Width - 10;
    IWRemoveBtn->Anchors = akTop | akRight;
    IWRemoveBtn->OnAsyncClick = [this](TObject* s, TStringList& p) { IWRemoveBtnClick(s, p); };
    IWApplyAllBtn = Form()->Create<TIWButton>("ApplyAll" + IntToStr(FIndex), this);
    IWApplyAllBtn->Caption = "Apply to All";
    IWApplyAllBtn->Top = IWRemoveBtn->Top;
    IWApplyAllBtn->Width = kButtonWidth;
    IWApplyAllBtn->Height = kField;
    IWApplyAllBtn->Left = Width - (IWRemoveBtn->Width + IWApplyAllBtn->Width + 20);
    IWApplyAllBtn->Anchors = akTop | akRight;
    IWApplyAllBtn->Visible = false;

    // 15.
    Height = (line + 1) * kRow + 20;
    PhasesRegion->Height = line * kRow;
}

TStringList TGridRegion::GetLookupValues(const std::string& QueryName, const std::string& KeyFieldName,
                                         const std::string& DescriptionFieldName) {
    TStringList values;
    try {
        TSQLParams params(1);
        params.Add(0, Session().UserID);
        std::unique_ptr<TClientDataSet> rows = Session().ExecuteQuery(params, EXECUTE_PROCEDURE + QueryName + "(:userid);");
        // Each row becomes "key=description", the name=value form of a string list. On a failed
        // query the message is shown and the rows read so far are returned, possibly none.
        for (rows->First(); !rows->Eof(); rows->Next())
            values.Add(rows->FieldByName(KeyFieldName).AsString() + "=" +
                       rows->FieldByName(DescriptionFieldName).AsString());
    } catch (const std::exception& ex) {
        Form()->WebApplication()->ShowMessage(ex.what());
    }
    return values;
}

TStringList TGridRegion::GetJobRelatedValues(const std::string& QueryName, const std::string& KeyFieldName,
                                             const std::string& DescriptionFieldName) {
    TStringList values;
    try {
        TSQLParams params(2);
        params.Add(0, Session().UserID);
        // FJobId from SetParameters limits the rows to the job.
        params.Add(1, FJobId);
        std::unique_ptr<TClientDataSet> rows =
            Session().ExecuteQuery(params, EXECUTE_PROCEDURE + QueryName + "(:userid, :jobId);");
        for (rows->First(); !rows->Eof(); rows->Next())
            values.Add(rows->FieldByName(KeyFieldName).AsString() + "=" +
                       rows->FieldByName(DescriptionFieldName).AsString());
    } catch (const std::exception& ex) {
        Form()->WebApplication()->ShowMessage(ex.what());
    }
    return values;
}

void TGridRegion::LoadLookupLists() {
    TransCodeValues = GetLookupValues(ksm_GetCompanyTimeCardTransCodes_Lookup, "Trans_Code", "Trans_Desc");
    if (fUnionCodeEnabled) UnionValues = GetJobRelatedValues(ksm_GetUnionCodesForJob_Lookup, "UNION_Code", "U_NAME");
    if (fDeptCodeEnabled) DeptValues = GetLookupValues(ksm_GetDepartmentCodes_Lookup, "DEPT_CODE", "DEPT_DESC");
    // The phase list comes from the cost phase master or from the job's own phases, by the lookup
    // setting.
    PhaseValues = fJobPhaseLookupSetting ? GetLookupValues(ksm_GetCostPhaseMaster_Lookup, "Phase", "Phase_Desc")
                                         : GetJobRelatedValues(ksm_GetJobPhase_Lookup, "Phase", "Phase_Desc");
    if (fEquipmentEnabled) EquipmentValues = GetLookupValues(ksm_GetEquipment_Lookup, "Equipment", "EquipDesc");
    if (fStateCodeEnabled) StateValues = GetLookupValues(ksm_GetStateCodes_Lookup, "STATE_CODE", "STATE_NAME");
    if (fCompCodeEnabled) CompCodeValues = GetLookupValues(ksm_GetCompCodes_Lookup, "COMP", "COMP_DESC");
    // Fixed values, because SaveEntry sets Certified only for "True".
    if (fCertifiedEnabled) CertifiedValues = TStringList{"False", "True"};
}

// ---------------------------------------------------------------- hours

double TGridRegion::GetColumnHours() const {
    double hours = 0;
    // Throws for an hours text that is no number, so callers catch it or check the texts
    // beforehand.
    for (const TGridColumn* column : GridColumnList) hours += column->GetHours();
    return hours;
}

// Work length less lunch less the column hours, rounded to hundredths so a balanced entry gives
// exactly 0. For 8:00 to 17:00 with lunch from 12:00 to 12:30 and columns of 5 and 3.5, the result
// is 9 - 0.5 - 8.5 = 0.
double TGridRegion::Gethrs(TDateTime st, TDateTime et, TDateTime stLunch, TDateTime etLunch) {
    constexpr double H = 24;
    double raw = kImpossible;
    // A start after the stop keeps the impossible mark. A lunch wholly inside the work time is
    // then subtracted as it stands.
    if (st > et) {
        raw = kImpossible;
    } else if (st <= stLunch && etLunch <= et && stLunch <= et && etLunch >= st) {
        raw = (et - st) * H - (etLunch - stLunch) * H;
    } else {
        // A lunch on the wrong side of midnight moves a day, once.
        auto move = [&](TDateTime moment) {
            // For work from 22:00 to 6:00 the next day, with lunch typed as 2:00 to 2:30 on the
            // first day, 2:00 plus a day is before the stop, so the lunch moves to the next day
            // and raw is 8 - 0.5 = 7.5. A lunch that still does not fit keeps the impossible mark.
            if (moment + 1 < et) return moment + 1;
            if (moment - 1 > st) return moment - 1;
            return moment;
        };
        stLunch = move(stLunch);
        etLunch = move(etLunch);
        // The moved days are kept, so later reads through Moments start from them.
        fLunchStartTime = DayOf(stLunch);
        fLunchStopTime = DayOf(etLunch);
        if (st <= stLunch && etLunch <= et && stLunch < et && etLunch > st)
            raw = (et - st) * H - (etLunch - stLunch) * H;
    }
    return RoundTo(raw - GetColumnHours(), -2);
}

void TGridRegion::Moments(TDateTime& st, TDateTime& et, TDateTime& stLunch, TDateTime& etLunch) const {
    // Throws when a time text cannot be parsed, and both callers of Moments catch this.
    st = fWorkStartTime + ParseTimeText(IWSTWork->Text);
    et = fWorkStopTime + ParseTimeText(IWETWork->Text);
    stLunch = fLunchStartTime + ParseTimeText(IWSTLunch->Text);
    etLunch = fLunchStopTime + ParseTimeText(IWETLunch->Text);
}

void TGridRegion::ValidateHours() {
    double remaining = kImpossible;
    try {
        TDateTime st = 0, et = 0, stLunch = 0, etLunch = 0;
        Moments(st, et, stLunch, etLunch);
        remaining = Gethrs(st, et, stLunch, etLunch);
    } catch (const std::exception&) {
        // A time or an hours text being typed: shown as impossible, reported
        // by the checks before a save.
    }
    // Only an exact 0 counts as balanced, which the rounding in Gethrs makes reachable.
    lblHours->Color = ColorToCss(remaining == 0 ? kBalanced : kUnbalanced);
    lblHours->Caption = remaining > kShownLimit ? FloatToStrF(remaining, TFloatFormat::ffFixed, 4, 2) : "--";
}

void TGridRegion::IWHoursAsyncKeyUp(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    ValidateHours();
}

void TGridRegion::IWStopWorkDateChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    const TDateTime picked = IWStopWorkDate->Date();
    // An empty pick (0) or a day past the one after the start day is refused, and the last stop
    // day is restored. Start day D allows D + 1 but not D + 2. An earlier day passes here and is
    // caught by the start-after-stop check.
    if (picked == 0 || picked > fWorkStartTime + 1) {
        Form()->WebApplication()->ShowMessage(kStopDateTooLate);
        IWStopWorkDate->SetDate(fWorkStopTime);
        return;
    }
    fWorkStopTime = DayOf(picked);
    ValidateHours();
}

// ---------------------------------------------------------------- checks and save

std::string TGridRegion::ValidateEntry() {
    TStringList messages;
    // Hours that are no number leave the balance unknown.
    bool readable = true;
    // Checked over all columns first, because Gethrs sums every column with StrToFloat and one
    // unreadable text anywhere would make it throw.
    for (const TGridColumn* column : GridColumnList) {
        double hours = 0;
        readable = readable && (Trim(column->IWHours->Text).empty() || TryStrToFloat(column->IWHours->Text, hours));
    }
    for (size_t c = 0; c < GridColumnList.size(); ++c) {
        const TGridColumn* column = GridColumnList[c];
        const std::string i = IntToStr(static_cast<int64_t>(c));
        double hours = 0;
        // Only the first failing hours check reports, so a blank column gets just the completion
        // message.
        if (!column->isValid()) messages.Add("Complete hours on grid No." + i);
        else if (TryStrToFloat(column->IWHours->Text, hours) && hours < 0)
            messages.Add("Hours can not be negative on grid No." + i);
        else if (!TryCardHours(column->IWHours->Text, hours))
            messages.Add(CardHoursMessage("Hours") + " on grid No." + i);
        // The times belong to the entry, not to the column, so each time message below repeats
        // once per column.
        TDateTime st = 0, et = 0, stLunch = 0, etLunch = 0;
        try {
            Moments(st, et, stLunch, etLunch);
        } catch (const std::exception&) {
            messages.Add("Invalid Dates on grid No." + i);
            // Skips the time checks for this column, since they would read the same unparsable
            // times.
            continue;
        }
        if (readable && Gethrs(st, et, stLunch, etLunch) != 0) messages.Add("Hours are not balanced for grid No." + i);
        if (st > et) messages.Add("Work StartTime can not be later than EndTime on grid No." + i);
        if (stLunch > etLunch) messages.Add("Lunch StartTime can not be later than Lunch EndTime on grid No." + i);
        // True for a lunch wholly before the start or wholly after the stop.
        if ((stLunch < st && etLunch < st) || (stLunch > et && etLunch > et))
            messages.Add("Lunch time is not within work time on Grid No." + i);
    }
    // Empty when nothing failed; otherwise one line per message.
    return messages.Text();
}

bool TGridRegion::SaveEntry(TTimeCardSave& save, int FPMID) {
    // Expects ValidateEntry to have passed, since unreadable times or hours throw here.
    const TDateTime st = fWorkStartTime + ParseTimeText(IWSTWork->Text);
    const TDateTime et = fWorkStopTime + ParseTimeText(IWETWork->Text);
    for (const TGridColumn* column : GridColumnList) {
        const double hours = StrToFloat(column->IWHours->Text);
        // Columns left at 0, as SetPhase leaves them, write no card.
        if (hours <= 0) continue;
        const std::string lunchFrom = FormatDateTime("hh:mm ampm", fLunchStartTime + ParseTimeText(IWSTLunch->Text));
        const std::string lunchTo = FormatDateTime("hh:mm ampm", fLunchStopTime + ParseTimeText(IWETLunch->Text));

        TTimeCardRecord card;
        card.UserID = Session().UserID;
        card.RecID = 0;
        card.PMID = FPMID;
        card.WorkDate = st;
        card.E_NO = IntToStr(FEmployeeId);
        card.Trans_Code = StrToInt(SelectedKeyOrZero(column->IWTransCode));
        card.Hours = FloatToStr(hours);
        card.StartTime = st;
        card.EndTime = et;
        card.UnionCode = SelectedKeyOrZero(column->IWUnion);
        card.DeptCode = SelectedKeyOrZero(column->IWDept);
        card.Job = FJobId;
        card.Phase = SelectedKeyOrZero(column->IWPhase);
        card.StateCode = SelectedKeyOrMinusOne(column->IWState);
        card.CompCode = SelectedKeyOrEmpty(column->IWCompCode);
        card.Equipment = SelectedKeyOrEmpty(column->IWEquipment);
        // Certified only when the list exists, shows on the page and reads "True".
        card.Certified = column->IWCertified && column->IWCertified->IsVisibleInPage() &&
                         column->IWCertified->Text() == "True";
        // The lunch times are stored inside the notes, after the column's own text.
        card.Notes = column->NotesText() + "\r\n" + "Lunch From:" + lunchFrom + " Lunch To:" + lunchTo;
        std::unique_ptr<TClientDataSet> result = save.Write(card);
        // Stops at the first failed write, and cards already written for earlier columns stay
        // written.
        TKSBaseForm::RaiseErrorOnFailure(*result);
    }
    return true;
}

// Copies the time texts and pairs columns by position, up to the shorter list. The days and the
// stop date stay this entry's own.
void TGridRegion::Clone(const TGridRegion& region) {
    IWSTWork->Text = region.IWSTWork->Text;
    IWETWork->Text = region.IWETWork->Text;
    IWSTLunch->Text = region.IWSTLunch->Text;
    IWETLunch->Text = region.IWETLunch->Text;
    for (size_t i = 0; i < GridColumnList.size() && i < region.GridColumnList.size(); ++i)
        GridColumnList[i]->Clone(*region.GridColumnList[i]);
}

void TGridRegion::FreeColumns() {
    // Clears the list too, so no freed column can be reached through it later.
    for (TGridColumn* column : GridColumnList) column->Free();
    GridColumnList.clear();
}

void TGridRegion::IWRemoveBtnClick(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // Reports FIndex to the owner if one listens. The entry does not remove itself.
    if (OnRemove) OnRemove(FIndex);
}

}  // namespace ks
