// The base page: the shared action words, the session deadline, the result
// check of database calls and the text encoding.
#include <gtest/gtest.h>

#include "core/FilterFormU.h"
#include "core/KSBaseFormU.h"
#include "core/LoginFormU.h"
#include "core/MainMenuU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Puts every clock reading on one fixed day, so tests give only the time of day and hh:nn:ss
// formats show exactly those numbers.
TDateTime At(int hour, int minute, int second) {
    return EncodeDate(2024, 3, 15) + EncodeTime(hour, minute, second, 0);
}

TEST(BaseForm, HomeReleasesEveryPageAndShowsANewMenu) {
    // Both action words must give the same result, so each runs on its own fresh driver and
    // sign-in, and SCOPED_TRACE names the word in any failure.
    for (const char* word : {"Home", "homeButton"}) {
        SCOPED_TRACE(word);
        TWebTestDriver d;
        SignIn(d, "demo");
        auto* firstMenu = d.Page<TMainMenu>();
        ASSERT_NE(firstMenu, nullptr);
        d.Action("ActionFilter");
        ASSERT_NE(d.Page<TFilterForm>(), nullptr);
        // Two pages are open before the word, so the count of one afterwards shows that both were
        // released, not just the top one.
        ASSERT_EQ(d.Session()->Forms().size(), 2u);

        d.Action(word);
        auto* menu = d.Page<TMainMenu>();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(d.Session()->Forms().size(), 1u);
        EXPECT_EQ(d.Session()->Forms()[0], menu);
        EXPECT_EQ(menu->PageTitle->Caption, "Main Menu");
    }
}

TEST(BaseForm, ActionFilterShowsTheFilterOverThePage) {
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* menu = d.Page<TMainMenu>();
    ASSERT_NE(menu, nullptr);
    d.Action("ActionFilter");
    auto* filter = d.Page<TFilterForm>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->PageTitle->Caption, "Filter");
    // The session keeps its pages in opening order, so the filter follows the menu it was opened
    // over.
    EXPECT_EQ(d.Session()->Forms(), (std::vector<TIWAppForm*>{menu, filter}));
}

TEST(BaseForm, ShowFormsNamesEveryOpenPage) {
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("ActionFilter");
    auto* filter = d.Page<TFilterForm>();
    ASSERT_NE(filter, nullptr);
    // ShowForms only queues its alerts, one class name per open page in Forms() order; they reach
    // the driver with the next reply.
    filter->ShowForms();
    d.Action("none");  // a word nobody knows: the reply carries only the queued alerts
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"TMainMenu", "TFilterForm"}));
}

TEST(BaseForm, DebugTitlesShowTheClassName) {
    TWebTestDriver d;
    SignIn(d, "demo");
    // The flag is set after sign-in, and Home then shows a menu whose title is its class name
    // instead of "Main Menu".
    UserSessionOf(d)->UseDebugTitles = true;
    d.Action("Home");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_EQ(d.Page<TMainMenu>()->PageTitle->Caption, "TMainMenu");
}

TEST(BaseForm, DeadlineOfTenMinutes) {
    // The session reads its time from this clock, and later clock.Set calls move it without any
    // request being made.
    TestClock clock(At(12, 0, 0));
    TWebTestDriver d;
    d.Open();
    ASSERT_NE(d.Page<TLoginForm>(), nullptr);
    ASSERT_EQ(UserSessionOf(d)->TimerInterval, 10);
    // With TimerInterval 10 the deadline is nine minutes after the last request: 12:00:00 plus 9
    // minutes gives 12:09:00.000.
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", UserSessionOf(d)->TimeoutAfterDateTime), "12:09:00.000");

    clock.Set(At(12, 9, 0));
    // A tick exactly at the deadline keeps the session, and only a tick one second past it ends
    // it.
    d.Timer("IWTimer1");
    EXPECT_FALSE(d.SessionEnded());

    clock.Set(At(12, 9, 1));
    d.Timer("IWTimer1");
    EXPECT_TRUE(d.SessionEnded());
}

TEST(BaseForm, DeadlineEndsAtTheSessionsTimeoutAddress) {
    TestClock clock(At(8, 0, 0));
    TWebTestDriver d;
    SignIn(d, "demo");
    // No TIMEOUTURL: the application's own page where the browser reached it.
    const std::string timeoutUrl = "/files/timeout.html";
    // Sign-in at 8:00:00 plus nine minutes puts the deadline at 8:09:00, so this tick is one
    // second past it.
    clock.Set(At(8, 9, 1));
    d.Timer("IWTimer1");
    EXPECT_TRUE(d.SessionEnded());
    EXPECT_EQ(d.RedirectUrl(), timeoutUrl);
}

