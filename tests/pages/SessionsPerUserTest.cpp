// One user cannot use up the database: the signed-in sessions of a user are
// bounded (a new sign-in past the bound ends the least recently used one,
// whose connection closes at once), and past the connections the database
// allows a sign-in is told to come back instead of failing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/LoginFormU.h"
#include "core/LoginThrottle.h"
#include "core/MainMenuU.h"
#include "core/ServerController.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

const std::string kSessionsBusy = "Too many people are signed in right now. Please try again in a few minutes.";

int BackendPid(TWebTestDriver& d) {
    return UserSessionOf(d)->FDConnection->Query("SELECT pg_backend_pid()", {})->Fields(0).AsInteger();
}

// Whether the server still has that backend, given a moment to end it: a
// closed connection's backend leaves on its own time.
bool BackendAlive(int pid) {
    for (int i = 0; i < 100; ++i) {
        if (SqlInt("SELECT count(*) FROM pg_stat_activity WHERE pid = :p", {TVariant(pid)}) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(SessionsPerUser, ASignInPastTheBoundEndsTheLeastRecentlyUsedSession) {
    TLoginThrottle::Instance().Clear();
    TIWServerController* controller = CurrentServerController();
    const int bound = controller->MaxSessionsPerUser;
    ASSERT_EQ(bound, 5);
    TestClock clock(Now());
    auto tick = [&clock] { clock.Set(IncSecond(Now(), 1)); };

    // Another user, and the same login id of another company, are other users.
    TWebTestDriver other, otherCompany;
    SignIn(other, "mytime");
    SignIn(otherCompany, "demo", "demo", "Sample Builders");
    ASSERT_NE(other.Page<TMainMenu>(), nullptr);
    ASSERT_NE(otherCompany.Page<TMainMenu>(), nullptr);

    std::vector<std::unique_ptr<TWebTestDriver>> phones;
    for (int i = 0; i < bound; ++i) {
        tick();
        phones.push_back(std::make_unique<TWebTestDriver>());
        SignIn(*phones.back(), "demo");
        ASSERT_NE(phones.back()->Page<TMainMenu>(), nullptr) << i;
    }
    // The first is used again: the second is now the least recently used.
    tick();
    phones[0]->Action("Home");
    ASSERT_NE(phones[0]->Page<TMainMenu>(), nullptr);

    TIWUserSession* lru = UserSessionOf(*phones[1]);
    const std::string timeoutUrl = lru->TimeoutURL;
    const int lruPid = BackendPid(*phones[1]);
    const int held = controller->SessionConnections.Held();

    tick();
    TWebTestDriver sixth;
    SignIn(sixth, "demo");
    ASSERT_NE(sixth.Page<TMainMenu>(), nullptr);
    EXPECT_TRUE(sixth.Alerts().empty());
    // Its connection is closed at once, while that session runs no request.
    EXPECT_FALSE(lru->FDConnection->Opened());
    EXPECT_FALSE(BackendAlive(lruPid));
    EXPECT_EQ(controller->SessionConnections.Held(), held);
    // Its next request, an event here, goes where a timed-out session goes.
    phones[1]->Action("Home");
    EXPECT_EQ(phones[1]->RedirectUrl(), timeoutUrl);
    EXPECT_TRUE(phones[1]->SessionEnded());

    // A seventh ends the third; a page load of it shows the same.
    tick();
    TWebTestDriver seventh;
    SignIn(seventh, "demo");
    ASSERT_NE(seventh.Page<TMainMenu>(), nullptr);
    const THttpResponse page = phones[2]->Get("/$/");
    EXPECT_EQ(page.Status, 303);
    EXPECT_EQ(page.Header("Location"), timeoutUrl);
    EXPECT_TRUE(phones[2]->SessionEnded());

    // The others go on as they were.
    for (TWebTestDriver* d : {phones[0].get(), phones[3].get(), phones[4].get(), &sixth, &seventh, &other,
                              &otherCompany}) {
        d->Action("Home");
        EXPECT_TRUE(d->Alerts().empty());
        EXPECT_NE(d->Page<TMainMenu>(), nullptr);
        EXPECT_TRUE(UserSessionOf(*d)->FDConnection->Connected());
    }
    const int demo = SqlInt("SELECT UserRecordID FROM USERS WHERE LoginID = 'demo' AND CompanyNumber = 1");
    EXPECT_EQ(TWebDispatcher::BoundUserSessions(*seventh.Session(), demo, static_cast<size_t>(bound)), 0u);
    TLoginThrottle::Instance().Clear();
}

// Past the connections the database allows, a sign-in is told to come back
// later; the sessions signed in already keep working.
TEST(SessionsPerUser, ASignInPastTheConnectionLimitIsToldToComeBack) {
    TIWServerController* controller = CurrentServerController();
    auto& connections = controller->SessionConnections;

    // Without a setting, the limit is read from the database at the first sign-in.
    TWebTestDriver first;
    SignIn(first, "mytime");
    ASSERT_NE(first.Page<TMainMenu>(), nullptr);
    if (!controller->SessionConnectionLimitSet) {
        EXPECT_EQ(connections.Limit(),
                  SqlInt("SELECT CAST(current_setting('max_connections') AS integer)"
                         " - CAST(current_setting('superuser_reserved_connections') AS integer)") -
                      TIWServerController::kLoginPoolSize - TIWServerController::kConnectionsLeftToOthers);
    }

    struct Limit {
        TIWServerController::TSessionConnections& connections;
        int saved;
        ~Limit() { connections.SetLimit(saved); }
    } limit{connections, connections.Limit()};
    connections.SetLimit(connections.Held());

    const int backends = SqlInt("SELECT count(*) FROM pg_stat_activity WHERE usename = current_user");
    TWebTestDriver late;
    SignIn(late, "nocrew");
    EXPECT_EQ(late.Alerts(), std::vector<std::string>{kSessionsBusy});
    ASSERT_NE(late.Page<TLoginForm>(), nullptr);
    EXPECT_EQ(UserSessionOf(late)->UserID, 0);
    EXPECT_EQ(late.Session()->AuthenticatedUserId, 0);
    EXPECT_FALSE(UserSessionOf(late)->FDConnection->Opened());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM pg_stat_activity WHERE usename = current_user"), backends);

    // The signed-in session works on.
    first.Action("Home");
    EXPECT_TRUE(first.Alerts().empty());
    EXPECT_NE(first.Page<TMainMenu>(), nullptr);

    // Once a place is free, the same page signs in.
    connections.SetLimit(connections.Held() + 1);
    TryLogin(late, "nocrew", "demo");
    EXPECT_TRUE(late.Alerts().empty());
    EXPECT_NE(late.Page<TMainMenu>(), nullptr);
}

}  // namespace
}  // namespace ks
