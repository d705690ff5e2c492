// The pending time cards: those of the current period, or of one daily
// report, each opening in the quick time card for correction.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TQuickTimeCardListingForm : public TKSBaseForm {
public:
    explicit TQuickTimeCardListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    // The daily report whose cards are listed (0: the period's cards) and
    // whether phases come from the cost phase master list.
    void SetParameters(int ReportId, bool JobPhaseLookupSetting);

    void IWAppFormCreate(TObject* sender);
    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

    // The texts of one listed card (a row of the pending list), each
    // described in the card's own job.
    std::string GetDescriptionForPhase(TClientDataSet& card);
    std::string GetDescriptionForEquipment(TClientDataSet& card);

    // The period listed: from the first of the month 15 days before now to
    // tomorrow.
    static void PendingPeriod(TDateTime now, TDateTime& start, TDateTime& end);

private:
    void LoadPendingList();

    int FPMID = 0;
    bool FJobPhaseLookupSetting = false;
    // The card ids the list offers: the only words that open a card.
    std::set<std::string> FListedIDs;
};

}  // namespace ks
