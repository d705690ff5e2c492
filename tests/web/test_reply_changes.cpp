// What an asynchronous reply carries: exactly the elements whose HTML
// changed in the request, each as the control renders now; and the regions'
// children as controls come, move and go.
#include <functional>
#include <sstream>

#include "tests/web/FixturePages.h"

using ::testing::ElementsAre;

namespace ks::webtest {

namespace {

// The element the last reply sent for a control, without its swap marker.
std::string SentHtml(const THttpResponse& reply, const std::string& name) {
    // Every element an asynchronous reply sends carries this marker; erasing it leaves the element
    // as ControlHtml renders it.
    static const std::string marker = " hx-swap-oob=\"true\"";
    std::istringstream lines(reply.Body);
    for (std::string line; std::getline(lines, line);) {
        // Each sent element is on its own line, and lines without the marker are skipped.
        const size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        line.erase(at, marker.size());
        // The marker sits right before the id, so after erasing it " id=\"name\"" starts at the
        // same offset. Its length is name.size() + 6; for "A" that is the 7 characters of  id="A".
        if (line.compare(at, name.size() + 6, " id=\"" + name + "\"") == 0) return line;
    }
    // An empty string means the reply sent nothing for this name.
    return "";
}

}  // namespace

TEST_F(WebTest, ReplyCarriesExactlyTheControlsWhoseHtmlChanged) {
    browser.Open();
    TMainPage* page = Main();
    std::function<void()> change;
    // The callback runs whatever change holds at the time, so each case swaps in its body without
    // registering again.
    page->RegisterCallback("change", [&change](TObject*, TStringList&) { change(); });

    // Box (placed by the template) > Outer > Inner > A, B, List; Outer > Side.
    TIWRegion *outer = nullptr, *inner = nullptr;
    TIWLabel *a = nullptr, *b = nullptr, *side = nullptr;
    TIWComboBox* list = nullptr;
    change = [&] {
        outer = page->Create<TIWRegion>("Outer", page->Box);
        inner = page->Create<TIWRegion>("Inner", outer);
        a = page->Create<TIWLabel>("A", inner);
        b = page->Create<TIWLabel>("B", inner);
        list = page->Create<TIWComboBox>("List", inner);
        list->Items = {"1=One", "2=Two"};
        list->ItemsHaveValues = true;
        side = page->Create<TIWLabel>("Side", outer);
    };
    browser.Callback("change");
    // The whole new tree is reported as one change of Box, the template's region that holds it.
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("Box"));

    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> sent;
    };
    // Equal HTML sends nothing, and several changes come in page order. A change inside a region
    // that itself changed is sent only as that region. Adding, freeing or hiding a child inside a
    // region that leaves hidden children out resends the region. Moving Side into Inner sends only
    // Outer, which holds both places.
    const std::vector<Case> cases = {
        {"nothing", [] {}, {}},
        {"a caption", [&] { a->Caption = "A <2>"; }, {"A"}},
        {"the same caption again", [&] { a->Caption = "A <2>"; }, {}},
        {"an item of a list", [&] { list->Items[1] = "2=Two & a half"; }, {"List"}},
        {"the selection of a list", [&] { list->ItemIndex = 1; }, {"List"}},
        {"two controls, in page order", [&] { side->Caption = "s"; a->Caption = "A3"; }, {"A", "Side"}},
        {"a region's own look with a child", [&] { inner->Css = "wide"; b->Caption = "b"; }, {"Inner"}},
        {"a control added", [&] { page->Create<TIWLabel>("D", inner)->Caption = "d"; }, {"Inner"}},
        {"a control freed", [&] { b->Free(); }, {"Inner"}},
        {"a control moved", [&] { side->SetParent(inner); }, {"Outer"}},
        {"a control hidden", [&] { a->Visible = false; }, {"A"}},
        {"hidden children left out", [&] { inner->RenderInvisibleControls = false; }, {"Inner"}},
        {"a hidden child shown again", [&] { a->Visible = true; }, {"Inner"}},
        {"a region hidden", [&] { outer->Visible = false; }, {"Outer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        change = c.change;
        browser.Callback("change");
        EXPECT_EQ(browser.ChangedControls(), c.sent);
        // Each element sent must match the control's current HTML byte for byte.
        for (const std::string& name : c.sent) EXPECT_EQ(SentHtml(browser.LastResponse(), name), browser.ControlHtml(name));
    }
    // The page as loaded now holds what the replies brought.
    const std::string loaded = browser.RenderedPage();
    // The reloaded page must contain Outer exactly as the replies left it.
    EXPECT_NE(loaded.find(browser.ControlHtml("Outer")), std::string::npos);
}

TEST_F(WebTest, RegionChildrenKeepCreationOrderThroughMovesAndFrees) {
    browser.Open();
    TMainPage* page = Main();
    auto* first = page->Create<TIWRegion>("First");
    auto* second = page->Create<TIWRegion>("Second");
    auto* early = page->Create<TIWLabel>("Early", second);
    auto* x = page->Create<TIWLabel>("X", first);
    auto* y = page->Create<TIWLabel>("Y", first);
    // Early moves into First yet comes before X and Y, because children stay in creation order and
    // not in the order they joined.
    early->SetParent(first);
    EXPECT_THAT(first->Children(), ElementsAre(early, x, y));
    EXPECT_TRUE(second->Children().empty());

    // A freed control leaves both its parent and the name lookup, so its name can be used again at
    // once.
    x->Free();
    EXPECT_THAT(first->Children(), ElementsAre(early, y));
    EXPECT_EQ(page->FindControl("X"), nullptr);
    auto* again = page->Create<TIWLabel>("X", second);
    EXPECT_EQ(page->FindControl("X"), again);

    // Freeing a region frees what it holds; its names are free at once.
    first->Free();
    EXPECT_EQ(page->FindControl("Early"), nullptr);
    EXPECT_EQ(page->FindControl("Y"), nullptr);
    EXPECT_EQ(page->FindControl("First"), nullptr);
    EXPECT_THAT(second->Children(), ElementsAre(again));
    // Y's name is free again once its region has been freed.
    page->Create<TIWLabel>("Y", second);
    EXPECT_EQ(second->Children().size(), 2u);
}

}  // namespace ks::webtest
