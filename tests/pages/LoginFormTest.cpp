// The login page against the demo database: company list, input checks,
// the attempt limit, and the rights and settings a sign-in loads.
#include <gtest/gtest.h>

#include "core/LoginFormU.h"
#include "core/KnownBrowser.h"
#include "core/LoginThrottle.h"
#include "core/MainMenuU.h"
#include "core/ServerController.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

const std::string kInvalidLogin = "Invalid user name or password. Please try again";
const std::string kAttemptsExceeded = "Login attempts exceeded. Login failed";

std::vector<std::string> Items(const TIWComboBox* combo) { return combo->Items.Lines(); }

// Keeps the second demo company off the sign-in list while it lives.
class OneCompanyOnly {
public:
    OneCompanyOnly() { SqlExec("UPDATE companies SET MobileLoginEnabled = false WHERE CompanyNumber = 2"); }
    ~OneCompanyOnly() { SqlExec("UPDATE companies SET MobileLoginEnabled = true WHERE CompanyNumber = 2"); }
};

TEST(LoginForm, SeveralCompaniesAskForAChoice) {
    TWebTestDriver d;
    d.Open();
    auto* page = d.Page<TLoginForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PageTitle->Caption, "Login");
    EXPECT_EQ(Items(page->CompanyCB),
              (std::vector<std::string>{"--- Select Company ---", "Demo Construction", "Sample Builders"}));
    EXPECT_EQ(page->CompanyCB->ItemIndex, 0);
    EXPECT_EQ(page->ActiveControl, page->CompanyCB);
    EXPECT_EQ(page->LoginAttempts, 1);
    // The no-selection text is not offered beside the placeholder.
    EXPECT_EQ(d.ControlHtml("CompanyCB").find("-- No Selection --"), std::string::npos);

    // The placeholder is no company: nothing is sent and no attempt counts.
    d.Set("UserIDEdit", "demo");
    d.Set("PasswordEdit", "demo");
    d.Click("LoginBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Please select your company\r\n"});
    EXPECT_EQ(page->LoginAttempts, 1);

    // The same login id signs in to the company chosen.
    TryLogin(d, "demo", "demo", "Sample Builders");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_EQ(UserSessionOf(d)->CompanyID, 2);
    EXPECT_EQ(UserSessionOf(d)->UserName, "Sample User");
}

TEST(LoginForm, OneCompanyIsPreselected) {
    OneCompanyOnly oneCompany;
    TWebTestDriver d;
    d.Open();
    auto* page = d.Page<TLoginForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Items(page->CompanyCB), std::vector<std::string>{"Demo Construction"});
    EXPECT_EQ(page->CompanyCB->ItemIndex, 0);
    EXPECT_EQ(page->ActiveControl, page->UserIDEdit);

    d.Set("UserIDEdit", "demo");
    d.Set("PasswordEdit", "demo");
    d.Click("LoginBtn");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_EQ(UserSessionOf(d)->CompanyID, 1);
}

TEST(LoginForm, NoCompanyGivesAClearMessageAndCountsNoAttempt) {
    SqlExec("UPDATE companies SET MobileLoginEnabled = false");
    TWebTestDriver d;
    d.Open();
    SqlExec("UPDATE companies SET MobileLoginEnabled = true");
    auto* page = d.Page<TLoginForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->CompanyCB->Items.Count(), 0);
    EXPECT_NE(d.ControlHtml("CompanyCB").find("-- No Selection --"), std::string::npos);
    d.Set("UserIDEdit", "demo");
    d.Set("PasswordEdit", "demo");
    d.Click("LoginBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"No company is available for sign-in\r\n"});
    EXPECT_EQ(page->LoginAttempts, 1);
}

