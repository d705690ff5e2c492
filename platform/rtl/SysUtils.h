// Runtime routines the pages rely on: exceptions, the string list, variant
// values, dates and times as day numbers, and number/date formatting and
// parsing under one regional settings object.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ks {

// ---------------------------------------------------------------- exceptions

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// The base of every object that has a class name (pages show it as their
// title in debug mode). ClassName() is the unqualified C++ class name.
class TObject {
public:
    virtual ~TObject() = default;
    std::string ClassName() const;
};

// ---------------------------------------------------------------- string list

// An ordered list of text lines. Lines of the form name=value can be read as
// pairs; Text joins the lines, each followed by CR LF.
class TStringList {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int i) const;
    std::string& operator[](int i);
    void Add(const std::string& line) { lines_.push_back(line); }
    void Insert(int i, const std::string& line);
    void Delete(int i);
    void Clear() { lines_.clear(); }
    int IndexOf(const std::string& line) const;  // ignores letter case; -1 when absent
    std::string Names(int i) const;              // part before the first '=' ("" without one)
    std::string ValueFromIndex(int i) const;     // part after the first '=' ("" without one)
    std::string Values(const std::string& name) const;  // value of the first line named so (case-insensitive)
    int IndexOfName(const std::string& name) const;
    std::string Text() const;                     // every line followed by "\r\n"
    void SetText(const std::string& text);        // splits at CR LF, LF or CR
    void LoadFromFile(const std::string& path);   // raises Exception when unreadable
    const std::vector<std::string>& Lines() const { return lines_; }
    std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
    std::vector<std::string>::const_iterator end() const { return lines_.end(); }
    bool operator==(const TStringList& other) const { return lines_ == other.lines_; }

private:
    std::vector<std::string> lines_;
};

// ---------------------------------------------------------------- variants

struct VUnassigned {
    bool operator==(const VUnassigned&) const { return true; }
};
struct VNull {
    bool operator==(const VNull&) const { return true; }
};

// A variant value as the database layer binds it.
class TVariant {
public:
    using Storage = std::variant<VUnassigned, VNull, bool, int32_t, int64_t, double, std::string>;

    TVariant() = default;
    TVariant(VNull) : v_(VNull{}) {}
    TVariant(bool b) : v_(b) {}
    TVariant(int32_t i) : v_(i) {}
    TVariant(int64_t i) : v_(i) {}
    TVariant(double d) : v_(d) {}
    TVariant(const std::string& s) : v_(s) {}
    TVariant(std::string&& s) : v_(std::move(s)) {}
    TVariant(const char* s) : v_(std::string(s)) {}

    static TVariant Null() { return TVariant(VNull{}); }

    bool IsUnassigned() const { return std::holds_alternative<VUnassigned>(v_); }
    bool IsNull() const { return std::holds_alternative<VNull>(v_); }
    bool IsEmptyOrNull() const { return IsUnassigned() || IsNull(); }
    const Storage& Raw() const { return v_; }

    // The value as text: booleans "True"/"False", floats in the shortest
    // general form, unassigned and null as "".
    std::string ToString() const;

    bool operator==(const TVariant& other) const { return v_ == other.v_; }

private:
    Storage v_;
};

// ---------------------------------------------------------------- clock

// Dates and times are day numbers: whole days since 30 December 1899, the
// fraction is the time of day.
using TDateTime = double;

// The one clock of the system. Tests may set it; otherwise it is the local
// wall clock.
TDateTime Now();
TDateTime Date();
void SetTestNow(TDateTime now);  // fixes Now() until ClearTestNow()
void ClearTestNow();

TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError when invalid
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // raises EConvertError when invalid
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime dt);  // 1 = Sunday .. 7 = Saturday
TDateTime IncSecond(TDateTime dt, int64_t seconds);
TDateTime IncMinute(TDateTime dt, int64_t minutes);
TDateTime IncDay(TDateTime dt, int days);
int64_t MillisecondsBetween(TDateTime a, TDateTime b);
int64_t MinutesBetween(TDateTime a, TDateTime b);  // whole minutes, whichever comes first
int DaysInMonth(TDateTime dt);                       // days of dt's month
TDateTime EndOfTheMonth(TDateTime dt);               // last day of dt's month at 23:59:59.999
// The local wall-clock time of a moment given in milliseconds since
// 1 January 1970 UTC.
TDateTime LocalDateTimeFromUnixMs(int64_t ms);
// Blocks the calling thread.
void Sleep(int milliseconds);

// ---------------------------------------------------------------- formatting

struct TFormatSettings {
    char DateSeparator = '/';
    char TimeSeparator = ':';
    char DecimalSeparator = '.';
    std::string ShortDateFormat = "M/d/yyyy";
    std::string LongTimeFormat = "h:nn:ss AM/PM";
    std::string ShortTimeFormat = "h:nn AM/PM";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    char ThousandSeparator = ',';
    std::string LongDateFormat = "dddd, mmmm d, yyyy";
    // Two-digit years are read within this many years before the current one.
    int TwoDigitYearCenturyWindow = 50;
};

// The server's regional settings (en-US unless changed).
TFormatSettings& FormatSettings();

