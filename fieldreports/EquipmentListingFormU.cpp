/*
 * Lists the equipment records of one daily report from the list procedure, captioned by equipment
 * description, and opens a chosen record in the equipment form.
 */
#include "fieldreports/EquipmentListingFormU.h"

#include "fieldreports/EquipmentFormU.h"

namespace ks {

TEquipmentListingForm::TEquipmentListingForm(TIWApplication* owner)
    : TDailyReportSectionListingForm(owner, "Equipment List", "itemList.html") {
    ListStatement = EXECUTE_PROCEDURE + "ksm_DailyReportEquipmentRecord_List" + "( :userid, :reportid);";
    RecordsName = "Equipment";
    JobLabel = "Job: ";
    DateLabel = ", Work Date: ";
    CaptionField = "EquipDesc";
    // Each caption shows the units used as its small text.
    SmallTextField = "UnitsUsed";
    EmptiesContainer = true;
}

void TEquipmentListingForm::OpenRecord(int recNo) {
    ShowRecord<TEquipmentForm>(recNo);
}

}  // namespace ks
