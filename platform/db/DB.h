// The database layer: connection and driver definitions, one PostgreSQL
// connection per session, positional statements, transactions and the
// in-memory result set.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace ks {

// A database error; the message is the server's.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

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

enum class TFieldType { ftUnknown, ftString, ftWideString, ftSmallint, ftInteger, ftLargeint, ftBoolean, ftFloat, ftBCD, ftDate, ftTime, ftDateTime, ftTimeStamp, ftMemo, ftWideMemo, ftBlob };

std::string FieldTypeName(TFieldType t);  // "ftInteger", "ftWideString", ...

class TClientDataSet;

// One column of a result, reading the current row of its dataset.
class TField {
public:
    TField(TClientDataSet* owner, int index, std::string name, TFieldType type);
    const std::string& FieldName() const { return name_; }
    TFieldType DataType() const { return type_; }
    int Index() const { return index_; }

    bool IsNull() const;           // also true when the dataset has no current row
    // null: ""; boolean: "True"/"False"; date: short date format; time: long
    // time format; timestamp: DateTimeToStr; float: FloatToStr; numeric:
    // without trailing fraction zeros; others as the server wrote them.
    std::string AsString() const;
    // null: 0; boolean: 1/0; float and numeric rounded, halves away from
    // zero; text parsed strictly; raises EConvertError for a text that is not
    // an integer, for a date or time, and outside the integer's range.
    int AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;        // null: 0; boolean 1/0; dates as day numbers; text parsed strictly
    // null: false; numbers: not 0; text: starting with T/Y true, F/N false
    // (any case), else a number; otherwise EConvertError.
    bool AsBoolean() const;
    TDateTime AsDateTime() const;  // null: 0; text as ISO or in the regional format
    TVariant Value() const;        // null: a null variant; dates and numerics as double

private:
    const std::string* Raw() const;  // text of the current row, nullptr for null
    TClientDataSet* owner_;
    int index_;
    std::string name_;
    TFieldType type_;
};

// The whole result of one statement held in memory.
class TClientDataSet {
public:
    TClientDataSet(std::vector<std::string> names, std::vector<TFieldType> types,
                   std::vector<std::vector<std::unique_ptr<std::string>>> rows);
    TClientDataSet(const TClientDataSet&) = delete;
    TClientDataSet& operator=(const TClientDataSet&) = delete;

    int RecordCount() const { return static_cast<int>(rows_.size()); }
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
    bool IsEmpty() const { return rows_.empty(); }
    int RecNo() const { return rows_.empty() ? 0 : cursor_ + 1; }  // 1-based; 0 when empty
    void SetRecNo(int recNo);
    // Moves to the first row whose column equals the value (as text, ignoring
    // letter case when caseInsensitive); false and no move when none matches.
    bool Locate(const std::string& fieldName, const std::string& value, bool caseInsensitive = false);

    // Internal: the text of a cell of the current row, nullptr for null.
    const std::string* Cell(int column) const;

private:
    std::vector<std::unique_ptr<TField>> fields_;
    std::vector<std::vector<std::unique_ptr<std::string>>> rows_;
    int cursor_ = 0;
    bool eof_ = false;
    bool bof_ = true;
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

// One PostgreSQL connection opened from a connection definition.
class TFDConnection {
public:
    TFDConnection();
    ~TFDConnection();
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    std::string Name;
    std::string ConnectionDefName;

    // Opens from the manager's definition; raises EDatabaseError.
    void Open(const TFDManager& manager);
    void Close();
    bool Connected() const;

    // Runs a statement with positional values. The text may be written as
    // "EXECUTE PROCEDURE name(:a, :b);": it is rewritten to
    // "SELECT * FROM name($1, $2)"; named markers become positions in order
    // of appearance. Values are bound untyped. When the connection was lost
    // and no transaction is open, reconnects once and retries.
    std::unique_ptr<TClientDataSet> Query(const std::string& sql, const std::vector<TVariant>& values);
    // Runs a statement and discards its result.
    void ExecSQL(const std::string& sql, const std::vector<TVariant>& values = {});

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    const TConnectionStatistics& Statistics() const { return statistics_; }
    void ResetStatistics() { statistics_ = {}; }

    // The marker names of a statement in order ("userid" for ":userid").
    static std::vector<std::string> MarkerNames(const std::string& sql);
    // The statement as it is sent to the server.
    static std::string RewriteStatement(const std::string& sql);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    TConnectionStatistics statistics_;
};

}  // namespace ks
