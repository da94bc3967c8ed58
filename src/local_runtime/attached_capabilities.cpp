#include "local_runtime/attached_capabilities.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_runtime/live_config.hpp"
#include "local_runtime/runtime.hpp"
#include "local_runtime/share_files.hpp"
#include "orrery_protocol/hand/permissions_codec.hpp"
#include "orrery_protocol/hand/record_reader.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace local_runtime::attached_capabilities {
namespace {

namespace hand = orrery_protocol::hand;
namespace codec = workflow_protocol::codec;
using Json = nlohmann::json;

hand_files::HandFileError invalid(std::string message) {
  return hand_files::HandFileError::make(kHandConfigInvalid, message);
}

hand::Permissions owner_everywhere(const std::filesystem::path& root) {
  return hand::Permissions::on_whole_filesystem(hand::Permissions::device_owner(root.string()));
}

// The member `key` of an object (nullptr when absent, or when `object` is not an object). The
// key given twice is refused where the repetition stands; other keys may repeat.
std::expected<const codec::Buffered*, codec::ReadError> member(const codec::Buffered& object,
                                                               std::string_view key) {
  if (object.kind != codec::Buffered::Kind::Object) {
    return nullptr;
  }
  const codec::Buffered* found = nullptr;
  for (std::size_t i = 0; i < object.entries.size(); ++i) {
    if (object.entries[i].first != key) {
      continue;
    }
    if (found == nullptr) {
      found = &object.entries[i].second;
      continue;
    }
    codec::ReadError error = codec::duplicate_field(key);
    for (const auto& [index, position] : object.repeats) {
      if (index == i) {
        error.position = position;
      }
    }
    return std::unexpected(std::move(error));
  }
  return found;
}

// The server table: a map of entries, each read by the entry reader over a tree. A name given
// twice, or a key repeated inside an entry, is refused where the repetition stands.
std::expected<std::map<std::string, config::McpServerConfig>, std::string> read_servers(
    const codec::Buffered& value) {
  const auto source = codec::buffered_source(value);
  if (auto s = source->open_object("a map"); !s) {
    return std::unexpected(s.error().text());
  }
  std::map<std::string, config::McpServerConfig> table;
  while (true) {
    auto key = source->next_key();
    if (!key) {
      return std::unexpected(key.error().text());
    }
    if (!*key) {
      break;
    }
    std::string name(**key);
    if (table.contains(name)) {
      return std::unexpected(source->place(codec::duplicate_field(name)).text());
    }
    (void)source->to_value();
    Json entry;
    if (auto s = codec::read_tree_refusing_repeats(*source, entry); !s) {
      return std::unexpected(s.error().text());
    }
    auto server = config::read_mcp_server(entry);
    if (!server) {
      return std::unexpected(std::move(server.error()));
    }
    table.emplace(std::move(name), std::move(*server));
  }
  return table;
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
  auto servers = member(*value, "mcp_servers");
  if (!servers) {
    return std::unexpected(invalid(fmt::format(kInvalidServersFormat, servers.error().text())));
  }
  if (*servers != nullptr && (*servers)->kind != codec::Buffered::Kind::Null) {
    auto table = read_servers(**servers);
    if (!table) {
      return std::unexpected(invalid(fmt::format(kInvalidServersFormat, table.error())));
    }
    out.mcp_servers = std::move(*table);
  }
  // The top-level "handPermissions" (null included), else the one under "cloud".
  auto permissions = member(*value, "handPermissions");
  if (permissions && *permissions == nullptr) {
    permissions = member(*value, "cloud");
    if (permissions && *permissions != nullptr) {
      permissions = member(**permissions, "handPermissions");
    }
  }
  if (!permissions) {
    return std::unexpected(
        invalid(fmt::format(kInvalidPermissionsFormat, permissions.error().text())));
  }
  if (*permissions != nullptr) {
    auto read_permissions =
        hand::reader::read_record_buffered<hand::HandPermissions>(**permissions);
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
