// kestrane-host: the web server that loads the application library and hands
// it every request through the server-extension interface (Isapi.h). It knows
// nothing of the application beyond that interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/isapi/Isapi.h"

namespace kshost {

// A start-up failure with the message the host prints before it exits.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HostOptions {
    std::string library;
    std::string address = "127.0.0.1";
    int port = 1621;  // 0 picks a free port
    std::string tlsCert;
    std::string tlsKey;
    int tlsPort = 1622;
    std::size_t maxBodyBytes = 64u * 1024u * 1024u;
    int maxThreads = 128;
    bool help = false;
};

// Parses the command line; throws HostError with a usage message.
HostOptions ParseCommandLine(const std::vector<std::string>& args);
std::string Usage();

// The loaded application library and its three entry points.
class ExtensionLibrary {
public:
    // Loads the library and resolves its exports; throws HostError.
    explicit ExtensionLibrary(const std::string& path);
    ExtensionLibrary(const ExtensionLibrary&) = delete;
    ExtensionLibrary& operator=(const ExtensionLibrary&) = delete;

    const std::string& Path() const { return FPath; }
    KsGetExtensionVersionFn GetExtensionVersion = nullptr;
    KsHttpExtensionProcFn HttpExtensionProc = nullptr;
    KsTerminateExtensionFn TerminateExtension = nullptr;

private:
    std::string FPath;
    void* FHandle = nullptr;  // never closed: the process ends with the library
};

// Runs the host until SIGINT or SIGTERM; returns the process exit code.
int RunHost(const HostOptions& options);

}  // namespace kshost
