// Submits, asynchronous events and their replies, page changes.
#include "tests/web/FixturePages.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace ks::webtest {

TEST_F(WebTest, ButtonSubmitRunsTheClickAndRedirectsToThePage) {
    // Set fills the field as a browser would, and Click posts the form: the caption keeps the raw
    // text, while the page shows it escaped.
    browser.Open();
    browser.Set("NameEdit", "Ann <b>");
    browser.Click("SubmitBtn");

    EXPECT_EQ(Main()->Greeting->Caption, "Hello, Ann <b>");
    EXPECT_NE(browser.LastResponse().Body.find("Hello, Ann &lt;b&gt;"), std::string::npos);

    // The submit itself answers with a redirect to the page address.
    THttpRequest submit;
    submit.Method = "POST";
    submit.Path = "/$/";
    submit.Body = "ks_page=" + Main()->PageId() + "&ks_token=" + browser.PageToken() + "&SubmitBtn=Send";
    const THttpResponse reply = browser.Request(submit);
    EXPECT_EQ(reply.Status, 303);
    EXPECT_EQ(reply.Header("Location"), "./");
}

TEST_F(WebTest, AsyncReplyCarriesOnlyTheControlsThatChanged) {
    browser.Open();
    // The posted value is applied to the control, but it is not counted as a change, because the
    // browser already shows it.
    browser.Set("NameEdit", "typed");  // the browser has it already: not sent back
    browser.Action("count");
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("Counter"));
    EXPECT_EQ(Main()->NameEdit->Text, "typed");

    // A change inside a region sends the child, not the region.
    browser.Action("inner");
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("InnerLabel"));

    // An action that changes nothing yields an empty reply and leaves the page in place.
    browser.Action("nothing");
    EXPECT_THAT(browser.ChangedControls(), IsEmpty());
    EXPECT_FALSE(browser.PageChanged());
}

TEST_F(WebTest, AlertsFocusAndScriptComeInOrder) {
    browser.Open();
    browser.Action("alerts");
    // Alerts keep the order in which they were raised; the raw "<b>&" must be absent from the
    // body, since alerts travel as escaped element text.
    EXPECT_THAT(browser.Alerts(), ElementsAre("first", "second <b>&"));
    // The alerts are escaped for the reply's element text.
    EXPECT_EQ(browser.LastResponse().Body.find("<b>&"), std::string::npos);

    // The focus target and the script both come from the same reply.
    browser.Action("focus");
    EXPECT_EQ(browser.Focus(), "NameEdit");
    EXPECT_EQ(browser.Script(), "ClearEmployeeText();");
}

TEST_F(WebTest, AlertsSurviveAPageChange) {
    browser.Open();
    // Alerts raised before the switch still reach the browser, and the log shows main destroyed
    // before second is shown.
    browser.Action("next");
    EXPECT_TRUE(browser.PageChanged());
    EXPECT_THAT(browser.Alerts(), ElementsAre("leaving", "really"));
    ASSERT_NE(browser.Page<TSecondPage>(), nullptr);
    EXPECT_THAT(EventLog(), ElementsAre("show main", "destroy main", "show second"));
}

TEST_F(WebTest, ReleaseShowsThePageUnderneathAndRunsItsShowHandlerAgain) {
    browser.Open();
    // The second page opens on top of main, so the session holds both forms.
    browser.Action("sub");
    ASSERT_NE(browser.Page<TSecondPage>(), nullptr);
    EXPECT_EQ(browser.Session()->Forms().size(), 2u);

    // Releasing the second page shows main again and runs its show handler a second time, which
    // the ">2</span>" in the reply reflects.
    browser.Action("alertBack");
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->Shows, 2);
    EXPECT_THAT(browser.Alerts(), ElementsAre("going back"));
    EXPECT_NE(browser.LastResponse().Body.find(">2</span>"), std::string::npos);
    EXPECT_THAT(EventLog(), ElementsAre("show main", "show second", "destroy second", "show main"));
}

TEST_F(WebTest, NoPageLeftCreatesTheMainFormAgain) {
    browser.Open();
    TMainPage* first = Main();
    // Releasing the only page leaves the session without a form; the next event then comes from a
    // stale page, so the session builds a new main form and the browser loads it.
    first->Release();
    browser.Action("count");  // a stale page now: the browser loads the active one
    EXPECT_TRUE(browser.PageChanged());
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(browser.Session()->Forms().size(), 1u);
}

TEST_F(WebTest, RunTimeControlsAndDeferredDestruction) {
    browser.Open();
    // Controls made inside Box at run time are sent as Box whole, not one by one.
    browser.Action("makeRegion");
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("Box"));
    const std::string made = browser.ControlHtml("Made");
    // The style lists position, left, top, width, height, z-index and background-color in this
    // order.
    EXPECT_NE(made.find("position:absolute;left:10px;top:20px;width:100px;height:30px;z-index:5;"
                        "background-color:#ff0000;"),
              std::string::npos);
    browser.Async("MadeLabel");
    EXPECT_EQ(browser.ControlAs<TIWLabel>("MadeLabel")->Caption, "clicked");
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("MadeLabel"));

    // A timer made at run time ticks, then frees itself inside its own event.
    browser.Action("makeTimer");
    // The timer goes out in ksExtra with its interval as data-ks-timer; after it ticks, Counter
    // and ksExtra both change, in no fixed order.
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("ksExtra"));
    EXPECT_NE(browser.LastResponse().Body.find("data-ks-timer=\"50\""), std::string::npos);
    browser.Timer("RunTimer");
    EXPECT_EQ(Main()->Counter->Caption, "tick");
    EXPECT_EQ(browser.Control("RunTimer"), nullptr);
    EXPECT_THAT(browser.ChangedControls(), UnorderedElementsAre("Counter", "ksExtra"));

    // A freed region leaves a placeholder where the template placed it.
    browser.Action("freeBox");
    EXPECT_EQ(browser.Control("InnerLabel"), nullptr);
    EXPECT_NE(browser.LastResponse().Body.find("<span hx-swap-oob=\"true\" id=\"Box\" hidden></span>"),
              std::string::npos);
}

