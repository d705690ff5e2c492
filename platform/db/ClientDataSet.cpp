// The in-memory result set and the conversions of its fields.
//
// Cells hold the server's text form of each value (PostgreSQL text results
// with DateStyle ISO); a field converts on reading:
//   AsString  - null ""; boolean "True"/"False"; date, time and timestamp in
//               the regional short date / long time formats; float in the
//               shortest general form; numeric as written without trailing
//               fraction zeros; other types as the server wrote them.
//   AsInteger - null 0; boolean 1/0; float and numeric rounded to the
//               nearest integer, halves away from zero; text parsed strictly
//               (EConvertError); dates and times raise EConvertError.
//   AsFloat   - null 0; boolean 1/0; dates and times as day numbers; text
//               parsed strictly under the regional settings.
//   AsBoolean - null false; numbers true when not 0; text true when it
//               starts with T or Y, false when it starts with F or N (any
//               case), else a number (not 0 is true), else EConvertError.
//   AsDateTime- null 0; dates and times as day numbers; numbers as day
//               numbers; text as ISO "yyyy-mm-dd[ hh:nn:ss]" or in the
//               regional format.
// Setters store the same text forms, so a written row reads like a fetched
// one.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/db/DB.h"

namespace ks {

namespace {

// The text of a stored cell; nullptr for null.
const std::string* TextOf(const std::optional<std::string>& cell) { return cell ? &*cell : nullptr; }

// Only these three widths count as integers; CheckIntegerRange narrows the allowed range for the
// first two.
bool IsIntegerType(TFieldType t) {
    return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftLargeint;
}
// ftBCD is grouped with ftFloat, so numeric cells are read through doubles by every getter except
// AsString, which keeps their digits.
bool IsFloatType(TFieldType t) { return t == TFieldType::ftFloat || t == TFieldType::ftBCD; }
// All four temporal types share the ISO parsing below; IsoText and ParseDateText give ftDate and
// ftTime their own forms.
bool IsDateType(TFieldType t) {
    return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime ||
           t == TFieldType::ftTimeStamp;
}

// Reads the server's '.'-decimal form whatever the regional settings. from_chars refuses a leading
// '+', so one is skipped, and the whole text must be consumed, so "1.5x" fails. Its
// case-insensitive matching also accepts "NaN" and "Infinity", the spellings NumberText writes.
bool ParseServerFloat(const std::string& s, double& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

// Reads exactly count digits starting at pos and advances pos only on success: "2024-" with count
// 4 gives 2024 and pos 4. A text that is too short, or a non-digit, returns false.
bool ReadDigits(const std::string& s, size_t& pos, size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (size_t k = 0; k < count; ++k) {
        const char c = s[pos + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// "hh:mm:ss[.ffffff]" at pos; fractions are cut to milliseconds.
bool ParseIsoTime(const std::string& s, size_t& pos, TDateTime& out) {
    // Seconds are optional, so "10:30" parses with sec 0. Fraction digits are weighted 100, 10, 1
    // and then 0, so ".5" gives 500 ms and ".123456" gives 123 ms, while pos still moves past
    // every digit so callers see where the time ended.
    int h, m, sec = 0, ms = 0;
    if (!ReadDigits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !ReadDigits(s, pos, 2, m)) return false;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!ReadDigits(s, pos, 2, sec)) return false;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            int scale = 100;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                ms += (s[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
        }
    }
    if (h == 24 && m == 0 && sec == 0 && ms == 0) {  // PostgreSQL allows 24:00:00
        // Stands for one whole day, so "yyyy-mm-dd 24:00:00" becomes midnight of the next day once
        // ParseIsoDateTime adds the date.
        out = 1.0;
        return true;
    }
    // Range checks on the parts are left to TryEncodeTime; its false return makes the whole parse
    // fail.
    return TryEncodeTime(h, m, sec, ms, out);
}

// "yyyy-mm-dd[ hh:mm:ss[.f]][+zone]"; a zone offset is ignored, the value is
// the wall time the server wrote.
bool ParseIsoDateTime(const std::string& s, TDateTime& out) {
    // The date must be exactly 4, 2 and 2 digits with '-' between them; a short year or month
    // fails instead of being guessed.
    size_t pos = 0;
    int y, m, d;
    if (!ReadDigits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !ReadDigits(s, pos, 2, m) ||
        pos >= s.size() || s[pos++] != '-' || !ReadDigits(s, pos, 2, d))
        return false;
    TDateTime date;
    if (!TryEncodeDate(y, m, d, date)) return false;
    TDateTime time = 0;
    // Either a space or 'T' may separate date and time; a date alone keeps time 0, midnight.
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
        ++pos;
        if (!ParseIsoTime(s, pos, time)) return false;
    }
    // Any text left over must start a zone offset: "yyyy-mm-dd 10:00+02" is accepted, while a
    // trailing "Z" is refused.
    if (pos < s.size() && s[pos] != '+' && s[pos] != '-') return false;
    // The time is a fraction of a day (24:00 gives 1.0), so the date and time parts simply add.
    out = date + time;
    return true;
}

// Trailing zeros are stripped only when a '.' is present, so "100" stays "100" while "12.500"
// becomes "12.5" and "3.000" becomes "3". The remaining '.' is then replaced by the regional
// decimal separator, giving "12,5" where that is ','.
std::string NormalizeNumeric(const std::string& s) {
    std::string out = s;
    const size_t dot = out.find('.');
    if (dot != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
        const size_t d = out.find('.');
        if (d != std::string::npos) out[d] = FormatSettings().DecimalSeparator;
    }
    return out;
}

// std::round moves halves away from zero: 2.5 gives 3 and -2.5 gives -3. The bounds are -2^63
// inclusive and 2^63 exclusive, the int64_t range. The negated test also refuses NaN, because both
// comparisons are false for it. text only shapes the error message.
int64_t RoundHalfAway(double v, const std::string& text) {
    const double r = std::round(v);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return static_cast<int64_t>(r);
}


// Everything that is not a number, date or boolean counts as text, so memo, blob and unknown
// columns keep and compare their cells as strings.
bool IsTextType(TFieldType t) { return !IsIntegerType(t) && !IsFloatType(t) && !IsDateType(t) && t != ftBoolean; }

std::string NumberText(double v, bool fixed) {
    // NaN and the infinities get named spellings, which ParseServerFloat reads back.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // Large enough for the fixed form of any double, whose integer digits alone can pass 300.
    char buf[400];
    // ftBCD takes fixed notation so numeric text never gets an exponent; other types get the
    // shortest text that reads back to the same double.
    const auto r = fixed ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The server's text of a date, time or timestamp.
std::string IsoText(TFieldType type, TDateTime v) {
    // Both parts are decoded from the same value, and the type picks which to print. The forms are
    // those ParseIsoTime and ParseIsoDateTime accept, so a written cell reads back through the
    // getters like a fetched one.
    int y, mo, d, h, mi, sec, ms;
    DecodeDate(v, y, mo, d);
    DecodeTime(v, h, mi, sec, ms);
    char buf[40];
    if (type == ftDate)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    else if (type == ftTime)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, mi, sec, ms);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, sec, ms);
    return buf;
}

// A text as a date or time of the column's type: ISO first, else the
// regional format.
TDateTime ParseDateText(TFieldType type, const std::string& text) {
    TDateTime v;
    size_t pos = 0;
    // Time columns take the ISO form only when it covers the whole text, so "10:30 pm" goes to
    // StrToTime instead of stopping at the space.
    if (type == ftTime) {
        if (ParseIsoTime(text, pos, v) && pos == text.size()) return v;
        return StrToTime(text);
    }
    // Other temporal columns try ISO first, then the regional date and time format.
    if (ParseIsoDateTime(text, v)) return v;
    return StrToDateTime(text);
}

// The first letter after trimming decides, so "yes" and "TRUE" are true and "no" is false. Other
// text goes to TryStrToBool, and the error quotes the untrimmed input.
bool ParseBooleanText(const std::string& raw) {
    const std::string text = Trim(raw);
    if (!text.empty()) {
        const char c = text[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return true;
        if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return false;
    }
    bool b;
    if (TryStrToBool(text, b)) return b;
    throw EConvertError("'" + raw + "' is not a valid boolean value");
}

void CheckIntegerRange(TFieldType type, int64_t v, const std::string& fieldName) {
    // ftLargeint keeps the full int64_t range. ftSmallint and ftInteger narrow it, so writing
    // 40000 to an ftSmallint throws, naming the range -32768 to 32767.
    int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    if (type == ftSmallint) {
        lo = std::numeric_limits<int16_t>::min();
        hi = std::numeric_limits<int16_t>::max();
    } else if (type == ftInteger) {
        lo = std::numeric_limits<int32_t>::min();
        hi = std::numeric_limits<int32_t>::max();
    }
    if (v < lo || v > hi)
        throw EConvertError(std::to_string(v) + " is not a valid value for field '" + fieldName +
                            "'. The allowed range is " + std::to_string(lo) + " to " + std::to_string(hi));
}

// A value converted to the stored text of a column; nullopt is null. An
// empty text makes a column that is not text null.
std::optional<std::string> CellText(TFieldType type, int size, const std::string& fieldName, const TVariant& value) {
    // Null and empty variants store null in every column type.
    if (value.IsEmptyOrNull()) return std::nullopt;
    const TVariant::Storage& raw = value.Raw();
    if (IsTextType(type)) {
        // Text columns take the variant's ToString form, changed only by the size limit below.
        std::string text = value.ToString();
        // Only ftString and ftWideString with a positive size are shortened, with the length
        // counted by Utf8Length. ValueKey passes size 0, so search keys are never cut.
        if (size > 0 && (type == ftString || type == ftWideString) && Utf8Length(text) > size) text = Copy(text, 1, size);
        return text;
    }
    // An empty string written to a column that is not text stores null, so AsString("") on an
    // integer field clears it.
    if (const auto* text = std::get_if<std::string>(&raw); text && text->empty()) return std::nullopt;
    if (type == ftBoolean) {
        // Booleans are stored as "t" or "f", like the server's text. Text goes through
        // ParseBooleanText, and numbers are true when not 0.
        if (const auto* text = std::get_if<std::string>(&raw)) return std::string(ParseBooleanText(*text) ? "t" : "f");
        if (const auto* b = std::get_if<bool>(&raw)) return std::string(*b ? "t" : "f");
        if (const auto* i = std::get_if<int32_t>(&raw)) return std::string(*i != 0 ? "t" : "f");
        if (const auto* i = std::get_if<int64_t>(&raw)) return std::string(*i != 0 ? "t" : "f");
        return std::string(std::get<double>(raw) != 0 ? "t" : "f");
    }
    if (IsIntegerType(type)) {
        int64_t v;
        // Text is trimmed and parsed strictly by StrToInt64. A double is rounded half away from
        // zero, so 2.5 stores "3".
        if (const auto* text = std::get_if<std::string>(&raw)) v = StrToInt64(Trim(*text));
        else if (const auto* b = std::get_if<bool>(&raw)) v = *b ? 1 : 0;
        else if (const auto* i = std::get_if<int32_t>(&raw)) v = *i;
        else if (const auto* i = std::get_if<int64_t>(&raw)) v = *i;
        else v = RoundHalfAway(std::get<double>(raw), FloatToStr(std::get<double>(raw)));
        // Checked after conversion, so the column's range applies whatever kind of value the
        // variant held.
        CheckIntegerRange(type, v, fieldName);
        return std::to_string(v);
    }
    if (std::holds_alternative<bool>(raw) && IsDateType(type))
        throw EConvertError("Cannot assign a boolean value to field '" + fieldName + "'");
    double v;
    // A boolean may become a float (1 or 0) but never a date. Text for a temporal column goes
    // through ParseDateText; for a number column it goes through StrToFloat under the regional
    // settings.
    if (const auto* text = std::get_if<std::string>(&raw)) v = IsDateType(type) ? ParseDateText(type, *text) : StrToFloat(*text);
    else if (const auto* b = std::get_if<bool>(&raw)) v = *b ? 1 : 0;
    else if (const auto* i = std::get_if<int32_t>(&raw)) v = *i;
    else if (const auto* i = std::get_if<int64_t>(&raw)) v = static_cast<double>(*i);
    else v = std::get<double>(raw);
    // ftDate drops the fraction with floor, so 1.75 stores day 1 at midnight; the other temporal
    // types keep the time.
    if (IsDateType(type)) return IsoText(type, type == ftDate ? std::floor(v) : v);
    return NumberText(v, type == ftBCD);
}

// A comparable form of a value for ordering and searching: null, a number
// (integers, floats, booleans, dates and times as day numbers) or a text.
using SortKey = std::variant<std::monostate, long double, std::string>;

// Ordering text ignores letter case (ASCII).
SortKey TextKey(const std::string& s) { return LowerCase(s); }

// Turns a stored cell into a key: a null cell gives the null key, numbers and parsed dates become
// long double day numbers, and text is lowered.
SortKey CellKey(TFieldType type, const std::string* cell) {
    if (!cell) return std::monostate{};
    if (IsTextType(type)) return TextKey(*cell);
    // Booleans order as 0 and 1, so false sorts before true.
    if (type == ftBoolean) return static_cast<long double>(*cell == "t" ? 1 : 0);
    if (IsIntegerType(type)) {
        int64_t v = 0;
        // from_chars leaves v at 0 when the cell does not parse, so such a cell orders as 0.
        std::from_chars(cell->data(), cell->data() + cell->size(), v);
        return static_cast<long double>(v);
    }
    double v = 0;
    if (IsDateType(type)) {
        size_t pos = 0;
        // A temporal or float cell that does not parse falls back to a text key, which orders
        // after every number.
        if (type == ftTime ? !ParseIsoTime(*cell, pos, v) : !ParseIsoDateTime(*cell, v)) return TextKey(*cell);
    } else if (!ParseServerFloat(*cell, v)) {
        return TextKey(*cell);
    }
    return static_cast<long double>(v);
}

// Converts a search value exactly as a setter would, through CellText, so "42" given for an
// integer column becomes the number 42. CellText's EConvertError reaches the caller when the
// column cannot hold the value.
SortKey ValueKey(const TField& field, const TVariant& value) {
    if (value.IsEmptyOrNull()) return std::monostate{};
    const TFieldType type = field.DataType();
    // Numbers keep their fraction (5.5 never equals 5); other values take
    // the column's own conversion.
    if (IsIntegerType(type)) {
        if (const auto* d = std::get_if<double>(&value.Raw())) return static_cast<long double>(*d);
    }
    const std::optional<std::string> text = CellText(type, 0, field.FieldName(), value);
    return CellKey(type, text ? &*text : nullptr);
}

// Keys of different kinds order by variant index: null before any number, and any number before
// any text.
int CompareKeys(const SortKey& a, const SortKey& b) {
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    if (const auto* x = std::get_if<long double>(&a)) {
        const long double y = std::get<long double>(b);
        return *x < y ? -1 : (*x > y ? 1 : 0);
    }
    if (const auto* x = std::get_if<std::string>(&a)) {
        const int c = x->compare(std::get<std::string>(b));
        // Reduces compare's result to -1, 0 or 1.
        return (c > 0) - (c < 0);
    }
    return 0;
}

// Splits a ';'-separated list, trimming each name and dropping empty pieces, so "a; ;b;" gives a
// and b. The <= bound reads the piece after the last ';'. An empty list gives no names.
std::vector<std::string> SplitFieldNames(const std::string& names) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string::npos) end = names.size();
        const std::string name = Trim(names.substr(start, end - start));
        if (!name.empty()) out.push_back(name);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string FieldTypeName(TFieldType t) {
    switch (t) {
        case TFieldType::ftUnknown: return "ftUnknown";
        case TFieldType::ftString: return "ftString";
        case TFieldType::ftWideString: return "ftWideString";
        case TFieldType::ftSmallint: return "ftSmallint";
        case TFieldType::ftInteger: return "ftInteger";
        case TFieldType::ftLargeint: return "ftLargeint";
        case TFieldType::ftBoolean: return "ftBoolean";
        case TFieldType::ftFloat: return "ftFloat";
        case TFieldType::ftBCD: return "ftBCD";
        case TFieldType::ftDate: return "ftDate";
        case TFieldType::ftTime: return "ftTime";
        case TFieldType::ftDateTime: return "ftDateTime";
        case TFieldType::ftTimeStamp: return "ftTimeStamp";
        case TFieldType::ftMemo: return "ftMemo";
        case TFieldType::ftWideMemo: return "ftWideMemo";
        case TFieldType::ftBlob: return "ftBlob";
    }
    // Values outside the listed enumerators fall through to "ftUnknown".
    return "ftUnknown";
}

// ---------------------------------------------------------------- TField

TField::TField(TClientDataSet* owner, int index, std::string name, TFieldType type, int size, bool required)
    : owner_(owner), index_(index), name_(std::move(name)), type_(type), size_(size), required_(required) {}

// Reads through the owner's Cell, so in edit or insert mode the getters see the unposted buffer.
// nullptr means null or an empty view.
const std::string* TField::Raw() const { return owner_->Cell(index_); }

bool TField::IsNull() const { return Raw() == nullptr; }

std::string TField::AsString() const {
    const std::string* raw = Raw();
    // Null reads as an empty string; a cell that fails to parse in its type is returned as the
    // server wrote it.
    if (!raw) return {};
    switch (type_) {
        case TFieldType::ftBoolean:
            return BoolToStr(*raw == "t");
        case TFieldType::ftFloat: {
            double v;
            return ParseServerFloat(*raw, v) ? FloatToStr(v) : *raw;
        }
        case TFieldType::ftBCD:
            return NormalizeNumeric(*raw);
        case TFieldType::ftDate:
        case TFieldType::ftTime:
        case TFieldType::ftDateTime:
        case TFieldType::ftTimeStamp: {
            TDateTime v;
            if (type_ == TFieldType::ftTime) {
                size_t pos = 0;
                if (!ParseIsoTime(*raw, pos, v)) return *raw;
                return TimeToStr(v);
            }
            if (!ParseIsoDateTime(*raw, v)) return *raw;
            return type_ == TFieldType::ftDate ? DateToStr(v) : DateTimeToStr(v);
        }
        default:
            return *raw;
    }
}

// Integer columns parse their stored text. Float and numeric columns round half away from zero, so
// "-2.5" gives -3. Text columns parse strictly with StrToInt64.
int64_t TField::AsLargeInt() const {
    const std::string* raw = Raw();
    if (!raw) return 0;
    if (type_ == TFieldType::ftBoolean) return *raw == "t" ? 1 : 0;
    if (IsIntegerType(type_)) return StrToInt64(*raw);
    if (IsFloatType(type_)) {
        double v;
        if (!ParseServerFloat(*raw, v)) throw EConvertError("'" + *raw + "' is not a valid integer value");
        return RoundHalfAway(v, *raw);
    }
    if (IsDateType(type_)) throw EConvertError("Cannot access field '" + name_ + "' as type Integer");
    return StrToInt64(*raw);
}

// Narrows AsLargeInt to int, so an ftLargeint cell holding 3000000000 throws instead of wrapping.
int TField::AsInteger() const {
    const int64_t v = AsLargeInt();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EConvertError("The value " + std::to_string(v) + " of field '" + name_ +
                            "' does not fit in an integer; read it as a large integer");
    return static_cast<int>(v);
}

double TField::AsFloat() const {
    const std::string* raw = Raw();
    if (!raw) return 0;
    if (type_ == TFieldType::ftBoolean) return *raw == "t" ? 1 : 0;
    // Integer and number cells use the server's '.' form whatever the regional decimal separator;
    // only text cells go through StrToFloat under the regional settings.
    if (IsIntegerType(type_) || IsFloatType(type_)) {
        double v;
        if (!ParseServerFloat(*raw, v)) throw EConvertError("'" + *raw + "' is not a valid floating point value");
        return v;
    }
    // Temporal columns give their day number through AsDateTime.
    if (IsDateType(type_)) return AsDateTime();
    return StrToFloat(*raw);
}

bool TField::AsBoolean() const {
    const std::string* raw = Raw();
    if (!raw) return false;
    if (type_ == TFieldType::ftBoolean) return *raw == "t";
    // Numbers go through AsFloat, so "0.0" is false and "-1" is true.
    if (IsIntegerType(type_) || IsFloatType(type_)) return AsFloat() != 0;
    if (IsDateType(type_)) throw EConvertError("Cannot access field '" + name_ + "' as type Boolean");
    // Text follows the same first-letter rule as ParseBooleanText.
    const std::string text = Trim(*raw);
    if (!text.empty()) {
        const char c = text[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return true;
        if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return false;
    }
    bool b;
    if (TryStrToBool(text, b)) return b;
    throw EConvertError("'" + *raw + "' is not a valid boolean value");
}

TDateTime TField::AsDateTime() const {
    const std::string* raw = Raw();
    if (!raw) return 0;
    TDateTime v;
    if (type_ == TFieldType::ftTime) {
        size_t pos = 0;
        if (ParseIsoTime(*raw, pos, v)) return v;
        throw EConvertError("'" + *raw + "' is not a valid time");
    }
    if (IsDateType(type_)) {
        if (ParseIsoDateTime(*raw, v)) return v;
        throw EConvertError("'" + *raw + "' is not a valid date and time");
    }
    // Numbers are taken as day numbers via AsFloat.
    if (IsIntegerType(type_) || IsFloatType(type_)) return AsFloat();
    if (type_ == TFieldType::ftBoolean) throw EConvertError("Cannot access field '" + name_ + "' as type DateTime");
    // Text columns try ISO first, then the regional format.
    if (ParseIsoDateTime(*raw, v)) return v;
    return StrToDateTime(*raw);
}

TVariant TField::Value() const {
    const std::string* raw = Raw();
    if (!raw) return TVariant::Null();
    switch (type_) {
        case TFieldType::ftBoolean:
            return TVariant(*raw == "t");
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
            // Smallint and integer cells become 32-bit variants through AsInteger, which refuses
            // values outside int.
            return TVariant(static_cast<int32_t>(AsInteger()));
        case TFieldType::ftLargeint:
            return TVariant(static_cast<int64_t>(AsLargeInt()));
        case TFieldType::ftFloat:
        case TFieldType::ftBCD:
        case TFieldType::ftDate:
        case TFieldType::ftTime:
        case TFieldType::ftDateTime:
        case TFieldType::ftTimeStamp:
            // Numeric, float and all temporal cells come back as doubles, so a date's Value is its
            // day number.
            return TVariant(AsFloat());
        default:
            // Text-type cells are returned as stored.
            return TVariant(*raw);
    }
}

// ---------------------------------------------------------------- setters

void TField::Store(const TVariant& value) {
    // Conversion runs before SetCell, so a value that fails to convert leaves the buffer
    // untouched. SetCell throws unless Edit, Insert or Append came first.
    std::optional<std::string> text = CellText(type_, size_, name_, value);
    owner_->SetCell(index_, std::move(text));
}

// Each setter wraps its argument in a variant and goes through Store, so all of them share
// CellText's conversions.
void TField::AsString(const std::string& value) { Store(TVariant(value)); }
void TField::AsInteger(int value) { Store(TVariant(static_cast<int32_t>(value))); }
void TField::AsLargeInt(int64_t value) { Store(TVariant(value)); }
void TField::AsFloat(double value) { Store(TVariant(value)); }
void TField::AsBoolean(bool value) { Store(TVariant(value)); }
void TField::Clear() { Store(TVariant::Null()); }

void TField::AsDateTime(TDateTime value) {
    // Text columns get the regional DateTimeToStr form and booleans refuse a date. Every other
    // column stores the day number through CellText's double path.
    if (IsTextType(type_)) Store(TVariant(DateTimeToStr(value)));
    else if (type_ == ftBoolean) throw EConvertError("Cannot assign a date value to field '" + name_ + "'");
    else Store(TVariant(value));
}

// ---------------------------------------------------------------- TFieldDefs

void TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
    // Names are not checked for duplicates here; FindField later returns the first of equal names.
    defs_.push_back(TFieldDef{name, dataType, size, required});
}

// ---------------------------------------------------------------- TClientDataSet

TClientDataSet::TClientDataSet(std::vector<std::string> names, std::vector<TFieldType> types,
                               std::vector<std::vector<std::optional<std::string>>> rows) {
    fields_.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // Columns beyond the given types default to ftWideString.
        const TFieldType type = i < types.size() ? types[i] : ftWideString;
        fields_.emplace_back(this, static_cast<int>(i), std::move(names[i]), type);
    }
    records_.reserve(rows.size());
    // Rows live behind unique_ptr, so the Row pointers held in view_ and editing_ stay valid while
    // records_ grows, shrinks or shifts.
    for (auto& row : rows) records_.push_back(std::make_unique<Row>(std::move(row)));
    // The state is browse before First runs, because First's CheckBrowseMode throws for
    // dsInactive.
    state_ = dsBrowse;
    Rebuild(nullptr);
    First();
}

// Replaces the fields with FieldDefs in order and discards the rows, any pending edit, the index
// and the range. Each field's position becomes the Index that Cell reads.
void TClientDataSet::CreateDataSet() {
    if (FieldDefs.Count() == 0) throw EDatabaseError("The dataset has no field definitions");
    fields_.clear();
    fields_.reserve(static_cast<size_t>(FieldDefs.Count()));
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const TFieldDef& def = FieldDefs.Items(i);
        fields_.emplace_back(this, i, def.Name, def.DataType, def.Size, def.Required);
    }
    records_.clear();
    buffer_.clear();
    editing_ = nullptr;
    indexFieldNames_.clear();
    index_.clear();
    range_.reset();
    state_ = dsBrowse;
    Rebuild(nullptr);
    First();
}

void TClientDataSet::CheckActive() const {
    if (state_ == dsInactive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

// A pending edit or insert is posted, not dropped, before navigation. Moving away therefore
// commits changes and may throw Post's required-field error.
void TClientDataSet::CheckBrowseMode() {
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) Post();
}

TField& TClientDataSet::Fields(int index) {
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError("Field index out of range: " + std::to_string(index));
    return fields_[static_cast<size_t>(index)];
}

// Matching ignores case via SameText; the first field with the name wins.
TField* TClientDataSet::FindField(const std::string& name) {
    for (auto& f : fields_)
        if (SameText(f.FieldName(), name)) return &f;
    return nullptr;
}

TField& TClientDataSet::FieldByName(const std::string& name) {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError("Field '" + name + "' not found");
    return *f;
}

// Every listed name must exist, or FieldByName throws before anything is returned.
std::vector<TField*> TClientDataSet::FieldList(const std::string& names) {
    std::vector<TField*> out;
    for (const std::string& name : SplitFieldNames(names)) out.push_back(&FieldByName(name));
    return out;
}

// Eof is also true at once when the view is empty, so a loop until Eof runs zero times.
void TClientDataSet::First() {
    CheckBrowseMode();
    cursor_ = 0;
    bof_ = true;
    eof_ = view_.empty();
}

// Eof is set even though the cursor is on the last row; Bof is set only when the view is empty.
void TClientDataSet::Last() {
    CheckBrowseMode();
    cursor_ = view_.empty() ? 0 : RecordCount() - 1;
    eof_ = true;
    bof_ = view_.empty();
}

// At the last row the cursor stays and only Eof is set; moving forward clears Bof.
void TClientDataSet::Next() {
    CheckBrowseMode();
    if (cursor_ + 1 < RecordCount()) {
        ++cursor_;
        bof_ = false;
    } else {
        eof_ = true;
    }
}

// At the first row the cursor stays and only Bof is set; moving back clears Eof.
void TClientDataSet::Prior() {
    CheckBrowseMode();
    if (cursor_ > 0) {
        --cursor_;
        eof_ = false;
    } else {
        bof_ = true;
    }
}

bool TClientDataSet::Eof() const { return eof_; }
bool TClientDataSet::Bof() const { return bof_; }

// Takes the position as given; callers keep it within view_. Both flags clear unless the view is
// empty.
void TClientDataSet::MoveTo(int position) {
    cursor_ = position;
    bof_ = view_.empty();
    eof_ = view_.empty();
}

// RecNo is 1-based and clamped: with 5 rows, 9 moves to position 4 and 0 moves to position 0. On
// an empty view nothing moves.
void TClientDataSet::SetRecNo(int recNo) {
    CheckBrowseMode();
    if (view_.empty()) return;
    MoveTo(std::max(0, std::min(RecordCount() - 1, recNo - 1)));
}

// ---------------------------------------------------------------- editing

void TClientDataSet::Append() {
    // The blank buffer holds a null for every field. The row goes to the end of records_, which is
    // also its place in the view unless an index orders it.
    CheckBrowseMode();
    buffer_ = Row(fields_.size());
    insertAt_ = records_.size();
    state_ = dsInsert;
}

// The new row goes before the current row in stored order, found by a linear search of records_
// for the same Row pointer. With an index, Rebuild orders it by keys instead.
void TClientDataSet::Insert() {
    CheckBrowseMode();
    buffer_ = Row(fields_.size());
    insertAt_ = records_.size();
    if (!view_.empty()) {
        const Row* current = view_[static_cast<size_t>(cursor_)];
        for (size_t i = 0; i < records_.size(); ++i)
            if (records_[i].get() == current) insertAt_ = i;
    }
    state_ = dsInsert;
}

void TClientDataSet::Edit() {
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) return;
    // Editing an empty view becomes an insert.
    if (view_.empty()) {
        Insert();
        return;
    }
    // The buffer is a copy; the stored row changes only when Post writes it back through editing_.
    editing_ = view_[static_cast<size_t>(cursor_)];
    buffer_ = *editing_;
    state_ = dsEdit;
}

void TClientDataSet::Post() {
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert) return;
    // Required fields are checked against the buffer. On failure the dataset stays in edit or
    // insert mode with the buffer intact.
    for (const auto& f : fields_)
        if (f.Required() && !buffer_[static_cast<size_t>(f.Index())])
            throw EDatabaseError("Field '" + f.FieldName() + "' must have a value");
    const Row* posted;
    if (state_ == dsInsert) {
        auto row = std::make_unique<Row>(std::move(buffer_));
        posted = row.get();
        // min clamps insertAt_ to the current number of records.
        records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(std::min(insertAt_, records_.size())),
                        std::move(row));
    } else {
        *editing_ = std::move(buffer_);
        // The edited row is overwritten in place, so its pointer in records_ and in the view stays
        // the same.
        posted = editing_;
    }
    buffer_.clear();
    editing_ = nullptr;
    state_ = dsBrowse;
    // Focusing the posted row keeps the cursor on it even when the index moves it. If a range
    // leaves it out, the cursor keeps its clamped position.
    Rebuild(posted);
}

