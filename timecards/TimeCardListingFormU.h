// The time cards of one daily report: who is booked with which hours, phase
// and equipment. Opens the eight-row time card ("Dist TC."), a new card or
// a listed card in the quick time card, and goes back to the daily report.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TTimeCardListingForm : public TKSBaseForm {
public:
    explicit TTimeCardListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void SetParameters(const std::string& Jobid, int PMID, TDateTime TheDate);
    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

    // Read by tests and the pages that open this one.
    const std::string& JobID() const { return FJobID; }
    int PMID() const { return FPMID; }
    TDateTime WorkDate() const { return FDate; }

private:
    void LoadSettings();
    void LoadTimeCardList();
    // The texts of one listed card (a row of the report's list), each
    // described in the report's job.
    std::string GetDescriptionForPhase(TClientDataSet& card);
    std::string GetDescriptionForEquipment(TClientDataSet& card);

    std::string FJobID;
    int FPMID = 0;
    TDateTime FDate = 0;
    bool FJobPhaseLookupSetting = false;
    // The "RecID" texts of the list shown: the only card words accepted.
    std::set<std::string> FListedRecIDs;
};

}  // namespace ks
