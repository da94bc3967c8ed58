#include "local_gateway/satellite/brain_hand/serve/catalog.hpp"

// The authority a Dezi builds from its owner's configuration for a root-scoped lease that
// brought none of its own.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace local_gateway::satellite::brain_hand::serve::catalog {
namespace {

namespace hand = orrery_protocol::hand;
using base::js::JsValue;
using envelope::RemoteToolError;
using Json = nlohmann::json;

constexpr std::string_view kWriteKey = "write";
constexpr std::size_t kReadChunk = 65536;

std::unexpected<RemoteToolError> config_invalid(std::string message) {
  return std::unexpected(RemoteToolError::make(kPermissionConfigInvalid, message));
}

// The whole file, none when it does not exist, or the errno of another failure.
std::expected<std::optional<std::string>, int> read_config(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return std::optional<std::string>();
    }
    return std::unexpected(errno);
  }
  std::string text;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// The owner's configured permissions, none when there is no path, no file or no member.
std::expected<std::optional<hand::HandPermissions>, RemoteToolError> configured(
    AuthorityCommands& commands) {
  const auto path = commands.config_path();
  if (!path) {
    return std::nullopt;
  }
  auto text = read_config(*path);
  if (!text) {
    return config_invalid(std::strerror(text.error()));
  }
  if (!text->has_value()) {
    return std::nullopt;
  }
  std::optional<Json> document;
  try {
    document = Json::parse(**text);
  } catch (const Json::exception& e) {
    return config_invalid(e.what());
  }
  const Json* value = nullptr;
  if (document->is_object() && document->contains("handPermissions")) {
    value = &(*document)["handPermissions"];
  } else {
    const Json::json_pointer pointer{std::string(kCloudHandPermissionsPointer)};
    if (document->contains(pointer)) {
      value = &(*document)[pointer];
    }
  }
  if (value == nullptr) {
    return std::nullopt;
  }
  auto permissions = hand::read_hand_permissions(*value);
  if (!permissions) {
    return config_invalid(permissions.error().message);
  }
  return std::optional<hand::HandPermissions>(std::move(*permissions));
}

bool owners_lease(const AuthorityContext& ctx) {
  const auto account = ctx.commands->platform_account_id();
  if (!account) {
    return false;
  }
  auto loaded = store::load_local_lease(ctx.state_dir, JsValue(ctx.lease_id));
  if (!loaded || !loaded->has_value()) {
    return false;
  }
  const JsValue* owner = (*loaded)->prop(kAccountIdKey);
  return owner != nullptr && owner->get_if<std::string>() != nullptr &&
         *owner->get_if<std::string>() == *account;
}

// An allowing grant for browsers or extensions: such grants widen the owner's terminal instead
// of replacing it.
bool widens_terminal(const hand::Grant& grant) {
  return grant.policy == hand::Policy::Allow &&
         (!grant.browsers.empty() || !grant.extensions.empty());
}

bool root_write_scope(const JsValue& scope) {
  const JsValue* write = scope.prop(kWriteKey);
  const base::js::JsArray* list = write != nullptr ? write->get_if<base::js::JsArray>() : nullptr;
  return list != nullptr && list->size() == 1 && (*list)[0].get_if<std::string>() != nullptr &&
         *(*list)[0].get_if<std::string>() == kWholeTree;
}

void append(hand::Permissions& to, const hand::Permissions& from) {
  to.grants.insert(to.grants.end(), from.grants.begin(), from.grants.end());
}

}  // namespace

std::expected<std::optional<OwnerAuthority>, RemoteToolError> owner_configured_authority(
    const AuthorityContext& ctx, const OwnerLease& lease) {
  if (!lease.owner_enabled || lease.workspace_scope == nullptr || !lease.scope_is_workspace_root ||
      !root_write_scope(*lease.workspace_scope) || ctx.commands == nullptr) {
    return std::nullopt;
  }
  char resolved[PATH_MAX];
  if (::realpath(ctx.workspace_root.c_str(), resolved) == nullptr) {
    return std::unexpected(RemoteToolError::make(kWorkspaceUnavailable, std::strerror(errno)));
  }
  const std::string root(resolved);
  auto config = configured(*ctx.commands);
  if (!config) {
    return std::unexpected(std::move(config.error()));
  }
  const hand::Permissions* grants = *config ? &(*config)->device : nullptr;
  const std::optional<bool> flag = *config ? (*config)->owner_full_access : std::nullopt;
  const bool full_off = flag.has_value() && !flag.value_or(true);
  const bool full_on = flag.has_value() && flag.value_or(false);
  OwnerAuthority out;
  hand::Permissions permissions;
  if (owners_lease(ctx)) {
    permissions = hand::Permissions::device_owner(root);
    if (!full_off) {
      permissions = hand::Permissions::on_whole_filesystem(std::move(permissions));
      out.full_access = true;
    }
    if (grants != nullptr) {
      append(permissions, *grants);
    }
  } else if (grants == nullptr) {
    permissions = hand::Permissions::owner_terminal(root);
  } else if (full_on) {
    permissions = hand::Permissions::owner_full_access(root);
    append(permissions, *grants);
    out.full_access = true;
  } else {
    if (std::all_of(grants->grants.begin(), grants->grants.end(), widens_terminal)) {
      permissions = hand::Permissions::owner_terminal(root);
    }
    append(permissions, *grants);
  }
  // One list judges the call: the same layer as device and binding.
  out.authority = hand::Authority{permissions, permissions, std::nullopt};
  if (ctx.approvals != nullptr) {
    const auto approved = ctx.approvals->approved(ctx.lease_id);
    if (!approved.empty()) {
      out.authority.approve(approved);
    }
  }
  return std::optional<OwnerAuthority>(std::move(out));
}

}  // namespace local_gateway::satellite::brain_hand::serve::catalog
