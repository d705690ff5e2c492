/*
 * Edits one material record of a daily report. InitPage fills the units of measure, then either
 * reads the stored record and loads the categories of its job, or loads the form's job categories
 * for a new record. ValidateRecord collects a message for a blank description and for units or
 * cost that are not numbers. WriteValues fills the nine write parameters in the order of
 * WriteStatement. CategoriesCDS keeps the loaded categories so the combo's choice can be turned
 * back into a category when writing.
 */
#include "fieldreports/MaterialFormU.h"

#include "core/KSUtils.h"
#include "fieldreports/MaterialListingFormU.h"

namespace ks {

namespace {

// A number as written: the typed text, 0 when blank.
double NumberOf(const TIWEdit* edit) {
    return StrToFloat(ValueUnlessBlank(edit->Text, "", "0"));
}

bool IsNumber(const TIWEdit* edit) {
    double value = 0;
    // Empty text does not parse, so blank units or cost are rejected here even though NumberOf
    // would write them as 0.
    return TryStrToFloat(edit->Text, value);
}

}  // namespace

TMaterialForm::TMaterialForm(TIWApplication* owner) : TDailyReportSectionForm(owner, "Material", "formListdel.html") {
    ReadStatement = EXECUTE_PROCEDURE + "ksm_DailyReportMaterialRecord_Get" + "( :userid, :recno);";
    WriteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportMaterialRecord_Write" +
                     "( :UserID, :RecID, :PMID, :Category, :MaterialsDesc, :Units, " +
                     ":CostPerUnit, :UnitOfMeasure, :Notes);";
    DeleteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportMaterialRecord_Delete" + "( :userid, :recno);";
    WrittenFields = {"PMID", "Category", "MaterialsDesc", "Units", "CostPerUnit", "UnitOfMeasure", "Notes"};

    IWLabel1 = AddLabel("IWLabel1", "Category");
    cbxCategory = Create<TIWComboBox>("cbxCategory", Region);
    cbxCategory->Required = true;
    cbxCategory->FriendlyName = "Category";
    IWLabel3 = AddLabel("IWLabel3", "Material");
    edtMaterial = AddEdit("edtMaterial");
    Humidity = AddLabel("Humidity", "Units");
    // Signed: material returned to the yard is a negative count.
    UnitsEdit = AddEdit("UnitsEdit", "real");
    IWLabel4 = AddLabel("IWLabel4", "Cost / Unit");
    CostPerUnitEdit = AddEdit("CostPerUnitEdit", "realPositive");
    IWLabel5 = AddLabel("IWLabel5", "UOM");
    UnitOfMeasureCB = Create<TIWComboBox>("UnitOfMeasureCB", Region);
    UnitOfMeasureCB->Required = true;
    UnitOfMeasureCB->FriendlyName = "UOM";
    IWLabel7 = AddLabel("IWLabel7", "Notes");
    NotesMemo = Create<TIWMemo>("NotesMemo", Region);
    AddSaveBtn();
    ActiveControl = cbxCategory;
}

void TMaterialForm::GotoList() {
    ShowListing<TMaterialsListingForm>();
}

void TMaterialForm::InitPage() {
    // The units of measure are loaded in their own try, so a failure is reported and the record
    // still loads.
    try {
        FillUnitsOfMeasure(UnitOfMeasureCB);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }

    try {
        // FRecNo 0 means a new record: nothing is read, and the categories come from the form's
        // job.
        if (FRecNo != 0) {
            std::unique_ptr<TClientDataSet> record = ReadRecord();
            // The combo must be filled with the record job's categories before its stored category
            // can be selected.
            LoadCategories(record->FieldByName("JOB").AsString());
            SelectStoredValue(cbxCategory, record->FieldByName("Category").AsString());
            // The report id is read from the record's PMID and written back as PMID by
            // WriteValues.
            FReportID = record->FieldByName("PMID").AsInteger();
            edtMaterial->Text = record->FieldByName("MaterialsDesc").AsString();
            UnitsEdit->Text = record->FieldByName("Units").AsString();
            CostPerUnitEdit->Text = record->FieldByName("CostPerUnit").AsString();
            // A stored unit missing from the list leaves ItemIndex at -1, which WriteValues then
            // refuses.
            UnitOfMeasureCB->ItemIndex = UnitOfMeasureCB->Items.IndexOf(record->FieldByName("UnitOfMeasure").AsString());
            NotesMemo->Lines.SetText(record->FieldByName("Notes").AsString());
        } else {
            LoadCategories(FJobID);
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }

    SetTabOrders({cbxCategory, edtMaterial, UnitsEdit, CostPerUnitEdit, UnitOfMeasureCB, NotesMemo, SaveBtn});
}

void TMaterialForm::LoadCategories(const std::string& jobID) {
    // The old dataset is freed first, so a failed lookup leaves CategoriesCDS null rather than
    // stale.
    CategoriesCDS.reset();
    CategoriesCDS =
        FillCategories(cbxCategory, EXECUTE_PROCEDURE + "ksm_DailyReportCategories_Lookup" + "( :userid, :jobid);", jobID);
}

void TMaterialForm::ValidateRecord(TStringList& messages) {
    if (Trim(edtMaterial->Text).empty()) messages.Add("You must describe the material");
    if (!IsNumber(UnitsEdit)) messages.Add("Units must be a number");
    if (!IsNumber(CostPerUnitEdit)) messages.Add("Cost per unit must be a number");
}

TSQLParams TMaterialForm::WriteValues() {
    // An unselected unit throws here instead of joining the validation messages, and it keeps the
    // Items index below from being -1.
    if (UnitOfMeasureCB->ItemIndex < 0) throw Exception("No unit of measure is selected");
    TSQLParams params(9);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FRecNo);
    params.Add(2, FReportID);
    // The category is taken from the combo with the categories loaded in InitPage.
    params.Add(3, SelectedCategory(cbxCategory, CategoriesCDS.get()));
    params.Add(4, EncodeIfStored(edtMaterial->Text));
    params.Add(5, NumberOf(UnitsEdit));
    params.Add(6, NumberOf(CostPerUnitEdit));
    params.Add(7, UnitOfMeasureCB->Items[UnitOfMeasureCB->ItemIndex]);
    params.Add(8, EncodeIfStored(MemoText(NotesMemo)));
    return params;
}

}  // namespace ks
