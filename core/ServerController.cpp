// The server controller: configuration at start, one user session per
// browser session.
#include "core/ServerController.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/KSUtils.h"
#include "core/UserSessionUnit.h"

namespace ks {

namespace {

std::string& TemplateFolderValue() {
    static std::string value;
    return value;
}

// The controller while it lives, for code that runs without the web layer
// having started it (tools and tests construct one directly).
TIWServerController*& LiveController() {
    static TIWServerController* controller = nullptr;
    return controller;
}


// At most 255 characters, as the name and the values were read into
// fixed-size buffers.
constexpr int kMaxChars = 255;

// Steps of Create after the paths: data.ini, the definitions, the credentials.
void ReadConfiguration(TFDManager& FDManager, const std::string& folder) {
    // First pass over "data.ini": the scrambled credentials, keys in exact
    // letter case at the start of the line, the later line winning.
    std::string scrambledUser, scrambledPassword;
    {
        TStringList lines;
        lines.LoadFromFile(folder + "data.ini");
        for (const std::string& line : lines) {
            if (StartsStr("User_Name", line))
                scrambledUser = Copy(line, 11, kMaxChars);
            else if (StartsStr("Password", line))
                scrambledPassword = Copy(line, 10, kMaxChars);
        }
    }

    FDManager.ConnectionDefFileName = folder + "data.ini";
    FDManager.DriverDefFileName = folder + "FDDrivers.ini";
    FDManager.LoadConnectionDefFile();

    const TScrambleKey key = ScrambleKeyFromEnvironment();
    FDManager.ModifyConnectionDef("BaseGlob", TStringList{"User_Name=" + DescrambleSetting(scrambledUser, key),
                                                          "Password=" + DescrambleSetting(scrambledPassword, key)});
}

}  // namespace

TIWServerController::TIWServerController(const std::string& projectFile) {
    SessionTimeout = 10;
    CompressionEnabled = true;
    ExceptionDisplayMode = TExceptionDisplayMode::smAlert;
    MasterTemplate = "masterTemplate.html";
    AllowMultipleSessionsPerUser = false;
    ShowLoadingAnimation = true;
    PageTransitions = false;
    DebugHTML = false;
    EnableImageToolbar = false;
    AuthBeforeNewSession = false;
    ComInitialization = "ciNone";
    Log = "loNone";
    RedirectMsgDelay = 0;
    ServerResizeTimeout = 0;
    SSLNonSSLRequest = "nsAccept";
    Port = 8888;

    FDManager.DriverDefFileAutoLoad = false;
    FDManager.ConnectionDefFileAutoLoad = false;
    FDManager.Active = true;

    // The library's file name. Names reported with the four-character
    // "\\?\" long-path prefix lose it; a name without that prefix (the
    // normal case on this system) is kept whole.
    std::string name = projectFile.empty() ? ModuleFileName() : projectFile;
    if (StartsStr("\\\\?\\", name)) name = Copy(name, 5, kMaxChars);
    FProjectFile = Copy(name, 1, kMaxChars);

    const std::string folder = ExtractFilePath(FProjectFile);
    ContentPath = IncludeTrailingPathDelimiter(folder + "wwwroot");
    TemplateFolderValue() = ContentPath + "templates/";
    TemplateDir = TemplateFolderValue();

    try {
        ReadConfiguration(FDManager, folder);
    } catch (...) {
        TemplateFolderValue().clear();
        throw;
    }
    // Sign-in pages of every visitor share these; each call holds one only
    // for the rest of its request.
    LoginPool = std::make_unique<TFDConnectionPool>(FDManager, "BaseGlob", kLoginPoolSize);
    ReadSessionSettings(folder + "data.ini");
    KnownBrowsers = std::make_unique<TKnownBrowsers>(folder + TKnownBrowsers::kSecretFileName);
    Port = 1621;
    LiveController() = this;
}

TIWServerController::~TIWServerController() {
    IWServerControllerBaseDestroy(this);
    if (LiveController() == this) LiveController() = nullptr;
    TemplateFolderValue().clear();
}

void TIWServerController::ReadSessionSettings(const std::string& iniFile) {
    // Keys in any letter case, as TIMEOUTURL; later lines win.
    TStringList lines;
    lines.LoadFromFile(iniFile);
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = UpperCase(Trim(line.substr(0, eq)));
        int value = 0;
        if (key != "MAXSESSIONSPERUSER" && key != "MAXSESSIONCONNECTIONS" && key != "MINFREEDISKMB" &&
            key != "IDLEMINUTESTOEND")
            continue;
        if (!TryStrToInt(Trim(line.substr(eq + 1)), value) || value < 0)
            throw Exception(key + " in data.ini is not a whole number: " + line.substr(eq + 1));
        if (key == "MINFREEDISKMB") {
            MinFreeDiskMB = value;
        } else if (key == "MAXSESSIONSPERUSER") {
            MaxSessionsPerUser = value;
        } else if (key == "IDLEMINUTESTOEND") {
            IdleMinutesToEnd = value;
        } else {
            SessionConnections.SetLimit(value);
            SessionConnectionLimitSet = value > 0;
        }
    }
}