TEST(LoginForm, BlanksCountAsMissingInput) {
    TWebTestDriver d;
    d.Open();
    d.Select("CompanyCB", "--- Select Company ---");
    d.Set("UserIDEdit", "   ");
    d.Set("PasswordEdit", " \t ");
    d.Click("LoginBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Please select your company\r\nPlease enter your UserID\r\n"
                                                   "Please enter your password\r\n"});
    EXPECT_EQ(d.Page<TLoginForm>()->LoginAttempts, 1);
    EXPECT_EQ(UserSessionOf(d)->UserID, 0);
}

TEST(LoginForm, BlanksAroundUserIdAndPasswordAreRemoved) {
    TWebTestDriver d;
    d.Open();
    TryLogin(d, "  demo ", "  demo  ");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_EQ(UserSessionOf(d)->UserID, SqlInt("SELECT UserRecordID FROM USERS WHERE LoginID = 'demo' AND CompanyNumber = 1"));
}

TEST(LoginForm, TwoFailuresThenSuccess) {
    TWebTestDriver d;
    d.Open();
    const std::string oldSession = d.Session()->SessionId();
    TryLogin(d, "demo", "wrong");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{kInvalidLogin});
    TryLogin(d, "nobody", "demo");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{kInvalidLogin});
    ASSERT_NE(d.Page<TLoginForm>(), nullptr);
    EXPECT_EQ(d.Page<TLoginForm>()->LoginAttempts, 3);

    TryLogin(d, "demo", "demo");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_FALSE(d.SessionEnded());
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    const int userId = UserSessionOf(d)->UserID;
    EXPECT_GT(userId, 0);
    EXPECT_EQ(d.Session()->AuthenticatedUserId, userId);
    EXPECT_EQ(d.Session()->AuthenticatedCompany, UserSessionOf(d)->CompanyID);
    // Signing in gives the session a new id.
    EXPECT_NE(d.Session()->SessionId(), oldSession);
}

TEST(LoginForm, ThirdFailureEndsTheSession) {
    TWebTestDriver d;
    d.Open();
    TryLogin(d, "demo", "wrong1");
    TryLogin(d, "demo", "wrong2");
    EXPECT_FALSE(d.SessionEnded());
    TryLogin(d, "demo", "wrong3");
    EXPECT_TRUE(d.SessionEnded());
    EXPECT_EQ(d.TerminateMessage(), "Login attempts exceeded. Login failed");
}

TEST(LoginForm, RefusedLoginsCountAsFailures) {
    struct Case {
        const char* name;
        std::string login, password, company;
    };
    const Case cases[] = {
        {"no mobile access", "nomobile", "demo", "Demo Construction"},
        {"user of another company", "norights", "demo", "Sample Builders"},
        {"password in other letter case", "demo", "DEMO", "Demo Construction"},
        // Not valid UTF-8: the database rejects the call itself.
        {"database error", "demo", std::string("de\xff\xfemo"), "Demo Construction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWebTestDriver d;
        d.Open();
        TryLogin(d, c.login, c.password, c.company);
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kInvalidLogin});
        ASSERT_NE(d.Page<TLoginForm>(), nullptr);
        EXPECT_EQ(d.Page<TLoginForm>()->LoginAttempts, 2);
        EXPECT_EQ(UserSessionOf(d)->UserID, 0);
        EXPECT_EQ(d.Session()->AuthenticatedUserId, 0);
    }
}

TEST(LoginForm, BaseWordsDoNothingBeforeSignIn) {
    TWebTestDriver d;
    d.Open();
    for (const char* word : {"Home", "homeButton", "ActionFilter", "Logout"}) {
        SCOPED_TRACE(word);
        d.Action(word);
        EXPECT_TRUE(d.Alerts().empty());
        EXPECT_FALSE(d.SessionEnded());
        EXPECT_NE(d.Page<TLoginForm>(), nullptr);
        EXPECT_EQ(d.Session()->Forms().size(), 1u);
    }
}

