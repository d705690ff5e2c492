// The section pages of a daily report. Each section (work force, equipment,
// materials, weather, production units, visitors) is kept by two pages: a
// listing of the report's records and a record page that adds, changes or
// deletes one record. What the pages share is written once here; a section
// derives one class from each base and adds only its own fields.
//
// Contract of a section listing (derive from TDailyReportSectionListingForm):
// - The constructor passes the page title and template, and sets the list
//   procedure (ListStatement: "EXECUTE PROCEDURE name(:userid, :reportid);",
//   called with UserID and FReportID), the name in the first header line
//   (RecordsName, "Work Force" gives "All Pending Work Force Records") and,
//   where the section's headers differ, HeaderIndent (" " by default),
//   JobLabel ("Job:+") and DateLabel (" Work Date:").
// - OpenRecord(recNo) is the one factory: ShowRecord<TTheRecordPage>(recNo).
// - Optional: LoadLookups() runs before the list (lookups the items need;
//   errors there are the section's to show); ListRecords() replaces the list
//   call; ListItem() turns a row into caption and small text, or leaves the
//   row out (default: CaptionField and SmallTextField as text);
//   EmptiesContainer makes the list start from nothing instead of the
//   container's design-time empty line.
// - The listing acts only on the record ids it listed; the base handles
//   "backButton" (the daily report page) and "newButton" (record 0).
//
// Contract of a section record page (derive from TDailyReportSectionForm):
// - The constructor passes title and template ("formListdel.html" unless the
//   section says otherwise), creates its controls in Region after IWWFName
//   (AddLabel, AddEdit, NotesMemo where it has notes, AddSaveBtn; a section
//   that groups its rows in regions of its own passes the region), and sets
//   ReadStatement, WriteStatement and DeleteStatement (read and delete take
//   UserID and FRecNo), and WrittenFields: the columns of the read that the
//   write stores, the only ones a change of which refuses a save.
// - GotoList() is the one factory: ShowListing<TTheListingPage>().
// - InitPage() loads the page after the title and IWWFName are set: its
//   lookups, then ReadRecord() when FRecNo is not 0, else its defaults, then
//   its tab order. Each step shows its own errors through ProcessException.
// - ValidateRecord() adds the section's messages in order; none means valid.
// - WriteValues() gives the write's values in order, UserID first; free texts
//   of an existing record go through EncodeIfStored(). An exception while the
//   values are gathered is shown and nothing is written.
// - DeleteStaysOnFailure: after a failed delete stay on the page (error
//   shown) instead of going back to the listing with the error.
//
// FRecNo is 0 (a new record) or a record id the listing listed. A save or a
// delete of a stored record writes nothing when the record changed since
// ReadRecord read it (another person saved it meanwhile): the page merges
// the stored record into the fields the user left (InitPage runs again, so
// it must fill its lists from empty) and takes it as the one opened; a
// second save or delete goes ahead (TShownRecord). A record deleted
// meanwhile is never written again.
#pragma once

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/KSBaseFormU.h"
#include "core/RecordSave.h"

namespace ks {

class TDailyReportSectionListingForm : public TKSBaseForm {
public:
    TIWText* HTMLContainer = nullptr;

    void SetParameters(const std::string& JobID, int ReportID, TDateTime TheDate);
    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

protected:
    TDailyReportSectionListingForm(TIWApplication* owner, std::string title, const std::string& templateName);

    // The record page of the section for recNo (0: a new record).
    virtual void OpenRecord(int recNo) = 0;
    virtual void LoadLookups() {}
    virtual std::unique_ptr<TClientDataSet> ListRecords();
    // False leaves the row out.
    virtual bool ListItem(TClientDataSet& row, std::string& caption, std::string& smallText);
    // The job's categories ("Category", "CategoryDesc") for the small texts;
    // after a failed lookup the error is shown and nullptr returned, so the
    // list is still built, without category descriptions.
    std::unique_ptr<TClientDataSet> LookupCategories();

    // Releases the listing and shows the section's record page.
    template <class TRecordPage>
    void ShowRecord(int recNo) {
        Release();
        auto* page = WebApplication()->CreateForm<TRecordPage>();
        page->SetParameters(FJobID, FReportID, recNo, FDate);
        page->Show();
    }

