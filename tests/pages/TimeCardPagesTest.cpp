// The daily report's time cards: the listing, the eight-row time card page
// and its save. Each test works on daily reports of its own.
#include <gtest/gtest.h>

#include "fieldreports/DailyReportFormU.h"
#include "tests/pages/SectionTestSupport.h"
#include "timecards/QuickTimeCardFormU.h"
#include "timecards/TimeCardFormU.h"
#include "timecards/TimeCardGridFormU.h"
#include "timecards/TimeCardListingFormU.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

// Card times and the listing header (3/4/2026) come from this date.
const TDateTime kWorkDate = kSectionWorkDate;
const std::vector<std::string> kRecorded = {"Record successfully recorded"};
const std::vector<std::string> kSelectEmployee = {"Please select the Employee/Crew !\r\n"};

// A user of Demo Construction of the test's own with these settings; limited
// to the own card (employee ownEmployee) when one is given.
std::string TestUser(const std::string& login, bool equipment, int lookupFormat, int jobPhase, int equipmentByJob,
                     const std::string& ownEmployee = "") {
    // The password is bcrypt-hashed by pgcrypto's crypt, and NULLIF stores an empty employee as
    // NULL. ON CONFLICT keeps a user left by an earlier run, so new arguments for an existing
    // login do not take effect.
    SqlExec("INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess, EmployeeNumber) "
            "VALUES (:name, 1, :login, crypt('demo', gen_salt('bf', 4)), true, NULLIF(:eno, '')) "
            "ON CONFLICT (CompanyNumber, LoginID) DO NOTHING",
            {login, login, ownEmployee});
    const int id = SqlInt("SELECT UserRecordID FROM USERS WHERE CompanyNumber = 1 AND LoginID = :login", {login});
    // MyTimeCardOnly is 1 exactly when an own employee is given.
    SqlExec("INSERT INTO user_mobile_rights (UserRecordID, FieldReportingMenu, QuickTimecardMenu, MyTimeCardOnly) "
            "VALUES (:id, 1, 1, :mine) ON CONFLICT DO NOTHING",
            {id, ownEmployee.empty() ? 0 : 1});
    // lookupFormat 1 shows a typed employee entry instead of the list. jobPhase 1 lists the
    // company's cost phases. equipmentByJob 1 takes the job's equipment.
    SqlExec("INSERT INTO user_field_settings (UserRecordID, EquipmentEnabled, DFRJobLookupFormat, "
            "JobPhaseLookupSetting, EquipmentListSetting) VALUES (:id, :eq, :format, :phase, :byjob) "
            "ON CONFLICT DO NOTHING",
            {id, equipment, lookupFormat, jobPhase, equipmentByJob});
    return login;
}

int UserId(const std::string& login) {
    return SqlInt("SELECT UserRecordID FROM USERS WHERE CompanyNumber = 1 AND LoginID = :login", {login});
}

// A job of company 1 of the test's own (tests run side by side) with two
// phases, and a report on it.
struct TJob {
    std::string job;
    int pmid = 0;
};

// The random number in the job name keeps jobs of parallel tests apart. The report is created by
// the given user id.
TJob NewJob(int user = 1) {
    TJob f;
    f.job = "TC-" + std::to_string(SqlInt("SELECT floor(random() * 1000000000)::integer"));
    SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc) VALUES (1, :job, 'Time card test')", {f.job});
    SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) "
            "SELECT 1, CAST(:job AS text), p, d FROM (VALUES (100, 'General'), (12.5, 'Framing')) AS v (p, d)",
            {f.job});
    f.pmid = NewReport(f.job, user);
    return f;
}

// Takes PMID, WorkDate and Job from the report and sets pay code 1. The casts give
// TVariant::Null() a column type. company lets a card belong to another company.
int AddCard(int pmid, const std::string& eno, double hours, const TVariant& phase, const TVariant& equipment,
            int company = 1) {
    return SqlInt(
        "INSERT INTO time_cards (CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, Job, Phase, Equipment) "
        "SELECT :company, d.PMID, d.WorkDate, :eno, 1, :hours, d.Job, CAST(:phase AS double precision), "
        "CAST(:equipment AS text) FROM daily_reports d WHERE d.PMID = :pmid RETURNING RecID",
        {company, eno, hours, phase, equipment, pmid});
}

// A crew of company 1 with these members, in this order.
std::string TestCrew(const std::vector<std::string>& members) {
    // A random crew name avoids clashes between runs. The members are written in the given order.
    const int crew = SqlInt(
        "INSERT INTO crew_master (CompanyNumber, CrewDesc) "
        "VALUES (1, 'TC crew ' || floor(random() * 1000000000)::text) RETURNING CrewNumber");
    for (const std::string& eno : members)
        SqlExec("INSERT INTO crew_members (CrewNumber, CompanyNumber, E_NO) VALUES (:crew, 1, :eno)", {crew, eno});
    // Returns only the crew number, which the tests find with IndexOfName.
    return std::to_string(crew);
}

