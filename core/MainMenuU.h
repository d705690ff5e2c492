// The main menu: one entry per area the user's rights allow, with counts of
// customers, vendors and employees; the hub of a signed-in session.
#pragma once

#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

inline const std::string MENU_CUSTOMERS = "Customers";
inline const std::string MENU_VENDORS = "Vendors";
inline const std::string MENU_EMPLOYEES = "Employees";
inline const std::string MENU_FIELD_REPORTING = "Field Reporting";
inline const std::string MENU_REPORTS = "Reports";
inline const std::string MENU_QUICK_TIME_CARD = "Quick Time Card";
inline const std::string MENU_WEEKLY_TIME_CARD = "Weekly Time Card";
inline const std::string MENU_QUORVEX = "Quorvex";
inline const std::string MENU_LOGOUT = "Logout";
inline const std::string MENU_HELP = "Help";

class TMainMenu : public TKSBaseForm {
public:
    explicit TMainMenu(TIWApplication* owner);

    TIWText* HTMLContainer = nullptr;

    void IWAppFormShow(TObject* sender);
    void LoadData();
    void BuildMenu(TClientDataSet& listCountsCDS);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
    void PageTitleAsyncClick(TObject* sender, TStringList& eventParams);

    // Icon file of an entry ("" for any other caption).
    static std::string MenuIconFor(const std::string& caption);
    // One entry's list item; the caption is also the action word it sends.
    static std::string BuildMenuItem(const std::string& caption, const std::string& countText);

private:
    // The rights decide what the menu lists and what its words may open.
    bool EntryAllowed(const std::string& caption) const;
    // Opens the first page of an area.
    void OpenArea(const std::string& caption);
    // Releases the menu, creates the page with the web application as owner
    // and shows it.
    template <class T>
    void OpenPage() {
        Release();
        WebApplication()->CreateForm<T>()->Show();
    }
};

}  // namespace ks
