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
    : session_(session), opened_(opened != nullptr && opened->Opened() ? opened : nullptr) {
    session_.FDConnection->StartTransaction(opened_ ? TFDTxIsolation::xiRepeatableRead
                                                    : TFDTxIsolation::xiUnspecified);
    if (!opened_) return;
    try {
        opened_->CheckUnchanged(session_);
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
        // The page's own write is the record's new state, kept once committed.
        const std::string written = opened_ ? opened_->ContentNow(session_) : std::string();
        session_.FDConnection->Commit();
        committed_ = true;
        if (opened_) opened_->content_ = written;
    } catch (const EDatabaseSerializationFailure&) {
        conflicted_ = true;
        throw ERecordChanged();
    }
}

}  // namespace ks
