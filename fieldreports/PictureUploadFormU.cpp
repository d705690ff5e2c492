#include "fieldreports/PictureUploadFormU.h"

#include <filesystem>

#include "core/KSUtils.h"
#include "core/ReportFiles.h"
#include "core/ServerController.h"
#include "core/ServerDisk.h"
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

// What a thumbnail may take on disk, at most.
constexpr int64_t kThumbnailBytes = 256 * 1024;

const char* const kNotStoredKept =
    " was not saved: the server could not store it. It is kept here, so you can save it again later.";

int64_t FileBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

const char* const kNoPictureFolder = "The folder for the pictures cannot be created on the server.";

// The picture folder, made when missing; its path goes to the log only.
void MakePictureFolder(const std::string& folder) {
    if (ForceReportFolder(folder)) return;
    LogFileFailure(folder, "cannot create the folder");
    throw Exception(kNoPictureFolder);
}

// A failure's text as the user may read it: the server's paths of one
// picture become the user's own file name, and nothing else of the folder
// is told.
std::string InUserTerms(std::string message, const std::string& folder, const std::vector<std::string>& paths,
                        const std::string& shown) {
    for (const std::string& path : paths) {
        message = StringReplaceAll(message, path, shown);
        message = StringReplaceAll(message, ExtractFileName(path), shown);
    }
    return StringReplaceAll(message, folder, "");
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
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
    FConfirmDiscard = true;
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
        else fShownNames.erase(fileName);
    };
    // What this page has saved, by the user's file names; empty until then.
    // It stays in the page, so that showing it replaces neither the region
    // nor the uploader's list of files.
    IWSavedLabel = Create<TIWLabel>("IWSavedLabel", Region);
    IWSavedLabel->Css = "ks-note";
    // The template places no IWButton2: it closes the region.
    IWButton2 = Create<TIWButton>("IWButton2", Region);
    IWButton2->Caption = "Save";
    IWButton2->OnClick = [this](TObject* sender) { IWButton2Click(sender); };

    TieCaptions(this);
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

bool TPictureUploadForm::HasUnsavedChanges() const { return FieldsChanged() || fUploadedFiles.Count() > 0; }

