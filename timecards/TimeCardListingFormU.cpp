/*
 * Lists the time cards of one daily report and sends each choice to another page. SetParameters
 * must run before the page is shown. Each show rebuilds the HTML list from
 * ksm_DailyReportTimeCardRecord_List and records the RecID of every row. ActionAsyncClick then
 * opens a card only for one of those ids, the new-card word, the distribute word or back. Every
 * route calls Release on this page before it creates and shows the next one.
 */
#include "timecards/TimeCardListingFormU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/TimeCardSettings.h"
#include "fieldreports/DailyReportFormU.h"
#include "timecards/QuickTimeCardFormU.h"
#include "timecards/TimeCardFormU.h"
#include "timecards/TimeCardRecord.h"

namespace ks {

namespace {

// This is both the action word of the "Dist. TC." item and the word ActionAsyncClick compares
// against, so the two uses must stay equal.
const std::string kDistributeWord = "TimeCards";

}  // namespace

TTimeCardListingForm::TTimeCardListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "itemList.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    // The list is written as raw HTML lines, which is why the job text is escaped before it goes
    // in.
    HTMLContainer->RawText = true;
}

void TTimeCardListingForm::SetParameters(const std::string& Jobid, int PMID, TDateTime TheDate) {
    FJobID = Jobid;
    FPMID = PMID;
    FDate = TheDate;
}

void TTimeCardListingForm::IWAppFormShow(TObject* sender) {
    SetPageTitle("Time Cards", sender);
    LoadTimeCardList();
}

void TTimeCardListingForm::LoadSettings() {
    try {
        if (const std::optional<TTimeCardSettings> settings = ReadTimeCardSettings(*UserSession()))
            FJobPhaseLookupSetting = settings->JobPhaseLookupSetting;
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// Settings are read first because the phase captions depend on FJobPhaseLookupSetting. The id set
// is emptied together with the lines, so a card missing from this list can no longer be opened by
// its word.
void TTimeCardListingForm::LoadTimeCardList() {
    LoadSettings();
    TStringList& lines = HTMLContainer->Lines;
    lines.Clear();
    FListedRecIDs.clear();
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, FPMID);
        std::unique_ptr<TClientDataSet> cards = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + ksm_DailyReportTimeCardRecord_List + "(:userid, :reportid);");
        RaiseErrorOnFailure(*cards);
        lines.Add(" <div id=\"main\">All Pending Time Sheets Records</div>");
        lines.Add(" <div id=\"main\">Job:+" + HtmlEscape(FJobID) + " Work Date:" + DateToStr(FDate) + "</div><br>");
        lines.Add(UL_OPEN);
        lines.Add(BuildListItem("Dist TC.", kDistributeWord, ""));
        lines.Add(UL_CLOSE);
        lines.Add(UL_OPEN);
        // Each row shows the employee's name and hours, with a second caption of phase followed by
        // equipment. The RecID becomes the item's action word.
        for (cards->First(); !cards->Eof(); cards->Next()) {
            const std::string secondCaption = GetDescriptionForPhase(*cards) + GetDescriptionForEquipment(*cards);
            const std::string recID = cards->FieldByName("RecID").AsString();
            lines.Add(BuildDoubleRowItem(cards->FieldByName("FULLNAME").AsString(), recID,
                                         cards->FieldByName("Hours").AsString(), secondCaption));
            FListedRecIDs.insert(recID);
        }
        lines.Add(UL_CLOSE);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

std::string TTimeCardListingForm::GetDescriptionForPhase(TClientDataSet& card) {
    return TimeCardPhaseText(card, FJobPhaseLookupSetting);
}

std::string TTimeCardListingForm::GetDescriptionForEquipment(TClientDataSet& card) {
    return TimeCardEquipmentText(card, UserSession()->EquipmentByJob);
}

void TTimeCardListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        const std::string word = Action->Text;
        // Words the base handler has already taken, or any word when nobody is signed in, are left
        // alone here.
        if (!FActionHAndled && SignedIn()) {
            if (word == ACTION_BACK) {
                Release();
                auto* report = WebApplication()->CreateForm<TDailyReportForm>();
                report->SetParameters(FPMID);
                report->Show();
            } else if (word == kDistributeWord) {
                Release();
                auto* card = WebApplication()->CreateForm<TTimeCardForm>();
                card->SetParameters(FJobID, FPMID, 0, FDate);
                card->Show();
            } else if (word == ACTION_NEW || FListedRecIDs.count(word) != 0) {
                // Only the cards listed here open; any other word leaves the list as it is.
                const int timeCardID = word == ACTION_NEW ? 0 : StrToInt(word);
                Release();
                auto* card = WebApplication()->CreateForm<TQuickTimeCardForm>();
                card->SetParameters(FJobID, FPMID, timeCardID, FDate, TCallType::ctTimeCardListing);
                card->Show();
            }
        }
    } catch (...) {
        // The handled flag is cleared on both the normal path and the throwing path, so a failed
        // action does not leave the next one marked as handled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
