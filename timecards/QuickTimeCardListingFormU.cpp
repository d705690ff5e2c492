/*
 * Lists pending time cards as HTML lines in HTMLContainer and opens the chosen one in a
 * TQuickTimeCardForm. Each show reloads the list. LoadPendingList picks one of three stored
 * procedures from the session setting and the report id, writes one double-row item per card and
 * records each card id in FListedIDs. ActionAsyncClick opens a card only if its id is in that set.
 * SetParameters has to come after construction, which sets FPMID to 0, and before the form is
 * shown.
 */
#include "timecards/QuickTimeCardListingFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "timecards/QuickTimeCardFormU.h"
#include "timecards/TimeCardRecord.h"

namespace ks {

TQuickTimeCardListingForm::TQuickTimeCardListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "itemListNoNew.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    // The container's lines are markup built by LoadPendingList, so they are sent out raw.
    HTMLContainer->RawText = true;
    // Sets FPMID to 0, so a new form lists by period until SetParameters gives a report id.
    IWAppFormCreate(this);
}

void TQuickTimeCardListingForm::IWAppFormCreate(TObject* sender) {
    (void)sender;
    FPMID = 0;
}

void TQuickTimeCardListingForm::SetParameters(int ReportId, bool JobPhaseLookupSetting) {
    FPMID = ReportId;
    FJobPhaseLookupSetting = JobPhaseLookupSetting;
}

void TQuickTimeCardListingForm::IWAppFormShow(TObject* sender) {
    SetPageTitle("Time Card List", sender);
    LoadPendingList();
}

// On the 10th of a month, 15 days back falls in the month before, so start is that month's 1st. On
// the 20th it falls on the 5th, so start is this month's 1st. end keeps now's time of day, one day
// later.
void TQuickTimeCardListingForm::PendingPeriod(TDateTime now, TDateTime& start, TDateTime& end) {
    int year = 0, month = 0, day = 0;
    DecodeDate(IncDay(now, -15), year, month, day);
    start = EncodeDate(year, month, 1);
    end = IncDay(now, 1);
}

void TQuickTimeCardListingForm::LoadPendingList() {
    TStringList& lines = HTMLContainer->Lines;
    try {
        TDateTime start = 0, end = 0;
        PendingPeriod(Now(), start, end);
        TIWUserSession* session = UserSession();
        std::unique_ptr<TClientDataSet> cards;
        // Own cards in the period come first. A report id lists that report's cards with no dates.
        // Otherwise the admin procedure gets the period.
        if (session->MyTimeCardOnly) {
            TSQLParams params(3);
            params.Add(0, session->UserID);
            params.Add(1, TimeCardDateText(start));
            params.Add(2, TimeCardDateText(end));
            cards = session->ExecuteQuery(
                params, EXECUTE_PROCEDURE + ksm_GetPendingTimeCardRecords + "(:userid, :startDate, :endDate);");
        } else if (FPMID > 0) {
            TSQLParams params(2);
            params.Add(0, session->UserID);
            params.Add(1, FPMID);
            cards = session->ExecuteQuery(params,
                                          EXECUTE_PROCEDURE + ksm_GetPendingTimeCardRecordsForPMID + "(:userid, :pmid);");
        } else {
            TSQLParams params(3);
            params.Add(0, session->UserID);
            params.Add(1, TimeCardDateText(start));
            params.Add(2, TimeCardDateText(end));
            cards = session->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetPendingTimeCardRecordsForAdminUser +
                                                      "(:userid, :startDate, :endDate);");
        }
        // Data that did not come leaves the last list, and its cards, as they were.
        lines.Clear();
        // The ids are refilled together with the lines, so a click can only open a card of the
        // list now shown.
        FListedIDs.clear();
        RaiseErrorOnFailure(*cards);

        lines.Add(" <div id=\"main\">All Pending Time Sheets Records</div>");
        // The Since line shows the period start, whichever query ran.
        lines.Add(" <div id=\"main\">Since:" + DateToStr(start) + "</div><br>");
        lines.Add(UL_OPEN);
        for (cards->First(); !cards->Eof(); cards->Next()) {
            const std::string recID = cards->FieldByName("RecID").AsString();
            lines.Add(BuildDoubleRowItem(cards->FieldByName("FULLNAME").AsString(), recID,
                                         cards->FieldByName("Hours").AsString(),
                                         GetDescriptionForPhase(*cards) + GetDescriptionForEquipment(*cards)));
            // Kept as text because ActionAsyncClick compares the clicked word with these strings.
            FListedIDs.insert(recID);
        }
        lines.Add(UL_CLOSE);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

std::string TQuickTimeCardListingForm::GetDescriptionForPhase(TClientDataSet& card) {
    // Reads the current row of the dataset, so it must be called while the loop stands on that
    // card.
    return TimeCardPhaseText(card, FJobPhaseLookupSetting);
}

std::string TQuickTimeCardListingForm::GetDescriptionForEquipment(TClientDataSet& card) {
    return TimeCardEquipmentText(card, UserSession()->EquipmentByJob);
}

void TQuickTimeCardListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        // The base form handles shared actions first and sets FActionHAndled when it did.
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled && SignedIn()) {
            const std::string word = Action->Text;
            if (word == ACTION_BACK) {
                Release();
            } else {
                // A word that is no number throws here, and the catch below still clears the flag
                // before passing the error on.
                const int recID = StrToInt(word);
                // Only a card this list offered opens.
                if (FListedIDs.count(word) != 0) {
                    auto* card = WebApplication()->CreateForm<TQuickTimeCardForm>();
                    card->SetParameters("", 0, recID, Now(), TCallType::ctTotalListing);
                    card->Show();
                }
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    // Cleared on every path so the next click starts unhandled.
    FActionHAndled = false;
}

}  // namespace ks
