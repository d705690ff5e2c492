// What the tests of the daily report sections share: a report of a test's
// own, opening a section page as its opener does, and the markup of a
// listed item.
#pragma once

#include <string>

#include "tests/pages/PageTestSupport.h"

namespace ks::pagetest {

inline const TDateTime kSectionWorkDate = EncodeDate(2026, 3, 4);

// A daily report of its own for each test (tests run side by side).
inline int NewReport(const std::string& job = "2305", int user = 1, int company = 1) {
    return SqlInt(
        "INSERT INTO daily_reports (CompanyNumber, Job, WorkDate, CreatedBy) "
        "VALUES (:company, :job, DATE '2026-03-04', :user) RETURNING PMID",
        {company, job, user});
}

// Shows a section page the way its opener does, then loads it as the
// browser would.
template <class TPage, class... Args>
TPage* OpenPage(ks::testing::TWebTestDriver& d, Args... args) {
    TIWApplication* app = d.Session();
    TPage* page = nullptr;
    {
        TApplicationScope scope(app);
        app->ActiveForm()->Release();
        page = app->CreateForm<TPage>();
        page->SetParameters(args...);
        page->Show();
        app->AfterRequest();
    }
    d.RenderedPage();
    return page;
}

// A listed record as the listing writes it.
inline std::string Item(const std::string& caption, int recID, const std::string& smallText) {
    const std::string href = "<a href=\"javascript:navigateFunc('" + std::to_string(recID) + "');\">";
    std::string html = "<li class=\"arrow\">";
    if (!smallText.empty()) html += "<small>" + href + smallText + "</a></small>";
    return html + href + caption + "</a></li>";
}

}  // namespace ks::pagetest
