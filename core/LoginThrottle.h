// Failed sign-ins counted across sessions, so that a new session does not
// buy an attacker three new guesses: per user id of a company and per client
// address, over a sliding window. Past a limit, attempts are refused without
// asking the database until the oldest failure leaves the window.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace ks {

class TLoginThrottle {
public:
    static constexpr int kFailuresPerUser = 5;
    static constexpr int kFailuresPerAddress = 30;
    static constexpr int kWindowMinutes = 15;

    // The one throttle of the process. Thread-safe.
    static TLoginThrottle& Instance();

    // False when the user id or the address has used up its failures.
    bool Allowed(int companyNumber, const std::string& userId, const std::string& address);
    void Failed(int companyNumber, const std::string& userId, const std::string& address);
    // A sign-in that went through clears the user id's failures (not the address's).
    void Succeeded(int companyNumber, const std::string& userId);
    void Clear();

private:
    using TFailures = std::deque<TDateTime>;
    static std::string UserKey(int companyNumber, const std::string& userId);
    // Drops failures older than the window; the count that remains.
    static int Recent(TFailures& failures, TDateTime now);
    void Forget(TDateTime now);  // keys whose failures all left the window

    std::mutex mutex_;  // guards the maps
    std::map<std::string, TFailures> users_, addresses_;
    TDateTime lastForget_ = 0;
};

}  // namespace ks
