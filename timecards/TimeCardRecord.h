// The time card record every time card page writes, the finding or creating
// of the daily report a card belongs to, and the save transaction around
// a page's writes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/KSBaseFormU.h"
#include "core/RecordSave.h"
#include "core/TimeCardSettings.h"
#include "core/UserSessionUnit.h"
#include "platform/db/DB.h"

namespace ks {

// The marker list of the quick and multi-phase time cards' write statement.
inline const std::string TIME_CARD_WRITE_MARKERS =
    "(:UserID, :RecID, :PMID, :WorkDate, :E_NO, :Trans_Code, :Hours, :StartTime, :EndTime, :UnionCode, "
    ":DeptCode, :Job, :Phase, :StateCode, :CompCode, :Equipment, :Certified, :Notes)";
inline const std::string OWN_TIME_CARD_ONLY = "You may only record your own time card";
inline const std::string CREW_WITHOUT_MEMBERS = "No time card was saved: the crew has no members";

// The hours of one card on one day as typed: true when the text, blanks
// around it allowed, is a number in the server's format from 0 to 24; hours
// then holds it. Anything else (no number, negative, over 24, or too large
// for any later sum or conversion) is refused before a call.
bool TryCardHours(const std::string& text, double& hours);
// The refusal of a card's hours, naming the field.
std::string CardHoursMessage(const std::string& field);

// "mm/dd/yyyy" and "mm/dd/yyyy hh:nn:ss AM/PM" under the server's settings.
std::string TimeCardDateText(TDateTime date);
std::string TimeCardDateTimeText(TDateTime dateTime);

// The eighteen values of ksm_DailyReportTimeCardRecord_Write, bound by
// position. The codes, hours and phase are variants because each page sends
// them in its own kind (integer, number or text); what a page does not offer
// it sends as "0" (union, department), "-1" (state) or "" (the rest).
struct TTimeCardRecord {
    int UserID = 0;
    int RecID = 0;  // 0 adds a card; a positive id rewrites that card
    int PMID = 0;
    TDateTime WorkDate = 0;
    std::string E_NO;
    TVariant Trans_Code;
    TVariant Hours;
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    TVariant UnionCode = std::string("0");
    TVariant DeptCode = std::string("0");
    std::string Job;
    TVariant Phase = std::string();
    TVariant StateCode = std::string("-1");
    std::string CompCode;
    std::string Equipment;
    bool Certified = false;
    std::string Notes;

    TSQLParams Params() const;
};

// The settings of a card's entry fields as the quick and multi-phase time
// cards keep them, all off until read.
struct TTimeCardEntrySettings {
    bool fUnionCodeEnabled = false, fDeptCodeEnabled = false, fStateCodeEnabled = false, fCompCodeEnabled = false,
         fEquipmentEnabled = false, fCertifiedEnabled = false, fNotesEnabled = false, fDateTimeControlSetting = false,
         fJobPhaseLookupSetting = false;

    void TakeEntrySettings(const TTimeCardSettings& settings);
};

// The id of the newest open daily report of the job on the work date's day,
// created (with that job and date) when there is none. The list and the
// creation are checked with RaiseErrorOnFailure; failures propagate. Answers
// the created report's "ResultStatus", which may be 0 or less.
int GetOrCreateDailyReport(TIWUserSession& session, const std::string& job, TDateTime workDate);

// Creates an open daily report of the job on the work date's day, checked
// with RaiseErrorOnFailure; answers its "ResultStatus".
int CreateDailyReport(TIWUserSession& session, const std::string& job, TDateTime workDate);

// One save of a time card page: a transaction on the session's connection
// (TRecordSave), started when the object is made and rolled back when it is
// destroyed without Commit. Given the card the page reopened, the card is
// checked unchanged first and every write runs at repeatable read
// (ERecordChanged). Writes refuse, for a user limited to the own time card,
// any employee but the user's own (read once per save).
class TTimeCardSave {
public:
    explicit TTimeCardSave(TIWUserSession& session, TOpenedRecord* reopened = nullptr);

