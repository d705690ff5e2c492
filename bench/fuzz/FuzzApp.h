// The application of the request target (FuzzApp.cpp).
#pragma once

#include <string>

namespace ks::fuzz {

// The content folder the target made: "files/" with a few files, and the
// folder uploads go to.
const std::string& FuzzContentFolder();
// Registers the controller and the sign-in page as main form.
void RegisterFuzzApplication();

}  // namespace ks::fuzz