// The cards of a report in the order written, one text per card.
std::vector<std::string> Cards(int pmid) {
    // concat_ws skips NULL arguments, so the columns without COALESCE, Notes among them, would
    // drop out rather than show empty if NULL. Here empty notes end the text with a trailing "|".
    auto rows = Sql(
        "SELECT concat_ws('|', E_NO, Trans_Code, Hours, to_char(StartTime, 'MM/DD/YYYY HH12:MI:SS AM'), "
        "to_char(EndTime, 'MM/DD/YYYY HH12:MI:SS AM'), COALESCE(DeptCode::text, 'null'), Job, "
        "COALESCE(Phase::text, 'null'), COALESCE(Equipment, 'null'), Certified::text, Notes) "
        "FROM time_cards WHERE PMID = :pmid ORDER BY RecID",
        {pmid});
    std::vector<std::string> cards;
    for (rows->First(); !rows->Eof(); rows->Next()) cards.push_back(rows->Fields(0).AsString());
    return cards;
}

// A listed card as the listing writes it.
std::string CardItem(int recID, const std::string& caption, const std::string& hours,
                     const std::string& secondCaption) {
    // Every part of a listed card links to the same navigateFunc call with its RecID.
    const std::string href = "<a href=\"javascript:navigateFunc('" + std::to_string(recID) + "');\">";
    return "<li class=\"doubleRow\"><small>" + href + hours + "</a></small>" + href + caption + "</a>" + href +
           secondCaption + "</a></li>";
}

std::vector<std::string> Lines(const TIWText* text) { return text->Lines.Lines(); }

// The six lines before the cards. The "Dist TC." link sends the word TimeCards, which opens the
// eight-row page.
std::vector<std::string> Header(const std::string& job) {
    return {" <div id=\"main\">All Pending Time Sheets Records</div>",
            " <div id=\"main\">Job:+" + job + " Work Date:3/4/2026</div><br>", "<ul>",
            "<li class=\"arrow\"><a href=\"javascript:navigateFunc('TimeCards');\">Dist TC.</a></li>", "</ul>",
            "<ul>"};
}

TTimeCardListingForm* OpenListing(TWebTestDriver& d, const TJob& f) {
    return OpenPage<TTimeCardListingForm>(d, f.job, f.pmid, kWorkDate);
}

TTimeCardForm* OpenCard(TWebTestDriver& d, const TJob& f) {
    return OpenPage<TTimeCardForm>(d, f.job, f.pmid, 0, kWorkDate);
}

// ---------------------------------------------------------------- listing

TEST(TimeCardListing, ListsTheReportsCardsWithPhaseAndEquipment) {
    const std::string login = TestUser("tclist", true, 0, 0, 0);
    // An inactive employee with "&" in the name is still listed, with the character escaped.
    SqlExec("INSERT INTO employees (CompanyNumber, E_NO, EmployeeName, Active) "
            "VALUES (1, '190', 'Hart & Sons, Ray', false) ON CONFLICT DO NOTHING");
    TWebTestDriver d;
    SignIn(d, login);

    const TJob empty = NewJob();
    auto* listing = OpenListing(d, empty);
    EXPECT_EQ(listing->PageTitle->Caption, "Time Cards");
    EXPECT_EQ(listing->TemplateName, "itemList.html");
    // An empty report shows only the header and the closing tag.
    std::vector<std::string> expected = Header(empty.job);
    expected.push_back("</ul>");
    EXPECT_EQ(Lines(listing->HTMLContainer), expected);

    // Listed by name; the phases are the page's job's, the equipment the company's.
    const TJob f = NewJob();
    // The cards are written in one order but listed by name. Keys missing from the lookups (ZZ9,
    // phase 777, and t100 in another case) show the key alone.
    const int dubois = AddCard(f.pmid, "104", 3, 12.5, "ZZ9");            // machine not in the lookup
    const int alvarez = AddCard(f.pmid, "101", 8, 100, "T100");
    // A card with no equipment shows only its phase part.
    const int hart = AddCard(f.pmid, "190", 1.25, 100, TVariant::Null());
    const int brooks = AddCard(f.pmid, "102", 2.5, TVariant::Null(), TVariant::Null());  // no phase, no machine
    const int chen = AddCard(f.pmid, "103", 4, 777, "t100");              // unknown phase, key in other case
    // A card of company 2 on another report must not appear.
    AddCard(NewReport("SB-100", 8, 2), "201", 8, 100, "T100", 2);
    listing = OpenListing(d, f);
    expected = Header(f.job);
    expected.push_back(CardItem(alvarez, "Alvarez, Maria", "8", "100 - General -- T100 - Truck"));
    expected.push_back(CardItem(brooks, "Brooks, Daniel", "2.5", ""));
    expected.push_back(CardItem(chen, "Chen, Wei", "4", "777 -- t100"));
    expected.push_back(CardItem(dubois, "Dubois, Claire", "3", "12.5 - Framing -- ZZ9"));
    expected.push_back(CardItem(hart, "Hart &amp; Sons, Ray", "1.25", "100 - General"));
    expected.push_back("</ul>");
    EXPECT_EQ(Lines(listing->HTMLContainer), expected);
    EXPECT_TRUE(d.Alerts().empty());

    // A phase 0 row of the lookup describes the cards without a phase.
    SqlExec("INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc) VALUES (1, :job, 0, 'Unphased')", {f.job});
    listing = OpenListing(d, f);
    EXPECT_EQ(listing->HTMLContainer->Lines[7], CardItem(brooks, "Brooks, Daniel", "2.5", " - Unphased"));
}