TEST_F(WebTest, PostsAndEventsOfDisabledOrInvisibleControlsAreIgnored) {
    browser.Open();
    // Of the four posted fields, only NameEdit takes its value; neither the async event nor the
    // submit of the disabled button runs its click, so Counter stays "0".
    browser.Set("DisabledEdit", "changed");
    browser.Set("HiddenEdit", "changed");
    browser.Set("InnerEdit", "changed");
    browser.Set("NameEdit", "taken");
    browser.Async("DisabledBtn");
    EXPECT_EQ(Main()->DisabledEdit->Text, "fixed");
    EXPECT_EQ(Main()->HiddenEdit->Text, "hidden");
    EXPECT_EQ(Main()->InnerEdit->Text, "inside");
    EXPECT_EQ(Main()->NameEdit->Text, "taken");
    EXPECT_EQ(Main()->Counter->Caption, "0");

    browser.Click("DisabledBtn");
    EXPECT_EQ(Main()->Counter->Caption, "0");

    // An event for a control that does not exist does nothing.
    browser.Async("NoSuchControl");
    EXPECT_THAT(browser.ChangedControls(), IsEmpty());
}

TEST_F(WebTest, ListsAndCheckBoxesTakeWhatTheBrowserPosts) {
    browser.Open();
    // Not posted: unchecked box, empty selection.
    THttpRequest event;
    event.Method = "POST";
    event.Path = "/$/event";
    event.Body = "ks_page=" + Main()->PageId() + "&ks_token=" + browser.PageToken() +
                 "&Choice=1&Phases=0&Phases=2&ks_event=click&ks_sender=Action&Action=x";
    browser.Request(event);
    EXPECT_FALSE(Main()->Agree->Checked);
    EXPECT_EQ(Main()->Choice->Text(), "2=Two & more");
    EXPECT_EQ(Main()->Phases->ItemIndex, 0);
    EXPECT_TRUE(Main()->Phases->IsSelected(2));
    EXPECT_FALSE(Main()->Phases->IsSelected(1));

    // Select picks by item text, and posting "-1" clears the selection.
    browser.Select("Choice", "One");
    browser.Action("x");
    EXPECT_EQ(Main()->Choice->ItemIndex, 0);
    browser.Set("Choice", "-1");
    browser.Action("x");
    EXPECT_EQ(Main()->Choice->ItemIndex, -1);
}

TEST_F(WebTest, TimerTicksOnlyWhileEnabled) {
    browser.Open();
    browser.Action("makeTimer");
    auto* timer = browser.ControlAs<TIWTimer>("RunTimer");
    // A tick on a disabled timer is ignored; once it is enabled again, the same tick runs its
    // event.
    timer->Enabled = false;
    browser.Timer("RunTimer");
    EXPECT_EQ(Main()->Counter->Caption, "0");
    timer->Enabled = true;
    browser.Timer("RunTimer");
    EXPECT_EQ(Main()->Counter->Caption, "tick");
}

TEST_F(WebTest, ServerCallbackGetsItsParameters) {
    browser.Open();
    // The callback's parameters reach the page as name=value lines ending in CRLF.
    browser.Callback("saveChanges", {{"phase", "3"}});
    EXPECT_EQ(Main()->CallbackResult->Caption, "phase=3\r\n");
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("CallbackResult"));

    // An unknown callback name yields an empty reply.
    browser.Callback("noSuchCallback");
    EXPECT_THAT(browser.ChangedControls(), IsEmpty());
}

TEST_F(WebTest, AnExceptionBecomesAnAlertAndTheSessionSurvives) {
    browser.Open();
    // The exception's message becomes an alert, and the session keeps its state, so the next count
    // goes from 0 to 1.
    browser.Action("fail");
    EXPECT_THAT(browser.Alerts(), ElementsAre("Boom <now>"));
    EXPECT_FALSE(browser.SessionEnded());
    browser.Action("count");
    EXPECT_EQ(Main()->Counter->Caption, "1");
}

TEST_F(WebTest, TemplateSwitchLoadsThePageAgain) {
    browser.Open();
    // Switching templates reloads the whole page; after that, events again send only the controls
    // that changed.
    browser.Action("template");
    EXPECT_TRUE(browser.PageChanged());
    EXPECT_NE(browser.LastResponse().Body.find("Alternative layout"), std::string::npos);
    browser.Action("count");
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("Counter"));
}

TEST_F(WebTest, ReadOnlyFieldsKeepTheirTextWhateverIsPosted) {
    browser.Open();
    // A read-only field ignores posted values, both through a request and through a direct
    // ApplyPostedValue call on the memo.
    Main()->NameEdit->ReadOnly = true;
    Main()->NameEdit->Text = "kept";
    browser.Set("NameEdit", "forged");
    browser.Action("x");
    EXPECT_EQ(Main()->NameEdit->Text, "kept");

    TIWMemo* memo = Main()->Create<TIWMemo>("NotesMemo");
    memo->ReadOnly = true;
    memo->SetText("first\r\nsecond");
    memo->ApplyPostedValue("forged");
    EXPECT_EQ(memo->Text(), "first\r\nsecond");
}

}  // namespace ks::webtest