void TClientDataSet::Cancel() {
    CheckActive();
    buffer_.clear();
    editing_ = nullptr;
    state_ = dsBrowse;
}

void TClientDataSet::Delete() {
    CheckActive();
    // During an insert Delete only drops the unposted row. During an edit the changes are
    // discarded first and then the current row is deleted.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    if (view_.empty()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
    const size_t at = static_cast<size_t>(cursor_);
    const Row* doomed = view_[at];
    // After deletion the cursor goes to the following row, else the preceding one. With no other
    // row, Rebuild falls back to position 0.
    const Row* focus = at + 1 < view_.size() ? view_[at + 1] : (at > 0 ? view_[at - 1] : nullptr);
    records_.erase(std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.get() == doomed; }));
    Rebuild(focus);
}

// Keeps the fields, index and range; only the rows and any pending edit go.
void TClientDataSet::EmptyDataSet() {
    CheckActive();
    Cancel();
    records_.clear();
    Rebuild(nullptr);
    First();
}

const std::string* TClientDataSet::Cell(int column) const {
    if (column < 0 || column >= FieldCount()) return nullptr;
    // In edit or insert mode reads come from the buffer, so getters show values not yet posted.
    if (state_ == dsEdit || state_ == dsInsert) return TextOf(buffer_[static_cast<size_t>(column)]);
    // An empty view has no current row, so every field reads as null.
    if (view_.empty()) return nullptr;
    return TextOf((*view_[static_cast<size_t>(cursor_)])[static_cast<size_t>(column)]);
}