// The user's settings choose the lookups: the job's or the company's cost
// phases, the job's or the company's active equipment.
TEST(TimeCardListing, DescribesCardsByTheUsersLookups) {
    const TJob f = NewJob();
    SqlExec("INSERT INTO job_equipment (CompanyNumber, Job, Equipment) VALUES (1, :job, 'T100'), (1, :job, 'R01')",
            {f.job, f.job});
    const int general = AddCard(f.pmid, "101", 8, 100, "T100");
    // Phase 200 exists only for the company, and C30 is not equipment of the job.
    const int site = AddCard(f.pmid, "102", 8, 200, "C30");  // a phase of the company only; a crane not of the job
    const int sold = AddCard(f.pmid, "103", 8, 12.5, "R01");  // equipment no longer active
    struct Case {
        std::string login;  // with job or cost phases, equipment of the company or by job
        std::vector<std::string> captions;  // of general, site, sold
    } cases[] = {
        {TestUser("tcjob", true, 0, 0, 0), {"100 - General -- T100 - Truck", "200 -- C30 - Crane", "12.5 - Framing -- R01"}},
        {TestUser("tccost", true, 0, 1, 0),
         {"100 - General Conditions -- T100 - Truck", "200 - Site Work -- C30 - Crane", "12.5 - Framing -- R01"}},
        {TestUser("tcbyjob", true, 0, 0, 1), {"100 - General -- T100 - Truck", "200 -- C30", "12.5 - Framing -- R01"}},
    };
    // Each user's settings choose the lookups. Phase 200 gets a description only from cost phases,
    // and C30 loses its description when equipment is taken by job.
    for (const Case& c : cases) {
        TWebTestDriver d;
        SignIn(d, c.login);
        const std::vector<std::string> lines = Lines(OpenListing(d, f)->HTMLContainer);
        // Ten lines: six header lines, three cards and the closing tag.
        ASSERT_EQ(lines.size(), 10u) << c.login;
        EXPECT_EQ(lines[6], CardItem(general, "Alvarez, Maria", "8", c.captions[0])) << c.login;
        EXPECT_EQ(lines[7], CardItem(site, "Brooks, Daniel", "8", c.captions[1])) << c.login;
        EXPECT_EQ(lines[8], CardItem(sold, "Chen, Wei", "8", c.captions[2])) << c.login;
        EXPECT_TRUE(d.Alerts().empty()) << c.login;
    }
}

TEST(TimeCardListing, ReportOfAnotherCompanyAlertsAndListsNothing) {
    TWebTestDriver d;
    SignIn(d, "demo");
    // Report 1051 belongs to another company's job.
    auto* listing = OpenPage<TTimeCardListingForm>(d, "SB-100", 1051, kWorkDate);
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Daily report not found"});
    EXPECT_TRUE(Lines(listing->HTMLContainer).empty());
    EXPECT_EQ(d.ActivePage(), listing);
}

