/*
 * Lists the jobsite pictures of one daily report as thumbnail links and opens the upload page, a
 * single picture, or the daily report again. SetParameters must set the job, report and date
 * before the form is shown, because each show reloads the list with those values. Each link
 * carries an "open:" word instead of the server path. LoadRecords records in FListedPaths which
 * path each word stands for, and ActionAsyncClick opens a picture only for a word found there.
 */
#include "fieldreports/PictureListingFormU.h"

#include "core/KSUtils.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/PictureUploadFormU.h"
#include "fieldreports/PictureViewFormU.h"

namespace ks {

namespace {

const std::string kOpenWord = "open:";

}  // namespace

TPictureListingForm::TPictureListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "itemList.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
    HTMLContainer->Lines.Add("");
}

void TPictureListingForm::SetParameters(const std::string& JobID, int ReportID, TDateTime TheDate) {
    FJobID = JobID;
    FReportID = ReportID;
    FDate = TheDate;
}

void TPictureListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Job Pics", this);
    LoadRecords();
}

void TPictureListingForm::LoadRecords() {
    TSQLParams params(3);
    params.Add(0, UserSession()->UserID);
    params.Add(1, IntToStr(FReportID));
    params.Add(2, 1);
    std::unique_ptr<TClientDataSet> pictures = UserSession()->ExecuteQuery(
        params, EXECUTE_PROCEDURE + "ksm_DailyReportKDMSFile_List" + "(:userId , :reportid, :filetype );");

    TStringList& lines = HTMLContainer->Lines;
    lines.Clear();
    // The map is cleared with the list, so words from an earlier load cannot open pictures that
    // are no longer shown.
    FListedPaths.clear();
    lines.Add(UL_OPEN);
    lines.Add("<div id=\"main\">All Pending Jobsite Pictures Records</div>");
    lines.Add(" <div id=\"main\">Job:+" + HtmlEscape(FJobID) + " Work Date:" + DateToStr(FDate) + "</div><br>");
    // Thumbnails lie in the viewing user's folder; the page is served at
    // "/$/", so the address climbs one level.
    const std::string thumbnails = "../" + PictureRelativeAddress(UserSession()->UserID, FJobID, FReportID);
    for (pictures->First(); !pictures->Eof(); pictures->Next()) {
        const std::string path = pictures->FieldByName("FullFileNameandPath").AsString();
        const std::string name = pictures->FieldByName("OriginalDocumentName").AsString();
        std::string word = kOpenWord + name;
        // Repeated names get a numbered suffix until the word is unused: a third "a.jpg" finds
        // "open:a.jpg" and "open:a.jpg (2)" taken and becomes "open:a.jpg (3)".
        for (int n = 2; FListedPaths.count(word) != 0; ++n) word = kOpenWord + name + " (" + IntToStr(n) + ")";
        // The word is escaped for a JavaScript string inside the href, and the thumbnail address
        // and the shortened description are escaped for HTML. The thumbnail's name is the
        // picture's name with its extension replaced by ".thumb.jpg".
        lines.Add("<li><a href=\"javascript:navigateFunc('" + JsInHrefEscape(word) + "');\">" +
                  "<img class=\"ico\" src=\"" + HtmlEscape(thumbnails + UrlEncode(ChangeFileExt(name, "") + ".thumb.jpg")) +
                  "\"/>" + HtmlEscape(AbbreviateText(pictures->FieldByName("Filedescription").AsString(), 20)) +
                  "</a></li>");
        FListedPaths[word] = path;
    }
    lines.Add(UL_CLOSE);
}

void TPictureListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled && SignedIn()) {
            if (word == ACTION_BACK) {
                Release();
                auto* report = WebApplication()->CreateForm<TDailyReportForm>();
                report->SetParameters(FReportID);
                report->Show();
            } else if (word == ACTION_NEW) {
                auto* upload = WebApplication()->CreateForm<TPictureUploadForm>();
                upload->SetParameters(FJobID, FReportID, FDate);
                upload->Show();
            } else if (const auto listed = FListedPaths.find(word); listed != FListedPaths.end()) {
                // The view is declared outside the try so a page created before a failure can be
                // released. The failure is logged with the server path, then passed to
                // ProcessException.
                TPictureViewForm* view = nullptr;
                try {
                    view = WebApplication()->CreateForm<TPictureViewForm>();
                    view->SetParameters(FJobID, FReportID, FDate);
                    view->ShowWithImage(listed->second, true);
                } catch (const std::exception& ex) {
                    if (view) view->Release();
                    LogFileFailure(listed->second, ex.what());
                    ProcessException(ex);
                }
            }
        }
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
