// One weather reading of a daily report: the time of day picked from hour,
// minute and AM/PM lists, the sky, temperature, humidity, wind, pressure and
// notes. Optional numbers are written as -1 when blank or not numbers; the
// wind direction is stored as the position of its item in the list.
#pragma once

#include <memory>
#include <string>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TWeatherForm : public TDailyReportSectionForm {
public:
    explicit TWeatherForm(TIWApplication* owner);

    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* HourCB = nullptr;
    TIWComboBox* MinuteCB = nullptr;
    TIWComboBox* AMPMCB = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWComboBox* SkiesCB = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWEdit* TempEdit = nullptr;
    TIWLabel* IWLabel8 = nullptr;
    TIWLabel* Humidity = nullptr;
    TIWEdit* HumidityEdit = nullptr;
    TIWLabel* IWLabel9 = nullptr;
    TIWLabel* IWLabel4 = nullptr;
    TIWEdit* WindSpeedEdit = nullptr;
    TIWLabel* IWLabel10 = nullptr;
    TIWLabel* IWLabel5 = nullptr;
    TIWComboBox* WindDirCB = nullptr;
    TIWLabel* IWLabel6 = nullptr;
    TIWEdit* PressureEdit = nullptr;
    TIWLabel* IWLabel11 = nullptr;
    TIWLabel* IWLabel7 = nullptr;

    // The wind direction lookup ("WindDirectionID", "WindDirectionDesc").
    std::unique_ptr<TClientDataSet> WindDirCDS;

    // Selects the time of day of dt in the three time lists.
    void SetTimeControls(TDateTime dt);
    // The time of day the three time lists show.
    TDateTime GetSelectedTime() const;

protected:
    void GotoList() override;
    void InitPage() override;
    void ValidateRecord(TStringList& messages) override;
    TSQLParams WriteValues() override;

private:
    void FillTimeLists();
    void LoadSkyConditions();
    void LoadWindDirections();
    void LoadRecord();
    void SetTabOrders();
    TIWComboBox* AddList(const std::string& name, bool required, const std::string& friendlyName);
};

}  // namespace ks
