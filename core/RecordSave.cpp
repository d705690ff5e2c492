#include "core/RecordSave.h"

namespace ks {

std::unique_ptr<TClientDataSet> TOpenedRecord::Read(TIWUserSession& session, const TSQLParams& params,
                                                    const std::string& statement) {
    opened_ = false;
    std::unique_ptr<TClientDataSet> rows = session.ExecuteQuery(params, statement);
    // A copy of its own: copies of a list share their values.
    params_.Reset(params.Size());
    for (int i = 0; i < params.Size(); ++i) params_.Add(i, params.Value(i));
    statement_ = statement;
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

std::string TOpenedRecord::Content(TClientDataSet& rows) {
    // Names and values, a null apart from an empty text; the separators
    // cannot occur in the server's text of a value.
    std::string content;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        for (int i = 0; i < rows.FieldCount(); ++i) {
            TField& field = rows.Fields(i);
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

}  // namespace ks
