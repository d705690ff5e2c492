/*
 * Shows one picture of a daily report fitted into a 300-pixel square and steps through the
 * report's picture list with Prev and Next. The list is read once per page, ordered by path, and
 * kept in PictureCDS, whose current record is the picture shown. ShowWithImage shows a picture,
 * and Navigate moves that record and enables the buttons. A path handed in from outside is shown
 * only when the list holds it.
 */
#include "fieldreports/PictureViewFormU.h"

#include <algorithm>

#include "core/KSUtils.h"

namespace ks {

namespace {

// The list's path column. Both Locate and the index use it, so Prev and Next follow the order of
// the paths.
const std::string kPathColumn = "FullFileNameandPath";
// Side of the square box every picture is fitted into. It is also the size of the image control.
constexpr int kViewSide = 300;

}  // namespace

TPictureViewForm::TPictureViewForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "pictures.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    // The template also holds the eight-row time card's home and save links, no words of this page.
    OnUnknownTag = [](const std::string& name, std::string& value) {
        if (name != "HomeButton" && name != "SaveButton") RenderButtonTag(name, value);
    };

    Region = Create<TIWRegion>("Region");
    JobSitePictureUploadLabel = Create<TIWLabel>("JobSitePictureUploadLabel", Region);
    JobSitePictureUploadLabel->Caption = "Job Site Pictures";
    JobSitePictureUploadLabel->Css = "ks-heading";
    IWImage1 = Create<TIWImage>("IWImage1", Region);
    IWImage1->Width = kViewSide;
    IWImage1->Height = kViewSide;
    IWImage1->JpegQuality = 90;
    PrevBtn = Create<TIWButton>("PrevBtn", Region);
    PrevBtn->Caption = "< Prev";
    PrevBtn->OnClick = [this](TObject* sender) { PrevBtnClick(sender); };
    NextBtn = Create<TIWButton>("NextBtn", Region);
    NextBtn->Caption = "Next >";
    NextBtn->OnClick = [this](TObject* sender) { NextBtnClick(sender); };
    IWLabel1 = Create<TIWLabel>("IWLabel1", Region);
}

void TPictureViewForm::SetParameters(const std::string& JobID, int ReportID, TDateTime TheDate) {
    FJobID = JobID;
    FReportID = ReportID;
    FDate = TheDate;
}

void TPictureViewForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("View Pictures", this);
}

void TPictureViewForm::ShowWithImage(const std::string& imageFile, bool external_) {
    if (external_) {
        // A path from outside is shown only when the report's list holds it;
        // else the page goes again unseen.
        LoadPictureList();
        if (!PictureCDS->Locate(kPathColumn, TVariant(imageFile))) {
            Release();
            return;
        }
    }
    // When external_ is false the path came from Navigate, so it is already the list's current
    // record and needs no check.
    cFile = imageFile;
    IWImage1->SetBitmap(LoadScaledPicture(cFile, kViewSide, kViewSide));
    // Navigate(0) moves nowhere. It only enables Prev and Next for the record that Locate has just
    // found.
    if (external_) Navigate(0);
    Show();
}

void TPictureViewForm::LoadPictureList() {
    // Read once per page. ShowWithImage and Navigate share this dataset and its current record.
    if (PictureCDS) return;
    TSQLParams params(3);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FReportID);
    params.Add(2, 1);
    PictureCDS = UserSession()->ExecuteQuery(
        params, EXECUTE_PROCEDURE + "ksm_DailyReportKDMSFile_List" + "(:userid, :freportid, :filetype);");
    // Ordering by path makes RecNo, Prior and Next follow the order of the paths.
    PictureCDS->IndexFieldNames(kPathColumn);
}

std::string TPictureViewForm::Navigate(int direction) {
    try {
        LoadPictureList();
    } catch (const std::exception& ex) {
        // When the list cannot be read, the error is reported and the shown picture and the
        // buttons stay as they were.
        ProcessException(ex);
        return cFile;
    }
    // If the shown path is no longer in the list, the page stays on it and the buttons are left
    // unchanged.
    if (!PictureCDS->Locate(kPathColumn, TVariant(cFile))) return cFile;
    // RecNo counts from 1. These bounds stop Prev on the first record and Next on the last record
    // from moving.
    if (direction < 0 && PictureCDS->RecNo() > 1) PictureCDS->Prior();
    if (direction > 0 && PictureCDS->RecNo() < PictureCDS->RecordCount()) PictureCDS->Next();
    PrevBtn->Enabled = PictureCDS->RecNo() > 1;
    NextBtn->Enabled = PictureCDS->RecNo() < PictureCDS->RecordCount();
    return PictureCDS->FieldByName(kPathColumn).AsString();
}

TBitmap TPictureViewForm::LoadScaledPicture(const std::string& file, int width, int height) {
    // A camera picture is decoded at a reduced scale that still covers the box.
    CheckPictureFile(file);
    const TPictureWork turn(PictureOwner());
    const TReducedPicture picture = LoadPictureAtLeast(file, std::max(width, height));
    // A zero side would divide by zero in the fitting below.
    if (picture.FullWidth < 1 || picture.FullHeight < 1) throw EInvalidGraphic("The picture has no pixels");
    int newWidth = width, newHeight = height;
    // The longer side fills the box and the other side keeps the aspect ratio. For example,
    // 3000x4000 in a 300 box gives a width of 3000*300/4000 = 225 and a height of 300, and
    // 4000x3000 gives 300 by 225. A square picture goes through the first branch and stays 300 by
    // 300.
    if (picture.FullWidth <= picture.FullHeight) {
        newWidth = picture.FullWidth * height / picture.FullHeight;
    } else {
        newHeight = picture.FullHeight * width / picture.FullWidth;
    }
    // Integer division can give 0 for a very thin picture, for example 1*300/1000 = 0, so each
    // side is kept at least 1.
    return StretchBitmap(picture.Bitmap, std::max(newWidth, 1), std::max(newHeight, 1));
}

void TPictureViewForm::NextBtnClick(TObject* sender) {
    (void)sender;
    // Navigate has already set the buttons and returns a path from the list, so no list check is
    // needed.
    ShowWithImage(Navigate(+1), false);
}

void TPictureViewForm::PrevBtnClick(TObject* sender) {
    (void)sender;
    ShowWithImage(Navigate(-1), false);
}

void TPictureViewForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        // Back and Delete are acted on only when the base form left the word unhandled and a user
        // is signed in.
        if (!FActionHAndled && SignedIn()) {
            if (word == ACTION_BACK) {
                Release();
            } else if (word == ACTION_DELETE) {
                WebApplication()->ShowMessage("Delete was clicked");
            }
        }
    } catch (...) {
        // The flag is reset on both paths so that the next event starts unhandled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
