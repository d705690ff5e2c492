/*
 * Lists the production unit transactions of a daily report for its work date. ListRecords chooses
 * the list procedure on every call and passes the report id only to the procedure that takes it.
 * OpenRecord opens a chosen row in the production unit form.
 */
#include "fieldreports/ProductionUnitListingFormU.h"

#include "fieldreports/ProductionUnitFormU.h"

namespace ks {

namespace {

const std::string kListPMID = "ksm_DailyReportProductionUnitRecord_List_PMID";
const std::string kList = "ksm_DailyReportProductionUnitRecord_List";

}  // namespace

TProductionUnitListingForm::TProductionUnitListingForm(TIWApplication* owner)
    : TDailyReportSectionListingForm(owner, "Prod Unit List", "itemList.html") {
    RecordsName = "Production Units";
    CaptionField = "TransDesc";
    SmallTextField = "Units";
}

void TProductionUnitListingForm::OpenRecord(int recNo) {
    ShowRecord<TProductionUnitForm>(recNo);
}

std::unique_ptr<TClientDataSet> TProductionUnitListingForm::ListRecords() {
    TIWUserSession* session = UserSession();
    const std::string workDate = FormatDateTime("mm/dd/yyyy", FDate);
    // Both branches pass phase 0 and the date as mm/dd/yyyy text. The newer procedure also takes
    // the report id, in second place, which moves the later parameters one position along.
    if (session->isValidGlobalProcedure(kListPMID)) {
        TSQLParams params(5);
        params.Add(0, session->UserID);
        params.Add(1, FReportID);
        params.Add(2, FJobID);
        params.Add(3, 0.0);
        params.Add(4, workDate);
        return session->ExecuteQuery(params,
                                     EXECUTE_PROCEDURE + kListPMID + "( :UserID, :PMID, :Job, :Phase, :TransDate);");
    }
    TSQLParams params(4);
    params.Add(0, session->UserID);
    params.Add(1, FJobID);
    params.Add(2, 0.0);
    params.Add(3, workDate);
    return session->ExecuteQuery(params, EXECUTE_PROCEDURE + kList + "( :UserID, :Job, :Phase, :TransDate);");
}

}  // namespace ks