// What the rights and settings rows of each demo user give the session.
TEST(LoginForm, RightsAndSettingsOfTheDemoUsers) {
    struct Expected {
        const char* login;
        bool customers, vendors, employees, fieldReporting, reports, quorvex;
        bool hideQuick, hideWeekly, myTimeCardOnly, crewDisabled;
        bool jobPhaseLookup, equipmentByJob, productionUnits, filterCrew, debugLogging;
        int timerInterval;
    };
    const Expected cases[] = {
        {"demo", true, true, true, true, true, true, false, false, false, false, true, true, true, true, false, 10},
        {"norights", false, false, false, false, false, false, true, true, false, false, false, false, false, false,
         false, 10},
        {"mytime", false, false, false, false, false, false, false, false, true, false, false, false, false, false,
         false, 10},
        {"nocrew", true, true, true, true, true, true, false, false, false, true, true, true, true, true, false, 10},
        {"debug", true, true, true, true, true, true, false, false, false, false, true, true, true, true, true, 10},
        {"slow", true, true, true, true, true, true, false, false, false, false, true, true, true, true, false, 30},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.login);
        TWebTestDriver d;
        SignIn(d, e.login);
        EXPECT_TRUE(d.Alerts().empty());
        ASSERT_NE(d.Page<TMainMenu>(), nullptr);
        const TIWUserSession* s = UserSessionOf(d);
        EXPECT_EQ(s->CustomersMenu, e.customers);
        EXPECT_EQ(s->VendorsMenu, e.vendors);
        EXPECT_EQ(s->EmployeesMenu, e.employees);
        EXPECT_EQ(s->FieldReportingMenu, e.fieldReporting);
        EXPECT_EQ(s->ReportsMenu, e.reports);
        EXPECT_EQ(s->QuorVexMenu, e.quorvex);
        EXPECT_EQ(s->HideQuickTimeCard, e.hideQuick);
        EXPECT_EQ(s->HideWeeklyTimeCard, e.hideWeekly);
        EXPECT_EQ(s->MyTimeCardOnly, e.myTimeCardOnly);
        EXPECT_EQ(s->CrewSetting_EDIT_DISABLE, e.crewDisabled);
        EXPECT_EQ(s->JobPhaseLookupSetting, e.jobPhaseLookup);
        EXPECT_EQ(s->EquipmentByJob, e.equipmentByJob);
        EXPECT_EQ(s->UseProductionUnitsDetails, e.productionUnits);
        EXPECT_EQ(s->FilterCrewListing, e.filterCrew);
        EXPECT_EQ(s->DebugLoggingEnabled, e.debugLogging);
        EXPECT_EQ(s->TimerInterval, e.timerInterval);
        EXPECT_EQ(s->CompanyID, 1);
        EXPECT_FALSE(s->UserName.empty());
        // Only the hash is stored, and the session keeps it as it is.
        EXPECT_EQ(s->ScrambledPass.rfind("$2", 0), 0u);
    }
}

// Visitors hold no connection: the login pages of many sessions share the
// controller's small pool; signing in opens the session's own.
TEST(LoginForm, VisitorsShareTheLoginPoolAndSignInOpensAConnection) {
    const TFDConnectionPool& pool = *CurrentServerController()->LoginPool;
    std::vector<std::unique_ptr<TWebTestDriver>> visitors;
    for (int i = 0; i < 50; ++i) {
        visitors.push_back(std::make_unique<TWebTestDriver>());
        TWebTestDriver& v = *visitors.back();
        v.Open();
        ASSERT_NE(v.Page<TLoginForm>(), nullptr);
        EXPECT_EQ(v.Page<TLoginForm>()->CompanyCB->Items.Count(), 3);
        EXPECT_FALSE(UserSessionOf(v)->FDConnection->Opened());
    }
    EXPECT_EQ(pool.Lent(), 0);
    EXPECT_LE(pool.Created(), pool.Size());

    TWebTestDriver& d = *visitors.front();
    TryLogin(d, "demo", "demo");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    TIWUserSession* session = UserSessionOf(d);
    EXPECT_TRUE(session->FDConnection->Connected());
    EXPECT_EQ(pool.Lent(), 0);
    const int backend = SqlInt("SELECT count(*) FROM pg_stat_activity WHERE pid = :p",
                               {TVariant(session->FDConnection->Query("SELECT pg_backend_pid()", {})->Fields(0).AsInteger())});
    EXPECT_EQ(backend, 1);
}

