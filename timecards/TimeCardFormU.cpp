/*
 * The time card page for one employee or a crew. The constructor builds a fixed grid of kRows rows
 * (selection, pay code, hours, phase, equipment, certified flag, notes) with headings and per-row
 * captions. InitPage fills the lists from settings and the database when the page is shown. Hours
 * edits keep the total and each row's pay-code requirement current; Duplicate and Delete act on
 * selected rows, and a notes editor lies over the grid. The save buttons run DoSave, which checks
 * the chosen employee or crew and each row's hours, then writes one card per row with hours, or
 * one per crew member, inside a single RunTimeCardSave.
 */
#include "timecards/TimeCardFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/TimeCardSettings.h"
#include "timecards/TimeCardListingFormU.h"

#include <iterator>

namespace ks {

namespace {

// Index of "Crew" in IWReportType, whose items are added as Employee then Crew; CrewChosen
// compares against it.
constexpr int kCrewItem = 1;

// The write of this page names the job ":JobID".
const std::string kWriteMarkers =
    std::string("(") + ":UserID, :RecID, :PMID, :WorkDate, :E_NO, :Trans_Code, :Hours, " +
    ":StartTime, :EndTime, :UnionCode, :DeptCode, :JobID, :Phase, " + ":StateCode, :CompCode, :Equipment, :Certified, :Notes);";

}  // namespace

// Every control is created here once and reused for the page's life; handlers are bound through
// lambdas capturing this.
TTimeCardForm::TTimeCardForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "pictures.html";
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    // The template also holds the picture view's delete link, no word of this page.
    OnUnknownTag = [](const std::string& name, std::string& value) {
        if (name != "DeleteButton") RenderButtonTag(name, value);
    };

    Region = Create<TIWRegion>("Region");
    Region->Css = "ks-tc";

    // Helper that creates a captioned label under the given parent.
    const auto label = [this](const std::string& name, TIWRegion* parent, const std::string& caption) {
        TIWLabel* l = Create<TIWLabel>(name, parent);
        l->Caption = caption;
        return l;
    };

    TIWRegion* head = Create<TIWRegion>("rgnReportBy", Region);
    head->Css = "ks-tc-choice";
    IWLabel15 = label("IWLabel15", head, "Report By");
    IWReportType = Create<TIWComboBox>("IWReportType", head);
    IWReportType->Items.Add("Employee");
    IWReportType->Items.Add("Crew");
    IWReportType->ItemIndex = 0;
    // Both change and click go to the same handler, so a click on the type box also relabels and
    // reloads the list and clears the typed text.
    IWReportType->OnAsyncChange = [this](TObject* s, TStringList& p) { IWReportTypeAsyncChange(s, p); };
    IWReportType->OnAsyncClick = [this](TObject* s, TStringList& p) { IWReportTypeAsyncChange(s, p); };
    IWLabel1 = label("IWLabel1", head, "Employee/Crew");
    IWEmployee = Create<TIWComboBox>("IWEmployee", head);
    IWEmployee->NoSelectionText = "";
    // Typed alternative to the IWEmployee combo: data-list points the autocomplete at IWEmployee's
    // items. InitPage shows exactly one of the two, chosen by fLookUpFieldFormat.
    IWEmployeeEdit = Create<TIWEdit>("IWEmployeeEdit", head);
    IWEmployeeEdit->Css = "autocomplete";
    IWEmployeeEdit->ExtraTagParams = "data-list=IWEmployee\r\nautocomplete=off";

    // The notes editor lies over the rows while it is open.
    IWMemo1 = Create<TIWMemo>("IWMemo1", Region);
    IWMemo1->Css = "ks-tc-notes-editor";
    IWMemo1->Visible = false;

    TIWRegion* heads = Create<TIWRegion>("rgnHeads", Region);
    heads->Css = "ks-tc-row ks-tc-heads";
    IWLabel2 = label("IWLabel2", heads, "Pay");
    IWLabel3 = label("IWLabel3", heads, "Hr.");
    IWLabel4 = label("IWLabel4", heads, "Phase");
    IWLabel5 = label("IWLabel5", heads, "EQ");
    IWLabel6 = label("IWLabel6", heads, "CP");
    IWLabel7 = label("IWLabel7", heads, "Notes");
    IWLabel2->Css = "ks-tc-pay";
    IWLabel3->Css = "ks-tc-hours";
    IWLabel4->Css = "ks-tc-phase";
    IWLabel5->Css = "ks-tc-eq";
    IWLabel6->Css = "ks-tc-cp";
    IWLabel7->Css = "ks-tc-notes";