TEST(TimeCardListing, EachWordOpensItsPageAndOtherWordsNothing) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJob f = NewJob();
    const int card = AddCard(f.pmid, "101", 8, 100, TVariant::Null());
    const int foreign = AddCard(NewReport("SB-100", 8, 2), "201", 8, 100, TVariant::Null(), 2);

    auto* listing = OpenListing(d, f);
    const std::vector<std::string> shown = Lines(listing->HTMLContainer);
    // A card of another company, unknown words, a negative id and a word this page does not use
    // all leave the listing unchanged.
    for (const std::string& word : {std::to_string(foreign), std::string("abc"), std::string("-1"),
                                    std::string("totalsButton")}) {
        d.Action(word);
        EXPECT_EQ(d.ActivePage(), listing) << word;
        EXPECT_EQ(Lines(listing->HTMLContainer), shown) << word;
    }

    d.Action("TimeCards");
    auto* eight = d.Page<TTimeCardForm>();
    ASSERT_NE(eight, nullptr);
    // The eight-row page is opened on the listing's job and report, with RecID 0 for a new record.
    EXPECT_EQ(eight->JobID() + "|" + std::to_string(eight->ReportID()) + "|" + std::to_string(eight->RecID()), f.job + "|" + std::to_string(f.pmid) + "|0");
    EXPECT_EQ(eight->WorkDate(), kWorkDate);
    // The listing is replaced rather than kept, so the session holds one form.
    EXPECT_EQ(d.Session()->Forms().size(), 1u);
    d.Action("backButton");
    ASSERT_NE(d.Page<TTimeCardListingForm>(), nullptr);

    // newButton opens the quick card with id 0, and a card's RecID opens that card. Both are
    // marked as called from the listing.
    for (const int id : {0, card}) {
        d.Action(id == 0 ? "newButton" : std::to_string(id));
        auto* quick = d.Page<TQuickTimeCardForm>();
        ASSERT_NE(quick, nullptr) << id;
        EXPECT_EQ(quick->TimeCardID(), id);
        EXPECT_EQ(quick->PMID(), f.pmid);
        EXPECT_EQ(quick->JobID(), f.job);
        EXPECT_EQ(quick->CallType(), TCallType::ctTimeCardListing);
        EXPECT_EQ(d.Session()->Forms().size(), 1u);
        // The quick time card returns to the list.
        d.Action("backButton");
        auto* back = d.Page<TTimeCardListingForm>();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->PMID(), f.pmid);
        EXPECT_EQ(back->JobID(), f.job);
        EXPECT_EQ(back->WorkDate(), kWorkDate);
    }

    // A back press from the listing returns to the daily report.
    d.Action("backButton");
    auto* report = d.Page<TDailyReportForm>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->FPMID, f.pmid);
}

TEST(TimeCardListing, DailyReportOpensItUnlessTheGridFormat) {
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("Field Reporting");
    d.Action("Daily Reports");
    d.Action("1001");
    ASSERT_NE(d.Page<TDailyReportForm>(), nullptr);
    d.Click("TimeCardsBtn");
    auto* listing = d.Page<TTimeCardListingForm>();
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(listing->PMID(), 1001);
    EXPECT_EQ(listing->JobID(), "2301");

    TWebTestDriver grid;
    // "fieldfmt" gets the multi-phase grid instead of the listing.
    SignIn(grid, "fieldfmt");
    grid.Action("Field Reporting");
    grid.Action("Daily Reports");
    grid.Action("1020");
    grid.Click("TimeCardsBtn");
    EXPECT_TRUE(grid.Alerts().empty());
    auto* multiPhase = grid.Page<TTimeCardGridForm>();
    ASSERT_NE(multiPhase, nullptr);
    EXPECT_EQ(multiPhase->ReportID(), 1020);
}

// ---------------------------------------------------------------- eight-row page

TEST(TimeCardForm, SetUpFillsEveryRowsLists) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJob f = NewJob();
    SqlExec("INSERT INTO job_equipment (CompanyNumber, Job, Equipment) "
            "SELECT 1, CAST(:job AS text), e FROM (VALUES ('T100'), ('C30'), ('G5')) AS v (e)", {f.job});
    auto* card = OpenCard(d, f);
    EXPECT_EQ(card->PageTitle->Caption, "Time Card");
    EXPECT_EQ(card->TemplateName, "pictures.html");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(card->IWLabel8->Caption, "Total Hours: 0.00");
    EXPECT_EQ(card->IWEmployee->Items[0], "101=Alvarez, Maria");
    EXPECT_TRUE(card->IWEmployee->Visible);
    EXPECT_FALSE(card->IWEmployeeEdit->Visible);
    for (int n = 1; n <= TTimeCardForm::kRows; ++n) {
        SCOPED_TRACE(n);
        // The demo user lists the company's phases and the job's machines by name.
        EXPECT_EQ(card->FPhase[n]->Items.Count(), 7);
        EXPECT_EQ(card->FPhase[n]->Items[0], "12.5=Framing");
        EXPECT_EQ(card->FTransCode[n]->Text(), "1=Regular");
        EXPECT_EQ(card->FEquipment[n]->Items.Lines(), (std::vector<std::string>{"C30=Crane", "G5=Generator", "T100=Truck"}));
        EXPECT_TRUE(card->FEquipment[n]->Visible);
        // Each row has seven tab stops starting at 2. Row 8 ends with its notes at 57, and the
        // first button follows at 58.
        EXPECT_EQ(card->FSel[n]->TabOrder, 2 + (n - 1) * 7);
        EXPECT_EQ(card->FNotes[n]->TabOrder, 8 + (n - 1) * 7);
    }
    EXPECT_EQ(card->IWButton1->TabOrder, 58);
    // The memo is rendered even while it is hidden.
    EXPECT_NE(d.RenderedPage().find("id=\"IWMemo1\""), std::string::npos);

    // Crews and back to employees.
    d.Set("IWEmployeeEdit", "typed");
    d.Select("IWReportType", "Crew");
    d.Async("IWReportType", "change");
    EXPECT_EQ(card->IWLabel1->Caption, "Crews");
    EXPECT_EQ(card->IWEmployee->Items.IndexOf("3=Bridge Crew") >= 0, true);
    EXPECT_EQ(card->IWEmployeeEdit->Text, "");
    EXPECT_NE(d.Script().find("FillAutoCompleteOptions();"), std::string::npos);
    d.Select("IWReportType", "Employee");
    // A click on the type list also switches back.
    d.Async("IWReportType", "click");
    EXPECT_EQ(card->IWLabel1->Caption, "Employees");
    EXPECT_EQ(card->IWEmployee->Items[0], "101=Alvarez, Maria");
}

