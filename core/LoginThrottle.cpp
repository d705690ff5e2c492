#include "core/LoginThrottle.h"

namespace ks {

namespace {

constexpr double kWindowDays = TLoginThrottle::kWindowMinutes / 1440.0;

}  // namespace

TLoginThrottle& TLoginThrottle::Instance() {
    static TLoginThrottle throttle;
    return throttle;
}

std::string TLoginThrottle::UserKey(int companyNumber, const std::string& userId) {
    return std::to_string(companyNumber) + "\n" + LowerCase(Trim(userId));
}

int TLoginThrottle::Recent(TFailures& failures, TDateTime now) {
    while (!failures.empty() && now - failures.front() >= kWindowDays) failures.pop_front();
    return static_cast<int>(failures.size());
}

void TLoginThrottle::Forget(TDateTime now) {
    // Ids and addresses sprayed once must not pile up: sweep now and then.
    if (now - lastForget_ < kWindowDays) return;
    lastForget_ = now;
    for (auto* map : {&users_, &addresses_})
        for (auto it = map->begin(); it != map->end();) it = Recent(it->second, now) == 0 ? map->erase(it) : ++it;
}

bool TLoginThrottle::Allowed(int companyNumber, const std::string& userId, const std::string& address) {
    const TDateTime now = Now();
    std::lock_guard lock(mutex_);
    Forget(now);
    if (auto it = users_.find(UserKey(companyNumber, userId));
        it != users_.end() && Recent(it->second, now) >= kFailuresPerUser)
        return false;
    if (auto it = addresses_.find(address); it != addresses_.end() && Recent(it->second, now) >= kFailuresPerAddress)
        return false;
    return true;
}

void TLoginThrottle::Failed(int companyNumber, const std::string& userId, const std::string& address) {
    const TDateTime now = Now();
    std::lock_guard lock(mutex_);
    for (TFailures* failures : {&users_[UserKey(companyNumber, userId)], &addresses_[address]}) {
        failures->push_back(now);
        // Only the latest failures up to the larger limit matter.
        while (failures->size() > static_cast<size_t>(kFailuresPerAddress)) failures->pop_front();
    }
}

void TLoginThrottle::Succeeded(int companyNumber, const std::string& userId) {
    std::lock_guard lock(mutex_);
    users_.erase(UserKey(companyNumber, userId));
}

void TLoginThrottle::Clear() {
    std::lock_guard lock(mutex_);
    users_.clear();
    addresses_.clear();
}

}  // namespace ks
