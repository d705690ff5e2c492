/*
 * Builds and writes the time card records that the time card pages share. TTimeCardRecord::Params
 * turns a record into the eighteen positional values of the write statement. TTimeCardSave runs
 * each write inside the session's TRecordSave and refuses another employee's card to a user
 * limited to their own. RunTimeCardSave runs all of a page's writes in one such save and turns any
 * failure into the page's message. The other functions find or create the day's daily report, run
 * the phase and equipment lookups, build the list captions, and fill the employee, crew and pay
 * code lists with "key=description" items.
 */
#include "timecards/TimeCardRecord.h"

#include <cmath>

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"

namespace ks {

namespace {

// This equals the number of values Params adds (positions 0 to 17) and the number of markers in
// the write statement.
constexpr int kTimeCardValues = 18;
constexpr double kMaxCardHours = 24;

}  // namespace

std::string TimeCardDateText(TDateTime date) { return FormatDateTime("mm/dd/yyyy", date); }

std::string TimeCardDateTimeText(TDateTime dateTime) { return FormatDateTime("mm/dd/yyyy hh:nn:ss AM/PM", dateTime); }

// On refusal, hours keeps its old value, so a caller must check the answer before reading it.
// Example: "24" is accepted, while "24.5" and "-1" are refused.
bool TryCardHours(const std::string& text, double& hours) {
    double value = 0;
    // The comparisons also refuse a NaN.
    if (!TryStrToFloat(text, value) || !(value >= 0 && value <= kMaxCardHours)) return false;
    hours = value;
    return true;
}

std::string CardHoursMessage(const std::string& field) { return field + " must be a number from 0 to 24"; }

// Positions must follow the marker order of TIME_CARD_WRITE_MARKERS or of a page's own marker
// list; a value moved here lands in the wrong column. Dates are sent as text: the work date
// without a time, the start and end with one.
TSQLParams TTimeCardRecord::Params() const {
    TSQLParams params(kTimeCardValues);
    params.Add(0, UserID);
    params.Add(1, RecID);
    params.Add(2, PMID);
    params.Add(3, TimeCardDateText(WorkDate));
    params.Add(4, E_NO);
    params.Add(5, Trans_Code);
    params.Add(6, Hours);
    params.Add(7, TimeCardDateTimeText(StartTime));
    params.Add(8, TimeCardDateTimeText(EndTime));
    params.Add(9, UnionCode);
    params.Add(10, DeptCode);
    params.Add(11, Job);
    params.Add(12, Phase);
    params.Add(13, StateCode);
    params.Add(14, CompCode);
    params.Add(15, Equipment);
    params.Add(16, Certified);
    params.Add(17, Notes);
    return params;
}

void TTimeCardEntrySettings::TakeEntrySettings(const TTimeCardSettings& settings) {
    fUnionCodeEnabled = settings.UnionCodeEnabled;
    fDeptCodeEnabled = settings.DeptCodeEnabled;
    fStateCodeEnabled = settings.StateCodeEnabled;
    fCompCodeEnabled = settings.CompCodeEnabled;
    fEquipmentEnabled = settings.EquipmentEnabled;
    fCertifiedEnabled = settings.CertifiedEnabled;
    fNotesEnabled = settings.NotesEnabled;
    fDateTimeControlSetting = settings.DateTimeControlSetting;
    fJobPhaseLookupSetting = settings.JobPhaseLookupSetting;
}

// The time of day is dropped first so the range compares whole days. Example: if the job has
// reports with PMIDs 40 and 52 on that day, the range keeps both and Last picks 52. A found PMID
// below 1 is treated as no report, and a new one is created.
int GetOrCreateDailyReport(TIWUserSession& session, const std::string& job, TDateTime workDate) {
    const TDateTime day = std::floor(workDate);
    int pmid = -1;
    {
        TSQLParams params(3);
        params.Add(0, session.UserID);
        params.Add(1, job);
        params.Add(2, 0);
        std::unique_ptr<TClientDataSet> reports =
            session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_DailyReportRecord_List + "(:userid, :job, :status);");
        TKSBaseForm::RaiseErrorOnFailure(*reports);
        // The last row of that job and day in PMID order has the highest PMID.
        reports->IndexFieldNames("Job;WorkDate;PMID");
        reports->SetRange({TVariant(job), TVariant(day)}, {TVariant(job), TVariant(day)});
        if (!reports->IsEmpty()) {
            reports->Last();
            pmid = reports->FieldByName("PMID").AsInteger();
        }
    }
    if (pmid < 1) pmid = CreateDailyReport(session, job, day);
    return pmid;
}

