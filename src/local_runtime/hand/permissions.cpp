#include "local_runtime/hand/permissions.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace local_runtime::hand {

namespace proto = orrery_protocol::hand;

std::expected<std::optional<proto::HandPermissions>, RuntimeError> hand_permissions(
    const config::ClientConfig& config) {
  if (!config.cloud || !config.cloud->get().is_object()) {
    return std::optional<proto::HandPermissions>();
  }
  const nlohmann::json& cloud = config.cloud->get();
  const auto it = cloud.find(std::string(kHandPermissionsKey));
  if (it == cloud.end()) {
    return std::optional<proto::HandPermissions>();
  }
  auto read = proto::read_hand_permissions(*it);
  if (!read) {
    return std::unexpected(make_runtime_error(
        RuntimeErrorCode::Config,
        fmt::format(fmt::runtime(kInvalidHandPermissionsFormat), read.error().message)));
  }
  return std::optional<proto::HandPermissions>(std::move(*read));
}

std::expected<std::optional<proto::HandPermissions>, RuntimeError> hand_permissions_for(
    const config::ClientConfig& config, std::optional<std::string_view> binding) {
  auto stored = hand_permissions(config);
  if (!stored || stored->has_value() || binding) {
    return stored;
  }
  proto::Permissions owner = proto::Permissions::on_whole_filesystem(
      proto::Permissions::device_owner(config.workspace_root.string()));
  proto::HandPermissions defaults;
  defaults.device = owner;
  defaults.local = std::move(owner);
  return std::optional<proto::HandPermissions>(std::move(defaults));
}

config::ClientConfig with_hand_permissions(config::ClientConfig config,
                                           const proto::HandPermissions& permissions) {
  if (!config.cloud || !config.cloud->get().is_object()) {
    config.cloud = config::JsonValue(nlohmann::json::object());
  }
  config.cloud->get_mut()[std::string(kHandPermissionsKey)] = proto::to_json_value(permissions);
  return config;
}

}  // namespace local_runtime::hand
