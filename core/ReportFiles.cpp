/*
 * Manages per-user report folders under the server's content path and the report files in them.
 * ForceReportFolder creates each missing folder of a path with a group-shared mode, ReportFileLink
 * and ReportFileStamp name and address a file, WaitForReportFile polls until a file appears, and
 * ListReportFiles and DeleteReportFile touch only regular files with plain names, never links or
 * paths.
 */
#include "core/ReportFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/web/Web.h"

namespace ks {

namespace {

// Owner and group may read, write and enter, others nothing; the set-group-ID bit makes new
// entries take the folder's group.
constexpr mode_t kReportFolderMode = 02770;
constexpr int kWaitStepMilliseconds = 20;

// Rejects anything that could leave the folder: empty, ".", "..", or a name holding a slash or a
// NUL.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A plain name of a regular file in the folder; a link is not one.
bool IsRegularFile(const std::string& base, const std::string& name) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link reports its own type and fails S_ISREG.
    return IsPlainName(name) && ::lstat((base + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// User 42 gives "files/reports/42/".
std::string UserReportRelativeFolder(int userID) { return "files/reports/" + std::to_string(userID) + "/"; }

std::string UserReportFolder(int userID) {
    const TIWServerControllerBase* controller = GServerController();
    // Without a server controller the content path is empty.
    const std::string content = controller ? controller->ContentPath : std::string();
    return IncludeTrailingPathDelimiter(content) + UserReportRelativeFolder(userID);
}

bool ForceReportFolder(const std::string& folder) {
    const std::string path = ExcludeTrailingPathDelimiter(folder);
    if (path.empty()) return false;
    // The search starts after the first character so that the leading "/" is not taken as a
    // prefix: "/srv/c/r" tries "/srv", "/srv/c" and then "/srv/c/r".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (!DirectoryExists(part)) {
            // A failed mkdir is tolerated when the folder exists anyway, as when another request
            // created it first; chmod then applies the full mode, which mkdir's mode would have
            // had reduced by the umask.
            if (::mkdir(part.c_str(), kReportFolderMode) != 0 && !DirectoryExists(part)) return false;
            ::chmod(part.c_str(), kReportFolderMode);
        }
        if (slash == std::string::npos) break;
    }
    return DirectoryExists(path);
}

std::string ReportFileStamp(TDateTime moment) { return FormatDateTime("yyyy-mm-dd-hh-nn-sss-z", moment); }

std::string ReportFileLink(int userID, const std::string& fileName) {
    return "../" + UserReportRelativeFolder(userID) + UrlEncode(fileName);
}

bool WaitForReportFile(const std::string& path, int maxMilliseconds) {
    // A steady clock is immune to wall-clock changes; the file is checked at least once, so a
    // limit of zero or less means one check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMilliseconds);
    while (!FileExists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(kWaitStepMilliseconds);
    }
    return true;
}

std::vector<TReportFileEntry> ListReportFiles(const std::string& folder) {
    std::vector<TReportFileEntry> entries;
    const std::string base = IncludeTrailingPathDelimiter(folder);
    TSearchRec rec;
    // Attribute mask 0; FindFirst and FindNext answer 0 while there are entries.
    for (int found = FindFirst(base + "*.*", 0, rec); found == 0; found = FindNext(rec)) {
        if (IsRegularFile(base, rec.Name)) entries.push_back({rec.Name, rec.TimeStamp});
    }
    FindClose(rec);
    // The listing's order ignores letter case; time stamps sort alike either way.
    std::sort(entries.begin(), entries.end(),
              [](const TReportFileEntry& a, const TReportFileEntry& b) { return a.Name < b.Name; });
    return entries;
}

bool DeleteReportFile(const std::string& folder, const std::string& name) {
    // The name is checked before it is joined to the folder, so no path outside the folder is ever
    // built.
    if (!IsPlainName(name)) return false;
    const std::string base = IncludeTrailingPathDelimiter(folder);
    // unlink never follows a link, and a link is no regular file.
    return IsRegularFile(base, name) && ::unlink((base + name).c_str()) == 0;
}

}  // namespace ks
