// Every request of a page is applied once: its number, the reply kept for
// a request sent again after its reply was lost, stale and out-of-order
// numbers, and uploads sent again.
#include <filesystem>
#include <functional>

#include "tests/web/FixturePages.h"

using ::testing::ElementsAre;

namespace ks::webtest {

namespace {

namespace fs = std::filesystem;

// What the session holds of what its requests did.
std::string Held(testing::TWebTestDriver& browser) {
    // Any request applied twice changes this string: it holds each main page's counters, the
    // active form's title and the event log.
    std::string held;
    // Without a session, only the event log is listed.
    if (TIWApplication* app = browser.Session()) {
        for (TIWAppForm* form : app->Forms())
            if (auto* main = dynamic_cast<TMainPage*>(form))
                held += "count " + std::to_string(main->Count) + ", clicks " + std::to_string(main->Clicks) +
                        ", uploads " + std::to_string(main->Uploaded.size()) + "; ";
        held += "active " + app->ActiveForm()->Title;
    }
    for (const std::string& entry : EventLog()) held += "; " + entry;
    return held;
}

std::string Headers(const THttpResponse& response) {
    std::string text;
    // The headers become "name: value" lines, so two replies' headers compare as one string.
    for (const auto& [name, value] : response.Headers) text += name + ": " + value + "\n";
    return text;
}

struct TRepeatCase {
    const char* Name;
    std::function<void(testing::TWebTestDriver&)> Send;
};

std::ostream& operator<<(std::ostream& out, const TRepeatCase& c) { return out << c.Name; }

// Each TRepeatCase sends one kind of page request, and its Name labels the test.
class RequestSentAgain : public WebTest, public ::testing::WithParamInterface<TRepeatCase> {};

}  // namespace

TEST_P(RequestSentAgain, IsAnsweredWithItsFirstReplyAndAppliesNothing) {
    WriteFile("files/uploads/.keep", "");
    browser.Open();
    Main()->UploadFolder = ContentPath() + "files/uploads";
    const std::string before = Held(browser);

    // With LoseReply the request is applied, but the driver acts as if its reply never came;
    // PageRequestReply still gives the reply that was produced.
    browser.LoseReply = true;
    GetParam().Send(browser);
    const THttpResponse lost = browser.PageRequestReply();
    const std::string applied = Held(browser);
    // The request must have changed something, or an unchanged Held after the repeat would prove
    // nothing.
    ASSERT_NE(applied, before);

    // Resend repeats the same request with the same number. It must get the kept reply back
    // unchanged in status, headers and body, while applying nothing.
    browser.Resend();
    const THttpResponse& again = browser.PageRequestReply();
    EXPECT_EQ(Held(browser), applied);
    EXPECT_EQ(again.Status, lost.Status);
    EXPECT_EQ(Headers(again), Headers(lost));
    EXPECT_EQ(again.Body, lost.Body);
    // X-KS-Seq echoes the number the browser sent.
    EXPECT_EQ(again.Header("X-KS-Seq"), std::to_string(browser.LastSeqSent()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RequestSentAgain,
    ::testing::Values(TRepeatCase{"event", [](testing::TWebTestDriver& b) { b.Action("count"); }},
                      TRepeatCase{"pageChange", [](testing::TWebTestDriver& b) { b.Action("next"); }},
                      TRepeatCase{"button", [](testing::TWebTestDriver& b) { b.Click("SubmitBtn"); }},
                      TRepeatCase{"buttonWithoutRuntime",
                                  [](testing::TWebTestDriver& b) {
                                      // RunsRuntime off makes the driver post the button without
                                      // the runtime.
                                      b.RunsRuntime = false;
                                      b.Click("SubmitBtn");
                                  }},
                      TRepeatCase{"upload",
                                  [](testing::TWebTestDriver& b) { b.Upload("Uploader", {{"a.jpg", "jpeg"}}); }}),
    [](const ::testing::TestParamInfo<TRepeatCase>& info) { return std::string(info.param.Name); });

TEST_F(WebTest, TheKeptReplyIsTheApplicationsNotTheCompressedOne) {
    browser.Open();
    // With gzip accepted, the reply is compressed on the way out.
    browser.Headers["accept-encoding"] = "gzip";
    browser.LoseReply = true;
    browser.Action("next");
    ASSERT_EQ(browser.LastResponse().Header("Content-Encoding"), "gzip");

    // The same request from a browser that takes no compression.
    browser.Headers.erase("accept-encoding");
    browser.Resend();
    // The resent reply comes back uncompressed, so what was kept is the reply before compression.
    EXPECT_EQ(browser.LastResponse().Header("Content-Encoding"), "");
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Page"), "1");
    EXPECT_NE(browser.LastResponse().Body.find("<title>Second</title>"), std::string::npos);
}

TEST_F(WebTest, StaleAndOutOfOrderNumbersApplyNothingAndGetTheWholePage) {
    browser.Open();
    // After ten counts, only the last eight replies are kept; the TKeptReplies test shows
    // kMaxCount is 8.
    for (int i = 0; i < 10; ++i) browser.Action("count");
    ASSERT_EQ(Main()->Count, 10);
    const uint64_t last = browser.LastSeqSent();

    // Long past: its reply is no longer kept.
    browser.NextSeq = 1;
    // The reply for number 1 was dropped long ago. So nothing applies, and the whole page comes
    // back with X-KS-Seq echoing 1.
    browser.Action("count");
    EXPECT_EQ(Main()->Count, 10);
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Page"), "1");
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Seq"), "1");
    EXPECT_TRUE(browser.PageChanged());

    // A kept number sent by another request is no repeat of that one.
    browser.NextSeq = last;
    browser.Set("NameEdit", "typed");
    browser.Async("NameEdit", "change");
    // The typed text is not applied, and the whole page is sent instead.
    EXPECT_EQ(Main()->NameEdit->Text, "");
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Page"), "1");

    // One that arrives after a later one was applied.
    browser.NextSeq = last + 2;
    // last + 2 is applied first, so Count reaches 11.
    browser.Action("count");
    EXPECT_EQ(Main()->Count, 11);
    browser.NextSeq = last + 1;
    // last + 1 now arrives after a later number was applied, so it is refused and the whole page
    // is sent.
    browser.Action("count");
    EXPECT_EQ(Main()->Count, 11);
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Page"), "1");

    // A button's post from a page without the runtime goes to the page.
    browser.RunsRuntime = false;
    browser.NextSeq = last + 1;
    browser.Click("SubmitBtn");
    EXPECT_EQ(Main()->Clicks, 0);
    // The page gets no click; its reply carries last + 2, the latest number applied.
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Seq"), std::to_string(last + 2));  // the page load's
}

TEST_F(WebTest, AnEventAfterALostReplyIsAnsweredWithTheWholePage) {
    browser.Open();
    browser.LoseReply = true;
    // The lost count still ran on the server.
    browser.Action("count");
    // The browser never saw the counter change: a reply of changes would
    // leave it out.
    browser.Action("inner");
    // Both counts have run, but the browser never saw the first reply. So the reply is the whole
    // page, marked with number 2.
    EXPECT_EQ(Main()->Count, 2);
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Page"), "1");
    EXPECT_NE(browser.LastResponse().Body.find("inner 2"), std::string::npos);
    EXPECT_NE(browser.LastResponse().Body.find("<meta name=\"ks-seq\" content=\"2\">"), std::string::npos);

    // Once it has the page, changes again.
    browser.Action("count");
    // With the page in hand, a count again sends only the counter.
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("Counter"));
}

TEST_F(WebTest, PagesCarryTheNumberTheyWereRenderedAt) {
    browser.Open();
    auto expectNumber = [this](const std::string& last, const std::string& next) {
        const std::string& html = browser.LastResponse().Body;
        // The ks-seq meta holds the last number applied and the hidden ks_seq field holds the next
        // one to send: 0/1 on opening, 2/3 after two events, 3/4 after the page change.
        EXPECT_NE(html.find("<meta name=\"ks-seq\" content=\"" + last + "\">"), std::string::npos) << html;
        EXPECT_NE(html.find("<input type=\"hidden\" name=\"ks_seq\" value=\"" + next + "\">"), std::string::npos);
    };
    expectNumber("0", "1");
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Seq"), "0");
    browser.Action("count");
    browser.Action("count");
    browser.RenderedPage();
    expectNumber("2", "3");
    browser.Action("next");
    expectNumber("3", "4");
}

TEST_F(WebTest, EveryReplyToARequestOfAPageCarriesItsNumber) {
    WriteFile("files/uploads/.keep", "");
    browser.Open();
    Main()->UploadFolder = ContentPath() + "files/uploads";
    browser.Action("count");
    // An event, a button and an upload each take the next number: 1, 2, 3.
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Seq"), "1");
    browser.Click("SubmitBtn");
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Seq"), "2");
    browser.Upload("Uploader", {{"a.jpg", "jpeg"}});
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Seq"), "3");

    // Without a session, and for an ended one: the application's answer.
    for (const char* path : {"/$/event", "/$/"}) {
        // A driver that never opened has no session; the reply still echoes the posted ks_seq, 7.
        testing::TWebTestDriver stranger;
        THttpRequest request;
        request.Method = "POST";
        request.Path = path;
        request.Body = "ks_seq=7&ks_async=1";
        EXPECT_EQ(stranger.Request(request).Header("X-KS-Seq"), "7") << path;
    }
    browser.Set("Action", "terminate");
    // Ending the session is request 4, and its reply still carries that number.
    browser.Async("Action", "click");
    EXPECT_EQ(browser.TerminateMessage(), "Bye\nfor now");
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Seq"), "4");
    // A post without a number (no runtime's) counts as the next one.
    testing::TWebTestDriver other;
    other.Open();
    THttpRequest request;
    request.Method = "POST";
    request.Path = "/$/event";
    request.Body = "ks_page=" + other.Page<TMainPage>()->PageId() + "&ks_token=" + other.PageToken() +
                   "&ks_event=click&ks_sender=Action&Action=count";
    // A post without ks_seq is numbered right after the last one, 1 on a fresh page, and it is
    // applied.
    EXPECT_EQ(other.Request(request).Header("X-KS-Seq"), "1");
    EXPECT_EQ(other.Page<TMainPage>()->Count, 1);
}

TEST_F(WebTest, AButtonThroughTheRuntimeIsAnsweredWithTheWholePageInOneExchange) {
    browser.Open();
    browser.Set("NameEdit", "Ann");
    // Through the runtime, the button is answered with the whole page in one reply, and its
    // handler has run.
    browser.Click("SubmitBtn");
    EXPECT_EQ(browser.LastResponse().Status, 200);
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Page"), "1");
    EXPECT_NE(browser.LastResponse().Body.find("Hello, Ann"), std::string::npos);
    EXPECT_TRUE(browser.PageChanged());

    // Its alerts come in the page, as a page change's do.
    Main()->Choice->Required = true;
    Main()->Choice->FriendlyName = "Choice";
    browser.Set("Choice", "-1");
    browser.Click("SubmitBtn");
    EXPECT_THAT(browser.Alerts(), ElementsAre("Choice is required"));
    // The required list stops this click, so Clicks stays at 1 from the first click.
    EXPECT_EQ(Main()->Clicks, 1);
}

TEST_F(WebTest, AnUploadSentAgainWithItsIdIsNotStoredAgain) {
    WriteFile("files/uploads/.keep", "");
    browser.Open();
    Main()->UploadFolder = ContentPath() + "files/uploads";
    Main()->UploadName = "stored.jpg";
    // The upload id is sent with the file, so a second request carrying the same id can be
    // recognised as the same upload.
    browser.UploadId = "Uploader/a.jpg/4/1700000000000";
    browser.Upload("Uploader", {{"a.jpg", "jpeg"}});
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Stored"), "1");

    // Chosen again after its reply was lost: a new request, the same upload.
    fs::remove(ContentPath() + "files/uploads/stored.jpg");
    browser.UploadId = "Uploader/a.jpg/4/1700000000000";
    browser.Upload("Uploader", {{"a.jpg", "jpeg"}});
    // Recognised as already stored: the reply still says stored, Outcomes keeps one entry, and the
    // removed file is not written again.
    EXPECT_EQ(browser.LastResponse().Header("X-KS-Stored"), "1");
    EXPECT_THAT(Main()->Outcomes, ElementsAre("stored.jpg stored"));
    EXPECT_FALSE(fs::exists(ContentPath() + "files/uploads/stored.jpg"));

    // Another file is another upload.
    browser.UploadId = "Uploader/b.jpg/4/1700000000000";
    // A different id is a new upload, so it is stored and adds an outcome.
    browser.Upload("Uploader", {{"b.jpg", "jpeg"}});
    EXPECT_THAT(Main()->Outcomes, ElementsAre("stored.jpg stored", "stored.jpg stored"));
}

TEST(KeptRepliesTest, AreBoundedInCountAndSizeOldestFirst) {
    auto reply = [](size_t bytes) {
        THttpResponse response;
        response.Body.assign(bytes, 'x');
        return response;
    };
    TKeptReplies kept;
    for (uint64_t seq = 1; seq <= 10; ++seq) kept.Keep(seq, "k", reply(100));
    // After ten replies, the oldest two are gone and 3 to 10 remain, so kMaxCount is 8. A reply is
    // found only by its number and key together.
    EXPECT_EQ(kept.Count(), TKeptReplies::kMaxCount);
    EXPECT_EQ(kept.Find(2, "k"), nullptr);
    ASSERT_NE(kept.Find(3, "k"), nullptr);
    EXPECT_EQ(kept.Find(3, "other"), nullptr);

    const size_t quarter = TKeptReplies::kMaxBytes / 4;
    // Five replies of nearly a quarter of kMaxBytes each cannot all fit, so the oldest of them,
    // 11, goes while 12 to 15 stay.
    for (uint64_t seq = 11; seq <= 15; ++seq) kept.Keep(seq, "k", reply(quarter - 100));
    EXPECT_LE(kept.Bytes(), TKeptReplies::kMaxBytes);
    EXPECT_EQ(kept.Find(11, "k"), nullptr);
    for (uint64_t seq = 12; seq <= 15; ++seq) ASSERT_NE(kept.Find(seq, "k"), nullptr) << seq;
    EXPECT_EQ(kept.Find(15, "k")->Body.size(), quarter - 100);

    // Larger than all of them together: not kept, and nothing else lost.
    kept.Keep(16, "k", reply(TKeptReplies::kMaxBytes + 1));
    EXPECT_EQ(kept.Find(16, "k"), nullptr);
    EXPECT_NE(kept.Find(12, "k"), nullptr);
}

TEST_F(WebTest, TheKeptRepliesGoWithTheSession) {
    browser.Open();
    for (int i = 0; i < 12; ++i) browser.Action("count");
    // Twelve counts fill the kept replies up to kMaxCount.
    EXPECT_EQ(browser.Session()->KeptReplies.Count(), TKeptReplies::kMaxCount);

    browser.LoseReply = true;
    browser.Action("count");
    // The session ends while the browser waits: its replies with it.
    SetTestNow(IncMinute(Now(), 11));
    // After moving the clock eleven minutes ahead, the sweep ends the session along with its kept
    // replies.
    TWebDispatcher::SweepExpiredSessions();
    ASSERT_EQ(browser.Session(), nullptr);
    browser.Resend();
    // The resent request finds no session, so the browser is told to load the page, and the fresh
    // session starts with Count 0.
    EXPECT_TRUE(browser.PageChanged());  // told to load the page: a new session
    EXPECT_EQ(Main()->Count, 0);
}

}  // namespace ks::webtest
