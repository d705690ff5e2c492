/*
 * Counts failed sign-ins in one process-wide, mutex-guarded object whose four maps hold, per key,
 * a deque of failure times in the order they happened. LoginUser calls Check before asking the
 * database. It then calls Failed or Succeeded with the same company, user id, address and browser
 * key, so that both calls find the keys Check looked up. Check prunes stale times as it reads, and
 * Forget occasionally drops keys left with no failures.
 */
#include "core/LoginThrottle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ks {

namespace {

// TDateTime counts days, so the windows are day fractions: 15 minutes is 15/1440 ≈ 0.0104.
constexpr double kWindowDays = TLoginThrottle::kWindowMinutes / 1440.0;
constexpr double kCeilingDays = TLoginThrottle::kCeilingWindowHours / 24.0;
constexpr double kSecondsPerDay = 86400.0;
// The id's failures that matter: enough to reach the longest delay.
constexpr size_t kUserFailuresKept = 64;

}  // namespace

TLoginThrottle& TLoginThrottle::Instance() {
    static TLoginThrottle throttle;
    return throttle;
}

// Company 7 and " Alice " give "7\nalice", so spacing and letter case do not split one id's count.
std::string TLoginThrottle::UserKey(int companyNumber, const std::string& userId) {
    return std::to_string(companyNumber) + "\n" + LowerCase(Trim(userId));
}

std::string TLoginThrottle::ClientKey(const std::string& address) {
    std::string text = address;
    // Brackets and the zone suffix would make inet_pton reject an otherwise valid IPv6 address.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (const size_t zone = text.find('%'); zone != std::string::npos) text.erase(zone);
    unsigned char bytes[16];
    // Text without a colon, such as an IPv4 address, or text that does not parse, is returned
    // unchanged.
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes) != 1) return address;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char out[INET6_ADDRSTRLEN] = {};
    // An IPv4-mapped address is ten zero bytes and then 0xff 0xff, with the IPv4 address in its
    // last four bytes.
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
        inet_ntop(AF_INET, bytes + 12, out, sizeof out);
        return out;
    }
    // Zeroing the interface half leaves only the /64 prefix.
    std::memset(bytes + 8, 0, 8);
    inet_ntop(AF_INET6, bytes, out, sizeof out);
    return std::string(out) + "/64";
}

// Failures 3, 4 and 8 give 1, 2 and 32 seconds, while 9 gives 64, capped to 60. The check at 30
// keeps the shift inside an int.
int TLoginThrottle::DelaySeconds(int failures) {
    if (failures < kFreeFailuresPerUser) return 0;
    const int doublings = failures - kFreeFailuresPerUser;
    return doublings >= 30 ? kMaxDelaySeconds : std::min(1 << doublings, kMaxDelaySeconds);
}

// Times are appended as now, so the oldest is at the front, and pruning stops at the first time
// still inside the window.
int TLoginThrottle::Recent(TFailures& failures, TDateTime now, double window) {
    while (!failures.empty() && now - failures.front() >= window) failures.pop_front();
    return static_cast<int>(failures.size());
}

// A count only has to reach its limit, so keeping at most keep times bounds memory without
// changing any verdict.
void TLoginThrottle::Add(TFailures& failures, TDateTime now, size_t keep) {
    failures.push_back(now);
    while (failures.size() > keep) failures.pop_front();
}

// The sweep runs at most once per window, on a Check call.
void TLoginThrottle::Forget(TDateTime now) {
    // Ids and addresses sprayed once must not pile up: sweep now and then.
    if (now - lastForget_ < kWindowDays) return;
    lastForget_ = now;
    for (auto* map : {&addresses_, &pairs_, &users_, &days_}) {
        const double window = map == &days_ ? kCeilingDays : kWindowDays;
        for (auto it = map->begin(); it != map->end();)
            it = Recent(it->second, now, window) == 0 ? map->erase(it) : ++it;
    }
}

TLoginThrottle::TVerdict TLoginThrottle::Check(int companyNumber, const std::string& userId,
                                                const std::string& address, const std::string& browser,
                                                int* waitSeconds) {
    const TDateTime now = Now();
    const std::string client = ClientKey(address);
    std::lock_guard lock(mutex_);
    Forget(now);
    const std::string user = UserKey(companyNumber, userId);
    // A vouching browser skips the address, ceiling and delay rules.
    if (!browser.empty()) {
        // A browser the id signed in from: only its own failures count.
        const auto pair = pairs_.find(user + "\n\n" + browser);
        const bool refused = pair != pairs_.end() && Recent(pair->second, now, kWindowDays) >= kFailuresPerUserAndAddress;
        return refused ? TVerdict::Refused : TVerdict::Go;
    }
    if (auto it = addresses_.find(client);
        it != addresses_.end() && Recent(it->second, now, kWindowDays) >= kFailuresPerAddress)
        return TVerdict::Refused;
    if (auto it = days_.find(user); it != days_.end() && Recent(it->second, now, kCeilingDays) >= kFailuresPerUserCeiling)
        return TVerdict::Closed;
    const auto pair = pairs_.find(user + "\n" + client);
    if (pair == pairs_.end()) return TVerdict::Go;
    const int own = Recent(pair->second, now, kWindowDays);
    if (own == 0) return TVerdict::Go;
    if (own >= kFailuresPerUserAndAddress) return TVerdict::Refused;
    const auto failures = users_.find(user);
    // The delay grows with the id's failures from every address; it falls back to this address's
    // count when users_ has no entry.
    const int delay = DelaySeconds(failures == users_.end() ? own : Recent(failures->second, now, kWindowDays));
    // In whole milliseconds: day fractions do not add up exactly.
    const int64_t leftMs = std::llround(((pair->second.back() - now) * kSecondsPerDay + delay) * 1000);
    if (leftMs <= 0) return TVerdict::Go;
    if (waitSeconds) *waitSeconds = static_cast<int>((leftMs + 999) / 1000);
    return TVerdict::Wait;
}

void TLoginThrottle::Failed(int companyNumber, const std::string& userId, const std::string& address,
                            const std::string& browser) {
    const TDateTime now = Now();
    const std::string client = ClientKey(address);
    std::lock_guard lock(mutex_);
    const std::string user = UserKey(companyNumber, userId);
    // A vouching browser's failures feed neither the address count nor the address pair. They
    // still feed the id's delay and ceiling.
    if (browser.empty()) {
        Add(addresses_[client], now, kFailuresPerAddress);
        Add(pairs_[user + "\n" + client], now, kFailuresPerUserAndAddress);
    } else {
        Add(pairs_[user + "\n\n" + browser], now, kFailuresPerUserAndAddress);
    }
    Add(users_[user], now, kUserFailuresKept);
    Add(days_[user], now, kFailuresPerUserCeiling);
}

void TLoginThrottle::Succeeded(int companyNumber, const std::string& userId, const std::string& address,
                               const std::string& browser) {
    std::lock_guard lock(mutex_);
    const std::string user = UserKey(companyNumber, userId);
    pairs_.erase(browser.empty() ? user + "\n" + ClientKey(address) : user + "\n\n" + browser);
}

void TLoginThrottle::Clear() {
    std::lock_guard lock(mutex_);
    addresses_.clear();
    pairs_.clear();
    users_.clear();
    days_.clear();
    // Zero makes the next Check sweep.
    lastForget_ = 0;
}

}  // namespace ks
