/*
 * Builds the equipment record page of a daily report. The constructor sets the equipment
 * procedures and the stored columns whose change refuses a save. It also places each caption and
 * its field in a top-aligned row inside IWRegion1, with notes and Save in their own region.
 * InitPage reads the time-card settings and fills the phase, unit-of-measure, equipment and
 * category lists. It then loads the stored record or keeps the defaults, and hides rows by layout.
 * Choosing an equipment number copies its description into the read-only equipment field.
 * WriteValues sends twelve values, and the unit-of-measure and phase slots depend on PhaseLayout.
 */
#include "fieldreports/EquipmentFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/TimeCardSettings.h"
#include "fieldreports/EquipmentListingFormU.h"

namespace ks {

TEquipmentForm::TEquipmentForm(TIWApplication* owner) : TDailyReportSectionForm(owner, "", "formListdel.html") {
    ReadStatement = EXECUTE_PROCEDURE + "ksm_DailyReportEquipmentRecord_Get" + "( :userid, :recno);";
    WriteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportEquipmentRecord_Write" +
                     "( :UserID, :RecID, :PMID, :Category, :EquipmentID, :EquipDesc, " +
                     "  :UnitsUsed, :RatePerUnit, :UnitOfMeasure, :Phase, :TransType, :Notes);";
    DeleteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportEquipmentRecord_Delete" + "(:userid, :recno);";
    // These are the write's columns after the UserID and RecID parameters, in the same order as
    // the write.
    WrittenFields = {"PMID",          "Category",  "EquipmentID", "EquipDesc", "UnitsUsed", "RatePerUnit",
                     "UnitOfMeasure", "Phase",     "TransType",   "Notes"};

    IWTitle = AddLabel("IWTitle", "");
    IWRegion1 = Create<TIWRegion>("IWRegion1", Region);

    IWCategoryRegion = AddRow("IWCategoryRegion");
    IWLabel1 = AddLabel("IWLabel1", "Category", IWCategoryRegion);
    CategoryCb = Create<TIWComboBox>("CategoryCb", IWCategoryRegion);

    IWEqupmentNumRegion = AddRow("IWEqupmentNumRegion");
    IWLabel2 = AddLabel("IWLabel2", "Equipment #", IWEqupmentNumRegion);
    EquipmentNoCB = Create<TIWComboBox>("EquipmentNoCB", IWEqupmentNumRegion);
    EquipmentNoCB->Required = true;
    EquipmentNoCB->FriendlyName = "Equipment #";
    EquipmentNoCB->OnAsyncChange = [this](TObject* sender, TStringList& params) {
        EquipmentNoCBAsyncChange(sender, params);
    };

    IWEquipmentDescRegion = AddRow("IWEquipmentDescRegion");
    IWLabel3 = AddLabel("IWLabel3", "Equipment", IWEquipmentDescRegion);
    EquipmentEdit = AddEdit("EquipmentEdit", "", IWEquipmentDescRegion);
    // The field is filled only from the chosen equipment item or from the stored record.
    EquipmentEdit->ReadOnly = true;

    IWUnitUsedRegion = AddRow("IWUnitUsedRegion");
    UnitsUsedLabel = AddLabel("UnitsUsedLabel", "Units Used", IWUnitUsedRegion);
    // Signed: a correction of hours or units booked before is negative.
    UnitsUsedEdit = AddEdit("UnitsUsedEdit", "real", IWUnitUsedRegion);

    IWRateRegion = AddRow("IWRateRegion");
    IWLabel4 = AddLabel("IWLabel4", "Rate / Unit", IWRateRegion);
    // Unlike units used, the rate takes the "realPositive" style.
    CostPerUnitEdit = AddEdit("CostPerUnitEdit", "realPositive", IWRateRegion);

    IWUOMREgion = AddRow("IWUOMREgion");
    IWLabel5 = AddLabel("IWLabel5", "UOM", IWUOMREgion);
    UnitOfMeasureCB = Create<TIWComboBox>("UnitOfMeasureCB", IWUOMREgion);
    UnitOfMeasureCB->RequireSelection = false;

    IWPhaseRegion = AddRow("IWPhaseRegion");
    IWLabel6 = AddLabel("IWLabel6", "Phase", IWPhaseRegion);
    IWPhase = Create<TIWComboBox>("IWPhase", IWPhaseRegion);
    IWPhase->RequireSelection = false;

    IWNotesRegion = Create<TIWRegion>("IWNotesRegion", Region);
    IWNotesRegion->Css = "ks-section";
    IWLabel7 = AddLabel("IWLabel7", "Notes", IWNotesRegion);
    NotesMemo = Create<TIWMemo>("NotesMemo", IWNotesRegion);
    AddSaveBtn(IWNotesRegion);
}

// One row of IWRegion1: a caption above its field, stacked at the top.
TIWRegion* TEquipmentForm::AddRow(const std::string& name) {
    TIWRegion* row = Create<TIWRegion>(name, IWRegion1);
    row->Align = TAlign::alTop;
    row->Css = "ks-section";
    return row;
}

void TEquipmentForm::GotoList() {
    ShowListing<TEquipmentListingForm>();
}

void TEquipmentForm::InitPage() {
    // The title caption is reset to the same fixed text on every run of InitPage.
    IWTitle->Caption = "TEquipmentForm";

    try {
        // When no settings come back, the two settings keep the values they already had, and a
        // failed read is shown without stopping the page.
        if (const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*UserSession())) {
            FJobPhaseLookupSetting = settings->JobPhaseLookupSetting;
            FDFREquipmentScreenFormat = settings->DFREquipmentScreenFormat;
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }

    if (!PhaseLayout()) UnitsUsedLabel->Caption = "Hours Used";

    try {
        IWPhase->Items.Clear();
        IWPhase->ItemIndex = -1;
        // The phase list comes from one of two lookups. The master lookup takes UserID only, so
        // the params hold 1 value; the job lookup also takes FJobID, so they hold 2.
        TSQLParams params(FJobPhaseLookupSetting ? 1 : 2);
        params.Add(0, UserSession()->UserID);
        std::unique_ptr<TClientDataSet> phases;
        if (FJobPhaseLookupSetting) {
            phases = UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetCostPhaseMaster_Lookup + "(:userid);");
        } else {
            params.Add(1, FJobID);
            phases = UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetJobPhase_Lookup + "(:userid, :jobId);");
        }
        for (phases->First(); !phases->Eof(); phases->Next()) {
            // Each item's key is the phase number as FloatToStr writes it, followed by "=" and the
            // phase description.
            IWPhase->Items.Add(FloatToStr(phases->FieldByName("Phase").AsFloat()) + "=" +
                               phases->FieldByName("Phase_Desc").AsString());
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }

