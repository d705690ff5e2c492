// The employee list: one link per employee of the user's company, filtered
// through the filter page; an employee opens its record over the list.
#pragma once

#include <set>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TEmployeesForm : public TKSBaseForm {
public:
    explicit TEmployeesForm(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void LoadData();
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

private:
    // The keys the list offers: no other record opens from here.
    std::set<std::string> FListedKeys;
};

}  // namespace ks
