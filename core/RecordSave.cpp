/*
 * Guards saves against a concurrent edit by comparing what a page read when it opened a record
 * with what is stored at save time. TOpenedRecord runs a read and keeps its statement, its
 * parameters and a content string of the written columns; TRecordSave opens a transaction,
 * re-reads each opened record through CheckUnchanged, wraps the writes, and on Commit makes the
 * new content the opened one. TShownRecord snapshots a page's input values when Shown is called;
 * after a refused save, Refused either stops at a deleted record or reloads and merges, keeping
 * the user's edits and adding a note line under fields that both sides changed. The expected order
 * is Read, Watch and Shown, then TRecordSave, Write and Commit inside Checked.
 */
#include "core/RecordSave.h"

#include <algorithm>
#include <set>

namespace ks {

std::unique_ptr<TClientDataSet> TOpenedRecord::Read(TIWUserSession& session, const TSQLParams& params,
                                                    const std::string& statement, std::vector<std::string> written) {
    std::unique_ptr<TClientDataSet> rows = session.ExecuteQuery(params, statement);
    // A copy of its own: copies of a list share their values.
    params_.Reset(params.Size());
    // Each value is copied by index into the reset list, so the remembered read stays independent
    // of the caller's list.
    for (int i = 0; i < params.Size(); ++i) params_.Add(i, params.Value(i));
    statement_ = statement;
    written_ = std::move(written);
    // asStored false keeps a deletion already seen: a plain Read cannot bring a gone record back.
    Take(*rows, false);
    return rows;
}

std::unique_ptr<TClientDataSet> TOpenedRecord::ReadAgain(TIWUserSession& session) {
    std::unique_ptr<TClientDataSet> rows = session.ExecuteQuery(params_, statement_);
    // asStored true clears deleted_, so the state now stored, even an absent record, becomes the
    // one opened.
    Take(*rows, true);
    return rows;
}

namespace {

// Whether a read answers the record: a row that is not a failure row.
bool HasRecord(TClientDataSet& rows) {
    // The first row that does not raise marks the record as present; an empty result answers
    // false. The cursor is left wherever the loop stops, so callers rewind.
    for (rows.First(); !rows.Eof(); rows.Next()) {
        try {
            // Only EKSMobileException counts as a failure row; any other exception propagates to
            // the caller.
            TKSBaseForm::RaiseErrorOnFailure(rows);
            return true;
        } catch (const EKSMobileException&) {
        }
    }
    return false;
}

}  // namespace

void TOpenedRecord::Take(TClientDataSet& rows, bool asStored) {
    // Trace: opened with a row, re-read with none gives deleted_ true and leaves present_ true. A
    // first read with no row gives present_ false, and Deleted then never queries, so a record
    // that was never found is never treated as deleted.
    const bool present = HasRecord(rows);
    if (asStored) {
        deleted_ = false;
    } else if (opened_ && present_ && !present) {
        // Read again after it was gone, the record is still gone: a save
        // must not bring it back.
        deleted_ = true;
    }
    // Once deleted, present_ is frozen at its last value.
    if (!deleted_) present_ = present;
    content_ = Content(rows);
    opened_ = true;
    // Content has walked to the end, so the rows are rewound before the caller gets them.
    rows.First();
}

void TOpenedRecord::Forget() {
    opened_ = false;
    present_ = false;
    deleted_ = false;
    content_.clear();
}

void TOpenedRecord::CheckUnchanged(TIWUserSession& session) {
    // Deletion is tested first because ERecordDeleted derives from ERecordChanged and must win
    // over a plain change.
    if (Deleted(session)) throw ERecordDeleted();
    if (ContentNow(session) != content_) throw ERecordChanged();
}

bool TOpenedRecord::Deleted(TIWUserSession& session) {
    // Answers the cached flag unless the record was opened, was present and is not yet known to be
    // gone; only that case queries. The flag is cleared only by Forget or ReadAgain.
    if (deleted_ || !opened_ || !present_) return deleted_;
    deleted_ = !HasRecord(*session.ExecuteQuery(params_, statement_));
    return deleted_;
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
            // When written_ is empty every column counts; names are matched without regard to
            // letter case.
            if (!written_.empty() && std::none_of(written_.begin(), written_.end(), [&](const std::string& name) {
                    return SameText(name, field.FieldName());
                }))
                continue;
            content += field.FieldName();
            // A null cell gets no 0x01 marker, so for a column Qty, 5 gives "Qty", 0x01, "5", NUL,
            // while null gives only "Qty", NUL; an empty text therefore differs from null.
            if (const std::string* cell = rows.Cell(i)) {
                content += '\x01';
                content += *cell;
            }
            content += '\0';
        }
        // The row terminator makes a different number of rows a different content.
        content += '\x02';
    }
    return content;
}

