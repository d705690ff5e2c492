// The main menu: entries by rights, counts from the database, its words.
#include <gtest/gtest.h>

#include "core/FilterFormU.h"
#include "core/MainMenuU.h"
#include "core/ServerController.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

std::string Entry(const std::string& caption, const std::string& icon, const std::string& count = "") {
    std::string html = "<li class=\"arrow\">";
    if (!count.empty()) html += "<small>" + count + "</small>";
    return html + "<a href=\"javascript:navigateFunc('" + caption + "');\"><img src=\"../files/" + icon +
           "\" class=\"ico\" height=\"32\" width=\"32\"/>" + caption + "</a></li>";
}

std::string Count(const char* table, int company) {
    return std::to_string(SqlInt(std::string("SELECT count(*) FROM ") + table + " WHERE CompanyNumber = :company", {company}));
}

// The number a menu line shows in its <small> element.
int ShownCount(const std::string& line) {
    const size_t open = line.find("<small>");
    return open == std::string::npos ? -1 : std::stoi(line.substr(open + 7));
}

TEST(MainMenu, AllRightsListEveryEntryWithCounts) {
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* menu = d.Page<TMainMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->PageTitle->Caption, "Main Menu");
    const std::vector<std::string> expected = {
        "<ul>",
        Entry("Customers", "customers.png", Count("customers", 1)),
        Entry("Vendors", "vendors.png", Count("vendors", 1)),
        // The employees list shows the active ones.
        Entry("Employees", "employees.png",
              std::to_string(SqlInt("SELECT count(*) FROM employees WHERE CompanyNumber = 1 AND Active"))),
        Entry("Field Reporting", "fieldreports.png"),
        Entry("Reports", "reports.png"),
        Entry("Quick Time Card", "quicktimecard.png"),
        Entry("Weekly Time Card", "weeklytimecard.png"),
        Entry("Quorvex", "workflow.png"),
        Entry("Logout", "logout.png"),
        "</ul>",
    };
    EXPECT_EQ(menu->HTMLContainer->Lines.Lines(), expected);
    // The exact line of one entry, as the browser receives it.
    EXPECT_NE(d.ControlHtml("HTMLContainer")
                  .find("<li class=\"arrow\"><small>" + Count("customers", 1) +
                        "</small><a href=\"javascript:navigateFunc('Customers');\"><img src=\"../files/customers.png\" "
                        "class=\"ico\" height=\"32\" width=\"32\"/>Customers</a></li>"),
              std::string::npos);
}

// A repeat visit of the menu loads the page alone: every content file it
// names (style sheet, scripts, icons) carries its version and may be kept.
TEST(MainMenu, PageNamesEveryContentFileByAVersionTheBrowserMayKeep) {
    TWebTestDriver d;
    SignIn(d, "demo");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    const std::string html = d.RenderedPage();
    std::vector<std::string> urls;
    for (size_t at = html.find("=\"../files/"); at != std::string::npos; at = html.find("=\"../files/", at + 1))
        urls.push_back(html.substr(at + 2, html.find('"', at + 2) - at - 2));
    ASSERT_GE(urls.size(), 10u) << html;  // style sheet, two scripts, icons
    EXPECT_NE(html.find("<img src=\"../files/customers.png?v="), std::string::npos) << html;
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const size_t query = url.find("?v=");
        ASSERT_NE(query, std::string::npos);
        THttpRequest request;
        request.Method = "GET";
        request.Path = url.substr(2, query - 2);
        request.Query = url.substr(query + 1);
        const THttpResponse reply = TWebDispatcher::Handle(request);
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Header("Cache-Control"), "public, max-age=31536000, immutable");
    }
}

TEST(MainMenu, NoRightsListOnlyLogout) {
    TWebTestDriver d;
    SignIn(d, "norights");
    auto* menu = d.Page<TMainMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", Entry("Logout", "logout.png"), "</ul>"}));
}

TEST(MainMenu, TimeCardOnlyUserSeesTheTimeCardEntries) {
    TWebTestDriver d;
    SignIn(d, "mytime");
    auto* menu = d.Page<TMainMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", Entry("Quick Time Card", "quicktimecard.png"),
                                        Entry("Weekly Time Card", "weeklytimecard.png"), Entry("Logout", "logout.png"),
                                        "</ul>"}));
}

TEST(MainMenu, BuildMenuItem) {
    struct Case {
        std::string caption, count, html;
    };
    const Case cases[] = {
        {"Customers", "0", Entry("Customers", "customers.png", "0")},
        {"Quorvex", "", Entry("Quorvex", "workflow.png")},
        {"Help", "", Entry("Help", "help.png")},
        {"Other", "", "<li class=\"arrow\"><a href=\"javascript:navigateFunc('Other');\">Other</a></li>"},
    };
    for (const Case& c : cases) EXPECT_EQ(TMainMenu::BuildMenuItem(c.caption, c.count), c.html) << c.caption;
}

