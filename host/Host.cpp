#include "host/Host.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <exception>
#include <iostream>

#include "host/Library.h"
#include "host/Server.h"

namespace kshost {

int RunHost(const HostOptions& options) {
    // Every thread, the library's included, inherits this mask, so the two
    // signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        ExtensionLibrary library(options.library);
        Server server(options, library);
        server.Bind();

        KsExtensionVersion version{};
        if (!library.GetExtensionVersion(&version)) {
            std::cerr << "kestrane-host: the application library did not start: " << library.Path() << std::endl;
            return 1;
        }
        if (version.interfaceVersion != KS_EXTENSION_INTERFACE_VERSION) {
            std::cerr << "kestrane-host: library " << library.Path() << " speaks interface version "
                      << version.interfaceVersion << ", the host " << KS_EXTENSION_INTERFACE_VERSION << std::endl;
            library.TerminateExtension(0);
            return 1;
        }

        library.MaxBodyBytes = version.MaxBodyBytes;
        if (version.sessionCookie) library.SessionCookie = version.sessionCookie;
        server.Start();
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "Stopping (" << ::strsignal(signal) << ")" << std::endl;
        server.Stop();
        if (!library.TerminateExtension(0)) std::cerr << "kestrane-host: the library did not stop cleanly" << std::endl;
        return 0;
    } catch (const HostError& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "kestrane-host: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace kshost
