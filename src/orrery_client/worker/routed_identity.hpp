#pragma once
// The identity of a routed agent executable: its real path, inode, size, modification time and
// content digest, so that a runner can tell the program it checked from the one it starts.

#include <cstdint>
#include <expected>
#include <string>

namespace orrery_client::worker::routed_identity {

inline constexpr std::string_view kNotRegularFormat = "executable is not a regular file: {}";

struct Identity {
  std::string realpath;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  double mtime_ms = 0;
  std::string digest;  // SHA-256 of the content, lowercase hex
};

// Reads the identity of `path`. Refusals: "{CODE}: {text}" of the failing system call, or the
// not-a-regular-file sentence. Blocks on the file.
[[nodiscard]] std::expected<Identity, std::string> probe(const std::string& path);

}  // namespace orrery_client::worker::routed_identity
