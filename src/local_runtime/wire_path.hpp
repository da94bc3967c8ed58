#pragma once
// Paths as they go on the wire.

#include <filesystem>
#include <string>

namespace local_runtime {

// The path as text, every invalid UTF-8 sequence replaced by one U+FFFD.
[[nodiscard]] std::string wire_path(const std::filesystem::path& path);

}  // namespace local_runtime