void TClientDataSet::SetCell(int column, std::optional<std::string> value) {
    if (state_ != dsEdit && state_ != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
    buffer_[static_cast<size_t>(column)] = std::move(value);
}

// ---------------------------------------------------------------- order, range, search

namespace {

// The sort keys of the given fields of one row.
template <class RowT>
std::vector<SortKey> RowKeys(const RowT& row, const std::vector<TField*>& fields) {
    std::vector<SortKey> keys;
    keys.reserve(fields.size());
    for (const TField* f : fields) keys.push_back(CellKey(f->DataType(), TextOf(row[static_cast<size_t>(f->Index())])));
    return keys;
}

// Keys converted for the leading fields; EDatabaseError for more keys than
// fields.
std::vector<SortKey> ValueKeys(const std::vector<TVariant>& values, const std::vector<TField*>& fields) {
    if (values.size() > fields.size())
        throw EDatabaseError("More key values than index fields were given");
    std::vector<SortKey> keys;
    // Fewer values than fields are allowed; only the leading fields are then compared.
    for (size_t i = 0; i < values.size(); ++i) keys.push_back(ValueKey(*fields[i], values[i]));
    return keys;
}

// The leading keys of a row against the given keys (as many as given).
int ComparePrefix(const std::vector<SortKey>& row, const std::vector<SortKey>& keys) {
    // Compares only the first keys.size() entries, so with an index on (a, b) the key {5} matches
    // every row whose a is 5.
    for (size_t i = 0; i < keys.size(); ++i)
        if (const int c = CompareKeys(row[i], keys[i]); c != 0) return c;
    return 0;
}

}  // namespace

void TClientDataSet::Rebuild(const Row* focus) {
    view_.clear();
    if (index_.empty()) {  // stored order; a range needs an index
        for (auto& r : records_) view_.push_back(r.get());
    } else {
        std::vector<std::pair<std::vector<SortKey>, Row*>> rows;
        rows.reserve(records_.size());
        // Keys are computed once per row here, not in each comparison of the sort.
        for (auto& r : records_) rows.emplace_back(RowKeys(*r, index_), r.get());
        // The range is inclusive at both ends and compares only as many fields as each end gives:
        // start {1} and end {3} keep every row whose first key is 1 to 3, whatever follows. The
        // range values are converted again on every rebuild.
        if (range_) {
            const std::vector<SortKey> lo = ValueKeys(range_->start, index_);
            const std::vector<SortKey> hi = ValueKeys(range_->end, index_);
            std::erase_if(rows, [&](const auto& r) {
                return ComparePrefix(r.first, lo) < 0 || ComparePrefix(r.first, hi) > 0;
            });
        }
        // A stable sort keeps the stored order among equal keys, such as texts that differ only in
        // case.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return ComparePrefix(a.first, b.first) < 0; });
        for (auto& r : rows) view_.push_back(r.second);
    }

    // Without a focus row, or when the focus row is not in the view, the old cursor is kept but
    // clamped to the new last row.
    int position = std::min(cursor_, std::max(0, RecordCount() - 1));
    for (size_t i = 0; focus && i < view_.size(); ++i)
        if (view_[i] == focus) position = static_cast<int>(i);
    MoveTo(position);
}

void TClientDataSet::IndexFieldNames(const std::string& fieldNames) {
    CheckBrowseMode();
    // FieldList runs first, so an unknown name throws before the index or range changes. An empty
    // list returns to stored order.
    std::vector<TField*> fields = FieldList(fieldNames);
    // The current row is remembered so the cursor stays on it after reordering.
    const Row* current = view_.empty() ? nullptr : view_[static_cast<size_t>(cursor_)];
    index_ = std::move(fields);
    indexFieldNames_ = fieldNames;
    // A new index drops any range, whose values were converted for the old fields.
    range_.reset();
    Rebuild(current);
}

void TClientDataSet::SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues) {
    CheckBrowseMode();
    if (index_.empty()) throw EDatabaseError("SetRange needs IndexFieldNames");
    ValueKeys(startValues, index_);  // refuses bad keys before the range changes
    ValueKeys(endValues, index_);
    // The values are kept as given and converted against the index on every Rebuild.
    range_ = std::make_unique<Range>(Range{startValues, endValues});
    Rebuild(nullptr);
    First();
}

