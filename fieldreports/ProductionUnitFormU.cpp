/*
 * Edits one production unit transaction of a daily report. InitPage reads the time card setting
 * first, because it decides which phase lookup LoadPhases runs, then fills the phase list, and for
 * a stored record (FRecNo not 0) reads the record over it. LoadPhases keeps a unit of measure for
 * each list position in UnitsOfMeasure, and PhaseCBAsyncChange shows it beside the units when a
 * phase is picked. ValidateRecord checks the typed values. WriteValues turns them into parameters
 * and, on each save, chooses the write procedure with or without the report id.
 */
#include "fieldreports/ProductionUnitFormU.h"

#include "core/KSUtils.h"
#include "core/TimeCardSettings.h"
#include "fieldreports/ProductionUnitListingFormU.h"

namespace ks {

namespace {

// The write procedure that also takes the report id. WriteValues uses it when the session reports
// it as a valid global procedure, and kWrite otherwise.
const std::string kWritePMID = "ksm_DailyReportProductionUnitRecord_Write_PMID";
const std::string kWrite = "ksm_DailyReportProductionUnitRecord_Write";
// The description's room in the transaction record, in characters.
constexpr int kDescriptionLength = 34;

}  // namespace

TProductionUnitForm::TProductionUnitForm(TIWApplication* owner)
    : TDailyReportSectionForm(owner, "Production Unit", "formListdel.html") {
    ReadStatement = EXECUTE_PROCEDURE + "ksm_DailyReportProductionUnitRecord_Get" + "( :userid, :recid);";
    DeleteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportProductionUnitRecord_Delete" + "(:userid, :recid);";
    WrittenFields = {"TransDate", "TransDesc", "Phase", "Units"};

    IWLabel1 = AddLabel("IWLabel1", "Date");
    TransDateEdit = AddEdit("TransDateEdit");
    // A new record's date comes from the report's work date in InitPage and is not typed by the
    // user.
    TransDateEdit->Enabled = false;
    IWLabel2 = AddLabel("IWLabel2", "Description");
    TransDescriptionEdit = AddEdit("TransDescriptionEdit");
    IWLabel5 = AddLabel("IWLabel5", "Phase");
    PhaseCB = Create<TIWComboBox>("PhaseCB", Region);
    PhaseCB->Required = true;
    PhaseCB->FriendlyName = "Phase";
    PhaseCB->OnAsyncChange = [this](TObject* sender, TStringList& params) { PhaseCBAsyncChange(sender, params); };
    IWLabel6 = AddLabel("IWLabel6", "Units");
    UnitsEdit = AddEdit("UnitsEdit", "realPositive");
    UnitsLbl = AddLabel("UnitsLbl", " ");
    AddSaveBtn();
    SaveAndCloneBtn = Create<TIWButton>("SaveAndCloneBtn", Region);
    SaveAndCloneBtn->Caption = "Save & Clone";
    SaveAndCloneBtn->OnClick = [this](TObject* sender) { SaveAndCloneBtnClick(sender); };
    ActiveControl = TransDateEdit;
}

void TProductionUnitForm::GotoList() {
    ShowListing<TProductionUnitListingForm>();
}

void TProductionUnitForm::InitPage() {
    LoadLookupSetting();
    LoadPhases();
    // A new record (FRecNo 0) only takes the report's date. A stored one is read after LoadPhases,
    // so its phase can be found among the list items.
    if (FRecNo == 0) {
        TransDateEdit->Text = FormatDateTime("mm/dd/yyyy", FDate);
    } else {
        LoadRecord();
    }
}

void TProductionUnitForm::LoadLookupSetting() {
    try {
        const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*UserSession());
        // When there is no settings row, the setting counts as false and the job's own phase
        // lookup is used.
        FJobPhaseLookupSetting = settings && settings->JobPhaseLookupSetting;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TProductionUnitForm::LoadPhases() {
    PhaseCB->Items.Clear();
    PhaseCB->ItemIndex = -1;
    UnitsOfMeasure.clear();
    try {
        // The cost phase master lookup takes only the user, while the job phase lookup also takes
        // the job, so the parameter count follows the setting.
        TSQLParams params(FJobPhaseLookupSetting ? 1 : 2);
        params.Add(0, UserSession()->UserID);
        std::string statement = EXECUTE_PROCEDURE + "ksm_GetCostPhaseMaster_Lookup" + "(:userid );";
        if (!FJobPhaseLookupSetting) {
            params.Add(1, FJobID);
            statement = EXECUTE_PROCEDURE + "ksm_GetJobPhase_Lookup" + "(:userid, :jobid );";
        }
        std::unique_ptr<TClientDataSet> phases = UserSession()->ExecuteQuery(params, statement);
        TField* unit = phases->FindField("ProdUnitDesc");
        // UnitsOfMeasure is sized only when the lookup has a unit column. Otherwise it stays
        // empty, and PhaseCBAsyncChange never changes the units label.
        if (unit != nullptr) UnitsOfMeasure.resize(static_cast<size_t>(phases->RecordCount()));
        for (phases->First(); !phases->Eof(); phases->Next()) {
            // Each item reads "phase=description", so Items.Names(i) gives the phase number that
            // LoadRecord matches and WriteValues writes.
            PhaseCB->Items.Add(phases->FieldByName("Phase").AsString() + "=" +
                               phases->FieldByName("Phase_Desc").AsString());
            // RecNo counts from 1, so the third record fills UnitsOfMeasure[2], the same position
            // as its combo item.
            if (unit != nullptr) UnitsOfMeasure[static_cast<size_t>(phases->RecNo() - 1)] = unit->AsString();
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TProductionUnitForm::PhaseCBAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // A description the user has already typed is kept; only an empty one takes the phase text.
    if (TransDescriptionEdit->Text.empty()) TransDescriptionEdit->Text = PhaseCB->Text();
    const int index = PhaseCB->ItemIndex;
    // The bounds check covers no selection (-1) and a lookup without units, where the vector is
    // empty.
    if (index >= 0 && static_cast<size_t>(index) < UnitsOfMeasure.size()) {
        UnitsLbl->Caption = UnitsOfMeasure[static_cast<size_t>(index)];
    }
}

void TProductionUnitForm::LoadRecord() {
    try {
        std::unique_ptr<TClientDataSet> record = ReadRecord();
        TransDateEdit->Text = FormatDateTime("mm/dd/yyyy", record->FieldByName("TransDate").AsDateTime());
        TransDescriptionEdit->Text = record->FieldByName("TransDesc").AsString();
        const std::string phase = record->FieldByName("Phase").AsString();
        // A stored phase that is not in the current lookup leaves the list unselected, so
        // ValidateRecord asks for a phase before the record can be saved. The match ignores case.
        PhaseCB->ItemIndex = -1;
        for (int i = 0; i < PhaseCB->Items.Count(); ++i) {
            if (SameText(PhaseCB->Items.Names(i), phase)) {
                PhaseCB->ItemIndex = i;
                break;
            }
        }
        UnitsEdit->Text = record->FieldByName("Units").AsString();
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TProductionUnitForm::ValidateRecord(TStringList& messages) {
    TDateTime date = 0;
    if (!TryStrToDateTime(TransDateEdit->Text, date)) messages.Add("Date must be a valid date");
    if (PhaseCB->ItemIndex < 0) messages.Add("Please select a phase");
    if (Trim(TransDescriptionEdit->Text).empty()) messages.Add("Please add a description");
    double units = 0;
    // An empty field and a non-number give different messages, and only one of them is added.
    if (Trim(UnitsEdit->Text).empty()) {
        messages.Add("You must define the number of units");
    } else if (!TryStrToFloat(UnitsEdit->Text, units)) {
        messages.Add("Units must be a number");
    }
}

TSQLParams TProductionUnitForm::WriteValues() {
    // The generation is asked before every write: the database may change
    // while the page is open.
    const bool withReport = UserSession()->isValidGlobalProcedure(kWritePMID);
    // The text is encoded first and then cut, so the 34 characters are counted in the encoded
    // text. For example, 40 plain typed characters keep the first 34.
    const std::string description = Copy(EncodeString(TransDescriptionEdit->Text), 1, kDescriptionLength);
    // Both conversions rely on ValidateRecord having checked that a phase is selected and that the
    // units text parses.
    const double phase = StrToFloat(PhaseCB->Items.Names(PhaseCB->ItemIndex));
    const double units = StrToFloat(UnitsEdit->Text);

    // Eight parameters with the report id, seven without. The running index i shifts every later
    // value one place when the report id takes second position.
    TSQLParams params(withReport ? 8 : 7);
    int i = 0;
    params.Add(i++, UserSession()->UserID);
    if (withReport) params.Add(i++, FReportID);
    params.Add(i++, FRecNo);
    params.Add(i++, TransDateEdit->Text);
    params.Add(i++, description);
    params.Add(i++, FJobID);
    params.Add(i++, phase);
    params.Add(i++, units);
    // The statement is set here, not in the constructor, so it matches the parameters just built.
    WriteStatement = withReport ? EXECUTE_PROCEDURE + kWritePMID +
                                      "( :UserID, :PMID, :RecID, :TransDate, :TransDesc, :Job, :Phase, :Units);"
                                : EXECUTE_PROCEDURE + kWrite +
                                      "( :UserID, :RecID, :TransDate, :TransDesc, :Job, :Phase, :Units);";
    return params;
}

void TProductionUnitForm::SaveAndCloneBtnClick(TObject* sender) {
    (void)sender;
    // Only a successful save shows the message, and the page is not left here.
    if (ValidateAndSave()) WebApplication()->ShowMessage("Saved");
}

}  // namespace ks