    // Rows are numbered from 1 to kRows and the per-row arrays are indexed by that number; slot 0
    // is not used, which is why LoadTransCodes passes begin() + 1.
    for (int n = 1; n <= kRows; ++n) {
        const std::string row = std::to_string(n);
        TIWRegion* line = Create<TIWRegion>("rgnRow" + row, Region);
        line->Css = "ks-tc-row";
        FSel[n] = Create<TIWCheckBox>("IWSel" + row, line);
        FSel[n]->Css = "ks-tc-sel";
        // Tag carries the row number, so the shared handlers can find their row from the sender.
        FSel[n]->Tag = n;
        FTransCode[n] = Create<TIWComboBox>("IWTransCode" + row, line);
        FTransCode[n]->Css = "ks-tc-pay";
        FTransCode[n]->NoSelectionText = "";
        FTransCode[n]->RequireSelection = false;
        FTransCode[n]->FriendlyName = "Pay on row " + row;
        FHours[n] = Create<TIWEdit>("IWHours" + row, line);
        FHours[n]->Css = "realPositive ks-tc-hours";
        FHours[n]->Tag = n;
        // Only the async click is wired for hours, so the total and the pay-code requirement are
        // refreshed on that event.
        FHours[n]->OnAsyncClick = [this](TObject* s, TStringList& p) { IWHoursAsyncChange(s, p); };
        FPhase[n] = Create<TIWComboBox>("IWPhase" + row, line);
        FPhase[n]->Css = "ks-tc-phase";
        FPhase[n]->RequireSelection = false;
        FEquipment[n] = Create<TIWComboBox>("IWEquipment" + row, line);
        FEquipment[n]->Css = "ks-tc-eq";
        FEquipment[n]->RequireSelection = false;
        FCP[n] = Create<TIWCheckBox>("IWCP" + row, line);
        FCP[n]->Css = "ks-tc-cp";
        FNotes[n] = Create<TIWEdit>("IWNotes" + row, line);
        FNotes[n]->Css = "ks-tc-notes";
        FNotes[n]->Tag = n;
        FNotes[n]->OnAsyncClick = [this](TObject* s, TStringList& p) { IWNotesAsyncEnter(s, p); };
        // On a phone the headings stand far above the lower rows: each row
        // names its own cells, the selection box by the row's number.
        const std::pair<TIWControl*, const char*> cells[] = {
            {FSel[n], "sel"}, {FTransCode[n], "pay"}, {FHours[n], "hours"}, {FPhase[n], "phase"},
            {FEquipment[n], "eq"}, {FCP[n], "cp"}, {FNotes[n], "notes"}};
        // Parallel to cells; the first entry is empty because the selection caption is "#" plus
        // the row. For row 3 this gives a label named "IWCap3sel" with caption "#3".
        const char* const captions[] = {"", "Pay", "Hr.", "Phase", "EQ", "CP", "Notes"};
        for (size_t c = 0; c < std::size(cells); ++c) {
            TIWLabel* caption = label("IWCap" + row + cells[c].second, line, c == 0 ? "#" + row : captions[c]);
            caption->Css = std::string("ks-tc-cap ks-tc-cap-") + cells[c].second;
            caption->FocusControl = cells[c].first;
        }
    }

    // Starts in the same format that UpdateTotals writes, so the label looks the same before any
    // hours are entered.
    IWLabel8 = label("IWLabel8", Region, "Total Hours: 0.00");
    IWLabel8->Css = "ks-tc-total";

