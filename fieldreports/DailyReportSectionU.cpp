/*
 * Implements the shared behaviour of the daily-report section pages: a listing that writes the
 * report's records as HTML list items into HTMLContainer, and a record page that reads, validates,
 * writes and deletes one record. Each page gets its job, report and date through SetParameters
 * before it is shown, and showing it does the loading. The listing keeps the RecID of every item
 * it wrote and opens a record only for one of those ids. The record page reads through
 * FOpenedRecord and saves or deletes inside FShownRecord.Checked with a TRecordSave over it.
 * Moving between the pages releases the current page and creates the other with the same job,
 * report and date.
 */
#include "fieldreports/DailyReportSectionU.h"

#include "core/KSUtils.h"
#include "fieldreports/DailyReportFormU.h"

namespace ks {

// ---------------------------------------------------------------- listing

TDailyReportSectionListingForm::TDailyReportSectionListingForm(TIWApplication* owner, std::string title,
                                                               const std::string& templateName)
    : TKSBaseForm(owner), FTitle(std::move(title)) {
    TemplateName = templateName;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
    HTMLContainer->ExtraTagParams = "width=100%";
    // This single empty line is the design-time content that LoadRecords puts back on every
    // showing unless EmptiesContainer is set.
    HTMLContainer->Lines.Add("");
}

void TDailyReportSectionListingForm::SetParameters(const std::string& JobID, int ReportID, TDateTime TheDate) {
    FJobID = JobID;
    FReportID = ReportID;
    FDate = TheDate;
}

void TDailyReportSectionListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle(FTitle, this);
    LoadRecords();
}

std::unique_ptr<TClientDataSet> TDailyReportSectionListingForm::ListRecords() {
    TSQLParams params(2);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FReportID);
    // The parameter order, UserID then FReportID, is the order ListStatement names them in
    // (:userid, :reportid).
    return UserSession()->ExecuteQuery(params, ListStatement);
}

bool TDailyReportSectionListingForm::ListItem(TClientDataSet& row, std::string& caption, std::string& smallText) {
    caption = row.FieldByName(CaptionField).AsString();
    smallText = row.FieldByName(SmallTextField).AsString();
    return true;
}

std::unique_ptr<TClientDataSet> TDailyReportSectionListingForm::LookupCategories() {
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FJobID);
        std::unique_ptr<TClientDataSet> categories = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + "ksm_DailyReportCategories_Lookup" + "(:userid, :jobid);");
        // The check raises inside the try, so a failed lookup goes to the catch below: the error
        // is shown and the caller gets nullptr.
        RaiseErrorOnFailure(*categories);
        return categories;
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return nullptr;
    }
}

