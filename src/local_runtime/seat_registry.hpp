#pragma once
// The seat registry: local Worker daemons announce the loopback endpoint of their seat-call
// server under their Worker node id; other processes of the device list the endpoints that still
// accept a connection. Announcements are files; listers delete the stale ones.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_runtime/share_files.hpp"

namespace local_runtime::seat_registry {

inline constexpr std::string_view kRegistryFolder = "seat-calls";
inline constexpr std::string_view kNodeIdNotPlain = "worker node id is not a plain name";
inline constexpr std::string_view kEndpointScheme = "http://";
// How long a lister waits for one announced endpoint to accept a connection.
inline constexpr std::chrono::milliseconds kConnectTimeout{300};

// One announcement of this process; discarding it deletes its file (a file already gone is no
// error). Move-only; confined to its owner.
class Announced {
public:
  explicit Announced(std::filesystem::path path) : path_(std::move(path)) {}
  ~Announced();
  Announced(Announced&& other) noexcept;
  Announced& operator=(Announced&& other) noexcept;
  Announced(const Announced&) = delete;
  Announced& operator=(const Announced&) = delete;

  // The announcement file.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;  // empty once moved from
};

// "seat-calls" beside the native grant folder; none when the share state directory cannot be
// located.
[[nodiscard]] std::optional<std::filesystem::path> registry_dir();

// Announces `endpoint` for `worker_node_id`: writes {"endpoint": ...} as "<pid>.json" in the
// node's sub-folder (replacing this process's earlier announcement; mode 0600), with the registry
// folder set to 0700. Errors: InvalidInput kNodeIdNotPlain (nothing created), else the Os error
// of the failed step. Blocks.
[[nodiscard]] std::expected<Announced, share_files::IoError> announce(
    const std::filesystem::path& registry,
    std::string_view worker_node_id,
    std::string_view endpoint);

// The announced endpoints of `worker_node_id` that accept a TCP connection within 300 ms, in
// ascending file-name order, as written. Every entry that is unreadable, malformed, not a
// loopback http:// address or unreachable is deleted. Never fails; blocks up to 300 ms per entry.
[[nodiscard]] std::vector<std::string> endpoints(const std::filesystem::path& registry,
                                                 std::string_view worker_node_id);

}  // namespace local_runtime::seat_registry
