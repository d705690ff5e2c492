// The application's life as the web server drives it: started once, stopped
// at unload.
#include <gtest/gtest.h>

#include "core/ServerController.h"
#include "tests/pages/PageTestSupport.h"

namespace ks::pagetest {

TEST(Lifecycle, TheControllerIsGoneAfterTheApplicationStops) {
    ASSERT_NE(CurrentServerController(), nullptr);
    EXPECT_EQ(CurrentServerController()->Port, 1621);
    EXPECT_FALSE(TemplateFolder().empty());

    TWebDispatcher::Stop();
    EXPECT_EQ(CurrentServerController(), nullptr);
    EXPECT_EQ(TemplateFolder(), "");

    // A new start reads the configuration again and serves the login.
    TWebDispatcher::Start();
    ASSERT_NE(CurrentServerController(), nullptr);
    ks::testing::TWebTestDriver driver;
    driver.Open();
    EXPECT_EQ(driver.ActivePage()->ClassName(), "TLoginForm");
}

}  // namespace ks::pagetest