// An attempt from an address, in a session of its own: the alerts it shows.
std::vector<std::string> AttemptFrom(const std::string& address, const std::string& login,
                                     const std::string& password, const std::string& company = "Demo Construction") {
    TWebTestDriver d;
    d.RemoteAddr = address;
    d.Open();
    TryLogin(d, login, password, company);
    return d.Alerts();
}

std::string Wait(int seconds) {
    return "Too many failed sign-ins with this user id. Please wait " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds") + " and try again.";
}

// Failures are counted per user id and address across sessions: an address
// that keeps failing for an id is refused, while the id signs in from an
// address without failures of its own; the id's failures from everywhere
// only slow down the guesses.
TEST(LoginForm, AGuessedIdStillSignsInFromACleanAddress) {
    TLoginThrottle::Instance().Clear();
    TestClock clock(Now());
    // Guessed from one address until it is refused there, and from twenty
    // others once each.
    for (int i = 0; i < TLoginThrottle::kFailuresPerUserAndAddress; ++i) {
        clock.Set(IncSecond(Now(), TLoginThrottle::kMaxDelaySeconds));
        EXPECT_EQ(AttemptFrom("10.0.0.66", "demo", "wrong"), std::vector<std::string>{kInvalidLogin}) << i;
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(AttemptFrom("10.1.0." + std::to_string(i), "demo", "wrong"), std::vector<std::string>{kInvalidLogin});
    // The guessing address is refused, the right password included, and
    // asks the database nothing; the page counts the attempt.
    clock.Set(IncSecond(Now(), TLoginThrottle::kMaxDelaySeconds));
    {
        TWebTestDriver d;
        d.RemoteAddr = "10.0.0.66";
        d.Open();
        TryLogin(d, "  DEMO ", "demo");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kAttemptsExceeded});
        ASSERT_NE(d.Page<TLoginForm>(), nullptr);
        EXPECT_EQ(d.Page<TLoginForm>()->LoginAttempts, 2);
        EXPECT_EQ(UserSessionOf(d)->UserID, 0);
    }
    // The rightful user, from an address without failures, signs in at once.
    {
        TWebTestDriver d;
        d.RemoteAddr = "192.168.7.20";
        SignIn(d, "demo");
        EXPECT_TRUE(d.Alerts().empty());
        EXPECT_NE(d.Page<TMainMenu>(), nullptr);
    }
    // And again after a slip of the finger there: a wrong password from the
    // rightful address waits out the id's delay, then goes through.
    EXPECT_EQ(AttemptFrom("192.168.7.20", "demo", "wromg"), std::vector<std::string>{kInvalidLogin});
    EXPECT_EQ(AttemptFrom("192.168.7.20", "demo", "demo"), std::vector<std::string>{Wait(TLoginThrottle::kMaxDelaySeconds)});
    clock.Set(IncSecond(Now(), TLoginThrottle::kMaxDelaySeconds));
    EXPECT_TRUE(AttemptFrom("192.168.7.20", "demo", "demo").empty());
    // Another id, or the same id of another company, from the guessing
    // address is not held up.
    EXPECT_TRUE(AttemptFrom("10.0.0.66", "mytime", "demo").empty());
    EXPECT_TRUE(AttemptFrom("10.0.0.66", "demo", "demo", "Sample Builders").empty());
    // Once the window has passed, the guessing address signs in again.
    clock.Set(IncMinute(Now(), TLoginThrottle::kWindowMinutes + 1));
    EXPECT_TRUE(AttemptFrom("10.0.0.66", "demo", "demo").empty());

    // One address guessing many ids is refused for every id.
    TLoginThrottle::Instance().Clear();
    for (int i = 0; i < TLoginThrottle::kFailuresPerAddress; ++i)
        EXPECT_EQ(AttemptFrom("10.0.0.67", "nobody" + std::to_string(i), "x"), std::vector<std::string>{kInvalidLogin}) << i;
    EXPECT_EQ(AttemptFrom("10.0.0.67", "demo", "demo"), std::vector<std::string>{kAttemptsExceeded});
    EXPECT_TRUE(AttemptFrom("10.0.0.68", "demo", "demo").empty());
    TLoginThrottle::Instance().Clear();
}