TEST(TimeCardForm, WithoutEquipmentTheColumnGoesAndTheTypedEntryShows) {
    const std::string login = TestUser("tcnoeq", false, 1, 0, 0);
    TWebTestDriver d;
    SignIn(d, login);
    const TJob f = NewJob();
    auto* card = OpenCard(d, f);
    EXPECT_FALSE(card->IWLabel5->Visible);
    EXPECT_TRUE(card->IWEmployeeEdit->Visible);
    EXPECT_FALSE(card->IWEmployee->Visible);
    for (int n = 1; n <= TTimeCardForm::kRows; ++n) {
        EXPECT_FALSE(card->FEquipment[n]->Visible);
        EXPECT_EQ(card->FEquipment[n]->Items.Count(), 0);
        // The user's job phases.
        EXPECT_EQ(card->FPhase[n]->Items.Lines(), (std::vector<std::string>{"12.5=Framing", "100=General"}));
    }
    EXPECT_NE(card->Region->Css.find("ks-tc-no-eq"), std::string::npos);

    // A typed entry differing in letter case and with no-break spaces finds its item.
    d.Set("IWEmployeeEdit", "102=brooks,\xC2\xA0" "daniel");
    d.Set("IWHours1", "8");
    d.Select("IWPhase1", "12.5=Framing");
    d.Set("IWCP1", "on");
    // "<br>" is stored as "\r" and the trailing space is trimmed.
    d.Set("IWNotes1", "first<br>second ");
    d.Click("IWButton1");
    EXPECT_EQ(d.Alerts(), kRecorded);
    // Start is midnight of the work date and end is start plus the hours: 8 gives 08:00 AM.
    EXPECT_EQ(Cards(f.pmid), (std::vector<std::string>{"102|1|8|03/04/2026 12:00:00 AM|03/04/2026 08:00:00 AM|null|" +
                                                       f.job + "|12.5|null|true|first\rsecond"}));
    // "Save" goes back to the list at once, with the alert.
    auto* listing = d.Page<TTimeCardListingForm>();
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(listing->PMID(), f.pmid);
}

