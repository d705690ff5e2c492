/*
 * Builds the page that creates one report file. The caller sets the group and report name. Each
 * show looks the report up in the user's report list, and its date option and partial-run option
 * decide which month-end list, date combos and item list appear. Create Report turns the chosen
 * format, dates and selected items into eleven procedure parameters, runs the report into the
 * user's folder and waits for the file before showing the Open Report link. The fields
 * LoadReportInfo sets are read by every later step, so InitPage must load them first.
 */
#include "reports/ReportGeneratorFormU.h"

#include "core/KSUtils.h"
#include "core/ReportFiles.h"
#include "core/ServerDisk.h"

namespace ks {

namespace {

// This is the earliest year offered in both year combos.
constexpr int kFirstYear = 1990;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sent unchanged as the JobListType parameter on every run.
constexpr int kJobListType = 3;
// Without a file the link would lead nowhere.
const char* const kFileNotCreated = "The report file was not created";

// Date part combos start hidden; SetupDateControls shows them only for date options 3 and 4.
TIWComboBox* DateCombo(TIWAppForm* form, const std::string& name, TIWRegion* region) {
    TIWComboBox* combo = form->Create<TIWComboBox>(name, region);
    combo->Visible = false;
    combo->Css = "ks-date-part";
    return combo;
}

TIWLabel* FieldLabel(TIWAppForm* form, const std::string& name, TIWRegion* region, const std::string& caption) {
    TIWLabel* label = form->Create<TIWLabel>(name, region);
    label->Caption = caption;
    label->Css = "ks-label";
    return label;
}

// The date of three combos; raises Exception "Invalid date" when the day,
// month or year chosen do not make one.
TDateTime CombosToDate(const TIWComboBox* yearCombo, const TIWComboBox* monthCombo, const TIWComboBox* dayCombo) {
    // The year and day come from the combo text, while the month comes from the index. For
    // example, index 1 (Feb) with day "31" gives month 2, day 31, which makes no date and raises.
    int year = 0, day = 0;
    if (!TryStrToInt(yearCombo->Text(), year) || !TryStrToInt(dayCombo->Text(), day)) {
        throw Exception("Invalid date");
    }
    return SafeEncodeDate(year, monthCombo->ItemIndex + 1, day);
}

}  // namespace

TReportGeneratorForm::TReportGeneratorForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "reportDetails.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    // The header region holds the category, the report name and the report file name, which
    // InitPage fills.
    ReportHeader = Create<TIWRegion>("ReportHeader");
    ReportHeader->BorderWidth = 0;
    CategoryLabel = Create<TIWLabel>("CategoryLabel", ReportHeader);
    ReportName = Create<TIWLabel>("ReportName", ReportHeader);
    ReportID = Create<TIWLabel>("ReportID", ReportHeader);

    Region = Create<TIWRegion>("Region");
    // Controls hidden for this report's options are not rendered at all.
    Region->RenderInvisibleControls = false;

    IWLabel1 = FieldLabel(this, "IWLabel1", Region, "Format");
    IWComboBox1 = Create<TIWComboBox>("IWComboBox1", Region);
    // Items are "extension=shown name": the list shows the name, the key is
    // the file extension.
    for (const char* format : {"pdf=PDF", "doc=Word", "xls=Excel", "html=HTML"}) IWComboBox1->Items.Add(format);
    // Items.Names later takes the extension part: "pdf=PDF" gives "pdf".
    IWComboBox1->ItemsHaveValues = true;
    // PDF is the default format.
    IWComboBox1->ItemIndex = 0;

    IWEOMLabel = FieldLabel(this, "IWEOMLabel", Region, "Month End");
    IWEOMLabel->Visible = false;
    IWEOMList = Create<TIWComboBox>("IWEOMList", Region);
    IWEOMList->Visible = false;
    // The month-end list may be left without a selection; RunReport then keeps today as the end
    // date.
    IWEOMList->RequireSelection = false;

