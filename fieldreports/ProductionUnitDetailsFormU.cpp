/*
 * Lets a user book hours and units against the tasks of one phase on the report given by FPMID,
 * and checks them against the phase's payroll hours. Picking a phase (the phaseChange callback)
 * loads its bid items, a bid item link loads that item's tasks, and a task link opens the change
 * panel with the task's day read fresh through FOpenedTasks. Update writes the entry into the
 * tasks list and into the in-memory today's table, remembers each task's starting values in
 * FStoredHours and FStoredUnits, and recomputes the balance. A save writes every row of today's
 * table through TRecordSave. When that raises ERecordChanged, TakeStoredTasks merges the stored
 * values with the typed ones.
 */
#include "fieldreports/ProductionUnitDetailsFormU.h"

#include "core/KSUtils.h"
#include "fieldreports/DailyReportFormU.h"

namespace ks {

namespace {

const std::string kBidItemLookup = "ksm_Get_DPU_BidItemMasterRecs_Lookup";
// The lookup's arguments, with its rows aliased "a" for the selects and for the lateral join. The
// parameters are added in the order in which these placeholders appear.
const std::string kLookupArguments = "(:userid, :joblst, :phase, :biditem, :date) a";
// Columns of the bid-item rows, which ReadBidItemList filters to RecType 0.
const std::string kBidItemsSelect =
    "SELECT a.BidItemNo AS \"BidItemNo\", a.BidItemDesc AS \"Description\", "
    "a.BidItemEstimatedHours AS \"EHours\", a.BidItemEstimatedUnits AS \"EUnits\", "
    "a.BidItemHoursJobToDate AS \"AHours\" FROM ";
// Each report books its own hours and units of a task: THours and TUnits
// are this report's booking, which its save replaces and its balance
// counts (the task totals of the report, task by task), never what other
// reports of the job hold for the date. Hours and units to date are the
// job's.
const std::string kTasksSelect =
    "SELECT a.EstDetlItemNo AS \"TaskRefNo\", a.TaskNo AS \"TaskNo\", "
    "trim(a.TaskNo::text) || '  ' || trim(a.TaskDesc) AS \"Description\", "
    "a.TaskEstimatedHours AS \"EHours\", a.TaskEstimatedUnits AS \"EUnits\", "
    "a.TaskHoursJobToDate AS \"AHours\", a.TaskUnitsJobToDate AS \"AUnits\", "
    "COALESCE(r.TaskHours, 0) AS \"THours\", COALESCE(r.TaskUnits, 0) AS \"TUnits\" FROM ";
// A task's day on this report, as the tasks list shows it.
const std::string kTaskDaySelect =
    "SELECT COALESCE(r.TaskHours, 0) AS \"THours\", COALESCE(r.TaskUnits, 0) AS \"TUnits\" FROM ";
// ShowPhaseTotals calls this with task 0 and reads TaskHours and TotalPhaseHoursWorked from its
// first row. kReportBooking calls it once for each task of the list.
const std::string kTaskTotals = "ksm_Get_DPU_DailyReportTaskTotals_PMIDNo";
// The report's booking of each task of the list.
const std::string kReportBooking =
    " LEFT JOIN LATERAL " + kTaskTotals + "(:userid, :pmid, :phase, a.EstDetlItemNo) r ON true";
// Read by LoadPhases to decide which phases the combo box offers.
const std::string kPhaseTotals = "ksm_Get_DPU_DailyReportPhaseTotals_PMIDNo";
// Writes one task's hours and units for the report. SaveChanges calls it once for each row of
// today's table.
const std::string kWriteTask = "ksm_Write_DPU_ProdUnitsTransRec_PMIDNo";

// Totals are shown and compared at four decimals, so that a residue of
// adding hours never reads as an imbalance.
std::string TotalText(double value) {
    // For example, 0.1+0.2 gives 0.30000000000000004, which is shown as 0.3. Adding 0.0 turns a
    // negative zero, such as a balance of -0.00001 after rounding, into a positive zero.
    // UpdateBalance turns green only on the text "0".
    return FloatToStr(RoundTo(value, -4) + 0.0);
}

// The job list the bid-item lookup takes: ('job'), an apostrophe doubled.
std::string JobList(const std::string& job) {
    // For example, a job O'Neil becomes ('O''Neil').
    return "('" + StringReplaceAll(job, "'", "''") + "')";
}

}  // namespace

TProductionUnitDetailsForm::TProductionUnitDetailsForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "prodUDetList.html";
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    Region = Create<TIWRegion>("Region");
    Region->RenderInvisibleControls = true;
    Region->Css = "ks-section ks-produnits";
    IWLabel1 = Create<TIWLabel>("IWLabel1", Region);
    IWLabel1->Css = "ks-produnits-head";
    lblPhase = Create<TIWLabel>("lblPhase", Region);
    lblPhase->Caption = "Phase";
    cbxPhase = Create<TIWComboBox>("cbxPhase", Region);
    // Picks what is shown; today's table holds what the user typed.
    cbxPhase->TrackChanges = false;
    cbxPhase->RequireSelection = false;
    IWSave = Create<TIWButton>("IWSave", Region);
    IWSave->Caption = "Save";
    // Hidden. Saving runs through the save word in ActionAsyncClick or through the saveChanges
    // callback.
    IWSave->Visible = false;
    IWSave->OnClick = [this](TObject* sender) { IWSaveClick(sender); };