    try {
        FillUnitsOfMeasure(UnitOfMeasureCB);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }

    try {
        EquipmentNoCB->Items.Clear();
        EquipmentNoCB->ItemIndex = -1;
        // The parameter count follows EquipmentByJob the same way: 2 with the job id, 1 without
        // it.
        TSQLParams params(UserSession()->EquipmentByJob ? 2 : 1);
        params.Add(0, UserSession()->UserID);
        std::unique_ptr<TClientDataSet> equipment;
        if (UserSession()->EquipmentByJob) {
            params.Add(1, FJobID);
            equipment =
                UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetEquipmentByJob_Lookup + "( :userid, :jobid);");
        } else {
            equipment = UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetEquipment_Lookup + "( :userid);");
        }
        // Ordering by Equipment lists the equipment numbers in order whichever lookup ran.
        equipment->IndexFieldNames("Equipment");
        for (equipment->First(); !equipment->Eof(); equipment->Next()) {
            EquipmentNoCB->Items.Add(equipment->FieldByName("Equipment").AsString() + "=" +
                                     equipment->FieldByName("EquipDesc").AsString());
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }

    // Reset before the read, so a new record, or a read that fails, writes phase 0 and trans type
    // 0.
    FPhase = 0;
    FTransType = 0;
    try {
        if (FRecNo == 0) {
            LoadCategories();
        } else {
            // The read comes first, so if the record is missing it raises before the categories
            // are reloaded or any field is filled.
            std::unique_ptr<TClientDataSet> record = ReadRecord();
            LoadCategories();
            SelectStoredValue(CategoryCb, record->FieldByName("Category").AsString());
            // FReportID is replaced by the stored PMID, and WriteValues writes that value back in
            // slot 2.
            FReportID = record->FieldByName("PMID").AsInteger();
            EquipmentEdit->Text = record->FieldByName("EquipDesc").AsString();
            SelectStoredValue(EquipmentNoCB, record->FieldByName("EquipmentID").AsString());
            UnitsUsedEdit->Text = record->FieldByName("UnitsUsed").AsString();
            CostPerUnitEdit->Text = record->FieldByName("RatePerUnit").AsString();
            // IndexOf matches the stored text exactly and gives -1, meaning no selection, for a
            // unit that is not listed.
            UnitOfMeasureCB->ItemIndex = UnitOfMeasureCB->Items.IndexOf(record->FieldByName("UnitOfMeasure").AsString());
            NotesMemo->Lines.SetText(record->FieldByName("Notes").AsString());
            // The stored phase is kept for the layout without a phase row, where WriteValues sends
            // it back unchanged.
            FPhase = record->FieldByName("Phase").AsFloat();
            SelectStoredValue(IWPhase, record->FieldByName("Phase").AsString());
            FTransType = record->FieldByName("TransType").AsInteger();
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }

    // IWPhase is not in this list, so it keeps whatever tab order it already had.
    SetTabOrders({CategoryCb, EquipmentNoCB, EquipmentEdit, UnitsUsedEdit, CostPerUnitEdit, UnitOfMeasureCB, NotesMemo,
                  SaveBtn});

    // Hidden rows take no room in the flow, so the rows below move up.
    if (PhaseLayout()) {
        IWCategoryRegion->Visible = false;
        IWRateRegion->Visible = false;
        IWUOMREgion->Visible = false;
    } else {
        IWPhaseRegion->Visible = false;
    }
}