// The deadline counts from the user's last request; the page's own ticks
// are no use of the session.
TEST(BaseForm, APageWorkedOnPastTheTimeOutStaysAndEndsOnceLeftAlone) {
    TestClock clock(At(12, 0, 0));
    TWebTestDriver d;
    SignIn(d, "demo");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    ASSERT_EQ(UserSessionOf(d)->TimerInterval, 10);
    d.Action("ActionFilter");
    ASSERT_NE(d.Page<TFilterForm>(), nullptr);

    // Twenty-four minutes on one page, a request every three of them.
    for (int minute = 3; minute <= 24; minute += 3) {
        // Each request at minute m moves the deadline to m plus nine, so the tick fifty seconds
        // later finds it well ahead.
        clock.Set(At(12, minute, 0));
        d.Action("none");
        clock.Set(At(12, minute, 50));
        d.Timer("IWTimer1");
        ASSERT_FALSE(d.SessionEnded()) << minute;
    }
    // This matches the last request at 12:24:00, not the last tick at 12:24:50, so ticks do not
    // move the deadline.
    EXPECT_EQ(FormatDateTime("hh:nn:ss", UserSessionOf(d)->TimeoutAfterDateTime), "12:33:00");

    // Left alone: the ticks keep nothing, the minute before the end offers
    // to stay, and the end comes at the time-out.
    for (int minute : {26, 29, 31}) {
        // At 26, 29 and 31 minutes the 12:33 deadline is more than a minute away, so the tick
        // returns no script.
        clock.Set(At(12, minute, 0));
        d.Timer("IWTimer1");
        ASSERT_FALSE(d.SessionEnded()) << minute;
        EXPECT_EQ(d.Script(), "") << minute;
    }
    // 12:32:00 is exactly one minute before the 12:33:00 deadline, the first tick that gets the
    // offer.
    clock.Set(At(12, 32, 0));
    d.Timer("IWTimer1");
    EXPECT_EQ(d.Script(), "offerStaySignedIn('Stay signed in', 'StaySignedIn');");
    clock.Set(At(12, 33, 0));
    d.Timer("IWTimer1");
    EXPECT_FALSE(d.SessionEnded());
    clock.Set(At(12, 33, 1));
    d.Timer("IWTimer1");
    EXPECT_TRUE(d.SessionEnded());
    EXPECT_EQ(d.RedirectUrl(), "/files/timeout.html");
}

TEST(BaseForm, StaySignedInMovesTheDeadline) {
    TestClock clock(At(12, 0, 0));
    TWebTestDriver d;
    SignIn(d, "slow");
    // With TimerInterval 30 the deadline starts at 12:29:00, so the offer is due at 12:28:00.
    ASSERT_EQ(UserSessionOf(d)->TimerInterval, 30);
    auto* timer = d.ControlAs<TIWTimer>("IWTimer1");
    ASSERT_NE(timer, nullptr);
    // The browser's timer ticks at most every 9 minutes, then where the offer is due.
    EXPECT_EQ(timer->Interval, 540000);
    for (int minute : {9, 18, 27}) {
        clock.Set(At(12, minute, 0));
        d.Timer("IWTimer1");
        ASSERT_FALSE(d.SessionEnded()) << minute;
    }
    // After the 12:27 tick the offer is one minute away, so the interval shrinks to 60000 ms and
    // the next tick lands on 12:28:00.
    EXPECT_EQ(timer->Interval, 60000);
    clock.Set(At(12, 28, 0));
    d.Timer("IWTimer1");
    EXPECT_EQ(d.Script(), "offerStaySignedIn('Stay signed in', 'StaySignedIn');");
    // 61000 ms puts the next tick at 12:29:01, one second past the old deadline.
    EXPECT_EQ(timer->Interval, 61000);

    clock.Set(At(12, 28, 30));
    // The answer counts as use of the session: 12:28:30 plus 29 minutes gives 12:57:30.
    d.Callback("StaySignedIn");
    EXPECT_FALSE(d.SessionEnded());
    EXPECT_EQ(FormatDateTime("hh:nn:ss", UserSessionOf(d)->TimeoutAfterDateTime), "12:57:30");
    // The ticks the browser makes from then on.
    const int seconds[] = {29 * 60 + 1, 38 * 60 + 1, 47 * 60 + 1, 56 * 60 + 1, 56 * 60 + 30, 57 * 60 + 30};
    // 12:29:01 is the 61-second tick, and each of the next three comes nine minutes later.
    // 12:56:30 is the new offer minute, and 12:57:30 is the deadline itself, which still keeps the
    // session.
    for (int second : seconds) {
        clock.Set(IncSecond(At(12, 0, 0), second));
        d.Timer("IWTimer1");
        ASSERT_FALSE(d.SessionEnded()) << second;
    }
    clock.Set(At(12, 57, 31));
    d.Timer("IWTimer1");
    EXPECT_TRUE(d.SessionEnded());
}

// A request of the user's within the last minute takes the offer back at
// the next tick.
TEST(BaseForm, AnyRequestWithdrawsTheOffer) {
    TestClock clock(At(12, 0, 0));
    TWebTestDriver d;
    SignIn(d, "demo");
    // 12:08:10 falls within the minute before the 12:09:00 deadline, so this tick gets the offer.
    clock.Set(At(12, 8, 10));
    d.Timer("IWTimer1");
    ASSERT_EQ(d.Script(), "offerStaySignedIn('Stay signed in', 'StaySignedIn');");
    clock.Set(At(12, 8, 40));
    // This request moves the deadline to 12:17:40, so at 12:09:01 the session is alive and the
    // offer is no longer due.
    d.Action("none");
    clock.Set(At(12, 9, 1));
    d.Timer("IWTimer1");
    EXPECT_FALSE(d.SessionEnded());
    EXPECT_EQ(d.Script(), "withdrawStaySignedIn();");
}

