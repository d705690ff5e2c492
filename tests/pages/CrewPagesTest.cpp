// The crew list, the new crew page and the crew page, with the crew writes
// of the stand-in.
#include <gtest/gtest.h>

#include "core/KSUtils.h"
#include "fieldreports/CrewEditFormU.h"
#include "fieldreports/CrewListingFormU.h"
#include "fieldreports/CrewNewFormU.h"
#include "fieldreports/FieldReportListingFormU.h"
#include "tests/pages/PageTestSupport.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;

const char* const kCompany = "Crew Test Builders";

// A company of its own with four employees and a field reporting user, and
// no crews; gone again after the test (the login tests list the companies).
class CrewCompany {
public:
    CrewCompany() {
        SqlExec("INSERT INTO companies (CompanyNumber, CompanyName) VALUES (77, :n) ON CONFLICT DO NOTHING", {kCompany});
        SqlExec("INSERT INTO USERS (User_Name, CompanyNumber, LoginID, user_password, MobileAccess) "
                "VALUES ('Crew User', 77, 'crewuser', crypt('demo', gen_salt('bf', 4)), true) "
                "ON CONFLICT (CompanyNumber, LoginID) DO NOTHING");
        id = SqlInt("SELECT UserRecordID FROM USERS WHERE CompanyNumber = 77 AND LoginID = 'crewuser'");
        SqlExec("INSERT INTO user_mobile_rights (UserRecordID, FieldReportingMenu) VALUES (:id, 1) ON CONFLICT DO NOTHING",
                {id});
        SqlExec("INSERT INTO employees (CompanyNumber, E_NO, EmployeeName, Active) "
                "VALUES (77, '1', 'Adams, Ann', true), (77, '2', 'Baker, Bo', true), "
                "(77, '3', 'Cole, Cy', true), (77, '4', 'Dunn, Di', true) "
                "ON CONFLICT (CompanyNumber, E_NO) DO UPDATE SET Active = true");
        Clear();
    }
    ~CrewCompany() {
        Clear();
        SqlExec("DELETE FROM employees WHERE CompanyNumber = 77");
        SqlExec("DELETE FROM USERS WHERE CompanyNumber = 77");
        SqlExec("DELETE FROM companies WHERE CompanyNumber = 77");
    }
    void Clear() { SqlExec("DELETE FROM crew_master WHERE CompanyNumber = 77"); }
    int id = 0;
};

TEST(CrewPages, CreateFillAndDeleteACrew) {
    CrewCompany company;
    TWebTestDriver d;
    SignIn(d, "crewuser", "demo", kCompany);
    d.Action("Field Reporting");
    d.Action("Crew Setup");
    auto* list = d.Page<TCrewListingForm>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->PageTitle->Caption, "Crews");
    // Without crews not even the list brackets.
    EXPECT_TRUE(list->HTMLContainer->Lines.Lines().empty());

    d.Action("newButton");
    ASSERT_NE(d.Page<TCrewNewForm>(), nullptr);
    d.Set("CrewNameEdit", "   ");
    d.Action("saveButton");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Please provide the crew member name"});
    ASSERT_NE(d.Page<TCrewNewForm>(), nullptr);
    d.Set("CrewNameEdit", "Tom's <Crew>");
    d.Action("saveButton");
    list = d.Page<TCrewListingForm>();
    ASSERT_NE(list, nullptr);
    const int crew = SqlInt("SELECT CrewNumber FROM crew_master WHERE CompanyNumber = 77");
    EXPECT_EQ(list->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", BuildListItem("Tom's <Crew>", std::to_string(crew), ""), "</ul>"}));
    EXPECT_NE(d.ControlHtml("HTMLContainer").find("Tom&#39;s &lt;Crew&gt;"), std::string::npos);

    d.Action(std::to_string(crew));
    auto* page = d.Page<TCrewEditForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->CrewNameEdit->Text, "Tom's <Crew>");
    EXPECT_EQ(page->EmployeeLB->Items.Lines(), (std::vector<std::string>{"Adams, Ann", "Baker, Bo", "Cole, Cy", "Dunn, Di"}));
    EXPECT_EQ(page->Region->Height, 150);

    // Three selected, one of them left the company's active employees meanwhile:
    // its refusal is shown, the two others are added and leave the list.
    SqlExec("UPDATE employees SET Active = false WHERE CompanyNumber = 77 AND E_NO = '2'");
    d.Set("EmployeeLB", "0,1,2");
    d.Click("AddMemberBtn");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Unknown employee 2"});
    page = d.Page<TCrewEditForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EmployeeLB->Items.Lines(), std::vector<std::string>{"Dunn, Di"});
    EXPECT_EQ(page->Region->Height, 350);
    const int adams = SqlInt("SELECT CrewMemberRecID FROM crew_members WHERE CrewNumber = :c AND E_NO = '1'", {crew});
    const int cole = SqlInt("SELECT CrewMemberRecID FROM crew_members WHERE CrewNumber = :c AND E_NO = '3'", {crew});
    EXPECT_EQ(page->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{
                  "<ul>",
                  BuildConfirmListItem("Adams, Ann", std::to_string(adams), "Delete",
                                       "Select OK to remove this member from the crew"),
                  BuildConfirmListItem("Cole, Cy", std::to_string(cole), "Delete",
                                       "Select OK to remove this member from the crew"),
                  "</ul>"}));

    // Removing a member offers the employee again; the page stays with the
    // name typed meanwhile.
    d.Set("CrewNameEdit", "Tom's Night Crew");
    d.Action(std::to_string(adams));
    ASSERT_EQ(d.Page<TCrewEditForm>(), page);
    EXPECT_EQ(page->FCrewNumber, crew);
    EXPECT_EQ(page->CrewNameEdit->Text, "Tom's Night Crew");
    EXPECT_EQ(page->EmployeeLB->Items.Lines(), (std::vector<std::string>{"Adams, Ann", "Dunn, Di"}));
    EXPECT_EQ(page->Region->Height, 250);

    // Renaming: blanks are refused, a name is kept trimmed.
    d.Set("CrewNameEdit", "  ");
    d.Action("saveButton");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"You must provide a crew name"});
    d.Set("CrewNameEdit", " Night Crew ");
    d.Action("saveButton");
    list = d.Page<TCrewListingForm>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->HTMLContainer->Lines.Lines()[1], BuildListItem("Night Crew", std::to_string(crew), ""));

    // Deleting the crew takes its member with it.
    d.Action(std::to_string(crew));
    d.Action("deleteButton");
    list = d.Page<TCrewListingForm>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->HTMLContainer->Lines.Lines().empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM crew_members WHERE CrewNumber = :c", {crew}), 0);
}

