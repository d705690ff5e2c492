// The database layer: connection and driver definitions, one PostgreSQL
// connection per session, positional statements, transactions and the
// in-memory result set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace ks {

// A database error; the message is the server's.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// The database cannot be reached (a connection cannot be opened) or the
// connection broke during a call. The message is for the user; the server's
// or libpq's own text, which names hosts and ports, is Reason() and goes to
// the log (standard error) where it is raised.
class EDatabaseUnavailable : public EDatabaseError {
public:
    EDatabaseUnavailable(const std::string& message, std::string reason);
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// A statement ran longer than the connection's StatementTimeout; the server
// cancelled it and the connection stays usable.
class EDatabaseTimeout : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// A statement or commit of a transaction at repeatable read (or above) met
// a concurrent transaction's committed change of the same rows, or a
// deadlock: the transaction cannot go on and must be rolled back. The
// message is the server's.
class EDatabaseSerializationFailure : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

inline const char* const kDatabaseUnreachable =
    "The database cannot be reached right now. Please try again in a moment.";
inline const char* const kDatabaseTimeout = "The database did not answer in time. Please try again.";

// ---------------------------------------------------------------- definitions

// Connection definitions from "data.ini" (one ini section per definition) and
// driver definitions from "FDDrivers.ini". The one manager of the library is
// owned by the server controller; sessions open their connections from it.
class TFDManager {
public:
    std::string ConnectionDefFileName;
    std::string DriverDefFileName;
    bool DriverDefFileAutoLoad = false;
    bool ConnectionDefFileAutoLoad = false;
    bool Active = true;

    // Reads both files; raises EDatabaseError naming the file when one is
    // missing or unreadable.
    void LoadConnectionDefFile();
    // Replaces or adds the given name=value lines of one definition; raises
    // EDatabaseError when no definition of that name exists.
    void ModifyConnectionDef(const std::string& name, const TStringList& params);
    bool IsConnectionDef(const std::string& name) const;
    // The parameters of a definition merged with those of its driver; raises
    // EDatabaseError when the definition or its driver is unknown.
    std::map<std::string, std::string> ResolvedParams(const std::string& connectionDefName) const;

private:
    using Section = std::vector<std::pair<std::string, std::string>>;
    std::map<std::string, Section> connectionDefs_;
    std::map<std::string, Section> driverDefs_;
};

// ---------------------------------------------------------------- fields

// Unscoped, so that field definitions read as ftInteger, ftString, ...
enum TFieldType { ftUnknown, ftString, ftWideString, ftSmallint, ftInteger, ftLargeint, ftBoolean, ftFloat, ftBCD, ftDate, ftTime, ftDateTime, ftTimeStamp, ftMemo, ftWideMemo, ftBlob };

std::string FieldTypeName(TFieldType t);  // "ftInteger", "ftWideString", ...

class TClientDataSet;

// One column of a dataset, reading and writing the current row.
//
// Readers convert the stored value; setters store a value converted to the
// column's type and require the dataset to be in edit or insert mode
// (EDatabaseError otherwise). An empty text stored into a column that is not
// text makes it null; a text longer than a sized string column is cut.
class TField {
public:
    TField(TClientDataSet* owner, int index, std::string name, TFieldType type, int size = 0, bool required = false);
    const std::string& FieldName() const { return name_; }
    TFieldType DataType() const { return type_; }
    int Index() const { return index_; }
    int Size() const { return size_; }          // characters of a string column; 0 unlimited
    bool Required() const { return required_; }  // Post refuses the row while this is null

    bool IsNull() const;           // also true when the dataset has no current row
    // null: ""; boolean: "True"/"False"; date: short date format; time: long
    // time format; timestamp: DateTimeToStr; float: FloatToStr; numeric:
    // without trailing fraction zeros; others as the server wrote them.
    std::string AsString() const;
    // null: 0; boolean: 1/0; float and numeric rounded, halves away from
    // zero; text parsed strictly; raises EConvertError for a text that is not
    // an integer, for a date or time, and for a value beyond 32 bits (read
    // those with AsLargeInt).
    int AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;        // null: 0; boolean 1/0; dates as day numbers; text parsed strictly
    // null: false; numbers: not 0; text: starting with T/Y true, F/N false
    // (any case), else a number; otherwise EConvertError.
    bool AsBoolean() const;
    TDateTime AsDateTime() const;  // null: 0; text as ISO or in the regional format
    TVariant Value() const;        // null: a null variant; dates and numerics as double

    // Text into a number, date or boolean column is parsed as the regional
    // settings write it (EConvertError when it is not one).
    void AsString(const std::string& value);
    // Into an integer column beyond its range: EConvertError.
    void AsInteger(int value);
    void AsLargeInt(int64_t value);
    void AsFloat(double value);  // into an integer column: rounded, halves away from zero
    void AsBoolean(bool value);  // into a date column: EConvertError
    void AsDateTime(TDateTime value);  // a date column keeps the date only; text gets DateTimeToStr
    void Clear();                // null

private:
    const std::string* Raw() const;  // text of the current row, nullptr for null
    void Store(const TVariant& value);
    TClientDataSet* owner_;
    int index_;
    std::string name_;
    TFieldType type_;
    int size_;
    bool required_;
};

// The column definitions of an in-memory table, turned into fields by
// TClientDataSet::CreateDataSet.
struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
};

