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
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/db/DB.h"

namespace ks {

namespace {

bool IsIntegerType(TFieldType t) {
    return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftLargeint;
}
bool IsFloatType(TFieldType t) { return t == TFieldType::ftFloat || t == TFieldType::ftBCD; }
bool IsDateType(TFieldType t) {
    return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime ||
           t == TFieldType::ftTimeStamp;
}

bool ParseServerFloat(const std::string& s, double& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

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
        out = 1.0;
        return true;
    }
    return TryEncodeTime(h, m, sec, ms, out);
}

// "yyyy-mm-dd[ hh:mm:ss[.f]][+zone]"; a zone offset is ignored, the value is
// the wall time the server wrote.
bool ParseIsoDateTime(const std::string& s, TDateTime& out) {
    size_t pos = 0;
    int y, m, d;
    if (!ReadDigits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !ReadDigits(s, pos, 2, m) ||
        pos >= s.size() || s[pos++] != '-' || !ReadDigits(s, pos, 2, d))
        return false;
    TDateTime date;
    if (!TryEncodeDate(y, m, d, date)) return false;
    TDateTime time = 0;
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
        ++pos;
        if (!ParseIsoTime(s, pos, time)) return false;
    }
    if (pos < s.size() && s[pos] != '+' && s[pos] != '-') return false;
    out = date + time;
    return true;
}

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

int64_t RoundHalfAway(double v, const std::string& text) {
    const double r = std::round(v);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return static_cast<int64_t>(r);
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
    return "ftUnknown";
}

// ---------------------------------------------------------------- TField

TField::TField(TClientDataSet* owner, int index, std::string name, TFieldType type)
    : owner_(owner), index_(index), name_(std::move(name)), type_(type) {}

const std::string* TField::Raw() const { return owner_->Cell(index_); }

bool TField::IsNull() const { return Raw() == nullptr; }

std::string TField::AsString() const {
    const std::string* raw = Raw();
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

int TField::AsInteger() const {
    const int64_t v = AsLargeInt();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EConvertError("'" + AsString() + "' is not a valid integer value");
    return static_cast<int>(v);
}

double TField::AsFloat() const {
    const std::string* raw = Raw();
    if (!raw) return 0;
    if (type_ == TFieldType::ftBoolean) return *raw == "t" ? 1 : 0;
    if (IsIntegerType(type_) || IsFloatType(type_)) {
        double v;
        if (!ParseServerFloat(*raw, v)) throw EConvertError("'" + *raw + "' is not a valid floating point value");
        return v;
    }
    if (IsDateType(type_)) return AsDateTime();
    return StrToFloat(*raw);
}

bool TField::AsBoolean() const {
    const std::string* raw = Raw();
    if (!raw) return false;
    if (type_ == TFieldType::ftBoolean) return *raw == "t";
    if (IsIntegerType(type_) || IsFloatType(type_)) return AsFloat() != 0;
    if (IsDateType(type_)) throw EConvertError("Cannot access field '" + name_ + "' as type Boolean");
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
    if (IsIntegerType(type_) || IsFloatType(type_)) return AsFloat();
    if (type_ == TFieldType::ftBoolean) throw EConvertError("Cannot access field '" + name_ + "' as type DateTime");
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
            return TVariant(static_cast<int32_t>(AsInteger()));
        case TFieldType::ftLargeint:
            return TVariant(static_cast<int64_t>(AsLargeInt()));
        case TFieldType::ftFloat:
        case TFieldType::ftBCD:
        case TFieldType::ftDate:
        case TFieldType::ftTime:
        case TFieldType::ftDateTime:
        case TFieldType::ftTimeStamp:
            return TVariant(AsFloat());
        default:
            return TVariant(*raw);
    }
}

// ---------------------------------------------------------------- TClientDataSet

TClientDataSet::TClientDataSet(std::vector<std::string> names, std::vector<TFieldType> types,
                               std::vector<std::vector<std::unique_ptr<std::string>>> rows)
    : rows_(std::move(rows)) {
    for (size_t i = 0; i < names.size(); ++i) {
        const TFieldType type = i < types.size() ? types[i] : TFieldType::ftWideString;
        fields_.push_back(std::make_unique<TField>(this, static_cast<int>(i), std::move(names[i]), type));
    }
    eof_ = rows_.empty();
}

TField& TClientDataSet::Fields(int index) {
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError("Field index out of range: " + std::to_string(index));
    return *fields_[static_cast<size_t>(index)];
}

TField* TClientDataSet::FindField(const std::string& name) {
    for (auto& f : fields_)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TClientDataSet::FieldByName(const std::string& name) {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError("Field '" + name + "' not found");
    return *f;
}

void TClientDataSet::First() {
    cursor_ = 0;
    bof_ = true;
    eof_ = rows_.empty();
}

void TClientDataSet::Last() {
    cursor_ = rows_.empty() ? 0 : RecordCount() - 1;
    eof_ = true;
    bof_ = rows_.empty();
}

void TClientDataSet::Next() {
    if (cursor_ + 1 < RecordCount()) {
        ++cursor_;
        bof_ = false;
    } else {
        eof_ = true;
    }
}

void TClientDataSet::Prior() {
    if (cursor_ > 0) {
        --cursor_;
        eof_ = false;
    } else {
        bof_ = true;
    }
}

bool TClientDataSet::Eof() const { return eof_; }
bool TClientDataSet::Bof() const { return bof_; }

void TClientDataSet::SetRecNo(int recNo) {
    if (rows_.empty()) return;
    cursor_ = std::max(0, std::min(RecordCount() - 1, recNo - 1));
    bof_ = false;
    eof_ = false;
}

bool TClientDataSet::Locate(const std::string& fieldName, const std::string& value, bool caseInsensitive) {
    TField& field = FieldByName(fieldName);
    const int saved = cursor_;
    for (int i = 0; i < RecordCount(); ++i) {
        cursor_ = i;
        if (field.IsNull()) continue;
        const std::string text = field.AsString();
        if (caseInsensitive ? SameText(text, value) : text == value) {
            bof_ = false;
            eof_ = false;
            return true;
        }
    }
    cursor_ = saved;
    return false;
}

const std::string* TClientDataSet::Cell(int column) const {
    if (rows_.empty() || column < 0 || column >= FieldCount()) return nullptr;
    return rows_[static_cast<size_t>(cursor_)][static_cast<size_t>(column)].get();
}

}  // namespace ks