    std::string ListStatement;
    std::string RecordsName;
    std::string HeaderIndent = " ";
    std::string JobLabel = "Job:+";
    std::string DateLabel = " Work Date:";
    std::string CaptionField;
    std::string SmallTextField;
    bool EmptiesContainer = false;

    std::string FJobID;
    int FReportID = 0;
    TDateTime FDate = 0;

private:
    void LoadRecords();

    std::string FTitle;
    // The "RecID" texts of the list shown: the only record words accepted.
    std::set<std::string> FListedRecIDs;
};

class TDailyReportSectionForm : public TKSBaseForm {
public:
    TIWRegion* Region = nullptr;
    TIWLabel* IWWFName = nullptr;
    TIWMemo* NotesMemo = nullptr;
    TIWButton* SaveBtn = nullptr;

    void SetParameters(const std::string& JobID, int ReportID, int RecNo, TDateTime TheDate);
    void IWAppFormShow(TObject* sender);
    void SaveBtnClick(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;

protected:
    TDailyReportSectionForm(TIWApplication* owner, std::string title, const std::string& templateName);

    // The section's listing with (FJobID, FReportID, FDate).
    virtual void GotoList() = 0;
    virtual void InitPage() = 0;
    virtual void ValidateRecord(TStringList& messages) = 0;
    virtual TSQLParams WriteValues() = 0;

    // Releases the record page and shows the section's listing.
    template <class TListingPage>
    void ShowListing() {
        Release();
        auto* page = WebApplication()->CreateForm<TListingPage>();
        page->SetParameters(FJobID, FReportID, FDate);
        page->Show();
    }

    // Controls of the section, created in the order of the page in Region
    // or in a region of the section's own inside it.
    TIWLabel* AddLabel(const std::string& name, const std::string& caption, TIWRegion* parent = nullptr);
    TIWEdit* AddEdit(const std::string& name, const std::string& css = "", TIWRegion* parent = nullptr);
    // SaveBtn ("Save", bound to SaveBtnClick) in its place among the controls.
    void AddSaveBtn(TIWRegion* parent = nullptr);

    // Tab order from 0 in the order given.
    static void SetTabOrders(std::initializer_list<TIWControl*> controls);

    // Empties combo, then lists in it the categories that statement (taking
    // UserID and jobID) returns, as "Category=CategoryDesc" in the order
    // returned. Raises when the lookup fails; the checked result is returned
    // for sections that turn the selection back into its number.
    std::unique_ptr<TClientDataSet> FillCategories(TIWComboBox* combo, const std::string& statement,
                                                   const std::string& jobID);
    // Empties combo, then lists in it the units of measure as plain items.
    // Raises when the lookup fails.
    void FillUnitsOfMeasure(TIWComboBox* combo);
    // Moves categories to the row of the selected item's key; false when
    // nothing is selected or the key is not there.
    static bool LocateSelectedCategory(const TIWComboBox* combo, TClientDataSet* categories);
    // The selected category's number, 0 when LocateSelectedCategory fails.
    static double SelectedCategory(const TIWComboBox* combo, TClientDataSet* categories);

    // The stored record (UserID, FRecNo), checked: raises when it is missing.
    // What it reads is what a save expects to find (TOpenedRecord).
    std::unique_ptr<TClientDataSet> ReadRecord();
    // Validates and writes; true only when the write was stored. A stored
    // record that changed since ReadRecord is not written: the alert
    // kRecordChanged.
    bool ValidateAndSave();
    // A free text as it is written: trimmed for a stored record, as typed
    // for a new one.
    std::string EncodeIfStored(const std::string& text) const;
    // The memo's lines, each followed by a line break.
    static std::string MemoText(const TIWMemo* memo);

    std::string ReadStatement;
    std::string WriteStatement;
    std::string DeleteStatement;
    std::vector<std::string> WrittenFields;
    bool DeleteStaysOnFailure = false;

    std::string FJobID;
    int FReportID = 0;
    int FRecNo = 0;
    TDateTime FDate = 0;

private:
    bool SaveRecord();
    void DeleteRecord();

    std::string FTitle;
    TOpenedRecord FOpenedRecord;
    TShownRecord FShownRecord;
};

}  // namespace ks
