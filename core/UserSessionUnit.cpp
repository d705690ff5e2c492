// The per-session data object and the one gateway of database calls.
#include "core/UserSessionUnit.h"

#include <chrono>
#include <iostream>
#include <utility>

#include "core/ServerController.h"

namespace ks {

// ---------------------------------------------------------------- TSQLParams

TSQLParams::TSQLParams(int size)
    : values_(std::make_shared<std::vector<TVariant>>(static_cast<size_t>(std::max(size, 0)))) {}

// Resizing gives this list an array of its own, as resizing a shared
// dynamic array did; Add writes into the shared one.
void TSQLParams::Reset(int size) {
    values_ = std::make_shared<std::vector<TVariant>>(static_cast<size_t>(std::max(size, 0)));
}

void TSQLParams::SetSize(int size) {
    auto resized = std::make_shared<std::vector<TVariant>>(*values_);
    resized->resize(static_cast<size_t>(std::max(size, 0)));
    values_ = std::move(resized);
}

void TSQLParams::Add(int index, const TVariant& value) {
    if (index < 0 || index >= Size())
        throw EIndexOutOfRangeException("Index out of range. Index must be between 0 and " + IntToStr(Size() - 1));
    (*values_)[static_cast<size_t>(index)] = value;
}

int TSQLParams::Size() const { return static_cast<int>(values_->size()); }

TVariant TSQLParams::Value(int index) const {
    if (index < 0 || index >= Size()) return TVariant();
    return (*values_)[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------- TIWUserSession

namespace {

const char* const kCreateDebugTable = "EXECUTE PROCEDURE ksm_CreateDebugLoggingTableIfNecessary()";
const char* const kInsertDebugEntry =
    "EXECUTE PROCEDURE ksm_InsertDebugLoggingData( :StartTime, :DurationMS, :Userid, :CompanyID, :SQLStmt, :Params);";
const char* const kCrLf = "\r\n";

// The field type name a bound value has in the debug log.
std::string ParamTypeName(const TVariant& v) {
    struct Visitor {
        TFieldType operator()(const VUnassigned&) const { return TFieldType::ftUnknown; }
        TFieldType operator()(const VNull&) const { return TFieldType::ftUnknown; }
        TFieldType operator()(bool) const { return TFieldType::ftBoolean; }
        TFieldType operator()(int32_t) const { return TFieldType::ftInteger; }
        TFieldType operator()(int64_t) const { return TFieldType::ftLargeint; }
        TFieldType operator()(double) const { return TFieldType::ftFloat; }
        TFieldType operator()(const std::string&) const { return TFieldType::ftWideString; }
    };
    return FieldTypeName(std::visit(Visitor{}, v.Raw()));
}

}  // namespace

// How long a request of a visitor waits for a pooled connection before the
// reply says the service is busy.
constexpr auto kPoolWait = std::chrono::seconds(3);
const char* const kNoConnectionFree = "No database connection is free right now. Please try again in a moment.";
const char* const kSessionEnded = "Your session has ended.";

TIWUserSession::TIWUserSession() { IWUserSessionBaseCreate(this); }

TIWUserSession::~TIWUserSession() {
    ReturnBorrowed();
    CloseSessionConnection();
}

void TIWUserSession::ReturnBorrowed() {
    if (!FBorrowed) return;
    if (TIWServerController* controller = CurrentServerController(); controller && controller->LoginPool)
        controller->LoginPool->Release(std::move(FBorrowed));
    FBorrowed.reset();
}

void TIWUserSession::EndRequest() { ReturnBorrowed(); }

void TIWUserSession::OpenSessionConnection() {
    TIWServerController* controller = CurrentServerController();
    if (!controller) throw Exception("The server controller is not running");
    if (FOwnConnection) return;
    if (!controller->SessionConnectionLimitSet && controller->SessionConnections.Limit() == 0) {
        // Read once; should it fail, the sign-in goes on unbounded and the next one asks again.
        try {
            controller->ReadSessionConnectionLimit(Connection());
        } catch (const std::exception& e) {
            std::cerr << "kestrane: cannot read the database's connection limit: " << e.what() << std::endl;
        }
    }
    if (!controller->SessionConnections.TryTake()) throw ESessionsBusy();
    FHoldsSessionConnection = true;
    ReturnBorrowed();
    try {
        FDConnection->Open(controller->FDManager);
    } catch (...) {
        CloseSessionConnection();
        throw;
    }
    FOwnConnection = true;
}

void TIWUserSession::CloseSessionConnection() {
    FOwnConnection = false;
    if (FDConnection) FDConnection->Close();
    if (!std::exchange(FHoldsSessionConnection, false)) return;
    if (TIWServerController* controller = CurrentServerController()) controller->SessionConnections.Give();
}

void TIWUserSession::EndedByOther(TIWApplication& app) {
    FEnded = true;
    ReturnBorrowed();
    CloseSessionConnection();
    // Not the time-out page: its user must learn why the work was cut off.
    app.Terminate(kEndedElsewhere);
}

std::string TIWUserSession::TimeoutAddress() const {
    if (!TimeoutURL.empty()) return TimeoutURL;
    const TIWApplication* app = WebApplication();
    return (app ? ApplicationAddress(app->Request()) : std::string("/")) + kSessionEndedPage;
}

TFDConnection& TIWUserSession::Connection() {
    if (FEnded) throw Exception(kSessionEnded);
    if (FOwnConnection) return *FDConnection;
    if (FBorrowed) return *FBorrowed;
    TIWServerController* controller = CurrentServerController();
    if (!controller || !controller->LoginPool) throw Exception("The server controller is not running");
    FBorrowed = controller->LoginPool->Acquire(kPoolWait);
    if (!FBorrowed) {
        if (TIWApplication* app = WebApplication()) app->ServiceUnavailable();
        throw EDatabaseUnavailable(kNoConnectionFree, "every connection of the login pool is in use");
    }
    return *FBorrowed;
}

void TIWUserSession::IWUserSessionBaseCreate(TObject* /*sender*/) {
    TIWServerController* controller = CurrentServerController();
    if (!controller) throw Exception("The server controller is not running");

    // Named as the session is created; opened at sign-in.
    FDConnection = std::make_unique<TFDConnection>();
    FDConnection->ConnectionDefName = "BaseGlob";
    FDConnection->Name = "BaseGlob" + IntToStr(UserID);

    TimerInterval = controller->SessionTimeout;
    TimeoutAfterDateTime = IncMinute(Now(), TimerInterval - 1);
    UseDebugTitles = false;

    // Second pass over "data.ini": the timeout address and the debug-title
    // switch, keys in any letter case, values as written; later lines win.
    TStringList lines;
    lines.LoadFromFile(ExtractFilePath(controller->ProjectFile()) + "data.ini");
    for (const std::string& line : lines) {
        const std::string upper = UpperCase(line);
        if (StartsStr("TIMEOUTURL", upper)) TimeoutURL = Copy(line, 12, 255);
        if (StartsStr("USEDEBUGTITLES", upper)) {
            bool value;
            if (TryStrToBool(Copy(line, 16, 255), value)) UseDebugTitles = value;
        }
    }
    // Without one, TimeoutAddress derives it from each request: behind a
    // proxy only the request knows the address the browser used.
}

std::unique_ptr<TClientDataSet> TIWUserSession::ExecuteQuery(const TSQLParams& params, const std::string& sqlText) {
    const bool logging = DebugLoggingEnabled;
    const auto stopwatch = std::chrono::steady_clock::now();
    const TDateTime startTime = logging ? Now() : 0;
    TStringList paramLog;

    std::vector<TVariant> values;
    values.reserve(static_cast<size_t>(params.Size()));
    for (int i = 0; i < params.Size(); ++i) values.push_back(params.Value(i));
    // More values than markers fails while binding, before the call, and is
    // not logged.
    if (const size_t markerCount = TFDConnection::MarkerCount(sqlText); values.size() > markerCount)
        throw EDatabaseError("Parameter index out of range: the statement has " + std::to_string(markerCount) +
                             " parameters, " + std::to_string(values.size()) + " values were given");
    if (logging) {
        const std::vector<std::string> markers = TFDConnection::MarkerNames(sqlText);
        for (size_t i = 0; i < values.size(); ++i)
            paramLog.Add(markers[i] + " : " + values[i].ToString() + ", " + ParamTypeName(values[i]));
    }

    auto statementText = [&]() {
        TStringList statement;
        statement.SetText(sqlText);
        return statement.Text();
    };
    auto elapsedMs = [&]() {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopwatch)
                .count());
    };

    std::unique_ptr<TClientDataSet> result;
    try {
        result = Connection().Query(sqlText, values);
    } catch (const std::exception& e) {
        if (logging) WriteDebugLogEntry(startTime, elapsedMs(), "Failure: " + statementText() + kCrLf + e.what(), paramLog);
        throw;
    }
    if (logging) WriteDebugLogEntry(startTime, elapsedMs(), "Success: " + statementText(), paramLog);
    return result;
}

void TIWUserSession::WriteDebugLogEntry(TDateTime startTime, int64_t durationMs, const std::string& sqlStmt,
                                        const TStringList& paramLog) {
    // The start time goes as ISO text so that the server reads it whatever
    // its date order.
    Connection().ExecSQL(kInsertDebugEntry, {TVariant(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", startTime)),
                                              TVariant(durationMs), TVariant(static_cast<int32_t>(UserID)),
                                              TVariant(static_cast<int32_t>(CompanyID)), TVariant(sqlStmt),
                                              TVariant(paramLog.Text())});
}

bool TIWUserSession::isValidGlobalProcedure(const std::string& procedureName) {
    try {
        TSQLParams params(1);
        params.Add(0, procedureName);
        // The current session is this one whenever a page asks.
        auto result = ExecuteQuery(params, "Select Name from system.storedprocedures where NAME = :procedureName");
        return result->RecordCount() > 0;
    } catch (...) {
        return false;
    }
}

void TIWUserSession::EnsureDebugTableExistance() { Connection().ExecSQL(kCreateDebugTable); }

void TIWUserSession::CreateOrVerifyBaseUserLinks(TFDConnection* /*globConnection*/, int /*userID*/) {}

TIWUserSession* CurrentUserSession() {
    TIWApplication* app = WebApplication();
    if (!app) return nullptr;
    return dynamic_cast<TIWUserSession*>(app->Data.get());
}

}  // namespace ks