int CreateDailyReport(TIWUserSession& session, const std::string& job, TDateTime workDate) {
    TSQLParams params(6);
    params.Add(0, IntToStr(session.UserID));
    // PMID "0", with empty work-performed and notes text, is the creating form of the write call.
    params.Add(1, "0");
    params.Add(2, job);
    params.Add(3, TimeCardDateText(std::floor(workDate)));
    params.Add(4, "");
    params.Add(5, "");
    std::unique_ptr<TClientDataSet> created = session.ExecuteQuery(
        params, EXECUTE_PROCEDURE + ksm_DailyReportRecord_Write + "(:UserID, :PMID, :Job, :WorkDate, :WorkPerformed, :Notes);");
    TKSBaseForm::RaiseErrorOnFailure(*created);
    // "ResultStatus" is returned without checking its sign; callers decide what 0 or less means.
    return created->FieldByName("ResultStatus").AsInteger();
}

std::unique_ptr<TClientDataSet> LookupTimeCardPhases(TIWUserSession& session, bool costPhases, const std::string& job) {
    // Cost phases are company-wide, so only the user id is bound; job phases need the job as well.
    if (costPhases) {
        TSQLParams params(1);
        params.Add(0, session.UserID);
        return session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetCostPhaseMaster_Lookup + "(:userid );");
    }
    TSQLParams params(2);
    params.Add(0, session.UserID);
    params.Add(1, job);
    return session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetJobPhase_Lookup + "(:userid, :jobid );");
}

std::unique_ptr<TClientDataSet> LookupTimeCardEquipment(TIWUserSession& session, const std::string& job) {
    if (session.EquipmentByJob) {
        TSQLParams params(2);
        params.Add(0, session.UserID);
        params.Add(1, job);
        return session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetEquipmentByJob_Lookup + "(:userid, :jobid );");
    }
    TSQLParams params(1);
    params.Add(0, session.UserID);
    return session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetEquipment_Lookup + "(:userid );");
}

// Example: Phase 12 with a "JobPhase_Desc" of "Forms" gives "12 - Forms". Phase 0 with a null
// description gives "". A description with no positive phase still yields " - " followed by the
// description.
std::string TimeCardPhaseText(TClientDataSet& card, bool costPhases) {
    const double phase = card.FieldByName("Phase").AsFloat();
    std::string text = phase > 0 ? FloatToStr(phase) : "";
    const TField& description = card.FieldByName(costPhases ? "CostPhase_Desc" : "JobPhase_Desc");
    if (!description.IsNull()) text += " - " + description.AsString();
    return text;
}

std::string TimeCardEquipmentText(TClientDataSet& card, bool equipmentByJob) {
    const std::string equipment = card.FieldByName("Equipment").AsString();
    // No equipment gives an empty text, so the listing's caption shows only the phase part.
    if (equipment.empty()) return "";
    std::string text = " -- " + equipment;
    const TField& description = card.FieldByName(equipmentByJob ? "JobEquipDesc" : "EquipDesc");
    if (!description.IsNull()) text += " - " + description.AsString();
    return text;
}

int GetEmployeeNumberForMe(TIWUserSession& session) {
    TSQLParams params(1);
    params.Add(0, session.UserID);
    std::unique_ptr<TClientDataSet> own =
        session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetEmployeeNumberForMe + "(:userid);");
    // An empty result counts as no own number (0), which LockOwnEmployee and TTimeCardSave::Write
    // both read as none.
    return own->IsEmpty() ? 0 : own->FieldByName("E_NO").AsInteger();
}

void LoadEmployeeItems(TIWUserSession& session, TIWComboBox* list) {
    list->Items.Clear();
    list->ItemIndex = -1;
    TSQLParams params(3);
    params.Add(0, session.UserID);
    params.Add(1, "");
    params.Add(2, "");
    std::unique_ptr<TClientDataSet> employees =
        session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetEmployeeSummary + "( :userid, :filter, :filtermode);");
    TKSBaseForm::RaiseErrorOnFailure(*employees);
    for (employees->First(); !employees->Eof(); employees->Next())
        list->Items.Add(IntToStr(employees->FieldByName(col_EmpID).AsInteger()) + "=" +
                        employees->FieldByName(col_Name).AsString());
}

void LoadCrewItems(TIWUserSession& session, TIWComboBox* list, bool onlyOwnCrews) {
    list->Items.Clear();
    list->ItemIndex = -1;
    TSQLParams params(1);
    params.Add(0, session.UserID);
    std::unique_ptr<TClientDataSet> crews =
        session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_CrewMasterRecord_List + "(:userid);");
    TKSBaseForm::RaiseErrorOnFailure(*crews);
    for (crews->First(); !crews->Eof(); crews->Next()) {
        // With onlyOwnCrews, a crew is skipped unless its row marks the user as a member.
        if (onlyOwnCrews && !crews->FieldByName("UserIsCrewMember").AsBoolean()) continue;
        list->Items.Add(crews->FieldByName("CrewNumber").AsString() + "=" + crews->FieldByName("CrewDesc").AsString());
    }
}

