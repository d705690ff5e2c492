// The clock, day numbers, and date/time formatting and parsing.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/rtl/SysUtils.h"

namespace ks {

namespace {

// Indexed by month - 1 and, for the day names, by DayOfWeek - 1 with Sunday first; AppendFormat
// takes them for mmm, mmmm, ddd and dddd.
constexpr int64_t kMSecsPerDay = 86400000;
// Day number of 1970-01-01: day 0 is 1899-12-30.
constexpr int64_t kUnixEpochDay = 25569;

const char* const kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts the year from March, so January and February belong to the previous year and a leap
    // day falls at the end of the counted year. era is the 400-year cycle, rounded towards minus
    // infinity for negative years, and doe the day within it; the final subtraction makes
    // 1970-01-01 yield 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year: the month term maps March to 0 and February to 11, so March 1
    // gives (0 + 2) / 5 = 0 and April 1 gives (153 + 2) / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: z is days since 1970-01-01 and the outputs are the proleptic Gregorian
// year, month 1..12 and day; the last line moves January and February back into the next calendar
// year. z = 0 gives 1970-01-01.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, since the table is indexed unchecked; callers pass validated or decoded months.
int DaysInAMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeapYear(y)) ? 29 : days[m - 1];
}

// A day number split as the runtime does: whole days (towards zero) and the
// milliseconds of the day, rounded to the millisecond.
struct TimeStamp {
    // Truncated towards zero, so -1.25 gives -1, not -2.
    int64_t days;
    // Always 0..86399999, taken from the absolute value: for a negative date the fraction counts
    // the time of day away from zero.
    int64_t msOfDay;
};

// Non-finite input becomes day 0, and the clamp keeps the product with kMSecsPerDay inside int64
// for llround. Example: -1.25 gives total -108000000, so days -1 and msOfDay 21600000 (06:00).
TimeStamp ToTimeStamp(TDateTime dt) {
    if (!std::isfinite(dt)) dt = 0;
    dt = std::max(-800000.0, std::min(3000000.0, dt));
    const auto total = static_cast<int64_t>(std::llround(dt * static_cast<double>(kMSecsPerDay)));
    return {total / kMSecsPerDay, std::llabs(total) % kMSecsPerDay};
}

// Adds the fraction to non-negative days and subtracts it from negative ones, mirroring
// ToTimeStamp: (-1, 21600000) gives -1.25 again.
TDateTime FromTimeStamp(int64_t days, int64_t msOfDay) {
    const double frac = static_cast<double>(msOfDay) / static_cast<double>(kMSecsPerDay);
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

// Milliseconds on a continuous scale (day 0 00:00 is 0).
int64_t LinearMs(TDateTime dt) {
    // Unlike the raw TDateTime, this scale rises steadily across day 0: -1.25 (day -1, 06:00) maps
    // to -86400000 + 21600000 = -64800000.
    const TimeStamp ts = ToTimeStamp(dt);
    return ts.days * kMSecsPerDay + ts.msOfDay;
}

// Floors the day instead of truncating, so the remainder is a time of day: -64800000 gives days 0
// and rest -64800000, corrected to day -1 and 21600000, which is -1.25.
TDateTime FromLinearMs(int64_t ms) {
    int64_t days = ms / kMSecsPerDay;
    int64_t rest = ms % kMSecsPerDay;
    if (rest < 0) {
        rest += kMSecsPerDay;
        --days;
    }
    return FromTimeStamp(days, rest);
}

// Guards TestNow; function-local statics exist from their first use on.
std::mutex& ClockMutex() {
    static std::mutex m;
    return m;
}
// When set, Now, and so Date and CurrentYear, return this value instead of the system clock.
std::optional<TDateTime>& TestNow() {
    static std::optional<TDateTime> value;
    return value;
}

}  // namespace

// ---------------------------------------------------------------- clock

TDateTime Now() {
    {
        // Only the override is read under the lock; the system clock is read and converted after
        // it is released.
        std::lock_guard<std::mutex> lock(ClockMutex());
        if (TestNow()) return *TestNow();
    }
    const auto now = std::chrono::system_clock::now();
    return LocalDateTimeFromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

// Converts through localtime_r, so the result is the process's local time zone; the milliseconds
// within the second come back from ms % 1000.
TDateTime LocalDateTimeFromUnixMs(int64_t ms) {
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&secs, &local);
    const int64_t day = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) + kUnixEpochDay;
    const int64_t msOfDay =
        (static_cast<int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59)) * 1000 + ms % 1000;
    return FromTimeStamp(day, msOfDay);
}

