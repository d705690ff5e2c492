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
    // The bodies being read at once, together; a request past it gets 503.
    std::size_t maxBodiesBytes = 256u * 1024u * 1024u;
    // Every open connection holds a thread while it lives (idle keep-alive
    // ones too), so the pool is sized for thousands of phones.
    int maxThreads = 4096;
    // Threads started at launch and kept: a new connection takes one of them
    // instead of waiting while the accepting thread creates one (a burst of
    // thousands of connections otherwise queues behind thread creation).
    int readyThreads = 2;
    // Seconds a client has to send a request's headers, from the moment the
    // connection opens or the previous reply ends (after the keep-alive
    // wait); past it the connection is closed.
    int headerTimeout = 10;
    // Seconds an idle keep-alive connection stays open.
    int keepAliveTimeout = 5;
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
    // Filled by GetExtensionVersion when the library offers it.
    size_t (*MaxBodyBytes)(const char* path, const char* cookies) = nullptr;

private:
    std::string FPath;
    void* FHandle = nullptr;  // never closed: the process ends with the library
};

// Runs the host until SIGINT or SIGTERM; returns the process exit code.
int RunHost(const HostOptions& options);

}  // namespace kshost