// Guesses of one id are slowed by a delay that grows with the id's failures
// from every address, counted from the guessing address's last failure;
// nothing is asked of the database while it runs, and nothing is counted.
TEST(LoginForm, GuessesOfOneIdAreSlowedByAGrowingDelay) {
    TLoginThrottle::Instance().Clear();
    TestClock clock(Now());
    const int free = TLoginThrottle::kFreeFailuresPerUser;
    for (int i = 0; i < free; ++i)
        EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "wrong"), std::vector<std::string>{kInvalidLogin}) << i;
    // Past the free failures: a second, then two, then four...
    EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "demo"), std::vector<std::string>{Wait(1)});
    EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "wrong"), std::vector<std::string>{Wait(1)});
    clock.Set(IncSecond(Now(), 1));
    EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "wrong"), std::vector<std::string>{kInvalidLogin});
    EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "wrong"), std::vector<std::string>{Wait(2)});
    // Failures of the id elsewhere lengthen this address's wait too.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(AttemptFrom("10.0.2." + std::to_string(i), "demo", "x"), std::vector<std::string>{kInvalidLogin});
    EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "wrong"), std::vector<std::string>{Wait(16)});
    clock.Set(IncSecond(Now(), 15));
    EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "wrong"), std::vector<std::string>{Wait(1)});
    clock.Set(IncSecond(Now(), 1));
    EXPECT_TRUE(AttemptFrom("10.0.1.1", "demo", "demo").empty());
    // The delay never passes its bound, and the address's own failures
    // after its sign-in start again from nothing.
    for (int n = 4; n < 40; ++n) EXPECT_LE(TLoginThrottle::DelaySeconds(n), TLoginThrottle::kMaxDelaySeconds);
    EXPECT_EQ(TLoginThrottle::DelaySeconds(free - 1), 0);
    EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "wrong"), std::vector<std::string>{kInvalidLogin});
    EXPECT_EQ(AttemptFrom("10.0.1.1", "demo", "wrong"), std::vector<std::string>{Wait(TLoginThrottle::DelaySeconds(8))});
    TLoginThrottle::Instance().Clear();
}

// The throttle counts a client as the host does: an IPv6 address by its /64.
TEST(LoginForm, AnIPv6ClientCountsByItsSlash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::1", "2001:db8:1:2::/64"},
        {"[2001:db8:1:3::1]", "2001:db8:1:3::/64"},
        {"fe80::1%eth0", "fe80::/64"},
        {"::1", "::/64"},
        {"::ffff:192.0.2.8", "192.0.2.8"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, client] : cases) EXPECT_EQ(TLoginThrottle::ClientKey(address), client) << address;

    // Guesses from one /64, each from another address of it, are refused
    // as guesses from one address are; another /64 is not held up.
    TLoginThrottle::Instance().Clear();
    TestClock clock(Now());
    for (int i = 0; i < TLoginThrottle::kFailuresPerUserAndAddress; ++i) {
        clock.Set(IncSecond(Now(), TLoginThrottle::kMaxDelaySeconds));
        EXPECT_EQ(AttemptFrom("2001:db8:0:66:" + std::to_string(i + 1) + "::9", "demo", "wrong"),
                  std::vector<std::string>{kInvalidLogin}) << i;
    }
    clock.Set(IncSecond(Now(), TLoginThrottle::kMaxDelaySeconds));
    EXPECT_EQ(AttemptFrom("2001:db8:0:66:abcd::1", "demo", "demo"), std::vector<std::string>{kAttemptsExceeded});
    EXPECT_TRUE(AttemptFrom("2001:db8:0:67::1", "demo", "demo").empty());
    TLoginThrottle::Instance().Clear();
}

