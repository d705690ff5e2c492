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
// A refused save loses nothing and reverts nothing (TShownRecord): each
// field the user did not change takes what is stored now, each field the
// user changed keeps the typing, and a field both changed, to different
// values, shows under it what is stored now. The stored record becomes the
// one opened, so a second save stores what is in the fields; a refused
// delete, repeated, deletes. A record deleted meanwhile stays deleted: every
// later save or delete of it is refused (ERecordDeleted).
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
    "This record was changed by someone else since you opened it. Their changes are now in the fields you had not "
    "changed; where you both changed a field, yours is kept and theirs is shown under it. Save again to store what "
    "is in the fields.";
inline const char* const kRecordChangedDelete =
    "This record was changed by someone else since you opened it. Their changes are now in the fields you had not "
    "changed; where you both changed a field, theirs is shown under it. Delete again to delete it.";
inline const char* const kRecordDeleted = "This record was deleted on another device since you opened it.";
// The line under a field whose stored value another person changed.
inline const char* const kSavedMeanwhile = "Saved meanwhile: ";

class ERecordChanged : public EKSMobileException {
public:
    explicit ERecordChanged(const char* message = kRecordChanged) : EKSMobileException(message) {}
};

class ERecordDeleted : public ERecordChanged {
public:
    ERecordDeleted() : ERecordChanged(kRecordDeleted) {}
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
    // The same read again: the record as stored now becomes the one opened,
    // a record gone as well (a save then meets the writer's own refusal).
    // Requires Opened().
    std::unique_ptr<TClientDataSet> ReadAgain(TIWUserSession& session);
    void Forget();
    bool Opened() const { return opened_; }

    // Reads the record again (in the caller's transaction); raises
    // ERecordDeleted when the record opened is gone, ERecordChanged when it
    // answers other rows than were remembered.
    void CheckUnchanged(TIWUserSession& session);
    // Whether the record opened is gone: read now when not known already.
    // Once gone it stays gone for this object (until Forget or ReadAgain),
    // whatever a later Read answers.
    bool Deleted(TIWUserSession& session);
    bool Deleted() const { return deleted_; }

private:
    friend class TRecordSave;
    std::string ContentNow(TIWUserSession& session) const;
    std::string Content(TClientDataSet& rows) const;
    // Takes what a read answered: the rows' content, and whether the record
    // is there (a row other than a failure row).
    void Take(TClientDataSet& rows, bool asStored);

    bool opened_ = false;
    bool present_ = false;
    bool deleted_ = false;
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
// page shows the record as stored now (reload reads it through the page's
// TOpenedRecord, so it becomes the one opened) and merges: each field holds
// what the user typed where the user changed it since the page showed it,
// else what is stored now; a line under a field that both changed, to
// different values, tells what is stored now (kSavedMeanwhile; fields shown
// on one line share one). A record deleted meanwhile is not shown again:
// the fields stay as typed.
class TShownRecord {
public:
    // reload shows the stored record in the page's fields, reading it again;
    // records are the ones it reads (to tell a record deleted meanwhile).
    void Watch(TKSBaseForm* page, std::function<void()> reload, std::vector<TOpenedRecord*> records = {});
    // Call once the page shows the record it opened: what the fields show
    // is what a later change is measured against. Clears earlier lines.
    void Shown();
    // Runs a checked save or delete; when it raises ERecordChanged, merges
    // (Refused) and raises ERecordChanged(message) instead, or
    // ERecordDeleted when the record is gone.
    template <class F>
    auto Checked(F&& act, const char* message = kRecordChanged) -> decltype(act()) {
        try {
            return act();
        } catch (const ERecordChanged& ex) {
            if (Refused(dynamic_cast<const ERecordDeleted*>(&ex) != nullptr)) throw ERecordDeleted();
            throw ERecordChanged(message);
        }
    }
    // After a refused save: answers true, leaving the fields as they are,
    // when the record was deleted (deleted, or a watched record is gone);
    // else merges the stored record into the fields and answers false.
    bool Refused(bool deleted = false);

private:
    struct TFieldValue {
        std::string Value;  // as the field holds it, compared
        std::string Shown;  // as the user reads it
    };
    std::vector<TIWControl*> Fields() const;
    std::map<std::string, TFieldValue> Values() const;
    void Restore(const std::map<std::string, TFieldValue>& values) const;
    void ClearLines();
    void Merge();

    TKSBaseForm* page_ = nullptr;
    std::function<void()> reload_;
    std::vector<TOpenedRecord*> records_;
    std::map<std::string, TFieldValue> shown_;
    std::vector<std::string> lines_;  // names of the lines made
};

}  // namespace ks
