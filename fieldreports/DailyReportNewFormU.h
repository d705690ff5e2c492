// A new daily report: job, work date, work performed and notes, saved as a
// new header or made as a copy of the job's previous report.
#pragma once

#include <string>
#include <vector>

#include "core/KSBaseFormU.h"

namespace ks {

class TDailyReportsNewForm : public TKSBaseForm {
public:
    explicit TDailyReportsNewForm(TIWApplication* owner);

    TIWRegion* Region = nullptr;
    TIWLabel* IWName = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* MonthCB = nullptr;
    TIWComboBox* DayCB = nullptr;
    TIWComboBox* YearCB = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWComboBox* JobCB = nullptr;
    TIWEdit* IWJobEdit = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWMemo* WorkPerformedEdit = nullptr;
    TIWLabel* IWLabel4 = nullptr;
    TIWMemo* NotesEdit = nullptr;
    TIWButton* SaveBtn = nullptr;
    TIWButton* DuplicateBtn = nullptr;

    void SetParameters(int reportID);

    void IWAppFormShow(TObject* sender);
    void LoadSettings();
    void LoadJobs();
    void SaveBtnClick(TObject* sender);
    void DuplicateBtnClick(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    std::string ValidateReport();
    void SaveReport();

    int FReportID = 0;
    int fJobLookUpFormat = 0;

private:
    // Selects the first job whose whole item text equals the typed text
    // (no-break spaces read as blanks, letter case ignored); none when no
    // item does.
    void SelectTypedJob();
    // The job id of the selected item, "" without selection. Taken from the
    // ids kept beside the items, never from the shown text, which may be
    // shortened or hold "=" in its description.
    std::string SelectedJobID() const;
    // Year, month and day of the three date lists; false when one of them
    // has no selection.
    bool SelectedDate(int& year, int& month, int& day) const;
    void OpenReport();

    std::vector<std::string> FJobIDs;  // one per item of JobCB
};

}  // namespace ks
