// kestrane-host: the web server that loads the application library and hands
// it every request through the server-extension interface (Isapi.h). It knows
// nothing of the application beyond that interface.
//
// Its units, each with its contract in its header:
//   CommandLine   the options and their parsing
//   Library       the loaded application library and its entry points
//   ControlBlock  one request as the library sees it: the control block and
//                 its callbacks
//   Connection    one client connection: its loop and its deadlines
//   Body          reading a request's body within its deadlines and budgets
//   Proxies       who the client is: trusted proxies' forwarded headers, and
//                 the client network that the limits count by
//   Admission     the places of open connections: per client network and in
//                 all, idle ones closed to make room
//   Acceptor      from an accepted socket to a thread, or to a 503
//   Server        the listening sockets, the thread pool, the handing of a
//                 request to the library, starting and stopping
//   Host          the run: start, wait for a stop signal, stop
#pragma once

#include <stdexcept>

#include "host/CommandLine.h"

namespace kshost {

// A start-up failure with the message the host prints before it exits.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the host until SIGINT or SIGTERM; returns the process exit code.
int RunHost(const HostOptions& options);

}  // namespace kshost
