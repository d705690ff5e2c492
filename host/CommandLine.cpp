/*
 * Turns the host's argument list into HostOptions, throwing HostError on the first argument it
 * cannot use. Each argument is --help or -h, an --option=value pair, or an option whose value is
 * the next argument. Ports go through ParsePort, the numeric options through the FindNumberOption
 * table, --host-names through HostNames, and --trusted-proxies is checked by building a
 * TrustedProxies. After the loop, unset anonymous-reader counts are derived from the reader counts
 * and options that depend on each other are checked. A repeated option overwrites its field,
 * except --trusted-proxies and --host-names, which accumulate.
 */
#include "host/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "host/Connection.h"
#include "host/Host.h"
#include "host/Proxies.h"

namespace kshost {

namespace {

int ParsePort(const std::string& option, const std::string& text) {
    int port = -1;
    // from_chars must consume the whole text, so "80x" fails because end stops at 'x', while "-1"
    // parses and is then refused by the range check; 0 is accepted.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        throw HostError("kestrane-host: " + option + " needs a port number from 0 to 65535, not \"" + text + "\"");
    return port;
}

// The options that take a positive number, and their largest.
struct NumberOption {
    const char* name;
    long long most;
    // Stores the already range-checked value, cast to the type of the field it sets.
    void (*set)(HostOptions&, long long);
};

// Linear search of a table built once on first use; nullptr, for a name not in it, is what makes
// ParseCommandLine report an unknown option.
const NumberOption* FindNumberOption(const std::string& name) {
    // Upper bounds per kind: 2^50 for byte counts and rates, an hour for timeouts, 16384 for
    // thread and reader counts.
    constexpr long long kBytes = 1LL << 50, kSeconds = 3600, kThreads = 16384;
    static const NumberOption options[] = {
        {"--max-body", kBytes, [](HostOptions& o, long long n) { o.maxBodyBytes = static_cast<std::size_t>(n); }},
        {"--max-bodies", kBytes, [](HostOptions& o, long long n) { o.maxBodiesBytes = static_cast<std::size_t>(n); }},
        {"--max-bodies-per-address", kBytes,
         [](HostOptions& o, long long n) { o.maxBodiesBytesPerAddress = static_cast<std::size_t>(n); }},
        {"--max-bodies-per-user", kBytes,
         [](HostOptions& o, long long n) { o.maxBodiesBytesPerUser = static_cast<std::size_t>(n); }},
        {"--threads", kThreads, [](HostOptions& o, long long n) { o.maxThreads = static_cast<int>(n); }},
        {"--ready-threads", kThreads, [](HostOptions& o, long long n) { o.readyThreads = static_cast<int>(n); }},
        {"--header-timeout", kSeconds, [](HostOptions& o, long long n) { o.headerTimeout = static_cast<int>(n); }},
        {"--keep-alive", kSeconds, [](HostOptions& o, long long n) { o.keepAliveTimeout = static_cast<int>(n); }},
        {"--body-timeout", kSeconds, [](HostOptions& o, long long n) { o.bodyTimeout = static_cast<int>(n); }},
        {"--body-rate", kBytes, [](HostOptions& o, long long n) { o.bodyRate = static_cast<std::size_t>(n); }},
        {"--body-total-rate", kBytes,
         [](HostOptions& o, long long n) { o.bodyTotalRate = static_cast<std::size_t>(n); }},
        {"--body-readers", kThreads, [](HostOptions& o, long long n) { o.bodyReaders = static_cast<int>(n); }},
        {"--body-readers-per-address", kThreads,
         [](HostOptions& o, long long n) { o.bodyReadersPerAddress = static_cast<int>(n); }},
        {"--body-readers-per-user", kThreads,
         [](HostOptions& o, long long n) { o.bodyReadersPerUser = static_cast<int>(n); }},
        {"--anonymous-body-readers", kThreads,
         [](HostOptions& o, long long n) { o.anonymousBodyReaders = static_cast<int>(n); }},
        {"--anonymous-body-readers-per-address", kThreads,
         [](HostOptions& o, long long n) { o.anonymousBodyReadersPerAddress = static_cast<int>(n); }},
        {"--connections-per-address", kThreads,
         [](HostOptions& o, long long n) { o.connectionsPerAddress = static_cast<int>(n); }},
    };
    for (const NumberOption& option : options)
        if (name == option.name) return &option;
    return nullptr;
}

// A comma-separated list of host names (or IP literals, IPv6 in brackets),
// in lower case; throws HostError naming an entry that is none.
std::vector<std::string> HostNames(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Uses <= so the entry after the last comma is visited too. For "a,,b" the entries are "a", ""
    // and "b", and the empty one is skipped. For "a," the final empty entry is skipped and start
    // passes the size.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string name = list.substr(start, comma - start);
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) {
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A single trailing dot of a fully qualified name is dropped, so "Example.COM."
            // becomes "example.com". A lone "." becomes empty and is refused; the error quotes the
            // entry as written.
            if (name.back() == '.') name.pop_back();
            if (name.empty() || !ValidHostName(name))
                throw HostError("kestrane-host: --host-names needs host names without a port, not \"" +
                                list.substr(start, comma - start) + "\"\n");
            names.push_back(std::move(name));
        }
        start = comma + 1;
    }
    return names;
}

}  // namespace

