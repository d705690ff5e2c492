// Sets the running controller's floor of free disk space for one scope and
// restores it after: a floor above any disk's free space makes every
// picture and report file meet a full disk, without filling one.
#pragma once

#include <cstdint>

#include "core/ServerController.h"

namespace ks::testing {

// MB: a million terabytes.
inline constexpr int64_t kFloorAboveAnyDisk = int64_t{1} << 40;

class TDiskFloor {
public:
    explicit TDiskFloor(int64_t megabytes = kFloorAboveAnyDisk)
        : controller_(CurrentServerController()), before_(controller_->MinFreeDiskMB.load()) {
        controller_->MinFreeDiskMB = megabytes;
    }
    ~TDiskFloor() { controller_->MinFreeDiskMB = before_; }
    TDiskFloor(const TDiskFloor&) = delete;
    TDiskFloor& operator=(const TDiskFloor&) = delete;

private:
    TIWServerController* controller_;
    int64_t before_;
};

}  // namespace ks::testing
