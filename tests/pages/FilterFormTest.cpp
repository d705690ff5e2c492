// The filter page hands the search text and mode back to its opener.
#include <gtest/gtest.h>

#include "core/FilterFormU.h"
#include "core/MainMenuU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Signs in, gives the menu a filter of its own and opens the filter page over it.
TMainMenu* OpenFilter(TWebTestDriver& d) {
    SignIn(d, "demo");
    auto* menu = d.Page<TMainMenu>();
    if (menu == nullptr) return nullptr;
    menu->SetFilterScope("previous");
    menu->SetFilterMode("C");
    d.Action("ActionFilter");
    return d.Page<TFilterForm>() ? menu : nullptr;
}

TEST(FilterForm, StartsWithStartingWithAndFocusOnTheText) {
    TWebTestDriver d;
    ASSERT_NE(OpenFilter(d), nullptr);
    auto* filter = d.Page<TFilterForm>();
    EXPECT_EQ(filter->FilterModeCB->Items.Lines(), (std::vector<std::string>{"Containing", "Starting With"}));
    EXPECT_EQ(filter->FilterModeCB->ItemIndex, 1);
    EXPECT_EQ(filter->ActiveControl, filter->FilterScopeEdit);
    EXPECT_EQ(filter->OkButton->Caption, "Search");
}

TEST(FilterForm, SearchHandsTheTextAndModeBack) {
    struct Case {
        const char* name;
        const char* mode;  // posted option of the list, nullptr: leave as it is
        std::string text;
        std::string scope, filterMode;
    };
    const Case cases[] = {
        {"no changes", nullptr, "", "", ""},
        {"containing with blanks around", "0", "  steel  ", "  steel  ", "C"},
        {"starting with", "1", "Riv", "Riv", ""},
        {"nothing selected", "-1", "x", "x", "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWebTestDriver d;
        TMainMenu* menu = OpenFilter(d);
        ASSERT_NE(menu, nullptr);
        if (c.mode) d.Set("FilterModeCB", c.mode);
        d.Set("FilterScopeEdit", c.text);
        d.Click("OkButton");
        // The opener shows again with the texts it was handed.
        ASSERT_EQ(d.Page<TMainMenu>(), menu);
        EXPECT_EQ(d.Session()->Forms().size(), 1u);
        EXPECT_EQ(menu->FilterScope(), c.scope);
        EXPECT_EQ(menu->FilterMode(), c.filterMode);
    }
}

TEST(FilterForm, BackLeavesTheOpenersFilter) {
    TWebTestDriver d;
    TMainMenu* menu = OpenFilter(d);
    ASSERT_NE(menu, nullptr);
    d.Set("FilterScopeEdit", "ignored");
    d.Action("backButton");
    ASSERT_EQ(d.Page<TMainMenu>(), menu);
    EXPECT_EQ(menu->FilterScope(), "previous");
    EXPECT_EQ(menu->FilterMode(), "C");
}

TEST(FilterForm, TemplateHoldsTheBackLink) {
    TWebTestDriver d;
    ASSERT_NE(OpenFilter(d), nullptr);
    const std::string html = d.RenderedPage();
    EXPECT_NE(html.find("<a href=\"javascript:navigateFunc('backButton');\" id=\"backButton\"></a>"), std::string::npos);
    EXPECT_NE(html.find("id=\"FilterScopeEdit\""), std::string::npos);
}

}  // namespace
}  // namespace ks
