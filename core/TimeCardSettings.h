// The user's field settings row (ksm_TimeCardLookupControlSettings): read
// by the login page into the session and again by each entry page as it
// opens; every page takes the columns that concern it.
#pragma once

#include <optional>

#include "core/UserSessionUnit.h"

namespace ks {

// The columns as they are read: logical columns as booleans, integer flags
// as true when 1, format numbers as integers.
struct TTimeCardSettings {
    bool UnionCodeEnabled = false;
    bool DeptCodeEnabled = false;
    bool StateCodeEnabled = false;
    bool CompCodeEnabled = false;
    bool EquipmentEnabled = false;
    bool CertifiedEnabled = false;
    bool NotesEnabled = false;
    bool DateTimeControlSetting = false;  // start and end times in place of hours
    bool JobPhaseLookupSetting = false;   // the company's cost phases in place of the job's
    bool PhaseRequired = false;           // JobCostPhaseRequirementDISABLED is 0
    int DFRJobLookupFormat = 0;           // 0: lists; else typed entries
    int DFREquipmentScreenFormat = 0;
    int DailyReportTimeCardFormat = 0;
    bool DFRMenu_Timecards_DISABLED = false;
    bool DFRMenu_Workforce_DISABLED = false;
    bool DFRMenu_Visitors_DISABLED = false;
    bool DFRMenu_Equipment_DISABLED = false;
    bool DFRMenu_Materials_DISABLED = false;
    bool DFRMenu_Weather_DISABLED = false;
    bool DFRMenu_ProductionUnits_DISABLED = false;
    bool DFRMenu_JobsitePictures_DISABLED = false;
    bool DFRMenu_GenerateDailyReport_DISABLED = false;
    bool EquipmentListSetting = false;  // equipment lists follow the job
    bool ProductionUnitSetting = false;
    bool CrewMemberListSetting = false;  // crew lists hold the user's own crews
    bool DebugLoggingEnabled = false;
    int MobileTimeoutInMinutes = 0;
};

// The user's settings row; nothing when the procedure answers no row. A
// failure row raises EKSMobileException (RaiseErrorOnFailure) unless
// checkResult is false, when it reads as all settings off.
std::optional<TTimeCardSettings> ReadTimeCardSettings(TIWUserSession& session, bool checkResult = true);

}  // namespace ks
