// Lists sent once: a list whose items equal an earlier list's of the page
// goes as a copy naming it, with its own attributes and selection only; the
// browser fills it from that list. Pages and replies keep every copy the
// browser holds naming a list it holds whole, through lists that come, go,
// hide and change.
#include <algorithm>
#include <functional>
#include <map>

#include "tests/web/FixturePages.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace ks::webtest {

namespace {

// The <select> elements of some HTML, by id (selects do not nest).
std::map<std::string, std::string> Selects(const std::string& html) {
    std::map<std::string, std::string> selects;
    for (size_t at = html.find("<select"); at != std::string::npos; at = html.find("<select", at + 1)) {
        const size_t end = html.find("</select>", at);
        const size_t id = html.find(" id=\"", at);
        if (end == std::string::npos || id == std::string::npos || id > end) break;
        selects[html.substr(id + 5, html.find('"', id + 5) - id - 5)] = html.substr(at, end + 9 - at);
    }
    return selects;
}

// The value of an attribute of an element's opening tag, "" when absent.
std::string Attr(const std::string& element, const std::string& name) {
    const size_t close = element.find('>');
    const size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos || at > close) return "";
    const size_t start = at + name.size() + 3;
    return element.substr(start, element.find('"', start) - start);
}

std::vector<std::string> Options(const std::string& select) {
    std::vector<std::string> options;
    for (size_t at = select.find("<option"); at != std::string::npos; at = select.find("<option", at + 1))
        options.push_back(select.substr(at, select.find("</option>", at) + 9 - at));
    return options;
}

// The lists as the browser holds them: each select as the page or a reply
// brought it, and copies filled as the runtime fills them (its own
// no-selection entry and selected items, the source's other items in their
// places without their selection).
class TBrowserLists {
public:
    void Load(const std::string& page) {
        held_.clear();
        Bring(page);
    }
    // A reply's elements replace those the browser holds; lists the page no
    // longer has go (with the regions that held them).
    void Apply(const std::string& reply, const TIWAppForm& page) {
        Bring(reply);
        for (auto it = held_.begin(); it != held_.end();)
            it = page.FindControl(it->first) && InPage(page, it->first) ? std::next(it) : held_.erase(it);
    }
    // Whether every list the page shows is, as the browser holds it, the
    // list the page would send whole; a fault for each one that is not.
    std::vector<std::string> Faults(const TIWAppForm& page) const {
        std::vector<std::string> faults;
        for (const TIWControl* control : page.ControlsInPage()) {
            if (!dynamic_cast<const TIWComboBox*>(control) && !dynamic_cast<const TIWListbox*>(control)) continue;
            const auto it = held_.find(control->Name());
            if (it == held_.end()) {
                faults.push_back(control->Name() + " is missing");
            } else if (!it->second.Fault.empty()) {
                faults.push_back(it->second.Fault);
            } else if (it->second.Whole != control->RenderHTML()) {
                faults.push_back(control->Name() + " holds " + it->second.Whole);
            }
        }
        return faults;
    }
    // The lists sent whole, by their items.
    std::map<std::string, int> WholeByItems() const {
        std::map<std::string, int> whole;
        for (const auto& [id, list] : held_) {
            if (!Attr(list.Sent, "data-ks-list").empty()) continue;
            std::string items;
            for (const std::string& option : Options(list.Sent))
                if (Attr(option, "value") != "-1") items += option.substr(option.find('>')) + "\n";
            ++whole[items];
        }
        return whole;
    }
    const std::string& Sent(const std::string& id) const { return held_.at(id).Sent; }

private:
    struct THeld {
        std::string Sent, Whole, Fault;
    };

    static bool InPage(const TIWAppForm& page, const std::string& name) {
        for (const TIWControl* control : page.ControlsInPage())
            if (control->Name() == name) return true;
        return false;
    }

    void Bring(const std::string& html) {
        std::map<std::string, std::string> brought = Selects(html);
        static const std::string marker = " hx-swap-oob=\"true\"";
        for (auto& [id, element] : brought)
            if (const size_t at = element.find(marker); at < element.find('>')) element.erase(at, marker.size());
        for (const auto& [id, element] : brought) held_[id] = THeld{element, element, ""};
        for (const auto& [id, element] : brought) Fill(held_[id]);
    }

    void Fill(THeld& copy) const {
        const std::string source = Attr(copy.Sent, "data-ks-list");
        if (source.empty()) return;
        const auto from = held_.find(source);
        if (from == held_.end() || !Attr(from->second.Sent, "data-ks-list").empty()) {
            copy.Fault = "a copy names " + source + ", which the browser does not hold whole";
            return;
        }
        const std::string marker = " data-ks-list=\"" + source + "\"";
        std::string whole = copy.Sent.substr(0, copy.Sent.find('>') + 1);
        whole.erase(whole.find(marker), marker.size());
        std::vector<std::string> own;
        for (const std::string& option : Options(copy.Sent)) {
            if (Attr(option, "value") == "-1")
                whole += option;
            else
                own.push_back(option);
        }
        size_t next = 0;
        for (std::string option : Options(from->second.Sent)) {
            const std::string value = Attr(option, "value");
            if (value == "-1") continue;
            if (next < own.size() && Attr(own[next], "value") == value) {
                whole += own[next++];
                continue;
            }
            if (const size_t selected = option.find(" selected"); selected < option.find('>'))
                option.erase(selected, 9);
            whole += option;
        }
        for (; next < own.size(); ++next) whole += own[next];
        copy.Whole = whole + "</select>";
    }

