// The weather section of a daily report: readings at a time of day, with
// optional numbers written as -1.
#include <gtest/gtest.h>

#include "fieldreports/WeatherFormU.h"
#include "fieldreports/WeatherListingFormU.h"
#include "tests/pages/SectionTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Every reading gets the same numbers: temperature 61.5, humidity 40, wind 8, direction 2 (shown
// as "E" on the page), pressure 29.9; the hour text is cast to time.
int AddReading(int pmid, const std::string& hour, const std::string& skies, const std::string& notes = "") {
    return SqlInt(
        "INSERT INTO daily_report_weather (PMID, Hour, Skies, Temperature, Humidity, WindSpeed, WindDirection, "
        "Pressure, Notes) VALUES (:pmid, CAST(:hour AS time), :skies, 61.5, 40, 8, 2, 29.9, :notes) RETURNING RecID",
        {pmid, hour, skies, notes});
}

// recNo 0 opens a new reading; job defaults to "2305" unless a test passes its own.
TWeatherForm* OpenRecord(TWebTestDriver& d, int pmid, int recNo, const std::string& job = "2305") {
    return OpenPage<TWeatherForm>(d, job, pmid, recNo, kSectionWorkDate);
}

// Resets the test clock when a test ends.
struct TestClock {
    // Setting the clock in the constructor and clearing it in the destructor also clears it when
    // an ASSERT leaves the test early.
    explicit TestClock(TDateTime now) { SetTestNow(now); }
    ~TestClock() { ClearTestNow(); }
};

TEST(WeatherListing, ListsTheReadingsByTimeWithTheirSkiesAsText) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    // The later reading is inserted first, so the listing order below comes from the hour, not
    // from insertion.
    const int late = AddReading(pmid, "13:30", "<b>x</b>");
    const int early = AddReading(pmid, "07:05", "Clear");
    auto* listing = OpenPage<TWeatherListingForm>(d, std::string("2305"), pmid, kSectionWorkDate);
    EXPECT_EQ(listing->PageTitle->Caption, "Weather List");
    const auto lines = listing->HTMLContainer->Lines.Lines();
    // Seven lines in all, with the two readings at 4 and 5; hours show as h:mm:ss AM/PM and skies
    // are HTML-escaped.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], " <div id=\"main\">All Pending Weather Records</div>");
    EXPECT_EQ(lines[4], Item("7:05:00 AM", early, "Clear"));
    EXPECT_EQ(lines[5], Item("1:30:00 PM", late, "&lt;b&gt;x&lt;/b&gt;"));

    d.Action(std::to_string(early));
    auto* page = d.Page<TWeatherForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PageTitle->Caption, "Weather");
}

TEST(WeatherRecord, ANewReadingStartsAtTheClocksTimeOfDay) {
    struct Case {
        int hour, minute;
        const char* shownHour;
        const char* shownMinute;
        const char* ampm;
    };
    // Midnight shows as 12 AM and noon as 12 PM; 13:07 becomes 1 PM; the hour is not zero-padded
    // but the minute is; the 30 seconds are dropped.
    const Case cases[] = {{0, 5, "12", "05", "AM"}, {12, 0, "12", "00", "PM"}, {13, 7, "1", "07", "PM"},
                          {11, 59, "11", "59", "AM"}};
    // One report serves every case, since a new reading is never saved here.
    const int pmid = NewReport();
    for (const Case& c : cases) {
        // The clock is set before the session starts: sessions measure their idle time by it.
        TestClock clock(Date() + EncodeTime(c.hour, c.minute, 30, 0));
        TWebTestDriver d;
        SignIn(d, "demo");
        auto* page = OpenRecord(d, pmid, 0);
        EXPECT_EQ(page->HourCB->Text(), c.shownHour);
        EXPECT_EQ(page->MinuteCB->Text(), c.shownMinute);
        EXPECT_EQ(page->AMPMCB->Text(), c.ampm);
        EXPECT_EQ(page->SkiesCB->ItemIndex, -1);
        // Eight wind directions are offered, none chosen.
        EXPECT_EQ(page->WindDirCB->Items.Count(), 8);
        EXPECT_EQ(page->WindDirCB->ItemIndex, -1);
    }
}

