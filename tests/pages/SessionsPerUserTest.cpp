// One user cannot use up the database: the signed-in sessions of a user are
// bounded (a new sign-in past the bound ends the least recently used one
// when it has gone unused for a while, whose connection closes at once, and
// is refused while all are in use), and past the connections the database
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

TEST(SessionsPerUser, ASignInPastTheBoundEndsOnlyASessionLeftIdle) {
    TLoginThrottle::Instance().Clear();
    TIWServerController* controller = CurrentServerController();
    const int bound = controller->MaxSessionsPerUser;
    ASSERT_EQ(bound, 5);
    ASSERT_EQ(controller->IdleMinutesToEnd, 10);
    const TDateTime start = Now();
    TestClock clock(start);
    auto at = [&](int minutes, int seconds) { clock.Set(IncSecond(start, minutes * 60 + seconds)); };

    // Another user, and the same login id of another company, are other users.
    TWebTestDriver other, otherCompany;
    SignIn(other, "mytime");
    SignIn(otherCompany, "demo", "demo", "Sample Builders");
    ASSERT_NE(other.Page<TMainMenu>(), nullptr);
    ASSERT_NE(otherCompany.Page<TMainMenu>(), nullptr);

    std::vector<std::unique_ptr<TWebTestDriver>> phones;
    for (int i = 0; i < bound; ++i) {
        at(0, i + 1);
        phones.push_back(std::make_unique<TWebTestDriver>());
        SignIn(*phones.back(), "demo");
        ASSERT_NE(phones.back()->Page<TMainMenu>(), nullptr) << i;
    }
    // Nine minutes on, every page's timer has ticked, which is no use of the
    // session; the first phone's user is at work.
    at(9, 0);
    for (TWebTestDriver* d : {phones[0].get(), phones[1].get(), phones[2].get(), phones[3].get(), phones[4].get(),
                              &other, &otherCompany}) {
        d->Timer("IWTimer1");
        ASSERT_FALSE(d->SessionEnded());
    }
    phones[0]->Action("Home");
    ASSERT_NE(phones[0]->Page<TMainMenu>(), nullptr);

    // Every session has been used within ten minutes: none is taken.
    at(9, 10);
    const int held = controller->SessionConnections.Held();
    TWebTestDriver sixth;
    SignIn(sixth, "demo");
    EXPECT_EQ(sixth.Alerts(), std::vector<std::string>{"This user id is signed in on 5 devices. Sign out on one of "
                                                       "them, or try again later."});
    ASSERT_NE(sixth.Page<TLoginForm>(), nullptr);
    EXPECT_EQ(UserSessionOf(sixth)->UserID, 0);
    EXPECT_EQ(sixth.Session()->AuthenticatedUserId, 0);
    EXPECT_FALSE(UserSessionOf(sixth)->FDConnection->Opened());
    EXPECT_EQ(controller->SessionConnections.Held(), held);
    for (auto& phone : phones) EXPECT_TRUE(UserSessionOf(*phone)->FDConnection->Connected());

    // Ten minutes after its last use the second phone may be ended; the
    // first, signed in earlier but used since, is kept.
    at(10, 3);
    TIWUserSession* idle = UserSessionOf(*phones[1]);
    const int idlePid = BackendPid(*phones[1]);
    TryLogin(sixth, "demo", "demo");
    EXPECT_TRUE(sixth.Alerts().empty());
    ASSERT_NE(sixth.Page<TMainMenu>(), nullptr);
    // Its connection is closed at once, while that session runs no request.
    EXPECT_FALSE(idle->FDConnection->Opened());
    EXPECT_FALSE(BackendAlive(idlePid));
    EXPECT_EQ(controller->SessionConnections.Held(), held);
    // Its next request, an event here, says why it ended.
    phones[1]->Action("Home");
    EXPECT_TRUE(phones[1]->SessionEnded());
    EXPECT_EQ(phones[1]->TerminateMessage(), TIWUserSession::kEndedElsewhere);
    EXPECT_EQ(phones[1]->RedirectUrl(), "");

    // A seventh ends the third; a page load of it shows the same, with the
    // way back to the sign-in.
    at(10, 4);
    TWebTestDriver seventh;
    SignIn(seventh, "demo");
    ASSERT_NE(seventh.Page<TMainMenu>(), nullptr);
    const THttpResponse page = phones[2]->Get("/$/");
    EXPECT_EQ(page.Status, 200);
    EXPECT_NE(page.Body.find(TIWUserSession::kEndedElsewhere), std::string::npos) << page.Body;
    EXPECT_NE(page.Body.find("href=\"../\">Sign in again</a>"), std::string::npos) << page.Body;
    EXPECT_TRUE(phones[2]->SessionEnded());

    // The others go on as they were.
    for (TWebTestDriver* d : {phones[0].get(), phones[3].get(), phones[4].get(), &sixth, &seventh, &other,
                              &otherCompany}) {
        d->Action("Home");
        EXPECT_TRUE(d->Alerts().empty());
        EXPECT_NE(d->Page<TMainMenu>(), nullptr);
        EXPECT_TRUE(UserSessionOf(*d)->FDConnection->Connected());
        d->Action("Logout");
    }
    TLoginThrottle::Instance().Clear();
}

