/*
 * Builds and reads one phase column of a time card entry. It holds a phase list, an hours edit, a
 * trans code list, the optional code lists switched on by SetParameters, and a notes memo, stacked
 * in rows kRow apart. SetParameters must run before LoadData, because its flags decide which
 * combos exist. The combos for lists that are off stay null, and LoadData's labels and Clone skip
 * them. After building, the owner reads the hours through GetHours and isValid and the notes
 * through NotesText. The notes memo grows over the rows above it while it has the focus and
 * shrinks back on exit.
 */
#include "timecards/TGridColumnU.h"

#include <cmath>

#include "core/KSUtils.h"

namespace ks {

namespace {

// The entry's lines (TGridRegion): fields a fingertip can hit.
constexpr int kRow = 48;
// Fields are 8 pixels shorter than a row, leaving 4 pixels above and below, since Top is row *
// kRow + 4.
constexpr int kFieldHeight = 40;
// The focused notes box is this many times its normal height.
constexpr int kNotesGrowth = 4;

}  // namespace

void TGridColumn::SetParameters(bool UnionCodeEnabled, bool DeptCodeEnabled, bool StateCodeEnabled,
                                bool CompCodeEnabled, bool EquipmentEnabled, bool CertifiedEnabled, bool NotesEnabled,
                                bool DateTimeControlSetting, bool JobPhaseLookupSetting) {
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

std::string TGridColumn::ControlName(const std::string& prefix, int gridIndex, int columnIndex) const {
    // Entry 1, column 12 with separator "_" gives "phase1_12". With no separator, entry 11 column
    // 2 and entry 1 column 12 would both give "phase112".
    return prefix + IntToStr(gridIndex) + IndexSeparator + IntToStr(columnIndex);
}

// Places the combo on row lines and moves lines to the next row, so successive calls stack the
// lists in call order.
void TGridColumn::initComboField(TIWComboBox*& combo, int& lines, const std::string& name, const TStringList& items) {
    combo = Form()->Create<TIWComboBox>(name, this);
    combo->Top = lines * kRow + 4;
    combo->Left = 10;
    combo->Width = Width - 20;
    combo->Height = kFieldHeight;
    for (const std::string& item : items) combo->Items.Add(item);
    ++lines;
}

void TGridColumn::LoadData(int gridIndex, int columnIndex, const TStringList& TransCodeValues,
                           const TStringList& UnionValues, const TStringList& DeptValues,
                           const TStringList& PhaseValues, const TStringList& EquipmentValues,
                           const TStringList& StateValues, const TStringList& CompCodeValues,
                           const TStringList& CertifiedValues) {
    lines = 0;
    auto name = [&](const std::string& prefix) { return ControlName(prefix, gridIndex, columnIndex); };

    // The phase list takes row 0.
    initComboField(IWPhase, lines, name("phase"), PhaseValues);

    IWHours = Form()->Create<TIWEdit>(name("hours"), this);
    IWHours->Top = kRow + 4;
    IWHours->Left = 10;
    IWHours->Width = Width - 20;
    IWHours->Height = kFieldHeight;
    IWHours->Alignment = TAlignment::taCenter;
    IWHours->Css = "realPositive selectText";
    IWHours->ExtraTagParams = "autocomplete=off";
    // The hours edit takes row 1, set by hand because it is no combo, so the trans code list
    // follows on row 2.
    lines = 2;

    initComboField(IWTransCode, lines, name("transCode"), TransCodeValues);
    SelectFirstItem(IWTransCode);

    // Each optional list takes the next free row only when its flag is on. The entry adds its
    // captions in this same order, so rows and captions line up.
    if (fUnionCodeEnabled) initComboField(IWUnion, lines, name("union"), UnionValues);
    if (fDeptCodeEnabled) initComboField(IWDept, lines, name("dept"), DeptValues);
    if (fEquipmentEnabled) {
        initComboField(IWEquipment, lines, name("equipment"), EquipmentValues);
        // Equipment may be left empty, and the no-selection text stands for that.
        IWEquipment->Required = false;
        IWEquipment->RequireSelection = false;
        IWEquipment->NoSelectionText = "-- No Selection --";
    }
    if (fStateCodeEnabled) initComboField(IWState, lines, name("state"), StateValues);
    if (fCompCodeEnabled) initComboField(IWCompCode, lines, name("compCode"), CompCodeValues);
    if (fCertifiedEnabled) initComboField(IWCertified, lines, name("certified"), CertifiedValues);

    IWNotes = Form()->Create<TIWMemo>(name("notes"), this);
    IWNotes->Top = lines * kRow + 4;
    IWNotes->Width = Width - 20;
    IWNotes->Left = 10;
    IWNotes->Height = IWHours->Height;
    ++lines;
    IWNotes->OnAsyncEnter = [this](TObject* s, TStringList& p) { IWNotesAsyncEnter(s, p); };
    // The entry's caption column names the rows; each field says its phase.
    const std::string ofPhase = ", phase " + IntToStr(columnIndex + 1);
    const std::pair<TIWControl*, const char*> names[] = {
        {IWPhase, "Phase"},   {IWHours, "Hours"},        {IWTransCode, "Trans Code"}, {IWUnion, "Union"},
        {IWDept, "Department"}, {IWEquipment, "Equipment"}, {IWState, "State"},         {IWCompCode, "CompCode"},
        {IWCertified, "Certified"}, {IWNotes, "Notes"}};
    // Null fields, which are the lists whose setting is off, get no label.
    for (const auto& [field, name] : names)
        if (field) field->AriaLabel = name + ofPhase;
    IWNotes->OnAsyncExit = [this](TObject* s, TStringList& p) { IWNotesAsyncExit(s, p); };

    // With no optional list the rows are 0 to 3 (phase, hours, trans code, notes), so lines is 4
    // and Height is 4 * 48 + 10 = 202.
    Height = lines * kRow + 10;
}

void TGridColumn::SetPhase(const std::string& PhaseNum) {
    // Cleared first so that a phase missing from the list leaves nothing selected. SameText
    // matches without regard to case.
    IWPhase->ItemIndex = -1;
    for (int i = 0; i < IWPhase->Items.Count(); ++i) {
        if (SameText(IWPhase->Items[i], PhaseNum)) {
            IWPhase->ItemIndex = i;
            break;
        }
    }
    // Not `= "0"`: GCC 12 takes that for an overlapping copy (-Wrestrict).
    IWHours->Text.assign(1, '0');
}

double TGridColumn::GetHours() const {
    // Blank or all-space text counts as 0 hours.
    if (Trim(IWHours->Text).empty()) return 0;
    return StrToFloat(IWHours->Text);
}

// Only blankness is checked here, so a text that is no number still passes.
bool TGridColumn::isValid() const { return !Trim(IWHours->Text).empty(); }

void TGridColumn::Clone(const TGridColumn& column) {
    IWPhase->ItemIndex = column.IWPhase->ItemIndex;
    IWTransCode->ItemIndex = column.IWTransCode->ItemIndex;
    // Both columns come from the same lists and settings.
    const std::pair<TIWComboBox*, const TIWComboBox*> optional[] = {
        {IWUnion, column.IWUnion}, {IWDept, column.IWDept},         {IWEquipment, column.IWEquipment},
        {IWState, column.IWState}, {IWCompCode, column.IWCompCode}, {IWCertified, column.IWCertified}};
    for (const auto& [mine, theirs] : optional)
        if (mine && theirs) mine->ItemIndex = theirs->ItemIndex;
    IWNotes->SetText(column.IWNotes->Text());
    IWHours->Text = column.IWHours->Text;
}

std::string TGridColumn::NotesText() const {
    std::string text;
    // An empty memo gives an empty string. Otherwise the text ends in a line break.
    for (const std::string& line : IWNotes->Lines) text += line + "\r\n";
    return text;
}

// The box grows upward over the rows above it while it has the focus; a
// second enter without an exit leaves it as it is.
void TGridColumn::IWNotesAsyncEnter(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    if (FNotesGrown) return;
    FNotesGrown = true;
    // A height of 40 moves Top up by 120 and makes the height 160, so the bottom edge stays where
    // it was.
    IWNotes->Top -= 3 * IWNotes->Height;
    IWNotes->Height *= kNotesGrowth;
}

void TGridColumn::IWNotesAsyncExit(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    if (!FNotesGrown) return;
    FNotesGrown = false;
    // Undoes the growth: 160 becomes 40 and Top moves back down by 120. The flag makes an exit
    // without an enter do nothing.
    IWNotes->Height = static_cast<int>(std::nearbyint(IWNotes->Height / static_cast<double>(kNotesGrowth)));
    IWNotes->Top += 3 * IWNotes->Height;
}

}  // namespace ks