    TIWRegion* buttons = Create<TIWRegion>("rgnButtons", Region);
    buttons->Css = "ks-tc-buttons";
    // Helper that creates a button in the button band and binds its click to a member function
    // through a pointer.
    const auto button = [this, buttons](const std::string& name, const std::string& caption,
                                        void (TTimeCardForm::*click)(TObject*)) {
        TIWButton* b = Create<TIWButton>(name, buttons);
        b->Caption = caption;
        b->OnClick = [this, click](TObject* sender) { (this->*click)(sender); };
        return b;
    };
    IWButton1 = button("IWButton1", "Save", &TTimeCardForm::IWButton1Click);
    IWButton6 = button("IWButton6", "Done", &TTimeCardForm::IWButton6Click);
    // Done shows only while the notes editor is open; OpenNotesEditor and IWButton6Click toggle
    // it.
    IWButton6->Visible = false;
    IWButton2 = button("IWButton2", "Save/New", &TTimeCardForm::IWButton2Click);
    IWButton3 = button("IWButton3", "Save/Clone", &TTimeCardForm::IWButton3Click);
    IWButton4 = button("IWButton4", "Duplicate", &TTimeCardForm::IWButton4Click);
    IWButton5 = button("IWButton5", "Delete", &TTimeCardForm::IWButton5Click);
    IWButton4->Css = IWButton5->Css = "ks-secondary";

    // The rows' fields stand under one line of headings: each says its row.
    TieCaptions(this);
    IWEmployeeEdit->AriaLabel = "Employee or crew";
    IWEmployee->AriaLabel = "Employee or crew";
    IWMemo1->AriaLabel = "Notes";
    // Accessible names say the row, for example "Hours, row 4", because the visible headings
    // appear only once.
    for (int n = 1; n <= kRows; ++n) {
        const std::string ofRow = ", row " + std::to_string(n);
        FSel[n]->AriaLabel = "Select row " + std::to_string(n);
        FTransCode[n]->AriaLabel = "Pay" + ofRow;
        FHours[n]->AriaLabel = "Hours" + ofRow;
        FPhase[n]->AriaLabel = "Phase" + ofRow;
        FEquipment[n]->AriaLabel = "Equipment" + ofRow;
        FCP[n]->AriaLabel = "Certified payroll" + ofRow;
        FNotes[n]->AriaLabel = "Notes" + ofRow;
    }
}

// Must be called before the page shows: InitPage uses FJobId to load phases and equipment, and the
// save uses FRecID, FReportID and FDate for every card.
void TTimeCardForm::SetParameters(const std::string& JobID, int ReportID, int RecID, TDateTime TheDate) {
    FJobId = JobID;
    FReportID = ReportID;
    FRecID = RecID;
    FDate = TheDate;
}

// ---------------------------------------------------------------- set-up

void TTimeCardForm::IWAppFormShow(TObject* sender) {
    SetPageTitle("Time Card", sender);
    InitPage();
}

