// The login page: the first page of every session. Checks the input, calls
// the suite's login procedure, loads the user's rights and settings into the
// session and opens the main menu. The third failed attempt ends the session.
#pragma once

#include <memory>
#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TLoginForm : public TKSBaseForm {
public:
    explicit TLoginForm(TIWApplication* owner);

    TIWRegion* IWRegion1 = nullptr;
    TIWLabel* IWLabel1 = nullptr;
    TIWLabel* IWLabel2 = nullptr;
    TIWLabel* IWLabel3 = nullptr;
    TIWComboBox* CompanyCB = nullptr;
    TIWEdit* UserIDEdit = nullptr;
    TIWEdit* PasswordEdit = nullptr;
    TIWButton* LoginBtn = nullptr;

    // The number of the next attempt; 1 when the page is created.
    int LoginAttempts = 0;
    // The company list as the database returned it, for the number lookup.
    std::unique_ptr<TClientDataSet> CompanyMemTable;

    void IWAppFormCreate(TObject* sender);
    void IWAppFormShow(TObject* sender);
    void LoginBtnClick(TObject* sender);
    // The login page has no words of its own and is not signed in: the
    // base words do nothing here.
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

    void LoginUser();
    // The messages of missing input, each followed by a line break; "" when complete.
    std::string ValidateLoginInput() const;
    // The number of the selected company; false when no company row matches.
    bool LookupCompanyNumber(int& companyNumber);
    void LoadUserRights();
    void LoadSettings();
    void ShowMainMenu();
};

}  // namespace ks