void LoadTransCodeItems(TIWUserSession& session, TIWComboBox* list) {
    list->Items.Clear();
    list->ItemIndex = -1;
    TSQLParams params(1);
    params.Add(0, session.UserID);
    std::unique_ptr<TClientDataSet> codes =
        session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetCompanyTimeCardTransCodes_Lookup + "(:userid);");
    TKSBaseForm::RaiseErrorOnFailure(*codes);
    for (codes->First(); !codes->Eof(); codes->Next())
        list->Items.Add(codes->FieldByName("Trans_Code").AsString() + "=" + codes->FieldByName("Trans_Desc").AsString());
}

void LoadTransCodeRows(TIWUserSession& session, const std::vector<TIWComboBox*>& lists) {
    for (TIWComboBox* list : lists) {
        list->Items.Clear();
        list->ItemIndex = -1;
    }
    // With no lists there is nothing to fill, so the server is not queried.
    if (lists.empty()) return;
    LoadTransCodeItems(session, lists.front());
    // One query fills the first list and the others get a copy of its items. Every row then offers
    // the same codes in the same order, so an item index means the same code in every row.
    for (size_t n = 1; n < lists.size(); ++n) CopyThroughStream(lists.front()->Items, lists[n]->Items);
    for (TIWComboBox* list : lists) SelectFirstItem(list);
}

int LockOwnEmployee(TIWUserSession& session, TIWControl* reportBy, TIWComboBox* list, TIWEdit* edit) {
    if (!session.MyTimeCardOnly) return 0;
    const int own = GetEmployeeNumberForMe(session);
    // With no own number (0), nothing is locked, even for a limited user.
    if (own <= 0) return own;
    reportBy->Enabled = false;
    SelectStoredValue(list, IntToStr(own));
    list->Enabled = false;
    edit->Text = list->Text();
    edit->Enabled = false;
    // The browser's clearing of typed entries leaves this one.
    if (edit->ExtraTagParams.find("data-keep") == std::string::npos) edit->ExtraTagParams += "\r\ndata-keep";
    return own;
}

// When typed is set, the edit's text decides and the list's current selection is ignored;
// otherwise only an in-range ItemIndex counts. Either way, the list ends with the found item
// selected.
bool SelectEmployeeEntry(TIWComboBox* list, const TIWEdit* edit, bool typed) {
    int found = -1;
    if (typed) found = TypedItemIndex(list, edit->Text);
    else if (list->ItemIndex >= 0 && list->ItemIndex < list->Items.Count()) found = list->ItemIndex;
    if (found < 0) return false;
    list->ItemIndex = found;
    return true;
}

TTimeCardSave::TTimeCardSave(TIWUserSession& session, TOpenedRecord* reopened)
    : session_(session), save_(session, reopened) {}

std::unique_ptr<TClientDataSet> TTimeCardSave::Write(const TTimeCardRecord& record, const std::string& markers) {
    if (session_.MyTimeCardOnly) {
        // The own number is read on the first write of a save and reused by every later write; -1
        // marks it as not yet read.
        if (ownEmployeeNumber_ < 0) ownEmployeeNumber_ = GetEmployeeNumberForMe(session_);
        // E_NO is compared as trimmed text with the own number, so " 12" matches 12. A limited
        // user without an own number can write nothing.
        if (ownEmployeeNumber_ <= 0 || Trim(record.E_NO) != IntToStr(ownEmployeeNumber_))
            throw EKSMobileException(OWN_TIME_CARD_ONLY);
    }
    // The query runs inside the record save, which applies the reopened-card check and the
    // repeatable-read isolation described for the class.
    return save_.Write([&] {
        return session_.ExecuteQuery(record.Params(), EXECUTE_PROCEDURE + ksm_DailyReportTimeCardRecord_Write + markers);
    });
}

void TTimeCardSave::Commit() { save_.Commit(); }

bool RunTimeCardSave(TKSBaseForm& page, const std::function<bool(TTimeCardSave&)>& body, TOpenedRecord* reopened,
                     TShownRecord* shown) {
    TIWUserSession* session = page.UserSession();
    bool conflicted = false;
    try {
        TTimeCardSave save(*session, reopened);
        try {
            // A false answer returns before Commit, so leaving the block destroys the save and
            // rolls back whatever body wrote.
            if (!body(save)) return false;
            save.Commit();
            return true;
        } catch (...) {
            // Conflicted is read here, while the save object still exists; by the time the outer
            // catch runs, the save has been destroyed.
            conflicted = save.Conflicted();
            throw;
        }
    } catch (const std::exception& ex) {
        // The save object has rolled back by now.
        if (conflicted || dynamic_cast<const ERecordChanged*>(&ex) != nullptr) {
            const bool deleted = dynamic_cast<const ERecordDeleted*>(&ex) != nullptr;
            // With a shown record, Refused decides between the deleted and changed messages, given
            // whether the error itself was a deletion. Without one, only an ERecordDeleted error
            // gives the deleted message.
            if (shown != nullptr ? shown->Refused(deleted) : deleted) {
                page.ProcessException(ERecordDeleted());
            } else {
                page.ProcessException(ERecordChanged());
            }
        } else {
            page.ProcessException(ex);
        }
        return false;
    }
}

}  // namespace ks
