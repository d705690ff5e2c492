#include "core/RecordSave.h"

#include <algorithm>
#include <set>

namespace ks {

std::unique_ptr<TClientDataSet> TOpenedRecord::Read(TIWUserSession& session, const TSQLParams& params,
                                                    const std::string& statement, std::vector<std::string> written) {
    opened_ = false;
    std::unique_ptr<TClientDataSet> rows = session.ExecuteQuery(params, statement);
    // A copy of its own: copies of a list share their values.
    params_.Reset(params.Size());
    for (int i = 0; i < params.Size(); ++i) params_.Add(i, params.Value(i));
    statement_ = statement;
    written_ = std::move(written);
    content_ = Content(*rows);
    opened_ = true;
    rows->First();
    return rows;
}

std::unique_ptr<TClientDataSet> TOpenedRecord::ReadAgain(TIWUserSession& session) {
    opened_ = false;
    std::unique_ptr<TClientDataSet> rows = session.ExecuteQuery(params_, statement_);
    content_ = Content(*rows);
    opened_ = true;
    rows->First();
    return rows;
}

void TOpenedRecord::Forget() {
    opened_ = false;
    content_.clear();
}

void TOpenedRecord::CheckUnchanged(TIWUserSession& session) const {
    if (ContentNow(session) != content_) throw ERecordChanged();
}

std::string TOpenedRecord::ContentNow(TIWUserSession& session) const {
    return Content(*session.ExecuteQuery(params_, statement_));
}

std::string TOpenedRecord::Content(TClientDataSet& rows) const {
    // Names and values, a null apart from an empty text; the separators
    // cannot occur in the server's text of a value.
    std::string content;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        for (int i = 0; i < rows.FieldCount(); ++i) {
            TField& field = rows.Fields(i);
            if (!written_.empty() && std::none_of(written_.begin(), written_.end(), [&](const std::string& name) {
                    return SameText(name, field.FieldName());
                }))
                continue;
            content += field.FieldName();
            if (const std::string* cell = rows.Cell(i)) {
                content += '\x01';
                content += *cell;
            }
            content += '\0';
        }
        content += '\x02';
    }
    return content;
}

TRecordSave::TRecordSave(TIWUserSession& session, TOpenedRecord* opened)
    : TRecordSave(session, std::vector<TOpenedRecord*>{opened}) {}

TRecordSave::TRecordSave(TIWUserSession& session, const std::vector<TOpenedRecord*>& opened) : session_(session) {
    for (TOpenedRecord* record : opened) {
        if (record != nullptr && record->Opened()) opened_.push_back(record);
    }
    session_.FDConnection->StartTransaction(!opened_.empty() ? TFDTxIsolation::xiRepeatableRead
                                                             : TFDTxIsolation::xiUnspecified);
    try {
        for (const TOpenedRecord* record : opened_) record->CheckUnchanged(session_);
    } catch (...) {
        // No destructor runs for an object whose constructor failed.
        try {
            session_.FDConnection->Rollback();
        } catch (...) {
        }
        throw;
    }
}

TRecordSave::~TRecordSave() {
    if (committed_) return;
    try {
        session_.FDConnection->Rollback();
    } catch (...) {
        // A lost connection has rolled back already.
    }
}

void TRecordSave::Commit() {
    try {
        // The page's own write is the records' new state, kept once committed.
        std::vector<std::string> written;
        for (const TOpenedRecord* record : opened_) written.push_back(record->ContentNow(session_));
        session_.FDConnection->Commit();
        committed_ = true;
        for (size_t i = 0; i < opened_.size(); ++i) opened_[i]->content_ = std::move(written[i]);
    } catch (const EDatabaseSerializationFailure&) {
        conflicted_ = true;
        throw ERecordChanged();
    }
}

// ---------------------------------------------------------------- the fields shown

void TShownRecord::Watch(TKSBaseForm* page, std::function<void()> reload) {
    page_ = page;
    reload_ = std::move(reload);
}

void TShownRecord::Shown() {
    ClearLines();
    shown_ = Values();
}

std::vector<TIWControl*> TShownRecord::Fields() const {
    std::vector<TIWControl*> fields;
    if (page_ == nullptr) return fields;
    for (TIWControl* control : page_->Controls()) {
        if (!control->IsInput() || control == page_->Action) continue;
        if (const auto* edit = dynamic_cast<const TIWEdit*>(control); edit && edit->ReadOnly) continue;
        if (const auto* memo = dynamic_cast<const TIWMemo*>(control); memo && memo->ReadOnly) continue;
        fields.push_back(control);
    }
    return fields;
}