// Date/time patterns: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz
// AM/PM am/pm a/p ampm, "/" and ":" stand for the separators, quoted text is
// copied, c is short date + long time.
std::string FormatDateTime(const std::string& pattern, TDateTime dt);
std::string DateToStr(TDateTime dt);      // short date format
std::string TimeToStr(TDateTime dt);      // long time format
std::string DateTimeToStr(TDateTime dt);  // short date, and the long time when the time is not 0
TDateTime StrToDate(const std::string& s);
TDateTime StrToTime(const std::string& s);
TDateTime StrToDateTime(const std::string& s);
bool TryStrToDate(const std::string& s, TDateTime& out);
bool TryStrToTime(const std::string& s, TDateTime& out);
bool TryStrToDateTime(const std::string& s, TDateTime& out);

std::string IntToStr(int64_t value);
int StrToInt(const std::string& s);  // strict: raises EConvertError "'x' is not a valid integer value"
int StrToIntDef(const std::string& s, int def);
bool TryStrToInt(const std::string& s, int& out);
int64_t StrToInt64(const std::string& s);
bool TryStrToInt64(const std::string& s, int64_t& out);
std::string FloatToStr(double value);  // general form, up to 15 significant digits, no trailing zeros

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed };
// The value rounded (halves away from zero) and written with the regional
// decimal separator; precision is clamped to 1..15 significant digits.
// ffGeneral: rounded to `precision` digits, no trailing zeros; scientific
//   ("1.5E-10", "1.235E4") when the integer part has more than `precision`
//   digits or the value is below 0.0001; `digits` is the least number of
//   exponent digits (0..4).
// ffExponent: `precision` digits as "d.dddE+dd", the exponent with a sign and
//   at least `digits` digits (0..4).
// ffFixed: rounded once to `precision` significant digits or `digits`
//   decimals, whichever keeps fewer, then shown with exactly `digits`
//   decimals (123.456, 4, 2 gives "123.50"); the general form once the
//   integer part has more digits than `precision`. A value that rounds to
//   zero shows no minus sign.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
// The value rounded to the power of ten `digit` (-2: hundredths, 1: tens),
// exact halves of the decimal value to the even digit: RoundTo(2.675, -2)
// is 2.68, RoundTo(2.665, -2) is 2.66.
double RoundTo(double value, int digit);
double StrToFloat(const std::string& s);  // strict: raises EConvertError "'x' is not a valid floating point value"
bool TryStrToFloat(const std::string& s, double& out);
std::string FormatFloat(const std::string& pattern, double value);  // patterns such as "0.00", "#,##0.00"
std::string BoolToStr(bool b, bool useBoolStrs = true);  // "True"/"False" (or "-1"/"0")
bool StrToBool(const std::string& s);  // raises EConvertError
bool TryStrToBool(const std::string& s, bool& out);  // "true"/"false" any case, or an integer (0 false)

// ---------------------------------------------------------------- text

std::string Trim(const std::string& s);  // removes characters with codes up to 32 at both ends
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
std::string UpperCase(const std::string& s);  // ASCII letters
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
bool StartsText(const std::string& prefix, const std::string& s);  // ignores letter case
bool StartsStr(const std::string& prefix, const std::string& s);
std::string StringReplaceAll(const std::string& s, const std::string& from, const std::string& to);
// Pascal-style Copy: characters from the 1-based position index, at most count.
// Characters are UTF-8 code points.
std::string Copy(const std::string& s, int index, int count);

// UTF-8 code points of a text; a byte that starts no valid sequence counts as
// the code point of its own value (so Latin-1 text reads as itself).
std::vector<uint32_t> Utf8ToCodePoints(const std::string& s);
std::string CodePointsToUtf8(const std::vector<uint32_t>& codePoints);
void AppendUtf8(std::string& out, uint32_t codePoint);
int Utf8Length(const std::string& s);

// ---------------------------------------------------------------- files

std::string ExtractFilePath(const std::string& path);  // up to and including the last '/'
std::string ExtractFileName(const std::string& path);  // after the last '/'
std::string ExtractFileExt(const std::string& path);   // ".ext" of the file name, "" without one
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);
bool FileExists(const std::string& path);       // a regular file
bool DirectoryExists(const std::string& path);
// Creates missing folders; true when the folder exists after. A folder made
// inside a set-group-id folder gets that folder's permissions.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
// The last-write time of a file (local time); false when it does not exist.
bool FileAge(const std::string& path, TDateTime& out);

// Attributes of a directory entry and of the search's filter.
constexpr int faReadOnly = 0x01;
constexpr int faDirectory = 0x10;
constexpr int faAnyFile = 0x1FF;

// One entry of a folder listing and the listing it continues.
struct TSearchRec {
    std::string Name;        // file name without the folder
    int64_t Size = 0;
    int Attr = 0;            // faDirectory, faReadOnly
    TDateTime TimeStamp = 0;  // last-write time, local
    // The listing (taken whole by FindFirst) and the next entry to hand out.
    std::vector<TSearchRec> Pending;
    size_t Next = 0;
};
// Lists the folder of `pattern` ("dir/*.*", "dir/*.pdf"; * and ? match
// ignoring case, "*.*" matches every name) and fills `rec` with the first
// entry. Entries come in name order, ignoring case, "." and ".." first;
// folders only when `attr` holds faDirectory. 0 when an entry was found,
// else an errno value (ENOENT for an empty or missing folder).
int FindFirst(const std::string& pattern, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);   // 0 and the next entry, else ENOENT
void FindClose(TSearchRec& rec);  // drops the rest of the listing

}  // namespace ks