// Today's day number with the time dropped, truncated as in ToTimeStamp.
TDateTime Date() { return static_cast<double>(ToTimeStamp(Now()).days); }

// Stays in effect for every thread until ClearTestNow.
void SetTestNow(TDateTime now) {
    std::lock_guard<std::mutex> lock(ClockMutex());
    TestNow() = now;
}

void ClearTestNow() {
    std::lock_guard<std::mutex> lock(ClockMutex());
    TestNow().reset();
}

// ---------------------------------------------------------------- encode and decode

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    // Years 1..9999 only, and the day is checked against the month's length: 2023-02-29 fails,
    // 2024-02-29 passes. 1970-01-01 encodes as 0 + 25569.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
    out = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime dt;
    if (!TryEncodeDate(year, month, day, dt)) throw EConvertError("Invalid argument to date encode");
    return dt;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
    // The time as a fraction of a day: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
    out = static_cast<double>((static_cast<int64_t>(hour) * 3600 + min * 60 + sec) * 1000 + msec) /
          static_cast<double>(kMSecsPerDay);
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime dt;
    if (!TryEncodeTime(hour, min, sec, msec, dt)) throw EConvertError("Invalid argument to time encode");
    return dt;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    // Uses only the whole-day part, so the time of day never moves the date, negative values
    // included.
    CivilFromDays(ToTimeStamp(dt).days - kUnixEpochDay, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    // Splits the milliseconds of the day by 1000, 60 and 60: 45296789 gives 789 ms, 56 s, 34 min,
    // 12 h.
    int64_t ms = ToTimeStamp(dt).msOfDay;
    msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    sec = static_cast<int>(ms % 60);
    ms /= 60;
    min = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

int DayOfWeek(TDateTime dt) {
    const int64_t days = ToTimeStamp(dt).days;
    // Returns 1 for Sunday through 7 for Saturday; adding 7 keeps the remainder positive for
    // negative days: day 0 gives 7, day -1 gives (-1 + 13) % 7 + 1 = 6.
    return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;  // day 0 was a Saturday
}

// The steps go through the linear scale, so they cross day 0 correctly: IncDay(1.5, -2) is
// 129600000 - 172800000 = -43200000 ms, which is -1.5 (day -1, 12:00).
TDateTime IncSecond(TDateTime dt, int64_t seconds) { return FromLinearMs(LinearMs(dt) + seconds * 1000); }
TDateTime IncMinute(TDateTime dt, int64_t minutes) { return FromLinearMs(LinearMs(dt) + minutes * 60000); }
TDateTime IncDay(TDateTime dt, int days) { return FromLinearMs(LinearMs(dt) + static_cast<int64_t>(days) * kMSecsPerDay); }

// The absolute difference, so argument order does not matter; MinutesBetween drops a partial
// minute.
int64_t MillisecondsBetween(TDateTime a, TDateTime b) { return std::llabs(LinearMs(a) - LinearMs(b)); }
int64_t MinutesBetween(TDateTime a, TDateTime b) { return MillisecondsBetween(a, b) / 60000; }

int DaysInMonth(TDateTime dt) {
    int y, m, d;
    DecodeDate(dt, y, m, d);
    return DaysInAMonth(y, m);
}

// Any day of February 2024 gives 2024-02-29 23:59:59.999.
TDateTime EndOfTheMonth(TDateTime dt) {
    int y, m, d;
    DecodeDate(dt, y, m, d);
    return EncodeDate(y, m, DaysInAMonth(y, m)) + EncodeTime(23, 59, 59, 999);
}

// One shared instance; formatting and parsing read it on each call, so a change applies to the
// next call.
TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

// ---------------------------------------------------------------- formatting

namespace {

// Pads on the left only; a longer value is not cut, so Pad(2024, 2) stays "2024".
std::string Pad(int value, int digits) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    return s;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Compares ASCII letters without regard to case; false when s ends before word does.
bool MatchAt(const std::string& s, size_t i, const char* word) {
    for (size_t k = 0; word[k] != 0; ++k)
        if (i + k >= s.size() || Upper(s[i + k]) != Upper(word[k])) return false;
    return true;
}

// Walks the pattern, taking each run of one repeated character as one specifier. depth stops
// nested expansions (c, t, ddddd) after two levels, so a settings format that names itself still
// ends.
void AppendFormat(std::string& out, const std::string& fmt, TDateTime dt, int depth) {
    if (depth > 2) return;
    const TFormatSettings& fs = FormatSettings();
    int year, month, day, hour, minute, second, msec;
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, minute, second, msec);
    // Only letters update it, so the ':' in "hh:mm" does not stop the m run being read as minutes.
    char lastToken = ' ';
    size_t i = 0;
    while (i < fmt.size()) {
        const char starter = fmt[i];
        char token = IsLetter(starter) ? Upper(starter) : starter;
        if (IsLetter(starter)) {
            // m right after an hour means minutes.
            if (token == 'M' && lastToken == 'H') token = 'N';
            lastToken = token;
        }
        size_t count = 1;
        // A run is the same character as written, so "Mm" is two runs of one; i ends past the run.
        auto takeRun = [&]() {
            count = 1;
            while (i + count < fmt.size() && fmt[i + count] == starter) ++count;
            i += count;
        };
        switch (token) {
            case 'Y':
                takeRun();
                // y or yy print year % 100 in two digits, three or more the year in four: 2024
                // gives "24" or "2024".
                out += count <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
                break;
            case 'M':
                takeRun();
                // m gives 1, mm 01, mmm Jan, mmmm or more January.
                if (count <= 2)
                    out += Pad(month, static_cast<int>(count));
                else if (count == 3)
                    out += kShortMonthNames[month - 1];
                else
                    out += kLongMonthNames[month - 1];
                break;
            case 'D': {
                takeRun();
                const int dow = DayOfWeek(dt) - 1;
                // d and dd the day, ddd and dddd the day name, ddddd the short date format, six or
                // more the long date format.
                if (count <= 2)
                    out += Pad(day, static_cast<int>(count));
                else if (count == 3)
                    out += kShortDayNames[dow];
                else if (count == 4)
                    out += kLongDayNames[dow];
                else if (count == 5)
                    AppendFormat(out, fs.ShortDateFormat, dt, depth + 1);
                else
                    AppendFormat(out, fs.LongDateFormat, dt, depth + 1);
                break;
            }
            case 'H': {
                takeRun();
                // A 12-hour clock when an AM/PM marker follows before the
                // next hour specifier.
                bool twelve = false;
                char quote = 0;
                // Starts after the run and skips quoted text; the first a or A decides, and only a
                // full am/pm, a/p or ampm turns on the twelve-hour clock.
                for (size_t p = i; p < fmt.size(); ++p) {
                    const char c = fmt[p];
                    if (quote) {
                        if (c == quote) quote = 0;
                        continue;
                    }
                    if (c == '\'' || c == '"') {
                        quote = c;
                    } else if (c == 'a' || c == 'A') {
                        twelve = MatchAt(fmt, p, "AM/PM") || MatchAt(fmt, p, "A/P") || MatchAt(fmt, p, "AMPM");
                        break;
                    } else if (c == 'h' || c == 'H') {
                        break;
                    }
                }
                int h = hour;
                // Hour 0 shows as 12 and 13..23 as 1..11; 12 stays.
                if (twelve) {
                    if (h == 0)
                        h = 12;
                    else if (h > 12)
                        h -= 12;
                }
                // Padded to at most two digits; h gives 9, hh and longer 09.
                out += Pad(h, count > 2 ? 2 : static_cast<int>(count));
                break;
            }
            case 'N':
                takeRun();
                out += Pad(minute, count > 2 ? 2 : static_cast<int>(count));
                break;
            case 'S':
                takeRun();
                out += Pad(second, count > 2 ? 2 : static_cast<int>(count));
                break;
            case 'Z':
                takeRun();
                // z gives the milliseconds unpadded, zz or longer in three digits: 5 gives "5" or
                // "005".
                out += Pad(msec, count > 1 ? 3 : 1);
                break;
            case 'T':
                takeRun();
                // t expands the short time format, tt or longer the long one.
                AppendFormat(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, depth + 1);
                break;
            case 'C':
                takeRun();
                AppendFormat(out, fs.ShortDateFormat, dt, depth + 1);
                // Time only when it isn't exactly midnight, so a pure date prints no time.
                if (hour != 0 || minute != 0 || second != 0 || msec != 0) {
                    out += ' ';
                    AppendFormat(out, fs.LongTimeFormat, dt, depth + 1);
                }
                break;
            case 'A':
                // MatchAt ignores case, so am/pm and AM/PM both match; ampm uses the settings
                // strings instead, and an a that starts none of these is copied as is.
                if (MatchAt(fmt, i, "AM/PM")) {
                    // The letters keep the pattern's case.
                    out += hour >= 12 ? fmt.substr(i + 3, 2) : fmt.substr(i, 2);
                    i += 5;
                } else if (MatchAt(fmt, i, "A/P")) {
                    // Writes the first or third character of the pattern: "a/p" gives "a" or "p".
                    out += hour >= 12 ? fmt[i + 2] : fmt[i];
                    i += 3;
                } else if (MatchAt(fmt, i, "AMPM")) {
                    out += hour >= 12 ? fs.TimePMString : fs.TimeAMString;
                    i += 4;
                } else {
                    out += starter;
                    ++i;
                }
                break;
            // The separators come from the settings, not from the pattern.
            case '/':
                out += fs.DateSeparator;
                ++i;
                break;
            case ':':
                out += fs.TimeSeparator;
                ++i;
                break;
            case '\'':
            case '"': {
                // Copies the text without its quotes; an unclosed quote runs to the end and i
                // moves past it, which ends the loop.
                const size_t close = fmt.find(starter, i + 1);
                const size_t end = close == std::string::npos ? fmt.size() : close;
                out += fmt.substr(i + 1, end - i - 1);
                i = end + 1;
                break;
            }
            default:
                // Any other character, a letter with no meaning included, is copied in its written
                // case.
                out += starter;
                ++i;
                break;
        }
    }
}

}  // namespace

