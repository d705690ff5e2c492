/*
 * Parses the arguments after the program name into host options: a parse error prints its message
 * and exits 2, help prints usage and exits 0, and otherwise RunHost's result is the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "host/Host.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kshost::HostOptions options;
    try {
        options = kshost::ParseCommandLine(args);
    } catch (const kshost::HostError& e) {
        std::cerr << e.what();
        return 2;
    }
    if (options.help) {
        std::cout << kshost::Usage();
        return 0;
    }
    return kshost::RunHost(options);
}
