/*
 * Lists the report files in the signed-in user's folder, newest first, each with a delete link and
 * a link that opens the file, and handles the page's actions. LoadMyReports rebuilds both the HTML
 * and FListedNames on each call. A single delete acts only on a name from that set, while
 * delete-all removes every file the folder listing returns, whatever its extension. Each action
 * that changes the folder reloads the list afterwards.
 */
#include "reports/ReportListMyReportsFormu.h"

#include "core/KSUtils.h"
#include "core/ReportFiles.h"

namespace ks {

namespace {

const std::string kNoReports = "<h2>No reports available</h2>";
const std::string kOpenWord = "open:";
const std::string kDeleteWord = "delete:";
const std::string kRefreshWord = "refresh:";

// Matches without regard to case and anywhere in the name, not only at its end: "Report.PDF" is
// listed.
bool IsListedReport(const std::string& name) {
    const std::string lower = LowerCase(name);
    for (const char* ext : {".html", ".pdf", ".xls", ".rtf", ".htm"}) {
        if (lower.find(ext) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TReportListMyReportsForm::TReportListMyReportsForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "reportListing_delete.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
    HTMLContainer->ExtraTagParams = "width=100%";
}

void TReportListMyReportsForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("My Reports", this);
    LoadMyReports();
}

std::string TReportListMyReportsForm::MyReportsFolder() const { return UserReportFolder(UserSession()->UserID); }

void TReportListMyReportsForm::LoadMyReports() {
    TStringList& lines = HTMLContainer->Lines;
    lines.Clear();
    FListedNames.clear();
    const int userID = UserSession()->UserID;
    lines.Add(UL_OPEN);
    // Names begin with their time stamp: inserting each after "<ul>" in
    // ascending order shows the newest report first.
    for (const TReportFileEntry& file : ListReportFiles(MyReportsFolder())) {
        // Files without one of these extensions stay out of both the page and FListedNames, so
        // they cannot be deleted one by one.
        if (!IsListedReport(file.Name)) continue;
        const std::string link = HtmlEscape(ReportFileLink(userID, file.Name));
        std::string shown = ReportDisplayName(file.Name);
        // Falls back to the full file name when the title part comes out empty.
        if (shown.empty()) shown = file.Name;
        // The delete word carries the raw file name, which ActionAsyncClick strips of its prefix
        // and checks against FListedNames.
        std::string line = "<li><small><a href=\"javascript:navigateFunc('" + JsInHrefEscape(kDeleteWord + file.Name) +
                           "');\">Delete </a></small><a href=\"" + link + "\"  target=\"_blank\">" +
                           HtmlEscape(DateTimeToStr(file.LastWrite)) + "  " + HtmlEscape(shown) + "</a>";
        // Any text after the first backquote in the name is shown as a second, smaller link to the
        // same file.
        const std::string afterQuote = TextAfterChar(file.Name, '`');
        if (!afterQuote.empty()) {
            line += "<a class=\"smallFont\" target=\"_blank\" href=\"" + link + "\">" + HtmlEscape(afterQuote) + "</a>";
        }
        lines.Insert(1, line + "</li>");
        FListedNames.insert(file.Name);
    }
    // Only the "<ul>" line is left when no file passed the filter, so the list is replaced by the
    // no-reports heading.
    if (lines.Count() == 1) {
        lines.Clear();
        lines.Add(kNoReports);
    } else {
        lines.Add(UL_CLOSE);
    }
}

std::string TReportListMyReportsForm::ReportDisplayName(const std::string& fileName) {
    const std::string ext = ExtractFileExt(fileName);
    // The extension is cut off and a "." put in its place; the last step removes that "." again.
    std::string name = fileName.substr(0, fileName.size() - ext.size()) + ".";
    // Keeps the name from its 21st character on, then drops the digits that now lead it.
    name = Copy(name, 21, 255);
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    name.erase(0, digits);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// Example: for "a`b`c" the first backquote is at 1, and every later character but backquotes is
// kept, giving "bc".
std::string TReportListMyReportsForm::TextAfterChar(const std::string& text, char c) {
    const size_t first = text.find(c);
    if (first == std::string::npos) return "";
    std::string result;
    for (size_t i = first + 1; i < text.size(); ++i) {
        if (text[i] != c) result += text[i];
    }
    return result;
}

void TReportListMyReportsForm::DeleteAllMyReports() {
    const std::string folder = MyReportsFolder();
    // A file that cannot be deleted stays; the list shows it again.
    for (const TReportFileEntry& file : ListReportFiles(folder)) DeleteReportFile(folder, file.Name);
}

void TReportListMyReportsForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    TKSBaseForm::ActionAsyncClick(sender, eventParams);
    if (!FActionHAndled && SignedIn()) {
        const std::string word = Action->Text;
        if (word == ACTION_BACK) {
            Release();
        } else if (StartsStr(kOpenWord, word)) {
            // Files open through their links.
        } else if (StartsStr(kDeleteWord, word)) {
            const std::string name = word.substr(kDeleteWord.size());
            // A name not in the last listing is ignored, but the list is reloaded either way.
            if (FListedNames.count(name) > 0) DeleteReportFile(MyReportsFolder(), name);
            LoadMyReports();
        } else if (StartsStr(kRefreshWord, word)) {
            LoadMyReports();
        } else if (word == ACTION_DELETE_ALL) {
            DeleteAllMyReports();
            LoadMyReports();
        }
    }
    // Reset after every action so the next event starts unhandled.
    FActionHAndled = false;
}

}  // namespace ks
