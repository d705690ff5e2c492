#include "host/Host.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include "host/Library.h"
#include "host/Server.h"

namespace kshost {

namespace {

// A request that builds a long page needs a megabyte or so of buffers; once
// they are freed, glibc's default thresholds (128 KiB, raised only as large
// blocks come back from mmap) hand them back to the kernel at once: the
// next request on the thread, however small, then waits for that release
// (madvise of the free top of its arena) and the next long page faults
// every page in again. Keeping up to a few megabytes free per arena costs
// little in a server whose threads do the same work over and over.
constexpr int kMallocMmapThreshold = 4 << 20;
constexpr int kMallocTrimThreshold = 8 << 20;
// glibc gives threads up to eight arenas a core, each keeping what its
// threads freed, fragmented, and up to the trim threshold on top: a host at
// a steady load grew by what it kept. Two a core (a quarter of the arenas)
// cost no throughput, where four in all cut the rate of events by a third
// (bench/webforms on 8 cores); MALLOC_ARENA_MAX in the environment still
// decides.
int MallocArenas() { return static_cast<int>(std::max(2u, 2 * std::thread::hardware_concurrency())); }

void KeepRequestBuffers() {
    mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, MallocArenas());
}

}  // namespace

int RunHost(const HostOptions& options) {
    // Process-wide: set before the first thread starts.
    KeepRequestBuffers();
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
        library.SessionUser = version.SessionUser;
        library.BodyArriving = version.BodyArriving;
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
