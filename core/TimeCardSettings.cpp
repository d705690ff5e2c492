/*
 * Reads the user's settings row through ksm_TimeCardLookupControlSettings with the user id as its
 * only parameter and maps its columns into TTimeCardSettings. Three small readers convert the
 * columns: logical columns as booleans, integer flags as true only at 1, and format numbers as
 * plain integers.
 */
#include "core/TimeCardSettings.h"

#include "core/BaseGlobConstants.h"
#include "core/KSBaseFormU.h"

namespace ks {

std::optional<TTimeCardSettings> ReadTimeCardSettings(TIWUserSession& session, bool checkResult) {
    TSQLParams params(1);
    params.Add(0, session.UserID);
    std::unique_ptr<TClientDataSet> row =
        session.ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_TimeCardLookupControlSettings + "(:userid);");
    // With checkResult false a failure row is not raised but read as if it were a settings row.
    if (checkResult) TKSBaseForm::RaiseErrorOnFailure(*row);
    // An empty result returns before any column is looked up, so no missing-field error arises.
    if (row->IsEmpty()) return std::nullopt;
    // True only for exactly 1: a stored 2 or -1 reads as off.
    const auto flag = [&row](const std::string& column) { return row->FieldByName(column).AsInteger() == 1; };
    const auto boolean = [&row](const std::string& column) { return row->FieldByName(column).AsBoolean(); };
    const auto number = [&row](const std::string& column) { return row->FieldByName(column).AsInteger(); };
    TTimeCardSettings s;
    s.UnionCodeEnabled = boolean(col_UnionCodeEnabled);
    s.DeptCodeEnabled = boolean(col_DeptCodeEnabled);
    s.StateCodeEnabled = boolean(col_StateCodeEnabled);
    s.CompCodeEnabled = boolean(col_CompCodeEnabled);
    s.EquipmentEnabled = boolean(col_EquipmentEnabled);
    s.CertifiedEnabled = boolean(col_CertifiedEnabled);
    s.NotesEnabled = boolean(col_NotesEnabled);
    s.DateTimeControlSetting = flag(col_DateTimeControlSetting);
    s.JobPhaseLookupSetting = flag(col_JobPhaseLookupSetting);
    // Inverted: a disabled column of 0 means the phase is required, while 1 or any other value
    // means it is not.
    s.PhaseRequired = number(col_JobCostPhaseRequirementDISABLED) == 0;
    s.DFRJobLookupFormat = number(col_DFRJobLookupFormat);
    s.DFREquipmentScreenFormat = number(col_DFREquipmentScreenFormat);
    s.DailyReportTimeCardFormat = number(col_DailyReportTimeCardFormat);
    s.DFRMenu_Timecards_DISABLED = boolean(col_DFRMenu_Timecards_DISABLED);
    s.DFRMenu_Workforce_DISABLED = boolean(col_DFRMenu_Workforce_DISABLED);
    s.DFRMenu_Visitors_DISABLED = boolean(col_DFRMenu_Visitors_DISABLED);
    s.DFRMenu_Equipment_DISABLED = boolean(col_DFRMenu_Equipment_DISABLED);
    s.DFRMenu_Materials_DISABLED = boolean(col_DFRMenu_Materials_DISABLED);
    s.DFRMenu_Weather_DISABLED = boolean(col_DFRMenu_Weather_DISABLED);
    s.DFRMenu_ProductionUnits_DISABLED = boolean(col_DFRMenu_ProductionUnits_DISABLED);
    s.DFRMenu_JobsitePictures_DISABLED = boolean(col_DFRMenu_JobsitePictures_DISABLED);
    s.DFRMenu_GenerateDailyReport_DISABLED = boolean(col_DFRMenu_GenerateDailyReport_DISABLED);
    s.EquipmentListSetting = flag(col_EquipmentListSetting);
    s.ProductionUnitSetting = flag(col_ProductionUnitSetting);
    s.CrewMemberListSetting = flag(col_CrewMemberListSetting);
    s.DebugLoggingEnabled = boolean(col_DebugLoggingEnabled);
    s.MobileTimeoutInMinutes = number(col_MobileTimeoutInMinutes);
    return s;
}

}  // namespace ks
