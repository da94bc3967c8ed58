#include "local_runtime/attached_capabilities.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_runtime/live_config.hpp"
#include "local_runtime/runtime.hpp"
#include "local_runtime/share_files.hpp"
#include "orrery_protocol/hand/record_reader.hpp"

namespace local_runtime::attached_capabilities {
namespace {

namespace hand = orrery_protocol::hand;
using Json = nlohmann::json;

hand_files::HandFileError invalid(std::string message) {
  return hand_files::HandFileError::make(kHandConfigInvalid, message);
}

hand::Permissions owner_everywhere(const std::filesystem::path& root) {
  return hand::Permissions::on_whole_filesystem(hand::Permissions::device_owner(root.string()));
}

}  // namespace

hand::Authority Attached::authority(const std::filesystem::path& root) const {
  hand::Authority out;
  out.device = device_grants ? *device_grants : owner_everywhere(root);
  out.binding = owner_everywhere(root);
  return out;
}

std::expected<Attached, hand_files::HandFileError> read(const std::filesystem::path& path) {
  auto text = share_files::read_file(path);
  if (!text) {
    if (text.error().os_error == ENOENT) {
      return Attached{};
    }
    return std::unexpected(invalid(fmt::format(kUnreadableFormat, text.error().message)));
  }
  auto value = hand::reader::parse_strict(*text);
  if (!value) {
    return std::unexpected(invalid(fmt::format(kNotJsonFormat, value.error().message)));
  }
  Attached out;
  if (const auto servers = value->find("mcp_servers");
      value->is_object() && servers != value->end() && !servers->is_null()) {
    if (!servers->is_object()) {
      return std::unexpected(invalid(fmt::format(
          kInvalidServersFormat, hand::reader::invalid_type(*servers, "a map").message)));
    }
    std::map<std::string, config::McpServerConfig> table;
    for (const auto& [name, entry] : servers->items()) {
      auto server = config::read_mcp_server(entry);
      if (!server) {
        return std::unexpected(invalid(fmt::format(kInvalidServersFormat, server.error())));
      }
      table.emplace(name, std::move(*server));
    }
    out.mcp_servers = std::move(table);
  }
  const Json* permissions = nullptr;
  if (value->is_object() && value->contains("handPermissions")) {
    permissions = &(*value)["handPermissions"];
  } else if (const Json::json_pointer pointer{std::string(kPermissionsPointer)};
             value->is_object() && value->contains(pointer)) {
    permissions = &value->at(pointer);
  }
  if (permissions != nullptr) {
    auto read_permissions = hand::read_hand_permissions(*permissions);
    if (!read_permissions) {
      return std::unexpected(
          invalid(fmt::format(kInvalidPermissionsFormat, read_permissions.error().message)));
    }
    out.device_grants = std::move(read_permissions->device);
  }
  return out;
}

std::optional<std::filesystem::path> hosting_hand(runtime::LocalRuntime& runtime) {
  return runtime.attached_hand_file();
}

std::expected<void, hand_files::HandFileError> host_hand_capabilities(
    runtime::LocalRuntime& runtime, std::optional<std::filesystem::path> path) {
  runtime.set_attached_hand_file(path);
  if (!path) {
    return {};
  }
  auto attached = read(*path);
  if (!attached) {
    return std::unexpected(std::move(attached.error()));
  }
  (void)live_config::apply_mcp_servers(
      runtime, attached->mcp_servers.value_or(std::map<std::string, config::McpServerConfig>{}));
  return {};
}

std::expected<Attached, hand_files::HandFileError> attach_hand_capabilities(
    runtime::LocalRuntime& runtime, const std::filesystem::path& path) {
  auto attached = read(path);
  if (!attached) {
    return std::unexpected(std::move(attached.error()));
  }
  (void)live_config::apply_mcp_servers(
      runtime, attached->mcp_servers.value_or(std::map<std::string, config::McpServerConfig>{}));
  return attached;
}

boost::asio::awaitable<std::expected<nlohmann::json, hand_files::HandFileError>> attached_mcp_call(
    runtime::LocalRuntime& runtime,
    std::filesystem::path path,
    std::string owner,
    nlohmann::json args,
    std::filesystem::path root) {
  auto attached = attach_hand_capabilities(runtime, path);
  if (!attached) {
    co_return std::unexpected(std::move(attached.error()));
  }
  co_return co_await runtime.execute_hand_mcp_authorized(std::move(owner), std::move(args),
                                                         attached->authority(root));
}

}  // namespace local_runtime::attached_capabilities
