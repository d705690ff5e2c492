// The jobsite pictures of one daily report as thumbnails; opens the upload
// page or one picture over itself.
#pragma once

#include <map>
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
    // What each "open:" word of the list stands for: the word names the
    // picture by its own name ("open:123456.jpg", a second picture of the
    // same name "open:123456.jpg (2)"); its path stays on the server. Only
    // these words open a picture.
    std::map<std::string, std::string> FListedPaths;
};

}  // namespace ks