int TIWServerController::TSessionConnections::Limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void TIWServerController::TSessionConnections::SetLimit(int limit) {
    std::lock_guard lock(mutex_);
    limit_ = std::max(limit, 0);
}

int TIWServerController::TSessionConnections::Held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

bool TIWServerController::TSessionConnections::TryTake() {
    std::lock_guard lock(mutex_);
    if (limit_ > 0 && held_ >= limit_) return false;
    ++held_;
    return true;
}

void TIWServerController::TSessionConnections::Give() {
    std::lock_guard lock(mutex_);
    if (held_ > 0) --held_;
}

namespace {

// What the database lets this application's sessions hold: its connection
// slots less the reserved ones (the role's own connection limit when lower),
// and max_connections itself for the log.
const char* const kConnectionSlots =
    "SELECT least(CAST(current_setting('max_connections') AS integer)"
    " - CAST(current_setting('superuser_reserved_connections') AS integer)"
    " - coalesce(CAST(current_setting('reserved_connections', true) AS integer), 0),"
    " coalesce((SELECT nullif(rolconnlimit, -1) FROM pg_roles WHERE rolname = current_user), 2147483647)),"
    " CAST(current_setting('max_connections') AS integer)";

}  // namespace

int TIWServerController::ReadSessionConnectionLimit(TFDConnection& connection) {
    if (SessionConnectionLimitSet || SessionConnections.Limit() > 0) return 0;
    const auto result = connection.Query(kConnectionSlots, {});
    SessionConnections.SetLimit(std::max(result->Fields(0).AsInteger() - kLoginPoolSize - kConnectionsLeftToOthers, 1));
    return result->Fields(1).AsInteger();
}

void TIWServerController::ReportSessionConnections() {
    if (SessionConnectionLimitSet) {
        std::cerr << "kestrane: " << SessionConnections.Limit()
                  << " signed-in sessions at once, as MAXSESSIONCONNECTIONS in data.ini sets" << std::endl;
        return;
    }
    int maxConnections = 0;
    try {
        std::unique_ptr<TFDConnection> connection = LoginPool->Acquire(std::chrono::seconds(10));
        if (!connection) return;
        try {
            maxConnections = ReadSessionConnectionLimit(*connection);
        } catch (...) {
            LoginPool->Release(std::move(connection));
            throw;
        }
        LoginPool->Release(std::move(connection));
    } catch (const std::exception& e) {
        std::cerr << "kestrane: cannot read the database's connection limit (read again at the first sign-in): "
                  << e.what() << std::endl;
        return;
    }
    if (maxConnections == 0) return;
    std::cerr << "kestrane: the database takes " << SessionConnections.Limit()
              << " signed-in sessions at once (of its max_connections " << maxConnections
              << ", the rest is reserved, pooled or left to other clients); raise max_connections to serve more"
              << std::endl;
}

void TIWServerController::NewSession(TIWApplication& session) { session.Data = std::make_unique<TIWUserSession>(); }

void TIWServerController::IWServerControllerBaseDestroy(TObject* /*sender*/) {}

const std::string& TemplateFolder() { return TemplateFolderValue(); }

TIWServerController* CurrentServerController() {
    if (auto* registered = dynamic_cast<TIWServerController*>(GServerController())) return registered;
    return LiveController();
}

namespace {

// Registers the controller class when the library is loaded.
[[maybe_unused]] const bool kRegistered = [] {
    RegisterServerControllerClass([] {
        auto controller = std::make_unique<TIWServerController>();
        controller->ReportSessionConnections();
        return controller;
    });
    return true;
}();

}  // namespace

}  // namespace ks
