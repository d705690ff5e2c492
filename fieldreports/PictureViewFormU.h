// One picture of a daily report, scaled to 300 by 300 pixels, with "< Prev"
// and "Next >" through the report's pictures in ascending order of their
// paths. Shows only pictures of the report's list for this user.
#pragma once

#include <memory>
#include <string>

#include "core/KSBaseFormU.h"
#include "platform/graphics/Graphics.h"

namespace ks {

class TPictureViewForm : public TKSBaseForm {
public:
    explicit TPictureViewForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* JobSitePictureUploadLabel = nullptr;
    TIWImage* IWImage1 = nullptr;
    TIWButton* PrevBtn = nullptr;
    TIWButton* NextBtn = nullptr;
    TIWLabel* IWLabel1 = nullptr;

    void SetParameters(const std::string& JobID, int ReportID, TDateTime TheDate);
    void IWAppFormShow(TObject* sender);
    // Shows the picture at imageFile. external_: opened from the list, which
    // must hold the path (else the page goes unseen); the buttons follow it.
    void ShowWithImage(const std::string& imageFile, bool external_);
    // The path reached from the shown picture one step back (-1), forward
    // (+1) or none (0); sets the buttons. The shown path when the list does
    // not hold it.
    std::string Navigate(int direction);
    TBitmap LoadScaledPicture(const std::string& file, int width, int height);
    void NextBtnClick(TObject* sender);
    void PrevBtnClick(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

    const std::string& ShownFile() const { return cFile; }

private:
    // Loads the report's picture list on first use, ordered by path.
    void LoadPictureList();

    int FReportID = 0;
    std::string FJobID;
    TDateTime FDate = 0;
    std::string cFile;
    std::unique_ptr<TClientDataSet> PictureCDS;
};

}  // namespace ks
