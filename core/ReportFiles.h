// The user's report folder, the names of report files and their links. The
// report pages and the daily report PDF share these: the database server
// writes the files, the pages name them, link them and delete them.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace ks {

// "files/reports/<userID>/", relative to the content folder.
std::string UserReportRelativeFolder(int userID);
// The content folder's report folder of the user, with a trailing "/".
std::string UserReportFolder(int userID);
// Creates the folder with every missing parent. Folders it creates get mode
// 2770 (set after creation, so the umask does not narrow it) and thereby
// keep the group of their parent, which the database server shares. True
// when the folder exists afterwards.
bool ForceReportFolder(const std::string& folder);

// The time stamp that begins a report file name: "yyyy-mm-dd-hh-nn-sss-z"
// (two-digit seconds, milliseconds without leading zeros).
std::string ReportFileStamp(TDateTime moment);
// The address of a report file, right at "/" and at "/$/" alike.
std::string ReportFileLink(int userID, const std::string& fileName);
// Waits until the file exists, at most maxMilliseconds; true when it does.
bool WaitForReportFile(const std::string& path, int maxMilliseconds = 1000);

struct TReportFileEntry {
    std::string Name;
    TDateTime LastWrite = 0;  // local time
};
// The regular files of the folder (no links, no folders), by name ascending;
// empty when the folder is missing.
std::vector<TReportFileEntry> ListReportFiles(const std::string& folder);
// Deletes one regular file directly inside the folder. A name with a path
// part, "." or "..", or one that is not a regular file deletes nothing.
bool DeleteReportFile(const std::string& folder, const std::string& name);

}  // namespace ks
