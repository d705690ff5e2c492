// Data-aware controls: the grid that shows a result set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/web/Controls.h"

namespace ks {

// Links data-aware controls to a dataset the page owns.
class TDataSource : public TObject {
public:
    TClientDataSet* DataSet = nullptr;
};

// One cell as a grid renders it; OnRenderCell may change it. Text is
// escaped unless the hook sets RawText (markup on purpose).
struct TIWGridCell {
    std::string Text;
    bool RawText = false;
    std::string Css;
};

struct TIWDBGridColumn {
    std::string FieldName;
    std::string Title;  // the field name when empty
};

// A table of the rows of DataSource's dataset: row 0 holds the titles (when
// shown), rows 1.. the records in the dataset's order. Rendering walks the
// dataset and puts its cursor back; during OnRenderCell the cursor stands on
// the row being rendered. The grid scrolls sideways inside itself.
class TIWDBGrid : public TIWControl {
public:
    using TIWControl::TIWControl;
    TDataSource* DataSource = nullptr;
    std::vector<TIWDBGridColumn> Columns;  // empty: every field, in order
    bool ShowTitles = true;
    std::string Caption;
    std::function<void(TIWGridCell& cell, int row, int column)> OnRenderCell;
    // Whole-row click: a click anywhere on a row follows the row's first
    // link; with OnAsyncRowClick set, a row without a link raises it with the
    // event parameters "Row=<n>" (1-based) and "Key=<value of KeyField>" of
    // the rows the grid last rendered (what the browser shows).
    bool RowClick = false;
    std::string KeyField;  // the first column's field when empty
    TIWAsyncEvent OnAsyncRowClick;

    std::string RenderHTML() const override;
    // Runs OnAsyncRowClick for a posted row; false when the row was not shown.
    bool AsyncRowClick(const TStringList& eventParams);

protected:
    std::string AsyncEventNames() const override;

private:
    mutable std::vector<std::string> renderedKeys_;  // by row, as last rendered
};

}  // namespace ks
