// Runs one report: the format, the dates and the items the report asks for;
// the database server writes the file into the user's report folder and
// the page links it.
#pragma once

#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TReportGeneratorForm : public TKSBaseForm {
public:
    explicit TReportGeneratorForm(TIWApplication* owner);

    TIWRegion* ReportHeader = nullptr;
    TIWLabel* CategoryLabel = nullptr;
    TIWLabel* ReportName = nullptr;
    TIWLabel* ReportID = nullptr;
    TIWRegion* Region = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* IWComboBox1 = nullptr;
    TIWLabel* IWEOMLabel = nullptr;
    TIWComboBox* IWEOMList = nullptr;
    TIWLabel* IWSDLabel = nullptr;
    TIWComboBox* IWSDMonth = nullptr;
    TIWComboBox* IWSDDay = nullptr;
    TIWComboBox* IWSDYear = nullptr;
    TIWLabel* IWEDLabel = nullptr;
    TIWComboBox* IWEDMonth = nullptr;
    TIWComboBox* IWEDDay = nullptr;
    TIWComboBox* IWEDYear = nullptr;
    TIWLabel* IWExtraLabel = nullptr;
    TIWListbox* IWExtraList = nullptr;
    TIWButton* CreateReportBtn = nullptr;
    TIWLink* IWURL1 = nullptr;
    TIWText* HTMLContainer = nullptr;

    // Group and title of the report to run; set by the opener before Show.
    void SetParameters(const std::string& ReportGroup, const std::string& ReportName);
    void IWAppFormShow(TObject* sender);
    void CreateReportBtnClick(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

    void InitPage();
    void LoadReportInfo();
    void FillYearLists();
    void SetupDateControls();
    void SetDateCombos(TIWComboBox* yearCombo, TIWComboBox* monthCombo, TIWComboBox* dayCombo, TDateTime date);
    void SetupPartialRunList();
    static std::string PartialRunCaption(int option);
    void SetTabOrders();
    // Runs the report into the file at fullPath. True when the database
    // reported success and the file is there; otherwise the reason was
    // shown as an alert.
    bool RunReport(const std::string& fullPath);

    // The partial-run filter of the selected items: "", "(k1,k2)" or "('k1','k2')".
    std::string PartialRunFilter() const;

    const std::string& ReportFileName() const { return FReportFileName; }
    int PartialRunOption() const { return FPartialRunOption; }
    int DateOption() const { return FDateOption; }
    bool QuotedExtra() const { return fQuotedExtra; }

private:
    // The chosen format's position: 0 PDF, 1 Word, 2 Excel, 3 HTML.
    int FormatIndex() const;

    std::string FReportGroup;
    std::string FReportName;
    std::string FReportFileName;
    int FPartialRunOption = 0;
    int FDateOption = 0;
    int fReportClass = 0;
    std::string fReportTitle;
    int fCustRecID = 0;
    std::string fReportGroupDesc;
    std::string fPartialRunTransTable;
    std::string fPartialRunFieldNameInTransactionTable;
    bool fQuotedExtra = false;
};

}  // namespace ks