    TIWUserSession& Session() const { return session_; }
    // Writes one card with the page's marker list and returns the result
    // unchecked; raises EKSMobileException OWN_TIME_CARD_ONLY before writing
    // a card the user may not record.
    std::unique_ptr<TClientDataSet> Write(const TTimeCardRecord& record,
                                          const std::string& markers = TIME_CARD_WRITE_MARKERS);
    void Commit();
    // A write or the commit met another's change of the card.
    bool Conflicted() const { return save_.Conflicted(); }

private:
    TIWUserSession& session_;
    TRecordSave save_;
    int ownEmployeeNumber_ = -1;  // -1 until read
};

// The shared save of every time card page: runs body in a TTimeCardSave and
// commits when it answers true. When it answers false the save rolls back
// silently; when it throws, the save rolls back and the page shows the
// message (ProcessException), or kRecordChanged when the card the page
// reopened (reopened, when given) changed since it was read, whatever words
// the page put around that; the typing is then merged with the card as
// stored now (shown, when given), or kRecordDeleted when the card is gone.
// Answers whether the save was committed.
bool RunTimeCardSave(TKSBaseForm& page, const std::function<bool(TTimeCardSave&)>& body,
                     TOpenedRecord* reopened = nullptr, TShownRecord* shown = nullptr);

// The phases a time card offers ("Phase", "Phase_Desc"): the company's cost
// phases when the user's JobPhaseLookupSetting is 1 (costPhases), else the
// job's. The result is not checked: a lookup has no failure row.
std::unique_ptr<TClientDataSet> LookupTimeCardPhases(TIWUserSession& session, bool costPhases, const std::string& job);
// The equipment a time card offers ("Equipment", "EquipDesc"): the job's
// when the session lists equipment by job, else the company's. Unchecked.
std::unique_ptr<TClientDataSet> LookupTimeCardEquipment(TIWUserSession& session, const std::string& job);

// The parts of a listed card's second caption, from a row of a time card
// list (the report's list, the pending lists), which carries the
// descriptions of the card's phase and equipment as each lookup above gives
// them. The phase: its number when above 0, then " - " and its description
// when the lookup of the user's setting (costPhases: "CostPhase_Desc", else
// the job's "JobPhase_Desc") has exactly that phase. The equipment: "" when
// none, else " -- " and the equipment, then " - " and its description when
// the lookup (equipmentByJob: "JobEquipDesc", else "EquipDesc") has that key
// (letter case counts).
std::string TimeCardPhaseText(TClientDataSet& card, bool costPhases);
std::string TimeCardEquipmentText(TClientDataSet& card, bool equipmentByJob);

// The user's own employee number (ksm_GetEmployeeNumberForMe); 0 when none.
int GetEmployeeNumberForMe(TIWUserSession& session);

// The employee entry of the time card pages: a list of "number=name" items
// and the typed entry that stands for it.

// Empties the list, then fills it with the company's active employees
// (ksm_GetEmployeeSummary). Failures propagate.
void LoadEmployeeItems(TIWUserSession& session, TIWComboBox* list);
// Empties the list, then fills it with the company's crews as "number=name"
// items (ksm_CrewMasterRecord_List); with onlyOwnCrews, only crews the user
// belongs to. Failures propagate.
void LoadCrewItems(TIWUserSession& session, TIWComboBox* list, bool onlyOwnCrews);
// Empties the list, then fills it with the company's pay codes as
// "code=description" items. Failures propagate.
void LoadTransCodeItems(TIWUserSession& session, TIWComboBox* list);
// For a user limited to the own time card who has an own employee number:
// the own entry is chosen in the list and the typed entry, and they and the
// "Report By" switch (a list or a check box) are locked. Answers the own
// number (0: none or not limited).
int LockOwnEmployee(TIWUserSession& session, TIWControl* reportBy, TIWComboBox* list, TIWEdit* edit);
// The pay code lists of a page's rows: empties every list, fills the first
// as LoadTransCodeItems does, copies its items to the others and selects
// each list's first item. Failures propagate.
void LoadTransCodeRows(TIWUserSession& session, const std::vector<TIWComboBox*>& lists);
// Selects the item that the typed entry names (typed) or that the list has
// selected; false when there is none.
bool SelectEmployeeEntry(TIWComboBox* list, const TIWEdit* edit, bool typed);

}  // namespace ks