std::string FormatDateTime(const std::string& pattern, TDateTime dt) {
    std::string out;
    // An empty pattern means "c": short date plus any time.
    AppendFormat(out, pattern.empty() ? std::string("c") : pattern, dt, 0);
    return out;
}

std::string DateToStr(TDateTime dt) { return FormatDateTime(FormatSettings().ShortDateFormat, dt); }
std::string TimeToStr(TDateTime dt) { return FormatDateTime(FormatSettings().LongTimeFormat, dt); }
std::string DateTimeToStr(TDateTime dt) { return FormatDateTime("c", dt); }

// ---------------------------------------------------------------- parsing

namespace {

// Holds s by reference, so s must outlive the scanner. Every read skips spaces first and leaves
// pos alone when it fails.
struct Scanner {
    const std::string& s;
    size_t pos = 0;

    void Blanks() {
        while (pos < s.size() && s[pos] == ' ') ++pos;
    }
    // Reads at most 9 digits so the value fits an int; a tenth digit fails the read rather than
    // splitting the number. digits tells ScanDate how long a year was written.
    bool Number(int& value, int& digits) {
        Blanks();
        size_t p = pos;
        int64_t v = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9' && p - pos < 9) v = v * 10 + (s[p++] - '0');
        if (p == pos) return false;
        if (p < s.size() && s[p] >= '0' && s[p] <= '9') return false;  // too many digits
        digits = static_cast<int>(p - pos);
        value = static_cast<int>(v);
        pos = p;
        return true;
    }
    bool Char(char c) {
        Blanks();
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Refuses an empty word, so an empty AM or PM setting never matches everything.
    bool Word(const std::string& w) {
        Blanks();
        if (w.empty() || !MatchAt(s, pos, w.c_str())) return false;
        pos += w.size();
        return true;
    }
    bool AtEnd() const { return pos >= s.size(); }
};

enum class DateOrder { MDY, DMY, YMD };

// The first of d, y or m in the short date format decides: "dd/mm/yyyy" gives DMY, "yyyy-mm-dd"
// YMD; none gives MDY.
DateOrder GetDateOrder(const std::string& fmt) {
    for (char c : fmt) {
        switch (Upper(c)) {
            case 'D':
                return DateOrder::DMY;
            case 'Y':
                return DateOrder::YMD;
            case 'M':
                return DateOrder::MDY;
            default:
                break;
        }
    }
    return DateOrder::MDY;
}

// Follows Now, so a test override also sets the default year.
int CurrentYear() {
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    return y;
}

bool ScanDate(Scanner& sc, TDateTime& out) {
    const TFormatSettings& fs = FormatSettings();
    const DateOrder order = GetDateOrder(fs.ShortDateFormat);
    int n1, n2, n3, l1, l2, l3;
    // At least two numbers joined by the date separator are required.
    if (!(sc.Number(n1, l1) && sc.Char(fs.DateSeparator) && sc.Number(n2, l2))) return false;
    int y, m, d;
    if (sc.Char(fs.DateSeparator)) {
        if (!sc.Number(n3, l3)) return false;
        int yearLen;
        switch (order) {
            case DateOrder::MDY:
                y = n3, yearLen = l3, m = n1, d = n2;
                break;
            case DateOrder::DMY:
                y = n3, yearLen = l3, d = n1, m = n2;
                break;
            default:
                y = n1, yearLen = l1, m = n2, d = n3;
                break;
        }
        // Short years go into a century window: with current year 2025 and window 50, base is
        // 1975, "80" gives 1980 and "30" gives 1930, moved to 2030. With window 0 every short year
        // lands in the base's century.
        if (yearLen <= 2) {
            const int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
            y += base / 100 * 100;
            if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
        }
    } else {
        // Two numbers take the current year; YMD reads them as month then day, like MDY.
        y = CurrentYear();
        if (order == DateOrder::DMY)
            d = n1, m = n2;
        else
            m = n1, d = n2;
    }
    // One trailing separator and any blanks after the date are accepted.
    sc.Char(fs.DateSeparator);
    sc.Blanks();
    return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner& sc, TDateTime& out) {
    const TFormatSettings& fs = FormatSettings();
    // Settings strings first, then plain AM and PM, all without regard to case; gives the hour
    // offset 0 or 12, or -1 when absent.
    auto scanAmPm = [&]() -> int {
        if (sc.Word(fs.TimeAMString) || sc.Word("AM")) return 0;
        if (sc.Word(fs.TimePMString) || sc.Word("PM")) return 12;
        return -1;
    };
    // The marker may come before the numbers or after them.
    int baseHour = scanAmPm();
    if (baseHour >= 0) sc.Blanks();
    int hour, min = 0, sec = 0, msec = 0, len;
    if (!sc.Number(hour, len)) return false;
    // Minutes, seconds and fraction are each optional, but only in that order: "9" is 9:00.
    if (sc.Char(fs.TimeSeparator)) {
        if (!sc.Number(min, len)) return false;
        if (sc.Char(fs.TimeSeparator)) {
            if (!sc.Number(sec, len)) return false;
            if (sc.Char(fs.DecimalSeparator) && !sc.Number(msec, len)) return false;
        }
    }
    if (baseHour < 0) baseHour = scanAmPm();
    if (baseHour >= 0) {
        // With a marker the hour must be 1..12; 12 becomes 0, so "12 AM" is 0:00, "12 PM" 12:00
        // and "3 PM" 15:00.
        if (hour == 0 || hour > 12) return false;
        if (hour == 12) hour = 0;
        hour += baseHour;
    }
    sc.Blanks();
    return TryEncodeTime(hour, min, sec, msec, out);
}

}  // namespace

// out is written only on success; any text left after the date fails.
bool TryStrToDate(const std::string& s, TDateTime& out) {
    Scanner sc{s};
    TDateTime v;
    if (!ScanDate(sc, v) || !sc.AtEnd()) return false;
    out = v;
    return true;
}

bool TryStrToTime(const std::string& s, TDateTime& out) {
    Scanner sc{s};
    TDateTime v;
    if (!ScanTime(sc, v) || !sc.AtEnd()) return false;
    out = v;
    return true;
}

bool TryStrToDateTime(const std::string& s, TDateTime& out) {
    Scanner sc{s};
    TDateTime date, time = 0;
    // A date first, then optionally a time filling the rest.
    if (ScanDate(sc, date)) {
        if (sc.AtEnd() || (ScanTime(sc, time) && sc.AtEnd())) {
            // Joins like FromTimeStamp: the time is subtracted from a negative day so it still
            // reads as time of day.
            out = date >= 0 ? date + time : date - time;
            return true;
        }
    }
    // Otherwise a time alone, on day 0.
    return TryStrToTime(s, out);
}

TDateTime StrToDate(const std::string& s) {
    TDateTime v;
    if (!TryStrToDate(s, v)) throw EConvertError("'" + s + "' is not a valid date");
    return v;
}

TDateTime StrToTime(const std::string& s) {
    TDateTime v;
    if (!TryStrToTime(s, v)) throw EConvertError("'" + s + "' is not a valid time");
    return v;
}

TDateTime StrToDateTime(const std::string& s) {
    TDateTime v;
    if (!TryStrToDateTime(s, v)) throw EConvertError("'" + s + "' is not a valid date and time");
    return v;
}

}  // namespace ks