    const auto region = [this](const std::string& name) {
        TIWRegion* r = Create<TIWRegion>(name, Region);
        r->Visible = false;
        return r;
    };
    const auto grid = [this](const std::string& name, TIWRegion* parent, TDataSource* source) {
        TIWDBGrid* g = Create<TIWDBGrid>(name, parent);
        g->DataSource = source;
        g->ShowTitles = true;
        g->Css = "centered";
        return g;
    };
    const auto label = [this](const std::string& name, TIWRegion* parent, const std::string& caption) {
        TIWLabel* l = Create<TIWLabel>(name, parent);
        l->Caption = caption;
        return l;
    };
    const auto edit = [this](const std::string& name, TIWRegion* parent, bool readOnly) {
        TIWEdit* e = Create<TIWEdit>(name, parent);
        e->ReadOnly = readOnly;
        if (!readOnly) e->Css = "realPositive";
        return e;
    };

    IWBidItemRegion = region("IWBidItemRegion");
    IWDBGrid1 = grid("IWDBGrid1", IWBidItemRegion, &DataSource1);
    IWDBGrid1->RowClick = true;
    IWDBGrid1->OnRenderCell = [this](TIWGridCell& cell, int row, int column) { IWDBGrid1RenderCell(cell, row, column); };

    IWGeneralRegion = region("IWGeneralRegion");
    IWGeneralRegion->BorderWidth = 1;
    IWLabel3 = label("IWLabel3", IWGeneralRegion, "Payroll Hours");
    // The three totals are read-only because only ShowPhaseTotals and UpdateBalance fill them.
    IWPayrollHours = edit("IWPayrollHours", IWGeneralRegion, true);
    IWLabel2 = label("IWLabel2", IWGeneralRegion, "Task Hours");
    IWTaskHours = edit("IWTaskHours", IWGeneralRegion, true);
    IWLabel4 = label("IWLabel4", IWGeneralRegion, "Balance");
    IWBalance = edit("IWBalance", IWGeneralRegion, true);

    IWTaskRegion = region("IWTaskRegion");
    IWDBGrid2 = grid("IWDBGrid2", IWTaskRegion, &DataSource2);
    IWDBGrid2->RowClick = true;
    IWDBGrid2->OnRenderCell = [this](TIWGridCell& cell, int row, int column) { IWDBGrid2RenderCell(cell, row, column); };

    IWChangeRegion = region("IWChangeRegion");
    IWChangeLabel = label("IWChangeLabel", IWChangeRegion, "");
    lblHours = label("lblHours", IWChangeRegion, "Hours");
    edtHours = edit("edtHours", IWChangeRegion, false);
    lblUnits = label("lblUnits", IWChangeRegion, "Units");
    edtUnits = edit("edtUnits", IWChangeRegion, false);
    IWUpdate = Create<TIWButton>("IWUpdate", IWChangeRegion);
    IWUpdate->Caption = "Update";
    IWUpdate->OnClick = [this](TObject* sender) { IWUpdateClick(sender); };

    IWTodayRegion = region("IWTodayRegion");
    IWDBGrid3 = grid("IWDBGrid3", IWTodayRegion, &DataSource3);