void TPictureUploadForm::IWFileUploader1AsyncUploadCompleted(TObject* sender, const TUploadedFile& file,
                                                             std::string& DestPath, std::string& FileName,
                                                             bool& SaveFile) {
    (void)sender;
    (void)SaveFile;
    const std::string shown = FileName;
    DestPath = PictureFolder(UserSession()->UserID, fJobID, fReportID);
    // Refused, and so discarded, before anything of it reaches the folder.
    CheckDiskRoom(kNoRoomForPictures, static_cast<int64_t>(file.Size));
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
    FileName = name;
    fShownNames[name] = shown;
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
    std::vector<std::string> saved, failures;
    // Every name leaves the list: saved, or gone with its files; only when
    // the server is busy with other pictures, its disk is nearly full or it
    // cannot store a picture, do the names from there on stay, untouched,
    // for another save.
    const std::vector<std::string> names = fUploadedFiles.Lines();
    fUploadedFiles.Clear();
    std::string stopped;
    for (size_t n = 0; n < names.size(); ++n) {
        const std::string& name = names[n];
        if (!stopped.empty()) {
            fUploadedFiles.Add(name);
            continue;
        }
        const std::string shown = ShownName(name);
        const std::string upload = folder + name;
        const std::string jpeg = JpegOf(upload);
        const std::string thumbnail = ThumbnailOf(jpeg);
        // What a save leaves where it failed: never the user's upload, which
        // stays for another save, and no file of its own.
        const auto undo = [&] {
            if (jpeg != upload) DeleteIfThere(jpeg);
            DeleteIfThere(thumbnail);
        };
        const auto keep = [&](const std::string& why) {
            undo();
            stopped = why;
            fUploadedFiles.Add(name);
        };
        try {
            // Before the JPEG, the thumbnail and the database's copy are
            // written: a converted picture's JPEG is counted at the upload's
            // size, the thumbnail within the database's copy.
            CheckDiskRoom(kNoRoomForPictures, FileBytes(upload) * (jpeg != upload ? 2 : 1) + kThumbnailBytes);
        } catch (const Exception& ex) {
            keep(ex.what());
            continue;
        }
        std::string failure;
        try {
            {
                // One turn of picture work for conversion and thumbnail: a
                // busy server refuses the picture before anything is done.
                // A picture refused from its header asks for none.
                CheckPictureFile(upload);
                const TPictureWork turn(PictureOwner());
                if (jpeg != upload) ConvertToJpeg(upload, jpeg);
                MakeJpegThumbnail(jpeg, thumbnail);
            }
            if (!DiskHasRoom(FileBytes(jpeg))) {
                keep(kNoRoomForPictures);
                continue;
            }
            if (UploadPicture(jpeg, comment) < 1) failure = "it was not registered";
        } catch (const EPictureBusy& ex) {
            keep(ex.what());
            continue;
        } catch (const EDatabaseError& ex) {
            // The database could not take its copy (a full disk, say): the
            // picture itself is sound, so it waits for another save. Its
            // message may name the server's folders and goes to the log only.
            LogFileFailure(upload, ex.what());
            keep(shown + kNotStoredKept);
            continue;
        } catch (const std::exception& ex) {
            LogFileFailure(upload, ex.what());
            failure = InUserTerms(ex.what(), folder, {upload, jpeg, thumbnail}, shown);
        }
        fShownNames.erase(name);
        DeleteTempImages(jpeg, "*.jpg");
        MarkUploadRow(shown, failure.empty());
        DeleteIfThere(upload);
        if (failure.empty()) {
            saved.push_back(shown);
            fSavedNames.push_back(shown);
        } else {
            // A picture is saved whole or leaves nothing.
            DeleteIfThere(thumbnail);
            failures.push_back(shown + " was not saved: " + failure);
        }
    }
    ShowSavedNames();
    // The comment went with the pictures saved; pictures left for another
    // save still count as unsaved (HasUnsavedChanges).
    if (!saved.empty()) MarkFieldsUnchanged();
    if (failures.empty() && stopped.empty()) return true;
    std::string message;
    if (!stopped.empty()) failures.push_back(stopped);
    for (const std::string& line : failures) message += (message.empty() ? "" : "\r\n") + line;
    if (saved.size() == 1) message += "\r\nThe other picture was saved: " + saved.front();
    else if (saved.size() > 1) message += "\r\nThe other pictures were saved: " + Joined(saved);
    WebApplication()->ShowMessage(message);
    return false;
}

void TPictureUploadForm::MarkUploadRow(const std::string& shownName, bool saved) {
    // Rows are marked in upload order, so two files of one name keep theirs.
    WebApplication()->AddScript("if (window.ksMarkUpload) ksMarkUpload('" + JsStringEscape(IWFileUploader1->Name()) +
                                "', '" + JsStringEscape(shownName) + "', " +
                                (saved ? "true, 'Saved'" : "false, 'Not saved'") + ");");
}

std::string TPictureUploadForm::ShownName(const std::string& storedName) const {
    const auto it = fShownNames.find(storedName);
    return it == fShownNames.end() ? storedName : it->second;
}

void TPictureUploadForm::ShowSavedNames() {
    if (fSavedNames.empty()) return;
    IWSavedLabel->Caption = (fSavedNames.size() == 1 ? "Picture saved: " : "Pictures saved: ") + Joined(fSavedNames);
}

int TPictureUploadForm::UploadPicture(const std::string& fileName, const std::string& comment) {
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
}

void TPictureUploadForm::DeleteTempImages(const std::string& APath, const std::string& AFileSpec) {
    (void)AFileSpec;
    DeleteIfThere(APath);
}

}  // namespace ks
