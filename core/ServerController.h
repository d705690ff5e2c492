// The server controller: the one object all sessions share. It reads
// "data.ini" at start, points the connection manager at the connection and
// driver definitions and completes "BaseGlob" with the plain credentials.
#pragma once

#include <memory>
#include <string>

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
    const std::string& ProjectFile() const { return FProjectFile; }

    void NewSession(TIWApplication& session) override;  // IWServerControllerBaseNewSession
    void IWServerControllerBaseDestroy(TObject* sender);

private:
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
