// Room on the disk of the folders the database server writes. A full disk
// stops PostgreSQL, and with it every user; so pictures and report files
// are refused, before anything of them is written, when what they would
// write leaves those folders less free space than the floor (MINFREEDISKMB
// in "data.ini").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks {

inline constexpr int64_t kDefaultMinFreeDiskMB = 2048;

inline constexpr const char* kNoRoomForPictures =
    "The server is running out of disk space, so pictures cannot be stored now. Please tell your office.";
inline constexpr const char* kNoRoomForReports =
    "The server is running out of disk space, so reports cannot be run now. Please tell your office.";

// The folders of the content folder that pictures and report files go to:
// files/reports, files/user_images and document_store.
std::vector<std::string> ServerWrittenFolders(const std::string& contentPath);
// The least space an unprivileged writer (the database server) may still
// use on the file systems of those folders, in bytes; a folder not made yet
// counts by the nearest folder above it. -1 when none can be measured.
int64_t LeastFreeDiskBytes(const std::string& contentPath);
// Whether those folders keep at least the running controller's floor free
// once bytes more are written there; true without a controller, with a
// floor of 0, or when nothing can be measured (the write itself then tells
// what is wrong).
bool DiskHasRoom(int64_t bytes = 0);
// Raises Exception(message) when !DiskHasRoom(bytes).
void CheckDiskRoom(const std::string& message, int64_t bytes = 0);

}  // namespace ks