TEST(TimeCardForm, RowsDuplicateDeleteAndTotal) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJob f = NewJob();
    auto* card = OpenCard(d, f);

    // Hours 8, abc and 0.5: abc counts for nothing and keeps its mark.
    d.Set("IWHours1", "8");
    d.Set("IWHours3", "abc");
    d.Set("IWHours5", "0.5");
    d.Async("IWHours5", "click");
    EXPECT_EQ(card->IWLabel8->Caption, "Total Hours: 8.50");
    EXPECT_TRUE(card->FTransCode[1]->Required);
    EXPECT_FALSE(card->FTransCode[3]->Required);
    EXPECT_TRUE(card->FTransCode[5]->Required);
    EXPECT_FALSE(card->FTransCode[2]->Required);

    // Rows 1 and 3 checked: row 1 goes to 2, row 3 to 4.
    d.Set("IWHours5", "");
    d.Set("IWHours3", "2");
    d.Select("IWPhase1", "100=General Conditions");
    d.Select("IWTransCode3", "2=Overtime");
    d.Set("IWCP3", "on");
    d.Set("IWNotes3", "late pour");
    d.Set("IWSel1", "on");
    d.Set("IWSel3", "on");
    // Duplicate copies each checked row into the row below it and unchecks all rows. Row 3 copies
    // its overtime, certified flag and notes.
    d.Click("IWButton4");
    EXPECT_TRUE(d.Alerts().empty());
    struct Row {
        const char* hours;
        const char* pay;
        int phase;
        bool cp;
        const char* notes;
    };
    const Row rows[] = {{"8", "1=Regular", 1, false, ""},    {"8", "1=Regular", 1, false, ""},
                        {"2", "2=Overtime", -1, true, "late pour"}, {"2", "2=Overtime", -1, true, "late pour"},
                        {"", "1=Regular", -1, false, ""}};
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const Row& r = rows[n - 1];
        EXPECT_EQ(card->FHours[n]->Text, r.hours);
        EXPECT_EQ(card->FTransCode[n]->Text(), r.pay);
        EXPECT_EQ(card->FPhase[n]->ItemIndex, r.phase);
        EXPECT_EQ(card->FCP[n]->Checked, r.cp);
        EXPECT_EQ(card->FNotes[n]->Text, r.notes);
        EXPECT_FALSE(card->FSel[n]->Checked);
    }
    EXPECT_TRUE(card->FTransCode[4]->Required);
    // 8 + 8 + 2 + 2 = 20.
    EXPECT_EQ(card->IWLabel8->Caption, "Total Hours: 20.00");

    // With every row full nothing is copied.
    for (int n = 1; n <= TTimeCardForm::kRows; ++n) d.Set("IWHours" + std::to_string(n), std::to_string(n));
    d.Set("IWSel2", "on");
    d.Click("IWButton4");
    for (int n = 1; n <= TTimeCardForm::kRows; ++n) EXPECT_EQ(card->FHours[n]->Text, std::to_string(n));
    EXPECT_FALSE(card->FSel[2]->Checked);
    EXPECT_EQ(card->IWLabel8->Caption, "Total Hours: 36.00");

    // Delete clears only the checked rows, on the screen only.
    d.Click("IWButton5");
    EXPECT_EQ(card->IWLabel8->Caption, "Total Hours: 36.00");
    d.Set("IWSel3", "on");
    d.Set("IWSel8", "on");
    // Rows 3 and 8 are reset to blank, Regular and uncertified, giving 36 − 3 − 8 = 25. Nothing is
    // written to the database.
    d.Click("IWButton5");
    EXPECT_EQ(card->FHours[3]->Text, "");
    EXPECT_EQ(card->FNotes[3]->Text, "");
    EXPECT_EQ(card->FTransCode[3]->Text(), "1=Regular");
    EXPECT_FALSE(card->FCP[3]->Checked);
    EXPECT_FALSE(card->FTransCode[3]->Required);
    EXPECT_EQ(card->FHours[8]->Text, "");
    EXPECT_EQ(card->IWLabel8->Caption, "Total Hours: 25.00");
    EXPECT_TRUE(Cards(f.pmid).empty());
}

TEST(TimeCardForm, TotalsKeepFourSignificantDigits) {
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* card = OpenCard(d, NewJob());
    const std::pair<const char*, const char*> cases[] = {
        {"0.125", "Total Hours: 0.13"}, {"123.45", "Total Hours: 123.50"}, {"12345", "Total Hours: 1.235E4"}};
    for (const auto& [hours, total] : cases) {
        d.Set("IWHours1", hours);
        d.Async("IWHours1", "click");
        EXPECT_EQ(card->IWLabel8->Caption, total) << hours;
    }
}

TEST(TimeCardForm, NotesEditorRoundTrip) {
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* card = OpenCard(d, NewJob());
    d.Set("IWNotes3", "kept<br>before");
    // A click on notes opens the memo with "<br>" shown as line breaks, hides the save buttons and
    // focuses the memo.
    d.Async("IWNotes3", "click");
    EXPECT_EQ(card->NotesRow(), 3);
    EXPECT_TRUE(card->IWMemo1->Visible);
    EXPECT_TRUE(card->IWButton6->Visible);
    EXPECT_FALSE(card->IWButton1->Visible || card->IWButton2->Visible || card->IWButton3->Visible);
    EXPECT_EQ(card->IWMemo1->Text(), "kept\r\nbefore");
    EXPECT_EQ(d.Focus(), "IWMemo1");

    d.Set("IWMemo1", "Poured east deck\r\nCured with blankets");
    // The memo's line breaks go back into the row as "<br>".
    d.Click("IWButton6");
    EXPECT_EQ(card->FNotes[3]->Text, "Poured east deck<br>Cured with blankets");
    EXPECT_FALSE(card->IWMemo1->Visible);
    EXPECT_FALSE(card->IWButton6->Visible);
    EXPECT_TRUE(card->IWButton1->Visible && card->IWButton2->Visible && card->IWButton3->Visible);
    // Opening again shows the two lines.
    d.Async("IWNotes3", "click");
    EXPECT_EQ(card->IWMemo1->Text(), "Poured east deck\r\nCured with blankets");
}

// ---------------------------------------------------------------- save

