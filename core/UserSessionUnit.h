// The per-session data object with the session's database connection, the
// signed-in user, rights and settings, and the one gateway of database calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/web/Web.h"

namespace ks {

class EIndexOutOfRangeException : public Exception {
public:
    using Exception::Exception;
};

// The positional argument list of one database call.
class TSQLParams {
public:
    explicit TSQLParams(int size = 0);
    void Reset(int size);
    void SetSize(int size);
    // Stores value at index; raises EIndexOutOfRangeException outside 0..Size-1.
    void Add(int index, const TVariant& value);
    int Size() const;
    TVariant Value(int index) const;

private:
    // Copies share the array, as the record's dynamic array did.
    std::shared_ptr<std::vector<TVariant>> values_;
};

// The database has no connection left for another signed-in session (the
// controller's SessionConnections are all held).
class ESessionsBusy : public Exception {
public:
    static constexpr const char* kMessage =
        "Too many people are signed in right now. Please try again in a few minutes.";
    ESessionsBusy() : Exception(kMessage) {}
};

// Connections: a session holds no database connection until it signs in.
// Before that its calls borrow one of the controller's login pool for the
// rest of the request (EndRequest gives it back); OpenSessionConnection, run
// at sign-in, opens the session's own FDConnection, which every later call
// uses until the session ends.
class TIWUserSession : public TIWUserSessionBase {
public:
    // Runs the creation handler: arms the first deadline and reads the
    // timeout address (TimeoutURL) and the debug-title switch from "data.ini".
    TIWUserSession();
    ~TIWUserSession() override;

    // The session's own connection; open only after OpenSessionConnection.
    std::unique_ptr<TFDConnection> FDConnection;
    // Takes one of the controller's SessionConnections (its limit read from
    // the database through the borrowed connection when not known yet),
    // gives back a borrowed connection and opens FDConnection. Raises
    // ESessionsBusy when every session connection is held,
    // EDatabaseUnavailable when the database cannot be reached.
    void OpenSessionConnection();
    // Closes FDConnection and gives its place back; nothing when not open.
    void CloseSessionConnection();
    void EndRequest() override;
    // Another sign-in of the same user ended this session: its connection
    // closes now and its next request shows kEndedElsewhere with the way to
    // sign in again. Later calls of this session raise.
    void EndedByOther(TIWApplication& app) override;
    static constexpr const char* kEndedElsewhere =
        "Your session has ended because your user id signed in on another device.";
    // Where the browser goes when the session times out or signs out:
    // TimeoutURL when "data.ini" gives one, else the application's own
    // "session has ended" page (kSessionEndedPage) at the address the
    // browser used for the current request (ApplicationAddress).
    std::string TimeoutAddress() const;
    static constexpr const char* kSessionEndedPage = "files/timeout.html";

    int UserID = 0;
    std::string UserName;
    int CompanyID = 0;
    std::string ScrambledPass;
    TDateTime TimeoutAfterDateTime = 0;
    bool CustomersMenu = false, VendorsMenu = false, EmployeesMenu = false, FieldReportingMenu = false,
         ReportsMenu = false;
    bool MyTimeCardOnly = false;
    bool QuorVexMenu = false;
    bool HideQuickTimeCard = false, HideWeeklyTimeCard = false;
    bool JobPhaseLookupSetting = false;
    bool EquipmentByJob = false;
    bool UseProductionUnitsDetails = false;
    bool DebugLoggingEnabled = false;
    std::string TimeoutURL;  // from "data.ini"; "" when it gives none
    int TimerInterval = 0;
    bool FilterCrewListing = false;
    bool CrewSetting_EDIT_DISABLE = false;
    bool UseDebugTitles = false;

    // Runs one statement with the values bound by position and returns the
    // whole result. Exceptions propagate.
    std::unique_ptr<TClientDataSet> ExecuteQuery(const TSQLParams& params, const std::string& sqlText);
    bool isValidGlobalProcedure(const std::string& procedureName);  // never raises
    void EnsureDebugTableExistance();
    void CreateOrVerifyBaseUserLinks(TFDConnection* globConnection, int userID);

    void IWUserSessionBaseCreate(TObject* sender);

private:
    // The connection of the next call: the own one once opened, else a
    // borrowed one. Pool exhausted: marks the request unavailable (503) and
    // raises EDatabaseError.
    TFDConnection& Connection();
    void ReturnBorrowed();

    bool FOwnConnection = false;
    bool FHoldsSessionConnection = false;  // one of the controller's SessionConnections
    bool FEnded = false;                   // ended by another session
    std::unique_ptr<TFDConnection> FBorrowed;
    void WriteDebugLogEntry(TDateTime startTime, int64_t durationMs, const std::string& sqlStmt,
                            const TStringList& paramLog);
};

// The user session of the current request (nullptr outside one).
TIWUserSession* CurrentUserSession();

}  // namespace ks
