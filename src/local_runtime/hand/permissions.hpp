#pragma once
// The Dezi permissions of the configuration document: reading them from the Cloud section's
// "handPermissions", the permissions of one caller (with the device owner's defaults for an
// unbound caller when none are configured), and storing a permission set into a document.

#include <expected>
#include <optional>
#include <string_view>

#include "local_runtime/config/client_config.hpp"
#include "local_runtime/error.hpp"
#include "orrery_protocol/hand/permissions.hpp"

namespace local_runtime::hand {

inline constexpr std::string_view kHandPermissionsKey = "handPermissions";
inline constexpr std::string_view kInvalidHandPermissionsFormat = "invalid handPermissions: {}";
inline constexpr std::string_view kPermissionConfigInvalid = "permission_config_invalid";
inline constexpr std::string_view kSearchNeedsPermissions =
    "Runtime search requires explicit FileRead permissions";

// The permissions stored in the document, if any. Error: config "invalid handPermissions: ..."
// when the member cannot be read. Pure.
[[nodiscard]] std::expected<std::optional<orrery_protocol::hand::HandPermissions>, RuntimeError>
hand_permissions(const config::ClientConfig& config);
// The permissions that apply to a caller: the stored ones; else none for a bound caller and the
// device owner's grants over the whole file system for an unbound one.
[[nodiscard]] std::expected<std::optional<orrery_protocol::hand::HandPermissions>, RuntimeError>
hand_permissions_for(const config::ClientConfig& config, std::optional<std::string_view> binding);
// `config` with `permissions` stored as the Cloud section's "handPermissions"; an absent Cloud
// section becomes an object, one that is not an object is replaced by one.
[[nodiscard]] config::ClientConfig with_hand_permissions(
    config::ClientConfig config, const orrery_protocol::hand::HandPermissions& permissions);

}  // namespace local_runtime::hand