    std::map<std::string, THeld> held_;
};

TIWComboBox* MakeCombo(TIWAppForm* page, const std::string& name, TIWRegion* region, const TStringList& items,
                       int selected = -1) {
    auto* combo = page->Create<TIWComboBox>(name, region);
    combo->Items = items;
    combo->ItemsHaveValues = true;
    combo->ItemIndex = selected;
    return combo;
}

const TStringList kPay = {"1=Regular", "2=Overtime", "3=Double <time>"};
const TStringList kTrades = {"Carpenter", "Mason", "Welder"};

}  // namespace

TEST_F(WebTest, ListsWithEqualItemsAreSentOnceAndCopiesKeepTheirOwnPart) {
    browser.Open();
    TMainPage* page = Main();
    std::function<void()> change;
    page->RegisterCallback("change", [&change](TObject*, TStringList&) { change(); });
    change = [&] {
        MakeCombo(page, "Pay", page->Box, kPay);
        auto* second = MakeCombo(page, "Pay2", page->Box, kPay, 2);
        second->Css = "wide";
        second->ExtraTagParams = "aria-label=Second pay";
        second->OnAsyncChange = [](TObject*, TStringList&) {};
        auto* third = MakeCombo(page, "Pay3", page->Box, kPay);
        third->Enabled = false;
        third->RequireSelection = false;
        third->NoSelectionText = "-- none --";
        // Shown whole: other items, items shown otherwise, a single item.
        MakeCombo(page, "Plain", page->Box, kPay)->ItemsHaveValues = false;
        MakeCombo(page, "Short", page->Box, {"1=Regular", "2=Overtime"});
        MakeCombo(page, "One", page->Box, {"1=Regular"});
        MakeCombo(page, "One2", page->Box, {"1=Regular"});
        // A list box and a drop-down list of plain items share them.
        auto* trades = page->Create<TIWListbox>("Trades", page->Box);
        trades->Items = kTrades;
        trades->MultiSelect = true;
        auto* trades2 = page->Create<TIWListbox>("Trades2", page->Box);
        trades2->Items = kTrades;
        trades2->MultiSelect = true;
        trades2->Selected = {true, false, true};
        MakeCombo(page, "Trade", page->Box, kTrades)->ItemsHaveValues = false;
    };
    browser.Callback("change");
    const std::map<std::string, std::string> reply = Selects(browser.LastResponse().Body);
    const std::map<std::string, std::string> page1 = Selects(browser.RenderedPage());

    EXPECT_EQ(page1.at("Pay2"),
              "<select id=\"Pay2\" class=\"wide\" data-ks-ev=\"change\" aria-label=\"Second pay\" name=\"Pay2\" "
              "data-ks-list=\"Pay\"><option value=\"2\" data-ks-item=\"3=Double &lt;time&gt;\" selected>"
              "Double &lt;time&gt;</option></select>");
    EXPECT_EQ(page1.at("Pay3"),
              "<select id=\"Pay3\" name=\"Pay3\" disabled data-ks-list=\"Pay\">"
              "<option value=\"-1\" selected>-- none --</option></select>");
    EXPECT_EQ(page1.at("Trades2"),
              "<select id=\"Trades2\" name=\"Trades2\" multiple size=\"3\" data-ks-list=\"Trades\">"
              "<option value=\"0\" selected>Carpenter</option><option value=\"2\" selected>Welder</option></select>");
    EXPECT_EQ(Attr(page1.at("Trade"), "data-ks-list"), "Trades");
    for (const char* whole : {"Pay", "Plain", "Short", "One", "One2", "Trades"}) {
        SCOPED_TRACE(whole);
        EXPECT_EQ(page1.at(whole), page->FindControl(whole)->RenderHTML());
    }

    // The page as a browser fills it is the page with every list whole, and
    // the reply that brought the lists carried the same.
    TBrowserLists lists;
    lists.Load(browser.RenderedPage());
    EXPECT_THAT(lists.Faults(*page), ElementsAre());
    for (const auto& [id, element] : reply) EXPECT_EQ(element, page1.at(id));
    EXPECT_EQ(reply.size(), 10u);
    // A control's own rendering stays whole, for pages and tests that read it.
    EXPECT_THAT(browser.ControlHtml("Pay2"), HasSubstr("Regular"));
    EXPECT_THAT(browser.ControlHtml("Pay2"), Not(HasSubstr("data-ks-list")));
}

