/*
 * Edits one visitor of a daily report. InitPage fills the visitor names offered for the report and
 * the job's categories before reading a stored record, so the stored name and category can be
 * selected among them. A new record takes the report as its PMID and contact 0. A stored one keeps
 * the PMID and contact it was read with, and WriteValues writes those with the picked name and
 * category.
 */
#include "fieldreports/VisitorFormU.h"

#include <algorithm>
#include <vector>

#include "core/KSUtils.h"
#include "fieldreports/VisitorListingFormU.h"

namespace ks {

namespace {

const std::string kVisitorLookup = "ksm_DailyReportVisitor_Lookup";
const std::string kCategoriesLookup = "ksm_DailyReportCategories_Lookup";

}  // namespace

TVisitorForm::TVisitorForm(TIWApplication* owner) : TDailyReportSectionForm(owner, "Visitor", "formListdel.html") {
    ReadStatement = EXECUTE_PROCEDURE + "ksm_DailyReportVisitorRecord_Get" + "( :userid, :recno);";
    WriteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportVisitorRecord_Write" +
                     "(:userid, :recno, :PMID, :contactid, :category, :visitor, :notes);";
    DeleteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportVisitorRecord_Delete" + "(:userid, :recno);";
    WrittenFields = {"PMID", "ContactID", "Category", "FULLNAME", "Notes"};

    IWLabel1 = AddLabel("IWLabel1", "Visitor");
    VisitorCB = Create<TIWComboBox>("VisitorCB", Region);
    IWLabel7 = AddLabel("IWLabel7", "Category");
    CategoryCB = Create<TIWComboBox>("CategoryCB", Region);
    IWLabel14 = AddLabel("IWLabel14", "Notes");
    NotesMemo = Create<TIWMemo>("NotesMemo", Region);
    AddSaveBtn();
    ActiveControl = VisitorCB;
}

void TVisitorForm::GotoList() {
    ShowListing<TVisitorsListingForm>();
}

void TVisitorForm::InitPage() {
    LoadVisitors();
    LoadCategories();
    // Any record number below 1 counts as new and is reset to 0 for the write.
    if (FRecNo < 1) {
        FContactId = 0;
        FRecNo = 0;
        FPMID = FReportID;
        VisitorCB->ItemIndex = -1;
        CategoryCB->ItemIndex = -1;
    } else {
        LoadRecord();
    }
}

void TVisitorForm::LoadVisitors() {
    VisitorCB->Items.Clear();
    VisitorCB->ItemIndex = -1;
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FReportID);
        // The lookup stays in VisitorsCDS until the next load replaces it. Its names are copied
        // out so they can be sorted.
        VisitorsCDS = UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + kVisitorLookup + "( :userid, :reportid);");
        std::vector<std::string> names;
        for (VisitorsCDS->First(); !VisitorsCDS->Eof(); VisitorsCDS->Next()) {
            names.push_back(VisitorsCDS->FieldByName("ContactName").AsString());
        }
        // The strings compare by character code, so names starting with a capital letter come
        // before names starting with a lower-case letter.
        std::stable_sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // A contact without names reads as blank or a lone comma.
            const std::string trimmed = Trim(name);
            if (!trimmed.empty() && trimmed != ",") VisitorCB->Items.Add(name);
        }
    } catch (const std::exception& ex) {
        // A failed lookup shows its text and leaves the list empty, because names are only added
        // after the whole lookup has been read.
        WebApplication()->ShowMessage(std::string("Error :") + ex.what());
    }
}

void TVisitorForm::LoadCategories() {
    try {
        FillCategories(CategoryCB, EXECUTE_PROCEDURE + kCategoriesLookup + "( :userid, :jobid);", FJobID);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TVisitorForm::LoadRecord() {
    try {
        std::unique_ptr<TClientDataSet> record = ReadRecord();
        // The record's own PMID is kept, so a rewrite leaves it on the report it was read from.
        FPMID = record->FieldByName("PMID").AsInteger();
        FContactId = record->FieldByName("ContactID").AsInteger();
        SelectStoredValue(VisitorCB, record->FieldByName("FULLNAME").AsString());
        SelectStoredValue(CategoryCB, record->FieldByName("Category").AsString());
        NotesMemo->Lines.SetText(record->FieldByName("Notes").AsString());
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TVisitorForm::ValidateRecord(TStringList& messages) {
    // Both lists need a selection because WriteValues indexes them by ItemIndex.
    if (VisitorCB->ItemIndex < 0) messages.Add("Please select the visitor");
    if (CategoryCB->ItemIndex < 0) messages.Add("Please provide a visitor category");
}

TSQLParams TVisitorForm::WriteValues() {
    TSQLParams params(7);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FRecNo);
    params.Add(2, FPMID);
    params.Add(3, FContactId);
    // The category is written as the name part of the selected item, read as a number.
    params.Add(4, StrToFloat(CategoryCB->Items.Names(CategoryCB->ItemIndex)));
    params.Add(5, VisitorCB->Items[VisitorCB->ItemIndex]);
    params.Add(6, EncodeIfStored(MemoText(NotesMemo)));
    return params;
}

}  // namespace ks