void TEquipmentForm::LoadCategories() {
    // Reset before the refill, so a failed fill leaves CategoriesCDS null and SelectedCategory
    // gives 0.
    CategoriesCDS.reset();
    CategoriesCDS =
        FillCategories(CategoryCb, EXECUTE_PROCEDURE + "ksm_DailyReportCategories_Lookup" + "( :userid, :jobid);", FJobID);
}

void TEquipmentForm::EquipmentNoCBAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // The equipment field gets the description after the "=" of the chosen item, or an empty text
    // when nothing is chosen.
    EquipmentEdit->Text = EquipmentNoCB->ItemIndex >= 0 ? EquipmentNoCB->Items.ValueFromIndex(EquipmentNoCB->ItemIndex)
                                                        : std::string();
}

void TEquipmentForm::ValidateRecord(TStringList& messages) {
    if (Trim(EquipmentEdit->Text).empty()) messages.Add("You must enter the equipment");
    double units = 0;
    if (!TryStrToFloat(UnitsUsedEdit->Text, units)) messages.Add("Units used must be a number");
    // A phase is required only while its row is visible, which is the phase layout.
    if (IWPhaseRegion->Visible && SelectedKeyOrMinusOne(IWPhase) == "-1") {
        messages.Add("A value must be selected for Phase");
    }
}

TSQLParams TEquipmentForm::WriteValues() {
    TSQLParams params(12);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FRecNo);
    params.Add(2, FReportID);
    params.Add(3, SelectedCategory(CategoryCb, CategoriesCDS.get()));
    params.Add(4, SelectedKeyOrEmpty(EquipmentNoCB));
    params.Add(5, EncodeIfStored(EquipmentEdit->Text));
    params.Add(6, EncodeIfStored(UnitsUsedEdit->Text));
    params.Add(7, EncodeIfStored(CostPerUnitEdit->Text));
    if (PhaseLayout()) {
        // In the phase layout the unit-of-measure slot gets -1, and slot 9 gets the selected phase
        // key as a number.
        params.Add(8, -1);
        params.Add(9, StrToFloat(SelectedKeyOrZero(IWPhase)));
    } else {
        // No unit of measure chosen is written as an empty text.
        params.Add(8, UnitOfMeasureCB->Text());
        // Without a phase row, the phase is the one read with the record, or 0 for a new record.
        params.Add(9, FPhase);
    }
    // The page never edits the trans type: it is written back as read, or as 0.
    params.Add(10, FTransType);
    // The notes go through MemoText, so each line ends with a line break before encoding.
    params.Add(11, EncodeIfStored(MemoText(NotesMemo)));
    return params;
}

}  // namespace ks