TEST_F(WebTest, RepliesKeepEveryCopyNamingAListTheBrowserHoldsWhole) {
    browser.Open();
    TMainPage* page = Main();
    std::function<void()> change;
    page->RegisterCallback("change", [&change](TObject*, TStringList&) { change(); });

    // Box > Left (Pay), Right (Pay2, Pay3, Trades); Left hides its invisible lists.
    TIWRegion *left = nullptr, *right = nullptr;
    TIWComboBox *pay = nullptr, *pay2 = nullptr, *pay3 = nullptr;
    change = [&] {
        left = page->Create<TIWRegion>("Left", page->Box);
        left->RenderInvisibleControls = false;
        right = page->Create<TIWRegion>("Right", page->Box);
        pay = MakeCombo(page, "Pay", left, kPay);
        pay2 = MakeCombo(page, "Pay2", right, kPay, 1);
        pay3 = MakeCombo(page, "Pay3", right, kPay);
        page->Create<TIWListbox>("Trades", right)->Items = kTrades;
    };
    browser.Callback("change");
    TBrowserLists lists;
    lists.Load(browser.RenderedPage());
    ASSERT_THAT(lists.Faults(*page), ElementsAre());

    TIWComboBox* pay4 = nullptr;
    TIWListbox* trades = dynamic_cast<TIWListbox*>(page->FindControl("Trades"));
    const TStringList holiday = {"4=Holiday", "5=Travel"}, night = {"6=Night", "7=Weekend", "8=Standby"};
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> sent;
        std::vector<std::string> copiesOf;  // "copy>source" after the reply
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, {}, {"Pay2>Pay", "Pay3>Pay"}},
        {"a list added with an existing list's items, its source unsent",
         [&] { pay4 = MakeCombo(page, "Pay4", right, kPay); }, {"Right"}, {"Pay2>Pay", "Pay3>Pay", "Pay4>Pay"}},
        {"a copy's selection", [&] { pay3->ItemIndex = 2; }, {"Pay3"}, {"Pay2>Pay", "Pay3>Pay", "Pay4>Pay"}},
        {"the source's selection", [&] { pay->ItemIndex = 0; }, {"Pay"}, {"Pay2>Pay", "Pay3>Pay", "Pay4>Pay"}},
        {"the source's items: the first copy is sent whole and the others name it", [&] { pay->Items = holiday; },
         {"Pay", "Pay2", "Pay3", "Pay4"}, {"Pay3>Pay2", "Pay4>Pay2"}},
        {"a source's and its copy's items changed alike, the copy's element unchanged",
         [&] {
             pay2->Items = night;
             pay4->Items = night;
         },
         {"Pay2", "Pay3", "Pay4"}, {"Pay4>Pay2"}},
        {"a list's items made those of later lists: it becomes their source", [&] { pay->Items = night; },
         {"Pay", "Pay2", "Pay4"}, {"Pay2>Pay", "Pay4>Pay"}},
        {"the source hidden where hidden lists are left out", [&] { pay->Visible = false; },
         {"Left", "Pay2", "Pay4"}, {"Pay4>Pay2"}},
        {"shown again", [&] { pay->Visible = true; }, {"Left", "Pay2", "Pay4"}, {"Pay2>Pay", "Pay4>Pay"}},
        {"the source hidden in its place",
         [&] {
             left->RenderInvisibleControls = true;
             pay->Visible = false;
         },
         {"Pay"}, {"Pay2>Pay", "Pay4>Pay"}},
        {"the source removed, its copies outside the part sent", [&] { pay->Free(); }, {"Left", "Pay2", "Pay4"},
         {"Pay4>Pay2"}},
        {"a list box copy, its source unsent",
         [&] {
             auto* copy = page->Create<TIWListbox>("Trades2", left);
             copy->Items = trades->Items;
             copy->MultiSelect = true;
             copy->Selected = {true, false, true};
         },
         {"Left"}, {"Pay4>Pay2", "Trades2>Trades"}},
        {"a region with sources and copies removed", [&] { right->Free(); }, {"Box"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        change = c.change;
        browser.Callback("change");
        EXPECT_EQ(browser.ChangedControls(), c.sent);
        lists.Apply(browser.LastResponse().Body, *page);
        EXPECT_THAT(lists.Faults(*page), ElementsAre());
        std::vector<std::string> copies;
        for (const auto& [id, element] : Selects(browser.RenderedPage()))
            if (const std::string source = Attr(element, "data-ks-list"); !source.empty()) copies.push_back(id + ">" + source);
        std::sort(copies.begin(), copies.end());
        std::vector<std::string> expected = c.copiesOf;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(copies, expected);
        // Each list of items is held whole once.
        for (const auto& [items, count] : lists.WholeByItems()) EXPECT_EQ(count, 1) << items;
        // The page loaded now is what the replies left in the browser.
        TBrowserLists loaded;
        loaded.Load(browser.RenderedPage());
        EXPECT_THAT(loaded.Faults(*page), ElementsAre());
    }
}

}  // namespace ks::webtest
