/*
 * Edits one weather reading of a daily report: time, skies, temperature, humidity, wind, pressure
 * and notes. InitPage fills the fixed hour, minute and AM/PM lists and the looked-up sky and wind
 * lists before a stored record is read, because reading selects entries in them. A new reading
 * takes the current time. SetTimeControls and GetSelectedTime convert between the three time lists
 * and a TDateTime. Optional numbers that are blank or do not parse are written as -1.
 */
#include "fieldreports/WeatherFormU.h"

#include <cstdio>

#include "core/KSUtils.h"
#include "fieldreports/WeatherListingFormU.h"

namespace ks {

namespace {

const std::string kSkyLookup = "ksm_DailyReportWeatherSkyConditions_Lookup";
const std::string kWindLookup = "ksm_DailyReportWeatherWindDirection_Lookup";

// An optional whole number as written: -1 unless the text is an integer.
int IntegerOrNone(const std::string& text) {
    int value = 0;
    // For example, "45" gives 45, while "" and "4.5" both give -1.
    return TryStrToInt(text, value) ? value : -1;
}

}  // namespace

TWeatherForm::TWeatherForm(TIWApplication* owner) : TDailyReportSectionForm(owner, "Weather", "formListdel.html") {
    ReadStatement = EXECUTE_PROCEDURE + "ksm_DailyReportWeatherRecord_Get" + "( :userid, :recno);";
    WriteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportWeatherRecord_Write" +
                     "( :UserID, :RecID, :PMID, :Hour, :Skies, :Temperature, " +
                     "  :Humidity, :WindSpeed, :WindDirection, :Pressure, :Notes);";
    DeleteStatement = EXECUTE_PROCEDURE + "ksm_DailyReportWeatherRecord_Delete" + "(:userid, :recno);";
    WrittenFields = {"PMID", "Hour", "Skies", "Temperature", "Humidity", "WindSpeed", "WindDirection", "Pressure", "Notes"};

    IWLabel1 = AddLabel("IWLabel1", "Time");
    HourCB = AddList("HourCB", true, "Time");
    MinuteCB = AddList("MinuteCB", true, "Time");
    AMPMCB = AddList("AMPMCB", true, "Time");
    IWLabel2 = AddLabel("IWLabel2", "Skies");
    SkiesCB = AddList("SkiesCB", true, "Skies");
    IWLabel3 = AddLabel("IWLabel3", "Temp");
    // A temperature may be below zero: the field keeps a leading minus.
    TempEdit = AddEdit("TempEdit", "real");
    IWLabel8 = AddLabel("IWLabel8", "\xC2\xB0");
    Humidity = AddLabel("Humidity", "Humidity");
    HumidityEdit = AddEdit("HumidityEdit", "integerPositive");
    IWLabel9 = AddLabel("IWLabel9", "%");
    IWLabel4 = AddLabel("IWLabel4", "Wind Speed");
    WindSpeedEdit = AddEdit("WindSpeedEdit", "integerPositive");
    IWLabel10 = AddLabel("IWLabel10", "mph");
    IWLabel5 = AddLabel("IWLabel5", "Wind Direction");
    // Wind direction is the only one of these lists that is not required.
    WindDirCB = AddList("WindDirCB", false, "WindDirection");
    IWLabel6 = AddLabel("IWLabel6", "Pressure");
    PressureEdit = AddEdit("PressureEdit", "realPositive");
    IWLabel11 = AddLabel("IWLabel11", "in");
    IWLabel7 = AddLabel("IWLabel7", "Notes");
    NotesMemo = Create<TIWMemo>("NotesMemo", Region);
    AddSaveBtn();
    ActiveControl = SkiesCB;

    // The time on one line, each unit beside its number.
    Region->Css += " ks-weather";
    NameFieldParts("Time", {{HourCB, "hour"}, {MinuteCB, "minute"}, {AMPMCB, "AM or PM"}});
    for (TIWLabel* unit : {IWLabel8, IWLabel9, IWLabel10, IWLabel11}) unit->Css = "ks-unit";
}

TIWComboBox* TWeatherForm::AddList(const std::string& name, bool required, const std::string& friendlyName) {
    auto* list = Create<TIWComboBox>(name, Region);
    list->Required = required;
    list->FriendlyName = friendlyName;
    return list;
}

void TWeatherForm::GotoList() {
    ShowListing<TWeatherListingForm>();
}

void TWeatherForm::InitPage() {
    FillTimeLists();
    LoadSkyConditions();
    LoadWindDirections();
    if (FRecNo < 1) {
        SetTimeControls(Now());
    } else {
        LoadRecord();
    }
    SetTabOrders();
}

void TWeatherForm::FillTimeLists() {
    HourCB->Items.Clear();
    // Hours run from 1 to 12, so each hour sits one position below its number: "1" at 0 and "12"
    // at 11.
    for (int hour = 1; hour <= 12; ++hour) HourCB->Items.Add(std::to_string(hour));
    HourCB->ItemIndex = 0;
    MinuteCB->Items.Clear();
    for (int minute = 0; minute < 60; ++minute) {
        char text[3];
        // Two digits and the terminator fit in three chars. Minute 5 becomes "05", so minute m
        // sits at position m.
        std::snprintf(text, sizeof text, "%02d", minute);
        MinuteCB->Items.Add(text);
    }
    MinuteCB->ItemIndex = 0;
    AMPMCB->Items.Clear();
    AMPMCB->Items.Add("AM");
    AMPMCB->Items.Add("PM");
    AMPMCB->ItemIndex = 0;
}

void TWeatherForm::LoadSkyConditions() {
    SkiesCB->Items.Clear();
    SkiesCB->ItemIndex = -1;
    try {
        std::unique_ptr<TClientDataSet> skies =
            UserSession()->ExecuteQuery(TSQLParams(0), EXECUTE_PROCEDURE + kSkyLookup + "();");
        RaiseErrorOnFailure(*skies);
        for (skies->First(); !skies->Eof(); skies->Next()) {
            SkiesCB->Items.Add(skies->FieldByName("SkyConditions").AsString());
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWeatherForm::LoadWindDirections() {
    WindDirCB->Items.Clear();
    WindDirCB->ItemIndex = -1;
    try {
        // The lookup returns the directions in "WindDirectionID" order, the
        // order whose positions the readings store.
        WindDirCDS = UserSession()->ExecuteQuery(TSQLParams(0), EXECUTE_PROCEDURE + kWindLookup + "()");
        RaiseErrorOnFailure(*WindDirCDS);
        for (WindDirCDS->First(); !WindDirCDS->Eof(); WindDirCDS->Next()) {
            WindDirCB->Items.Add(WindDirCDS->FieldByName("WindDirectionDesc").AsString());
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWeatherForm::SetTimeControls(TDateTime dt) {
    int hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(dt, hour, minute, second, msec);
    // Hour 0 is 12 AM at position 11. Hours 1 to 12 sit at hour-1, and 13 to 23 at hour-13. For
    // example, 15:40 selects "3", "40" and PM, and 12:00 selects "12" and PM.
    if (hour == 0) {
        HourCB->ItemIndex = 11;
    } else if (hour <= 12) {
        HourCB->ItemIndex = hour - 1;
    } else {
        HourCB->ItemIndex = hour - 13;
    }
    MinuteCB->ItemIndex = minute;
    AMPMCB->ItemIndex = hour >= 12 ? 1 : 0;
}

TDateTime TWeatherForm::GetSelectedTime() const {
    // This reverses SetTimeControls. The 12 counts as 0 before PM adds 12, so 12 AM is 0:00 and 12
    // PM is 12:00. For example, "3", "40", PM gives 15:40 with zero seconds.
    int hour = StrToInt(HourCB->Items[HourCB->ItemIndex]);
    if (hour == 12) hour = 0;
    if (AMPMCB->ItemIndex == 1) hour += 12;
    return EncodeTime(hour, StrToInt(MinuteCB->Items[MinuteCB->ItemIndex]), 0, 0);
}

void TWeatherForm::LoadRecord() {
    try {
        std::unique_ptr<TClientDataSet> record = ReadRecord();
        TempEdit->Text = record->FieldByName("Temperature").AsString();
        WindSpeedEdit->Text = record->FieldByName("WindSpeed").AsString();
        HumidityEdit->Text = record->FieldByName("Humidity").AsString();
        PressureEdit->Text = record->FieldByName("Pressure").AsString();
        SelectStoredValue(SkiesCB, record->FieldByName("Skies").AsString());
        // A position outside the list selects nothing.
        const int direction = record->FieldByName("WindDirection").AsInteger();
        WindDirCB->ItemIndex = direction >= 0 && direction < WindDirCB->Items.Count() ? direction : -1;
        // Only the time part of Hour is used; its date is ignored.
        SetTimeControls(record->FieldByName("Hour").AsDateTime());
        NotesMemo->Lines.SetText(record->FieldByName("Notes").AsString());
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

void TWeatherForm::SetTabOrders() {
    // The tab order follows the page: the time parts, skies, the numbers in their shown order,
    // notes, then Save.
    TDailyReportSectionForm::SetTabOrders({HourCB, MinuteCB, AMPMCB, SkiesCB, TempEdit, HumidityEdit, WindSpeedEdit,
                                           WindDirCB, PressureEdit, NotesMemo, SaveBtn});
}

void TWeatherForm::ValidateRecord(TStringList& messages) {
    double temperature = 0;
    // Temperature is the only number that must parse. The others fall back to -1 in WriteValues.
    if (!TryStrToFloat(TempEdit->Text, temperature)) messages.Add("Temperature must be a number");
}

TSQLParams TWeatherForm::WriteValues() {
    // The write is refused with an exception, not a validation message, when no sky condition is
    // selected.
    if (SkiesCB->ItemIndex < 0) throw Exception("No sky condition is selected");
    double pressure = 0;
    if (!TryStrToFloat(PressureEdit->Text, pressure)) pressure = -1;
    TSQLParams params(11);
    params.Add(0, UserSession()->UserID);
    params.Add(1, FRecNo);
    params.Add(2, FReportID);
    // The time goes as text in 12-hour form with zero seconds, for example "03:40:00 PM" for 3:40
    // PM.
    params.Add(3, FormatDateTime("hh:nn:ss AM/PM", GetSelectedTime()));
    params.Add(4, SkiesCB->Items[SkiesCB->ItemIndex]);
    // ValidateRecord has already checked that the temperature parses, so this conversion relies on
    // that.
    params.Add(5, StrToFloat(TempEdit->Text));
    params.Add(6, IntegerOrNone(HumidityEdit->Text));
    params.Add(7, IntegerOrNone(WindSpeedEdit->Text));
    // The wind direction is written as its list position, or -1 when none is picked.
    params.Add(8, WindDirCB->ItemIndex);
    params.Add(9, pressure);
    params.Add(10, EncodeIfStored(MemoText(NotesMemo)));
    return params;
}

}  // namespace ks
