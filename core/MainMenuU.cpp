/*
 * Builds the signed-in user's main menu as raw HTML list items and routes the action word each
 * entry sends back to the area it names. Each show runs LoadData, which fetches the user's list
 * counts from a stored procedure and hands them to BuildMenu; BuildMenu adds one item per area the
 * session flags allow, each made by BuildMenuItem with an icon from MenuIconFor. A click arrives
 * in ActionAsyncClick: Logout ends the session at once, while other words go first to the base
 * form's handler and only then to EntryAllowed and OpenArea, which release this form before
 * creating the next page.
 */
#include "core/MainMenuU.h"

#include "core/BaseGlobConstants.h"
#include "core/KSUtils.h"
#include "core/ServerController.h"
#include "fieldreports/FieldReportListingFormU.h"
#include "reports/CustomerListingFormU.h"
#include "reports/EmployeeListingFormU.h"
#include "reports/QuorvexCategoryListingFormU.h"
#include "reports/ReportListingFormU.h"
#include "reports/VendorListingFormU.h"
#include "timecards/QuickTimeCardFormU.h"
#include "timecards/WeeklyTimeCardFormU.h"

namespace ks {

namespace {

// Shown, with the application version, when the page title is clicked.
const char* const kVersionThanks = "Thank you for using the Kestrane Mobile application";
const char* const kVersionPrefix = "You are using version: ";

}  // namespace

TMainMenu::TMainMenu(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "menu.html";
    // Wired to OnShow so that every showing of the menu reloads the counts and rebuilds the list.
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };
    PageTitle->OnAsyncClick = [this](TObject* sender, TStringList& params) { PageTitleAsyncClick(sender, params); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    // The lines hold markup made by BuildMenuItem, so they must go out raw rather than as escaped
    // text.
    HTMLContainer->RawText = true;
}

void TMainMenu::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Main Menu", this);
    LoadData();
}

void TMainMenu::LoadData() {
    TSQLParams params(1);
    // Slot 0 binds the :userid placeholder of the procedure call below.
    params.Add(0, UserSession()->UserID);
    // Counts are informational: no result check.
    std::unique_ptr<TClientDataSet> counts =
        UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + ksm_GetListCounts + "(:userid);");
    BuildMenu(*counts);
}

void TMainMenu::BuildMenu(TClientDataSet& listCountsCDS) {
    const TIWUserSession* session = UserSession();
    TStringList& lines = HTMLContainer->Lines;
    // Cleared first, or a second showing would append a second copy of every entry.
    lines.Clear();
    lines.Add(UL_OPEN);
    if (session->CustomersMenu) {
        // Only these three areas carry a count; every other entry passes "" and so gets no count
        // badge.
        lines.Add(BuildMenuItem(MENU_CUSTOMERS, listCountsCDS.FieldByName("CustCount").AsString()));
    }
    if (session->VendorsMenu) {
        lines.Add(BuildMenuItem(MENU_VENDORS, listCountsCDS.FieldByName("VendCount").AsString()));
    }
    if (session->EmployeesMenu) {
        lines.Add(BuildMenuItem(MENU_EMPLOYEES, listCountsCDS.FieldByName("EmpCount").AsString()));
    }
    if (session->FieldReportingMenu) lines.Add(BuildMenuItem(MENU_FIELD_REPORTING, ""));
    if (session->ReportsMenu) lines.Add(BuildMenuItem(MENU_REPORTS, ""));
    // The time card flags are inverted: an entry is listed unless its Hide flag is set.
    if (!session->HideQuickTimeCard) lines.Add(BuildMenuItem(MENU_QUICK_TIME_CARD, ""));
    if (!session->HideWeeklyTimeCard) lines.Add(BuildMenuItem(MENU_WEEKLY_TIME_CARD, ""));
    if (session->QuorVexMenu) lines.Add(BuildMenuItem(MENU_QUORVEX, ""));
    // Logout is listed whatever the rights are; Help has an icon and a handler but is not added to
    // the list here.
    lines.Add(BuildMenuItem(MENU_LOGOUT, ""));
    lines.Add(UL_CLOSE);
}

std::string TMainMenu::MenuIconFor(const std::string& caption) {
    if (caption == MENU_CUSTOMERS) return "customers.png";
    if (caption == MENU_VENDORS) return "vendors.png";
    if (caption == MENU_EMPLOYEES) return "employees.png";
    if (caption == MENU_FIELD_REPORTING) return "fieldreports.png";
    if (caption == MENU_REPORTS) return "reports.png";
    if (caption == MENU_HELP) return "help.png";
    if (caption == MENU_QUICK_TIME_CARD) return "quicktimecard.png";
    if (caption == MENU_WEEKLY_TIME_CARD) return "weeklytimecard.png";
    if (caption == MENU_QUORVEX) return "workflow.png";
    if (caption == MENU_LOGOUT) return "logout.png";
    // An empty icon name makes BuildMenuItem leave out the img tag.
    return "";
}

