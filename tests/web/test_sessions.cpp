// Sessions: cookies, tokens, timeouts, termination.
#include <chrono>
#include <regex>
#include <thread>

#include "platform/web/WebInternal.h"
#include "tests/web/FixturePages.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace ks::webtest {

namespace {

THttpRequest EventRequest(const std::string& pageId, const std::string& token, const std::string& word = "count") {
    THttpRequest request;
    request.Method = "POST";
    request.Path = "/$/event";
    request.Body = "ks_page=" + pageId + "&ks_token=" + token + "&ks_event=click&ks_sender=Action&Action=" + word;
    return request;
}

// The page's "hold" event running on a thread of its own, from the moment
// it holds its session until Release.
class HeldSession {
public:
    HeldSession(TMainPage* page, const THttpRequest& hold)
        : FPage(page), FThread([this, hold] { FReply = TWebDispatcher::Handle(hold); }) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!page->Holding && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    ~HeldSession() { Release(); }
    const THttpResponse& Release() {
        FPage->StopHolding = true;
        if (FThread.joinable()) FThread.join();
        return FReply;
    }

private:
    TMainPage* FPage;
    THttpResponse FReply;
    std::thread FThread;
};

}  // namespace

TEST_F(WebTest, SessionCookieIsRandomHttpOnlyAndStrict) {
    browser.Open();
    const std::string cookie = browser.LastResponse().Header("Set-Cookie");
    EXPECT_TRUE(std::regex_match(cookie, std::regex("KSSESSION=[0-9a-f]{32}; Path=/; HttpOnly; SameSite=Strict")))
        << cookie;
    EXPECT_EQ(dynamic_cast<TFixtureSession*>(browser.Session()->Data.get())->Note, "fresh");

    testing::TWebTestDriver other;
    other.Open();
    EXPECT_NE(other.Cookie(), browser.Cookie());
    EXPECT_EQ(TWebDispatcher::SessionCount(), 2u);

    THttpRequest secure;
    secure.Method = "GET";
    secure.Path = "/$/";
    secure.Https = true;
    EXPECT_THAT(TWebDispatcher::Handle(secure).Header("Set-Cookie"), HasSubstr("; Secure"));
}

TEST_F(WebTest, PageIdAndTokenAreRandomHexOfTheirOwn) {
    browser.Open();
    const std::string id = Main()->PageId(), token = Main()->Token();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{24}"))) << id;
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    EXPECT_EQ(token.find(id), std::string::npos);

    testing::TWebTestDriver other;
    other.Open();
    const auto* second = other.Session()->Forms().front();
    EXPECT_NE(second->PageId(), id);
    EXPECT_NE(second->Token(), token);
    // Both begin with the application's start id.
    EXPECT_EQ(second->PageId().substr(0, 8), id.substr(0, 8));
}

// A restart ends every session: a request from a page shown before it says
// so, and no new session starts behind the user's back.
TEST_F(WebTest, ARequestFromAPageShownBeforeARestartSaysTheServerRestarted) {
    browser.Open();
    const std::string pageId = Main()->PageId(), token = browser.PageToken();
    const std::string cookie = "KSSESSION=" + browser.Cookie();
    TWebDispatcher::Stop();
    TWebDispatcher::Start();

    THttpRequest event = EventRequest(pageId, token);
    event.Headers["cookie"] = cookie;
    THttpResponse reply = TWebDispatcher::Handle(event);
    EXPECT_THAT(reply.Body, HasSubstr("{&quot;alerts&quot;:[],&quot;terminate&quot;:&quot;The server was restarted, "
                                      "so you need to sign in again.&quot;}"));
    EXPECT_THAT(reply.Header("Set-Cookie"), HasSubstr("KSSESSION=; Path=/; Max-Age=0"));

    THttpRequest submit;
    submit.Method = "POST";
    submit.Path = "/$/";
    submit.Body = "ks_page=" + pageId + "&ks_token=" + token + "&SubmitBtn=Send";
    submit.Headers["cookie"] = cookie;
    reply = TWebDispatcher::Handle(submit);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_THAT(reply.Body, HasSubstr("<p id=\"ksTerminateMessage\">" + kServerRestarted + "</p>"));
    EXPECT_THAT(reply.Body, HasSubstr("Sign in again"));
    EXPECT_EQ(TWebDispatcher::SessionCount(), 0u);

    // A page of this start whose session expired is only loaded again.
    browser.Open();
    const std::string freshId = Main()->PageId(), freshToken = browser.PageToken();
    SetTestNow(IncMinute(Now(), 11));
    TWebDispatcher::SweepExpiredSessions();
    reply = browser.Request(EventRequest(freshId, freshToken));
    EXPECT_THAT(reply.Body, HasSubstr("{&quot;load&quot;:true}"));
}

