/*
 * Lists a daily report's weather readings from the list procedure, captioned by Hour with Skies as
 * small text; opening a row shows TWeatherForm for that record.
 */
#include "fieldreports/WeatherListingFormU.h"

#include "fieldreports/WeatherFormU.h"

namespace ks {

TWeatherListingForm::TWeatherListingForm(TIWApplication* owner)
    : TDailyReportSectionListingForm(owner, "Weather List", "itemList.html") {
    ListStatement = EXECUTE_PROCEDURE + "ksm_DailyReportWeatherRecord_List" + "( :userid, :reportid);";
    RecordsName = "Weather";
    CaptionField = "Hour";
    SmallTextField = "Skies";
}

void TWeatherListingForm::OpenRecord(int recNo) {
    ShowRecord<TWeatherForm>(recNo);
}

}  // namespace ks