void TTimeCardForm::InitPage() {
    try {
        // Read unchecked: a failure row reads as all settings off.
        const TTimeCardSettings settings = ReadTimeCardSettings(*UserSession(), false).value_or(TTimeCardSettings());
        FJobPhaseLookupSetting = settings.JobPhaseLookupSetting;
        FEquipmentEnabled = settings.EquipmentEnabled;
        fLookUpFieldFormat = settings.DFRJobLookupFormat;

        LoadEmployees();
        LoadPhases();
        LoadTransCodes();

        if (FEquipmentEnabled) LoadEquipment();
        else HideEquipmentColumn();

        UpdateTotals();

        // Tab order runs from the report type to the employee, then the seven controls of each row
        // in row order, then Save. Save therefore gets 2 + 7 * kRows. IWEmployeeEdit gets no place
        // of its own here.
        int tab = 0;
        IWReportType->TabOrder = tab++;
        IWEmployee->TabOrder = tab++;
        for (int n = 1; n <= kRows; ++n) {
            for (TIWControl* control : std::initializer_list<TIWControl*>{FSel[n], FTransCode[n], FHours[n], FPhase[n],
                                                                          FEquipment[n], FCP[n], FNotes[n]})
                control->TabOrder = tab++;
        }
        IWButton1->TabOrder = tab;

        // Shows only one employee picker: the typed field when the lookup format is non-zero,
        // otherwise the combo.
        IWEmployeeEdit->Visible = fLookUpFieldFormat != 0;
        IWEmployee->Visible = fLookUpFieldFormat == 0;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TTimeCardForm::LoadEmployees() {
    IWEmployee->Items.Clear();
    IWEmployee->ItemIndex = -1;
    try {
        // Parameters are the user id plus an empty filter and an empty filter mode for the summary
        // procedure.
        TSQLParams params(3);
        params.Add(0, UserSession()->UserID);
        params.Add(1, "");
        params.Add(2, "");
        std::unique_ptr<TClientDataSet> employees = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_GetEmployeeSummary + "(:userid, :filter, :filtermode );");
        // Items are "EmpID=Name", so Items.Names yields the key that ChosenKey and the save use.
        for (employees->First(); !employees->Eof(); employees->Next())
            IWEmployee->Items.Add(employees->FieldByName("EmpID").AsString() + "=" +
                                  employees->FieldByName("Name").AsString());

        // A user limited to the own card records only that card.
        if (UserSession()->MyTimeCardOnly) {
            // Locks every choice control so the user cannot switch to another employee or to a
            // crew.
            FOwnEmployeeNumber = GetEmployeeNumberForMe(*UserSession());
            IWReportType->Enabled = false;
            IWEmployee->Enabled = false;
            IWEmployeeEdit->Enabled = false;
            // Preselects only for a positive number. Otherwise nothing is chosen, and
            // ValidateEntry rejects the entry because it also requires FOwnEmployeeNumber > 0.
            if (FOwnEmployeeNumber > 0) {
                SelectStoredValue(IWEmployee, IntToStr(FOwnEmployeeNumber));
                IWEmployeeEdit->Text = IWEmployee->Text();
            }
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TTimeCardForm::LoadCrews() {
    try {
        // Fills the same IWEmployee list with crews, so ChosenKey then yields a crew key.
        LoadCrewItems(*UserSession(), IWEmployee, false);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TTimeCardForm::LoadPhases() {
    // Clears every row's phase list first, so a reload does not append to old items or keep a
    // stale selection.
    for (int n = 1; n <= kRows; ++n) {
        FPhase[n]->Items.Clear();
        FPhase[n]->ItemIndex = -1;
    }
    try {
        std::unique_ptr<TClientDataSet> phases = LookupTimeCardPhases(*UserSession(), FJobPhaseLookupSetting, FJobId);
        // Only row 1 is filled from the query, as "Phase=Phase_Desc"; the other rows receive
        // copies of its items, so every row has the same list and CopyRow can copy by ItemIndex.
        for (phases->First(); !phases->Eof(); phases->Next())
            FPhase[1]->Items.Add(phases->FieldByName("Phase").AsString() + "=" +
                                 phases->FieldByName("Phase_Desc").AsString());
        for (int n = 2; n <= kRows; ++n) CopyThroughStream(FPhase[1]->Items, FPhase[n]->Items);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TTimeCardForm::LoadTransCodes() {
    try {
        // Passes the rows from 1 to kRows, skipping the unused slot 0.
        LoadTransCodeRows(*UserSession(), {FTransCode.begin() + 1, FTransCode.end()});
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TTimeCardForm::LoadEquipment() {
    for (int n = 1; n <= kRows; ++n) {
        FEquipment[n]->Items.Clear();
        FEquipment[n]->ItemIndex = -1;
    }
    try {
        std::unique_ptr<TClientDataSet> equipment = LookupTimeCardEquipment(*UserSession(), FJobId);
        // Sorting by description makes every row list equipment alphabetically by its description.
        equipment->IndexFieldNames("EquipDesc");
        for (equipment->First(); !equipment->Eof(); equipment->Next()) {
            const std::string item =
                equipment->FieldByName("Equipment").AsString() + "=" + equipment->FieldByName("EquipDesc").AsString();
            // Each item goes to every row in turn, so the rows' lists match index for index.
            for (int n = 1; n <= kRows; ++n) FEquipment[n]->Items.Add(item);
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// The rows are laid out by the style sheet: without the EQ column, "CP"
// takes its place and the notes the freed width.
void TTimeCardForm::HideEquipmentColumn() {
    for (int n = 1; n <= kRows; ++n) FEquipment[n]->Visible = false;
    IWLabel5->Visible = false;
    // Replaces the region's whole class list, keeping "ks-tc" and adding the class that drops the
    // column.
    Region->Css = "ks-tc ks-tc-no-eq";
}

// ---------------------------------------------------------------- rows

void TTimeCardForm::UpdateTotals() {
    // Empty hours clear the pay-code requirement. Numeric hours add to the total and make the pay
    // code required. Text that is not a number is skipped and leaves Required as it was. For
    // example, "2", "" and "1.5" give "Total Hours: 3.50".
    double total = 0;
    for (int n = 1; n <= kRows; ++n) {
        const std::string hours = Trim(FHours[n]->Text);
        if (hours.empty()) {
            FTransCode[n]->Required = false;
            continue;
        }
        double value = 0;
        if (!TryStrToFloat(hours, value)) continue;
        total += value;
        FTransCode[n]->Required = true;
    }
    IWLabel8->Caption = "Total Hours: " + FloatToStrF(total, TFloatFormat::ffFixed, 4, 2);
}

void TTimeCardForm::IWHoursAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)eventParams;
    const auto* field = dynamic_cast<TIWControl*>(sender);
    const int n = field ? field->Tag : 0;
    // Requires the pay code as soon as the row has any text; the guard ignores senders whose Tag
    // is not a row number.
    if (n >= 1 && n <= kRows) FTransCode[n]->Required = !Trim(FHours[n]->Text).empty();
    UpdateTotals();
}

void TTimeCardForm::IWReportTypeAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // Switching the type reloads the shared list with crews or employees, clears the typed text
    // and runs a page script that refreshes the autocomplete options.
    if (CrewChosen()) {
        IWLabel1->Caption = "Crews";
        LoadCrews();
    } else {
        IWLabel1->Caption = "Employees";
        LoadEmployees();
    }
    IWEmployeeEdit->Text.clear();
    WebApplication()->AddScript("FillAutoCompleteOptions();");
}

// The pay code goes back to its first item rather than to no selection, while phase and equipment
// return to none.
void TTimeCardForm::ClearRow(int n) {
    FSel[n]->Checked = false;
    FCP[n]->Checked = false;
    SelectFirstItem(FTransCode[n]);
    FPhase[n]->ItemIndex = -1;
    FEquipment[n]->ItemIndex = -1;
    FHours[n]->Text.clear();
    FNotes[n]->Text.clear();
    FTransCode[n]->Required = false;
}

// Copying by ItemIndex works because every row holds the same lists. The target's selection box is
// left unchecked.
void TTimeCardForm::CopyRow(int target, int source) {
    FSel[target]->Checked = false;
    FCP[target]->Checked = FCP[source]->Checked;
    FTransCode[target]->ItemIndex = FTransCode[source]->ItemIndex;
    FPhase[target]->ItemIndex = FPhase[source]->ItemIndex;
    FEquipment[target]->ItemIndex = FEquipment[source]->ItemIndex;
    FHours[target]->Text = FHours[source]->Text;
    FNotes[target]->Text = FNotes[source]->Text;
    FTransCode[target]->Required = FTransCode[source]->Required;
}

// Returns the first row other than source whose hours are blank, or 0 when no such row exists.
int TTimeCardForm::FindEmptyRow(int source) const {
    for (int n = 1; n <= kRows; ++n)
        if (n != source && Trim(FHours[n]->Text).empty()) return n;
    return 0;
}

void TTimeCardForm::IWButton4Click(TObject* sender) {
    (void)sender;
    for (int n = 1; n <= kRows; ++n) {
        if (!FSel[n]->Checked) continue;
        // A copied row now has hours, so the next selected row goes to the next empty row. When no
        // empty row is left, the rest are skipped without notice.
        if (const int empty = FindEmptyRow(n); empty > 0) CopyRow(empty, n);
    }
    for (int n = 1; n <= kRows; ++n) FSel[n]->Checked = false;
    UpdateTotals();
}

void TTimeCardForm::IWButton5Click(TObject* sender) {
    (void)sender;
    // Selected rows are cleared in place; the remaining rows keep their positions.
    for (int n = 1; n <= kRows; ++n)
        if (FSel[n]->Checked) ClearRow(n);
    UpdateTotals();
}

// ---------------------------------------------------------------- notes editor
// A single-line field keeps no line breaks, so the notes hold "<br>" between
// lines; the save turns them into carriage returns.

void TTimeCardForm::IWNotesAsyncEnter(TObject* sender, TStringList& eventParams) {
    (void)eventParams;
    const auto* field = dynamic_cast<TIWControl*>(sender);
    const int n = field ? field->Tag : 0;
    if (n >= 1 && n <= kRows) OpenNotesEditor(n);
}

// EditIndex remembers the row being edited. Save, Save/New and Save/Clone are hidden so no save
// runs while the editor is open; Done restores them.
void TTimeCardForm::OpenNotesEditor(int n) {
    EditIndex = n;
    IWMemo1->Visible = true;
    IWButton6->Visible = true;
    // Stored "<br>" separators become line breaks for the memo.
    IWMemo1->SetText(BrToCR(FNotes[n]->Text));
    IWButton1->Visible = false;
    IWButton2->Visible = false;
    IWButton3->Visible = false;
    IWMemo1->AriaLabel = "Notes, row " + std::to_string(n);
    IWMemo1->SetFocus();
}

void TTimeCardForm::IWButton6Click(TObject* sender) {
    (void)sender;
    IWMemo1->Visible = false;
    IWButton6->Visible = false;
    IWButton1->Visible = true;
    IWButton2->Visible = true;
    IWButton3->Visible = true;
    // The buttons are restored before this guard, so the page returns to normal even when no valid
    // row was being edited.
    if (EditIndex < 1 || EditIndex > kRows) return;
    std::string notes;
    // Joins the memo lines with "<br>": lines "a" and "b" give "a<br>b". A blank first line adds
    // nothing, so "" then "b" gives just "b".
    for (const std::string& line : IWMemo1->Lines) notes += (notes.empty() ? "" : "<br>") + line;
    FNotes[EditIndex]->Text = notes;
}

// ---------------------------------------------------------------- leaving

void TTimeCardForm::GotoPrevious() {
    // The page is released before the listing form is created and shown with the same job, report
    // and date.
    Release();
    auto* listing = WebApplication()->CreateForm<TTimeCardListingForm>();
    listing->SetParameters(FJobId, FReportID, FDate);
    listing->Show();
}

void TTimeCardForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        // The base handler runs first and may mark the action as handled; this page then acts only
        // on unhandled Back or Save.
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        const std::string word = Action->Text;
        if (!FActionHAndled && SignedIn()) {
            if (word == ACTION_BACK) {
                GotoPrevious();
            } else if (word == ACTION_SAVE) {
                // Goes back only when the save succeeded; a failed check keeps the user on the
                // page with the messages shown.
                if (DoSave()) GotoPrevious();
            }
        }
    } catch (...) {
        // Resets the flag on the error path too, so the next action starts unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

// ---------------------------------------------------------------- save

void TTimeCardForm::IWButton1Click(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(RECORD_RECORDED);
    GotoPrevious();
}

void TTimeCardForm::IWButton2Click(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(RECORD_RECORDED);
    IWEmployee->ItemIndex = -1;
    // Save/New clears the employee and every row, then marks the fields unchanged so the fresh
    // page is not treated as unsaved work.
    for (int n = 1; n <= kRows; ++n) ClearRow(n);
    UpdateTotals();
    MarkFieldsUnchanged();
}

void TTimeCardForm::IWButton3Click(TObject* sender) {
    (void)sender;
    if (!DoSave()) return;
    WebApplication()->ShowMessage(RECORD_RECORDED);
    // Save/Clone keeps the rows and clears only the employee, so the same rows can be saved for
    // someone else.
    IWEmployee->ItemIndex = -1;
    MarkFieldsUnchanged();
}

bool TTimeCardForm::CrewChosen() const { return IWReportType->ItemIndex == kCrewItem; }

// In typed mode the choice is found from the text in the list; in combo mode the index must be in
// range. On success ItemIndex is set, so ChosenKey reads the validated item.
bool TTimeCardForm::isValidEmployee() {
    int found = -1;
    if (fLookUpFieldFormat != 0) {
        found = TypedItemIndex(IWEmployee, IWEmployeeEdit->Text);
    } else if (IWEmployee->ItemIndex >= 0 && IWEmployee->ItemIndex < IWEmployee->Items.Count()) {
        found = IWEmployee->ItemIndex;
    }
    if (found < 0) return false;
    IWEmployee->ItemIndex = found;
    return true;
}

void TTimeCardForm::ValidateEntry(std::string& Messages) {
    bool valid = isValidEmployee();
    // A user limited to the own card records only that card.
    if (valid && UserSession()->MyTimeCardOnly)
        valid = !CrewChosen() && FOwnEmployeeNumber > 0 && ChosenKey() == IntToStr(FOwnEmployeeNumber);
    if (!valid) Messages += SELECT_EMPLOYEE_CREW + "\r\n";
    // Each row with hours is a card of the work date.
    for (int n = 1; n <= kRows; ++n) {
        double hours = 0;
        // Only rows with text are checked; blank rows are not cards and are skipped.
        if (!Trim(FHours[n]->Text).empty() && !TryCardHours(Trim(FHours[n]->Text), hours))
            Messages += CardHoursMessage("Hours of row " + IntToStr(n)) + "\r\n";
    }
}

bool TTimeCardForm::DoSave() {
    std::string messages;
    ValidateEntry(messages);
    // Any non-blank message blocks the save and is shown to the user.
    if (!Trim(messages).empty()) {
        WebApplication()->ShowMessage(messages);
        return false;
    }
    return SaveAllEntries();
}

// Falls back to none when nothing is selected; for example, a row with no phase is written with
// Phase 0.
std::string TTimeCardForm::RowKey(const TIWComboBox* combo, const std::string& none) {
    const std::string key = SelectedKeyOrEmpty(combo);
    return key.empty() ? none : key;
}

std::string TTimeCardForm::ChosenKey() const { return IWEmployee->Items.Names(IWEmployee->ItemIndex); }

// Builds the fields shared by employee and crew cards; the caller sets E_NO, DeptCode and Notes.
// Union, state and comp codes are always written as "0", "-1" and empty.
TTimeCardRecord TTimeCardForm::RowRecord(int n, TDateTime start, TDateTime end) const {
    TTimeCardRecord card;
    card.UserID = UserSession()->UserID;
    card.RecID = FRecID;
    card.PMID = FReportID;
    card.WorkDate = FDate;
    card.Trans_Code = StrToFloat(RowKey(FTransCode[n], "0"));
    card.Hours = StrToFloat(Trim(FHours[n]->Text));
    card.StartTime = start;
    card.EndTime = end;
    card.UnionCode = std::string("0");
    card.Job = FJobId;
    card.Phase = StrToFloat(RowKey(FPhase[n], "0"));
    card.StateCode = std::string("-1");
    card.CompCode.clear();
    card.Equipment = RowKey(FEquipment[n], "");
    card.Certified = FCP[n]->Checked;
    return card;
}

bool TTimeCardForm::SaveAllEntries() {
    // LastSaveMessage stays -1 until a row is written, becomes 0 after each written row, and goes
    // back to -1 when the save as a whole fails.
    LastSaveMessage = -1;
    // All writes run inside one RunTimeCardSave callback; RaiseErrorOnFailure turns a failed write
    // into an exception.
    const bool saved = RunTimeCardSave(*this, [&](TTimeCardSave& save) {
        for (int n = 1; n <= kRows; ++n) {
            if (Trim(FHours[n]->Text).empty()) continue;
            const TDateTime start = FDate;
            // TDateTime counts in days, so the hours are divided by 24: 6 hours give an end 0.25
            // day after FDate.
            const TDateTime end = start + StrToFloat(Trim(FHours[n]->Text)) / 24;
            if (!CrewChosen()) {
                TTimeCardRecord card = RowRecord(n, start, end);
                card.E_NO = ChosenKey();
                card.DeptCode = 0;
                // Employee cards pass the notes through EncodeString before the "<br>" conversion;
                // crew cards convert them unencoded.
                card.Notes = Trim(BrToCR(EncodeString(FNotes[n]->Text)));
                RaiseErrorOnFailure(*save.Write(card, kWriteMarkers));
            } else {
                // The crew's members are queried again for each row with hours, and every member
                // gets the same row record.
                TSQLParams params(2);
                params.Add(0, UserSession()->UserID);
                params.Add(1, ChosenKey());
                std::unique_ptr<TClientDataSet> members = UserSession()->ExecuteQuery(
                    params, EXECUTE_PROCEDURE + ksm_CrewMembersRecord_List + "(:userid, :empid);");
                // A failure row is no member, and a crew without members saves nothing.
                RaiseErrorOnFailure(*members);
                if (members->IsEmpty()) throw EKSMobileException(CREW_WITHOUT_MEMBERS);
                for (members->First(); !members->Eof(); members->Next()) {
                    TTimeCardRecord card = RowRecord(n, start, end);
                    // Each member's card carries that member's number, read as an integer and
                    // written as text.
                    card.E_NO = IntToStr(members->FieldByName("E_NO").AsInteger());
                    card.DeptCode = std::string("0");
                    card.Notes = Trim(BrToCR(FNotes[n]->Text));
                    RaiseErrorOnFailure(*save.Write(card, kWriteMarkers));
                }
            }
            LastSaveMessage = 0;
        }
        return true;
    });
    if (!saved) LastSaveMessage = -1;
    return saved;
}

}  // namespace ks