class TFieldDefs {
public:
    void Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
    void Clear() { defs_.clear(); }
    int Count() const { return static_cast<int>(defs_.size()); }
    const TFieldDef& Items(int index) const { return defs_.at(static_cast<size_t>(index)); }

private:
    std::vector<TFieldDef> defs_;
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = std::set<TLocateOption>;

// A whole result (or an in-memory table) held in memory, with a cursor.
//
// Ordering: IndexFieldNames ("Job;WorkDate;PMID") orders the rows by those
// columns, each by its type: numbers as numbers, dates and times as dates,
// booleans false first, text ignoring letter case; nulls first; rows with
// equal keys keep their stored order. Posted rows take their place in that
// order. SetRange shows only the rows whose leading index columns lie
// between two keys (inclusive); FindKey searches them.
//
// Editing: Edit, Insert and Append open a row buffer that the field setters
// write; Post stores it (and keeps the cursor on it), Cancel drops it. Moving
// the cursor, searching or changing the order or range posts an open buffer
// first.
//
// Key values (FindKey, SetRange, Locate) are converted to the column's type
// as the field setters convert them.
class TClientDataSet {
public:
    // An inactive table: define FieldDefs, then CreateDataSet.
    TClientDataSet() = default;
    // A query result: active, in the server's order. A cell without a value
    // is null.
    TClientDataSet(std::vector<std::string> names, std::vector<TFieldType> types,
                   std::vector<std::vector<std::optional<std::string>>> rows);
    TClientDataSet(const TClientDataSet&) = delete;
    TClientDataSet& operator=(const TClientDataSet&) = delete;

    TFieldDefs FieldDefs;
    // Makes the fields of FieldDefs and an empty table; EDatabaseError when
    // FieldDefs is empty.
    void CreateDataSet();
    bool Active() const { return state_ != dsInactive; }
    TDataSetState State() const { return state_; }

    int RecordCount() const { return static_cast<int>(view_.size()); }  // rows in the range
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index);                      // raises EDatabaseError outside the columns
    TField& FieldByName(const std::string& name);   // ignores letter case; raises EDatabaseError "Field 'X' not found"
    TField* FindField(const std::string& name);     // nullptr when absent

    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const { return view_.empty(); }
    int RecNo() const { return view_.empty() ? 0 : cursor_ + 1; }  // 1-based; 0 when empty
    void SetRecNo(int recNo);

    // A new row after the last (Append) or before the current one (Insert).
    void Append();
    void Insert();
    // Opens the current row for change; on an empty dataset, Insert.
    void Edit();
    // Stores the open row; EDatabaseError naming a required field left null.
    void Post();
    void Cancel();
    // Removes the current row (or drops a row being inserted); the cursor
    // moves to the next row, else the previous one.
    void Delete();
    void EmptyDataSet();

    const std::string& IndexFieldNames() const { return indexFieldNames_; }
    // Orders the rows by the ";"-separated columns ("" for stored order);
    // cancels a range, keeps the current row. EDatabaseError for an unknown
    // column.
    void IndexFieldNames(const std::string& fieldNames);
    // Keys for the leading index columns; needs IndexFieldNames. Moves to the
    // first row of the range.
    void SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues);
    void CancelRange();
    // Moves to the first row whose leading index columns equal the keys
    // (text ignoring letter case); false and no move when none does.
    bool FindKey(const std::vector<TVariant>& keyValues);

    // Moves to the first row, in the current order, whose columns (named
    // "A;B") equal the values; for text columns loCaseInsensitive ignores
    // letter case and loPartialKey matches a leading part. A null value
    // matches null. False and no move when no row matches.
    bool Locate(const std::string& keyFields, const TVariant& keyValue, const TLocateOptions& options = {});
    bool Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                const TLocateOptions& options = {});

    // Internal: the text of a cell of the current row (the open row while
    // editing), nullptr for null.
    const std::string* Cell(int column) const;
    // Internal: writes a cell of the open row.
    void SetCell(int column, std::optional<std::string> value);

private:
    // Cells held in place: a short text needs no allocation of its own.
    using Row = std::vector<std::optional<std::string>>;
    struct Range {
        std::vector<TVariant> start, end;
    };

    void CheckActive() const;
    void CheckBrowseMode();  // posts an open row
    std::vector<TField*> FieldList(const std::string& names);
    // Recomputes the visible rows; the cursor goes to focus when it is
    // visible, else stays at its position.
    void Rebuild(const Row* focus);
    void MoveTo(int position);

    std::vector<TField> fields_;  // made once per table, so references stay valid
    std::vector<std::unique_ptr<Row>> records_;  // stored order
    std::vector<Row*> view_;                     // rows in the range, in index order
    int cursor_ = 0;
    bool eof_ = true;
    bool bof_ = true;
    TDataSetState state_ = dsInactive;
    Row buffer_;                // the open row in edit and insert mode
    Row* editing_ = nullptr;    // the stored row that Edit opened
    size_t insertAt_ = 0;       // stored position of the row that Insert opened
    std::string indexFieldNames_;
    std::vector<TField*> index_;
    std::unique_ptr<Range> range_;
};