// Each count is the number of rows its list shows; the demo company has an
// inactive employee, whom the employee list leaves out.
TEST(MainMenu, CountsWhatEachListShows) {
    ASSERT_GT(SqlInt("SELECT count(*) FROM employees WHERE CompanyNumber = 1 AND NOT Active"), 0);
    TWebTestDriver d;
    SignIn(d, "demo");
    const std::pair<std::string, int> lists[] = {{"Vendors", 2}, {"Employees", 3}};
    for (const auto& [caption, line] : lists) {
        SCOPED_TRACE(caption);
        auto* menu = d.Page<TMainMenu>();
        ASSERT_NE(menu, nullptr);
        const int shown = ShownCount(menu->HTMLContainer->Lines[line]);
        d.Action(caption);
        auto* listing = dynamic_cast<TIWText*>(d.Control("HTMLContainer"));
        ASSERT_NE(listing, nullptr);
        // Between "<ul>" and "</ul>", one line per row.
        EXPECT_EQ(shown, listing->Lines.Count() - 2);
        d.Action("backButton");
    }
}

TEST(MainMenu, ShowingAgainRebuildsWithFreshCounts) {
    TWebTestDriver d;
    SignIn(d, "demo");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    const int before = std::stoi(Count("customers", 1));

    d.Action("ActionFilter");
    ASSERT_NE(d.Page<TFilterForm>(), nullptr);
    SqlExec("INSERT INTO customers (CompanyNumber, CustomerID, CustomerName) VALUES (1, 'ZZTEST', 'Menu Test')");
    d.Action("backButton");
    SqlExec("DELETE FROM customers WHERE CompanyNumber = 1 AND CustomerID = 'ZZTEST'");

    auto* menu = d.Page<TMainMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->HTMLContainer->Lines[1], Entry("Customers", "customers.png", std::to_string(before + 1)));
}

TEST(MainMenu, Words) {
    struct Case {
        const char* login;
        const char* word;
        std::vector<std::string> alerts;
    };
    const Case cases[] = {
        {"demo", "Help", {"Help not available"}},
        {"norights", "Help", {"Help not available"}},
        // Rights are checked on the server: a word the menu did not offer does nothing.
        {"norights", "Vendors", {}},
        {"norights", "Quick Time Card", {}},
        {"demo", "backButton", {}},
        {"demo", "Unknown", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.word);
        TWebTestDriver d;
        SignIn(d, c.login);
        auto* menu = d.Page<TMainMenu>();
        ASSERT_NE(menu, nullptr);
        d.Action(c.word);
        EXPECT_EQ(d.Alerts(), c.alerts);
        EXPECT_EQ(d.Page<TMainMenu>(), menu);
        EXPECT_EQ(d.Session()->Forms().size(), 1u);
    }
}

// Without a TIMEOUTURL the browser goes to the application's own ended
// page on the server it used, under the prefix a proxy in front forwards;
// its way back is relative, so that it stays under the application's path.
TEST(MainMenu, LogoutEndsTheSessionAtTheApplicationsEndedPage) {
    const struct {
        const char* name;
        std::map<std::string, std::string> headers;
        const char* address;
    } cases[] = {
        {"at the root", {}, "/files/timeout.html"},
        {"on a port of its own", {{"host", "127.0.0.1:1621"}}, "/files/timeout.html"},
        {"under a path behind a proxy on 443",
         {{"x-forwarded-proto", "https"}, {"x-forwarded-host", "mobile.example.com:443"},
          {"x-forwarded-prefix", "/kestrane"}},
         "/kestrane/files/timeout.html"},
        {"for a Host of another site", {{"host", "evil.example"}}, "/files/timeout.html"},
        {"behind a proxy that passes a prefix naming another host", {{"x-forwarded-prefix", "//evil.example"}},
         "/files/timeout.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWebTestDriver d;
        d.Headers = c.headers;
        SignIn(d, "demo");
        ASSERT_NE(d.Page<TMainMenu>(), nullptr);
        ASSERT_EQ(UserSessionOf(d)->TimeoutURL, "");
        d.Action("Logout");
        EXPECT_TRUE(d.SessionEnded());
        EXPECT_EQ(d.RedirectUrl(), c.address);

        // The page is there (the host passes the library paths without the
        // prefix), and "Sign in again" leads to the application's address.
        const THttpResponse ended = d.Get("/files/timeout.html");
        EXPECT_EQ(ended.Status, 200);
        EXPECT_NE(ended.Body.find("Your session has ended."), std::string::npos);
        EXPECT_NE(ended.Body.find("<a href=\"../\" class=\"ks-button\">Sign in again</a>"), std::string::npos)
            << ended.Body;
    }
}

TEST(MainMenu, TitleClickShowsTheVersion) {
    TWebTestDriver d;
    SignIn(d, "demo");
    ASSERT_NE(d.Page<TMainMenu>(), nullptr);
    d.Async("PageTitle", "click");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Thank you for using the Kestrane Mobile application\r\n"
                                                   "You are using version: " + GetAppVersion()});
}

}  // namespace
}  // namespace ks
