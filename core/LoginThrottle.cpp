#include "core/LoginThrottle.h"

#include <algorithm>
#include <cmath>

namespace ks {

namespace {

constexpr double kWindowDays = TLoginThrottle::kWindowMinutes / 1440.0;
constexpr double kSecondsPerDay = 86400.0;
// The id's failures that matter: enough to reach the longest delay.
constexpr size_t kUserFailuresKept = 64;

}  // namespace

TLoginThrottle& TLoginThrottle::Instance() {
    static TLoginThrottle throttle;
    return throttle;
}

std::string TLoginThrottle::UserKey(int companyNumber, const std::string& userId) {
    return std::to_string(companyNumber) + "\n" + LowerCase(Trim(userId));
}

int TLoginThrottle::DelaySeconds(int failures) {
    if (failures < kFreeFailuresPerUser) return 0;
    const int doublings = failures - kFreeFailuresPerUser;
    return doublings >= 30 ? kMaxDelaySeconds : std::min(1 << doublings, kMaxDelaySeconds);
}

int TLoginThrottle::Recent(TFailures& failures, TDateTime now) {
    while (!failures.empty() && now - failures.front() >= kWindowDays) failures.pop_front();
    return static_cast<int>(failures.size());
}

void TLoginThrottle::Add(TFailures& failures, TDateTime now, size_t keep) {
    failures.push_back(now);
    while (failures.size() > keep) failures.pop_front();
}

void TLoginThrottle::Forget(TDateTime now) {
    // Ids and addresses sprayed once must not pile up: sweep now and then.
    if (now - lastForget_ < kWindowDays) return;
    lastForget_ = now;
    for (auto* map : {&addresses_, &pairs_, &users_})
        for (auto it = map->begin(); it != map->end();) it = Recent(it->second, now) == 0 ? map->erase(it) : ++it;
}

TLoginThrottle::TVerdict TLoginThrottle::Check(int companyNumber, const std::string& userId,
                                                const std::string& address, int* waitSeconds) {
    const TDateTime now = Now();
    std::lock_guard lock(mutex_);
    Forget(now);
    if (auto it = addresses_.find(address); it != addresses_.end() && Recent(it->second, now) >= kFailuresPerAddress)
        return TVerdict::Refused;
    const std::string user = UserKey(companyNumber, userId);
    const auto pair = pairs_.find(user + "\n" + address);
    if (pair == pairs_.end()) return TVerdict::Go;
    const int own = Recent(pair->second, now);
    if (own == 0) return TVerdict::Go;
    if (own >= kFailuresPerUserAndAddress) return TVerdict::Refused;
    const auto failures = users_.find(user);
    const int delay = DelaySeconds(failures == users_.end() ? own : Recent(failures->second, now));
    // In whole milliseconds: day fractions do not add up exactly.
    const int64_t leftMs = std::llround(((pair->second.back() - now) * kSecondsPerDay + delay) * 1000);
    if (leftMs <= 0) return TVerdict::Go;
    if (waitSeconds) *waitSeconds = static_cast<int>((leftMs + 999) / 1000);
    return TVerdict::Wait;
}

void TLoginThrottle::Failed(int companyNumber, const std::string& userId, const std::string& address) {
    const TDateTime now = Now();
    std::lock_guard lock(mutex_);
    const std::string user = UserKey(companyNumber, userId);
    Add(addresses_[address], now, kFailuresPerAddress);
    Add(pairs_[user + "\n" + address], now, kFailuresPerUserAndAddress);
    Add(users_[user], now, kUserFailuresKept);
}

void TLoginThrottle::Succeeded(int companyNumber, const std::string& userId, const std::string& address) {
    std::lock_guard lock(mutex_);
    pairs_.erase(UserKey(companyNumber, userId) + "\n" + address);
}

void TLoginThrottle::Clear() {
    std::lock_guard lock(mutex_);
    addresses_.clear();
    pairs_.clear();
    users_.clear();
    lastForget_ = 0;
}

}  // namespace ks