// ---------------------------------------------------------------- connection

// What a connection has sent since its statistics were last reset, for
// measurements: statements, round trips to the server and the time spent
// waiting for their answers.
struct TConnectionStatistics {
    int64_t Statements = 0;
    int64_t RoundTrips = 0;
    int64_t Nanoseconds = 0;
};

enum class TFDTxIsolation { xiUnspecified, xiReadCommitted, xiRepeatableRead, xiSerializable };

// One PostgreSQL connection opened from a connection definition.
//
// Definition parameters: Server, Port, Database, User_Name, Password,
// LoginTimeout (seconds, default 10), ApplicationName, SSLMode and
// StatementTimeout (seconds, default 30; 0 for none), which bounds every
// statement: past it the call fails with EDatabaseTimeout.
class TFDConnection {
public:
    TFDConnection();
    ~TFDConnection();
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    std::string Name;
    std::string ConnectionDefName;

    // Opens from the manager's definition; raises EDatabaseError for a bad
    // definition, EDatabaseUnavailable when the server cannot be reached.
    void Open(const TFDManager& manager);
    // Open was called and Close was not (the link itself may be down until
    // the next call reconnects).
    bool Opened() const;
    void Close();
    bool Connected() const;

    // Runs a statement with positional values. The text may be written as
    // "EXECUTE PROCEDURE name(:a, :b);": it is rewritten to
    // "SELECT * FROM name($1, $2)"; named markers become positions in order
    // of appearance. Values are bound untyped. When the connection was lost
    // and no transaction is open, reconnects once and retries.
    //
    // A text sent a second time is prepared on the server under a name and
    // from then on only bound and executed. A prepared statement whose
    // result columns changed (a procedure replaced) is prepared again and
    // the call run once more, unless a transaction opened with SQL of the
    // caller's own failed with it.
    std::unique_ptr<TClientDataSet> Query(const std::string& sql, const std::vector<TVariant>& values);
    // Runs a statement and discards its result.
    void ExecSQL(const std::string& sql, const std::vector<TVariant>& values = {});

    // A transaction at the server's default isolation (read committed), or
    // at the one given: under xiRepeatableRead every statement sees the
    // data as of the transaction's first statement, and a write to rows
    // that another transaction changed meanwhile raises
    // EDatabaseSerializationFailure.
    void StartTransaction(TFDTxIsolation isolation = TFDTxIsolation::xiUnspecified);
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // How many prepared statements the connection keeps at most (0: it
    // prepares none); a smaller limit deallocates the least recently used.
    static constexpr size_t kPreparedStatementLimit = 128;
    size_t PreparedStatementLimit() const;
    void PreparedStatementLimit(size_t limit);

    const TConnectionStatistics& Statistics() const { return statistics_; }
    void ResetStatistics() { statistics_ = {}; }

    // The marker names of a statement in order ("userid" for ":userid").
    static std::vector<std::string> MarkerNames(const std::string& sql);
    static size_t MarkerCount(const std::string& sql);
    // The statement as it is sent to the server.
    static std::string RewriteStatement(const std::string& sql);

private:
    TConnectionStatistics statistics_;  // before impl_, which counts into it
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- pool

// A few connections of one definition lent to requests that have no
// connection of their own (the sign-in page). Thread-safe.
class TFDConnectionPool {
public:
    TFDConnectionPool(const TFDManager& manager, std::string connectionDefName, int size);
    ~TFDConnectionPool();
    TFDConnectionPool(const TFDConnectionPool&) = delete;
    TFDConnectionPool& operator=(const TFDConnectionPool&) = delete;

    // A connection, opened on first use; nullptr when all are lent out for
    // longer than wait. Raises EDatabaseUnavailable when a new one cannot be
    // opened (the slot stays free).
    std::unique_ptr<TFDConnection> Acquire(std::chrono::milliseconds wait);
    // Takes a lent connection back; an open transaction is rolled back, a
    // broken connection dropped.
    void Release(std::unique_ptr<TFDConnection> connection);

    int Size() const { return size_; }
    int Lent() const;     // connections out now
    int Created() const;  // connections held open, lent or idle

private:
    const TFDManager& manager_;
    const std::string connectionDefName_;
    const int size_;
    mutable std::mutex mutex_;  // guards idle_, lent_; no other lock is taken under it
    std::condition_variable returned_;
    std::vector<std::unique_ptr<TFDConnection>> idle_;
    int lent_ = 0;
};

}  // namespace ks
