/*
 * Lists a daily report's work force records from the list procedure. LoadLookups fetches the job's
 * categories once, and ListItem captions each row with its company and shows the matching category
 * description as small text.
 */
#include "fieldreports/WorkForceListingFormU.h"

#include "fieldreports/WorkForceFormU.h"

namespace ks {

TWorkForceListingForm::TWorkForceListingForm(TIWApplication* owner)
    : TDailyReportSectionListingForm(owner, "Workforce List", "itemList.html") {
    ListStatement = EXECUTE_PROCEDURE + "ksm_DailyReportWorkForceRecord_List" + "(:userid, :reportid);";
    RecordsName = "Work Force";
    HeaderIndent.clear();
}

void TWorkForceListingForm::OpenRecord(int recNo) {
    ShowRecord<TWorkForceForm>(recNo);
}

void TWorkForceListingForm::LoadLookups() {
    CategoriesCDS = LookupCategories();
}

bool TWorkForceListingForm::ListItem(TClientDataSet& row, std::string& caption, std::string& smallText) {
    TField& company = row.FieldByName("CoName");
    // Rows without a company are left out of the list.
    if (company.IsNull()) return false;
    caption = company.AsString();
    smallText.clear();
    TField& category = row.FieldByName("Category");
    // The numeric category is turned into text to match the lookup's Category; a null category, or
    // no lookup, leaves the small text empty.
    if (!category.IsNull() && CategoriesCDS && CategoriesCDS->Locate("Category", FloatToStr(category.AsFloat()))) {
        smallText = CategoriesCDS->FieldByName("CategoryDesc").AsString();
    }
    return true;
}

}  // namespace ks