TEST_F(WebTest, StaleOrForgedRequestsDoNothingAndReloadThePage) {
    browser.Open();
    const std::string pageId = Main()->PageId();

    // A wrong token: nothing runs, the browser is told to load the page.
    THttpResponse reply = browser.Request(EventRequest(pageId, std::string(32, '0')));
    EXPECT_THAT(reply.Body, HasSubstr("{&quot;load&quot;:true}"));
    EXPECT_EQ(Main()->Counter->Caption, "0");

    // A forged full submit without the token.
    THttpRequest submit;
    submit.Method = "POST";
    submit.Path = "/$/";
    submit.Body = "ks_page=" + pageId + "&SubmitBtn=Send&NameEdit=evil";
    reply = browser.Request(submit);
    EXPECT_EQ(reply.Status, 303);
    EXPECT_EQ(Main()->Greeting->Caption, "");

    // The token of a page that is no longer active (another tab).
    const std::string oldToken = browser.PageToken();
    browser.Action("next");
    reply = browser.Request(EventRequest(pageId, oldToken));
    EXPECT_THAT(reply.Body, HasSubstr("{&quot;load&quot;:true}"));
}

TEST_F(WebTest, UnknownSessionStartsAFreshOneOnTheMainForm) {
    THttpRequest event = EventRequest("x", "y");
    event.Headers["cookie"] = "KSSESSION=0123456789abcdef0123456789abcdef";
    EXPECT_THAT(TWebDispatcher::Handle(event).Body, HasSubstr("{&quot;load&quot;:true}"));
    EXPECT_EQ(TWebDispatcher::SessionCount(), 0u);

    THttpRequest page;
    page.Method = "GET";
    page.Path = "/";
    page.Headers["cookie"] = event.Headers["cookie"];
    const THttpResponse reply = TWebDispatcher::Handle(page);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_THAT(reply.Header("Set-Cookie"), HasSubstr("KSSESSION="));
    EXPECT_THAT(reply.Header("Set-Cookie"), ::testing::Not(HasSubstr("0123456789abcdef0123456789abcdef")));
    // Served at the root, the page resolves its addresses from "/$/".
    EXPECT_THAT(reply.Body, HasSubstr("<base href=\"$/\">"));
}

TEST_F(WebTest, RequestsOfOneSessionRunOneAtATime) {
    browser.Open();
    THttpRequest slow = EventRequest(Main()->PageId(), browser.PageToken(), "slow");
    slow.Headers["cookie"] = "KSSESSION=" + browser.Cookie();
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&slow] {
            for (int i = 0; i < 10; ++i) TWebDispatcher::Handle(slow);
        });
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(Main()->Count, 40);
    EXPECT_FALSE(Main()->Overlapped);
}