    // Today's table holds one row for each task changed since the phase was picked, with the
    // values the user entered. It lives only in memory until SaveChanges writes it.
    TodaysCDS.FieldDefs.Add("TaskRefNo", ftInteger);
    TodaysCDS.FieldDefs.Add("BidItemNo", ftInteger);
    TodaysCDS.FieldDefs.Add("Description", ftString, 20);
    TodaysCDS.FieldDefs.Add("THours", ftFloat);
    TodaysCDS.FieldDefs.Add("TUnits", ftFloat);
    TodaysCDS.CreateDataSet();
    DataSource3.DataSet = &TodaysCDS;

    TieCaptions(this);
}

void TProductionUnitDetailsForm::SetParameters(const std::string& JobID, int PMID, TDateTime TheDate) {
    FJobID = JobID;
    FPMID = PMID;
    FDate = TheDate;
}

void TProductionUnitDetailsForm::IWAppFormShow(TObject* sender) {
    SetPageTitle("Prod Unit List", sender);
    InitPage();
}

void TProductionUnitDetailsForm::InitPage() {
    IWLabel1->Caption = FJobID + " " + FormatDateTime("m/d/yyyy", FDate);
    LoadPhases();
    // Every Locate on this table searches by TaskRefNo.
    TodaysCDS.IndexFieldNames("TaskRefNO");
    // The table is still empty here, so this call only colours the border. The border is red
    // because the balance text is not yet "0".
    UpdateBalance();
    // Named callbacks. saveChanges saves and stays on the page, and phaseChange reloads everything
    // for the picked phase.
    RegisterCallback("saveChanges", [this](TObject* s, TStringList& p) { SaveChangesCallback(s, p); });
    RegisterCallback("phaseChange", [this](TObject* s, TStringList& p) { PhaseChangeCallback(s, p); });
}

void TProductionUnitDetailsForm::LoadPhases() {
    cbxPhase->Items.Clear();
    cbxPhase->ItemIndex = -1;
    FPhaseActivity.clear();
    try {
        {
            TSQLParams params(2);
            params.Add(0, UserSession()->UserID);
            params.Add(1, FPMID);
            std::unique_ptr<TClientDataSet> totals =
                UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + kPhaseTotals + "(:UserID, :pmid);");
            for (totals->First(); !totals->Eof(); totals->Next()) {
                // A phase's activity is its payroll hours plus its task units plus its task hours.
                // Only a sum above zero offers the phase, so a phase with 0, 0 and 0 is left out.
                FPhaseActivity[totals->FieldByName("Phase").AsFloat()] =
                    totals->FieldByName("TotalPhaseHoursWorked").AsFloat() +
                    totals->FieldByName("TaskUnits").AsFloat() + totals->FieldByName("TaskHours").AsFloat();
            }
        }
        // The setting chooses between the master phase list, which takes only the user, and the
        // job's phase list, which takes the user and the job.
        const bool master = UserSession()->JobPhaseLookupSetting;
        TSQLParams params(master ? 1 : 2);
        params.Add(0, UserSession()->UserID);
        if (!master) params.Add(1, FJobID);
        std::unique_ptr<TClientDataSet> phases = UserSession()->ExecuteQuery(
            params, master ? EXECUTE_PROCEDURE + "ksm_GetCostPhaseMaster_Lookup" + "(:userid);"
                           : EXECUTE_PROCEDURE + "ksm_GetJobPhase_Lookup" + "(:userid, :jobId);");
        for (phases->First(); !phases->Eof(); phases->Next()) {
            const double phase = phases->FieldByName("Phase").AsFloat();
            if (PhaseHasActivity(phase)) {
                // Each entry is stored as "phase=description" so that LoadBidItems can read the
                // phase number back through Names.
                cbxPhase->Items.Add(FloatToStr(phase) + "=" + phases->FieldByName("Phase_Desc").AsString());
            }
        }
    } catch (const std::exception& ex) {
        // When a read fails, the error is reported and the phases added so far stay in the list.
        ProcessException(ex);
    }
}

bool TProductionUnitDetailsForm::PhaseHasActivity(double phase) {
    // Keys are phase numbers as doubles from the totals rows, so a lookup phase matches only an
    // equal value. A missing phase counts as having no activity.
    const auto found = FPhaseActivity.find(phase);
    return found != FPhaseActivity.end() && found->second > 0;
}

