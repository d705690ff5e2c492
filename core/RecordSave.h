// Saves of records that a page opened, safe against a second person editing
// the same record: the suite's procedures take no version of a record, so
// the page remembers what it read when it opened the record, and the save
// reads the record again inside its own transaction, at repeatable read,
// before it writes. When the record differs, nothing is written and the user
// sees kRecordChanged; a write that meets another's change committed
// meanwhile (a serialization failure) ends the same way. A save of a new
// record, or of an unchanged record by one user, writes as before.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/KSBaseFormU.h"
#include "core/UserSessionUnit.h"

namespace ks {

inline const char* const kRecordChanged =
    "This record was changed by someone else since you opened it. Open it again to see the changes.";

class ERecordChanged : public EKSMobileException {
public:
    ERecordChanged() : EKSMobileException(kRecordChanged) {}
};

// What a page read when it opened a record: the read (statement and values)
// and every column of every row it answered.
class TOpenedRecord {
public:
    // Runs the read on the session, remembers it and its rows, and answers
    // the rows. Exceptions propagate and leave nothing remembered.
    std::unique_ptr<TClientDataSet> Read(TIWUserSession& session, const TSQLParams& params,
                                         const std::string& statement);
    void Forget();
    bool Opened() const { return opened_; }

    // Reads the record again (in the caller's transaction); raises
    // ERecordChanged when it answers other rows than were remembered.
    void CheckUnchanged(TIWUserSession& session) const;

private:
    friend class TRecordSave;
    std::string ContentNow(TIWUserSession& session) const;
    static std::string Content(TClientDataSet& rows);

    bool opened_ = false;
    TSQLParams params_;
    std::string statement_;
    std::string content_;
};

// The transaction of one save on the session's own connection, rolled back
// when the object goes without Commit. Given records the page opened, the
// transaction runs at repeatable read and each record is checked unchanged
// at once (ERecordChanged); otherwise at the server's default. Records not
// opened (or null) are left out.
class TRecordSave {
public:
    explicit TRecordSave(TIWUserSession& session, TOpenedRecord* opened = nullptr);
    TRecordSave(TIWUserSession& session, const std::vector<TOpenedRecord*>& opened);
    ~TRecordSave();
    TRecordSave(const TRecordSave&) = delete;
    TRecordSave& operator=(const TRecordSave&) = delete;

    // Runs one write of the save. A serialization failure raises
    // ERecordChanged and is remembered (Conflicted), so that a caller that
    // rewords the error can still tell.
    template <class F>
    auto Write(F&& write) -> decltype(write()) {
        try {
            return write();
        } catch (const EDatabaseSerializationFailure&) {
            conflicted_ = true;
            throw ERecordChanged();
        }
    }
    // Remembers the opened records as written, then commits; a
    // serialization failure raises ERecordChanged.
    void Commit();
    bool Conflicted() const { return conflicted_; }

private:
    TIWUserSession& session_;
    std::vector<TOpenedRecord*> opened_;
    bool committed_ = false;
    bool conflicted_ = false;
};

}  // namespace ks
