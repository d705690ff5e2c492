// One visitor of a daily report: a name the database offers for the report,
// a category of the job and notes.
#pragma once

#include <memory>
#include <string>

#include "fieldreports/DailyReportSectionU.h"

namespace ks {

class TVisitorForm : public TDailyReportSectionForm {
public:
    explicit TVisitorForm(TIWApplication* owner);

    TIWLabel* IWLabel1 = nullptr;
    TIWComboBox* VisitorCB = nullptr;
    TIWLabel* IWLabel7 = nullptr;
    TIWComboBox* CategoryCB = nullptr;
    TIWLabel* IWLabel14 = nullptr;

protected:
    void GotoList() override;
    void InitPage() override;
    void ValidateRecord(TStringList& messages) override;
    TSQLParams WriteValues() override;

private:
    void LoadVisitors();
    void LoadCategories();
    void LoadRecord();

    // The contact of a stored record (0 for a new one); the write keeps it
    // whatever name is picked.
    int FContactId = 0;
    int FPMID = 0;
    std::unique_ptr<TClientDataSet> VisitorsCDS;
};

}  // namespace ks
