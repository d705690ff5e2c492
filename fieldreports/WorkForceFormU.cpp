/*
 * Edits one work force record of a daily report through the base form's read, write and delete
 * statements. InitPage either reads the stored record and fills the lists and edits from it, or,
 * for a new record, loads the job's categories and takes the report id as PMID. Picking a category
 * fills the read-only company from the lookup kept in CategoriesCDS. ValidateRecord checks the
 * company and each count-and-hours pair, and WriteValues packs 15 parameters in the order of
 * WriteStatement's placeholders. CPMID and CCONO carry values from InitPage through to the write.
 */
#include "fieldreports/WorkForceFormU.h"

#include "core/KSUtils.h"
#include "fieldreports/WorkForceListingFormU.h"

namespace ks {

namespace {

const std::string kGetRecord = "ksm_DailyReportWorkForceRecord_Get";
const std::string kWriteRecord = "ksm_DailyReportWorkForceRecord_Write";
const std::string kDeleteRecord = "ksm_DailyReportWorkForceRecord_Delete";
const std::string kCategoriesLookup = "ksm_DailyReportCategoriesWithContractors_Lookup";

// A count or hours text as written: as typed, "0" when blank.
std::string NumberText(const TIWEdit* edit) {
    return ValueUnlessBlank(edit->Text, "", "0");
}

}  // namespace

TWorkForceForm::TWorkForceForm(TIWApplication* owner) : TDailyReportSectionForm(owner, "Workforce", "formListd.html") {
    ReadStatement = EXECUTE_PROCEDURE + kGetRecord + "(:userid, :recno);";
    // The 15 placeholders here match params slots 0 to 14 in WriteValues one for one: UserID and
    // RecID, then the 13 names listed in WrittenFields, in the same order.
    WriteStatement = EXECUTE_PROCEDURE + kWriteRecord +
                     "( :UserID, :RecID, :PMID, "
                     ":Category, :AreaSequenceNo, :Supervisors, :SupervisorHours, :Foremen, :ForemenHours, "
                     ":Journeymen, :JourneymenHours, :Apprentices, :ApprenticeHours, :CONo, :Notes);";
    DeleteStatement = EXECUTE_PROCEDURE + kDeleteRecord + "( :userID, :recid);";
    WrittenFields = {"PMID",        "Category",   "AreaSequenceNo",  "Supervisors", "SupervisorHours",
                     "Foremen",     "ForemenHours", "Journeymen",    "JourneymenHours", "Apprentices",
                     "ApprenticeHours", "CONo",     "Notes"};
    DeleteStaysOnFailure = true;

    IWLabel1 = AddLabel("IWLabel1", "Category");
    CategoryCB = Create<TIWComboBox>("CategoryCB", Region);
    // The handler captures this, so it runs against this form's own lists and CategoriesCDS.
    CategoryCB->OnAsyncChange = [this](TObject* sender, TStringList& params) { CategoryCBAsyncChange(sender, params); };
    IWLabel2 = AddLabel("IWLabel2", "Company");
    CompanyEdit = AddEdit("CompanyEdit");
    // The company is never typed in: it is filled only from the selected category's contractor, on
    // load and on a category change.
    CompanyEdit->ReadOnly = true;
    IWLabel3 = AddLabel("IWLabel3", "Area");
    AreaCB = Create<TIWComboBox>("AreaCB", Region);
    IWLabel4 = AddLabel("IWLabel4", "Supervisors");
    SupervisorEdit = AddEdit("SupervisorEdit", "integerPositive");
    IWLabel5 = AddLabel("IWLabel5", "Supervisor Hrs.");
    SupervisorHoursEdit = AddEdit("SupervisorHoursEdit", "realPositive");
    IWLabel6 = AddLabel("IWLabel6", "Foremen");
    ForemanEdit = AddEdit("ForemanEdit", "integerPositive");
    IWLabel7 = AddLabel("IWLabel7", "Foreman Hrs.");
    ForemanHoursEdit = AddEdit("ForemanHoursEdit", "realPositive");
    IWLabel11 = AddLabel("IWLabel11", "Journeymen");
    JourneymanEdit = AddEdit("JourneymanEdit", "integerPositive");
    IWLabel10 = AddLabel("IWLabel10", "Journeyman Hrs.");
    JourneymanHoursEdit = AddEdit("JourneymanHoursEdit", "realPositive");
    IWLabel12 = AddLabel("IWLabel12", "Apprentices");
    ApprenticesEdit = AddEdit("ApprenticesEdit", "integerPositive");
    IWLabel13 = AddLabel("IWLabel13", "Apprentices Hrs.");
    ApprenticesHoursEdit = AddEdit("ApprenticesHoursEdit", "realPositive");
    IWLabel14 = AddLabel("IWLabel14", "Notes");
    NotesMemo = Create<TIWMemo>("NotesMemo", Region);
    AddSaveBtn();
}

void TWorkForceForm::GotoList() {
    ShowListing<TWorkForceListingForm>();
}

void TWorkForceForm::InitPage() {
    try {
        // A positive FRecNo is a stored record to load; zero or less starts a new one.
        if (FRecNo > 0) {
            std::unique_ptr<TClientDataSet> record = ReadRecord();
            // The categories are loaded for the record's own job before the stored category is
            // selected, so that SelectStoredValue has the items to pick from.
            LoadCategories(record->FieldByName("JOB").AsString());
            CompanyEdit->Text = record->FieldByName("COName").AsString();
            SelectStoredValue(CategoryCB, record->FieldByName("Category").AsString());
            TField& area = record->FieldByName("AreaSequenceNo");
            // A null area leaves nothing selected, and WriteValues then writes "0".
            if (area.IsNull()) {
                AreaCB->ItemIndex = -1;
            } else {
                const std::string areaText = area.AsString();
                int index = AreaCB->Items.IndexOf(areaText);
                // A stored area missing from the list is appended and selected, so it still shows
                // and is written back: stored "3" with items "1","2" becomes item 2.
                if (index < 0) {
                    AreaCB->Items.Add(areaText);
                    index = AreaCB->Items.Count() - 1;
                }
                AreaCB->ItemIndex = index;
            }
            SupervisorEdit->Text = record->FieldByName("Supervisors").AsString();
            SupervisorHoursEdit->Text = record->FieldByName("SupervisorHours").AsString();
            ForemanEdit->Text = record->FieldByName("Foremen").AsString();
            ForemanHoursEdit->Text = record->FieldByName("ForemenHours").AsString();
            JourneymanEdit->Text = record->FieldByName("Journeymen").AsString();
            JourneymanHoursEdit->Text = record->FieldByName("JourneymenHours").AsString();
            ApprenticesEdit->Text = record->FieldByName("Apprentices").AsString();
            ApprenticesHoursEdit->Text = record->FieldByName("ApprenticeHours").AsString();
            TField& notes = record->FieldByName("Notes");
            // A null note leaves the memo as it was.
            if (!notes.IsNull()) NotesMemo->Lines.SetText(notes.AsString());
            CPMID = record->FieldByName("PMID").AsInteger();
            TField& coNo = record->FieldByName("CONo");
            // A null CONo is written back as 1, the same value a new record gets.
            CCONO = coNo.IsNull() ? 1 : coNo.AsInteger();
        } else {
            LoadCategories(FJobID);
            CPMID = FReportID;
            CCONO = 1;
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }

    SetTabOrders({CategoryCB, CompanyEdit, AreaCB, SupervisorEdit, SupervisorHoursEdit, ForemanEdit, ForemanHoursEdit,
                  JourneymanEdit, JourneymanHoursEdit, ApprenticesEdit, ApprenticesHoursEdit, NotesMemo, SaveBtn});
}

void TWorkForceForm::LoadCategories(const std::string& jobID) {
    try {
        // The old lookup is released first, so if FillCategories throws, CategoriesCDS stays null
        // rather than holding the previous job's categories.
        CategoriesCDS.reset();
        CategoriesCDS = FillCategories(CategoryCB, EXECUTE_PROCEDURE + kCategoriesLookup + "(:userid, :jobid);", jobID);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWorkForceForm::CategoryCBAsyncChange(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // Clearing the category clears the company; a selection that cannot be located in
    // CategoriesCDS leaves the company as it was.
    if (CategoryCB->ItemIndex < 0) {
        CompanyEdit->Text.clear();
    } else if (LocateSelectedCategory(CategoryCB, CategoriesCDS.get())) {
        CompanyEdit->Text = CategoriesCDS->FieldByName("CategoryContractorName").AsString();
    }
}

void TWorkForceForm::ValidateRecord(TStringList& messages) {
    // Because the company edit is read-only, this check in practice requires a category that has a
    // contractor name.
    if (Trim(CompanyEdit->Text).empty()) messages.Add("You must enter a company");
    struct Group {
        const TIWEdit* count;
        const TIWEdit* hours;
        const char* missingCount;
        const char* notANumber;
    };
    const Group groups[] = {
        {SupervisorEdit, SupervisorHoursEdit, "When entering supervisor hours, you must enter the supervisor",
         "Supervisor hours must be a number"},
        {ForemanEdit, ForemanHoursEdit, "When entering foreman hours, you must enter the foreman",
         "Forman hours must be a number"},
        {JourneymanEdit, JourneymanHoursEdit, "When entering journeyman hours, you must enter the journeyman",
         "Journeyman hours must be a number"},
        {ApprenticesEdit, ApprenticesHoursEdit, "When entering apprentice hours, you must enter the apprentice",
         "Apprentices hours must be a number"},
    };
    for (const Group& group : groups) {
        // A pair is checked only when its hours text is not empty; the count's own text is never
        // checked as a number here.
        if (group.hours->Text.empty()) continue;
        // Both messages can come from one pair: count blank with hours "abc" adds the
        // missing-count message and the not-a-number message.
        if (Trim(group.count->Text).empty()) messages.Add(group.missingCount);
        // The parsed value is discarded: only whether the hours text parses matters.
        double hours = 0;
        if (!TryStrToFloat(group.hours->Text, hours)) messages.Add(group.notANumber);
    }
}

TSQLParams TWorkForceForm::WriteValues() {
    // The slot numbers must stay in step with the placeholder order in WriteStatement.
    TSQLParams params(15);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FRecNo);
    params.Add(2, CPMID);
    params.Add(3, SelectedCategory(CategoryCB, CategoriesCDS.get()));
    // The area's own number: the list holds only the numbers of stored areas.
    params.Add(4, AreaCB->ItemIndex < 0 ? std::string("0") : AreaCB->Items[AreaCB->ItemIndex]);
    // Blank counts and hours go out as "0", so a record with only a category and area writes
    // zeros.
    params.Add(5, NumberText(SupervisorEdit));
    params.Add(6, NumberText(SupervisorHoursEdit));
    params.Add(7, NumberText(ForemanEdit));
    params.Add(8, NumberText(ForemanHoursEdit));
    params.Add(9, NumberText(JourneymanEdit));
    params.Add(10, NumberText(JourneymanHoursEdit));
    params.Add(11, NumberText(ApprenticesEdit));
    params.Add(12, NumberText(ApprenticesHoursEdit));
    // CCONO is the value read from the record, or 1 for a new record or a null CONo.
    params.Add(13, CCONO);
    params.Add(14, EncodeIfStored(MemoText(NotesMemo)));
    return params;
}

}  // namespace ks
