// Browsers that have signed in as a user before. A sign-in that goes
// through gives the browser a long-lived cookie that names the company and
// user id it vouches for, with the day it was given, signed (HMAC-SHA-256)
// with the server's secret; it carries nothing of the password. While an id
// is guessed from many addresses, such a browser still signs in as that id
// (see TLoginThrottle). A browser that signs in as several users holds one
// cookie for each.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace ks {

class TKnownBrowsers {
public:
    // The cookie is given again at every sign-in and vouches this long.
    static constexpr int kMaxAgeDays = 365;
    static constexpr int64_t kMaxAgeSeconds = int64_t{kMaxAgeDays} * 86400;
    // The secret's file beside the library.
    static constexpr const char* kSecretFileName = "signin-secret";

    // secretFile: the secret's file. It is read when it holds a secret, made
    // (mode 0600, 32 random bytes in hex) when it does not exist, so that
    // cookies outlive a restart; when it can be neither read nor made, or
    // secretFile is "", the secret is random and of this object only (the
    // reason goes to standard error).
    explicit TKnownBrowsers(const std::string& secretFile);

    // The cookie's name for that user: "KSKNOWN" and hex digits.
    std::string CookieName(int companyNumber, const std::string& userId) const;
    // The cookie's value for that user, given at now.
    std::string CookieValue(int companyNumber, const std::string& userId, TDateTime now) const;
    // Whether value is a cookie of this secret for that company and user id
    // (user ids matched as TLoginThrottle does: trimmed, any letter case),
    // given at most kMaxAgeDays before now.
    bool Vouches(const std::string& value, int companyNumber, const std::string& userId, TDateTime now) const;
    // What tells one vouching cookie from another (its signature), for
    // counting that browser's own failures.
    static std::string BrowserKey(const std::string& value);

private:
    std::string Sign(const std::string& text) const;
    std::string secret_;
};

}  // namespace ks