TEST(TimeCardSave, EmployeeRowsStoreTheirValues) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJob f = NewJob();
    SqlExec("INSERT INTO job_equipment (CompanyNumber, Job, Equipment) VALUES (1, :job, 'T100')", {f.job});
    auto* card = OpenCard(d, f);

    // Nobody chosen: nothing is written.
    d.Set("IWHours1", "8");
    // With no employee chosen the save is refused and nothing is written.
    d.Click("IWButton1");
    EXPECT_EQ(d.Alerts(), kSelectEmployee);
    EXPECT_TRUE(Cards(f.pmid).empty());

    d.Select("IWEmployee", "Brooks, Daniel");
    d.Set("IWHours1", "8");
    d.Select("IWPhase1", "12.5=Framing");
    d.Select("IWEquipment1", "T100=Truck");
    d.Set("IWCP1", "on");
    d.Set("IWNotes1", "O'Neil's<br>crew  ");
    d.Set("IWHours4", "23.5");
    d.Select("IWTransCode4", "2=Overtime");
    // Save/Clone stays on the page, keeps the rows and clears only the employee. LastSave reads 0
    // after a successful save.
    d.Click("IWButton3");  // Save/Clone
    EXPECT_EQ(d.Alerts(), kRecorded);
    ASSERT_EQ(d.ActivePage(), card);
    EXPECT_EQ(card->LastSave(), 0);
    EXPECT_EQ(card->IWEmployee->ItemIndex, -1);
    EXPECT_EQ(card->FHours[4]->Text, "23.5");
    const std::vector<std::string> brooks = {
        "102|1|8|03/04/2026 12:00:00 AM|03/04/2026 08:00:00 AM|null|" + f.job + "|12.5|T100|true|O'Neil's\rcrew",
        "102|2|23.5|03/04/2026 12:00:00 AM|03/04/2026 11:30:00 PM|null|" + f.job + "|null|null|false|"};
    EXPECT_EQ(Cards(f.pmid), brooks);

    // The same rows again for another employee; Save/New then empties the rows.
    d.Select("IWEmployee", "Chen, Wei");
    // Save/New writes the same two rows for Chen, four cards in all, then empties every row.
    d.Click("IWButton2");
    EXPECT_EQ(d.Alerts(), kRecorded);
    EXPECT_EQ(Cards(f.pmid).size(), 4u);
    EXPECT_EQ(card->IWEmployee->ItemIndex, -1);
    for (int n = 1; n <= TTimeCardForm::kRows; ++n) EXPECT_EQ(card->FHours[n]->Text, "");
    EXPECT_EQ(card->IWLabel8->Caption, "Total Hours: 0.00");

    // The template's save word saves and leaves without a message.
    d.Select("IWEmployee", "Alvarez, Maria");
    d.Set("IWHours2", "1");
    // The template's save word saves without an alert and returns to the listing.
    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(Cards(f.pmid).size(), 5u);
    EXPECT_NE(d.Page<TTimeCardListingForm>(), nullptr);
}

// Hours that no card of one day can hold are refused before any call,
// naming the row; the rows stay for a correction.
TEST(TimeCardSave, HoursOutsideADayAreRefusedAndKeepTheRows) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJob f = NewJob();
    // Each bad value is refused before anything is written: a text that is no number, overflow,
    // inf, nan, above 24 or negative. A fresh page is opened each time and left with back.
    for (const std::string hours : {"8h", "1e300", "inf", "nan", "24.01", "-0.5"}) {
        SCOPED_TRACE(hours);
        auto* card = OpenCard(d, f);
        d.Select("IWEmployee", "Brooks, Daniel");
        d.Set("IWHours1", "8");
        d.Set("IWHours2", hours);
        d.Click("IWButton1");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Hours of row 2 must be a number from 0 to 24\r\n"});
        EXPECT_EQ(d.ActivePage(), card);
        // LastSave stays -1 when no save took place.
        EXPECT_EQ(card->LastSave(), -1);
        EXPECT_TRUE(Cards(f.pmid).empty());
        EXPECT_EQ(card->IWEmployee->Text(), "102=Brooks, Daniel");
        EXPECT_EQ(card->FHours[2]->Text, hours);
        d.Action("backButton");
    }
    // A whole day is one card's most.
    auto* card = OpenCard(d, f);
    ASSERT_NE(card, nullptr);
    d.Select("IWEmployee", "Brooks, Daniel");
    // Surrounding spaces are trimmed, and exactly 24 is accepted.
    d.Set("IWHours1", " 24 ");
    d.Click("IWButton1");
    EXPECT_EQ(d.Alerts(), kRecorded);
    ASSERT_EQ(Cards(f.pmid).size(), 1u);
    EXPECT_EQ(Cards(f.pmid)[0].substr(0, 9), "102|1|24|");
}