TEST_F(WebTest, ARequestThatWaitsPastTheBoundForItsSessionGetsTheBusyReply) {
    GServerController()->SessionLockWaitMs = 200;
    browser.Open();
    TMainPage* main = Main();
    THttpRequest hold = EventRequest(main->PageId(), browser.PageToken(), "hold");
    hold.Headers["cookie"] = "KSSESSION=" + browser.Cookie();
    HeldSession first(main, hold);
    ASSERT_TRUE(main->Holding);

    THttpRequest count = EventRequest(main->PageId(), browser.PageToken(), "count");
    count.Headers["cookie"] = hold.Headers["cookie"];
    const auto started = std::chrono::steady_clock::now();
    const THttpResponse busy = TWebDispatcher::Handle(count);
    const auto waited = std::chrono::steady_clock::now() - started;
    const THttpResponse held = first.Release();

    EXPECT_EQ(busy.Status, 503);
    EXPECT_EQ(busy.Header("Retry-After"), "5");
    EXPECT_EQ(busy.Body, "Your previous request is still running. Please try again in a moment.\n");
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(held.Status, 200);
    // The refused request did nothing; the session serves the next one.
    EXPECT_EQ(main->Count, 0);
    EXPECT_EQ(browser.Request(count).Status, 200);
    EXPECT_EQ(main->Count, 1);
}

TEST_F(WebTest, TheUsersOwnFilesAreServedWhileTheSessionIsBusy) {
    GServerController()->SessionLockWaitMs = 2000;
    WriteFile("files/reports/7/busy.pdf", "%PDF busy");
    browser.Open();
    browser.Session()->AuthenticatedUserId = 7;
    browser.Action("count");  // the session's user as its requests leave it
    THttpRequest hold = EventRequest(Main()->PageId(), browser.PageToken(), "hold");
    hold.Headers["cookie"] = "KSSESSION=" + browser.Cookie();
    HeldSession held(Main(), hold);
    ASSERT_TRUE(Main()->Holding);

    const auto started = std::chrono::steady_clock::now();
    const THttpResponse file = browser.Get("/files/reports/7/busy.pdf");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(file.Status, 200);
    EXPECT_EQ(file.Body, "%PDF busy");
    EXPECT_EQ(browser.Get("/files/reports/8/r.pdf").Status, 403);
}

TEST_F(WebTest, RenewedSessionIdKeepsTheStateAndRetiresTheOldId) {
    browser.Open();
    browser.Action("count");
    const std::string oldId = browser.Cookie();
    browser.Action("renew");
    EXPECT_NE(browser.Cookie(), oldId);
    EXPECT_EQ(TWebDispatcher::FindSession(oldId), nullptr);
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->Counter->Caption, "1");
}

TEST_F(WebTest, ARequestQueuedWithTheOldIdDoesNotReachTheRenewedSession) {
    browser.Open();
    const std::string oldId = browser.Cookie();
    TMainPage* main = Main();
    THttpRequest page;
    page.Method = "GET";
    page.Path = "/$/";
    page.Headers["cookie"] = "KSSESSION=" + oldId;
    THttpResponse queued;
    std::thread other([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!main->Renewing && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        queued = TWebDispatcher::Handle(page);
    });
    browser.Action("renewSlow");
    other.join();
    ASSERT_TRUE(main->Renewing);
    EXPECT_NE(browser.Cookie(), oldId);
    EXPECT_THAT(queued.Header("Set-Cookie"), HasSubstr("KSSESSION="));
    EXPECT_THAT(queued.Header("Set-Cookie"), ::testing::Not(HasSubstr(browser.Cookie())));
    EXPECT_EQ(TWebDispatcher::SessionCount(), 2u);
}

TEST_F(WebTest, IdleSessionsExpireAndTheirPagesAreDestroyed) {
    const TDateTime start = EncodeDate(2024, 3, 15) + EncodeTime(12, 0, 0, 0);
    SetTestNow(start);
    browser.Open();
    SetTestNow(IncMinute(start, 10));
    TWebDispatcher::SweepExpiredSessions();
    EXPECT_FALSE(browser.SessionEnded());

    SetTestNow(IncSecond(IncMinute(start, 10), 1));
    TWebDispatcher::SweepExpiredSessions();
    EXPECT_TRUE(browser.SessionEnded());
    EXPECT_THAT(EventLog(), ElementsAre("show main", "destroy main"));

    // The next page request starts over.
    browser.RenderedPage();
    EXPECT_FALSE(browser.SessionEnded());
}

