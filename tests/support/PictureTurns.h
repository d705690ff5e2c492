// Every turn of picture work taken by threads of its own and held until
// Release() (or the object goes), so that a test meets a busy server.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/graphics/Graphics.h"

namespace ks::testing {

class THeldPictureTurns {
public:
    // Returns once every turn is held; whileHeld runs on each holding
    // thread, inside its turn, before it waits.
    explicit THeldPictureTurns(const std::function<void()>& whileHeld = {}) {
        for (int i = 0; i < kPictureWorkers; ++i)
            holders_.emplace_back([this, whileHeld] {
                const TPictureWork turn;
                if (whileHeld) whileHeld();
                std::unique_lock lock(mutex_);
                ++holding_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_ == kPictureWorkers; });
    }
    ~THeldPictureTurns() { Release(); }
    THeldPictureTurns(const THeldPictureTurns&) = delete;
    THeldPictureTurns& operator=(const THeldPictureTurns&) = delete;

    // Gives the turns back and waits for the holders to end.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : holders_)
            if (t.joinable()) t.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    bool released_ = false;
    std::vector<std::thread> holders_;
};

}  // namespace ks::testing
