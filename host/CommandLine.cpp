#include "host/CommandLine.h"

#include <charconv>

#include "host/Host.h"

namespace kshost {

namespace {

int ParsePort(const std::string& option, const std::string& text) {
    int port = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        throw HostError("kestrane-host: " + option + " needs a port number from 0 to 65535, not \"" + text + "\"");
    return port;
}

}  // namespace

std::string Usage() {
    return "usage: kestrane-host --library PATH [--address 127.0.0.1] [--port 1621]\n"
           "                     [--tls-cert FILE --tls-key FILE [--tls-port 1622]]\n"
           "                     [--max-body BYTES] [--max-bodies BYTES] [--threads N] [--ready-threads N]\n"
           "                     [--header-timeout SECONDS] [--keep-alive SECONDS]\n";
}

HostOptions ParseCommandLine(const std::vector<std::string>& args) {
    HostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::string value;
        std::string option = arg;
        auto eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else {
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
        else if (option == "--max-body" || option == "--max-bodies" || option == "--threads" ||
                 option == "--ready-threads" || option == "--header-timeout" || option == "--keep-alive") {
            long long number = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec != std::errc() || end != value.data() + value.size() || number < 1 ||
                ((option == "--threads" || option == "--ready-threads") && number > 16384) ||
                ((option == "--header-timeout" || option == "--keep-alive") && number > 3600))
                throw HostError("kestrane-host: " + option + " needs a positive number, not \"" + value + "\"");
            if (option == "--max-body")
                options.maxBodyBytes = static_cast<std::size_t>(number);
            else if (option == "--max-bodies")
                options.maxBodiesBytes = static_cast<std::size_t>(number);
            else if (option == "--header-timeout")
                options.headerTimeout = static_cast<int>(number);
            else if (option == "--keep-alive")
                options.keepAliveTimeout = static_cast<int>(number);
            else if (option == "--ready-threads")
                options.readyThreads = static_cast<int>(number);
            else
                options.maxThreads = static_cast<int>(number);
        } else
            throw HostError("kestrane-host: unknown option " + option + "\n" + Usage());
    }
    if (options.help) return options;
    if (options.library.empty()) throw HostError("kestrane-host: --library is required\n" + Usage());
    if (options.readyThreads > options.maxThreads)
        throw HostError("kestrane-host: --ready-threads cannot pass --threads\n" + Usage());
    if (options.tlsCert.empty() != options.tlsKey.empty())
        throw HostError("kestrane-host: --tls-cert and --tls-key go together\n" + Usage());
    return options;
}

}  // namespace kshost
