#include "fieldreports/PictureUploadFormU.h"

#include "core/KSUtils.h"
#include "core/ReportFiles.h"
#include "core/ServerController.h"
#include "platform/graphics/Graphics.h"

namespace ks {

namespace {

// The JPEG of an upload and its thumbnail: an upload named ".jpg" (any
// letter case) is its own JPEG.
bool IsJpgName(const std::string& name) { return LowerCase(ExtractFileExt(name)) == ".jpg"; }
std::string JpegOf(const std::string& upload) { return IsJpgName(upload) ? upload : ChangeFileExt(upload, ".jpg"); }
std::string ThumbnailOf(const std::string& jpeg) { return ChangeFileExt(jpeg, ".thumb.jpg"); }

void DeleteIfThere(const std::string& path) {
    if (FileExists(path)) DeleteFile(path);
}

const char* const kNoPictureFolder = "The folder for the pictures cannot be created on the server.";

// The picture folder, made when missing; its path goes to the log only.
void MakePictureFolder(const std::string& folder) {
    if (ForceReportFolder(folder)) return;
    LogFileFailure(folder, "cannot create the folder");
    throw Exception(kNoPictureFolder);
}

}  // namespace

std::string PictureRelativeFolder(int userID, const std::string& jobID, int reportID) {
    return "files/user_images/" + IntToStr(userID) + "/" + jobID + "/" + IntToStr(reportID) + "/";
}

std::string PictureRelativeAddress(int userID, const std::string& jobID, int reportID) {
    return "files/user_images/" + UrlEncode(IntToStr(userID)) + "/" + UrlEncode(jobID) + "/" +
           UrlEncode(IntToStr(reportID)) + "/";
}

std::string PictureFolder(int userID, const std::string& jobID, int reportID) {
    // The job id becomes a folder name: it may neither leave the folder nor
    // name it in another way.
    bool plain = !jobID.empty() && jobID.front() != '.' && jobID.back() != '.';
    for (char c : jobID) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F) plain = false;
    }
    if (!plain) throw Exception("URL contains illegal characters.");
    return IncludeTrailingPathDelimiter(CurrentServerController()->ContentPath) +
           PictureRelativeFolder(userID, jobID, reportID);
}

TPictureUploadForm::TPictureUploadForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "formList.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    Region = Create<TIWRegion>("Region");
    Region->RenderInvisibleControls = false;
    JobSitePictureUploadLabel = Create<TIWLabel>("JobSitePictureUploadLabel", Region);
    JobSitePictureUploadLabel->Caption = "Job Site Picture Upload";
    JobSitePictureUploadLabel->Css = "ks-heading";
    IWLabel2 = Create<TIWLabel>("IWLabel2", Region);
    IWLabel2->Caption = "Comments";
    IWLabel2->Css = "ks-label";
    edtComment = Create<TIWMemo>("edtComment", Region);
    IWLabel1 = Create<TIWLabel>("IWLabel1", Region);
    IWLabel1->Caption = "Image";
    IWLabel1->Css = "ks-label";
    IWFileUploader1 = Create<TIWFileUploader>("IWFileUploader1", Region);
    IWFileUploader1->AllowedExtensions = {"jpg", "jpeg", "png", "gif"};
    IWFileUploader1->OnAsyncUploadCompleted = [this](TObject* sender, const TUploadedFile& file, std::string& destPath,
                                                     std::string& fileName, bool& saveFile) {
        IWFileUploader1AsyncUploadCompleted(sender, file, destPath, fileName, saveFile);
    };
    // Only a file the layer really stored is kept for the save.
    IWFileUploader1->OnAsyncFileStored = [this](TObject*, const std::string&, const std::string& fileName,
                                                bool stored) {
        if (stored) fUploadedFiles.Add(fileName);
    };
    // The template places no IWButton2: it closes the region.
    IWButton2 = Create<TIWButton>("IWButton2", Region);
    IWButton2->Caption = "Save";
    IWButton2->OnClick = [this](TObject* sender) { IWButton2Click(sender); };
}

TPictureUploadForm::~TPictureUploadForm() {
    for (const std::string& name : fUploadedFiles.Lines()) DeleteIfThere(fUploadFolder + name);
}

void TPictureUploadForm::SetParameters(const std::string& JobID, int ReportID, TDateTime TheDate) {
    fJobID = JobID;
    fReportID = ReportID;
    fDate = TheDate;
}

void TPictureUploadForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Upload Pictures", this);
}