// An upload still arriving on a slow line is use of the session.
TEST(BaseForm, AnUploadStillArrivingMovesTheDeadline) {
    TestClock clock(At(12, 0, 0));
    TWebTestDriver d;
    SignIn(d, "demo");
    clock.Set(At(12, 8, 30));
    // The argument is a cookie naming the session, and no request completes here. Noting it at
    // 12:08:30 moves the deadline to 12:17:30, so the tick at 12:09:01 passes and the one at
    // 12:17:31 ends the session.
    TWebDispatcher::NoteBodyArriving(kSessionCookie + "=" + d.Cookie());
    clock.Set(At(12, 9, 1));
    d.Timer("IWTimer1");
    EXPECT_FALSE(d.SessionEnded());
    clock.Set(At(12, 17, 31));
    d.Timer("IWTimer1");
    EXPECT_TRUE(d.SessionEnded());
}

TEST(BaseForm, RaiseErrorOnFailure) {
    struct Case {
        const char* name;
        std::string sql;
        std::string error;  // "" passes
    };
    // The cases trace the rule. Only the first row is read. A null ResultStatus stops the check
    // even with a negative code. A negative status fails, and so does a zero status with a
    // negative code. Without a status column, a negative ResultCode fails. Positive values and
    // 64-bit values pass, and so do an empty result or a row with neither column. Each failure
    // carries ResultMessage as its text.
    const Case cases[] = {
        {"null status ends the check", R"(SELECT NULL::int AS "ResultStatus", -1 AS "ResultCode", 'x' AS "ResultMessage")", ""},
        {"negative code without status", R"(SELECT -2 AS "ResultCode", 'code failed' AS "ResultMessage")", "code failed"},
        {"zero status, negative code", R"(SELECT 0 AS "ResultStatus", -1 AS "ResultCode", 'bad' AS "ResultMessage")", "bad"},
        {"negative status", R"(SELECT -5 AS "ResultStatus", 'status failed' AS "ResultMessage")", "status failed"},
        {"a new id passes", R"(SELECT 57 AS "ResultStatus", '' AS "ResultMessage")", ""},
        {"a new id beyond 32 bits passes", R"(SELECT 5000000000::int8 AS "ResultStatus", '' AS "ResultMessage")", ""},
        {"a status below 32 bits fails", R"(SELECT -5000000000::int8 AS "ResultStatus", 'big' AS "ResultMessage")", "big"},
        {"a code below 32 bits fails", R"(SELECT -5000000000::int8 AS "ResultCode", 'big code' AS "ResultMessage")", "big code"},
        {"no row passes", R"(SELECT -1 AS "ResultStatus", 'm' AS "ResultMessage" WHERE false)", ""},
        {"neither column", R"(SELECT 1 AS other)", ""},
        {"null code passes", R"(SELECT NULL::int AS "ResultCode", 'm' AS "ResultMessage")", ""},
        {"only the first row counts", R"(SELECT * FROM (VALUES (1, 'a'), (-1, 'b')) v ("ResultStatus", "ResultMessage"))", ""},
    };
    TWebTestDriver d;
    // Opening the login page is enough, since its session runs the queries without signing in.
    d.Open();
    TIWUserSession* session = UserSessionOf(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs through the session, so RaiseErrorOnFailure sees the column types the
        // query actually returns.
        std::unique_ptr<TClientDataSet> result = session->ExecuteQuery(TSQLParams(0), c.sql);
        if (c.error.empty()) {
            EXPECT_NO_THROW(TKSBaseForm::RaiseErrorOnFailure(*result));
        } else {
            try {
                TKSBaseForm::RaiseErrorOnFailure(*result);
                ADD_FAILURE() << "no exception";
            } catch (const EKSMobileException& e) {
                EXPECT_EQ(e.Message(), c.error);
            }
        }
    }
    // A failure without a message column raises the missing field, not the page error.
    std::unique_ptr<TClientDataSet> noMessage = session->ExecuteQuery(TSQLParams(0), R"(SELECT -1 AS "ResultStatus")");
    EXPECT_THROW(TKSBaseForm::RaiseErrorOnFailure(*noMessage), EDatabaseError);
}

TEST(BaseForm, EncodeString) {
    // EncodeString trims spaces, tabs, CR and LF from both ends only. Inner line breaks and single
    // or doubled quotes stay as they are, and blank or empty input gives an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"  It's\r\n", "It's"},
        {"O'Brien's ''x''", "O'Brien's ''x''"},
        {"line one\r\nline two\r\n\r\n", "line one\r\nline two"},
        {"\t text \n", "text"},
        {" \r\n ", ""},
        {"", ""},
        {"a\nb", "a\nb"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(TKSBaseForm::EncodeString(input), expected) << input;
}

}  // namespace
}  // namespace ks
