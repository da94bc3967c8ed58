#pragma once
// Random identifiers from the system's cryptographic generator.

#include <string>

namespace local_runtime {

// A random version 4 UUID in lowercase hyphenated form.
[[nodiscard]] std::string random_uuid_v4();

}  // namespace local_runtime