TEST_F(WebTest, ExpiredSessionIsNotUsedEvenBeforeTheSweep) {
    const TDateTime start = EncodeDate(2024, 3, 15);
    SetTestNow(start);
    browser.Open();
    const std::string oldId = browser.Cookie();
    SetTestNow(IncMinute(start, 11));
    browser.RenderedPage();
    EXPECT_NE(browser.Cookie(), oldId);
    EXPECT_EQ(TWebDispatcher::SessionCount(), 1u);
}

TEST_F(WebTest, TerminateShowsTheMessageAndEndsTheSession) {
    browser.Open();
    browser.Action("terminate");
    EXPECT_EQ(browser.TerminateMessage(), "Bye\nfor now");
    EXPECT_TRUE(browser.SessionEnded());
    EXPECT_THAT(browser.LastResponse().Header("Set-Cookie"), HasSubstr("Max-Age=0"));
    EXPECT_THAT(EventLog(), ElementsAre("show main", "destroy main"));

    // Ended by a full submit of a browser without the runtime, the browser
    // shows the message as a page.
    browser.Open();
    browser.RunsRuntime = false;
    Main()->SubmitBtn->OnClick = [](TObject*) { WebApplication()->Terminate("Done <here>"); };
    browser.Click("SubmitBtn");
    EXPECT_EQ(browser.TerminateMessage(), "Done <here>");
    EXPECT_THAT(browser.LastResponse().Body, HasSubstr("Done &lt;here&gt;"));
}

TEST_F(WebTest, TerminateAndRedirectSendsTheBrowserAway) {
    browser.Open();
    browser.Action("redirect");
    EXPECT_EQ(browser.RedirectUrl(), "https://example.com/timeout");
    EXPECT_TRUE(browser.SessionEnded());

    browser.Open();
    browser.RunsRuntime = false;
    Main()->SubmitBtn->OnClick = [](TObject*) { WebApplication()->TerminateAndRedirect("https://example.com/x"); };
    browser.Click("SubmitBtn");
    EXPECT_EQ(browser.LastResponse().Status, 303);
    EXPECT_EQ(browser.RedirectUrl(), "https://example.com/x");
}

}  // namespace ks::webtest

