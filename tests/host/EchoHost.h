// The fixture of the host tests that run kestrane-host over the echo
// library (KS_ECHO_EXTENSION) with options of their own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/HostProcess.h"

namespace kstest {

class EchoHostTest : public ::testing::Test {
protected:
    // Starts the host on a free port with options (and a descriptor limit
    // of its own); fails the test when it does not listen.
    void Start(std::vector<std::string> options, std::optional<int> descriptors = std::nullopt) {
        options.insert(options.begin(), {"--library", KS_ECHO_EXTENSION, "--port", "0"});
        host = std::make_unique<HostProcess>(options, descriptors);
        auto found = host->WaitForPort();
        ASSERT_TRUE(found) << host->Stderr();
        port = *found;
    }
    std::unique_ptr<HostProcess> host;
    int port = 0;
};

}  // namespace kstest
