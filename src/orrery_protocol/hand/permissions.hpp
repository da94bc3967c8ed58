#pragma once
// Dezi permission sets and the authority of one tool call: file grants by capability, policy and
// roots, layered device / binding / task, and the file-resource check that resolves a requested
// path against a root and judges it against every layer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery_protocol::hand {

inline constexpr std::string_view kParentTraversal = "parent traversal is outside this file grant";
inline constexpr std::string_view kFileNeedsApproval =
    "file operation requires authorization; no approval has been supplied";
inline constexpr std::string_view kFileOutsideGrant =
    "file resource is outside the granted capability or scope";

// Capabilities of file grants.
enum class Capability : std::uint8_t { FileRead = 0, FileWrite = 1 };

// Strictness order: Allow < Ask < Deny.
enum class Policy : std::uint8_t { Allow = 0, Ask = 1, Deny = 2 };

// Stable codes of the permission refusals used here.
enum class PermissionErrorCode : std::uint8_t {
  ArgsInvalid,
  PathEscape,
  PathUnavailable,
  AuthorizationRequired,
  PermissionDenied,
};

// The stable code text of a permission error ("permission_denied", ...).
[[nodiscard]] std::string_view code_text(PermissionErrorCode code);

// A refusal: stable code and message.
struct PermissionError {
  PermissionErrorCode code = PermissionErrorCode::PermissionDenied;
  std::string message;

  // The stable code text.
  [[nodiscard]] std::string_view code_text() const { return hand::code_text(code); }
};

// One grant: a capability with a policy, limited to absolute roots when any are given.
struct Grant {
  Capability capability = Capability::FileRead;
  Policy policy = Policy::Deny;
  std::vector<std::string> roots;
};

// One layer of grants.
struct Permissions {
  std::vector<Grant> grants;

  // The strictest policy of the grants of `capability` that cover `path` (deny when none); without
  // a path, the strictest of all grants of the capability.
  [[nodiscard]] Policy policy(Capability capability,
                              const std::optional<std::filesystem::path>& path) const;
};

// The grants one tool call runs under. A plain value; safe to copy and share read-only.
struct Authority {
  Permissions device;
  Permissions binding;
  std::optional<Permissions> task;

  // Resolves `requested` against `root` (final component resolved when `follow`) and judges it
  // for `capability` in every layer. Gives the resolved path, or `path_escape`,
  // `path_unavailable`, `args_invalid`, `authorization_required` or `permission_denied`.
  [[nodiscard]] std::expected<std::filesystem::path, PermissionError> authorize_file_resource(
      Capability capability,
      const std::filesystem::path& root,
      std::string_view requested,
      bool follow_final) const;
};

// A Dezi permission set: device grants, grants per binding key and the local caller's grants.
struct HandPermissions {
  Permissions device;
  Permissions local;  // the binding layer of calls that name no binding
  std::map<std::string, Permissions> bindings;

  // The authority of a caller: the device layer, plus the key's grants (none when the key has no
  // entry) or, without a key, the local grants.
  [[nodiscard]] Authority authority(std::optional<std::string_view> binding) const;
};

// `requested` joined to `root` and resolved (see Authority::authorize_file_resource).
[[nodiscard]] std::expected<std::filesystem::path, PermissionError> resolve_file_resource(
    const std::filesystem::path& root, std::string_view requested, bool follow);

// The canonical form of `path`, a missing tail resolved through its nearest existing ancestor.
[[nodiscard]] std::expected<std::filesystem::path, PermissionError> canonical_target(
    const std::filesystem::path& path);

}  // namespace orrery_protocol::hand
