// Runs of like regions: sibling regions that differ only in attribute values
// and texts go as one packed element, which the browser turns back into the
// very markup the regions render; small runs and unlike regions go as they
// are.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <functional>

#include "tests/web/FixturePages.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace ks::webtest {

namespace {

const std::string kPackedOpen = "<div hidden data-ks-run='";
const std::string kPackedClose = "'></div>";

size_t PackedCount(const std::string& html) {
    size_t count = 0;
    for (size_t at = html.find(kPackedOpen); at != std::string::npos; at = html.find(kPackedOpen, at + 1)) ++count;
    return count;
}

// What ks-runtime.js does with each packed element: the literals with each
// region's values in between, in the element's place.
std::string Unpacked(std::string html) {
    for (size_t at = html.find(kPackedOpen); at != std::string::npos; at = html.find(kPackedOpen, at)) {
        const size_t start = at + kPackedOpen.size();
        const size_t end = html.find(kPackedClose, start);
        std::string json = html.substr(start, end - start);
        for (const auto& [entity, ch] : {std::pair<std::string, std::string>{"&#39;", "'"}, {"&amp;", "&"}})
            for (size_t e = json.find(entity); e != std::string::npos; e = json.find(entity, e + 1))
                json.replace(e, entity.size(), ch);
        const auto run = Poco::JSON::Parser().parse(json).extract<Poco::JSON::Object::Ptr>();
        const auto literals = run->getArray("s");
        const auto regions = run->getArray("v");
        std::string markup;
        for (size_t r = 0; r < regions->size(); ++r) {
            const auto values = regions->getArray(static_cast<unsigned>(r));
            markup += literals->getElement<std::string>(0);
            for (size_t v = 0; v < values->size(); ++v)
                markup += values->getElement<std::string>(static_cast<unsigned>(v)) +
                          literals->getElement<std::string>(static_cast<unsigned>(v + 1));
        }
        html.replace(at, end + kPackedClose.size() - at, markup);
        at += markup.size();
    }
    return html;
}

// A row of a list held in regions: a label, a field and a button, with
// texts that need escaping in every place they land.
TIWRegion* AddRow(TMainPage* page, TIWRegion* parent, int n) {
    const std::string id = std::to_string(n);
    auto* row = page->Create<TIWRegion>("Row" + id, parent);
    row->Top = 30 * n;
    auto* label = page->Create<TIWLabel>("RowName" + id, row);
    label->Caption = "Row " + id + " it's <b> & \"quoted\"\nsecond line </div> \\ '";
    label->Hint = "Hint of row " + id;
    auto* edit = page->Create<TIWEdit>("RowHours" + id, row);
    edit->Text = std::to_string(n % 3) + ".5";
    edit->Css = "realPositive";
    edit->AriaLabel = "Hours of row " + id;
    auto* button = page->Create<TIWButton>("RowRemove" + id, row);
    button->Caption = "Remove";
    button->OnAsyncClick = [](TObject*, const TStringList&) {};
    return row;
}

}  // namespace

TEST_F(WebTest, LikeRegionsGoAsOneRunThatUnpacksToTheirOwnMarkup) {
    browser.Open();
    TMainPage* page = Main();
    std::function<void()> change;
    page->RegisterCallback("change", [&change](TObject*, TStringList&) { change(); });

    TIWRegion* rows = nullptr;
    change = [&] {
        rows = page->Create<TIWRegion>("Rows", page->Box);
        for (int n = 0; n < 30; ++n) AddRow(page, rows, n);
    };
    browser.Callback("change");
    // The reply sends the box, and in it the rows packed.
    const std::string reply = browser.LastResponse().Body;
    EXPECT_EQ(PackedCount(reply), 1u);
    EXPECT_THAT(reply, Not(HasSubstr("id=\"RowName7\"")));
    EXPECT_THAT(Unpacked(reply), HasSubstr(rows->RenderHTML()));

    const std::string html = browser.RenderedPage();
    EXPECT_EQ(PackedCount(html), 1u);
    EXPECT_THAT(Unpacked(html), HasSubstr(rows->RenderHTML()));

    // A change inside one row sends that control alone, as it renders.
    change = [&] { dynamic_cast<TIWEdit*>(page->FindControl("RowHours4"))->Text = "8"; };
    browser.Callback("change");
    EXPECT_THAT(browser.ChangedControls(), ::testing::ElementsAre("RowHours4"));
    EXPECT_EQ(PackedCount(browser.LastResponse().Body), 0u);
}

TEST_F(WebTest, SmallRunsAndUnlikeRegionsGoAsTheyAre) {
    browser.Open();
    TMainPage* page = Main();
    std::function<void()> change;
    page->RegisterCallback("change", [&change](TObject*, TStringList&) { change(); });

    struct Case {
        const char* what;
        int rows;
        int oddRow;    // a row with a field more, -1 for none
        int labelAt;   // a label between the rows before this one, -1 for none
        size_t packed;
    };
    const std::vector<Case> cases = {
        {"three rows, too small to pay", 3, -1, -1, 0},
        {"forty rows", 40, -1, -1, 1},
        {"sixty rows, the thirtieth with a field more: two runs around it", 60, 29, -1, 2},
        {"sixty rows split by a label", 60, -1, 30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        change = [&] {
            if (TIWControl* old = page->FindControl("Rows")) old->Free();
            auto* rows = page->Create<TIWRegion>("Rows", page->Box);
            for (int n = 0; n < c.rows; ++n) {
                if (n == c.labelAt) page->Create<TIWLabel>("Between", rows)->Caption = "between";
                TIWRegion* row = AddRow(page, rows, n);
                if (n == c.oddRow) page->Create<TIWEdit>("Extra", row);
            }
        };
        browser.Callback("change");
        const std::string html = browser.RenderedPage();
        EXPECT_EQ(PackedCount(html), c.packed);
        EXPECT_THAT(Unpacked(html), HasSubstr(page->FindControl("Rows")->RenderHTML()));
    }
}

}  // namespace ks::webtest