std::map<std::string, TShownRecord::TFieldValue> TShownRecord::Values() const {
    std::map<std::string, TFieldValue> values;
    for (const TIWControl* field : Fields()) {
        TFieldValue& value = values[field->Name()];
        if (const auto* edit = dynamic_cast<const TIWEdit*>(field)) {
            value.Value = value.Shown = edit->Text;
        } else if (const auto* memo = dynamic_cast<const TIWMemo*>(field)) {
            value.Value = value.Shown = memo->Text();
        } else if (const auto* list = dynamic_cast<const TIWComboBox*>(field)) {
            value.Value = list->Text();
            if (list->ItemIndex >= 0 && list->ItemIndex < list->Items.Count())
                value.Shown = list->ItemsHaveValues ? list->Items.ValueFromIndex(list->ItemIndex) : value.Value;
        } else if (const auto* box = dynamic_cast<const TIWCheckBox*>(field)) {
            value.Value = box->Checked ? "1" : "";
            value.Shown = box->Checked ? "Yes" : "No";
        } else if (field->PostedValue(value.Value)) {
            value.Shown = value.Value;
        }
    }
    return values;
}

void TShownRecord::Restore(const std::map<std::string, TFieldValue>& typed) const {
    for (TIWControl* field : Fields()) {
        const auto found = typed.find(field->Name());
        if (found == typed.end()) continue;
        const std::string& value = found->second.Value;
        if (auto* edit = dynamic_cast<TIWEdit*>(field)) {
            edit->Text = value;
        } else if (auto* memo = dynamic_cast<TIWMemo*>(field)) {
            memo->SetText(value);
        } else if (auto* list = dynamic_cast<TIWComboBox*>(field)) {
            list->ItemIndex = value.empty() ? -1 : list->Items.IndexOf(value);
        } else if (auto* box = dynamic_cast<TIWCheckBox*>(field)) {
            box->Checked = !value.empty();
        } else {
            field->ApplyPostedValue(value);
        }
    }
}

void TShownRecord::ClearLines() {
    if (page_ == nullptr) return;
    for (const std::string& name : lines_)
        if (TIWControl* line = page_->FindControl(name)) line->Free();
    lines_.clear();
}

namespace {

// The control after which the line of field goes: past the fields and
// captionless texts (units) that share its line, up to the next caption.
TIWControl* LastOfLine(TIWControl* field, const std::set<const TIWControl*>& captioned) {
    const TIWRegion* region = field->Parent();
    if (region == nullptr) return field;
    const std::vector<TIWControl*>& children = region->Children();
    auto at = std::find(children.begin(), children.end(), field);
    TIWControl* last = field;
    for (++at; at != children.end(); ++at) {
        TIWControl* next = *at;
        const auto* label = dynamic_cast<const TIWLabel*>(next);
        const bool unit = label != nullptr && label->FocusControl == nullptr && !label->OnAsyncClick;
        const bool part = next->IsInput() && captioned.count(next) == 0;
        if (next->Visible && !unit && !part) break;
        last = next;
    }
    return last;
}

}  // namespace

void TShownRecord::KeepTyping() {
    if (page_ == nullptr || !reload_) return;
    const std::map<std::string, TFieldValue> typed = Values();
    ClearLines();
    reload_();
    const std::map<std::string, TFieldValue> stored = Values();
    Restore(typed);

    std::set<const TIWControl*> captioned;
    for (const TIWControl* control : page_->Controls())
        if (const auto* label = dynamic_cast<const TIWLabel*>(control); label && label->FocusControl)
            captioned.insert(label->FocusControl);
    // The fields of each line in page order, and whether one of them changed.
    std::vector<std::pair<TIWControl*, std::vector<TIWControl*>>> lines;
    std::set<TIWControl*> changedLines;
    for (TIWControl* field : Fields()) {
        if (!field->IsVisibleInPage() || field->Parent() == nullptr) continue;
        TIWControl* last = LastOfLine(field, captioned);
        auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == last; });
        if (line == lines.end()) {
            lines.emplace_back(last, std::vector<TIWControl*>{});
            line = std::prev(lines.end());
        }
        line->second.push_back(field);
        const TFieldValue& now = stored.at(field->Name());
        const auto before = shown_.find(field->Name());
        const bool changedMeanwhile = before == shown_.end() || before->second.Value != now.Value;
        if (changedMeanwhile && now.Value != typed.at(field->Name()).Value) changedLines.insert(last);
    }
    for (const auto& [last, fields] : lines) {
        if (changedLines.count(last) == 0) continue;
        std::string text;
        for (const TIWControl* field : fields) {
            const std::string& value = stored.at(field->Name()).Shown;
            if (value.empty()) continue;
            if (!text.empty()) text += ' ';
            text += value;
        }
        auto* note = page_->Create<TIWLabel>(fields.front()->Name() + "Meanwhile", last->Parent());
        note->PlaceAfter(*last);
        note->Css = "ks-meanwhile";
        note->Caption = kSavedMeanwhile + (text.empty() ? std::string("(empty)") : text);
        lines_.push_back(note->Name());
    }
    // The record stored now is the one the page opened.
    shown_ = stored;
}

}  // namespace ks