const std::string kClosedToNewBrowsers =
    "Too many failed sign-ins with this user id today. Please sign in on a phone you have signed in on before, "
    "or try again tomorrow.";

// An attempt from a browser holding those cookies, in a session of its own.
std::vector<std::string> AttemptWith(const std::map<std::string, std::string>& cookies, const std::string& address,
                                     const std::string& login, const std::string& password) {
    TWebTestDriver d;
    d.Cookies = cookies;
    d.RemoteAddr = address;
    d.Open();
    TryLogin(d, login, password);
    return d.Alerts();
}

// Past a day's ceiling of failures of one id from every address, the id is
// closed to browsers that never signed in as it, whatever the password; a
// browser that did (its signed cookie) signs in at once with the right
// password, even from an address that is refused.
TEST(LoginForm, AnIdGuessedFromEverywhereStillSignsInOnTheUsersPhone) {
    TLoginThrottle::Instance().Clear();
    TestClock clock(Now());
    const TKnownBrowsers& known = *CurrentServerController()->KnownBrowsers;

    // The foreman's phone signed in before; the cookie names company and id
    // and holds nothing of the password.
    TWebTestDriver phone;
    phone.RemoteAddr = "198.51.100.10";
    SignIn(phone, "demo");
    ASSERT_NE(phone.Page<TMainMenu>(), nullptr);
    const std::string name = known.CookieName(1, "demo");
    ASSERT_EQ(phone.Cookies.count(name), 1u);
    const std::string cookie = phone.Cookies.at(name);
    EXPECT_TRUE(known.Vouches(cookie, 1, " DEMO ", Now()));
    EXPECT_FALSE(known.Vouches(cookie, 2, "demo", Now()));
    std::string setCookie;
    for (const std::string& value : phone.CookiesSet)
        if (value.rfind(name + "=", 0) == 0) setCookie = value;
    EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos);
    EXPECT_NE(setCookie.find("; Max-Age=" + std::to_string(TKnownBrowsers::kMaxAgeSeconds)), std::string::npos);
    EXPECT_EQ(setCookie.find("demo"), std::string::npos);
    // Another user signed in on another browser, for a cookie of another id.
    TWebTestDriver crew;
    SignIn(crew, "mytime");
    const std::string mytimeCookie = crew.Cookies.at(known.CookieName(1, "mytime"));

    // The id is guessed from many addresses, five times from the phone's own
    // /64 and thirty times from its IPv4 address by other ids.
    for (int i = 0; i < TLoginThrottle::kFailuresPerUserCeiling - 5; ++i)
        TLoginThrottle::Instance().Failed(1, "demo", "203.0.113." + std::to_string(i % 200) + "");
    for (int i = 0; i < 5; ++i) TLoginThrottle::Instance().Failed(1, "demo", "2001:db8:9:9::" + std::to_string(i));
    for (int i = 0; i < TLoginThrottle::kFailuresPerAddress; ++i)
        TLoginThrottle::Instance().Failed(1, "x" + std::to_string(i), "198.51.100.10");

    // A browser that never signed in as the id is refused, the right
    // password or not, with the same words, from a clean address too.
    EXPECT_EQ(AttemptFrom("192.0.2.50", "demo", "demo"), std::vector<std::string>{kClosedToNewBrowsers});
    EXPECT_EQ(AttemptFrom("192.0.2.51", "demo", "wrong"), std::vector<std::string>{kClosedToNewBrowsers});
    // So is one whose cookie is forged, of another id, or of another secret.
    std::string tampered = cookie;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const TKnownBrowsers otherSecret("");
    const std::pair<const char*, std::string> forged[] = {
        {"signature changed", tampered},
        {"another id's cookie", mytimeCookie},
        {"another secret", otherSecret.CookieValue(1, "demo", Now())},
        {"signature only", TKnownBrowsers::BrowserKey(cookie)},
        {"older than a year", known.CookieValue(1, "demo", IncDay(Now(), -TKnownBrowsers::kMaxAgeDays - 1))},
    };
    for (const auto& [what, value] : forged)
        EXPECT_EQ(AttemptWith({{name, value}}, "192.0.2.52", "demo", "demo"),
                  std::vector<std::string>{kClosedToNewBrowsers})
            << what;
    EXPECT_EQ(AttemptWith({{known.CookieName(1, "mytime"), mytimeCookie}}, "192.0.2.53", "demo", "demo"),
              std::vector<std::string>{kClosedToNewBrowsers});

    // The phone signs in at once, from its refused address and from the
    // guessed /64, with no delay.
    for (const char* address : {"198.51.100.10", "2001:db8:9:9::77"}) {
        phone.RemoteAddr = address;
        SignIn(phone, "demo");
        EXPECT_TRUE(phone.Alerts().empty()) << address;
        EXPECT_NE(phone.Page<TMainMenu>(), nullptr) << address;
    }
    // A slip of the finger there is an ordinary failure, and the next try goes through.
    phone.Open();
    TryLogin(phone, "demo", "wromg");
    EXPECT_EQ(phone.Alerts(), std::vector<std::string>{kInvalidLogin});
    TryLogin(phone, "demo", "demo");
    EXPECT_TRUE(phone.Alerts().empty());
    EXPECT_NE(phone.Page<TMainMenu>(), nullptr);
    // Other ids are not closed.
    EXPECT_TRUE(AttemptFrom("192.0.2.54", "nocrew", "demo").empty());

    // A day after the failures, the id opens again to every browser.
    clock.Set(IncMinute(Now(), TLoginThrottle::kCeilingWindowHours * 60));
    EXPECT_TRUE(AttemptFrom("192.0.2.55", "demo", "demo").empty());
    TLoginThrottle::Instance().Clear();
}

