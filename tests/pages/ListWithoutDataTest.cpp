// A list page whose data did not come (the database's statement time-out)
// shows the alert and its empty state or its last content, never a
// control's name.
#include <gtest/gtest.h>

#include <functional>

#include "core/KSBaseFormU.h"
#include "core/MainMenuU.h"
#include "platform/db/DB.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// The text of an element, its tags left out.
std::string ShownText(const std::string& html) {
    std::string text;
    bool inTag = false;
    for (char c : html) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) text += c;
    }
    return text;
}

TEST(ListWithoutData, ATimedOutListShowsTheAlertAndNoControlName) {
    struct Case {
        const char* page;
        const char* procedure;
        std::function<void(TWebTestDriver&)> open;
    };
    const Case cases[] = {
        {"Daily Reports List", "ksm_DailyReportRecordForUser_List",
         [](TWebTestDriver& d) {
             d.Action("Field Reporting");
             d.Action("Daily Reports");
         }},
        {"Crews", "ksm_CrewMasterRecord_List",
         [](TWebTestDriver& d) {
             d.Action("Field Reporting");
             d.Action("Crew Setup");
         }},
        {"Time Card List", "ksm_GetPendingTimeCardRecordsForAdminUser",
         [](TWebTestDriver& d) {
             d.Action("Quick Time Card");
             d.Action("totalsButton");
         }},
        {"Customers", "ksm_GetCustomerSummary", [](TWebTestDriver& d) { d.Action(MENU_CUSTOMERS); }},
        {"Main Menu", "ksm_GetListCounts", [](TWebTestDriver& d) { d.Action("homeButton"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        TWebTestDriver d;
        SignIn(d, "demo");
        {
            const SlowProcedure slow(d, c.procedure);
            c.open(d);
        }
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kDatabaseTimeout});
        auto* page = dynamic_cast<TKSBaseForm*>(d.ActivePage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->PageTitle->Caption, c.page);
        // A page opened just now has no last content: its list is empty.
        const std::string list = d.ControlHtml("HTMLContainer");
        EXPECT_EQ(ShownText(list), "") << list;
    }
}

}  // namespace
}  // namespace ks