TRecordSave::TRecordSave(TIWUserSession& session, TOpenedRecord* opened)
    : TRecordSave(session, std::vector<TOpenedRecord*>{opened}) {}

TRecordSave::TRecordSave(TIWUserSession& session, const std::vector<TOpenedRecord*>& opened) : session_(session) {
    for (TOpenedRecord* record : opened) {
        // Null pointers and records never opened are dropped, so they are neither checked nor
        // updated on Commit.
        if (record != nullptr && record->Opened()) opened_.push_back(record);
    }
    // Repeatable read is asked for only when there is something to check; otherwise the server's
    // default applies.
    session_.FDConnection->StartTransaction(!opened_.empty() ? TFDTxIsolation::xiRepeatableRead
                                                             : TFDTxIsolation::xiUnspecified);
    try {
        // The checks run inside the transaction just started, before any write of the save.
        for (TOpenedRecord* record : opened_) record->CheckUnchanged(session_);
    } catch (...) {
        // No destructor runs for an object whose constructor failed.
        try {
            // A failing rollback is swallowed so that the original exception is the one rethrown.
            session_.FDConnection->Rollback();
        } catch (...) {
        }
        throw;
    }
}

TRecordSave::~TRecordSave() {
    // Without a Commit, any exit from the scope, including an exception thrown by a write, rolls
    // the transaction back.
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
        // Read inside the transaction before it commits, so the content includes this save's own
        // writes; it is stored only after the commit succeeds, so a failed commit keeps the old
        // content.
        for (const TOpenedRecord* record : opened_) written.push_back(record->ContentNow(session_));
        session_.FDConnection->Commit();
        committed_ = true;
        for (size_t i = 0; i < opened_.size(); ++i) opened_[i]->content_ = std::move(written[i]);
    } catch (const EDatabaseSerializationFailure&) {
        // Remembered before rethrowing, so Conflicted still tells after a caller rewords the
        // error.
        conflicted_ = true;
        throw ERecordChanged();
    }
}

// ---------------------------------------------------------------- the fields shown

void TShownRecord::Watch(TKSBaseForm* page, std::function<void()> reload, std::vector<TOpenedRecord*> records) {
    page_ = page;
    reload_ = std::move(reload);
    records_ = std::move(records);
}

void TShownRecord::Shown() {
    // Lines from an earlier merge are removed before the new baseline is taken.
    ClearLines();
    shown_ = Values();
}

std::vector<TIWControl*> TShownRecord::Fields() const {
    std::vector<TIWControl*> fields;
    if (page_ == nullptr) return fields;
    for (TIWControl* control : page_->Controls()) {
        // Non-inputs and the page's Action control never count as record fields.
        if (!control->IsInput() || control == page_->Action) continue;
        // Only edits and memos are tested for ReadOnly; other inputs always count.
        if (const auto* edit = dynamic_cast<const TIWEdit*>(control); edit && edit->ReadOnly) continue;
        if (const auto* memo = dynamic_cast<const TIWMemo*>(control); memo && memo->ReadOnly) continue;
        fields.push_back(control);
    }
    return fields;
}

