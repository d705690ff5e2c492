// The data grid renders its dataset as a table and takes whole-row clicks.
#include "platform/web/WebInternal.h"

namespace ks {

namespace {

// Puts the dataset's cursor back however rendering ends.
class TCursorKeeper {
public:
    // Saves the cursor's record number at construction, before rendering moves the cursor with
    // First and Next.
    explicit TCursorKeeper(TClientDataSet& data) : data_(data), recNo_(data.RecNo()) {}
    ~TCursorKeeper() {
        // Restores only a positive saved record number; otherwise the cursor stays where rendering
        // left it.
        if (recNo_ > 0) data_.SetRecNo(recNo_);
    }
    TCursorKeeper(const TCursorKeeper&) = delete;
    TCursorKeeper& operator=(const TCursorKeeper&) = delete;

private:
    TClientDataSet& data_;
    int recNo_;
};

// Css is always escaped; Text is escaped unless RawText is set. For example, tag "td", Css "num"
// and Text "a<b" give <td class="num"> followed by the escaped text and </td>.
std::string CellHtml(const char* tag, const TIWGridCell& cell) {
    std::string html = std::string("<") + tag;
    if (!cell.Css.empty()) html += " class=\"" + HtmlEscape(cell.Css) + "\"";
    return html + ">" + (cell.RawText ? cell.Text : web::TextToHtml(cell.Text)) + "</" + tag + ">";
}

}  // namespace

std::string TIWDBGrid::RenderHTML() const {
    // It scrolls sideways inside itself, never the page.
    std::string html = "<div" + CommonAttributes("ks-grid", "max-width:100%;") + ">";
    if (!Caption.empty()) html += "<div class=\"ks-grid-caption\">" + web::TextToHtml(Caption) + "</div>";
    html += "<div class=\"ks-grid-scroll\" style=\"overflow-x:auto;max-width:100%;\"><table>";
    // Emptied on every render, so AsyncRowClick only resolves rows from the latest render, even
    // when the dataset has no rows.
    renderedKeys_.clear();

    TClientDataSet* data = DataSource ? DataSource->DataSet : nullptr;
    std::vector<TField*> fields;
    std::vector<std::string> titles;
    if (data) {
        if (Columns.empty()) {
            for (int i = 0; i < data->FieldCount(); ++i) {
                fields.push_back(&data->Fields(i));
                titles.push_back(data->Fields(i).FieldName());
            }
        } else {
            for (const TIWDBGridColumn& column : Columns) {
                fields.push_back(&data->FieldByName(column.FieldName));
                titles.push_back(column.Title.empty() ? column.FieldName : column.Title);
            }
        }
    }
    // OnRenderCell gets row 0 for title cells and rows 1 and up for records, with 0-based column
    // indexes.
    auto render = [this](TIWGridCell& cell, int row, int column) {
        if (OnRenderCell) OnRenderCell(cell, row, column);
    };

    if (ShowTitles && !fields.empty()) {
        html += "<thead><tr>";
        for (size_t c = 0; c < titles.size(); ++c) {
            TIWGridCell cell;
            cell.Text = titles[c];
            render(cell, 0, static_cast<int>(c));
            html += CellHtml("th", cell);
        }
        html += "</tr></thead>";
    }
    html += "<tbody>";
    if (data && !fields.empty() && !data->IsEmpty()) {
        // Without KeyField, the key is the first displayed field: the first entry of Columns, or
        // field 0 when Columns is empty.
        const TField* key = KeyField.empty() ? fields.front() : &data->FieldByName(KeyField);
        // Declared before First() so the cursor is put back when the loop ends or OnRenderCell
        // throws.
        TCursorKeeper keeper(*data);
        int row = 1;
        // Row n's data-ks-row value is n and its key sits at renderedKeys_[n-1]; three records
        // give rows 1, 2 and 3.
        for (data->First(); !data->Eof(); data->Next(), ++row) {
            renderedKeys_.push_back(key->AsString());
            html += RowClick ? "<tr data-ks-row=\"" + std::to_string(row) + "\">" : "<tr>";
            for (size_t c = 0; c < fields.size(); ++c) {
                TIWGridCell cell;
                cell.Text = fields[c]->AsString();
                render(cell, row, static_cast<int>(c));
                html += CellHtml("td", cell);
            }
            html += "</tr>";
        }
    }
    return html + "</tbody></table></div></div>";
}

std::string TIWDBGrid::AsyncEventNames() const {
    std::string names = TIWControl::AsyncEventNames();
    // Appends with a space separator only when the base class already named events.
    if (RowClick && OnAsyncRowClick) names += names.empty() ? "rowclick" : " rowclick";
    return names;
}

bool TIWDBGrid::AsyncRowClick(const TStringList& eventParams) {
    int row = 0;
    // Rejects an unparsable row or one outside 1 to the rendered count; with 3 rows rendered,
    // row=4 returns false.
    if (!RowClick || !OnAsyncRowClick || !TryStrToInt(eventParams.Values("row"), row) || row < 1 ||
        static_cast<size_t>(row) > renderedKeys_.size())
        return false;
    // The key comes from the rows shown, never from the browser.
    TStringList params{"Row=" + std::to_string(row), "Key=" + renderedKeys_[static_cast<size_t>(row) - 1]};
    // The call runs on a local copy, so the handler may reassign OnAsyncRowClick while it runs.
    const TIWAsyncEvent handler = OnAsyncRowClick;
    handler(this, params);
    return true;
}

}  // namespace ks