void TDailyReportSectionListingForm::LoadRecords() {
    // Showing again (after a page opened over this one) starts from the
    // design-time content rather than adding a second list.
    TStringList& lines = HTMLContainer->Lines;
    lines.Clear();
    if (!EmptiesContainer) lines.Add("");
    // Cleared along with the lines, so ids from an earlier showing are no longer accepted as
    // actions.
    FListedRecIDs.clear();

    // LoadLookups runs outside the try, so an exception it lets through leaves LoadRecords without
    // building the list.
    LoadLookups();
    try {
        std::unique_ptr<TClientDataSet> records = ListRecords();
        RaiseErrorOnFailure(*records);
        lines.Add(HeaderIndent + "<div id=\"main\">All Pending " + RecordsName + " Records</div>");
        lines.Add(HeaderIndent + "<div id=\"main\">" + JobLabel + HtmlEscape(FJobID) + DateLabel + DateToStr(FDate) +
                  "</div><br>");
        lines.Add(UL_OPEN);
        for (records->First(); !records->Eof(); records->Next()) {
            std::string caption, smallText;
            // A row that ListItem refuses gets no item, and its RecID is never added, so a click
            // on it is never accepted.
            if (!ListItem(*records, caption, smallText)) continue;
            const std::string recID = records->FieldByName("RecID").AsString();
            lines.Add(BuildListItem(caption, recID, smallText));
            // Only ids inserted here pass the FListedRecIDs check in ActionAsyncClick.
            FListedRecIDs.insert(recID);
        }
        lines.Add(UL_CLOSE);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TDailyReportSectionListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        // The base handler sets FActionHAndled for words it handled itself, and those are not
        // dispatched again here. Any other word (back, new or a listed RecID) is dispatched, and
        // an unknown word does nothing.
        if (!FActionHAndled) {
            if (word == ACTION_BACK) {
                // The listing is released before the daily report page is created, and that page
                // gets only FReportID.
                Release();
                auto* report = WebApplication()->CreateForm<TDailyReportForm>();
                report->SetParameters(FReportID);
                report->Show();
            } else if (word == ACTION_NEW) {
                OpenRecord(0);
            } else if (FListedRecIDs.count(word) != 0) {
                // StrToInt is reached only for a word that is already a listed RecID.
                OpenRecord(StrToInt(word));
            }
        }
    } catch (...) {
        // The flag is reset on both the exception path and the normal path, so every click starts
        // out unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

// ---------------------------------------------------------------- record page

TDailyReportSectionForm::TDailyReportSectionForm(TIWApplication* owner, std::string title,
                                                 const std::string& templateName)
    : TKSBaseForm(owner), FTitle(std::move(title)) {
    TemplateName = templateName;
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    Region = Create<TIWRegion>("Region");
    Region->RenderInvisibleControls = false;
    Region->Css = "ks-section";
    IWWFName = Create<TIWLabel>("IWWFName", Region);
    // InitPage is the reload that FShownRecord runs for the watched FOpenedRecord. This is why
    // InitPage can run more than once on the same page.
    FShownRecord.Watch(this, [this] { InitPage(); }, {&FOpenedRecord});
}

void TDailyReportSectionForm::SetParameters(const std::string& JobID, int ReportID, int RecNo, TDateTime TheDate) {
    FJobID = JobID;
    FReportID = ReportID;
    FRecNo = RecNo;
    FDate = TheDate;
}

void TDailyReportSectionForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle(FTitle, this);
    // The caption is the work date as mm/dd/yyyy, then " - ", then the job id.
    IWWFName->Caption = FormatDateTime("mm/dd/yyyy", FDate) + " - " + FJobID;
    // The section's captions, made above their fields, name them.
    TieCaptions(this);
    InitPage();
    // Shown is called only after InitPage has filled the fields.
    FShownRecord.Shown();
}

TIWLabel* TDailyReportSectionForm::AddLabel(const std::string& name, const std::string& caption, TIWRegion* parent) {
    // A null parent puts the control in Region. A section's own row region is passed explicitly.
    TIWLabel* label = Create<TIWLabel>(name, parent != nullptr ? parent : Region);
    label->Caption = caption;
    return label;
}

TIWEdit* TDailyReportSectionForm::AddEdit(const std::string& name, const std::string& css, TIWRegion* parent) {
    TIWEdit* edit = Create<TIWEdit>(name, parent != nullptr ? parent : Region);
    edit->Css = css;
    return edit;
}

void TDailyReportSectionForm::AddSaveBtn(TIWRegion* parent) {
    SaveBtn = Create<TIWButton>("SaveBtn", parent != nullptr ? parent : Region);
    SaveBtn->Caption = "Save";
    SaveBtn->OnClick = [this](TObject* sender) { SaveBtnClick(sender); };
}

void TDailyReportSectionForm::SetTabOrders(std::initializer_list<TIWControl*> controls) {
    int tabOrder = 0;
    // Numbering starts at 0 with each call, so three controls get tab orders 0, 1 and 2.
    for (TIWControl* control : controls) control->TabOrder = tabOrder++;
}

std::unique_ptr<TClientDataSet> TDailyReportSectionForm::FillCategories(TIWComboBox* combo,
                                                                        const std::string& statement,
                                                                        const std::string& jobID) {
    combo->Items.Clear();
    // Emptying the list first keeps a rerun of InitPage from adding every category a second time.
    combo->ItemIndex = -1;
    TSQLParams params(2);
    params.Add(0, UserSession()->UserID);
    params.Add(1, jobID);
    std::unique_ptr<TClientDataSet> categories = UserSession()->ExecuteQuery(params, statement);
    RaiseErrorOnFailure(*categories);
    for (categories->First(); !categories->Eof(); categories->Next()) {
        // The "key=description" form lets Items.Names give back the category key and
        // ValueFromIndex give back the description.
        combo->Items.Add(categories->FieldByName("Category").AsString() + "=" +
                         categories->FieldByName("CategoryDesc").AsString());
    }
    // The caller takes ownership. Keeping the result lets SelectedCategory find the selected key
    // again later.
    return categories;
}

void TDailyReportSectionForm::FillUnitsOfMeasure(TIWComboBox* combo) {
    combo->Items.Clear();
    combo->ItemIndex = -1;
    std::unique_ptr<TClientDataSet> units = UserSession()->ExecuteQuery(
        TSQLParams(0), EXECUTE_PROCEDURE + "ksm_DailyReportEquipmentUnitsOfMeasure_Lookup" + "();");
    RaiseErrorOnFailure(*units);
    for (units->First(); !units->Eof(); units->Next()) {
        combo->Items.Add(units->FieldByName("UnitOfMeasureDesc").AsString());
    }
}

bool TDailyReportSectionForm::LocateSelectedCategory(const TIWComboBox* combo, TClientDataSet* categories) {
    // Keys and the lookup's "Category" texts share one shortest number form.
    return combo->ItemIndex >= 0 && categories != nullptr &&
           categories->Locate("Category", combo->Items.Names(combo->ItemIndex));
}

double TDailyReportSectionForm::SelectedCategory(const TIWComboBox* combo, TClientDataSet* categories) {
    // No selection, a null dataset or a key that is not found all give 0.0.
    return LocateSelectedCategory(combo, categories) ? categories->FieldByName("Category").AsFloat() : 0.0;
}

std::unique_ptr<TClientDataSet> TDailyReportSectionForm::ReadRecord() {
    TSQLParams params(2);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FRecNo);
    // Read stores the values of WrittenFields as found now. A later save of this record compares
    // against them.
    std::unique_ptr<TClientDataSet> record = FOpenedRecord.Read(*UserSession(), params, ReadStatement, WrittenFields);
    try {
        RaiseErrorOnFailure(*record);
    } catch (...) {
        // After a failed read the opened record is forgotten, so no save compares against a record
        // that never opened. The error is then raised again.
        FOpenedRecord.Forget();
        throw;
    }
    return record;
}

