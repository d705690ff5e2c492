// Uploads pictures to a daily report with one comment. Each upload is
// stored in the user's picture folder of the report under a name the page
// draws; a save converts it to JPEG, makes its thumbnail beside it,
// registers the JPEG with the database and deletes the JPEG again: only the
// thumbnails stay on disk.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/KSBaseFormU.h"

namespace ks {

// The folder of a user's pictures of one daily report, relative to the
// content folder: "files/user_images/<user>/<job>/<report>/".
std::string PictureRelativeFolder(int userID, const std::string& jobID, int reportID);
// The same as a browser address: every part percent-encoded.
std::string PictureRelativeAddress(int userID, const std::string& jobID, int reportID);
// The folder's path under the content folder, with a trailing "/". Raises
// Exception "URL contains illegal characters." for a job id that is no plain
// folder name: empty, holding "/", "\", ":" or a control character, or
// beginning or ending with a dot.
std::string PictureFolder(int userID, const std::string& jobID, int reportID);

class TPictureUploadForm : public TKSBaseForm {
public:
    explicit TPictureUploadForm(TIWApplication* owner);
    // Uploads that were never saved go with the page.
    ~TPictureUploadForm() override;

    TIWButton* IWButton2 = nullptr;
    TIWRegion* Region = nullptr;
    TIWLabel* JobSitePictureUploadLabel = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWMemo* edtComment = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWFileUploader* IWFileUploader1 = nullptr;
    TIWLabel* IWSavedLabel = nullptr;

    void SetParameters(const std::string& JobID, int ReportID, TDateTime TheDate);
    void IWAppFormShow(TObject* sender);
    void IWFileUploader1AsyncUploadCompleted(TObject* sender, const TUploadedFile& file, std::string& DestPath,
                                             std::string& FileName, bool& SaveFile);
    void IWButton2Click(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    // A typed comment, or pictures uploaded and not saved.
    bool HasUnsavedChanges() const override;

    bool ValidateAndSave();
    std::string ValidateRecord();
    // True when every upload was registered. A picture that fails leaves
    // nothing (upload, JPEG, thumbnail); the others are saved all the same.
    // One alert names each failed picture by the user's file name (never a
    // server path) with its reason and the pictures saved beside it; each
    // file's row in the uploader is marked saved or not saved, and
    // IWSavedLabel lists what the page has saved. Every name leaves
    // fUploadedFiles, except that when the server is busy with other
    // pictures (EPictureBusy), or the disk the database writes to is below
    // its floor (DiskHasRoom), the names not yet done stay for another save
    // and the alert says so. An upload is refused while the disk is below
    // its floor.
    bool SavePictures();
    // The UploadCount of the registration; raises on a refusal or an error.
    int UploadPicture(const std::string& fileName, const std::string& comment);
    void DeleteTempImages(const std::string& APath, const std::string& AFileSpec);

    const TStringList& UploadedFiles() const { return fUploadedFiles; }

private:
    std::string fJobID;
    int fReportID = 0;
    TDateTime fDate = 0;
    // The stored names of this page's uploads not yet saved, in upload order,
    // and their folder (the page's files go with it, also at the session's end).
    TStringList fUploadedFiles;
    std::string fUploadFolder;
    // The user's own file name of each stored name not yet saved.
    std::map<std::string, std::string> fShownNames;
    // The user's file names of the pictures this page saved, in order.
    std::vector<std::string> fSavedNames;

    std::string ShownName(const std::string& storedName) const;
    void MarkUploadRow(const std::string& shownName, bool saved);
    void ShowSavedNames();
};

}  // namespace ks
