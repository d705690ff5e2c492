// Failed sign-ins counted across sessions, so that a new session does not
// buy an attacker new guesses, over a sliding window of kWindowMinutes:
//
// - per client address: past kFailuresPerAddress the address is refused,
//   whatever user id it tries;
// - per user id and address: past kFailuresPerUserAndAddress that address is
//   refused for that id;
// - per user id, from every address: guesses are slowed. An address with
//   recent failures for the id waits after its last failure a delay that
//   doubles with the id's failures past kFreeFailuresPerUser, up to
//   kMaxDelaySeconds;
// - per user id, from every address over a day: past
//   kFailuresPerUserCeiling the id is closed to browsers that have not
//   signed in as it before (TVerdict::Closed).
//
// A client address is an IPv4 address or an IPv6 /64 network (ClientKey), as
// the host counts clients: one machine holds a whole /64.
//
// A browser that signed in as the id before (its cookie vouched for by
// TKnownBrowsers) is held up by none of the rules of addresses, the id's
// delay or its ceiling: its own failures for the id are counted under the
// browser (per user id and browser, past kFailuresPerUserAndAddress it is
// refused), so that the rightful user's phone signs in at once, with the
// right password, whatever others do with the id or from its address.
//
// An address without recent failures for an id is held up by nothing of
// that id but the ceiling. Refused and delayed attempts ask the database
// nothing and count nothing.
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
    static constexpr int kFailuresPerUserCeiling = 100;
    static constexpr int kCeilingWindowHours = 24;

    enum class TVerdict { Go, Wait, Refused, Closed };

    // The one throttle of the process. Thread-safe.
    static TLoginThrottle& Instance();

    // Whether an attempt may ask the database; for Wait, waitSeconds (when
    // given) is the time left, at least 1. browser: a key of the browser's
    // cookie when it vouches for this id (TKnownBrowsers::BrowserKey), ""
    // for any other browser.
    TVerdict Check(int companyNumber, const std::string& userId, const std::string& address,
                   const std::string& browser = "", int* waitSeconds = nullptr);
    void Failed(int companyNumber, const std::string& userId, const std::string& address,
                const std::string& browser = "");
    // A sign-in that went through clears the failures of that id from that
    // address (or browser); the id's count from everywhere stays until it
    // leaves the window, so that the rightful user's sign-in does not reset
    // the delay or the ceiling of guesses elsewhere.
    void Succeeded(int companyNumber, const std::string& userId, const std::string& address,
                   const std::string& browser = "");
    void Clear();

    // The delay after an id's failures (0 up to kFreeFailuresPerUser).
    static int DelaySeconds(int failures);
    // The client an address counts as: an IPv4 address as it is, an IPv6
    // address (brackets and zone dropped) as its /64 network
    // ("2001:db8:1:2::/64"), an IPv4-mapped one as its IPv4 address; any
    // other text as it is.
    static std::string ClientKey(const std::string& address);

private:
    using TFailures = std::deque<TDateTime>;
    static std::string UserKey(int companyNumber, const std::string& userId);
    // Drops failures older than window (days); the count that remains.
    static int Recent(TFailures& failures, TDateTime now, double window);
    static void Add(TFailures& failures, TDateTime now, size_t keep);
    void Forget(TDateTime now);  // keys whose failures all left the window

    std::mutex mutex_;  // guards the maps and lastForget_
    // By address; by user key and address ("<user key>\n<address>", or
    // "<user key>\n\n<browser>"); by user key over kWindowMinutes; by user
    // key over kCeilingWindowHours.
    std::map<std::string, TFailures> addresses_, pairs_, users_, days_;
    TDateTime lastForget_ = 0;
};

}  // namespace ks
