/*
 * Lists the material records of one daily report, each captioned by its description, and opens a
 * chosen record in the material form. The job's categories are looked up once through LoadLookups.
 * Each row's category number is matched against them to give the small text.
 */
#include "fieldreports/MaterialListingFormU.h"

#include <cmath>

#include "fieldreports/MaterialFormU.h"

namespace ks {

TMaterialsListingForm::TMaterialsListingForm(TIWApplication* owner)
    : TDailyReportSectionListingForm(owner, "Material List", "itemList.html") {
    ListStatement = EXECUTE_PROCEDURE + "ksm_DailyReportMaterialRecord_List" + "( :userid, :reportid);";
    RecordsName = "Materials";
    IWTitle = Create<TIWLabel>("IWTitle");
    IWTitle->Caption = "TMaterialsListingForm";
}

void TMaterialsListingForm::OpenRecord(int recNo) {
    ShowRecord<TMaterialForm>(recNo);
}

void TMaterialsListingForm::LoadLookups() {
    CategoriesCDS = LookupCategories();
}

bool TMaterialsListingForm::ListItem(TClientDataSet& row, std::string& caption, std::string& smallText) {
    caption = row.FieldByName("MaterialsDesc").AsString();
    smallText.clear();
    // The category is matched as a whole number; none counts as 0.
    const double category = std::round(row.FieldByName("Category").AsFloat());
    // A failed lookup or an unknown category leaves the small text empty, and the row is still
    // listed.
    if (CategoriesCDS && CategoriesCDS->Locate("Category", FloatToStr(category))) {
        smallText = CategoriesCDS->FieldByName("CategoryDesc").AsString();
    }
    return true;
}

}  // namespace ks
