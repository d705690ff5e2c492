#include "core/ReportFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/web/Web.h"

namespace ks {

namespace {

constexpr mode_t kReportFolderMode = 02770;
constexpr int kWaitStepMilliseconds = 20;

TDateTime LocalDateTime(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0);
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string UserReportRelativeFolder(int userID) { return "files/reports/" + std::to_string(userID) + "/"; }

std::string UserReportFolder(int userID) {
    const TIWServerControllerBase* controller = GServerController();
    const std::string content = controller ? controller->ContentPath : std::string();
    return IncludeTrailingPathDelimiter(content) + UserReportRelativeFolder(userID);
}

bool ForceReportFolder(const std::string& folder) {
    const std::string path = ExcludeTrailingPathDelimiter(folder);
    if (path.empty()) return false;
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (!DirectoryExists(part)) {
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMilliseconds);
    while (!FileExists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMilliseconds));
    }
    return true;
}

std::vector<TReportFileEntry> ListReportFiles(const std::string& folder) {
    std::vector<TReportFileEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return entries;
    const std::string base = IncludeTrailingPathDelimiter(folder);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (!IsPlainName(name) || ::lstat((base + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        entries.push_back({name, LocalDateTime(info.st_mtime)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const TReportFileEntry& a, const TReportFileEntry& b) { return a.Name < b.Name; });
    return entries;
}

bool DeleteReportFile(const std::string& folder, const std::string& name) {
    if (!IsPlainName(name)) return false;
    const std::string path = IncludeTrailingPathDelimiter(folder) + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace ks
