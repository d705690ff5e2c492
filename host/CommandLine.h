// The host's options and the command line they come from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kshost {

struct HostOptions {
    std::string library;
    std::string address = "127.0.0.1";
    int port = 1621;  // 0 picks a free port
    std::string tlsCert;
    std::string tlsKey;
    int tlsPort = 1622;
    // One body; the library may allow less (see Connection.h for every
    // deadline and budget of a connection).
    std::size_t maxBodyBytes = 64u * 1024u * 1024u;
    // The bytes of the bodies being read at once, booked as they arrive:
    // together, from one client address, and of one signed-in user (all its
    // sessions, from any address): one largest upload.
    std::size_t maxBodiesBytes = 256u * 1024u * 1024u;
    std::size_t maxBodiesBytesPerAddress = 64u * 1024u * 1024u;
    std::size_t maxBodiesBytesPerUser = 64u * 1024u * 1024u;
    // Requests in progress at once, each on a thread from its first byte to
    // its reply (a connection waiting for bytes holds none): room for every
    // body reader and as many requests beside them.
    int maxThreads = 1024;
    // Threads started at launch and kept: a request takes one of them
    // instead of waiting while the poller creates one (a burst of
    // requests otherwise queues behind thread creation).
    int readyThreads = 2;
    // Seconds a client has to send a request's headers, from the moment the
    // connection opens or the previous reply ends (after the keep-alive
    // wait); past it the connection is closed.
    int headerTimeout = 10;
    // Seconds an idle keep-alive connection stays open.
    int keepAliveTimeout = 5;
    // Every bodyTimeout seconds of a body must bring bodyTimeout * bodyRate
    // bytes (10 KiB), or the rest of the body.
    int bodyTimeout = 10;
    std::size_t bodyRate = 1024;
    // When the bytes of all bodies are taken, a body that brought less than
    // bodyTotalRate bytes in its last second may be cut for another's room;
    // one that keeps it is not (what a phone on a poor line still sends).
    std::size_t bodyTotalRate = 20u * 1024u;
    // Threads that may wait for body bytes at once, in all, for one client
    // network (IPv4 /24, IPv6 /64) and for one signed-in user across its
    // sessions and networks, and of those the ones bodies of sessions not
    // signed in may take (0: half, so that the other half is kept for
    // signed-in users).
    int bodyReaders = 512;
    int bodyReadersPerAddress = 32;
    int bodyReadersPerUser = 16;
    int anonymousBodyReaders = 0;
    int anonymousBodyReadersPerAddress = 0;
    // Requests in progress one client network (an IPv4 /24, an IPv6 /64)
    // may have at once; a trusted proxy's count only toward maxThreads (see
    // Admission.h).
    int connectionsPerAddress = 128;
    // The peers whose forwarded headers count: addresses and networks,
    // comma-separated ("" trusts none).
    std::string trustedProxies;
    // The host names the host answers for, in lower case without a port;
    // empty: any. A request for another host gets 421 (see Connection.h).
    std::vector<std::string> hostNames;
    bool help = false;
};

// Parses the command line (without the program's name); throws HostError
// with a usage message.
HostOptions ParseCommandLine(const std::vector<std::string>& args);
std::string Usage();

}  // namespace kshost