void TClientDataSet::CancelRange() {
    CheckBrowseMode();
    if (!range_) return;
    range_.reset();
    Rebuild(nullptr);
    First();
}

bool TClientDataSet::FindKey(const std::vector<TVariant>& keyValues) {
    CheckBrowseMode();
    if (index_.empty()) throw EDatabaseError("FindKey needs IndexFieldNames");
    const std::vector<SortKey> keys = ValueKeys(keyValues, index_);
    // Binary search works because view_ is sorted by the same index keys, and lower_bound finds
    // the first of equal rows. Row keys are recomputed for each probe.
    const auto it = std::lower_bound(view_.begin(), view_.end(), keys, [&](const Row* row, const std::vector<SortKey>& k) {
        return ComparePrefix(RowKeys(*row, index_), k) < 0;
    });
    // With no match the cursor stays where it was.
    if (it == view_.end() || ComparePrefix(RowKeys(**it, index_), keys) != 0) return false;
    MoveTo(static_cast<int>(it - view_.begin()));
    return true;
}

bool TClientDataSet::Locate(const std::string& keyFields, const TVariant& keyValue, const TLocateOptions& options) {
    return Locate(keyFields, std::vector<TVariant>{keyValue}, options);
}

// Scans the view in its current order and moves to the first row where every field matches. There
// must be one value for each named field.
bool TClientDataSet::Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                            const TLocateOptions& options) {
    CheckBrowseMode();
    const std::vector<TField*> fields = FieldList(keyFields);
    if (fields.empty() || fields.size() != keyValues.size())
        throw EDatabaseError("Locate needs one value for each of the fields '" + keyFields + "'");
    const bool caseInsensitive = options.count(loCaseInsensitive) > 0;
    const bool partial = options.count(loPartialKey) > 0;
    // Text keys compare as given; other keys in the column's type.
    std::vector<SortKey> keys;
    std::vector<std::string> texts;
    for (size_t i = 0; i < fields.size(); ++i) {
        // A null key for a text field goes through sort keys instead, where it matches only null
        // cells.
        const bool text = IsTextType(fields[i]->DataType()) && !keyValues[i].IsEmptyOrNull();
        texts.push_back(text ? keyValues[i].ToString() : std::string());
        // The monostate placeholder keeps keys aligned with fields; text fields never read it.
        keys.push_back(text ? SortKey(std::monostate{}) : ValueKey(*fields[i], keyValues[i]));
        if (text && caseInsensitive) texts.back() = LowerCase(texts.back());
    }
    auto matches = [&](const Row& row) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const std::string* cell = TextOf(row[static_cast<size_t>(fields[i]->Index())]);
            if (IsTextType(fields[i]->DataType()) && !keyValues[i].IsEmptyOrNull()) {
                if (!cell) return false;
                const std::string value = caseInsensitive ? LowerCase(*cell) : *cell;
                // Text compares exactly unless loCaseInsensitive is set; with loPartialKey a
                // prefix test by StartsStr replaces equality. Neither option affects fields that
                // are not text.
                if (partial ? !StartsStr(texts[i], value) : value != texts[i]) return false;
            } else if (CompareKeys(CellKey(fields[i]->DataType(), cell), keys[i]) != 0) {
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < view_.size(); ++i) {
        if (matches(*view_[i])) {
            MoveTo(static_cast<int>(i));
            return true;
        }
    }
    // With no match the cursor stays put.
    return false;
}

}  // namespace ks
