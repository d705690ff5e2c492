// Turns of picture work taken by threads of their own and held until
// Release() (or the object goes), so that a test meets a busy server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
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

// One turn of picture work asked for owner by a thread of its own, waiting
// up to wait, and held until Release() (or the object goes).
class TPictureTurnHolder {
public:
    explicit TPictureTurnHolder(std::string owner, std::chrono::milliseconds wait = kPictureWait)
        : thread_([this, owner = std::move(owner), wait] {
              try {
                  const TPictureWork turn(owner, wait);
                  std::unique_lock lock(mutex_);
                  state_ = State::Held;
                  changed_.notify_all();
                  changed_.wait(lock, [this] { return released_; });
              } catch (const EPictureBusy&) {
                  std::lock_guard lock(mutex_);
                  state_ = State::Busy;
                  changed_.notify_all();
              }
          }) {}
    ~TPictureTurnHolder() { Release(); }
    TPictureTurnHolder(const TPictureTurnHolder&) = delete;
    TPictureTurnHolder& operator=(const TPictureTurnHolder&) = delete;

    // Waits until the thread holds its turn or gave up; true when it holds it.
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::Asking; });
        return state_ == State::Held;
    }
    // Whether the thread holds its turn now.
    bool Held() {
        std::lock_guard lock(mutex_);
        return state_ == State::Held;
    }
    // Lets go of the turn (once it came, or the wait ended) and ends the
    // thread.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    enum class State { Asking, Held, Busy };
    std::mutex mutex_;  // guards state_ and released_
    std::condition_variable changed_;
    State state_ = State::Asking;
    bool released_ = false;
    std::thread thread_;  // last: starts once the members above are made
};

// Waits up to a few seconds until n threads wait for a turn; false when
// they never did.
inline bool WaitForPictureWaiters(int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TPictureWork::Waiting() != n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ks::testing