TEST(WeatherRecord, SavedValuesFollowTheHourAndMinusOneRules) {
    struct Case {
        std::string hour, minute, ampm, humidity, windSpeed, pressure, direction;
        std::string storedHour;
        int humidityOut, windSpeedOut, directionOut;
        double pressureOut;
    };
    // Blank or non-integer humidity and wind speed ("55.5", "7.5") store -1, as does a blank or
    // non-numeric pressure; N stores 0, NW 7, no choice -1; 12 AM stores 00:00:00, 9 PM 21:05:00.
    const Case cases[] = {
        {"12", "00", "AM", "", "", "", "", "00:00:00", -1, -1, -1, -1},
        {"9", "05", "PM", "55.5", "7.5", "29.92", "N", "21:05:00", -1, -1, 0, 29.92},
        {"12", "00", "PM", "60", "12", "abc", "NW", "12:00:00", 60, 12, 7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour + " " + c.minute + " " + c.ampm);
        TWebTestDriver d;
        SignIn(d, "demo");
        // A fresh report for each case, so the query below finds exactly one row.
        const int pmid = NewReport();
        OpenRecord(d, pmid, 0);
        d.Select("HourCB", c.hour);
        d.Select("MinuteCB", c.minute);
        d.Select("AMPMCB", c.ampm);
        d.Select("SkiesCB", "Fog");
        d.Set("TempEdit", "-3");
        d.Set("HumidityEdit", c.humidity);
        d.Set("WindSpeedEdit", c.windSpeed);
        d.Set("PressureEdit", c.pressure);
        if (!c.direction.empty()) d.Select("WindDirCB", c.direction);
        d.Click("SaveBtn");
        EXPECT_TRUE(d.Alerts().empty());
        ASSERT_NE(d.Page<TWeatherListingForm>(), nullptr);
        // Hour::text yields HH:MM:SS, the form storedHour is compared in.
        auto row = Sql("SELECT RecID, Hour::text AS HourText, * FROM daily_report_weather WHERE PMID = :pmid", {pmid});
        ASSERT_EQ(row->RecordCount(), 1);
        EXPECT_EQ(row->FieldByName("HourText").AsString(), c.storedHour);
        EXPECT_EQ(row->FieldByName("Skies").AsString(), "Fog");
        EXPECT_EQ(row->FieldByName("Temperature").AsFloat(), -3);
        EXPECT_EQ(row->FieldByName("Humidity").AsInteger(), c.humidityOut);
        EXPECT_EQ(row->FieldByName("WindSpeed").AsInteger(), c.windSpeedOut);
        EXPECT_EQ(row->FieldByName("WindDirection").AsInteger(), c.directionOut);
        EXPECT_DOUBLE_EQ(row->FieldByName("Pressure").AsFloat(), c.pressureOut);

        // Reopened, the reading shows what was stored, -1 included.
        auto* page = OpenRecord(d, pmid, row->FieldByName("RecID").AsInteger());
        EXPECT_EQ(page->HourCB->Text(), c.hour);
        EXPECT_EQ(page->MinuteCB->Text(), c.minute);
        EXPECT_EQ(page->AMPMCB->Text(), c.ampm);
        EXPECT_EQ(page->HumidityEdit->Text, std::to_string(c.humidityOut));
        // The stored direction is the list index, so -1 opens with nothing chosen.
        EXPECT_EQ(page->WindDirCB->ItemIndex, c.directionOut);
        EXPECT_EQ(page->SkiesCB->Text(), "Fog");
    }
}

TEST(WeatherRecord, ValidationStopsTheSave) {
    struct Case {
        const char* sky;  // nullptr: none chosen
        const char* temperature;
        const char* alert;
    };
    // Blank, wordy, mixed-character and lone "-" temperatures all fail; a missing sky gives its
    // own alert without CRLF.
    const Case cases[] = {
        {"Clear", "", "Temperature must be a number\r\n"},
        {"Clear", "warm", "Temperature must be a number\r\n"},
        // What a browser without the page's script may send.
        {"Clear", "12ab-1c2.3,4x", "Temperature must be a number\r\n"},
        {"Clear", "-", "Temperature must be a number\r\n"},
        {nullptr, "50", "Skies is required"},
    };
    // One session for all cases; each loop opens a new blank reading.
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    for (const Case& c : cases) {
        auto* page = OpenRecord(d, pmid, 0);
        if (c.sky) d.Select("SkiesCB", c.sky);
        d.Set("TempEdit", c.temperature);
        d.Click("SaveBtn");
        EXPECT_EQ(d.Alerts(), (std::vector<std::string>{c.alert})) << c.temperature;
        EXPECT_EQ(d.ActivePage(), page);
    }
    // No case may have written a reading.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_weather WHERE PMID = :pmid", {pmid}), 0);
}

TEST(WeatherRecord, NotesSurviveTwoSavesAndDeleteRemovesTheReading) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int pmid = NewReport();
    const int recID = AddReading(pmid, "10:00", "Windy", "It's gusty");
    // Two saves in a row must leave the notes, which the test does not set on the page, as
    // inserted.
    for (int save = 0; save < 2; ++save) {
        auto* page = OpenRecord(d, pmid, recID);
        EXPECT_EQ(page->TempEdit->Text, "61.5");
        EXPECT_EQ(page->WindDirCB->Text(), "E");
        d.Click("SaveBtn");
        ASSERT_NE(d.Page<TWeatherListingForm>(), nullptr);
    }
    EXPECT_EQ(Sql("SELECT Notes FROM daily_report_weather WHERE RecID = :id", {recID})->FieldByName("Notes").AsString(),
              "It's gusty");
    OpenRecord(d, pmid, recID);
    // Delete from the record gives no alert and returns to the listing.
    d.Action("deleteButton");
    EXPECT_TRUE(d.Alerts().empty());
    ASSERT_NE(d.Page<TWeatherListingForm>(), nullptr);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_weather WHERE PMID = :pmid", {pmid}), 0);
}

TEST(WeatherRecord, AnotherCompanysReadingIsNeitherShownNorChanged) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const int foreign = NewReport("SB-100", 8, 2);
    const int recID = AddReading(foreign, "10:00", "Windy");
    // The foreign reading opens empty with "Record not found"; a save then fails on the report,
    // and delete leaves Skies as "Windy".
    auto* page = OpenRecord(d, foreign, recID, "SB-100");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Record not found"}));
    EXPECT_EQ(page->TempEdit->Text, "");
    d.Select("SkiesCB", "Clear");
    d.Set("TempEdit", "1");
    d.Click("SaveBtn");
    EXPECT_EQ(d.Alerts(), (std::vector<std::string>{"Daily report not found"}));
    d.Action("deleteButton");
    EXPECT_EQ(Sql("SELECT Skies FROM daily_report_weather WHERE RecID = :id", {recID})->FieldByName("Skies").AsString(),
              "Windy");
}

}  // namespace
}  // namespace ks