// ---------------------------------------------------------------- phase change

void TProductionUnitDetailsForm::PhaseChangeCallback(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    ReloadPhase();
}

void TProductionUnitDetailsForm::ReloadPhase() {
    try {
        // Everything entered for the previous phase is dropped. Today's table, the starting
        // values, the opened tasks and the conflict lines all belong to a single phase.
        TodaysCDS.EmptyDataSet();
        FStoredHours.clear();
        FStoredUnits.clear();
        FOpenedTasks.clear();
        ClearMeanwhile();
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
    // Without a picked phase, no totals or balance are shown.
    if (!LoadBidItems()) return;
    ShowPhaseTotals();
    UpdateBalance();
}

bool TProductionUnitDetailsForm::LoadBidItems() {
    try {
        if (cbxPhase->ItemIndex < 0) {
            WebApplication()->ShowMessage("Please select a phase");
            FreeLists();
            HideRegions();
            return false;
        }
        // The old grids are detached and all regions hidden before the new list loads, so a failed
        // load shows nothing of the previous phase.
        FreeLists();
        HideRegions();
        // The number part of the "phase=description" entry.
        FPhase = StrToFloat(cbxPhase->Items.Names(cbxPhase->ItemIndex));
        IWDBGrid1->Caption = "Bid items for phase " + cbxPhase->Text();
        BidItemsCDS = ReadBidItemList(0);
        RaiseErrorOnFailure(*BidItemsCDS);
        BidItemsCDS->IndexFieldNames("BidItemNo");
        DataSource1.DataSet = BidItemsCDS.get();
        IWBidItemRegion->Visible = true;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
    // Returns true whenever a phase was picked, even when the load raised, so the totals are still
    // shown.
    return true;
}

void TProductionUnitDetailsForm::ShowPhaseTotals() {
    try {
        TSQLParams params(4);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FPMID);
        params.Add(2, FPhase);
        params.Add(3, 0);
        std::unique_ptr<TClientDataSet> totals = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + kTaskTotals + "(:UserID, :pmid, :phase, :taskNo);");
        RaiseErrorOnFailure(*totals);
        const bool hasTotals = !totals->IsEmpty();
        if (hasTotals) {
            const double taskHours = totals->FieldByName("TaskHours").AsFloat();
            const double payrollHours = totals->FieldByName("TotalPhaseHoursWorked").AsFloat();
            IWTaskHours->Text = TotalText(taskHours);
            IWPayrollHours->Text = TotalText(payrollHours);
            // For example, 8 payroll hours and 6.5 task hours give a balance of "1.5".
            IWBalance->Text = TotalText(payrollHours - taskHours);
        } else {
            IWTaskHours->Text.clear();
            IWPayrollHours->Text.clear();
            IWBalance->Text.clear();
        }
        // With no totals row, the fields are cleared and disabled.
        IWTaskHours->Enabled = IWPayrollHours->Enabled = IWBalance->Enabled = hasTotals;
        IWGeneralRegion->Visible = true;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// ---------------------------------------------------------------- bid items and tasks

std::unique_ptr<TClientDataSet> TProductionUnitDetailsForm::ReadBidItemList(int bidItem) {
    // Bid items take the five lookup arguments. Tasks add the user, PMID and phase for the lateral
    // join, in the order of the placeholders.
    TSQLParams params(bidItem == 0 ? 5 : 8);
    params.Add(0, UserSession()->UserID);
    // The job id is trimmed only for the bid-item list.
    params.Add(1, JobList(bidItem == 0 ? Trim(FJobID) : FJobID));
    params.Add(2, FPhase);
    params.Add(3, bidItem);
    params.Add(4, FormatDateTime("mm/dd/yyyy", FDate));
    if (bidItem == 0)
        return UserSession()->ExecuteQuery(params, kBidItemsSelect + kBidItemLookup + kLookupArguments +
                                                       " WHERE a.RecType = 0");
    params.Add(5, UserSession()->UserID);
    params.Add(6, FPMID);
    params.Add(7, FPhase);
    return UserSession()->ExecuteQuery(
        params, kTasksSelect + kBidItemLookup + kLookupArguments + kReportBooking + " WHERE a.RecType = 1");
}

void TProductionUnitDetailsForm::ShowBidItemTasks() {
    try {
        // The grid is detached before the reset so that it never points at a freed dataset.
        DataSource2.DataSet = nullptr;
        BidItemTasksCDS.reset();
        IWTaskRegion->Visible = true;
        // The change panel belonged to a task of the previous list.
        IWChangeRegion->Visible = false;
        IWDBGrid2->Caption = "Bid Item Tasks for Bid Item " + IntToStr(FBidItemID);
        BidItemTasksCDS = ReadBidItemList(FBidItemID);
        RaiseErrorOnFailure(*BidItemTasksCDS);
        BidItemTasksCDS->IndexFieldNames("TaskRefNo");
        DataSource2.DataSet = BidItemTasksCDS.get();
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TProductionUnitDetailsForm::ShowTaskChange() {
    IWChangeLabel->Caption = "TaskRefNo: " + IntToStr(FTaskID);
    // Only a task of the list shown can be opened. A task already in today's table keeps the
    // user's last Update and is not read again.
    if (BidItemTasksCDS && BidItemTasksCDS->Locate("TaskRefNo", FTaskID)) {
        if (!TodaysCDS.Locate("TaskRefNo", FTaskID)) {
            try {
                // OpenTask works on the list's current record, which Locate has just set.
                OpenTask();
            } catch (const std::exception& ex) {
                IWChangeRegion->Visible = false;
                // The panel stays hidden when the task's day cannot be read.
                ProcessException(ex);
                return;
            }
        }
        // These fields show the task's day as it is stored now or, for a task already changed, the
        // user's last Update.
        edtUnits->Text = BidItemTasksCDS->FieldByName("TUnits").AsString();
        edtHours->Text = BidItemTasksCDS->FieldByName("THours").AsString();
        // The panel starts from the task's day: typing counts from here.
        MarkFieldsUnchanged();
    }
    IWChangeRegion->Visible = true;
    // On a phone the panel opens below the task list, out of sight.
    WebApplication()->AddScript("var panel = document.getElementById('" + JsStringEscape(IWChangeRegion->Name()) +
                                "'); if (panel) panel.scrollIntoView({block: 'nearest'});");
}

void TProductionUnitDetailsForm::OpenTask() {
    // What the save writes: the task, still of this bid item and phase, and
    // this report's booking of it. Another report's booking of the task is
    // none of this page's.
    TSQLParams params(9);
    // This is the same lookup as the tasks list narrowed to one task. The nine parameters follow
    // the placeholders, with :task last.
    params.Add(0, UserSession()->UserID);
    params.Add(1, JobList(FJobID));
    params.Add(2, FPhase);
    params.Add(3, FBidItemID);
    params.Add(4, FormatDateTime("mm/dd/yyyy", FDate));
    params.Add(5, UserSession()->UserID);
    params.Add(6, FPMID);
    params.Add(7, FPhase);
    params.Add(8, FTaskID);
    // The task's opened record keeps this read for TRecordSave in SaveChanges and for ReadAgain in
    // TakeStoredTasks.
    std::unique_ptr<TClientDataSet> day = FOpenedTasks[FTaskID].Read(
        *UserSession(), params,
        kTaskDaySelect + kBidItemLookup + kLookupArguments + kReportBooking +
            " WHERE a.RecType = 1 AND a.EstDetlItemNo = :task");
    // An empty result means the task is no longer under this bid item and phase. The list row then
    // stays as it was.
    if (day->IsEmpty()) return;
    // The change starts from the day as it stands now, not as the list showed it.
    const double hours = day->FieldByName("THours").AsFloat();
    const double units = day->FieldByName("TUnits").AsFloat();
    // The list row is written only when the stored day differs from what the list shows.
    if (hours == BidItemTasksCDS->FieldByName("THours").AsFloat() &&
        units == BidItemTasksCDS->FieldByName("TUnits").AsFloat())
        return;
    BidItemTasksCDS->Edit();
    BidItemTasksCDS->FieldByName("THours").AsFloat(hours);
    BidItemTasksCDS->FieldByName("TUnits").AsFloat(units);
    BidItemTasksCDS->Post();
}

void TProductionUnitDetailsForm::LinkFirstCell(TIWGridCell& cell, int row, int column, TClientDataSet* dataSet,
                                               const std::string& suffix) {
    // Row 0 is the title row. Only the first column of the other rows gets a link.
    if (row < 1 || column != 0 || dataSet == nullptr) return;
    const std::string value = dataSet->Fields(0).AsString();
    // The value is escaped twice: once for the JavaScript string inside the href and once for the
    // visible text. The suffix "T" marks a task link, which ActionAsyncClick tells apart from a
    // plain bid item number.
    cell.Text = "<a href=\"javascript:navigateFunc('" + JsInHrefEscape(value + suffix) + "');\">" + HtmlEscape(value) +
                "</a>";
    cell.RawText = true;
}

void TProductionUnitDetailsForm::IWDBGrid1RenderCell(TIWGridCell& ACell, int ARow, int AColumn) {
    LinkFirstCell(ACell, ARow, AColumn, BidItemsCDS.get(), "");
}

void TProductionUnitDetailsForm::IWDBGrid2RenderCell(TIWGridCell& ACell, int ARow, int AColumn) {
    LinkFirstCell(ACell, ARow, AColumn, BidItemTasksCDS.get(), "T");
}

// ---------------------------------------------------------------- changes

void TProductionUnitDetailsForm::IWUpdateClick(TObject* sender) {
    (void)sender;
    ApplyTaskChange();
    // ShowPhaseTotals resets Task Hours to the stored total before UpdateBalance adds today's
    // change. Without that reset, each Update would add the change again.
    ShowPhaseTotals();
    UpdateBalance();
}

void TProductionUnitDetailsForm::ApplyTaskChange() {
    try {
        IWTodayRegion->Visible = true;
        IWDBGrid3->Caption = "Today's Modified tasks";
        // When no task of the list is picked, only the today region is shown.
        if (!BidItemTasksCDS || !BidItemTasksCDS->Locate("TaskRefNo", FTaskID)) return;
        // Both numbers first: a typing error changes nothing.
        const double units = StrToFloat(edtUnits->Text);
        const double hours = StrToFloat(edtHours->Text);
        // The list's values before this change. They become the task's starting point the first
        // time the task enters today's table.
        const double storedHours = BidItemTasksCDS->FieldByName("THours").AsFloat();
        const double storedUnits = BidItemTasksCDS->FieldByName("TUnits").AsFloat();
        const std::string description = BidItemTasksCDS->FieldByName("Description").AsString();

        BidItemTasksCDS->Edit();
        BidItemTasksCDS->FieldByName("TUnits").AsFloat(units);
        BidItemTasksCDS->FieldByName("THours").AsFloat(hours);
        BidItemTasksCDS->Post();

        // A task already in the table keeps its first starting values, so its change is always
        // measured from the day as it was picked.
        if (TodaysCDS.Locate("TaskRefNo", FTaskID)) {
            TodaysCDS.Edit();
        } else {
            TodaysCDS.Append();
            TodaysCDS.FieldByName("TaskRefNo").AsInteger(FTaskID);
            TodaysCDS.FieldByName("BidItemNo").AsInteger(FBidItemID);
            TodaysCDS.FieldByName("Description").AsString(description);
            FStoredHours[FTaskID] = storedHours;
            FStoredUnits[FTaskID] = storedUnits;
        }
        TodaysCDS.FieldByName("TUnits").AsFloat(units);
        TodaysCDS.FieldByName("THours").AsFloat(hours);
        TodaysCDS.Post();
    } catch (const std::exception& ex) {
        // A half-made row of today's table is dropped so that the table is left browsing.
        if (TodaysCDS.State() != dsBrowse) TodaysCDS.Cancel();
        ProcessException(ex);
    }
}

void TProductionUnitDetailsForm::UpdateBalance() {
    try {
        if (!TodaysCDS.IsEmpty()) {
            double change = 0;
            for (TodaysCDS.First(); !TodaysCDS.Eof(); TodaysCDS.Next()) {
                // The change is summed over every row as entered hours minus starting hours. For
                // example, with 8 payroll hours and 6 stored task hours, moving a task from 2 to 3
                // hours gives a change of 1. Task Hours becomes 7 and the balance becomes 1, so
                // the border is red.
                change += TodaysCDS.FieldByName("THours").AsFloat() -
                          FStoredHours[TodaysCDS.FieldByName("TaskRefNo").AsInteger()];
            }
            IWTaskHours->Text = TotalText(StrToFloat(IWTaskHours->Text) + change);
            IWBalance->Text = TotalText(StrToFloat(IWPayrollHours->Text) - StrToFloat(IWTaskHours->Text));
        }
        // The border is green only on the text "0", which TotalText gives for any balance that
        // rounds to zero.
        IWGeneralRegion->BorderColor = ColorToCss(IWBalance->Text == "0" ? clGreen : clRed);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// ---------------------------------------------------------------- saving

bool TProductionUnitDetailsForm::SaveChanges() {
    // Nothing was updated, so nothing is written and the page stays open.
    if (TodaysCDS.IsEmpty()) {
        WebApplication()->ShowMessage("No changes were found");
        return false;
    }
    try {
        // Each task is written only as its day was when the user picked it.
        std::vector<TOpenedRecord*> opened;
        for (TodaysCDS.First(); !TodaysCDS.Eof(); TodaysCDS.Next()) {
            // One opened record is collected for each row of the table, in the table's order.
            opened.push_back(&FOpenedTasks[TodaysCDS.FieldByName("TaskRefNo").AsInteger()]);
        }
        // Every write goes through save. An ERecordChanged from it is caught below and merged by
        // TakeStoredTasks.
        TRecordSave save(*UserSession(), opened);
        for (TodaysCDS.First(); !TodaysCDS.Eof(); TodaysCDS.Next()) {
            TSQLParams params(8);
            params.Add(0, UserSession()->UserID);
            params.Add(1, FJobID);
            params.Add(2, TodaysCDS.FieldByName("TaskRefNo").AsInteger());
            params.Add(3, FPhase);
            params.Add(4, FormatDateTime("mm/dd/yyyy", FDate));
            // Units come before hours, matching the order of the procedure's placeholders.
            params.Add(5, TodaysCDS.FieldByName("TUnits").AsFloat());
            params.Add(6, TodaysCDS.FieldByName("THours").AsFloat());
            params.Add(7, FPMID);
            save.Write([&] {
                std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
                    params,
                    EXECUTE_PROCEDURE + kWriteTask + "(:UserID,:Job,:DetailItemNo,:Phase,:TransDate,:Units,:Hours,:PMID);");
                RaiseErrorOnFailure(*result);
            });
        }
        // Commit runs only after every row's write has returned.
        save.Commit();
        // Today's table is kept here. SaveAndLeave leaves the page, and SaveChangesCallback
        // reloads the phase, which empties the table.
        MarkFieldsUnchanged();
        return true;
    } catch (const ERecordChanged&) {
        // The stored values are merged into today's table before the error is shown, so the user
        // sees both sets of values.
        TakeStoredTasks();
        // A task gone from the bid item is a change of what was picked.
        ProcessException(ERecordChanged());
        return false;
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
}

void TProductionUnitDetailsForm::TakeStoredTasks() {
    // Conflict lines from an earlier attempt are removed first, so each run shows only its own
    // lines and a task's line name is free again.
    ClearMeanwhile();
    try {
        for (TodaysCDS.First(); !TodaysCDS.Eof(); TodaysCDS.Next()) {
            const int task = TodaysCDS.FieldByName("TaskRefNo").AsInteger();
            TOpenedRecord& opened = FOpenedTasks[task];
            // A task that was never opened has nothing to read again.
            if (!opened.Opened()) continue;
            std::unique_ptr<TClientDataSet> day = opened.ReadAgain(*UserSession());
            // An empty read counts as zero hours and zero units.
            const double hours = day->IsEmpty() ? 0 : day->FieldByName("THours").AsFloat();
            const double units = day->IsEmpty() ? 0 : day->FieldByName("TUnits").AsFloat();
            // As in the fields of a record: what the user left takes theirs;
            // where both changed a value, the user's stays, theirs under it.
            const double typedHours = TodaysCDS.FieldByName("THours").AsFloat();
            const double typedUnits = TodaysCDS.FieldByName("TUnits").AsFloat();
            // The starting values form the base of the merge. For example, with starting hours 2
            // and typed 3: stored 4 keeps 3 and adds a line showing 4. If the typed value is 2, it
            // is replaced by the stored 4. If both became 3, nothing is shown.
            const bool mineHours = typedHours != FStoredHours[task], mineUnits = typedUnits != FStoredUnits[task];
            const bool bothHours = mineHours && hours != FStoredHours[task] && hours != typedHours;
            const bool bothUnits = mineUnits && units != FStoredUnits[task] && units != typedUnits;
            TodaysCDS.Edit();
            if (!mineHours) TodaysCDS.FieldByName("THours").AsFloat(hours);
            if (!mineUnits) TodaysCDS.FieldByName("TUnits").AsFloat(units);
            TodaysCDS.Post();
            if (bothHours || bothUnits) {
                auto* line = Create<TIWLabel>("Meanwhile" + IntToStr(task), IWTodayRegion);
                line->Css = "ks-meanwhile";
                line->Caption = kSavedMeanwhile + TodaysCDS.FieldByName("Description").AsString() + ": " +
                                TotalText(hours) + " hours, " + TotalText(units) + " units";
                FMeanwhile.push_back(line->Name());
            }
            // The stored values become the new starting point, so the next save and UpdateBalance
            // measure from the day as it stands now.
            FStoredHours[task] = hours;
            FStoredUnits[task] = units;
        }
    } catch (const std::exception& ex) {
        if (TodaysCDS.State() != dsBrowse) TodaysCDS.Cancel();
        ProcessException(ex);
    }
    // A visible tasks list is reread so that it shows the stored bookings.
    if (IWTaskRegion->Visible) ShowBidItemTasks();
    ShowPhaseTotals();
    UpdateBalance();
}

void TProductionUnitDetailsForm::ClearMeanwhile() {
    for (const std::string& name : FMeanwhile)
        if (TIWControl* line = FindControl(name)) line->Free();
    FMeanwhile.clear();
}

void TProductionUnitDetailsForm::SaveAndLeave() {
    if (!SaveChanges()) return;
    WebApplication()->ShowMessage("Entry successfully saved");
    Action->Text = ACTION_BACK;
    // The timer later runs ActionAsyncClick with the back word, which releases this page and opens
    // the daily report.
    CreateLeaveTimer("LeaveTimer", [this](TObject* sender, TStringList& params) { ActionAsyncClick(sender, params); });
}

void TProductionUnitDetailsForm::IWSaveClick(TObject* sender) {
    (void)sender;
    SaveAndLeave();
}

void TProductionUnitDetailsForm::SaveChangesCallback(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    if (!SaveChanges()) return;
    WebApplication()->ShowMessage("Entry successfully saved");
    // Staying on the page, the phase is reloaded. This empties today's table and rereads the lists
    // with the new bookings.
    ReloadPhase();
}

// ---------------------------------------------------------------- helpers

void TProductionUnitDetailsForm::FreeLists() {
    // The grids are detached before the datasets are freed so that no grid points at a freed set.
    DataSource1.DataSet = nullptr;
    DataSource2.DataSet = nullptr;
    BidItemsCDS.reset();
    BidItemTasksCDS.reset();
}

void TProductionUnitDetailsForm::HideRegions() {
    for (TIWRegion* region : {IWBidItemRegion, IWTaskRegion, IWTodayRegion, IWGeneralRegion, IWChangeRegion}) {
        region->Visible = false;
    }
}

// ---------------------------------------------------------------- words

void TProductionUnitDetailsForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        // Only a word that the base form left unhandled is handled here.
        if (!FActionHAndled) {
            int number = 0;
            const size_t t = word.find('T');
            // Back and save are tested before the link forms, so those words are never parsed as a
            // link.
            if (word == ACTION_BACK) {
                Release();
                auto* report = WebApplication()->CreateForm<TDailyReportForm>();
                // The daily report is opened for the same PMID.
                report->SetParameters(FPMID);
                report->Show();
            } else if (word == ACTION_SAVE) {
                SaveAndLeave();
            } else if (t != std::string::npos) {
                // A task link: only tasks of the list shown.
                if (TryStrToInt(word.substr(0, t), number) && BidItemTasksCDS &&
                    BidItemTasksCDS->Locate("TaskRefNo", number)) {
                    FTaskID = number;
                    ShowTaskChange();
                }
            } else if (TryStrToInt(word, number) && BidItemsCDS && BidItemsCDS->Locate("BidItemNo", number)) {
                FBidItemID = number;
                ShowBidItemTasks();
            }
        }
    } catch (...) {
        // The flag is reset on both paths so that the next event starts unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
