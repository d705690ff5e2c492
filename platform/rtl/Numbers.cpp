// Number and boolean formatting and parsing under the regional settings.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/rtl/SysUtils.h"

namespace ks {

// ---------------------------------------------------------------- integers

namespace {

// Letters beyond the base are refused: 'a' in base 10 gives 10, not below 10, so -1.
int DigitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < base ? d : -1;
}

// The runtime's integer syntax: leading blanks, a sign, decimal digits or
// hex digits after "$" or "0x"; nothing may follow.
bool ParseInt64(const std::string& s, int64_t& out) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    // The hex prefix follows the sign: "-$FF" gives -255. Only leading spaces are skipped;
    // trailing ones fail.
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Nothing after the sign or prefix fails: "", "-", "0x".
    if (i >= s.size()) return false;
    uint64_t value = 0;
    // The largest magnitude allowed: 2^63 for negatives, so the minimum int64 parses.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < s.size(); ++i) {
        const int d = DigitValue(s[i], base);
        if (d < 0) return false;
        // Tested before multiplying, so value * base + d never passes limit: 9223372036854775807
        // parses, 9223372036854775808 only with a minus.
        if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // 2^63 cannot be negated as int64, so it maps straight to the minimum.
    if (negative)
        out = value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
    else
        out = static_cast<int64_t>(value);
    return true;
}

[[noreturn]] void InvalidInteger(const std::string& s) {
    throw EConvertError("'" + s + "' is not a valid integer value");
}

}  // namespace

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt64(const std::string& s, int64_t& out) { return ParseInt64(s, out); }