std::map<std::string, TShownRecord::TFieldValue> TShownRecord::Values() const {
    std::map<std::string, TFieldValue> values;
    for (const TIWControl* field : Fields()) {
        // Keyed by control name; a later control with the same name overwrites the entry.
        TFieldValue& value = values[field->Name()];
        if (const auto* edit = dynamic_cast<const TIWEdit*>(field)) {
            value.Value = value.Shown = edit->Text;
        } else if (const auto* memo = dynamic_cast<const TIWMemo*>(field)) {
            value.Value = value.Shown = memo->Text();
        } else if (const auto* list = dynamic_cast<const TIWComboBox*>(field)) {
            // Value is the combo's text; Shown takes the item's value part when items carry
            // values, and stays empty when no valid item is selected.
            value.Value = list->Text();
            if (list->ItemIndex >= 0 && list->ItemIndex < list->Items.Count())
                value.Shown = list->ItemsHaveValues ? list->Items.ValueFromIndex(list->ItemIndex) : value.Value;
        } else if (const auto* box = dynamic_cast<const TIWCheckBox*>(field)) {
            // "1" or "" so that Restore can test for non-empty.
            value.Value = box->Checked ? "1" : "";
            value.Shown = box->Checked ? "Yes" : "No";
        } else if (const auto* items = dynamic_cast<const TIWListbox*>(field)) {
            // By the items' texts: a list read again may offer other items.
            for (int i = 0; i < items->Items.Count(); ++i) {
                if (!items->IsSelected(i)) continue;
                if (!value.Value.empty()) value.Value += '\n';
                // Selected items "A" and "C" give Value "A\nC" and Shown "A, C".
                value.Value += items->Items[i];
            }
            value.Shown = StringReplaceAll(value.Value, "\n", ", ");
        } else if (field->PostedValue(value.Value)) {
            value.Shown = value.Value;
        }
    }
    return values;
}

