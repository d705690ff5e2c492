#include "fieldreports/VisitorListingFormU.h"

#include "fieldreports/VisitorFormU.h"

namespace ks {

// The template file is the other listings' one: file names are case-sensitive here.
TVisitorsListingForm::TVisitorsListingForm(TIWApplication* owner)
    : TDailyReportSectionListingForm(owner, "Visitors", "itemList.html") {
    ListStatement = EXECUTE_PROCEDURE + "ksm_DailyReportVisitorRecord_List" + "( :userid, :reportid);";
    RecordsName = "Visitors";
    CaptionField = "FULLNAME";
    SmallTextField = "Category";
    EmptiesContainer = true;
}

void TVisitorsListingForm::OpenRecord(int recNo) {
    ShowRecord<TVisitorForm>(recNo);
}

}  // namespace ks