// The database out of reach: the login says so and counts no attempt.
TEST(LoginForm, DatabaseOutageShowsItsTextAndCountsNoAttempt) {
    TWebTestDriver d;
    d.Open();
    TIWServerController* controller = CurrentServerController();
    const std::string port = controller->FDManager.ResolvedParams("BaseGlob").at("Port");
    struct Outage {
        TIWServerController* controller;
        std::unique_ptr<TFDConnectionPool> saved;
        std::string port;
        Outage(TIWServerController* c, std::string p) : controller(c), port(std::move(p)) {
            // New connections go to a port where nothing listens; the pool has none open.
            controller->FDManager.ModifyConnectionDef("BaseGlob", TStringList{"Port=1"});
            saved = std::move(controller->LoginPool);
            controller->LoginPool = std::make_unique<TFDConnectionPool>(controller->FDManager, "BaseGlob", 4);
        }
        ~Outage() {
            controller->FDManager.ModifyConnectionDef("BaseGlob", TStringList{"Port=" + port});
            controller->LoginPool = std::move(saved);
        }
    };
    {
        Outage outage(controller, port);
        for (int i = 0; i < 3; ++i) {
            TryLogin(d, "demo", "demo");
            EXPECT_EQ(d.Alerts(), std::vector<std::string>{kDatabaseUnreachable});
        }
        ASSERT_FALSE(d.SessionEnded());
        EXPECT_EQ(d.Page<TLoginForm>()->LoginAttempts, 1);
    }
    TryLogin(d, "demo", "demo");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_NE(d.Page<TMainMenu>(), nullptr);
}

TEST(LoginForm, DebugUserGetsTheLogTable) {
    TWebTestDriver d;
    SignIn(d, "debug");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM pg_class WHERE relname = 'debug_logging_data'"), 1);
}

}  // namespace
}  // namespace ks