    IWSDLabel = FieldLabel(this, "IWSDLabel", Region, "Start Date");
    IWSDLabel->Visible = false;
    IWSDMonth = DateCombo(this, "IWSDMonth", Region);
    IWSDDay = DateCombo(this, "IWSDDay", Region);
    IWSDYear = DateCombo(this, "IWSDYear", Region);
    IWEDLabel = FieldLabel(this, "IWEDLabel", Region, "End Date");
    IWEDLabel->Visible = false;
    IWEDMonth = DateCombo(this, "IWEDMonth", Region);
    IWEDDay = DateCombo(this, "IWEDDay", Region);
    IWEDYear = DateCombo(this, "IWEDYear", Region);
    // The month items run Jan to Dec, so month m sits at index m-1.
    for (TIWComboBox* month : {IWSDMonth, IWEDMonth}) {
        for (const char* name : kMonths) month->Items.Add(name);
    }
    // Every month offers days 1 to 31. A day the chosen month lacks is caught only when
    // CombosToDate encodes it.
    for (TIWComboBox* day : {IWSDDay, IWEDDay}) {
        for (int d = 1; d <= 31; ++d) day->Items.Add(std::to_string(d));
    }

    IWExtraLabel = FieldLabel(this, "IWExtraLabel", Region, "");
    IWExtraLabel->Visible = false;
    IWExtraList = Create<TIWListbox>("IWExtraList", Region);
    IWExtraList->Visible = false;
    IWExtraList->MultiSelect = true;

    CreateReportBtn = Create<TIWButton>("CreateReportBtn", Region);
    CreateReportBtn->Caption = "Create Report";
    CreateReportBtn->OnClick = [this](TObject* sender) { CreateReportBtnClick(sender); };

    IWURL1 = Create<TIWLink>("IWURL1", Region);
    IWURL1->Visible = false;
    IWURL1->Caption = "Open Report";
    IWURL1->Target = "_blank";
    IWURL1->Css = "ks-button ks-report-link";

    HTMLContainer = Create<TIWText>("HTMLContainer");
    HTMLContainer->Visible = false;

    // The format combo takes focus when the page opens.
    ActiveControl = IWComboBox1;

    // Captions name their fields; the item list's caption is set on show.
    TieCaptions(this);
    // The item list's label focuses the list; its caption is set only when a partial-run option
    // exists.
    IWExtraLabel->FocusControl = IWExtraList;
    NameFieldParts("Start Date", {{IWSDMonth, "month"}, {IWSDDay, "day"}, {IWSDYear, "year"}});
    NameFieldParts("End Date", {{IWEDMonth, "month"}, {IWEDDay, "day"}, {IWEDYear, "year"}});
}

void TReportGeneratorForm::SetParameters(const std::string& ReportGroup, const std::string& ReportName) {
    FReportGroup = ReportGroup;
    FReportName = ReportName;
}

void TReportGeneratorForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Create Report", this);
    InitPage();
}

// The order matters. LoadReportInfo sets the options and file name that the later steps read, and
// FillYearLists fills the year items before SetDateCombos selects one of them.
void TReportGeneratorForm::InitPage() {
    LoadReportInfo();
    FillYearLists();
    PageTitle->Caption = FReportName;
    Title = FReportName;
    ReportName->Caption = FReportName;
    ReportID->Caption = FReportFileName;
    CategoryLabel->Caption = FReportGroup;
    SetupDateControls();
    SetupPartialRunList();
    SetTabOrders();
}