// Parsed as int64 and then range-checked, so "$FFFFFFFF" (4294967295) fails instead of wrapping.
bool TryStrToInt(const std::string& s, int& out) {
    int64_t v;
    if (!ParseInt64(s, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(v);
    return true;
}

int StrToInt(const std::string& s) {
    int v;
    if (!TryStrToInt(s, v)) InvalidInteger(s);
    return v;
}

// Any failure, range included, gives def.
int StrToIntDef(const std::string& s, int def) {
    int v;
    return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64(const std::string& s) {
    int64_t v;
    if (!ParseInt64(s, v)) InvalidInteger(s);
    return v;
}

// ---------------------------------------------------------------- floats

namespace {

// A finite non-zero value rounded to 15 significant digits: digits without
// trailing zeros and the decimal exponent, value = 0.digits * 10^exponent.
struct DecimalDigits {
    bool negative = false;
    std::string digits;  // "" for zero
    int exponent = 0;
};

// "%.14e" yields one digit before the point and 14 after, 15 significant; the exponent is raised
// by one for the 0.digits form. 123.45 gives "1.23450000000000e+02", so digits "12345" and
// exponent 3. Zero, infinity and NaN give empty digits.
DecimalDigits ToDecimal(double value) {
    DecimalDigits d;
    if (value == 0 || !std::isfinite(value)) return d;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') d.digits += *p;
    d.exponent = std::atoi(p + 1) + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.exponent = 0;
    return d;
}

// Rounds the digits so that `decimals` digits remain after the decimal point
// (a negative count rounds to tens, hundreds...): halves away from zero, or
// to the even digit when halfToEven.
void RoundToDecimals(DecimalDigits& d, int decimals, bool halfToEven = false) {
    // keep is the count of digits that remain: 123.45 with decimals 1 gives 3 + 1 = 4, "1234" with
    // next digit 5, so "1235", which is 123.5.
    const int keep = d.exponent + decimals;
    if (keep >= static_cast<int>(d.digits.size())) return;
    // The first digit lies at least two places below the rounding unit, so the value rounds to
    // zero: 0.004 to 1 decimal has exponent -2 and keep -1.
    if (keep < 0) {
        d.digits.clear();
        d.exponent = 0;
        return;
    }
    const auto k = static_cast<size_t>(keep);
    // Rounds up on 5 or more; with halfToEven an exact half goes to the even neighbour instead:
    // 2.5 gives 2, 3.5 gives 4, and 0.5 to 0 decimals, with no digit before it, gives 0.
    bool up = d.digits[k] >= '5';
    // The digits carry no trailing zeros: a lone 5 at the end is an exact half.
    if (halfToEven && d.digits[k] == '5' && k + 1 == d.digits.size())
        up = keep > 0 && (d.digits[k - 1] - '0') % 2 == 1;
    d.digits.resize(k);
    // Carries through nines: 9.99 to 1 decimal keeps "99", which becomes "00" and gains a leading
    // 1 with exponent 2, which is 10.
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') {
            d.digits[static_cast<size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        } else {
            ++d.digits[static_cast<size_t>(i)];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    // Keeps the struct's rule that zero has no digits and exponent 0.
    if (d.digits.empty()) d.exponent = 0;
}

// The digits of d from position `from` on, cut or padded with zeros to
// `count` digits.
std::string DigitRun(const DecimalDigits& d, int from, int count) {
    // Positions outside the digits, negative ones included, give '0'.
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += (i >= 0 && i < static_cast<int>(d.digits.size())) ? d.digits[static_cast<size_t>(i)] : '0';
    return out;
}

// d.ddd with every digit of d, and "E" with the exponent: a sign always
// ("E+04") or only when negative ("E4"), at least minDigits digits.
std::string Scientific(const DecimalDigits& d, int mantissaDigits, bool signAlways, int minDigits) {
    // The first digit goes before the separator and mantissaDigits - 1 after it, padded with
    // zeros.
    const char sep = FormatSettings().DecimalSeparator;
    std::string out = d.negative && !d.digits.empty() ? "-" : "";
    out += DigitRun(d, 0, 1);
    if (mantissaDigits > 1) {
        out += sep;
        out += DigitRun(d, 1, mantissaDigits - 1);
    }
    // Minus one because d.ddd replaces 0.ddd: 123.45 (exponent 3) prints E2.
    const int exponent = d.digits.empty() ? 0 : d.exponent - 1;
    out += 'E';
    if (exponent < 0)
        out += '-';
    else if (signAlways)
        out += '+';
    std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
    if (static_cast<int>(e.size()) < minDigits) e.insert(0, static_cast<size_t>(minDigits) - e.size(), '0');
    return out + e;
}

// The general form of rounded digits: plain while the integer part has at
// most `precision` digits and the value is at least 0.0001, else scientific.
std::string General(const DecimalDigits& d, int precision, int expDigits) {
    if (d.digits.empty()) return "0";
    const int n = static_cast<int>(d.digits.size());
    // Scientific when the integer part is longer than precision or the value is below 0.0001:
    // 0.0001 (0.1 times 10^-3) prints plain, 0.00001 prints "1E-5" when expDigits is 0.
    if (d.exponent > precision || d.exponent < -3) return Scientific(d, n, false, expDigits);
    const char sep = FormatSettings().DecimalSeparator;
    std::string out = d.negative ? "-" : "";
    // 0.05 (digits "5", exponent -1) gives "0.05".
    if (d.exponent <= 0) {
        out += '0';
        out += sep;
        out += std::string(static_cast<size_t>(-d.exponent), '0');
        out += d.digits;
    } else if (n <= d.exponent) {
        out += DigitRun(d, 0, d.exponent);
    } else {
        out += d.digits.substr(0, static_cast<size_t>(d.exponent));
        out += sep;
        out += d.digits.substr(static_cast<size_t>(d.exponent));
    }
    return out;
}

// Rebuilds the value as decimal text and lets strtod choose the double.
double FromDecimal(const DecimalDigits& d) {
    if (d.digits.empty()) return 0;
    const std::string text = (d.negative ? "-0." : "0.") + d.digits + "e" + std::to_string(d.exponent);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::string FloatToStr(double value) { return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0); }

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
    // NaN and infinities are words, before any digits are made.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    precision = std::clamp(precision, 1, 15);
    DecimalDigits d = ToDecimal(value);
    switch (format) {
        case TFloatFormat::ffGeneral:
            // decimals = precision - exponent keeps precision significant digits: 3.14159 with
            // precision 3 keeps "314", printed "3.14".
            RoundToDecimals(d, precision - d.exponent);
            return General(d, precision, std::clamp(digits, 0, 4));
        case TFloatFormat::ffExponent:
            RoundToDecimals(d, precision - d.exponent);
            return Scientific(d, precision, true, std::clamp(digits, 0, 4));
        case TFloatFormat::ffFixed: {
            digits = std::clamp(digits, 0, 18);
            // One rounding, at the precision or at the decimals, whichever
            // comes first.
            RoundToDecimals(d, std::min(precision - d.exponent, digits));
            // An integer part longer than precision cannot be shown in fixed form, so the general
            // form, possibly scientific, is used.
            if (d.exponent > precision) return General(d, precision, 0);
            const char sep = FormatSettings().DecimalSeparator;
            std::string out = d.negative && !d.digits.empty() ? "-" : "";
            // Below 1 the integer part is "0"; the fraction is padded to digits, so 2.5 with
            // digits 3 gives "2.500".
            out += d.exponent > 0 ? DigitRun(d, 0, d.exponent) : "0";
            if (digits > 0) {
                out += sep;
                out += DigitRun(d, d.exponent, digits);
            }
            return out;
        }
    }
    // Reached only for a format outside the three handled above.
    return FloatToStr(value);
}

// digit is a power of ten: -2 rounds to hundredths, 2 to hundreds. Halves go to even on the
// 15-digit decimal form: 1.235 is "1235" with a final 5 after the odd 3, so 1.24; 2.5 to 0 gives
// 2.
double RoundTo(double value, int digit) {
    if (!std::isfinite(value)) return value;
    DecimalDigits d = ToDecimal(value);
    RoundToDecimals(d, -digit, true);
    return FromDecimal(d);
}

bool TryStrToFloat(const std::string& s, double& out) {
    // Blanks around the number are allowed; the decimal separator is the
    // regional one; no thousands separators.
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    // Rebuilt with '.' for from_chars, which reads no leading '+', so that sign is dropped.
    std::string norm;
    size_t i = b;
    if (i < e && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') norm += '-';
        ++i;
    }
    int mantissaDigits = 0;
    while (i < e && s[i] >= '0' && s[i] <= '9') {
        norm += s[i++];
        ++mantissaDigits;
    }
    if (i < e && s[i] == FormatSettings().DecimalSeparator) {
        norm += '.';
        ++i;
        while (i < e && s[i] >= '0' && s[i] <= '9') {
            norm += s[i++];
            ++mantissaDigits;
        }
    }
    // At least one digit on either side of the separator: "." and "-" fail, "5." and ".5" pass.
    if (mantissaDigits == 0) return false;
    if (i < e && (s[i] == 'e' || s[i] == 'E')) {
        norm += 'e';
        ++i;
        if (i < e && (s[i] == '+' || s[i] == '-')) norm += s[i++];
        int expDigits = 0;
        while (i < e && s[i] >= '0' && s[i] <= '9') {
            norm += s[i++];
            ++expDigits;
        }
        // An exponent mark with no digits fails: "1e".
        if (expDigits == 0) return false;
    }
    if (i != e) return false;
    double v = 0;
    const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v);
    // from_chars errors, such as "1e999" out of range, fail the parse.
    if (r.ec != std::errc() || r.ptr != norm.data() + norm.size()) return false;
    out = v;
    return true;
}

double StrToFloat(const std::string& s) {
    double v;
    if (!TryStrToFloat(s, v)) throw EConvertError("'" + s + "' is not a valid floating point value");
    return v;
}

namespace {

// One ';' section of a FormatFloat pattern; prefix is the literal text before the first
// placeholder, suffix all literal text after it.
struct FloatSection {
    std::string prefix, suffix;
    int intZeros = 0;      // '0' placeholders before the decimal point
    bool thousands = false;
    bool hasDecimal = false;
    int fracMin = 0;       // digits after the point up to the last '0'
    int fracMax = 0;       // all placeholders after the point
    bool scientific = false;
    bool expSignAlways = false;
    // The least count of exponent digits, from the zeros after E+ or E-.
    int expDigits = 0;
    bool hasPlaceholder = false;
};

// A ';' inside quotes stays in its section, and the quotes are kept for ParseSection to strip.
// There is always one section at least; "0;;" gives three, two of them empty.
std::vector<std::string> SplitSections(const std::string& pattern) {
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : pattern) {
        if (quote) {
            if (c == quote) quote = 0;
            sections.back() += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            sections.back() += c;
        } else if (c == ';') {
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    return sections;
}

// "#,##0.00" gives intZeros 1, thousands, fracMin 2 and fracMax 2; "0.0##" gives fracMin 1 and
// fracMax 3.
FloatSection ParseSection(const std::string& sec) {
    FloatSection f;
    bool afterPoint = false;
    bool done = false;  // the number part has ended
    std::string* literal = &f.prefix;
    for (size_t i = 0; i < sec.size(); ++i) {
        const char c = sec[i];
        if (c == '\'' || c == '"') {
            const size_t close = sec.find(c, i + 1);
            const size_t end = close == std::string::npos ? sec.size() : close;
            *literal += sec.substr(i + 1, end - i - 1);
            i = end;
            continue;
        }
        // Once the number part has ended, 0 and # are literal text.
        if (!done && (c == '0' || c == '#')) {
            f.hasPlaceholder = true;
            literal = &f.suffix;
            if (afterPoint) {
                ++f.fracMax;
                if (c == '0') f.fracMin = f.fracMax;
            } else if (c == '0') {
                ++f.intZeros;
            }
            continue;
        }
        // A second '.' ends the number and is literal.
        if (!done && c == '.' && !afterPoint) {
            afterPoint = true;
            f.hasDecimal = true;
            f.hasPlaceholder = true;
            literal = &f.suffix;
            continue;
        }
        // A ',' anywhere before the point turns on grouping; where it stands is not used.
        if (!done && c == ',' && !afterPoint) {
            f.thousands = true;
            continue;
        }
        // E needs a placeholder before it and a sign after; "E+00" gives expDigits 2. The --i
        // makes up for the loop's ++i.
        if (!done && f.hasPlaceholder && (c == 'E' || c == 'e') && i + 1 < sec.size() &&
            (sec[i + 1] == '+' || sec[i + 1] == '-')) {
            f.scientific = true;
            f.expSignAlways = sec[i + 1] == '+';
            i += 2;
            while (i < sec.size() && sec[i] == '0') {
                ++f.expDigits;
                ++i;
            }
            --i;
            done = true;
            literal = &f.suffix;
            continue;
        }
        // Any other character after a placeholder ends the number part.
        if (f.hasPlaceholder) done = true;
        *literal += c;
    }
    return f;
}

// Groups from the right: "1234567" gives "1,234,567" with ',' as separator.
std::string GroupThousands(const std::string& digits) {
    std::string out;
    const char sep = FormatSettings().ThousandSeparator;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        const size_t left = n - 1 - i;
        if (left > 0 && left % 3 == 0) out += sep;
    }
    return out;
}

// Integer and fraction digits of d (already rounded).
void SplitDigits(const DecimalDigits& d, std::string& intPart, std::string& fracPart) {
    // 0.05 gives "" and "05"; 1500 gives "1500" and "".
    const int n = static_cast<int>(d.digits.size());
    if (d.digits.empty()) {
        intPart.clear();
        fracPart.clear();
    } else if (d.exponent <= 0) {
        intPart.clear();
        fracPart = std::string(static_cast<size_t>(-d.exponent), '0') + d.digits;
    } else if (n <= d.exponent) {
        intPart = d.digits + std::string(static_cast<size_t>(d.exponent - n), '0');
        fracPart.clear();
    } else {
        intPart = d.digits.substr(0, static_cast<size_t>(d.exponent));
        fracPart = d.digits.substr(static_cast<size_t>(d.exponent));
    }
}

// value must be non-negative, since the sign is passed in addMinus.
std::string FormatWithSection(const FloatSection& f, double value, bool addMinus) {
    const char decSep = FormatSettings().DecimalSeparator;
    DecimalDigits d = ToDecimal(value);
    std::string number;
    if (f.scientific) {
        const int intDigits = std::max(1, f.intZeros);
        int exp10 = 0;
        if (!d.digits.empty()) {
            // Moves the point so intDigits digits lie before it and keeps the shift in exp10:
            // 12345 with "0.00E+00" gives exp10 4 and, rounded, "123", printed "1.23E+04".
            exp10 = d.exponent - intDigits;
            d.exponent = intDigits;
            RoundToDecimals(d, f.fracMax);
            // 9.999 with "0.00E+00" rounds to "1" with exponent 2, so exp10 becomes 1 and the
            // result "1.00E+01".
            if (d.exponent > intDigits) {  // rounding carried into a new digit
                ++exp10;
                d.exponent = intDigits;
            }
        }
        std::string intPart, fracPart;
        SplitDigits(d, intPart, fracPart);
        // Zero, with no digits, gets intDigits zeros.
        if (static_cast<int>(intPart.size()) < intDigits)
            intPart = std::string(static_cast<size_t>(intDigits) - intPart.size(), '0') + intPart;
        while (static_cast<int>(fracPart.size()) < f.fracMin) fracPart += '0';
        number = intPart;
        if (!fracPart.empty()) number += decSep + fracPart;
        number += 'E';
        if (exp10 < 0)
            number += '-';
        else if (f.expSignAlways)
            number += '+';
        std::string e = std::to_string(std::abs(exp10));
        if (static_cast<int>(e.size()) < f.expDigits) e = std::string(static_cast<size_t>(f.expDigits) - e.size(), '0') + e;
        number += e;
    } else {
        RoundToDecimals(d, f.fracMax);
        std::string intPart, fracPart;
        SplitDigits(d, intPart, fracPart);
        // Optional # places drop trailing zeros beyond fracMin: with "0.0#", 1.5 gives "1.5" and
        // 1.25 gives "1.25".
        while (static_cast<int>(fracPart.size()) > f.fracMin && !fracPart.empty() && fracPart.back() == '0')
            fracPart.pop_back();
        while (static_cast<int>(fracPart.size()) < f.fracMin) fracPart += '0';
        // Pads only to the '0' count, so 0.5 with "#.00" gives ".50".
        if (static_cast<int>(intPart.size()) < f.intZeros)
            intPart = std::string(static_cast<size_t>(f.intZeros) - intPart.size(), '0') + intPart;
        if (f.thousands) intPart = GroupThousands(intPart);
        number = intPart;
        if (!fracPart.empty()) number += decSep + fracPart;
    }
    // The minus appears only when something non-zero is left after rounding: -0.001 with "0.00"
    // gives "0.00".
    if (addMinus && !d.digits.empty()) number = "-" + number;
    return f.prefix + number + f.suffix;
}

}  // namespace

std::string FormatFloat(const std::string& pattern, double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    const std::vector<std::string> sections = SplitSections(pattern);
    size_t index = 0;
    // The test is on the raw value, so a value that only rounds to zero does not take the zero
    // section; an empty section falls back to the first.
    if (value < 0 && sections.size() >= 2 && !sections[1].empty())
        index = 1;
    else if (value == 0 && sections.size() >= 3 && !sections[2].empty())
        index = 2;
    const FloatSection f = ParseSection(sections[index]);
    // An empty pattern gives FloatToStr; a section of literal text alone, such as "'none'", prints
    // that text.
    if (!f.hasPlaceholder) {
        if (pattern.empty()) return FloatToStr(value);
        return f.prefix + f.suffix;
    }
    // The negative section carries its own sign.
    const bool addMinus = value < 0 && index == 0;
    // fabs so the digits never carry a sign.
    return FormatWithSection(f, std::fabs(value), addMinus);
}

// ---------------------------------------------------------------- booleans

std::string BoolToStr(bool b, bool useBoolStrs) {
    // The numeric form gives -1 for true.
    if (useBoolStrs) return b ? "True" : "False";
    return b ? "-1" : "0";
}

bool TryStrToBool(const std::string& s, bool& out) {
    // Numbers as the runtime reads them (0 is false, anything else true),
    // else the words True and False in any letter case.
    double number;
    // The regional decimal separator and surrounding blanks apply here, so " 2.5 " is true and
    // "0.0" false.
    if (TryStrToFloat(s, number)) {
        out = number != 0;
        return true;
    }
    if (SameText(s, "True")) {
        out = true;
        return true;
    }
    if (SameText(s, "False")) {
        out = false;
        return true;
    }
    return false;
}

bool StrToBool(const std::string& s) {
    bool b;
    if (!TryStrToBool(s, b)) throw EConvertError("'" + s + "' is not a valid boolean value");
    return b;
}

}  // namespace ks
