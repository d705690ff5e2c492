// Saves of records that a page opened, safe against a second person editing
// the same record: the suite's procedures take no version of a record, so
// the page remembers what it read when it opened the record, and the save
// reads the record again inside its own transaction, at repeatable read,
// before it writes. Only the columns the page writes are compared: another
// table's text that the read joins in (a job's description) is no change
// of the record. When the record differs, nothing is written and the user
// sees kRecordChanged; a write that meets another's change committed
// meanwhile (a serialization failure) ends the same way. A save of a new
// record, or of an unchanged record by one user, writes as before.
//
// A refused save loses nothing (TShownRecord): the page keeps what the user
// typed, takes the stored record as the one it opened and shows, under each
// field another person changed, what is stored now. A second save stores
// what is in the fields; a refused delete, repeated, deletes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/KSBaseFormU.h"
#include "core/UserSessionUnit.h"

namespace ks {

inline const char* const kRecordChanged =
    "This record was changed by someone else since you opened it. What you typed is kept, and each field they "
    "changed shows what they saved. Save again to store what is in the fields.";
inline const char* const kRecordChangedDelete =
    "This record was changed by someone else since you opened it. Each field they changed shows what they "
    "saved. Delete again to delete it.";
// The line under a field whose stored value another person changed.
inline const char* const kSavedMeanwhile = "Saved meanwhile: ";

class ERecordChanged : public EKSMobileException {
public:
    explicit ERecordChanged(const char* message = kRecordChanged) : EKSMobileException(message) {}
};

// What a page read when it opened a record: the read (statement and values)
// and every column of every row it answered.
class TOpenedRecord {
public:
    // Runs the read on the session, remembers it and its rows, and answers
    // the rows. Only the columns named in written (letter case ignored; all
    // when empty) count as the record. Exceptions propagate and leave
    // nothing remembered.
    std::unique_ptr<TClientDataSet> Read(TIWUserSession& session, const TSQLParams& params,
                                         const std::string& statement, std::vector<std::string> written = {});
    // The same read again: the record as stored now becomes the one opened.
    // Requires Opened().
    std::unique_ptr<TClientDataSet> ReadAgain(TIWUserSession& session);
    void Forget();
    bool Opened() const { return opened_; }

    // Reads the record again (in the caller's transaction); raises
    // ERecordChanged when it answers other rows than were remembered.
    void CheckUnchanged(TIWUserSession& session) const;

private:
    friend class TRecordSave;
    std::string ContentNow(TIWUserSession& session) const;
    std::string Content(TClientDataSet& rows) const;

    bool opened_ = false;
    TSQLParams params_;
    std::string statement_;
    std::vector<std::string> written_;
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

// The fields in which a page shows a record it opened: its inputs, but for
// read-only ones and the page's Action. After a refused save or delete the
// page keeps what the user typed in them, shows the record as stored now
// (reload reads it through the page's TOpenedRecord, so it becomes the one
// opened) and tells, on a line under each field whose stored value changed
// since the page showed it and differs from the field, what is stored now
// (kSavedMeanwhile; fields shown on one line share one).
class TShownRecord {
public:
    // reload shows the stored record in the page's fields, reading it again.
    void Watch(TKSBaseForm* page, std::function<void()> reload);
    // Call once the page shows the record it opened: what the fields show
    // is what a later change is measured against. Clears earlier lines.
    void Shown();
    // Runs a checked save or delete; when it raises ERecordChanged, keeps
    // the typing (KeepTyping) and raises ERecordChanged(message) instead.
    template <class F>
    auto Checked(F&& act, const char* message = kRecordChanged) -> decltype(act()) {
        try {
            return act();
        } catch (const ERecordChanged&) {
            KeepTyping();
            throw ERecordChanged(message);
        }
    }
    void KeepTyping();

private:
    struct TFieldValue {
        std::string Value;  // as the field holds it, compared
        std::string Shown;  // as the user reads it
    };
    std::vector<TIWControl*> Fields() const;
    std::map<std::string, TFieldValue> Values() const;
    void Restore(const std::map<std::string, TFieldValue>& typed) const;
    void ClearLines();

    TKSBaseForm* page_ = nullptr;
    std::function<void()> reload_;
    std::map<std::string, TFieldValue> shown_;
    std::vector<std::string> lines_;  // names of the lines made
};

}  // namespace ks