// If no row has the report's title, every report field keeps its earlier value, and errors leave
// them unchanged as well.
void TReportGeneratorForm::LoadReportInfo() {
    try {
        TSQLParams params(2);
        params.Add(0, UserSession()->UserID);
        params.Add(1, std::string());
        std::unique_ptr<TClientDataSet> reports =
            UserSession()->ExecuteQuery(params, EXECUTE_PROCEDURE + "ksm_GetUserReportList(:userid, :group);");
        // The list comes in title order, so the first match is the first in title order.
        if (reports->Locate("ReportTitle", FReportName)) {
            FReportFileName = reports->FieldByName("ReportFileName").AsString();
            fReportClass = reports->FieldByName("ReportClass").AsInteger();
            fReportTitle = reports->FieldByName("ReportTitle").AsString();
            fCustRecID = reports->FieldByName("CustRecID").AsInteger();
            fReportGroupDesc = reports->FieldByName("ReportGroupDesc").AsString();
            FPartialRunOption = reports->FieldByName("PartialRunOption").AsInteger();
            FDateOption = reports->FieldByName("DateOption").AsInteger();
            fPartialRunTransTable = reports->FieldByName("PartialRunTransTable").AsString();
            fPartialRunFieldNameInTransactionTable =
                reports->FieldByName("PartialRunFieldNameInTransactionTable").AsString();
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// Both year combos list the years from kFirstYear on and select the current year.
void TReportGeneratorForm::FillYearLists() {
    int year = 0, month = 0, day = 0;
    DecodeDate(Date(), year, month, day);
    for (TIWComboBox* combo : {IWSDYear, IWEDYear}) {
        FillYearItems(combo, kFirstYear);
        SelectYearItem(combo, year);
    }
}

void TReportGeneratorForm::SetupDateControls() {
    try {
        int year = 0, month = 0, day = 0;
        DecodeDate(Date(), year, month, day);
        // This is the first of the current month, which starts both date pickers.
        const TDateTime firstOfMonth = EncodeDate(year, month, 1);
        // Option 2 shows the month-end list, 3 a start and end date, and 4 a single date. Any
        // other value shows no date controls.
        switch (FDateOption) {
            case 2: {
                IWEOMLabel->Visible = true;
                IWEOMList->Visible = true;
                IWEOMList->Items.Clear();
                TSQLParams params(2);
                params.Add(0, UserSession()->UserID);
                params.Add(1, 0);
                // No result check: an empty list sends today as the month end.
                std::unique_ptr<TClientDataSet> monthEnds = UserSession()->ExecuteQuery(
                    params,
                    EXECUTE_PROCEDURE + "ksSy1_KSAEP_MobileGetMARReportCutoffMonths_Lookup(:userid, :yeartype);");
                for (monthEnds->First(); !monthEnds->Eof(); monthEnds->Next()) {
                    IWEOMList->Items.Add(monthEnds->FieldByName("ReportMonthEndsDate").AsString());
                }
                // The first month end is preselected.
                SelectFirstItem(IWEOMList);
                break;
            }
            case 3:
                for (TIWControl* c : std::initializer_list<TIWControl*>{IWSDLabel, IWSDMonth, IWSDDay, IWSDYear,
                                                                        IWEDLabel, IWEDMonth, IWEDDay, IWEDYear}) {
                    c->Visible = true;
                }
                SetDateCombos(IWSDYear, IWSDMonth, IWSDDay, firstOfMonth);
                // The end date is the day before the first of next month, with December rolling to
                // January of the next year. For example, month 2 gives the first of March minus
                // one day, the last day of February.
                SetDateCombos(IWEDYear, IWEDMonth, IWEDDay, IncDay(EncodeDate(month == 12 ? year + 1 : year,
                                                                               month == 12 ? 1 : month + 1, 1),
                                                                    -1));
                break;
            case 4:
                // With one date, the start-date label reads "Date" and the end controls stay
                // hidden.
                IWSDLabel->Caption = "Date";
                for (TIWControl* c : std::initializer_list<TIWControl*>{IWSDLabel, IWSDMonth, IWSDDay, IWSDYear}) {
                    c->Visible = true;
                }
                SetDateCombos(IWSDYear, IWSDMonth, IWSDDay, firstOfMonth);
                break;
            default:
                break;
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// The year is found by its text; the month and day are set by index, which is value minus one.
void TReportGeneratorForm::SetDateCombos(TIWComboBox* yearCombo, TIWComboBox* monthCombo, TIWComboBox* dayCombo,
                                         TDateTime date) {
    int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);
    SelectYearItem(yearCombo, year);
    monthCombo->ItemIndex = month - 1;
    dayCombo->ItemIndex = day - 1;
}

void TReportGeneratorForm::SetupPartialRunList() {
    try {
        fQuotedExtra = false;
        // A zero or negative option leaves the list hidden and fQuotedExtra false.
        if (FPartialRunOption <= 0) return;
        IWExtraLabel->Visible = true;
        IWExtraList->Visible = true;
        IWExtraLabel->Caption = PartialRunCaption(FPartialRunOption);

        TSQLParams params(4);
        params.Add(0, UserSession()->UserID);
        // The option goes out as text and also selects the lookup's field type.
        params.Add(1, std::to_string(FPartialRunOption));
        params.Add(2, 0);
        params.Add(3, 1);
        std::unique_ptr<TClientDataSet> items = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + "ksm_GetMARPartialRun_Lookup(:userid, :partialrunfieldidtype, "
                                        ":partialrunfieldactivestatus, :sortorder);");
        // A failure row raises here, before the list is touched.
        RaiseErrorOnFailure(*items);
        IWExtraList->Items.Clear();
        IWExtraList->ItemKeys.clear();
        for (items->First(); !items->Eof(); items->Next()) {
            IWExtraList->Items.Add(items->FieldByName("FieldDesc").AsString());
            IWExtraList->ItemKeys.push_back(items->FieldByName("KeyField1").AsString());
            // Quoting turns on with the first row that has a non-blank delimiter and stays on for
            // the whole list.
            if (!fQuotedExtra) {
                const TField& delimiter = items->FieldByName("FieldDelimiter");
                fQuotedExtra = !delimiter.IsNull() && !Trim(delimiter.AsString()).empty();
            }
        }
        // The list starts with nothing selected.
        IWExtraList->ItemIndex = -1;
        // Selected is sized to the item count, so GetSelectedItems can index it one to one.
        IWExtraList->Selected.assign(static_cast<size_t>(IWExtraList->Items.Count()), false);
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// Options 10 and 11 share one caption; unknown options show "Value".
std::string TReportGeneratorForm::PartialRunCaption(int option) {
    switch (option) {
        case 1: return "Job List";
        case 2: return "Vendor List";
        case 3: return "Customer List";
        case 4: return "Client List";
        case 5: return "Employee List";
        case 6: return "Equipment List";
        case 7: return "Purchase Order List";
        case 8: return "Inventory List";
        case 9: return "G/L Account List";
        case 10:
        case 11: return "Schedule List";
        default: return "Value";
    }
}

// The tab order follows the fields top to bottom, ending with the button. Hidden controls keep
// their numbers.
void TReportGeneratorForm::SetTabOrders() {
    IWComboBox1->TabOrder = 0;
    IWSDMonth->TabOrder = 1;
    IWSDDay->TabOrder = 2;
    IWSDYear->TabOrder = 3;
    IWEDMonth->TabOrder = 4;
    IWEDDay->TabOrder = 5;
    IWEDYear->TabOrder = 6;
    IWExtraList->TabOrder = 7;
    CreateReportBtn->TabOrder = 8;
}

void TReportGeneratorForm::CreateReportBtnClick(TObject* sender) {
    (void)sender;
    // The link of an earlier run would open a report of other dates or items.
    IWURL1->Visible = false;
    IWURL1->URL.clear();
    CreateReportBtn->Caption = "Create Report";
    try {
        const int userID = UserSession()->UserID;
        // The name joins a time stamp, the report title made file-safe, a dot and the format's
        // extension. For example, Word gives ".doc".
        const std::string fileName = ReportFileStamp(Now()) + MakeSafeFileName(fReportTitle) + "." +
                                     IWComboBox1->Items.Names(FormatIndex());
        const std::string folder = UserReportFolder(userID);
        // Disk room is checked before the folder is forced to exist.
        CheckDiskRoom(kNoRoomForReports);
        ForceReportFolder(folder);
        if (RunReport(folder + fileName)) {
            IWURL1->URL = ReportFileLink(userID, fileName);
            IWURL1->Visible = true;
            // After a success the button stays visible with the caption "Create Again".
            CreateReportBtn->Visible = true;
            CreateReportBtn->Caption = "Create Again";
        }
    } catch (const std::exception& ex) {
        ProcessException(ex);
    }
}

// An index outside the items falls back to 0 (PDF). For example, -1 gives 0.
int TReportGeneratorForm::FormatIndex() const {
    const int index = IWComboBox1->ItemIndex;
    return index >= 0 && index < IWComboBox1->Items.Count() ? index : 0;
}

// For example, selected keys A12 and B7 give "('A12','B7')" when quoted and "(A12,B7)" otherwise.
// There is no option or no selection, it returns an empty string.
std::string TReportGeneratorForm::PartialRunFilter() const {
    if (FPartialRunOption <= 0) return "";
    const TStringList keys = GetSelectedItems(IWExtraList);
    if (keys.Count() == 0) return "";
    std::string filter = "(";
    for (int i = 0; i < keys.Count(); ++i) {
        if (i > 0) filter += ",";
        filter += fQuotedExtra ? "'" + keys[i] + "'" : keys[i];
    }
    return filter + ")";
}

bool TReportGeneratorForm::RunReport(const std::string& fullPath) {
    const std::string filter = PartialRunFilter();
    // Both dates default to now when the date option sets neither.
    TDateTime startDate = Now();
    TDateTime endDate = Now();
    try {
        switch (FDateOption) {
            case 2:
                // An empty or unselected month-end list keeps now as the end date.
                if (IWEOMList->ItemIndex >= 0 && IWEOMList->ItemIndex < IWEOMList->Items.Count()) {
                    endDate = StrToDate(IWEOMList->Items[IWEOMList->ItemIndex]);
                }
                break;
            case 3:
                startDate = CombosToDate(IWSDYear, IWSDMonth, IWSDDay);
                endDate = CombosToDate(IWEDYear, IWEDMonth, IWEDDay);
                break;
            case 4:
                startDate = CombosToDate(IWSDYear, IWSDMonth, IWSDDay);
                endDate = startDate;
                break;
            default:
                break;
        }
    } catch (const std::exception& ex) {
        // A day the month does not have runs nothing.
        ProcessException(ex);
        return false;
    }

    try {
        TSQLParams params(11);
        params.Add(0, UserSession()->UserID);
        params.Add(1, fReportClass);
        params.Add(2, FReportFileName);
        params.Add(3, filter);
        // Both dates are sent as month/day/year text whatever the option.
        params.Add(4, FormatDateTime("mm/dd/yyyy", startDate));
        params.Add(5, FormatDateTime("mm/dd/yyyy", endDate));
        params.Add(6, FDateOption);
        params.Add(7, kJobListType);
        params.Add(8, fullPath);
        // The format goes out as its combo index, the same one that chose the file extension.
        params.Add(9, FormatIndex());
        params.Add(10, fCustRecID);
        std::unique_ptr<TClientDataSet> result = UserSession()->ExecuteQuery(
            params, EXECUTE_PROCEDURE + "ksSy1_KSAEP_RunMARReport(" +
                        ":UserID, :ReportClass, :ReportName, :PartialRunFilter, :StartDate, " +
                        ":EndDate, :DateOption, :JobListType, :ReturnReportFileNameandPath," +
                        ":ReturnReportFileType, :ReportRecordID);");
        // A failure row from the procedure raises and is reported below.
        RaiseErrorOnFailure(*result);
    } catch (const std::exception& ex) {
        ProcessException(ex);
        return false;
    }
    // A run counts as successful only when the file appears at the path passed to the procedure.
    if (!WaitForReportFile(fullPath)) {
        WebApplication()->ShowMessage(kFileNotCreated);
        return false;
    }
    return true;
}

void TReportGeneratorForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    // Back releases the page, so the screen beneath it shows again.
    TKSBaseForm::ActionAsyncClick(sender, eventParams);
    if (!FActionHAndled && Action->Text == ACTION_BACK) Release();
    FActionHAndled = false;
}

}  // namespace ks
