/*
 * Measures the free space where the database server writes pictures and report files, and refuses
 * writes that would leave less than the running controller's floor. FreeBytesAt measures one
 * folder, walking up to the nearest folder that exists. LeastFreeDiskBytes keeps the smallest
 * figure over the folders of ServerWrittenFolders. DiskHasRoom compares that figure with
 * MinFreeDiskMB, and CheckDiskRoom turns a refusal into the caller's exception with a logged note.
 */
#include "core/ServerDisk.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/KSUtils.h"
#include "core/ServerController.h"

namespace ks {

namespace {

// The free bytes of the file system that holds the folder, or of the
// nearest folder above it that exists; -1 when there is none.
int64_t FreeBytesAt(std::string folder) {
    while (!folder.empty()) {
        struct statvfs info {};
        if (::statvfs(folder.c_str(), &info) == 0)
            return static_cast<int64_t>(std::min<unsigned long long>(
                static_cast<unsigned long long>(info.f_bavail) * info.f_frsize, INT64_MAX));
        // Drops the last part, e.g. /srv/www/files/reports becomes /srv/www/files; a path whose
        // only slash is the first one ends the walk, so "/" itself is never measured.
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        folder.resize(slash);
    }
    return -1;
}

}  // namespace

std::vector<std::string> ServerWrittenFolders(const std::string& contentPath) {
    const std::string content = IncludeTrailingPathDelimiter(contentPath);
    return {content + "files/reports", content + "files/user_images", content + "document_store"};
}

int64_t LeastFreeDiskBytes(const std::string& contentPath) {
    int64_t least = -1;
    for (const std::string& folder : ServerWrittenFolders(contentPath)) {
        const int64_t free = FreeBytesAt(folder);
        // Folders that cannot be measured are skipped; least stays -1 only when none can be.
        if (free >= 0 && (least < 0 || free < least)) least = free;
    }
    return least;
}

bool DiskHasRoom(int64_t bytes) {
    const TIWServerController* controller = CurrentServerController();
    if (!controller) return true;
    const int64_t floorMB = controller->MinFreeDiskMB.load();
    if (floorMB <= 0) return true;
    const int64_t free = LeastFreeDiskBytes(controller->ContentPath);
    if (free < 0) return true;
    constexpr int64_t kMB = 1024 * 1024;
    // In MB first: a floor of a million terabytes must not overflow.
    if (free / kMB < floorMB) return false;
    // E.g. floor 2048 MB and 3000 MB free: a write of up to 952 MB passes; a negative size counts
    // as 0.
    return free - floorMB * kMB >= std::max<int64_t>(bytes, 0);
}

void CheckDiskRoom(const std::string& message, int64_t bytes) {
    if (DiskHasRoom(bytes)) return;
    // The administrator hears of it, at most once a minute.
    static std::atomic<int64_t> lastNote{INT64_MIN};
    const int64_t minute = std::chrono::duration_cast<std::chrono::minutes>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t last = lastNote.load();
    // Only the thread whose swap succeeds writes the note, so one note at most per minute value.
    if (last != minute && lastNote.compare_exchange_strong(last, minute)) {
        const TIWServerController* controller = CurrentServerController();
        LogFileFailure(controller ? controller->ContentPath : std::string(),
                       "less than MINFREEDISKMB=" + std::to_string(controller ? controller->MinFreeDiskMB.load() : 0) +
                           " MB would stay free where the database server writes; pictures and reports are refused");
    }
    throw Exception(message);
}

}  // namespace ks