void TShownRecord::Restore(const std::map<std::string, TFieldValue>& values) const {
    for (TIWControl* field : Fields()) {
        const auto found = values.find(field->Name());
        // Fields missing from the map are left as they are, which is how Merge keeps the reloaded
        // values.
        if (found == values.end()) continue;
        const std::string& value = found->second.Value;
        if (auto* edit = dynamic_cast<TIWEdit*>(field)) {
            edit->Text = value;
        } else if (auto* memo = dynamic_cast<TIWMemo*>(field)) {
            memo->SetText(value);
        } else if (auto* list = dynamic_cast<TIWComboBox*>(field)) {
            // An empty value or a text no longer among the items leaves nothing selected.
            list->ItemIndex = value.empty() ? -1 : list->Items.IndexOf(value);
        } else if (auto* box = dynamic_cast<TIWCheckBox*>(field)) {
            box->Checked = !value.empty();
        } else if (auto* items = dynamic_cast<TIWListbox*>(field)) {
            std::set<std::string> texts;
            // Splits on newlines: "A\nC" gives "A" (0 to 1) then "C" (2 to end), and the loop
            // stops at from 4; an empty value gives no texts.
            for (size_t from = 0; from <= value.size() && !value.empty();) {
                const size_t end = std::min(value.find('\n', from), value.size());
                texts.insert(value.substr(from, end - from));
                from = end + 1;
            }
            // All items are deselected first, and ItemIndex ends up on the first item selected
            // again.
            items->Selected.assign(static_cast<size_t>(items->Items.Count()), false);
            items->ItemIndex = -1;
            for (int i = 0; i < items->Items.Count(); ++i) {
                if (texts.count(items->Items[i]) == 0) continue;
                items->Selected[static_cast<size_t>(i)] = true;
                if (items->ItemIndex < 0) items->ItemIndex = i;
            }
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
    // A field without a parent is its own line's end.
    const TIWRegion* region = field->Parent();
    if (region == nullptr) return field;
    const std::vector<TIWControl*>& children = region->Children();
    auto at = std::find(children.begin(), children.end(), field);
    TIWControl* last = field;
    for (++at; at != children.end(); ++at) {
        TIWControl* next = *at;
        const auto* label = dynamic_cast<const TIWLabel*>(next);
        const bool unit = label != nullptr && label->FocusControl == nullptr && !label->OnAsyncClick;
        // A list box is a block of its own, never beside another field.
        const bool part =
            next->IsInput() && captioned.count(next) == 0 && dynamic_cast<const TIWListbox*>(next) == nullptr;
        // Invisible controls never stop the walk. Example: in [CaptionA, EditA, Unit, EditB,
        // CaptionC] with EditB uncaptioned, EditA and EditB both end at EditB, and CaptionC stops
        // the walk.
        if (next->Visible && !unit && !part) break;
        last = next;
    }
    return last;
}

}  // namespace

bool TShownRecord::Refused(bool deleted) {
    // Without a page there is neither a check nor a merge; the flag passed in is answered
    // unchanged.
    if (page_ == nullptr) return deleted;
    for (TOpenedRecord* record : records_)
        if (!deleted && record->Deleted(*page_->UserSession())) deleted = true;
    if (deleted) {
        // Nothing stored to show: the fields stay as typed, under no line.
        ClearLines();
        return true;
    }
    Merge();
    return false;
}

void TShownRecord::Merge() {
    if (page_ == nullptr || !reload_) return;
    // The typing must be captured before reload overwrites the fields.
    const std::map<std::string, TFieldValue> typed = Values();
    ClearLines();
    reload_();
    const std::map<std::string, TFieldValue> stored = Values();
    // Each field the user changed since the page showed it keeps the
    // typing; every other one holds what is stored now.
    std::map<std::string, TFieldValue> mine;
    std::set<std::string> both;
    for (const auto& [name, typing] : typed) {
        const auto before = shown_.find(name);
        // Fields unchanged since Shown stay out of mine, so they keep the reloaded values.
        if (before != shown_.end() && before->second.Value == typing.Value) continue;
        mine.insert({name, typing});
        const auto now = stored.find(name);
        // A field is theirs when the stored value differs from the baseline. With shown 10 and
        // typed 12: stored 11 gives a note, stored 10 or 12 does not, and 12 is kept in every
        // case.
        const bool theirs =
            now != stored.end() && (before == shown_.end() || before->second.Value != now->second.Value);
        if (theirs && now->second.Value != typing.Value) both.insert(name);
    }
    Restore(mine);

    // Inputs named by some label's FocusControl have their own caption and so begin a line of
    // their own.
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
        // A linear search keeps lines in page order, each keyed by the control that ends it.
        auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == last; });
        if (line == lines.end()) {
            lines.emplace_back(last, std::vector<TIWControl*>{});
            line = std::prev(lines.end());
        }
        line->second.push_back(field);
        if (both.count(field->Name()) != 0) changedLines.insert(last);
    }
    for (const auto& [last, fields] : lines) {
        if (changedLines.count(last) == 0) continue;
        std::string text;
        for (const TIWControl* field : fields) {
            // The note lists the stored display values of every field of the line, space-separated
            // and skipping empty ones, or "(empty)" when all are empty.
            const std::string& value = stored.at(field->Name()).Shown;
            if (value.empty()) continue;
            if (!text.empty()) text += ' ';
            text += value;
        }
        // Named after the line's first field plus "Meanwhile" and placed in the same parent, right
        // after the line's last control.
        auto* note = page_->Create<TIWLabel>(fields.front()->Name() + "Meanwhile", last->Parent());
        note->PlaceAfter(*last);
        note->Css = "ks-meanwhile";
        note->Caption = kSavedMeanwhile + (text.empty() ? std::string("(empty)") : text);
        // Recorded so that ClearLines can free the note on the next merge or Shown.
        lines_.push_back(note->Name());
    }
    // The record stored now is the one the page opened.
    shown_ = stored;
}

}  // namespace ks
