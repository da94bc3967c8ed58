#pragma once
// Judging Dezi tool calls against an Authority: resolving requested paths through the file
// system, the file-resource check, the refusal texts of every check, and the Authority of a
// Cloud-bound call built from the binding's wire authorization and the task's permissions.
// The Authority and Permissions operations themselves are declared in permissions.hpp.
// Everything here is pure apart from reading the file system, and thread-safe.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/hand/permissions.hpp"

namespace orrery_protocol::hand {

// Refusals of the tool-call gate and the file-resource check.
inline constexpr std::string_view kExtensionResourceRequiredMessage =
    "the MCP execution Owner authorizes the configured server and actual tool/resource";
inline constexpr std::string_view kNetworkResourceRequiredMessage =
    "the HTTP execution Owner authorizes the actual origin and transfer files";
inline constexpr std::string_view kDesktopResourceRequiredMessage =
    "the desktop execution Owner must resolve and authorize the actual effect resource";
inline constexpr std::string_view kBrowserResourceRequiredMessage =
    "the browser execution Owner must resolve and authorize the actual handle resource";
inline constexpr std::string_view kOnlyFileAndProcessMessage =
    "this authorization only grants implemented file and process operations";
inline constexpr std::string_view kIsRequiredSuffix = " is required";
inline constexpr std::string_view kBatchPathNotStringMessage = "batch path must be a string";
inline constexpr std::string_view kBatchPathRequiredMessage = "batch path is required";
inline constexpr std::string_view kPathEscapeMessage =
    "parent traversal is outside this file grant";
inline constexpr std::string_view kNoParentMessage = "path has no parent";
inline constexpr std::string_view kInvalidPathMessage = "invalid path";
inline constexpr std::string_view kToolAskSuffix =
    " requires authorization; no approval has been supplied";
inline constexpr std::string_view kToolDenySuffix =
    " is outside the granted capability or resource scope";
inline constexpr std::string_view kExecutionScopeAskMessage =
    "process execution requires explicit full_terminal or an implemented restricted scope";
inline constexpr std::string_view kRestrictedUnavailableMessage =
    "this adapter has no OS sandbox for restricted execution; cwd is not a sandbox";
inline constexpr std::string_view kFileAskMessage =
    "file operation requires authorization; no approval has been supplied";
inline constexpr std::string_view kFileDenyMessage =
    "file resource is outside the granted capability or scope";

// Refusals of the resource checks run by the executing components.
inline constexpr std::string_view kBrowserAskMessage =
    "browser operation requires authorization; no approval has been supplied";
inline constexpr std::string_view kBrowserDenyMessage =
    "browser capability or resource is not granted";
inline constexpr std::string_view kDesktopAskMessage =
    "desktop operation requires authorization; no approval has been supplied";
inline constexpr std::string_view kDesktopDenyMessage =
    "desktop capability or actual resource is not granted";
inline constexpr std::string_view kNetworkAskMessage =
    "network request requires authorization; no approval has been supplied";
inline constexpr std::string_view kNetworkDenyMessage = "network origin is not granted";
inline constexpr std::string_view kExtensionAskMessage =
    "extension requires authorization; no approval has been supplied";
inline constexpr std::string_view kExtensionDenyMessage =
    "configured MCP server/tool/resource is not granted";

// The wire authorization schema this device accepts.
inline constexpr std::string_view kHandAuthorizationSchema = "orrery.hand-authorization.v1";
inline constexpr std::string_view kUnsupportedSchemaPrefix =
    "unsupported Dezi authorization schema ";
inline constexpr std::string_view kExtensionKindRequiredMessage =
    "authorization extension resources require kind";
inline constexpr std::string_view kInvalidTaskPermissionsPrefix = "invalid taskPermissions: ";

// The present layers of an authority in judging order: device, binding, then task.
[[nodiscard]] std::vector<const Permissions*> authority_layers(const Authority& authority);

// Whether `path` lies within `root`, compared component by component (a root covers itself and
// what lies below it, not a sibling whose name merely begins with the root's name).
[[nodiscard]] bool path_within(const std::filesystem::path& root,
                               const std::filesystem::path& path);

// Joins `requested` to `root` (an absolute request replaces the root) and resolves it: fully
// when `follow_final`, else without following a symbolic link in the final position (and
// refusing ".." components). Errors: path_escape, path_unavailable, args_invalid.
[[nodiscard]] std::expected<std::filesystem::path, PermissionError> resolve_file_resource(
    const std::filesystem::path& root, std::string_view requested, bool follow_final);

// The canonical absolute form of `path`, following every symbolic link (a dangling one to where
// it points); missing trailing levels resolve through the nearest existing ancestor. Errors: path_escape for a ".." component,
// args_invalid for a missing path without parent or name, path_unavailable otherwise.
[[nodiscard]] std::expected<std::filesystem::path, PermissionError> canonical_target(
    const std::filesystem::path& path);

// Reads the binding's wire authorization {"schema", "grants"}. Errors: authorization_invalid
// (unreadable, or an extension resource without "kind"), authorization_schema_unsupported.
[[nodiscard]] std::expected<Permissions, PermissionError> binding_permissions(
    const nlohmann::json& value);

// Reads the task's permissions; none when `value` is null (the call carries none). Errors:
// authorization_invalid with "invalid taskPermissions: " and the reader's text.
[[nodiscard]] std::expected<std::optional<Permissions>, PermissionError> task_permissions(
    const nlohmann::json* value);

// The Authority of a Cloud-bound call: the device's permissions, the binding's wire
// authorization and the optional task permissions; the binding is read first and its error wins.
[[nodiscard]] std::expected<Authority, PermissionError> cloud_authority(
    Permissions device, const nlohmann::json& binding, const nlohmann::json* task);

}  // namespace orrery_protocol::hand
