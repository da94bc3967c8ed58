#pragma once
// Where the built orrery-client is, for tests that drive the real program.

#include <string>

namespace orrery_testing {

// Absolute path of the orrery-client executable of this build.
std::string orrery_client_path();

}  // namespace orrery_testing
