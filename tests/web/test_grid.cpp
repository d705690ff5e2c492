// The data grid: columns, titles, escaping, the cell hook and row clicks.
#include "tests/web/FixturePages.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace ks::webtest {

namespace {

// A result set of text columns; "\x01" stands for null.
std::unique_ptr<TClientDataSet> Table(std::vector<std::string> names, const std::vector<std::vector<std::string>>& values) {
    // Each cell becomes an optional string, and "\x01" becomes an empty optional so the grid sees
    // a null field; every column gets the ftString type because the types vector is sized from
    // names.
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (const auto& line : values) {
        std::vector<std::optional<std::string>> row;
        for (const std::string& v : line) row.push_back(v == "\x01" ? std::nullopt : std::optional<std::string>(v));
        rows.push_back(std::move(row));
    }
    std::vector<TFieldType> types(names.size(), TFieldType::ftString);
    return std::make_unique<TClientDataSet>(std::move(names), std::move(types), std::move(rows));
}

class GridTest : public WebTest {
protected:
    // The data set is bound to Source before the grid is created, and the page is rendered once at
    // the end, so each test's async replies are measured against a page the browser already holds.
    void SetUp() override {
        WebTest::SetUp();
        browser.Open();
        // Row one's description carries &, < and > to exercise escaping, and row two's description
        // is null, which the expected HTML shows as an empty cell.
        BidItems = Table({"BidItemNo", "Description"}, {{"10", "Forms & <ties>"}, {"20", "\x01"}});
        Source.DataSet = BidItems.get();
        Grid = Main()->Create<TIWDBGrid>("IWDBGrid1", Main()->Box);
        Grid->DataSource = &Source;
        browser.RenderedPage();
    }
    // BidItems owns the data set; Source and Grid only point at it, so the data set must stay
    // alive while the grid renders.
    std::unique_ptr<TClientDataSet> BidItems;
    TDataSource Source;
    TIWDBGrid* Grid = nullptr;
};

TEST_F(GridTest, ShowsEveryColumnEscapedWithTitlesAndCaption) {
    Grid->Caption = "Bid items for phase 100=Concrete";
    Grid->Css = "centered";
    // The caption sits in its own div ahead of the scroll wrapper, and Css is appended after the
    // fixed ks-grid class; with no Columns set, every field appears in data-set order.
    EXPECT_EQ(Grid->RenderHTML(),
              "<div id=\"IWDBGrid1\" class=\"ks-grid centered\" style=\"max-width:100%;\">"
              "<div class=\"ks-grid-caption\">Bid items for phase 100=Concrete</div>"
              "<div class=\"ks-grid-scroll\" style=\"overflow-x:auto;max-width:100%;\"><table>"
              "<thead><tr><th>BidItemNo</th><th>Description</th></tr></thead>"
              "<tbody><tr><td>10</td><td>Forms &amp; &lt;ties&gt;</td></tr><tr><td>20</td><td></td></tr></tbody>"
              "</table></div></div>");

    // Chosen columns with their titles; no titles row when they are hidden.
    Grid->Caption.clear();
    // Each column pairs a field name with the title shown for it.
    Grid->Columns = {{"Description", "What"}};
    EXPECT_THAT(Grid->RenderHTML(), HasSubstr("<thead><tr><th>What</th></tr></thead><tbody><tr><td>Forms"));
    Grid->ShowTitles = false;
    EXPECT_THAT(Grid->RenderHTML(), Not(HasSubstr("<thead>")));
    // A field the data set lacks makes RenderHTML throw EDatabaseError instead of rendering an
    // empty column.
    Grid->Columns = {{"NoSuchField", ""}};
    EXPECT_THROW(Grid->RenderHTML(), EDatabaseError);
}

TEST_F(GridTest, CellHookSeesItsRowAndItsMarkupStaysMarkup) {
    // The cursor is moved to the last record (RecNo 2) so the test can later check that rendering
    // puts it back there.
    BidItems->Last();
    std::vector<std::string> seen;
    // The hook runs once per cell: row 0 holds the titles, and rows 1 and up hold data. While a
    // data row renders, the data set sits on that record, which is why Fields(0) yields "10" for
    // row 1.
    Grid->OnRenderCell = [&](TIWGridCell& cell, int row, int column) {
        seen.push_back(std::to_string(row) + ":" + std::to_string(column) + ":" + cell.Text);
        if (row >= 1 && column == 0) {
            const std::string v = BidItems->Fields(0).AsString();
            cell.Text = "<a href=\"javascript:navigateFunc('" + v + "');\">" + v + "</a>";
            // RawText makes the grid emit Text as markup; the else branch leaves it unset, so its
            // "<b>" comes out as &lt;b&gt;.
            cell.RawText = true;
        } else if (row >= 1) {
            cell.Text = "<b>" + cell.Text;  // not marked: escaped
        }
    };
    const std::string html = Grid->RenderHTML();
    // One title row plus two data rows, times two columns, gives six calls; the null description
    // arrives as empty Text ("2:1:").
    EXPECT_THAT(seen, ElementsAre("0:0:BidItemNo", "0:1:Description", "1:0:10", "1:1:Forms & <ties>", "2:0:20", "2:1:"));
    EXPECT_THAT(html, HasSubstr("<td><a href=\"javascript:navigateFunc('10');\">10</a></td><td>&lt;b&gt;Forms"));
    // Rendering leaves the page's cursor where it was.
    EXPECT_EQ(BidItems->RecNo(), 2);
}

TEST_F(GridTest, WholeRowClickHandsOverTheRowsKeyOfRowsShown) {
    std::vector<std::string> keys;
    // With RowClick on, each body row carries data-ks-row with its 1-based number, and the handler
    // gets Row together with that row's KeyField value.
    Grid->RowClick = true;
    Grid->KeyField = "Description";
    Grid->OnAsyncRowClick = [&](TObject*, TStringList& params) { keys.push_back(params.Values("Row") + "=" + params.Values("Key")); };
    browser.RenderedPage();
    EXPECT_THAT(browser.ControlHtml("IWDBGrid1"), HasSubstr("data-ks-ev=\"rowclick\""));
    EXPECT_THAT(browser.ControlHtml("IWDBGrid1"), HasSubstr("<tr data-ks-row=\"1\"><td>10</td>"));
    // Row 1 exists, row 3 lies past the two rows shown, and "x" is not a number; only the first of
    // these reaches the handler.
    browser.Async("IWDBGrid1", "rowclick", {{"row", "1"}});
    browser.Async("IWDBGrid1", "rowclick", {{"row", "3"}});
    browser.Async("IWDBGrid1", "rowclick", {{"row", "x"}});
    EXPECT_THAT(keys, ElementsAre("1=Forms & <ties>"));
}

TEST_F(GridTest, OnlyAChangedGridIsSentAgain) {
    auto tasks = Table({"TaskRefNo"}, {{"7"}});
    TDataSource taskSource;
    // IWDBGrid2 is first rendered with a source that has no data set. Assigning one inside the
    // click changes its markup, so the reply carries that grid alone; a second action changes
    // nothing and sends no controls.
    auto* taskGrid = Main()->Create<TIWDBGrid>("IWDBGrid2", Main()->Box);
    taskGrid->DataSource = &taskSource;
    browser.RenderedPage();
    Main()->Action->OnAsyncClick = [&](TObject*, TStringList&) { taskSource.DataSet = tasks.get(); };
    browser.Action("tasks");
    EXPECT_THAT(browser.ChangedControls(), ElementsAre("IWDBGrid2"));
    browser.Action("again");
    EXPECT_THAT(browser.ChangedControls(), IsEmpty());
}

}  // namespace

}  // namespace ks::webtest
