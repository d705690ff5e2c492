// The signed number fields of the daily report's sections (weather
// temperature, equipment hours or units used, material units): each brings
// the "±" a phone's decimal keyboard may lack, and a negative number is
// stored as typed. The unsigned numbers beside them take no sign.
#include <gtest/gtest.h>

#include <functional>

#include "fieldreports/EquipmentFormU.h"
#include "fieldreports/EquipmentListingFormU.h"
#include "fieldreports/MaterialFormU.h"
#include "fieldreports/MaterialListingFormU.h"
#include "fieldreports/WeatherFormU.h"
#include "fieldreports/WeatherListingFormU.h"
#include "tests/pages/SectionTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Builds the exact markup expected beside a signed field. aria-controls names the field, tabindex
// -1 keeps the button out of the tab order, and the label is the ± character. The test matches the
// whole string, so any change to these attributes or their order fails it.
std::string SignButton(const std::string& field) {
    return "<button type=\"button\" class=\"ks-sign\" aria-controls=\"" + field +
           "\" aria-label=\"Change sign\" tabindex=\"-1\">\u00b1</button>";
}

// Each case opens a fresh record on a new report, checks the markup of the signed and unsigned
// fields, fills the other inputs the form needs, saves -5 and reads the stored value back.
TEST(SignedNumbers, SignedFieldsBringTheSignAndStoreANegativeNumber) {
    const struct {
        const char* name;
        std::function<void(TWebTestDriver&, int pmid)> open;      // a new record
        std::function<void(TWebTestDriver&)> fill;                // all but the signed field
        const char* field;                                        // the signed field
        // Fields shown beside the signed one that must render without a sign button.
        std::vector<const char*> unsignedFields;
        const char* stored;                                       // the signed number as stored
    } cases[] = {
        {"weather",
         [](TWebTestDriver& d, int pmid) { OpenPage<TWeatherForm>(d, std::string("2305"), pmid, 0, kSectionWorkDate); },
         [](TWebTestDriver& d) { d.Select("SkiesCB", "Fog"); },
         "TempEdit", {"HumidityEdit", "WindSpeedEdit", "PressureEdit"},
         "SELECT Temperature FROM daily_report_weather WHERE PMID = :pmid"},
        {"equipment",
         [](TWebTestDriver& d, int pmid) {
             OpenPage<TEquipmentForm>(d, std::string("2305"), pmid, 0, kSectionWorkDate);
         },
         [](TWebTestDriver& d) {
             d.Select("EquipmentNoCB", "Flatbed Truck");
             // Fires the equipment list's change handler on the server before category and cost
             // are set below.
             d.Async("EquipmentNoCB", "change");
             d.Select("CategoryCb", "Framing");
             d.Set("CostPerUnitEdit", "95");
         },
         "UnitsUsedEdit", {"CostPerUnitEdit"},
         "SELECT UnitsUsed FROM daily_report_equipment WHERE PMID = :pmid"},
        {"material",
         [](TWebTestDriver& d, int pmid) {
             OpenPage<TMaterialForm>(d, std::string("2305"), pmid, 0, kSectionWorkDate);
         },
         [](TWebTestDriver& d) {
             d.Select("cbxCategory", "Concrete");
             d.Set("edtMaterial", "Returned rebar");
             d.Set("CostPerUnitEdit", "4");
             d.Select("UnitOfMeasureCB", "EA");
         },
         "UnitsEdit", {"CostPerUnitEdit"},
         "SELECT Units FROM daily_report_materials WHERE PMID = :pmid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWebTestDriver d;
        SignIn(d, "demo");
        const int pmid = NewReport();
        c.open(d, pmid);
        // Reads only the signed field's own markup. Both the decimal keyboard hint and the
        // complete sign button must appear in it.
        const std::string html = d.ControlHtml(c.field);
        EXPECT_NE(html.find(" inputmode=\"decimal\""), std::string::npos) << html;
        EXPECT_NE(html.find(SignButton(c.field)), std::string::npos) << html;
        for (const char* field : c.unsignedFields) {
            // Searches for the class name alone, not the whole button, so a sign button of any
            // form on an unsigned field fails here.
            EXPECT_EQ(d.ControlHtml(field).find("ks-sign"), std::string::npos) << field;
        }

        c.fill(d);
        // The minus is typed straight into the field, as a keyboard that has one would send it.
        d.Set(c.field, "-5");
        d.Click("SaveBtn");
        // An empty alert list means the save passed the form's checks. Otherwise the read below
        // would find no row.
        EXPECT_TRUE(d.Alerts().empty());
        // Compares as a float, so -5 passes whatever numeric type the column has.
        EXPECT_EQ(Sql(c.stored, {pmid})->Fields(0).AsFloat(), -5);
    }
}

}  // namespace
}  // namespace ks