TEST(TimeCardSave, CrewRowsStoreOneCardPerMemberOrNone) {
    TWebTestDriver d;
    SignIn(d, "demo");
    const TJob f = NewJob();
    // Cards follow the members' order in the crew (103, 101, 102), not employee numbers.
    const std::string crew = TestCrew({"103", "101", "102"});
    auto* card = OpenCard(d, f);
    d.Select("IWReportType", "Crew");
    d.Async("IWReportType", "change");
    // The crew is chosen by posting its item index.
    d.Set("IWEmployee", std::to_string(card->IWEmployee->Items.IndexOfName(crew)));
    d.Set("IWHours1", "8");
    d.Set("IWNotes1", "Crew's<br>day");
    d.Set("IWHours3", "1.5");
    d.Select("IWPhase3", "100=General Conditions");
    d.Click("IWButton1");
    EXPECT_EQ(d.Alerts(), kRecorded);
    const std::string end8 = "|03/04/2026 12:00:00 AM|03/04/2026 08:00:00 AM|null|" + f.job + "|null|null|false|Crew's\rday";
    const std::string end15 = "|03/04/2026 12:00:00 AM|03/04/2026 01:30:00 AM|null|" + f.job + "|100|null|false|";
    // One card per member for each row with hours: row 1 for all three members, then row 3.
    EXPECT_EQ(Cards(f.pmid), (std::vector<std::string>{"103|1|8" + end8, "101|1|8" + end8, "102|1|8" + end8,
                                                       "103|1|1.5" + end15, "101|1|1.5" + end15, "102|1|1.5" + end15}));
    EXPECT_NE(d.Page<TTimeCardListingForm>(), nullptr);

    // An inactive member refuses his card: none of the save remains.
    const std::string inactive = TestCrew({"103", "101", "113"});
    const std::string empty = TestCrew({});
    const TJob g = NewJob();
    card = OpenCard(d, g);
    d.Select("IWReportType", "Crew");
    d.Async("IWReportType", "change");
    // An inactive member or an empty crew fails the whole save. The page keeps its choice, rows
    // and notes, and LastSave reads -1.
    const std::pair<std::string, std::string> failing[] = {{inactive, "Employee 113 is inactive"},
                                                           {empty, "No time card was saved: the crew has no members"}};
    for (const auto& [crewNumber, message] : failing) {
        const int item = card->IWEmployee->Items.IndexOfName(crewNumber);
        d.Set("IWEmployee", std::to_string(item));
        d.Set("IWHours1", "8");
        d.Set("IWNotes1", "kept");
        d.Set("IWHours2", "2");
        d.Click("IWButton2");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{message});
        EXPECT_TRUE(Cards(g.pmid).empty());
        ASSERT_EQ(d.ActivePage(), card);
        EXPECT_EQ(card->LastSave(), -1);
        EXPECT_EQ(card->IWEmployee->ItemIndex, item);
        EXPECT_EQ(card->FHours[2]->Text, "2");
        EXPECT_EQ(card->FNotes[1]->Text, "kept");
    }
}

TEST(TimeCardSave, OwnTimeCardOnly) {
    const std::string login = TestUser("tcmine", true, 0, 0, 0, "104");
    TWebTestDriver d;
    SignIn(d, login);
    const TJob f = NewJob(UserId(login));
    auto* card = OpenCard(d, f);
    EXPECT_EQ(card->IWEmployee->Text(), "104=Dubois, Claire");
    // The own-card user's employee, type and edit are all disabled.
    EXPECT_FALSE(card->IWEmployee->Enabled || card->IWReportType->Enabled || card->IWEmployeeEdit->Enabled);
    // Posts for the disabled lists are forged: they change nothing.
    d.Set("IWEmployee", std::to_string(card->IWEmployee->Items.IndexOf("101=Alvarez, Maria")));
    d.Set("IWReportType", "1");
    d.Set("IWHours1", "8");
    d.Click("IWButton1");
    EXPECT_EQ(d.Alerts(), kRecorded);
    ASSERT_EQ(Cards(f.pmid).size(), 1u);
    EXPECT_EQ(Cards(f.pmid)[0].substr(0, 4), "104|");

    // Another employee chosen on the server side still cannot be saved.
    card = OpenCard(d, f);
    // Even an employee set on the server side is refused when it is not the user's own.
    card->IWEmployee->ItemIndex = card->IWEmployee->Items.IndexOf("101=Alvarez, Maria");
    d.Set("IWHours1", "8");
    d.Click("IWButton1");
    EXPECT_EQ(d.Alerts(), kSelectEmployee);
    EXPECT_EQ(Cards(f.pmid).size(), 1u);

    // Without an own employee no save passes.
    const std::string nobody = TestUser("tcnobody", true, 0, 0, 0, "999");
    TWebTestDriver e;
    SignIn(e, nobody);
    const TJob g = NewJob(UserId(nobody));
    card = OpenCard(e, g);
    // Employee 999 is not in the list, so nothing is selected and every save is refused.
    EXPECT_EQ(card->IWEmployee->ItemIndex, -1);
    e.Set("IWHours1", "8");
    e.Click("IWButton1");
    EXPECT_EQ(e.Alerts(), kSelectEmployee);
    EXPECT_TRUE(Cards(g.pmid).empty());
}

}  // namespace
}  // namespace ks
