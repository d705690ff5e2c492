// Named constants of the stored procedures that the pages call, and of the
// result and setting columns that they read. The two debug-log procedures
// are written out in UserSessionUnit.
#pragma once

#include <string>

namespace ks {

// ---------------------------------------------------------------- stored procedures
inline const std::string ksSy1_KSAEP_MobileGetMARReportCutoffMonths_Lookup = "ksSy1_KSAEP_MobileGetMARReportCutoffMonths_Lookup";
// Each value repeats its identifier letter for letter, so a search for either finds the other. The
// strings are built during dynamic initialization, so an initializer of a global in another file
// must not read them; inline gives every file that includes this header the same single object.
inline const std::string ksSy1_KSAEP_MobileUserLogin = "ksSy1_KSAEP_MobileUserLogin";
// The two ksSy1_ names sort ahead of every ksm_ name because a capital S comes before a lowercase
// m in ASCII. The procedure list keeps that byte order throughout, with an underscore sorting
// after any capital letter, so a new constant goes where its text would sort.
inline const std::string ksSy1_KSAEP_RunMARReport = "ksSy1_KSAEP_RunMARReport";
// The crew master record has Delete, Get, List and Write; the crew members record below has
// Delete, List and Write but no Get.
inline const std::string ksm_CrewMasterRecord_Delete = "ksm_CrewMasterRecord_Delete";
inline const std::string ksm_CrewMasterRecord_Get = "ksm_CrewMasterRecord_Get";
inline const std::string ksm_CrewMasterRecord_List = "ksm_CrewMasterRecord_List";
inline const std::string ksm_CrewMasterRecord_Write = "ksm_CrewMasterRecord_Write";
inline const std::string ksm_CrewMembersRecord_Delete = "ksm_CrewMembersRecord_Delete";
inline const std::string ksm_CrewMembersRecord_List = "ksm_CrewMembersRecord_List";
inline const std::string ksm_CrewMembersRecord_Write = "ksm_CrewMembersRecord_Write";
inline const std::string ksm_DailyReportCategoriesWithContractors_Lookup = "ksm_DailyReportCategoriesWithContractors_Lookup";
inline const std::string ksm_DailyReportCategories_Lookup = "ksm_DailyReportCategories_Lookup";
// The equipment, material, production unit, time card, visitor, weather and work force records
// each have Delete, Get, List and Write constants in that order; production units add their two
// _PMID variants after List and after Write.
inline const std::string ksm_DailyReportEquipmentRecord_Delete = "ksm_DailyReportEquipmentRecord_Delete";
inline const std::string ksm_DailyReportEquipmentRecord_Get = "ksm_DailyReportEquipmentRecord_Get";
inline const std::string ksm_DailyReportEquipmentRecord_List = "ksm_DailyReportEquipmentRecord_List";
inline const std::string ksm_DailyReportEquipmentRecord_Write = "ksm_DailyReportEquipmentRecord_Write";
inline const std::string ksm_DailyReportEquipmentUnitsOfMeasure_Lookup = "ksm_DailyReportEquipmentUnitsOfMeasure_Lookup";
// The KDMSFile pair offers only List and UploadSingle, with no Delete, Get or Write.
inline const std::string ksm_DailyReportKDMSFile_List = "ksm_DailyReportKDMSFile_List";
inline const std::string ksm_DailyReportKDMSFile_UploadSingle = "ksm_DailyReportKDMSFile_UploadSingle";
inline const std::string ksm_DailyReportMaterialRecord_Delete = "ksm_DailyReportMaterialRecord_Delete";
inline const std::string ksm_DailyReportMaterialRecord_Get = "ksm_DailyReportMaterialRecord_Get";
inline const std::string ksm_DailyReportMaterialRecord_List = "ksm_DailyReportMaterialRecord_List";
inline const std::string ksm_DailyReportMaterialRecord_Write = "ksm_DailyReportMaterialRecord_Write";
inline const std::string ksm_DailyReportProductionUnitRecord_Delete = "ksm_DailyReportProductionUnitRecord_Delete";
inline const std::string ksm_DailyReportProductionUnitRecord_Get = "ksm_DailyReportProductionUnitRecord_Get";
inline const std::string ksm_DailyReportProductionUnitRecord_List = "ksm_DailyReportProductionUnitRecord_List";
// The _PMID variants exist for List and Write only; Delete and Get of a production unit have one
// constant each.
inline const std::string ksm_DailyReportProductionUnitRecord_List_PMID = "ksm_DailyReportProductionUnitRecord_List_PMID";
inline const std::string ksm_DailyReportProductionUnitRecord_Write = "ksm_DailyReportProductionUnitRecord_Write";
inline const std::string ksm_DailyReportProductionUnitRecord_Write_PMID = "ksm_DailyReportProductionUnitRecord_Write_PMID";
// The daily report record itself has Get, List and Write plus a ForUser list, but no Delete
// constant.
inline const std::string ksm_DailyReportRecordForUser_List = "ksm_DailyReportRecordForUser_List";
inline const std::string ksm_DailyReportRecord_Get = "ksm_DailyReportRecord_Get";
inline const std::string ksm_DailyReportRecord_List = "ksm_DailyReportRecord_List";
inline const std::string ksm_DailyReportRecord_Write = "ksm_DailyReportRecord_Write";
inline const std::string ksm_DailyReportTimeCardRecord_Delete = "ksm_DailyReportTimeCardRecord_Delete";
inline const std::string ksm_DailyReportTimeCardRecord_Get = "ksm_DailyReportTimeCardRecord_Get";
inline const std::string ksm_DailyReportTimeCardRecord_List = "ksm_DailyReportTimeCardRecord_List";
inline const std::string ksm_DailyReportTimeCardRecord_Write = "ksm_DailyReportTimeCardRecord_Write";
inline const std::string ksm_DailyReportVisitorRecord_Delete = "ksm_DailyReportVisitorRecord_Delete";
inline const std::string ksm_DailyReportVisitorRecord_Get = "ksm_DailyReportVisitorRecord_Get";
inline const std::string ksm_DailyReportVisitorRecord_List = "ksm_DailyReportVisitorRecord_List";
inline const std::string ksm_DailyReportVisitorRecord_Write = "ksm_DailyReportVisitorRecord_Write";
inline const std::string ksm_DailyReportVisitor_Lookup = "ksm_DailyReportVisitor_Lookup";
inline const std::string ksm_DailyReportWeatherRecord_Delete = "ksm_DailyReportWeatherRecord_Delete";
inline const std::string ksm_DailyReportWeatherRecord_Get = "ksm_DailyReportWeatherRecord_Get";
inline const std::string ksm_DailyReportWeatherRecord_List = "ksm_DailyReportWeatherRecord_List";
inline const std::string ksm_DailyReportWeatherRecord_Write = "ksm_DailyReportWeatherRecord_Write";
inline const std::string ksm_DailyReportWeatherSkyConditions_Lookup = "ksm_DailyReportWeatherSkyConditions_Lookup";
inline const std::string ksm_DailyReportWeatherWindDirection_Lookup = "ksm_DailyReportWeatherWindDirection_Lookup";
inline const std::string ksm_DailyReportWorkForceRecord_Delete = "ksm_DailyReportWorkForceRecord_Delete";
inline const std::string ksm_DailyReportWorkForceRecord_Get = "ksm_DailyReportWorkForceRecord_Get";
inline const std::string ksm_DailyReportWorkForceRecord_List = "ksm_DailyReportWorkForceRecord_List";
inline const std::string ksm_DailyReportWorkForceRecord_Write = "ksm_DailyReportWorkForceRecord_Write";
// The lone DailyReport_ name sorts after every DailyReport...Record name, since the underscore
// follows any capital letter.
inline const std::string ksm_DailyReport_Duplicate = "ksm_DailyReport_Duplicate";
// Most names from here start with Get, and those ending in _Lookup sit among the others in byte
// order rather than in a group.
inline const std::string ksm_GetActiveJob_Lookup = "ksm_GetActiveJob_Lookup";
inline const std::string ksm_GetCompCodes_Lookup = "ksm_GetCompCodes_Lookup";
inline const std::string ksm_GetCompanyAdvancedSettingStatus = "ksm_GetCompanyAdvancedSettingStatus";
inline const std::string ksm_GetCompanyNamesForLogin_Lookup = "ksm_GetCompanyNamesForLogin_Lookup";
inline const std::string ksm_GetCompanyTimeCardTransCodes_Lookup = "ksm_GetCompanyTimeCardTransCodes_Lookup";
inline const std::string ksm_GetCostPhaseMaster_Lookup = "ksm_GetCostPhaseMaster_Lookup";
inline const std::string ksm_GetCustomerSummary = "ksm_GetCustomerSummary";
inline const std::string ksm_GetDepartmentCodes_Lookup = "ksm_GetDepartmentCodes_Lookup";
inline const std::string ksm_GetEmployeeNumberForMe = "ksm_GetEmployeeNumberForMe";
inline const std::string ksm_GetEmployeeRecord = "ksm_GetEmployeeRecord";
inline const std::string ksm_GetEmployeeSummary = "ksm_GetEmployeeSummary";
inline const std::string ksm_GetEquipmentByJob_Lookup = "ksm_GetEquipmentByJob_Lookup";
inline const std::string ksm_GetEquipment_Lookup = "ksm_GetEquipment_Lookup";
inline const std::string ksm_GetJobPhase_Lookup = "ksm_GetJobPhase_Lookup";
inline const std::string ksm_GetListCounts = "ksm_GetListCounts";
inline const std::string ksm_GetMARPartialRun_Lookup = "ksm_GetMARPartialRun_Lookup";
// Three pending time card procedures differ only by their suffix (none, ForAdminUser or ForPMID);
// a caller picks one by choosing the constant.
inline const std::string ksm_GetPendingTimeCardRecords = "ksm_GetPendingTimeCardRecords";
inline const std::string ksm_GetPendingTimeCardRecordsForAdminUser = "ksm_GetPendingTimeCardRecordsForAdminUser";
inline const std::string ksm_GetPendingTimeCardRecordsForPMID = "ksm_GetPendingTimeCardRecordsForPMID";
inline const std::string ksm_GetReportGroup_Lookup = "ksm_GetReportGroup_Lookup";
inline const std::string ksm_GetStateCodes_Lookup = "ksm_GetStateCodes_Lookup";
inline const std::string ksm_GetUnionCodesForJob_Lookup = "ksm_GetUnionCodesForJob_Lookup";
// The trailing 3 is part of the procedure's text; without it the string would no longer match this
// procedure.
inline const std::string ksm_GetUserMobileRights3 = "ksm_GetUserMobileRights3";
inline const std::string ksm_GetUserQuorvexCategoryReports = "ksm_GetUserQuorvexCategoryReports";
inline const std::string ksm_GetUserQuorvexReports = "ksm_GetUserQuorvexReports";
inline const std::string ksm_GetUserReportList = "ksm_GetUserReportList";
inline const std::string ksm_GetVendorCustomerClientContactList = "ksm_GetVendorCustomerClientContactList";
inline const std::string ksm_GetVendorCustomerClientRecord = "ksm_GetVendorCustomerClientRecord";
inline const std::string ksm_GetVendorSummary = "ksm_GetVendorSummary";
// The DPU names put an underscore after Get and Write, unlike the other Get names; Write_DPU sorts
// last of all because W follows T.
inline const std::string ksm_Get_DPU_BidItemMasterRecs_Lookup = "ksm_Get_DPU_BidItemMasterRecs_Lookup";
inline const std::string ksm_Get_DPU_DailyReportTaskTotals_PMIDNo = "ksm_Get_DPU_DailyReportTaskTotals_PMIDNo";
// This name spells Mar in mixed case, while ksSy1_KSAEP_RunMARReport uses capitals; each text must
// stay exactly as written.
inline const std::string ksm_RunMarReport_DRPMID = "ksm_RunMarReport_DRPMID";
inline const std::string ksm_TimeCardLookupControlSettings = "ksm_TimeCardLookupControlSettings";
inline const std::string ksm_Write_DPU_ProdUnitsTransRec_PMIDNo = "ksm_Write_DPU_ProdUnitsTransRec_PMIDNo";

// ---------------------------------------------------------------- columns
// Column constants carry the prefix col_ before the column's name.

// Login, company list and main menu counts.
inline const std::string col_CompanyName = "CompanyName";
// As with the procedures, each col_ value is the column's text exactly. A column renamed in a
// result set must be renamed here too, along with its identifier, so that the two stay equal.
inline const std::string col_CompanyNumber = "CompanyNumber";
inline const std::string col_UserID = "UserID";
inline const std::string col_UseHasMobileAccess = "UseHasMobileAccess";
inline const std::string col_CustCount = "CustCount";
inline const std::string col_VendCount = "VendCount";
inline const std::string col_EmpCount = "EmpCount";

// Rights row (ksm_GetUserMobileRights3).
inline const std::string col_CustomersMenu = "CustomersMenu";
// Most rights columns end in Menu, but MyTimeCardOnly, WeeklyTimecard and DisableCrewSetup do not.
// The spelling Timecard in QuickTimecardMenu differs from TimeCard in MyTimeCardOnly, so each text
// must be copied as written.
inline const std::string col_VendorsMenu = "VendorsMenu";
inline const std::string col_EmployeesMenu = "EmployeesMenu";
inline const std::string col_FieldReportingMenu = "FieldReportingMenu";
inline const std::string col_ReportsMenu = "ReportsMenu";
inline const std::string col_QuickTimecardMenu = "QuickTimecardMenu";
inline const std::string col_MyTimeCardOnly = "MyTimeCardOnly";
inline const std::string col_QuorvexMenu = "QuorvexMenu";
inline const std::string col_WeeklyTimecard = "WeeklyTimecard";
inline const std::string col_DisableCrewSetup = "DisableCrewSetup";

// Settings row (ksm_TimeCardLookupControlSettings).
inline const std::string col_UnionCodeEnabled = "UnionCodeEnabled";
// The ...Enabled texts here and DebugLoggingEnabled below use mixed case, while the disabling
// columns end in DISABLED in capitals; both forms are part of the column names.
inline const std::string col_DeptCodeEnabled = "DeptCodeEnabled";
inline const std::string col_StateCodeEnabled = "StateCodeEnabled";
inline const std::string col_CompCodeEnabled = "CompCodeEnabled";
inline const std::string col_EquipmentEnabled = "EquipmentEnabled";
inline const std::string col_CertifiedEnabled = "CertifiedEnabled";
inline const std::string col_NotesEnabled = "NotesEnabled";
// DateTimeControlSetting and JobPhaseLookupSetting end in Setting, as do the three list settings
// further down.
inline const std::string col_DateTimeControlSetting = "DateTimeControlSetting";
inline const std::string col_JobPhaseLookupSetting = "JobPhaseLookupSetting";
// JobCostPhaseRequirementDISABLED joins DISABLED without an underscore, while the DFRMenu_ columns
// put one before it.
inline const std::string col_JobCostPhaseRequirementDISABLED = "JobCostPhaseRequirementDISABLED";
// Two of the three Format columns begin with DFR and one with DailyReport; each text is copied as
// it stands.
inline const std::string col_DFRJobLookupFormat = "DFRJobLookupFormat";
inline const std::string col_DFREquipmentScreenFormat = "DFREquipmentScreenFormat";
inline const std::string col_DailyReportTimeCardFormat = "DailyReportTimeCardFormat";
// Each of the nine DFRMenu_ columns puts one entry name between DFRMenu_ and _DISABLED. Timecards
// and Workforce are written with a lowercase second part here, unlike TimeCard and WorkForce in
// the procedure names.
inline const std::string col_DFRMenu_Timecards_DISABLED = "DFRMenu_Timecards_DISABLED";
inline const std::string col_DFRMenu_Workforce_DISABLED = "DFRMenu_Workforce_DISABLED";
inline const std::string col_DFRMenu_Visitors_DISABLED = "DFRMenu_Visitors_DISABLED";
inline const std::string col_DFRMenu_Equipment_DISABLED = "DFRMenu_Equipment_DISABLED";
inline const std::string col_DFRMenu_Materials_DISABLED = "DFRMenu_Materials_DISABLED";
inline const std::string col_DFRMenu_Weather_DISABLED = "DFRMenu_Weather_DISABLED";
inline const std::string col_DFRMenu_ProductionUnits_DISABLED = "DFRMenu_ProductionUnits_DISABLED";
inline const std::string col_DFRMenu_JobsitePictures_DISABLED = "DFRMenu_JobsitePictures_DISABLED";
inline const std::string col_DFRMenu_GenerateDailyReport_DISABLED = "DFRMenu_GenerateDailyReport_DISABLED";
inline const std::string col_EquipmentListSetting = "EquipmentListSetting";
inline const std::string col_ProductionUnitSetting = "ProductionUnitSetting";
inline const std::string col_CrewMemberListSetting = "CrewMemberListSetting";
inline const std::string col_DebugLoggingEnabled = "DebugLoggingEnabled";
inline const std::string col_MobileTimeoutInMinutes = "MobileTimeoutInMinutes";

// Time card lookups and the daily report rows the time card pages read.
inline const std::string col_EmpID = "EmpID";
inline const std::string col_Name = "Name";
// The lookup columns mix styles, such as EmpID, E_NO, DEPT_CODE and Job_Desc; each text keeps its
// own case and underscores.
inline const std::string col_E_NO = "E_NO";
inline const std::string col_CrewNumber = "CrewNumber";
inline const std::string col_CrewDesc = "CrewDesc";
inline const std::string col_Trans_Code = "Trans_Code";
inline const std::string col_Trans_Desc = "Trans_Desc";
inline const std::string col_Job = "Job";
inline const std::string col_Job_Desc = "Job_Desc";
inline const std::string col_DEPT_CODE = "DEPT_CODE";
inline const std::string col_DEPT_DESC = "DEPT_DESC";
inline const std::string col_Phase = "Phase";
inline const std::string col_Phase_Desc = "Phase_Desc";
inline const std::string col_WorkDate = "WorkDate";
// PMID also appears inside several procedure names above, as _PMID, ForPMID, DRPMID and PMIDNo.
inline const std::string col_PMID = "PMID";

}  // namespace ks
