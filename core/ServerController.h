// The server controller: the one object all sessions share. It reads
// "data.ini" at start, points the connection manager at the connection and
// driver definitions and completes "BaseGlob" with the plain credentials.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/KnownBrowser.h"
#include "core/ServerDisk.h"
#include "platform/db/DB.h"
#include "platform/web/Web.h"

namespace ks {

class TIWServerController : public TIWServerControllerBase {
public:
    // projectFile: the library's file name as the controller uses it; empty
    // takes it from the operating system (the module that holds this code).
    explicit TIWServerController(const std::string& projectFile = "");
    ~TIWServerController() override;

    TFDManager FDManager;
    // The connections lent to sessions that have not signed in ("BaseGlob").
    std::unique_ptr<TFDConnectionPool> LoginPool;
    static constexpr int kLoginPoolSize = 4;

    // The signed-in sessions one user (a user id of a company) may hold at
    // once (0: no bound). A sign-in past it ends that user's least recently
    // used session when it has gone unused for IdleMinutesToEnd, and is
    // refused otherwise. From "data.ini": MAXSESSIONSPERUSER and
    // IDLEMINUTESTOEND.
    int MaxSessionsPerUser = 5;
    int IdleMinutesToEnd = 10;
    // The free space, in MB, that the folders the database server writes
    // must keep: below it pictures and report files are refused (0: no
    // floor). From "data.ini": MINFREEDISKMB; see core/ServerDisk.h.
    std::atomic<int64_t> MinFreeDiskMB{kDefaultMinFreeDiskMB};
    // Connections left to other clients of the database when the limit of
    // the sessions' own connections is taken from the server's settings.
    static constexpr int kConnectionsLeftToOthers = 10;
    // The own connections of signed-in sessions; a sign-in past the limit is
    // told to come back later. The limit comes from "data.ini"
    // (MAXSESSIONCONNECTIONS), else from the database at start (out of reach
    // then, at the first sign-in): max_connections less the reserved slots,
    // the login pool and kConnectionsLeftToOthers (the role's own connection
    // limit when lower).
    // Thread-safe.
    class TSessionConnections {
    public:
        int Limit() const;         // 0: not known yet (no bound)
        void SetLimit(int limit);  // limit <= 0: not known
        int Held() const;
        bool TryTake();            // false when Limit() connections are held
        void Give();

    private:
        mutable std::mutex mutex_;  // guards limit_ and held_; no other lock is taken under it
        int limit_ = 0, held_ = 0;
    };
    TSessionConnections SessionConnections;
    // Whether the limit came from "data.ini" (then never read from the database).
    bool SessionConnectionLimitSet = false;
    // Reads the limit from the database over connection when data.ini does
    // not set it and it is not known yet, and returns the database's
    // max_connections (0: nothing read); raises what the query raises.
    int ReadSessionConnectionLimit(TFDConnection& connection);
    // Says on standard error how many signed-in sessions the database takes,
    // reading it at start so that the log tells before the first sign-in.
    void ReportSessionConnections();

    // The browsers' sign-in cookies, with the secret in
    // TKnownBrowsers::kSecretFileName beside the library.
    std::unique_ptr<TKnownBrowsers> KnownBrowsers;
    const std::string& ProjectFile() const { return FProjectFile; }

    void NewSession(TIWApplication& session) override;  // IWServerControllerBaseNewSession
    void IWServerControllerBaseDestroy(TObject* sender);

private:
    void ReadSessionSettings(const std::string& iniFile);
    std::string FProjectFile;
};

// The template folder set at start ("" before and after).
const std::string& TemplateFolder();

// The controller of the running library (nullptr before start and after
// TerminateExtension).
TIWServerController* CurrentServerController();

// The path of the module (shared library or executable) that holds this code.
std::string ModuleFileName();
// The version text "major.minor.release.build" of ProjectFile.
std::string GetAppVersion();
// The four parts of the version record of any file; false (and all zero)
// when the file carries none.
bool GetFileVersionParts(const std::string& fileName, uint16_t& major, uint16_t& minor, uint16_t& release,
                         uint16_t& build);

}  // namespace ks