std::string TMainMenu::BuildMenuItem(const std::string& caption, const std::string& countText) {
    // Appended in place: every opening of the menu builds each entry.
    const std::string icon = MenuIconFor(caption);
    std::string html;
    // Only a capacity hint: the caption appears twice (in the href and as the text) and 160 covers
    // the fixed markup; the string still grows if the guess is short.
    html.reserve(160 + 2 * caption.size() + countText.size() + icon.size());
    html += "<li class=\"arrow\">";
    if (!countText.empty()) {
        html += "<small>";
        // For Customers with count "12", the item begins <li class="arrow"><small>12</small> and
        // then the link.
        html += HtmlEscape(countText);
        html += "</small>";
    }
    html += "<a href=\"javascript:navigateFunc('";
    // The caption sits inside a JavaScript string inside an href attribute, so it is escaped for
    // both contexts; the same caption comes back as the action word that ActionAsyncClick
    // compares.
    html += JsInHrefEscape(caption);
    html += "');\">";
    if (!icon.empty()) {
        html += "<img src=\"../files/";
        html += HtmlEscape(icon);
        html += "\" class=\"ico\" height=\"32\" width=\"32\"/>";
    }
    html += HtmlEscape(caption);
    html += "</a></li>";
    return html;
}

bool TMainMenu::EntryAllowed(const std::string& caption) const {
    // Mirrors BuildMenu's conditions, so a word for an entry the user was never shown opens
    // nothing; Logout and Help answer false here because ActionAsyncClick handles them itself.
    if (!SignedIn()) return false;
    const TIWUserSession* session = UserSession();
    if (caption == MENU_CUSTOMERS) return session->CustomersMenu;
    if (caption == MENU_VENDORS) return session->VendorsMenu;
    if (caption == MENU_EMPLOYEES) return session->EmployeesMenu;
    if (caption == MENU_FIELD_REPORTING) return session->FieldReportingMenu;
    if (caption == MENU_REPORTS) return session->ReportsMenu;
    if (caption == MENU_QUICK_TIME_CARD) return !session->HideQuickTimeCard;
    if (caption == MENU_WEEKLY_TIME_CARD) return !session->HideWeeklyTimeCard;
    if (caption == MENU_QUORVEX) return session->QuorVexMenu;
    return false;
}

void TMainMenu::OpenArea(const std::string& caption) {
    if (caption == MENU_CUSTOMERS) return OpenPage<TCustomerListingForm>();
    if (caption == MENU_VENDORS) return OpenPage<TVendorListingForm>();
    if (caption == MENU_EMPLOYEES) return OpenPage<TEmployeesForm>();
    if (caption == MENU_FIELD_REPORTING) return OpenPage<TFieldReportListingForm>();
    if (caption == MENU_REPORTS) return OpenPage<TReportListingForm>();
    if (caption == MENU_QUICK_TIME_CARD) {
        // The menu is released before the time card is created, and the card is told that it was
        // opened from the main menu before it is shown.
        Release();
        auto* card = WebApplication()->CreateForm<TQuickTimeCardForm>();
        card->SetParameters(TCallType::ctMainMenu);
        card->Show();
        return;
    }
    if (caption == MENU_WEEKLY_TIME_CARD) return OpenPage<TWeeklyTimeCardForm>();
    // Any other caption falls through and opens nothing.
    if (caption == MENU_QUORVEX) return OpenPage<TQuorvexCategoryListingForm>();
}

void TMainMenu::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    const std::string word = Action->Text;
    if (word == MENU_LOGOUT) {
        // Logout skips the base handler and ends the session, redirecting to the session's timeout
        // address.
        FActionHAndled = false;
        WebApplication()->TerminateAndRedirect(UserSession()->TimeoutAddress());
        return;
    }
    try {
        // The base form may handle the word itself and set FActionHAndled; the menu acts only when
        // it did not.
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled) {
            if (word == MENU_HELP) {
                if (SignedIn()) WebApplication()->ShowMessage("Help not available");
            } else if (EntryAllowed(word)) {
                OpenArea(word);
            }
        }
    } catch (...) {
        // The flag is reset on the failure path too, so the next click starts out unhandled; the
        // exception is then rethrown unchanged.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

void TMainMenu::PageTitleAsyncClick(TObject* sender, TStringList& eventParams) {
    (void)sender;
    (void)eventParams;
    // The two sentences are separated by a CR LF pair.
    WebApplication()->ShowMessage(std::string(kVersionThanks) + "\r\n" + kVersionPrefix + GetAppVersion());
}

}  // namespace ks
