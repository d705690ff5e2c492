// The jobsite pictures of one daily report as thumbnails; opens the upload
// page or one picture over itself.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TPictureListingForm : public TKSBaseForm {
public:
    explicit TPictureListingForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void SetParameters(const std::string& JobID, int ReportID, TDateTime TheDate);
    void IWAppFormShow(TObject* sender);
    void LoadRecords();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    std::string FJobID;
    int FReportID = 0;
    TDateTime FDate = 0;
    // The picture paths the list offers: the only ones "open:" shows.
    std::set<std::string> FListedPaths;
};

}  // namespace ks
