// Failed sign-ins counted across sessions, so that a new session does not
// buy an attacker new guesses, over a sliding window of kWindowMinutes:
//
// - per client address: past kFailuresPerAddress the address is refused,
//   whatever user id it tries;
// - per user id and address: past kFailuresPerUserAndAddress that address is
//   refused for that id;
// - per user id, from every address: guesses are slowed, never refused. An
//   address with recent failures for the id waits after its last failure a
//   delay that doubles with the id's failures past kFreeFailuresPerUser, up
//   to kMaxDelaySeconds.
//
// An address without recent failures for an id is held up by nothing of
// that id: the rightful user signs in while the id is guessed elsewhere.
// Refused and delayed attempts ask the database nothing and count nothing.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace ks {

class TLoginThrottle {
public:
    static constexpr int kFailuresPerAddress = 30;
    static constexpr int kFailuresPerUserAndAddress = 5;
    static constexpr int kFreeFailuresPerUser = 3;
    static constexpr int kMaxDelaySeconds = 60;
    static constexpr int kWindowMinutes = 15;

    enum class TVerdict { Go, Wait, Refused };

    // The one throttle of the process. Thread-safe.
    static TLoginThrottle& Instance();

    // Whether an attempt may ask the database; for Wait, waitSeconds (when
    // given) is the time left, at least 1.
    TVerdict Check(int companyNumber, const std::string& userId, const std::string& address,
                   int* waitSeconds = nullptr);
    void Failed(int companyNumber, const std::string& userId, const std::string& address);
    // A sign-in that went through clears the failures of that id from that
    // address; the id's count from everywhere stays until it leaves the
    // window, so that the rightful user's sign-in does not reset the delay
    // of guesses elsewhere.
    void Succeeded(int companyNumber, const std::string& userId, const std::string& address);
    void Clear();

    // The delay after an id's failures (0 up to kFreeFailuresPerUser).
    static int DelaySeconds(int failures);

private:
    using TFailures = std::deque<TDateTime>;
    static std::string UserKey(int companyNumber, const std::string& userId);
    // Drops failures older than the window; the count that remains.
    static int Recent(TFailures& failures, TDateTime now);
    static void Add(TFailures& failures, TDateTime now, size_t keep);
    void Forget(TDateTime now);  // keys whose failures all left the window

    std::mutex mutex_;  // guards the maps and lastForget_
    // By address; by user key and address ("<user key>\n<address>"); by user key.
    std::map<std::string, TFailures> addresses_, pairs_, users_;
    TDateTime lastForget_ = 0;
};

}  // namespace ks