// An upload still arriving on a slow line is use: the sign-in past the
// bound ends another session, never the one under the upload.
TEST(SessionsPerUser, ASessionWithAnUploadArrivingIsInUse) {
    TLoginThrottle::Instance().Clear();
    const int bound = CurrentServerController()->MaxSessionsPerUser;
    const TDateTime start = Now();
    TestClock clock(start);
    auto at = [&](int minutes, int seconds) { clock.Set(IncSecond(start, minutes * 60 + seconds)); };
    std::vector<std::unique_ptr<TWebTestDriver>> phones;
    for (int i = 0; i < bound; ++i) {
        at(0, i + 1);
        phones.push_back(std::make_unique<TWebTestDriver>());
        SignIn(*phones.back(), "demo");
        ASSERT_NE(phones.back()->Page<TMainMenu>(), nullptr) << i;
    }
    at(9, 0);
    for (auto& phone : phones) phone->Timer("IWTimer1");
    // The first phone, signed in first, sends a picture for minutes.
    at(9, 30);
    TWebDispatcher::NoteBodyArriving(kSessionCookie + "=" + phones[0]->Cookie());

    at(10, 6);
    TWebTestDriver sixth;
    SignIn(sixth, "demo");
    ASSERT_NE(sixth.Page<TMainMenu>(), nullptr);
    phones[0]->Action("Home");
    EXPECT_FALSE(phones[0]->SessionEnded());
    EXPECT_NE(phones[0]->Page<TMainMenu>(), nullptr);
    phones[1]->Action("Home");
    EXPECT_TRUE(phones[1]->SessionEnded());
    for (TWebTestDriver* d : {phones[0].get(), phones[2].get(), phones[3].get(), phones[4].get(), &sixth})
        d->Action("Logout");
    TLoginThrottle::Instance().Clear();
}

// The bound counts a user id of one company: the same id of another
// company signs in beside five sessions in use, and ends none of them.
TEST(SessionsPerUser, TheSameUserIdOfAnotherCompanyIsAnotherUser) {
    TLoginThrottle::Instance().Clear();
    const int bound = CurrentServerController()->MaxSessionsPerUser;
    for (const auto& [full, second] : {std::pair<const char*, const char*>{"Demo Construction", "Sample Builders"},
                                       {"Sample Builders", "Demo Construction"}}) {
        SCOPED_TRACE(full);
        std::vector<std::unique_ptr<TWebTestDriver>> phones;
        for (int i = 0; i < bound; ++i) {
            phones.push_back(std::make_unique<TWebTestDriver>());
            SignIn(*phones.back(), "demo", "demo", full);
            ASSERT_NE(phones.back()->Page<TMainMenu>(), nullptr) << i;
        }
        TWebTestDriver elsewhere;
        SignIn(elsewhere, "demo", "demo", second);
        EXPECT_TRUE(elsewhere.Alerts().empty());
        EXPECT_NE(elsewhere.Page<TMainMenu>(), nullptr);
        TWebTestDriver sixth;
        SignIn(sixth, "demo", "demo", full);
        EXPECT_NE(sixth.Page<TLoginForm>(), nullptr);
        for (auto& phone : phones) {
            phone->Action("Home");
            EXPECT_FALSE(phone->SessionEnded());
            EXPECT_NE(phone->Page<TMainMenu>(), nullptr);
        }
        for (auto& phone : phones) phone->Action("Logout");
        elsewhere.Action("Logout");
    }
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

    // Other test programs share the database's role, so the refused sign-in
    // is judged by this program's own count of session connections.
    const int held = connections.Held();
    TWebTestDriver late;
    SignIn(late, "nocrew");
    EXPECT_EQ(late.Alerts(), std::vector<std::string>{kSessionsBusy});
    ASSERT_NE(late.Page<TLoginForm>(), nullptr);
    EXPECT_EQ(UserSessionOf(late)->UserID, 0);
    EXPECT_EQ(late.Session()->AuthenticatedUserId, 0);
    EXPECT_FALSE(UserSessionOf(late)->FDConnection->Opened());
    EXPECT_EQ(connections.Held(), held);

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
