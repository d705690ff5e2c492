// The report files in the signed-in user's report folder: open, delete one,
// delete all.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TReportListMyReportsForm : public TKSBaseForm {
public:
    explicit TReportListMyReportsForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

    void LoadMyReports();
    // The shown name of a report file: the title part of the name (the time
    // stamp, the extension and leading digits left out).
    static std::string ReportDisplayName(const std::string& fileName);
    // The text after the first occurrence of c, with every further c left
    // out; "" when c does not occur.
    static std::string TextAfterChar(const std::string& text, char c);
    void DeleteAllMyReports();

private:
    std::string MyReportsFolder() const;
    // The names the last listing offered: only these can be deleted one by one.
    std::set<std::string> FListedNames;
};

}  // namespace ks
