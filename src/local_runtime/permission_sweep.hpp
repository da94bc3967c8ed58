#pragma once
// The decisions of the permission sweep that follows a Cloud section edit: which binding a
// handle's owner names, the authority the handle is judged against under the new configuration,
// and whether a language-server session, an MCP session or a file watch may stay open.
// Pure apart from reading the file system; any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "local_runtime/config/client_config.hpp"
#include "local_runtime/error.hpp"
#include "local_runtime/hand_files/hand_file_error.hpp"
#include "orrery_protocol/hand/permissions.hpp"

namespace local_runtime::hand_watch {
struct Subscription;
}  // namespace local_runtime::hand_watch

namespace local_runtime::permission_sweep {

inline constexpr std::string_view kLeasePrefix = "lease:";
inline constexpr std::string_view kRunMarker = "\nrun:";
inline constexpr std::string_view kFileUrlPrefix = "file://";

// The binding an owner text names: the text between "lease:" and the first "\nrun:" after it;
// none for any other owner (an unbound caller).
[[nodiscard]] std::optional<std::string> owner_binding(std::string_view owner);

// The authority a handle of `owner` is judged against under `config`: the permissions of its
// binding (or the unbound caller's) turned into an Authority; none when a bound owner has no
// configured permissions; the config error when "handPermissions" cannot be read.
[[nodiscard]] std::expected<std::optional<orrery_protocol::hand::Authority>, RuntimeError>
owner_authority(const config::ClientConfig& config, std::string_view owner);

// The local path of a "file://" URL with no host or the host "localhost", percent-decoded; none
// for any other URI.
[[nodiscard]] std::optional<std::filesystem::path> file_url_path(std::string_view uri);

// Whether an MCP session of `owner` with `server` stays: its server is allowed as an MCP
// extension or, failing that, as a language server.
[[nodiscard]] bool keep_mcp_session(const config::ClientConfig& config,
                                    std::string_view owner,
                                    std::string_view server);

// Whether a language-server session stays: its server is allowed, and, once started
// (`documents` given), every document it holds is a file URL readable under the authority.
[[nodiscard]] bool keep_lsp_session(const config::ClientConfig& config,
                                    std::string_view owner,
                                    std::string_view server,
                                    const std::filesystem::path& root,
                                    std::optional<std::span<const std::string>> documents);

// Whether a WebSocket connection or server-sent event subscription of `owner` to `target` stays:
// permissions readable and present, and the target's origin allowed for the network.
[[nodiscard]] bool keep_network_handle(const config::ClientConfig& config,
                                       std::string_view owner,
                                       std::string_view target);

// Whether a file watch stays; otherwise the refusal: permission_config_invalid (unreadable
// permissions), permission_denied "FileRead grant removed" (none), or the root or path check's.
[[nodiscard]] std::expected<void, hand_files::HandFileError> file_watch_allowed(
    const config::ClientConfig& config, const hand_watch::Subscription& watch);

}  // namespace local_runtime::permission_sweep