namespace ks::webtest {

TEST_F(WebTest, EveryReplyForbidsFramingAndSniffing) {
    browser.Open();
    const THttpResponse page = browser.LastResponse();
    for (const THttpResponse& reply : {page, browser.Get("/elsewhere"),
                                       browser.Request(EventRequest(Main()->PageId(), browser.PageToken()))}) {
        SCOPED_TRACE(reply.Status);
        EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY");
        EXPECT_EQ(reply.Header("Content-Security-Policy"), "frame-ancestors 'none'");
    }
    // A content file may be framed by the application's own pages only.
    WriteFile("files/document.html", "<p>document</p>");
    const THttpResponse file = browser.Get("/files/document.html");
    EXPECT_EQ(file.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(file.Header("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(file.Header("Content-Security-Policy"), "frame-ancestors 'self'");
}

// A post from a page of another site is refused before it reaches the
// session: its Origin must match the request's own scheme, host and port,
// as the request came, or as a proxy the host trusts forwards them (the
// host passes forwarded headers from such a proxy only).
TEST_F(WebTest, PostsFromAnotherOriginAreRefused) {
    browser.Open();
    struct Case {
        const char* origin;  // nullptr: none sent
        bool https;
        const char* forwardedHost;
        const char* forwardedProto;
        int status;
    };
    for (const Case& c : {
             Case{nullptr, false, nullptr, nullptr, 200},
             Case{"http://app.example:1621", false, nullptr, nullptr, 200},
             Case{"http://APP.example:1621", false, nullptr, nullptr, 200},
             Case{"https://app.example:1621", false, nullptr, nullptr, 403},  // another scheme
             Case{"https://app.example:1621", true, nullptr, nullptr, 200},
             Case{"http://app.example:1622", false, nullptr, nullptr, 403},  // another port
             Case{"http://app.example", false, nullptr, nullptr, 403},       // port 80
             Case{"http://evil.example:1621", false, nullptr, nullptr, 403},
             Case{"http://app.example.evil:1621", false, nullptr, nullptr, 403},
             Case{"null", false, nullptr, nullptr, 403},
             Case{"app.example:1621", false, nullptr, nullptr, 403},
             // Behind a proxy that ends TLS.
             Case{"https://mobile.example", false, "mobile.example", "https", 200},
             Case{"https://mobile.example:443", false, "mobile.example", "https", 200},
             Case{"https://mobile.example", false, "mobile.example:443", "https", 200},
             Case{"https://mobile.example:8443", false, "mobile.example:8443", "https", 200},
             Case{"https://mobile.example", false, "mobile.example", nullptr, 403},
             Case{"http://mobile.example", false, "mobile.example", "https", 403},
             Case{"https://mobile.example:8443", false, "mobile.example", "https", 403},
             Case{"https://app.example:1621", false, "mobile.example", "https", 403},
             // Each proxy on the way may add its element; the last is the one in front.
             Case{"https://mobile.example", false, "evil.example, mobile.example", "http, https", 200},
             Case{"https://evil.example", false, "evil.example, mobile.example", "https", 403},
         }) {
        SCOPED_TRACE(std::string(c.origin ? c.origin : "(none)") + " via " +
                     (c.forwardedHost ? c.forwardedHost : "app.example:1621"));
        THttpRequest event = EventRequest(Main()->PageId(), browser.PageToken(), "count");
        event.Headers["host"] = "app.example:1621";
        event.Https = c.https;
        if (c.origin) event.Headers["origin"] = c.origin;
        if (c.forwardedHost) event.Headers["x-forwarded-host"] = c.forwardedHost;
        if (c.forwardedProto) event.Headers["x-forwarded-proto"] = c.forwardedProto;
        const int before = Main()->Count;
        EXPECT_EQ(browser.Request(event).Status, c.status);
        EXPECT_EQ(Main()->Count, before + (c.status == 200 ? 1 : 0));
    }
}

// The refusal is a page a phone shows readably, which tells the
// administrator of a proxy that the host does not trust what to set.
TEST_F(WebTest, ARefusedPostIsAPageThatTellsWhatToSet) {
    browser.Open();
    THttpRequest event = EventRequest(Main()->PageId(), browser.PageToken(), "count");
    event.Headers["host"] = "127.0.0.1:1621";
    event.Headers["origin"] = "https://mobile.example";
    const THttpResponse refused = browser.Request(event);
    EXPECT_EQ(refused.Status, 403);
    EXPECT_EQ(refused.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(refused.Header("X-KS-Refused"), "origin");
    EXPECT_THAT(refused.Body, HasSubstr("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"));
    EXPECT_THAT(refused.Body, HasSubstr("<title>Forbidden</title>"));
    EXPECT_THAT(refused.Body, HasSubstr("<code>--trusted-proxies</code>"));
}

// The address the browser used is the application's path on the server it
// reached: never a host taken from the request, and never a prefix that
// would name another host.
TEST(ApplicationAddressTest, IsThePathPrefixOnTheServerTheBrowserUsed) {
    const struct {
        const char* host;
        const char* forwardedPrefix;
        const char* address;
    } cases[] = {
        {"127.0.0.1:1621", "", "/"},
        {"mobile.example.com", "/kestrane", "/kestrane/"},
        {"evil.example", "", "/"},
        {"mobile.example.com", "/a/b/", "/a/b/"},
        {"mobile.example.com", "//evil.example/x", "/"},
        {"mobile.example.com", "/a//b", "/"},
        {"mobile.example.com", "/../x", "/"},
    };
    for (const auto& c : cases) {
        THttpRequest request;
        request.Headers["host"] = c.host;
        request.Headers["x-forwarded-prefix"] = c.forwardedPrefix;
        EXPECT_EQ(ApplicationAddress(web::RequestInfoOf(request)), c.address) << c.host << " " << c.forwardedPrefix;
    }
}

// Before sign-in a session may post what signing in needs; the host asks
// before it reads a body.
TEST_F(WebTest, BodiesBeforeSignInAreSmall) {
    constexpr size_t kVisitor = 64 * 1024, kForm = 4 * 1024 * 1024;
    EXPECT_EQ(TWebDispatcher::MaxBodyBytes("/$/", ""), kVisitor);
    EXPECT_EQ(TWebDispatcher::MaxBodyBytes("/$/", "KSSESSION=unknown"), kVisitor);
    browser.Open();
    const std::string cookie = "other=1; KSSESSION=" + browser.Cookie();
    for (const char* path : {"/$/", "/$/event", "/$/upload"})
        EXPECT_EQ(TWebDispatcher::MaxBodyBytes(path, cookie), kVisitor) << path;
    browser.Session()->AuthenticatedUserId = 7;
    browser.Action("count");  // the session's user as its requests leave it
    EXPECT_EQ(TWebDispatcher::MaxBodyBytes("/$/", cookie), kForm);
    EXPECT_EQ(TWebDispatcher::MaxBodyBytes("/$/event", cookie), kForm);
    EXPECT_EQ(TWebDispatcher::MaxBodyBytes("/$/upload", cookie), GServerController()->MaxUploadSize);
}

// The host bounds one user's bodies across its sessions and keeps readers
// for signed-in users: it learns a session's user by company and id, as ids
// are a company's own.
TEST_F(WebTest, TheHostLearnsTheUserOfASessionWithItsCompany) {
    EXPECT_EQ(TWebDispatcher::SessionUser(""), "");
    EXPECT_EQ(TWebDispatcher::SessionUser("KSSESSION=unknown"), "");
    browser.Open();
    const std::string cookie = "other=1; KSSESSION=" + browser.Cookie();
    EXPECT_EQ(TWebDispatcher::SessionUser(cookie), "");
    for (const int company : {1, 2}) {
        browser.Session()->AuthenticatedUserId = 7;
        browser.Session()->AuthenticatedCompany = company;
        browser.Action("count");  // the session's user as its requests leave it
        EXPECT_EQ(TWebDispatcher::SessionUser(cookie), std::to_string(company) + ":7");
    }
}

}  // namespace ks::webtest

namespace ks::webtest {

// One user's sessions past the bound end, least recently used first: one
// that runs no request at once, one that runs a request as that request
// ends; either shows the ended session on its next request.
TEST_F(WebTest, SessionsOfOneUserPastTheBoundEndLeastRecentlyUsedFirst) {
    constexpr int kUser = 7;
    // Ends what the bound needs, however recently used (-1: refused).
    auto bound = [](TIWApplication& app) {
        size_t ended = 0;
        return TWebDispatcher::BoundUserSessions(app, 0, kUser, 2, 0, &ended) ? static_cast<int>(ended) : -1;
    };
    SetTestNow(Now());
    testing::TWebTestDriver second, third, otherUser;
    auto signIn = [](testing::TWebTestDriver& d, int user) {
        SetTestNow(IncSecond(Now(), 1));
        d.Open();
        d.Session()->AuthenticatedUserId = user;
        d.Action("count");  // the session's user as its requests leave it
    };
    signIn(browser, kUser);
    signIn(second, kUser);
    signIn(otherUser, kUser + 1);
    signIn(third, 0);
    auto* firstData = dynamic_cast<TFixtureSession*>(browser.Session()->Data.get());
    ASSERT_NE(firstData, nullptr);

    // The least recently used one runs a request while it is ended.
    THttpRequest hold = EventRequest(Main()->PageId(), browser.PageToken(), "hold");
    hold.Headers["cookie"] = "KSSESSION=" + browser.Cookie();
    {
        HeldSession held(Main(), hold);
        ASSERT_TRUE(Main()->Holding);
        SetTestNow(IncSecond(Now(), 1));
        second.Action("count");
        EXPECT_EQ(bound(*third.Session()), 1);
        EXPECT_FALSE(second.Session()->Terminated());
        EXPECT_FALSE(browser.Session()->Terminated());
        EXPECT_EQ(held.Release().Status, 200);
    }
    ASSERT_NE(browser.Session(), nullptr);
    EXPECT_TRUE(browser.Session()->Terminated());
    EXPECT_EQ(browser.Session()->AuthenticatedUserId, 0);
    EXPECT_THAT(browser.RenderedPage(), HasSubstr("Your session has ended."));
    EXPECT_TRUE(browser.SessionEnded());

    // Now the second, which runs none: at once, and its next event is told.
    third.Session()->AuthenticatedUserId = kUser;  // signed in as the user
    SetTestNow(IncSecond(Now(), 1));
    third.Action("count");
    testing::TWebTestDriver fourth;
    signIn(fourth, 0);
    EXPECT_EQ(bound(*fourth.Session()), 1);
    EXPECT_TRUE(second.Session()->Terminated());
    second.Action("count");
    EXPECT_EQ(second.TerminateMessage(), "Your session has ended.");
    EXPECT_TRUE(second.SessionEnded());

    // The other user's session and those within the bound go on.
    for (testing::TWebTestDriver* d : {&third, &fourth, &otherUser}) {
        d->Action("count");
        EXPECT_FALSE(d->SessionEnded());
        EXPECT_TRUE(d->Alerts().empty());
    }
    EXPECT_EQ(bound(*fourth.Session()), 0);
    ClearTestNow();
}

// Past the bound only a session unused for the given minutes is ended, and
// a request its page makes on its own (a timer) is no use; while every one
// is in use the sign-in is refused and ends none. A user is a user id of a
// company.
TEST_F(WebTest, SessionsOfOneUserInUseAreNeverEnded) {
    constexpr int kCompany = 3, kUser = 7, kIdleMinutes = 10;
    const TDateTime start = Now();
    auto at = [start](int minutes) { SetTestNow(IncMinute(start, minutes)); };
    auto signIn = [](testing::TWebTestDriver& d, int company) {
        d.Open();
        d.Session()->AuthenticatedCompany = company;
        d.Session()->AuthenticatedUserId = kUser;
        d.Action("count");  // the session's user as its requests leave it
    };
    auto bound = [](testing::TWebTestDriver& d, int company) {
        size_t ended = 0;
        return TWebDispatcher::BoundUserSessions(*d.Session(), company, kUser, 1, kIdleMinutes, &ended)
                   ? static_cast<int>(ended)
                   : -1;
    };
    at(0);
    signIn(browser, kCompany);
    browser.Action("makeTimer");
    testing::TWebTestDriver otherCompany, late;
    signIn(otherCompany, kCompany + 1);
    late.Open();

    at(9);
    EXPECT_EQ(bound(late, kCompany), -1);
    EXPECT_FALSE(browser.Session()->Terminated());
    EXPECT_EQ(TWebDispatcher::SessionUser("KSSESSION=" + late.Cookie()), "");
    // Kept alive by its page's timer, and still unused since the start.
    browser.Timer("RunTimer");
    EXPECT_FALSE(browser.SessionEnded());

    at(12);
    EXPECT_EQ(bound(late, kCompany), 1);
    EXPECT_TRUE(browser.Session()->Terminated());
    // The same user id of another company is another user.
    EXPECT_FALSE(otherCompany.Session()->Terminated());
    ClearTestNow();
}

}  // namespace ks::webtest
