// The runtime routines: number, boolean and date formatting and parsing
// under the en-US settings, the string list and the class name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/rtl/SysUtils.h"

using namespace ks;

namespace {

// A number paired with its expected text, used in both directions: formatting and parsing.
struct FloatCase {
    double value;
    const char* text;
};

TEST(Rtl, FloatToStrGivesTheShortestGeneralForm) {
    // FloatToStr gives at most 15 significant digits, so 1/3 shows fifteen 3s and 0.1+0.2 prints
    // as "0.3". The exponent form is used from 1E15 up and from 1E-5 down, while 1e14 and 0.0001
    // stay plain.
    const FloatCase cases[] = {
        {0.1, "0.1"},          {1e20, "1E20"},       {100, "100"},
        {0, "0"},              {-2.5, "-2.5"},       {1.0 / 3, "0.333333333333333"},
        {1e15, "1E15"},        {1e14, "100000000000000"}, {123456789012345678.0, "1.23456789012346E17"},
        {0.0001, "0.0001"},    {0.00001, "1E-5"},    {-1.5e-10, "-1.5E-10"},
        {2.675, "2.675"},      {0.30000000000000004, "0.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
}

TEST(Rtl, StrToFloatIsStrict) {
    // Accepted forms include blanks around the number, a leading '+' or '-', a missing integer
    // part (".25"), a trailing '.' and an exponent.
    const FloatCase valid[] = {{1.5, "1.5"}, {-0.25, "-.25"}, {100, " 1e2 "}, {3, "+3"}, {2, "2."}};
    for (const auto& c : valid) EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.value) << c.text;
    // No text gives an infinity or a NaN: a number too large for a double
    // is refused, not rounded to infinity.
    for (const char* bad : {"", "abc", "1,5", "1.5x", "1e", ".", "1 2", "0x10", "inf", "-inf", "infinity", "nan",
                            "NaN", "-nan", "1e400", "-1e309"}) {
        // A failed TryStrToFloat must leave out unchanged, which the sentinel 7 checks.
        double out = 7;
        EXPECT_FALSE(TryStrToFloat(bad, out)) << bad;
        EXPECT_EQ(out, 7);
    }
    try {
        StrToFloat("1.5x");
        FAIL();
    } catch (const EConvertError& e) {
        // The error message quotes the rejected text exactly.
        EXPECT_STREQ(e.what(), "'1.5x' is not a valid floating point value");
    }
}

// The huge and the non-finite pass through the number and date routines
// without a conversion whose result C++ leaves undefined (the tests run
// under UBSan with float-cast-overflow).
TEST(Rtl, HugeAndNonFiniteNumbersConvertSafely) {
    // Large finite values still parse exactly; only values beyond the double range are refused.
    EXPECT_DOUBLE_EQ(StrToFloat("1e300"), 1e300);
    const double inf = std::numeric_limits<double>::infinity();
    for (const double value : {1e300, -1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        // The results are thrown away; what is checked is that no undefined conversion happens
        // while formatting infinities, NaN and values far outside any date.
        SCOPED_TRACE(value);
        (void)FloatToStr(value);
        (void)FloatToStrF(value, TFloatFormat::ffFixed, 4, 2);
        (void)FormatFloat("0.00", value);
        (void)RoundTo(value, -2);
        (void)FormatDateTime("mm/dd/yyyy hh:nn:ss AM/PM", value);
        (void)FormatDateTime("mm/dd/yyyy", EncodeDate(2031, 1, 1) + value / 24);
    }
}

TEST(Rtl, StrToIntIsStrict) {
    // A leading blank is allowed and a trailing one is not. "$" and "0x" both mean hex.
    // -2147483647 - 1 is written that way because the literal 2147483648 does not fit in an int,
    // and exactly that value is rejected when positive.
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, 42},           {"-7", true, -7},        {" 12", true, 12},   {"$1F", true, 31},
        {"0x10", true, 16},         {"-2147483648", true, -2147483647 - 1},       {"12 ", false, 0},
        {"", false, 0},             {"12a", false, 0},       {"1.0", false, 0},   {"2147483648", false, 0},
        {"+", false, 0},
    };
    for (const auto& c : cases) {
        // The value in out is checked only on success; on failure it is not compared.
        int out = 0;
        EXPECT_EQ(TryStrToInt(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    // The 64-bit parser reaches INT64_MAX, and StrToIntDef returns its default instead of
    // throwing.
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToIntDef("x", -1), -1);
    try {
        StrToInt("12a");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    }
}

TEST(Rtl, FormatFloatPatterns) {
    // "0" places a required digit, "#" an optional one and "," thousands grouping. Halves go away
    // from zero (2.5 gives 3, -2.5 gives -3). -0.001 rounds to "0.00" with no minus sign. After
    // ';' comes the pattern for negatives, quoted text is copied, and 999.999 carries up to
    // 1,000.00.
    struct Case {
        const char* pattern;
        double value;
        const char* text;
    } cases[] = {
        {"0.00", 2.675, "2.68"},           {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"0", 2.5, "3"},                   {"0", -2.5, "-3"},
        {"0.##", 1.5, "1.5"},              {"0.0#", 1, "1.0"},
        {"0.00", -0.001, "0.00"},          {"#,##0", -1234, "-1,234"},
        {"0.00;(0.00)", -5, "(5.00)"},     {"$#,##0.00", 12, "$12.00"},
        {"00", 7, "07"},                   {"0.00", 0, "0.00"},
        {"0.00 'hrs'", 8, "8.00 hrs"},     {"0.00E+00", 12345, "1.23E+04"},
        {"#,##0.00", 999.999, "1,000.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

TEST(Rtl, FloatToStrFFormats) {
    // In fixed form the value is first rounded to precision significant digits and then shown with
    // digits decimals: 123.456 becomes 123.5 and is shown as "123.50", while 1234.5 becomes 1235
    // and is shown as "1235.00". Once the integer part needs more than precision digits the
    // general form is used instead: 9999.7 rounds to 1E4 and 12345.678 to 1.235E4. In the exponent
    // form, digits is the minimum number of exponent digits (E+03, E-4, E+000).
    constexpr auto G = TFloatFormat::ffGeneral, E = TFloatFormat::ffExponent, F = TFloatFormat::ffFixed;
    struct Case {
        TFloatFormat format;
        double value;
        int precision, digits;
        const char* text;
    } cases[] = {
        // Fixed, as hours are shown: four significant digits, two decimals.
        {F, 123.456, 4, 2, "123.50"},     {F, 8.5, 4, 2, "8.50"},          {F, 1.0 / 60, 4, 2, "0.02"},
        {F, 0, 4, 2, "0.00"},             {F, -0.001, 4, 2, "0.00"},       {F, -8.125, 4, 2, "-8.13"},
        {F, 1.2349, 4, 2, "1.23"},        {F, 99.999, 4, 2, "100.00"},     {F, 1234.5, 4, 2, "1235.00"},
        {F, 9999.7, 4, 2, "1E4"},         {F, 12345.678, 4, 2, "1.235E4"}, {F, 7, 15, 0, "7"},
        {F, 2.675, 15, 2, "2.68"},        {F, 0.5, 4, 0, "1"},
        {G, 1234.5678, 6, 0, "1234.57"},  {G, 1234567, 4, 0, "1.235E6"},   {G, 0.00001234, 3, 2, "1.23E-05"},
        {G, 100, 4, 0, "100"},            {G, 0, 4, 0, "0"},
        {E, 1234.5678, 4, 2, "1.235E+03"}, {E, 0.000123, 3, 0, "1.23E-4"}, {E, 0, 3, 2, "0.00E+00"},
        {E, -5, 1, 3, "-5E+000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits), c.text)
            << static_cast<int>(c.format) << " " << c.value << " " << c.precision << " " << c.digits;

    // FormatSettings is shared global state, so the test copies it and restores it after changing
    // the decimal separator.
    TFormatSettings saved = FormatSettings();
    FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(FloatToStrF(8.5, F, 4, 2), "8,50");
    FormatSettings() = saved;
}

TEST(Rtl, RoundToTakesHalvesToEven) {
    // Digit is the power of ten to round to (-2 means hundredths, 2 means hundreds). Halves go to
    // the even neighbour: 8.125 gives 8.12 and 8.135 gives 8.14, 1250 gives 1200 and 1350 gives
    // 1400. Values count as their written decimals, so 2.675 is a half and goes to 2.68, and
    // 0.1+0.2 gives 0.3.
    const struct {
        double value;
        int digit;
        double rounded;
    } cases[] = {
        {2.675, -2, 2.68}, {2.665, -2, 2.66},  {8.125, -2, 8.12},   {8.135, -2, 8.14},  {-0.125, -2, -0.12},
        {1234.5, 0, 1234}, {1235.5, 0, 1236},  {1250, 2, 1200},     {1350, 2, 1400},    {0.1 + 0.2, -2, 0.3},
        {-100.005, -2, -100}, {8.126, -2, 8.13}, {0.004, -2, 0},    {7.5 - 0.25, -1, 7.2},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundTo(c.value, c.digit), c.rounded) << c.value << " " << c.digit;
}

TEST(Rtl, BooleansParseAsTheRuntimeDoes) {
    // "True" and "False" match in any letter case, and any integer counts, with every non-zero
    // value true. Leading blanks, "yes" and "t" are rejected.
    struct Case {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"True", true, true},  {"true", true, true},   {"TRUE", true, true},  {"False", true, false},
        {"fAlSe", true, false}, {"1", true, true},     {"0", true, false},    {"-1", true, true},
        {"2", true, true},     {"yes", false, false},  {"", false, false},    {" true", false, false},
        {"t", false, false},
    };
    for (const auto& c : cases) {
        // out starts as the opposite of the expected value, so a success that did not write out
        // would be caught.
        bool out = !c.value;
        EXPECT_EQ(TryStrToBool(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    EXPECT_THROW(StrToBool("yes"), EConvertError);
    EXPECT_EQ(BoolToStr(true), "True");
    // BoolToStr writes "True" by default and a digit when its second argument is false.
    EXPECT_EQ(BoolToStr(false, false), "0");
}

TEST(Rtl, TrimRemovesControlCodesAndBlanks) {
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    // Every byte at or below space is trimmed, control codes like \x01 included.
    EXPECT_EQ(Trim(std::string("\x01x\x20", 3)), "x");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a \n"), "  a");
    // The two-byte no-break space is above the trimmed range, so it stays.
    EXPECT_EQ(Trim("\xC2\xA0x"), "\xC2\xA0x");  // a no-break space is not a blank
}

TEST(Rtl, CopyCountsCharacters) {
    // Positions are 1-based and counted in characters. Index 0 acts like 1, an index past the end
    // gives "", and a count past the end is clipped.
    EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
    EXPECT_EQ(Copy("abc", 0, 2), "ab");
    EXPECT_EQ(Copy("abc", 5, 2), "");
    EXPECT_EQ(Copy("abc", 2, 255), "bc");
    // "\xC3\xA4" is a single character, so position 2 starts at 'b'.
    EXPECT_EQ(Copy("\xC3\xA4" "bc", 2, 2), "bc");
    EXPECT_EQ(Copy("\xC3\xA4" "bc", 1, 1), "\xC3\xA4");
    EXPECT_EQ(Utf8Length("\xC3\xA4" "b"), 2);
}

// ---------------------------------------------------------------- dates

TDateTime Moment(int y, int mo, int d, int h, int mi, int s, int ms) {
    // Date part and time fraction added together give one TDateTime.
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

TEST(Rtl, DayNumbersStartAt30December1899) {
    // Day numbers count from 30 December 1899 as day 0, so 1 January 1900 is day 2; 45351 is four
    // days before 4 March 2024, which is 29 February.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_EQ(EncodeDate(2024, 3, 4), 45355);
    int y, m, d, h, mi, s, ms;
    DecodeDate(45351, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    // Day -1.25 falls on day -1 (29 December 1899), and its .25 fraction is read forward from
    // midnight as 6:00.
    DecodeDate(-1.25, y, m, d);  // before day 0 the fraction still counts forward from midnight
    DecodeTime(-1.25, h, mi, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    DecodeTime(Moment(2024, 3, 4, 23, 59, 59, 999), h, mi, s, ms);
    EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    // Days of the week run from 1 for Sunday, so Monday is 2 and day 0, a Saturday, is 7.
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 4)), 2);  // Monday
    EXPECT_EQ(DayOfWeek(0), 7);                        // Saturday
}

TEST(Rtl, IncrementsAndDifferences) {
    const TDateTime t = Moment(2024, 3, 4, 23, 55, 0, 0);
    // Adding minutes crosses midnight into the next day, and subtracting days crosses back into a
    // leap February.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", IncMinute(t, 9)), "2024-03-05 00:04");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncSecond(t, -3600)), "2024-03-04 22:55:00");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncDay(t, -4)), "2024-02-29");
    // MillisecondsBetween gives the absolute difference, so the order of the arguments does not
    // matter.
    EXPECT_EQ(MillisecondsBetween(t, IncSecond(t, 90)), 90000);
    EXPECT_EQ(MillisecondsBetween(IncSecond(t, 90), t), 90000);
}

TEST(Rtl, MonthsAndMinutes) {
    const TDateTime t = Moment(2024, 2, 28, 23, 30, 0, 0);
    // Partial minutes are dropped (90 s gives 1, 3599 s gives 59). An hour written as the fraction
    // 1/24 still counts as exactly 60 despite floating-point error.
    EXPECT_EQ(MinutesBetween(t, IncSecond(t, 90)), 1);
    EXPECT_EQ(MinutesBetween(IncSecond(t, 3599), t), 59);  // whole minutes, either order
    EXPECT_EQ(MinutesBetween(t, t + 1.0 / 24), 60);         // an hour as a day fraction is still 60
    EXPECT_EQ(MinutesBetween(t, IncDay(t, 2)), 2880);
    // The cases include 1900, which is not a leap year, and 2000, which is. The 0.75 time fraction
    // checks that the time of day does not change the month.
    const struct {
        int y, m, days;
    } months[] = {{2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2024, 4, 30}, {2024, 12, 31}};
    for (const auto& c : months) {
        EXPECT_EQ(DaysInMonth(EncodeDate(c.y, c.m, 10) + 0.75), c.days) << c.y << "-" << c.m;
        // EndOfTheMonth is the last millisecond of the month's last day.
        EXPECT_EQ(EndOfTheMonth(EncodeDate(c.y, c.m, 1)), Moment(c.y, c.m, c.days, 23, 59, 59, 999));
    }
}

TEST(Rtl, FormatDateTimePatterns) {
    // 13:05:09.007 on a Monday, chosen so that 12-hour and 24-hour forms differ and milliseconds
    // need padding.
    const TDateTime t = Moment(2024, 3, 4, 13, 5, 9, 7);
    struct Case {
        const char* pattern;
        TDateTime value;
        const char* text;
    } cases[] = {
        {"m/d/yyyy", t, "3/4/2024"},
        {"mm/dd/yyyy hh:nn:ss AM/PM", t, "03/04/2024 01:05:09 PM"},
        {"h:mm", t, "13:05"},  // m after h is the minute
        {"h:m am/pm", t, "1:5 pm"},
        {"yy-mmm-dd", t, "24-Mar-04"},
        {"dddd, mmmm d", t, "Monday, March 4"},
        {"ddd", t, "Mon"},
        {"hh:nn:ss.zzz", t, "13:05:09.007"},
        {"c", t, "3/4/2024 1:05:09 PM"},
        {"c", EncodeDate(2024, 3, 4), "3/4/2024"},
        {"'at' h a/p", t, "at 1 p"},
        {"h:nn AM/PM", EncodeDate(2024, 3, 4), "12:00 AM"},
        {"h:nn AM/PM", Moment(2024, 3, 4, 12, 0, 0, 0), "12:00 PM"},
        {"hh:nn ampm", Moment(2024, 3, 4, 9, 30, 0, 0), "09:30 AM"},
        {"ddddd", t, "3/4/2024"},
        {"tt", t, "1:05:09 PM"},
        {"\"m\"m", t, "m3"},
    };
    // "m" right after an hour means minutes, and "am/pm" keeps the pattern's case while "ampm"
    // gives uppercase AM. "c" leaves out the time when it is midnight, and quoted text, single or
    // double, is copied literally.
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.text) << c.pattern;
    EXPECT_EQ(DateToStr(t), "3/4/2024");
    EXPECT_EQ(TimeToStr(t), "1:05:09 PM");
    EXPECT_EQ(DateTimeToStr(t), "3/4/2024 1:05:09 PM");
}

TEST(Rtl, FormatDateTimeUsesTheRegionalSeparators) {
    // The saved copy restores the shared settings after the test.
    TFormatSettings saved = FormatSettings();
    FormatSettings().DateSeparator = '.';
    FormatSettings().TimeSeparator = '-';
    // '/' and ':' in a pattern are written as the current date and time separators, not copied
    // literally.
    EXPECT_EQ(FormatDateTime("m/d/yyyy h:nn", Moment(2024, 3, 4, 13, 5, 0, 0)), "3.4.2024 13-05");
    FormatSettings() = saved;
}

TEST(Rtl, DateAndTimeParsing) {
    // The fixed clock supplies the year for "3/4" and decides how two-digit years are read: 24
    // gives 2024 and 80 gives 1980.
    SetTestNow(Moment(2024, 6, 1, 8, 0, 0, 0));
    struct Case {
        const char* text;
        bool ok;
        const char* iso;  // of the parsed value
    } dates[] = {
        {"3/4/2024", true, "2024-03-04"}, {"03/04/24", true, "2024-03-04"}, {"3/4/80", true, "1980-03-04"},
        {"3/4", true, "2024-03-04"},      {" 3/4/2024", true, "2024-03-04"}, {"13/1/2024", false, ""},
        {"2/30/2024", false, ""},         {"3-4-2024", false, ""},          {"3/4/2024x", false, ""},
        {"", false, ""},
    };
    for (const auto& c : dates) {
        // -1 is a sentinel; the parsed value is only read after a successful parse.
        TDateTime out = -1;
        EXPECT_EQ(TryStrToDate(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(FormatDateTime("yyyy-mm-dd", out), c.iso) << c.text;
        }
    }
    // A bare hour ("7") is accepted; an hour of 13 with PM, hour 25 and an unknown marker are
    // rejected.
    Case times[] = {
        {"1:05 PM", true, "13:05:00"},  {"13:05:09", true, "13:05:09"}, {"12:00 AM", true, "00:00:00"},
        {"12:30 pm", true, "12:30:00"}, {"7", true, "07:00:00"},       {"13:00 PM", false, ""},
        {"25:00", false, ""},           {"1:05 XM", false, ""},
    };
    for (const auto& c : times) {
        TDateTime out = -1;
        EXPECT_EQ(TryStrToTime(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(FormatDateTime("hh:nn:ss", out), c.iso) << c.text;
        }
    }
    // StrToDateTime accepts a date with a time, a date alone (which gives midnight) and a time
    // alone.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", StrToDateTime("03/04/2024 01:05:09 PM")), "2024-03-04 13:05:09");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", StrToDateTime("3/4/2024")), "2024-03-04 00:00");
    EXPECT_EQ(FormatDateTime("hh:nn", StrToDateTime("1:30 PM")), "13:30");
    try {
        StrToDate("13/1/2024");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'13/1/2024' is not a valid date");
    }
    EXPECT_THROW(StrToTime("x"), EConvertError);
    ClearTestNow();
}

TEST(Rtl, TheClockCanBeSetByTests) {
    // While set, the test time replaces the clock for both Now and Date.
    const TDateTime fixed = Moment(2030, 1, 2, 3, 4, 5, 0);
    SetTestNow(fixed);
    EXPECT_EQ(Now(), fixed);
    EXPECT_EQ(Date(), EncodeDate(2030, 1, 2));
    ClearTestNow();
    const TDateTime before = Now();
    EXPECT_GT(before, EncodeDate(2020, 1, 1));
    // Local wall time: the same day and hour as the C library's local time.
    const time_t secs = time(nullptr);
    struct tm local {};
    localtime_r(&secs, &local);
    int y, m, d, h, mi, s, ms;
    DecodeDate(Now(), y, m, d);
    DecodeTime(Now(), h, mi, s, ms);
    EXPECT_EQ(y, local.tm_year + 1900);
    EXPECT_EQ(d, local.tm_mday);
    EXPECT_NEAR(h * 60 + mi, local.tm_hour * 60 + local.tm_min, 1);
}

// ---------------------------------------------------------------- string list and objects

TEST(Rtl, StringListLinesAndPairs) {
    TStringList list;
    // Lines may end in CRLF, LF or a lone CR; Text always writes CRLF after every line, the last
    // one included.
    list.SetText("a=1\r\nB=2\nc\rd=\r\n");
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Text(), "a=1\r\nB=2\r\nc\r\nd=\r\n");
    // Name lookups (Values, IndexOfName) and IndexOf ignore letter case, and a line without '='
    // has an empty name and an empty value.
    EXPECT_EQ(list.Values("b"), "2");
    EXPECT_EQ(list.Names(2), "");
    EXPECT_EQ(list.ValueFromIndex(2), "");
    EXPECT_EQ(list.IndexOfName("D"), 3);
    EXPECT_EQ(list.IndexOf("C"), 2);
    EXPECT_EQ(list.IndexOf("x"), -1);
    list.Insert(0, "first");
    list.Delete(1);
    EXPECT_EQ(list[0], "first");
    EXPECT_EQ(list[1], "B=2");
    // An index outside the list throws EStringListError rather than reading past the end.
    EXPECT_THROW(list[9], EStringListError);
    TStringList blank;
    // A final line break does not add an empty line, but an empty line between two breaks does
    // count, giving 2.
    blank.SetText("a\r\n\r\n");
    EXPECT_EQ(blank.Count(), 2);
}

TEST(Rtl, LoadFromFileNamesAMissingFile) {
    try {
        TStringList list;
        list.LoadFromFile("/nonexistent/folder/data.ini");
        FAIL();
    } catch (const Exception& e) {
        // The message must start with the quoted path; anything after it is not pinned.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"/nonexistent/folder/data.ini\"", 0), 0u) << e.what();
    }
    const std::string path = testing::TempDir() + "rtl_bom.txt";
    {
        // The file starts with a UTF-8 byte order mark and has no final line break.
        std::ofstream out(path, std::ios::binary);
        out << "\xEF\xBB\xBFone\r\ntwo";
    }
    TStringList list;
    list.LoadFromFile(path);
    // The byte order mark is dropped and the last line is still read.
    EXPECT_EQ(list.Text(), "one\r\ntwo\r\n");
    std::remove(path.c_str());
}

namespace shapes {
// Classes in a nested namespace, used to check that ClassName leaves out the namespace.
class TShape : public TObject {};
class TSquareForm : public TShape {};
template <class T>
class TBox : public TObject {};
}  // namespace shapes

TEST(Rtl, ClassNameIsTheDynamicUnqualifiedName) {
    // ClassName is taken through a base reference, so it must report the dynamic type.
    shapes::TSquareForm square;
    const TObject& asBase = square;
    EXPECT_EQ(asBase.ClassName(), "TSquareForm");
    EXPECT_EQ(shapes::TShape().ClassName(), "TShape");
    // For a template only the prefix "TBox<" is pinned, since how the arguments are spelled is not
    // checked.
    EXPECT_EQ(shapes::TBox<shapes::TShape>().ClassName().rfind("TBox<", 0), 0u);
}

TEST(Rtl, VariantText) {
    EXPECT_EQ(TVariant(true).ToString(), "True");
    EXPECT_EQ(TVariant(0.5).ToString(), "0.5");
    EXPECT_EQ(TVariant(int64_t{-9000000000}).ToString(), "-9000000000");
    EXPECT_EQ(TVariant("x").ToString(), "x");
    // A null variant and an empty one both give "".
    EXPECT_EQ(TVariant::Null().ToString(), "");
    EXPECT_EQ(TVariant().ToString(), "");
}

TEST(Rtl, FilePaths) {
    EXPECT_EQ(ExtractFilePath("/opt/app/libkestrane.so"), "/opt/app/");
    EXPECT_EQ(ExtractFileName("/opt/app/libkestrane.so"), "libkestrane.so");
    // Only the file name is searched for an extension, so a dot in a folder name does not count,
    // and only the last extension is taken.
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(ExtractFileExt("x.tar.gz"), ".gz");
    EXPECT_EQ(ChangeFileExt("/a/b.png", ".jpg"), "/a/b.jpg");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
    // ForceDirectories creates every missing level, and FileExists is false for a folder.
    const std::string dir = testing::TempDir() + "rtl_force/x/y";
    EXPECT_TRUE(ForceDirectories(dir));
    EXPECT_TRUE(DirectoryExists(dir));
    EXPECT_FALSE(FileExists(dir));
}

// The listing shows names in order ignoring case, each with its last-write
// time; folders only when asked for.
TEST(Rtl, FolderListingWithLastWriteTimes) {
    // The process id in the folder name keeps runs in parallel from sharing files.
    const std::string dir = testing::TempDir() + "rtl_listing_" + std::to_string(getpid()) + "/";
    ASSERT_TRUE(ForceDirectories(dir + "sub"));
    struct tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 13;
    local.tm_min = 5;
    local.tm_sec = 9;
    // tm_isdst = -1 lets mktime decide daylight saving, so the stamp is 13:05:09 local time on 4
    // March 2024.
    local.tm_isdst = -1;
    const time_t written = mktime(&local);
    for (const char* name : {"b.pdf", "A.html", "c.txt"}) {
        std::ofstream(dir + name) << "12345";
        // Sets both the access and the modification time of each file to that moment.
        const struct timespec times[2] = {{written, 0}, {written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + name).c_str(), times, 0), 0);
    }
    auto list = [&](const std::string& pattern, int attr) {
        std::vector<std::string> names;
        TSearchRec rec;
        // FindFirst and FindNext return 0 while entries remain, and FindClose runs once the loop
        // has ended.
        for (int found = FindFirst(dir + pattern, attr, rec); found == 0; found = FindNext(rec)) {
            names.push_back(rec.Name);
            if (rec.Name == "b.pdf") {
                // "b.pdf" holds the five bytes "12345", and its TimeStamp must equal the local
                // time set above.
                EXPECT_EQ(rec.Size, 5);
                EXPECT_EQ(rec.TimeStamp, Moment(2024, 3, 4, 13, 5, 9, 0));
                EXPECT_EQ(rec.Attr & faDirectory, 0);
            }
        }
        FindClose(rec);
        return names;
    };
    using V = std::vector<std::string>;
    // With faAnyFile the listing includes ".", ".." and the subfolder, sorted without regard to
    // case (A.html before b.pdf).
    EXPECT_EQ(list("*.*", faAnyFile), (V{".", "..", "A.html", "b.pdf", "c.txt", "sub"}));
    // With attribute 0 only plain files are listed.
    EXPECT_EQ(list("*.*", 0), (V{"A.html", "b.pdf", "c.txt"}));
    // Patterns match without regard to case, so "*.PDF" finds "b.pdf"; a pattern with no match
    // gives an empty list.
    EXPECT_EQ(list("*.PDF", faAnyFile), (V{"b.pdf"}));
    EXPECT_EQ(list("*.doc", faAnyFile), V{});
    TSearchRec rec;
    // A missing folder makes FindFirst return non-zero.
    EXPECT_NE(FindFirst(dir + "missing/*.*", faAnyFile, rec), 0);

    TDateTime age = 0;
    // FileAge gives the local last-write time, and false for a missing file or a folder.
    EXPECT_TRUE(FileAge(dir + "A.html", age));
    EXPECT_EQ(age, Moment(2024, 3, 4, 13, 5, 9, 0));
    EXPECT_FALSE(FileAge(dir + "missing.pdf", age));
    EXPECT_FALSE(FileAge(dir + "sub", age));
    std::filesystem::remove_all(dir);
}

}  // namespace