std::string Usage() {
    return "usage: kestrane-host --library PATH [--address 127.0.0.1] [--port 1621]\n"
           "                     [--tls-cert FILE --tls-key FILE [--tls-port 1622]]\n"
           "                     [--max-body BYTES] [--max-bodies BYTES] [--max-bodies-per-address BYTES]\n"
           "                     [--max-bodies-per-user BYTES]\n"
           "                     [--threads N] [--ready-threads N] [--header-timeout SECONDS] [--keep-alive SECONDS]\n"
           "                     [--body-timeout SECONDS] [--body-rate BYTES] [--body-readers N]\n"
           "                     [--body-total-rate BYTES] [--body-readers-per-address N]\n"
           "                     [--body-readers-per-user N] [--anonymous-body-readers N]\n"
           "                     [--anonymous-body-readers-per-address N] [--connections-per-address N]\n"
           "                     [--trusted-proxies ADDRESS[/BITS],...] [--host-names NAME,...]\n";
}

HostOptions ParseCommandLine(const std::vector<std::string>& args) {
    HostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --help takes no value and does not stop the loop, so a later unknown option still
        // throws.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::string value;
        std::string option = arg;
        auto eq = arg.find('=');
        // Only arguments starting with "--" are split at '=', and "--port=" yields an empty value
        // that ParsePort refuses.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else {
            // Otherwise the next argument is taken as the value whatever it looks like, so
            // "--library --port" makes "--port" the library path.
            if (i + 1 >= args.size()) throw HostError("kestrane-host: " + arg + " needs a value\n" + Usage());
            value = args[++i];
        }
        if (option == "--library")
            options.library = value;
        else if (option == "--address")
            options.address = value;
        else if (option == "--port")
            options.port = ParsePort(option, value);
        else if (option == "--tls-cert")
            options.tlsCert = value;
        else if (option == "--tls-key")
            options.tlsKey = value;
        else if (option == "--tls-port")
            options.tlsPort = ParsePort(option, value);
        else if (option == "--trusted-proxies") {
            TrustedProxies check(value);  // throws on an entry that is none
            options.trustedProxies += (options.trustedProxies.empty() ? "" : ",") + value;
        } else if (option == "--host-names") {
            for (std::string& name : HostNames(value)) options.hostNames.push_back(std::move(name));
        } else if (const NumberOption* number = FindNumberOption(option)) {
            long long n = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // Zero is refused like any number below 1, so no numeric field is ever set to 0 from
            // the command line.
            if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > number->most)
                throw HostError("kestrane-host: " + option + " needs a positive number, not \"" + value + "\"\n");
            number->set(options, n);
        } else
            throw HostError("kestrane-host: unknown option " + option + "\n" + Usage());
    }
    // Returns before the required-option checks, so "--help" alone succeeds without --library.
    if (options.help) return options;
    if (options.library.empty()) throw HostError("kestrane-host: --library is required\n" + Usage());
    if (options.readyThreads > options.maxThreads)
        throw HostError("kestrane-host: --ready-threads cannot pass --threads\n" + Usage());
    // Half the readers, in all and per network, stay for signed-in users.
    if (options.anonymousBodyReaders == 0) options.anonymousBodyReaders = std::max(1, options.bodyReaders / 2);
    if (options.anonymousBodyReadersPerAddress == 0)
        options.anonymousBodyReadersPerAddress = std::max(1, options.bodyReadersPerAddress / 2);
    // Runs after the defaults are derived, so it catches an explicit anonymous count above the
    // matching total as well as any derived one.
    if (options.anonymousBodyReaders > options.bodyReaders)
        throw HostError("kestrane-host: --anonymous-body-readers cannot pass --body-readers\n" + Usage());
    if (options.anonymousBodyReadersPerAddress > options.bodyReadersPerAddress)
        throw HostError("kestrane-host: --anonymous-body-readers-per-address cannot pass --body-readers-per-address\n" +
                        Usage());
    // The certificate and key must be given both or neither; an empty string counts as not given.
    if (options.tlsCert.empty() != options.tlsKey.empty())
        throw HostError("kestrane-host: --tls-cert and --tls-key go together\n" + Usage());
    return options;
}

}  // namespace kshost
