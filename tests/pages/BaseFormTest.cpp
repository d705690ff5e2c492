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

TDateTime At(int hour, int minute, int second) {
    return EncodeDate(2024, 3, 15) + EncodeTime(hour, minute, second, 0);
}

TEST(BaseForm, HomeReleasesEveryPageAndShowsANewMenu) {
    for (const char* word : {"Home", "homeButton"}) {
        SCOPED_TRACE(word);
        TWebTestDriver d;
        SignIn(d, "demo");
        auto* firstMenu = d.Page<TMainMenu>();
        ASSERT_NE(firstMenu, nullptr);
        d.Action("ActionFilter");
        ASSERT_NE(d.Page<TFilterForm>(), nullptr);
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
    EXPECT_EQ(d.Session()->Forms(), (std::vector<TIWAppForm*>{menu, filter}));
}

TEST(BaseForm, ShowFormsNamesEveryOpenPage) {
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("ActionFilter");
    auto* filter = d.Page<TFilterForm>();
    ASSERT_NE(filter, nullptr);
    filter->ShowForms();
    d.Action("none");  // a word nobody knows: the reply carries only the queued alerts
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"TMainMenu", "TFilterForm"}));
}

TEST(BaseForm, DebugTitlesShowTheClassName) {
    TWebTestDriver d;
    SignIn(d, "demo");
    UserSessionOf(d)->UseDebugTitles = true;
    d.Action("Home");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    EXPECT_EQ(d.Page<TMainMenu>()->PageTitle->Caption, "TMainMenu");
}

TEST(BaseForm, DeadlineOfTenMinutes) {
    TestClock clock(At(12, 0, 0));
    TWebTestDriver d;
    d.Open();
    ASSERT_NE(d.Page<TLoginForm>(), nullptr);
    ASSERT_EQ(UserSessionOf(d)->TimerInterval, 10);
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", UserSessionOf(d)->TimeoutAfterDateTime), "12:09:00.000");

    clock.Set(At(12, 9, 0));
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
    clock.Set(At(8, 9, 1));
    d.Timer("IWTimer1");
    EXPECT_TRUE(d.SessionEnded());
    EXPECT_EQ(d.RedirectUrl(), timeoutUrl);
}

TEST(BaseForm, DeadlineOfThirtyMinutesEndsAtTheFourthTick) {
    TestClock clock(At(12, 0, 0));
    TWebTestDriver d;
    SignIn(d, "slow");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    ASSERT_EQ(UserSessionOf(d)->TimerInterval, 30);
    EXPECT_EQ(FormatDateTime("hh:nn:ss", UserSessionOf(d)->TimeoutAfterDateTime), "12:29:00");

    // The timer ticks every 9 minutes; events within the page never move the deadline.
    for (int minute : {9, 18, 27}) {
        clock.Set(At(12, minute, 0));
        d.Timer("IWTimer1");
        EXPECT_FALSE(d.SessionEnded()) << minute;
    }
    clock.Set(At(12, 36, 0));
    d.Timer("IWTimer1");
    EXPECT_TRUE(d.SessionEnded());
}

TEST(BaseForm, OpeningAPageMovesTheDeadline) {
    TestClock clock(At(12, 0, 0));
    TWebTestDriver d;
    SignIn(d, "slow");
    clock.Set(At(12, 9, 0));
    d.Timer("IWTimer1");
    clock.Set(At(12, 18, 0));
    d.Action("Home");
    EXPECT_EQ(FormatDateTime("hh:nn:ss", UserSessionOf(d)->TimeoutAfterDateTime), "12:47:00");
    for (int minute : {27, 36, 45, 47}) {
        clock.Set(At(12, minute, 0));
        d.Timer("IWTimer1");
        EXPECT_FALSE(d.SessionEnded()) << minute;
    }
    clock.Set(At(12, 47, 1));
    d.Timer("IWTimer1");
    EXPECT_TRUE(d.SessionEnded());
}

TEST(BaseForm, RaiseErrorOnFailure) {
    struct Case {
        const char* name;
        std::string sql;
        std::string error;  // "" passes
    };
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
    d.Open();
    TIWUserSession* session = UserSessionOf(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