void TPictureUploadForm::IWFileUploader1AsyncUploadCompleted(TObject* sender, const TUploadedFile& file,
                                                             std::string& DestPath, std::string& FileName,
                                                             bool& SaveFile) {
    (void)sender;
    (void)file;
    (void)SaveFile;
    DestPath = PictureFolder(UserSession()->UserID, fJobID, fReportID);
    MakePictureFolder(DestPath);
    fUploadFolder = DestPath;
    // The name is drawn here; of the browser's only the extension stays
    // (the uploader admitted it). No file of the picture may exist yet.
    const std::string ext = ExtractFileExt(FileName);
    const auto taken = [&](const std::string& name) {
        for (const std::string& uploaded : fUploadedFiles.Lines())
            if (ChangeFileExt(uploaded, "") == ChangeFileExt(name, "")) return true;
        return FileExists(DestPath + name) || FileExists(DestPath + JpegOf(name)) ||
               FileExists(DestPath + ThumbnailOf(JpegOf(name)));
    };
    std::string name;
    do {
        name = RandomDigits() + ext;
    } while (taken(name));
    fShownNames[name] = FileName;
    FileName = name;
}

void TPictureUploadForm::IWButton2Click(TObject* sender) {
    (void)sender;
    ValidateAndSave();
}

void TPictureUploadForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled && SignedIn()) {
            if (word == ACTION_BACK) {
                Release();
            } else if (word == ACTION_SAVE && ValidateAndSave()) {
                Release();
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

bool TPictureUploadForm::ValidateAndSave() {
    const std::string message = ValidateRecord();
    if (!Trim(message).empty()) {
        WebApplication()->ShowMessage(message);
        return false;
    }
    return SavePictures();
}

std::string TPictureUploadForm::ValidateRecord() { return ""; }

bool TPictureUploadForm::SavePictures() {
    std::string folder;
    try {
        folder = PictureFolder(UserSession()->UserID, fJobID, fReportID);
        MakePictureFolder(folder);
    } catch (const std::exception& ex) {
        ProcessException(ex);
        if (folder.empty()) return false;
    }
    const std::string comment = edtComment->Text();
    bool allSaved = true;
    // Every name leaves the list: saved, or gone with its files; only when
    // the server is busy with other pictures do the names from there on
    // stay, untouched, for another save.
    const std::vector<std::string> names = fUploadedFiles.Lines();
    fUploadedFiles.Clear();
    for (size_t n = 0; n < names.size(); ++n) {
        const std::string& name = names[n];
        const std::string upload = folder + name;
        const std::string jpeg = JpegOf(upload);
        const std::string thumbnail = ThumbnailOf(jpeg);
        bool saved = false;
        try {
            {
                // One turn of picture work for conversion and thumbnail: a
                // busy server refuses the picture before anything is done.
                const TPictureWork turn;
                if (jpeg != upload) {
                    ConvertToJpeg(upload, jpeg);
                    DeleteFile(upload);
                }
                MakeJpegThumbnail(jpeg, thumbnail);
            }
            saved = UploadPicture(jpeg, comment) >= 1;
        } catch (const EPictureBusy& ex) {
            for (size_t k = n; k < names.size(); ++k) fUploadedFiles.Add(names[k]);
            WebApplication()->ShowMessage(ex.what());
            return false;
        } catch (const std::exception& ex) {
            // The user's own name of the picture and what is wrong with it.
            LogFileFailure(upload, ex.what());
            const auto shown = fShownNames.find(name);
            WebApplication()->ShowMessage((shown != fShownNames.end() ? shown->second + ": " : std::string()) +
                                          ex.what());
        }
        DeleteTempImages(jpeg, "*.jpg");
        if (!saved) {
            // A picture is saved whole or leaves nothing.
            DeleteIfThere(upload);
            DeleteIfThere(thumbnail);
            allSaved = false;
        }
    }
    return allSaved;
}

int TPictureUploadForm::UploadPicture(const std::string& fileName, const std::string& comment) {
    try {
        TSQLParams params(5);
        params.Add(0, UserSession()->UserID);
        params.Add(1, fReportID);
        params.Add(2, 1);
        params.Add(3, fileName);
        params.Add(4, EncodeString(comment));
        std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + "ksm_DailyReportKDMSFile_UploadSingle" + "(:userId,:FPMID,:fileType,:fileName,:picCaption);");
        RaiseErrorOnFailure(*result);
        return result->FieldByName("UploadCount").AsInteger();
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return 0;
    }
}

void TPictureUploadForm::DeleteTempImages(const std::string& APath, const std::string& AFileSpec) {
    (void)AFileSpec;
    DeleteIfThere(APath);
}

}  // namespace ks
