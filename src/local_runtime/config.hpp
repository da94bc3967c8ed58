#pragma once
// The client configuration document of a home (`config.json`). Only what the command line reads
// is held so far: the listen address.

#include <expected>
#include <filesystem>
#include <string>

namespace local_runtime::config {

// A loaded client configuration. Plain value.
struct ClientConfig {
  std::string listen;
  std::string workspace_root;

  // Reads and parses the file; errors name the path: "cannot read config {path}: {os error}",
  // "invalid config {path}: {reason}". Blocks on file I/O.
  [[nodiscard]] static std::expected<ClientConfig, std::string> load(
      const std::filesystem::path& path);
};

}  // namespace local_runtime::config
