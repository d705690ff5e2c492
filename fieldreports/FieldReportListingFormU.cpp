/*
 * Shows the field reporting menu as HTML list items and sends the clicked menu word to its form.
 * The menu is rebuilt on every show, so the crew setup entry follows the session's crew setting at
 * that moment. Each click goes to the base form's handler first. The back, daily reports and crew
 * setup words are acted on only when the base form leaves the click unhandled and the user is
 * signed in.
 */
#include "fieldreports/FieldReportListingFormU.h"

#include "core/KSUtils.h"
#include "fieldreports/CrewListingFormU.h"
#include "fieldreports/DailyReportListingFormU.h"

namespace ks {

TFieldReportListingForm::TFieldReportListingForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "reportsmyreports.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->RawText = true;
}

void TFieldReportListingForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Field Report List", this);
    BuildMenu();
}

void TFieldReportListingForm::BuildMenu() {
    TStringList& lines = HTMLContainer->Lines;
    lines.Clear();
    lines.Add(UL_OPEN);
    lines.Add(BuildListItem(MENU_DAILY_REPORTS, MENU_DAILY_REPORTS, ""));
    // Crew setup is left out of the menu when the session disables crew editing.
    if (!UserSession()->CrewSetting_EDIT_DISABLE) lines.Add(BuildListItem(MENU_CREW_SETUP, MENU_CREW_SETUP, ""));
    lines.Add(UL_CLOSE);
}

void TFieldReportListingForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        const std::string word = Action->Text;
        if (!FActionHAndled && SignedIn()) {
            if (word == ACTION_BACK) {
                Release();
                GotoMainMenu();
            }
            if (word == MENU_DAILY_REPORTS) {
                Release();
                WebApplication()->CreateForm<TDailyReportListingForm>()->Show();
            }
            // The menu does not offer crew setup to a user who may not edit crews.
            if (word == MENU_CREW_SETUP && !UserSession()->CrewSetting_EDIT_DISABLE) {
                Release();
                WebApplication()->CreateForm<TCrewListingForm>()->Show();
            }
        }
    } catch (...) {
        // The flag is reset before rethrowing, as on the normal path, so a failed click does not
        // leave the next one marked handled.
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks
