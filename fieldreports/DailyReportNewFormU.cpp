/*
 * Collects a new daily report's header: a work date from three lists, a job from a list or from a
 * typed entry backed by that list, the work performed, and notes. Save validates and writes the
 * header with report id 0. Duplicate Previous passes the same values to a duplicate procedure
 * inside a transaction. Both take the id returned in ResultStatus and open TDailyReportForm on it.
 * FJobIDs runs parallel to JobCB's items, so an item index maps to a job id.
 */
#include "fieldreports/DailyReportNewFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/TimeCardSettings.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/DailyReportListingFormU.h"

namespace ks {

namespace {

// Order matters, because MonthCB's index plus one is the month number; index 1 is month 2.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The first year offered in YearCB.
constexpr int kFirstYear = 1997;
// The longest item text in the typed format, where job and description share one item.
constexpr int kJobItemLength = 30;

}  // namespace

TDailyReportsNewForm::TDailyReportsNewForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "formList.html";
    FConfirmDiscard = true;
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    // The save of this page is its button: the title bar's save link stays empty.
    OnUnknownTag = [](const std::string& name, std::string& value) {
        if (name != "SaveButton") RenderButtonTag(name, value);
    };

    Region = Create<TIWRegion>("Region");
    Region->RenderInvisibleControls = false;

    IWName = Create<TIWLabel>("IWName", Region);
    IWName->Caption = "New Daily Report Entry";
    IWName->Css = "ks-heading";
    IWLabel1 = Create<TIWLabel>("IWLabel1", Region);
    IWLabel1->Caption = "Work Date :";
    IWLabel1->Css = "ks-label";
    MonthCB = Create<TIWComboBox>("MonthCB", Region);
    MonthCB->Css = "ks-date-part";
    for (const char* month : kMonths) MonthCB->Items.Add(month);
    DayCB = Create<TIWComboBox>("DayCB", Region);
    DayCB->Css = "ks-date-part";
    // Days run from 1 to 31 for every month. A date such as day 31 of month 4 is caught by
    // TryEncodeDate in ValidateReport.
    for (int day = 1; day <= 31; ++day) DayCB->Items.Add(IntToStr(day));
    YearCB = Create<TIWComboBox>("YearCB", Region);
    YearCB->Css = "ks-date-part";

    IWLabel2 = Create<TIWLabel>("IWLabel2", Region);
    IWLabel2->Caption = "Job";
    IWLabel2->Css = "ks-label";
    // Not Required: the layer's own check would pre-empt the page's message
    // and block the duplicate, which needs no job check of the page.
    JobCB = Create<TIWComboBox>("JobCB", Region);
    IWJobEdit = Create<TIWEdit>("IWJobEdit", Region);
    IWJobEdit->Css = "autocomplete";
    IWJobEdit->ExtraTagParams = "data-list=JobCB\r\nautocomplete=off";

    IWLabel3 = Create<TIWLabel>("IWLabel3", Region);
    IWLabel3->Caption = "Work Performed";
    IWLabel3->Css = "ks-label";
    WorkPerformedEdit = Create<TIWMemo>("WorkPerformedEdit", Region);
    IWLabel4 = Create<TIWLabel>("IWLabel4", Region);
    IWLabel4->Caption = "Notes";
    IWLabel4->Css = "ks-label";
    NotesEdit = Create<TIWMemo>("NotesEdit", Region);

    SaveBtn = Create<TIWButton>("SaveBtn", Region);
    SaveBtn->Caption = "Save";
    SaveBtn->OnClick = [this](TObject* sender) { SaveBtnClick(sender); };
    DuplicateBtn = Create<TIWButton>("DuplicateBtn", Region);
    DuplicateBtn->Caption = "Duplicate Previous";
    DuplicateBtn->Css = "ks-secondary";
    DuplicateBtn->OnClick = [this](TObject* sender) { DuplicateBtnClick(sender); };

    ActiveControl = JobCB;

    // Captions name their fields; the date's three lists each say their part.
    // The job's caption names the list or the typed entry, whichever shows.
    TieCaptions(this);
    JobCB->AriaLabel = "Job";
    NameFieldParts("Work Date", {{MonthCB, "month"}, {DayCB, "day"}, {YearCB, "year"}});
}

// Stores the id only; Save and Duplicate overwrite it with the id they get back.
void TDailyReportsNewForm::SetParameters(int reportID) { FReportID = reportID; }

void TDailyReportsNewForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Daily Report", this);
    LoadSettings();
    LoadJobs();
    // Format 0 shows the plain list with valued items, and any other value shows the typed entry.
    if (fJobLookUpFormat == 0) {
        IWJobEdit->Visible = false;
        JobCB->ItemsHaveValues = true;
        JobCB->Css.clear();
        ActiveControl = JobCB;
        IWLabel2->FocusControl = JobCB;
    } else {
        // The typed entry lies over the list: the list stays in the page as
        // the entry's source of items, out of sight.
        IWJobEdit->Visible = true;
        JobCB->Css = "ks-typed-source";
        ActiveControl = IWJobEdit;
        IWLabel2->FocusControl = IWJobEdit;
    }
}

void TDailyReportsNewForm::LoadSettings() {
    // Reset first, so a missing settings row or a failed read falls back to the list format.
    fJobLookUpFormat = 0;
    try {
        if (const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*UserSession()))
            fJobLookUpFormat = settings->DFRJobLookupFormat;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TDailyReportsNewForm::LoadJobs() {
    try {
        int year = 0, month = 0, day = 0;
        DecodeDate(Now(), year, month, day);
        FillYearItems(YearCB, kFirstYear);
        SelectYearItem(YearCB, year);
        // Items start at 1, so day 15 is index 14, and the month works the same way.
        DayCB->ItemIndex = day - 1;
        MonthCB->ItemIndex = month - 1;

        JobCB->Items.Clear();
        JobCB->ItemIndex = -1;
        FJobIDs.clear();
        TSQLParams params(1);
        params.Add(0, UserSession()->UserID);
        std::unique_ptr<TClientDataSet> jobs = UserSession()->ExecuteQuery(
            params, "SELECT a.* FROM (" + EXECUTE_PROCEDURE + ksm_GetActiveJob_Lookup + "(:UserID)" + ") AS a ORDER BY " +
                        (fJobLookUpFormat == 0 ? "Job_Desc" : "Job") + ";");
        RaiseErrorOnFailure(*jobs);
        // With no jobs, both create buttons are disabled, and the form shows a message instead of
        // a job list.
        if (jobs->IsEmpty()) {
            SaveBtn->Enabled = false;
            DuplicateBtn->Enabled = false;
            WebApplication()->ShowMessage("No jobs. Cannot create new report");
            return;
        }
        for (jobs->First(); !jobs->Eof(); jobs->Next()) {
            const std::string job = jobs->FieldByName("Job").AsString();
            const std::string description = jobs->FieldByName("Job_Desc").AsString();
            // The layer shows the part after "=" of a valued item: in the list
            // format that is the description.
            JobCB->Items.Add(fJobLookUpFormat == 0 ? job + "=" + description
                                                   : TruncateWithEllipsis(job + "=" + description, kJobItemLength));
            // Pushed in the same order as the items, which keeps FJobIDs index-aligned with JobCB.
            FJobIDs.push_back(job);
        }
        // Re-enabled on each load that finds jobs, undoing an earlier empty load.
        SaveBtn->Enabled = true;
        DuplicateBtn->Enabled = true;
        SelectFirstItem(JobCB);
        JobCB->TabOrder = 0;
        WorkPerformedEdit->TabOrder = 1;
        NotesEdit->TabOrder = 2;
        SaveBtn->TabOrder = 3;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TDailyReportsNewForm::SelectTypedJob() {
    // Maps the typed text to a list item. An index outside FJobIDs makes SelectedJobID empty, so
    // validation refuses the job.
    JobCB->ItemIndex = TypedItemIndex(JobCB, IWJobEdit->Text);
}

std::string TDailyReportsNewForm::SelectedJobID() const {
    const int index = JobCB->ItemIndex;
    // Bounds checked, so -1 or any index past FJobIDs yields an empty id.
    return index >= 0 && static_cast<size_t>(index) < FJobIDs.size() ? FJobIDs[static_cast<size_t>(index)] : "";
}

bool TDailyReportsNewForm::SelectedDate(int& year, int& month, int& day) const {
    month = MonthCB->ItemIndex + 1;
    day = DayCB->ItemIndex + 1;
    // No selection gives ItemIndex -1, which makes the month or day 0 and the result false. The
    // year must also parse from the list's text.
    return month > 0 && day > 0 && TryStrToInt(YearCB->Text(), year);
}

std::string TDailyReportsNewForm::ValidateReport() {
    std::vector<std::string> messages;
    int year = 0, month = 0, day = 0;
    TDateTime date = 0;
    // Both the ranges and the calendar are checked, so day 31 of month 2 fails here.
    if (!SelectedDate(year, month, day) || !TryEncodeDate(year, month, day, date)) {
        messages.push_back("The selected date is not a valid date");
    }
    if (Trim(WorkPerformedEdit->Text()).empty()) {
        messages.push_back("You must supply a description of the work performed");
    }
    if (SelectedJobID().empty()) {
        messages.push_back("You must select a valid Job");
        // Resets the list to its first item after a bad job.
        SelectFirstItem(JobCB);
    }
    std::string text;
    // All failures are reported at once, one per line joined by CRLF, and an empty result means
    // the report is valid.
    for (const std::string& message : messages) text += (text.empty() ? "" : "\r\n") + message;
    return text;
}

void TDailyReportsNewForm::SaveBtnClick(TObject* sender) {
    (void)sender;
    // The typed entry is matched to a list item first, so SelectedJobID sees the current typing.
    if (IWJobEdit->Visible) SelectTypedJob();
    const std::string messages = ValidateReport();
    if (!messages.empty()) {
        WebApplication()->ShowMessage(messages);
        return;
    }
    try {
        // A failed write is reported and the form stays, keeping the user's input.
        SaveReport();
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return;
    }
    OpenReport();
}

void TDailyReportsNewForm::SaveReport() {
    int year = 0, month = 0, day = 0;
    // The return value goes unchecked because SaveBtnClick validated the date before calling here.
    SelectedDate(year, month, day);
    TSQLParams params(6);
    params.Add(0, UserSession()->UserID);
    // Report id 0 is passed for this new report, and the ResultStatus that comes back becomes the
    // id opened next.
    params.Add(1, 0);
    params.Add(2, SelectedJobID());
    params.Add(3, DateToStr(SafeEncodeDate(year, month, day)));
    params.Add(4, EncodeString(WorkPerformedEdit->Text()));
    params.Add(5, EncodeString(NotesEdit->Text()));
    std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
        params, EXECUTE_PROCEDURE + ksm_DailyReportRecord_Write + "(:userid, :PMID, :Job, :workdate, :workperformed, :notes)");
    RaiseErrorOnFailure(*result);
    FReportID = result->FieldByName("ResultStatus").AsInteger();
}

void TDailyReportsNewForm::DuplicateBtnClick(TObject* sender) {
    (void)sender;
    if (IWJobEdit->Visible) SelectTypedJob();
    int year = 0, month = 0, day = 0;
    SelectedDate(year, month, day);
    // An invalid date ends the click here ("Invalid date"), before anything is called.
    const std::string workDate = DateToStr(SafeEncodeDate(year, month, day));

    TSQLParams params(5);
    params.Add(0, UserSession()->UserID);
    params.Add(1, SelectedJobID());
    params.Add(2, workDate);
    params.Add(3, EncodeString(WorkPerformedEdit->Text()));
    params.Add(4, EncodeString(NotesEdit->Text()));
    // The copy and what it carries over are one piece of work: all or nothing.
    TFDConnection* connection = UserSession()->FDConnection.get();
    connection->StartTransaction();
    try {
        std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_DailyReport_Duplicate + "( :userid, :jobid, :workdate, :Description, :Notes);");
        RaiseErrorOnFailure(*result);
        FReportID = result->FieldByName("ResultStatus").AsInteger();
        connection->Commit();
    } catch (const std::exception& ex) {
        // Any failure, including an error result, rolls back the whole duplicate and keeps the
        // form open.
        connection->Rollback();
        ProcessException(ex);
        return;
    }
    // Reached only after Commit.
    OpenReport();
}

void TDailyReportsNewForm::OpenReport() {
    // Releases this form, then shows the report page for FReportID.
    Release();
    TDailyReportForm* report = WebApplication()->CreateForm<TDailyReportForm>();
    report->SetParameters(FReportID);
    report->Show();
}

void TDailyReportsNewForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        // Back is the only action word this form handles.
        if (!FActionHAndled && SignedIn() && Action->Text == ACTION_BACK) {
            Release();
            WebApplication()->CreateForm<TDailyReportListingForm>()->Show();
        }
    } catch (...) {
        // Reset on every exit so that the next action starts unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
