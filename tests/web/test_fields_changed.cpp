// A page knows whether its fields changed since it was shown.
#include "tests/web/FixturePages.h"

namespace ks::webtest {

// A field, what the user makes of it, and what it held when shown.
struct FieldCase {
    const char* field;
    const char* typed;
    const char* shown;
};

TEST_F(WebTest, FieldsChangeWithWhatTheUserPostsNotWithWhatThePageShows) {
    const FieldCase cases[] = {
        {"NameEdit", "Ann", ""},
        {"Agree", "", "on"},        // unchecked
        {"Choice", "1", "-1"},      // "2=Two & more" chosen
        {"Phases", "0,2", ""},      // two of the list's items
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.field);
        browser.Open();
        EXPECT_FALSE(Main()->FieldsChanged());
        // The page's own changes of labels and the action word are no change.
        browser.Action("count");
        browser.Action("inner");
        EXPECT_FALSE(Main()->FieldsChanged());

        browser.Set(c.field, c.typed);
        browser.Action("nothing");
        EXPECT_TRUE(Main()->FieldsChanged());
        // Typed back as it was, nothing is changed.
        browser.Set(c.field, c.shown);
        browser.Action("nothing");
        EXPECT_FALSE(Main()->FieldsChanged());
    }
}

TEST_F(WebTest, APageShownAgainKeepsWhatWasTypedUntilMarkedUnchanged) {
    browser.Open();
    browser.Set("NameEdit", "typed before the page over it");
    browser.Action("sub");
    ASSERT_NE(browser.Page<TSecondPage>(), nullptr);
    EXPECT_FALSE(browser.Page<TSecondPage>()->FieldsChanged());
    browser.Action("back");
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->Shows, 2);
    EXPECT_TRUE(Main()->FieldsChanged());

    // After a save, say, the page starts from what it holds now.
    {
        TApplicationScope scope(browser.Session());
        Main()->MarkFieldsUnchanged();
    }
    EXPECT_FALSE(Main()->FieldsChanged());
    browser.Set("NameEdit", "typed after");
    browser.Action("nothing");
    EXPECT_TRUE(Main()->FieldsChanged());
}

TEST_F(WebTest, AnInputCreatedOrFreedSinceTheShowIsAChange) {
    browser.Open();
    {
        TApplicationScope scope(browser.Session());
        Main()->Create<TIWEdit>("Entry1", Main()->Box);
    }
    EXPECT_TRUE(Main()->FieldsChanged());
    {
        TApplicationScope scope(browser.Session());
        Main()->MarkFieldsUnchanged();
    }
    EXPECT_FALSE(Main()->FieldsChanged());
    // The region goes with the edit inside it.
    browser.Action("freeBox");
    EXPECT_TRUE(Main()->FieldsChanged());
}

}  // namespace ks::webtest