std::string TDailyReportSectionForm::EncodeIfStored(const std::string& text) const {
    // Only a stored record (FRecNo not 0) has its text encoded. A new record sends the text as
    // typed.
    return FRecNo != 0 ? EncodeString(text) : text;
}

std::string TDailyReportSectionForm::MemoText(const TIWMemo* memo) {
    return memo->Lines.Text();
}

void TDailyReportSectionForm::SaveBtnClick(TObject* sender) {
    (void)sender;
    // The page goes back to the listing only when the save was stored. On failure it stays, with
    // messages or the error shown.
    if (ValidateAndSave()) GotoList();
}

bool TDailyReportSectionForm::ValidateAndSave() {
    TStringList messages;
    ValidateRecord(messages);
    // All validation messages are shown together in one box, and any message at all blocks the
    // save.
    if (messages.Count() > 0) {
        WebApplication()->ShowMessage(messages.Text());
        return false;
    }
    return SaveRecord();
}

bool TDailyReportSectionForm::SaveRecord() {
    try {
        // The values are gathered before the checked write. If gathering them raises, the generic
        // catch shows the error and nothing is written.
        const TSQLParams values = WriteValues();
        // A stored record is written only as it was read when the page opened it.
        FShownRecord.Checked([&] {
            // A new record passes no opened record, so there is nothing to compare with. A stored
            // one is checked against what ReadRecord found.
            TRecordSave save(*UserSession(), FRecNo != 0 ? &FOpenedRecord : nullptr);
            save.Write([&] {
                std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(values, WriteStatement);
                RaiseErrorOnFailure(*result);
            });
            save.Commit();
        });
        // A record page that stays (Save/Clone) starts again from what it stored.
        MarkFieldsUnchanged();
        return true;
    } catch (const ERecordChanged& ex) {
        // Read again, a record deleted meanwhile has said so already.
        if (FOpenedRecord.Opened()) ProcessException(ex);
        return false;
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
}

void TDailyReportSectionForm::DeleteRecord() {
    // A new record (FRecNo 0) deletes nothing and goes straight back to the listing.
    if (FRecNo > 0) {
        try {
            TSQLParams params(2);
            params.Add(0, UserSession()->UserID);
            params.Add(1, FRecNo);
            // Deleted only as it was read when the page opened it.
            FShownRecord.Checked([&] {
                TRecordSave save(*UserSession(), &FOpenedRecord);
                save.Write([&] {
                    std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(params, DeleteStatement);
                    RaiseErrorOnFailure(*result);
                });
                save.Commit();
            }, kRecordChangedDelete);
        } catch (const ERecordDeleted& ex) {
            // A failed delete as any other: the section's own rule.
            ProcessException(ex);
            // With DeleteStaysOnFailure false, control falls through to GotoList with the error
            // already shown.
            if (DeleteStaysOnFailure) return;
        } catch (const ERecordChanged& ex) {
            if (FOpenedRecord.Opened()) ProcessException(ex);
            // When the record changed meanwhile, the page always stays, whatever
            // DeleteStaysOnFailure says.
            return;
        } catch (const std::exception& ex) {
            ProcessException(ex);
            if (DeleteStaysOnFailure) return;
        }
    }
    // Reached after a successful delete, for a new record, or after a failure when the section
    // does not stay.
    GotoList();
}

void TDailyReportSectionForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            if (word == ACTION_BACK) {
                GotoList();
            } else if (word == ACTION_DELETE) {
                DeleteRecord();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