TEST(CrewPages, FiveMembersGiveATallerRegion) {
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("Field Reporting");
    d.Action("Crew Setup");
    d.Action("2");  // Framing Crew
    auto* page = d.Page<TCrewEditForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->CrewNameEdit->Text, "Framing Crew");
    EXPECT_EQ(page->Region->Height, 650);
}

TEST(CrewPages, ForeignCrewsAndMembersAndForgedWordsDoNothing) {
    TWebTestDriver d;
    SignIn(d, "demo");
    d.Action("Field Reporting");
    d.Action("Crew Setup");
    // Crew 4 belongs to another company and is not listed.
    for (const char* word : {"4", "999", "x"}) {
        d.Action(word);
        EXPECT_NE(d.Page<TCrewListingForm>(), nullptr) << word;
        EXPECT_TRUE(d.Alerts().empty()) << word;
    }
    d.Action("1");
    ASSERT_NE(d.Page<TCrewEditForm>(), nullptr);
    // A member of another company's crew, and of another crew of this company.
    for (const char* word : {"14", "5"}) {
        d.Action(word);
        EXPECT_TRUE(d.Alerts().empty()) << word;
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM crew_members WHERE CrewMemberRecID IN (5, 14)"), 2);
}

TEST(CrewProcedures, RefuseForeignRecordsAndUsersWithoutTheRight) {
    struct Case {
        const char* call;
        const char* message;
    };
    // User 1 is "demo" (Demo Construction), 4 is "nocrew" of the same company.
    const Case cases[] = {
        {"ksm_CrewMasterRecord_Write(1, '4', 'Mine now', 'Active')", "Unknown crew"},
        {"ksm_CrewMasterRecord_Write(4, '0', 'New', 'Active')", "You may not edit crews"},
        {"ksm_CrewMasterRecord_Delete(1, '4')", "Unknown crew"},
        {"ksm_CrewMasterRecord_Delete(4, '1')", "You may not edit crews"},
        {"ksm_CrewMembersRecord_Write(1, '4', '101')", "Unknown crew"},
        {"ksm_CrewMembersRecord_Write(1, '1', '201')", "Unknown employee 201"},
        {"ksm_CrewMembersRecord_Write(1, '1', '102')", "Brooks, Daniel is already a member of this crew"},
        {"ksm_CrewMembersRecord_Write(4, '3', '101')", "You may not edit crews"},
        {"ksm_CrewMembersRecord_Delete(1, '14')", "Unknown crew member"},
        {"ksm_CrewMembersRecord_Delete(4, '1')", "You may not edit crews"},
    };
    for (const Case& c : cases) {
        auto result = Sql(std::string("SELECT * FROM ") + c.call);
        ASSERT_FALSE(result->IsEmpty()) << c.call;
        EXPECT_LT(result->FieldByName("ResultStatus").AsInteger(), 0) << c.call;
        EXPECT_EQ(result->FieldByName("ResultMessage").AsString(), c.message) << c.call;
    }
    EXPECT_EQ(Sql("SELECT * FROM ksm_CrewMasterRecord_Get(1, '4')")->IsEmpty(), true);
    // A foreign, unknown or unreadable crew has no members: a time card page
    // must not read a failure row as employee 0.
    for (const char* crew : {"4", "999", "x"}) {
        EXPECT_TRUE(Sql(std::string("SELECT * FROM ksm_CrewMembersRecord_List(1, '") + crew + "')")->IsEmpty()) << crew;
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM crew_master WHERE CrewNumber = 4 AND CrewDesc = 'Gym Crew'"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM crew_members WHERE CrewNumber IN (1, 4)"), 7);
}

}  // namespace
}  // namespace ks
