#pragma once
// The capabilities of a Dezi described in a separate Dezi configuration file: its MCP servers and
// its device grants, read afresh whenever a caller attaches the file, and the authority of a call
// bounded by those grants.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "local_runtime/config/servers.hpp"
#include "local_runtime/hand_files/hand_file_error.hpp"
#include "orrery_protocol/hand/permissions.hpp"

namespace local_runtime::runtime {
class LocalRuntime;
}  // namespace local_runtime::runtime

namespace local_runtime::attached_capabilities {

inline constexpr std::string_view kHandConfigInvalid = "hand_config_invalid";
inline constexpr std::string_view kUnreadableFormat = "the Dezi configuration cannot be read: {}";
inline constexpr std::string_view kNotJsonFormat = "the Dezi configuration is not JSON: {}";
inline constexpr std::string_view kInvalidServersFormat = "invalid mcp_servers: {}";
inline constexpr std::string_view kInvalidPermissionsFormat = "invalid handPermissions: {}";
inline constexpr std::string_view kPermissionsPointer = "/cloud/handPermissions";

// What attaching a Dezi configuration file yields. Plain value.
struct Attached {
  // The "device" grants of the file's handPermissions; none when it gives none.
  std::optional<orrery_protocol::hand::Permissions> device_grants;
  // The file's "mcp_servers"; none when absent or null.
  std::optional<std::map<std::string, config::McpServerConfig>> mcp_servers;

  // The authority of a call at `root`: device level the file's grants (else the device owner's
  // permissions on the whole file system), binding level the device owner's permissions on the
  // whole file system, no task level. Pure.
  [[nodiscard]] orrery_protocol::hand::Authority authority(const std::filesystem::path& root) const;
};

// Reads and checks the Dezi configuration file at `path`; a missing file attaches nothing.
// Errors (code "hand_config_invalid"): unreadable, not JSON, invalid mcp_servers, invalid
// handPermissions. Blocks on the file system; changes nothing.
[[nodiscard]] std::expected<Attached, hand_files::HandFileError> read(
    const std::filesystem::path& path);

// A copy of the Dezi configuration path the runtime hosts, if any.
[[nodiscard]] std::optional<std::filesystem::path> hosting_hand(runtime::LocalRuntime& runtime);

// Records `path` as hosted (none clears it, leaving the MCP servers alone); then reads it and
// makes its MCP servers (none: an empty table) the runtime's. A failed read is returned and the
// path stays recorded.
[[nodiscard]] std::expected<void, hand_files::HandFileError> host_hand_capabilities(
    runtime::LocalRuntime& runtime, std::optional<std::filesystem::path> path);

// Reads `path` and makes its MCP servers (none: an empty table) the runtime's; gives what the
// file grants. A failed read changes nothing.
[[nodiscard]] std::expected<Attached, hand_files::HandFileError> attach_hand_capabilities(
    runtime::LocalRuntime& runtime, const std::filesystem::path& path);

// An external MCP call run with the capabilities of the Dezi configuration file at `path`:
// attaches the file (its error ends the call, nothing runs), builds Attached::authority at `root`
// and runs the runtime's authorized MCP entry with `owner`, `args` and that authority, giving its
// result or refusal unchanged. `runtime` must outlive the call (co_await it directly); the attach
// step blocks on the file system on the calling task.
[[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, hand_files::HandFileError>>
attached_mcp_call(runtime::LocalRuntime& runtime,
                  std::filesystem::path path,
                  std::string owner,
                  nlohmann::json args,
                  std::filesystem::path root);

}  // namespace local_runtime::attached_capabilities
