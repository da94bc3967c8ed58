#include "orrery_protocol/hand/authorization.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery_protocol/hand/permissions_codec.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace orrery_protocol::hand {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The binding layer's document as the wire carries it.
struct WireAuthorization {
  std::string schema;
  std::vector<Grant> grants;
};

PermissionError error(PermissionErrorCode code, std::string_view message) {
  return make_permission_error(code, std::string(message));
}

bool has_parent_step(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; });
}

// Rebuilds a path from its components, dropping "." and empty components (repeated or trailing
// separators).
fs::path rebuild(const fs::path& path) {
  fs::path out;
  for (const fs::path& c : path) {
    if (c.empty() || c == ".") {
      continue;
    }
    out /= c;
  }
  return out;
}

// Most symbolic links followed while resolving one path, as the kernel allows.
constexpr std::size_t kMaxLinkHops = 40;

std::expected<fs::path, PermissionError> canonical_target_hops(const fs::path& raw,
                                                               std::size_t hops);
std::expected<fs::path, PermissionError> dangling_link_target(const fs::path& link,
                                                              std::size_t hops);

// Whether the final component of a tool's file target is resolved too.
bool follows_final(FileTool tool) {
  constexpr std::uint32_t kFollowMask = 0x3E0F8;
  return ((kFollowMask >> static_cast<unsigned>(tool)) & 1u) != 0;
}

Policy combined_policy(const Authority& a,
                       Capability capability,
                       const std::optional<fs::path>& path) {
  Policy result = Policy::Allow;
  for (const Permissions* layer : authority_layers(a)) {
    result = strictest(result, layer->policy(capability, path));
  }
  return result;
}

// Request paths of a file capability, by the first rule that applies.
std::expected<std::vector<std::string>, PermissionError> request_paths(std::string_view tool,
                                                                       Capability capability,
                                                                       const Json& args) {
  const auto member = [&](std::string_view key) -> const Json* {
    if (!args.is_object()) {
      return nullptr;
    }
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  };
  const auto required_string =
      [&](std::string_view key) -> std::expected<std::string, PermissionError> {
    const Json* v = member(key);
    if (v == nullptr || !v->is_string()) {
      return std::unexpected(make_permission_error(
          PermissionErrorCode::ArgsInvalid, std::string(key) + std::string(kIsRequiredSuffix)));
    }
    return v->get<std::string>();
  };
  std::vector<std::string> paths;
  const FileTool ft = file_tool(tool);
  if (ft == FileTool::Copy || ft == FileTool::MovePath) {
    std::vector<std::string_view> keys;
    if (ft == FileTool::MovePath) {
      keys = {"from", "to"};
    } else {
      keys = {capability == Capability::FileRead ? "from" : "to"};
    }
    for (std::string_view key : keys) {
      ORRERY_PROTOCOL_TRY(p, required_string(key));
      paths.push_back(std::move(p));
    }
    return paths;
  }
  if (const Json* list = member("paths");
      tool == "read_file" && list != nullptr && list->is_array()) {
    for (const Json& p : *list) {
      if (!p.is_string()) {
        return std::unexpected(error(PermissionErrorCode::ArgsInvalid, kBatchPathNotStringMessage));
      }
      paths.push_back(p.get<std::string>());
    }
    return paths;
  }
  if (tool == "read_project_rules") {
    paths.emplace_back(".");
    for (std::string_view key : {"cwd", "path"}) {
      if (const Json* v = member(key); v != nullptr && v->is_string()) {
        paths.push_back(v->get<std::string>());
      }
    }
    return paths;
  }
  if (const Json* files = member("files"); files != nullptr && files->is_array()) {
    for (const Json& f : *files) {
      const Json* p = nullptr;
      if (f.is_object()) {
        const auto it = f.find("path");
        p = it == f.end() ? nullptr : &*it;
      }
      if (p == nullptr || !p->is_string()) {
        return std::unexpected(error(PermissionErrorCode::ArgsInvalid, kBatchPathRequiredMessage));
      }
      paths.push_back(p->get<std::string>());
    }
    return paths;
  }
  const Json* v = member("path");
  if (v == nullptr) {
    v = member("cwd");
  }
  paths.push_back(v != nullptr && v->is_string() ? v->get<std::string>() : std::string("."));
  return paths;
}

std::expected<void, PermissionError> check_tool_policy(Policy policy, std::string_view tool) {
  switch (policy) {
    case Policy::Allow:
      return {};
    case Policy::Ask:
      return std::unexpected(
          make_permission_error(PermissionErrorCode::AuthorizationRequired,
                                std::string(tool) + std::string(kToolAskSuffix)));
    case Policy::Deny:
      break;
  }
  return std::unexpected(make_permission_error(PermissionErrorCode::PermissionDenied,
                                               std::string(tool) + std::string(kToolDenySuffix)));
}

// The first usable process_execute grant that is not full_terminal stops the call.
std::expected<void, PermissionError> check_execution_scope(const Authority& a) {
  for (const Permissions* layer : authority_layers(a)) {
    for (const Grant& g : layer->grants) {
      if (g.capability != Capability::ProcessExecute || g.policy == Policy::Deny ||
          g.execution == ExecutionScope::FullTerminal) {
        continue;
      }
      if (!g.execution) {
        return std::unexpected(
            error(PermissionErrorCode::AuthorizationRequired, kExecutionScopeAskMessage));
      }
      return std::unexpected(
          error(PermissionErrorCode::ExecutionScopeUnavailable, kRestrictedUnavailableMessage));
    }
  }
  return {};
}

}  // namespace
}  // namespace orrery_protocol::hand

namespace workflow_protocol::codec {

// Object form only; unknown keys refused.
template <>
struct RecordTraits<orrery_protocol::hand::WireAuthorization> {
  static const RecordOps& ops() {
    using W = orrery_protocol::hand::WireAuthorization;
    static constexpr FieldOps kFields[] = {field<&W::schema>("schema"),
                                           field<&W::grants>("grants")};
    static const RecordOps kOps =
        record_ops("WireAuthorization", kFields, UnknownKeys::Refuse, Forms::ObjectOnly);
    return kOps;
  }
};

}  // namespace workflow_protocol::codec

namespace orrery_protocol::hand {

std::vector<const Permissions*> authority_layers(const Authority& authority) {
  std::vector<const Permissions*> out = {&authority.device, &authority.binding};
  if (authority.task) {
    out.push_back(&*authority.task);
  }
  return out;
}

bool path_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) {
      return false;
    }
  }
  return true;
}

namespace {

std::expected<fs::path, PermissionError> canonical_target_hops(const fs::path& raw,
                                                               std::size_t hops) {
  if (has_parent_step(raw)) {
    return std::unexpected(error(PermissionErrorCode::PathEscape, kPathEscapeMessage));
  }
  const fs::path path =
      raw.has_root_directory() ? raw.root_path() / rebuild(raw.relative_path()) : rebuild(raw);
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (!ec) {
    return resolved;
  }
  if (ec == std::errc::no_such_file_or_directory) {
    // A dangling symbolic link resolves to where it points: whatever is created through it
    // lands there, not at the link.
    std::error_code link_ec;
    if (fs::is_symlink(fs::symlink_status(path, link_ec))) {
      return dangling_link_target(path, hops);
    }
    if (!path.has_relative_path() || !path.has_parent_path()) {
      return std::unexpected(error(PermissionErrorCode::ArgsInvalid, kNoParentMessage));
    }
    const fs::path name = path.filename();
    if (name.empty()) {
      return std::unexpected(error(PermissionErrorCode::ArgsInvalid, kInvalidPathMessage));
    }
    ORRERY_PROTOCOL_TRY(parent, canonical_target_hops(path.parent_path(), hops));
    return parent / name;
  }
  return std::unexpected(make_permission_error(PermissionErrorCode::PathUnavailable, ec.message()));
}

std::expected<fs::path, PermissionError> dangling_link_target(const fs::path& link,
                                                              std::size_t hops) {
  if (hops >= kMaxLinkHops) {
    return std::unexpected(make_permission_error(
        PermissionErrorCode::PathUnavailable,
        std::make_error_code(std::errc::too_many_symbolic_link_levels).message()));
  }
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) {
    return std::unexpected(
        make_permission_error(PermissionErrorCode::PathUnavailable, ec.message()));
  }
  if (target.is_absolute()) {
    return canonical_target_hops(target, hops + 1);
  }
  ORRERY_PROTOCOL_TRY(
      base,
      canonical_target_hops(link.has_parent_path() ? link.parent_path() : fs::path("."), hops + 1));
  // The base holds no links, so the target's leading ".." steps are plain steps up from it;
  // any later ".." is refused as usual.
  auto it = target.begin();
  for (; it != target.end() && *it == ".."; ++it) {
    base = base.parent_path();
  }
  for (; it != target.end(); ++it) {
    base /= *it;
  }
  return canonical_target_hops(base, hops + 1);
}

}  // namespace

std::expected<fs::path, PermissionError> canonical_target(const fs::path& raw) {
  return canonical_target_hops(raw, 0);
}

std::expected<fs::path, PermissionError> resolve_file_resource(const fs::path& root,
                                                               std::string_view requested,
                                                               bool follow_final) {
  const fs::path joined = root / fs::path(requested);
  if (follow_final) {
    return canonical_target(joined);
  }
  if (has_parent_step(joined)) {
    return std::unexpected(error(PermissionErrorCode::PathEscape, kPathEscapeMessage));
  }
  const fs::path rebuilt = joined.has_root_directory()
                               ? joined.root_path() / rebuild(joined.relative_path())
                               : rebuild(joined);
  if (rebuilt.has_relative_path() && rebuilt.has_parent_path() && !rebuilt.filename().empty()) {
    ORRERY_PROTOCOL_TRY(parent, canonical_target(rebuilt.parent_path()));
    return parent / rebuilt.filename();
  }
  return canonical_target(rebuilt);
}

Policy Permissions::policy(Capability capability, const std::optional<fs::path>& path) const {
  std::optional<Policy> result;
  for (const Grant& g : grants) {
    if (g.capability != capability) {
      continue;
    }
    bool covers = false;
    if (!path) {
      covers = true;
    } else if (g.roots.empty()) {
      covers = g.policy == Policy::Deny;
    } else {
      for (const std::string& root : g.roots) {
        const fs::path root_path(root);
        if (!root_path.is_absolute()) {
          continue;
        }
        const auto resolved = canonical_target(root_path);
        if (resolved && path_within(*resolved, *path)) {
          covers = true;
          break;
        }
      }
    }
    if (covers) {
      result = result ? strictest(*result, g.policy) : g.policy;
    }
  }
  return result.value_or(Policy::Deny);
}

std::expected<void, PermissionError> Authority::authorize(std::string_view tool,
                                                          const fs::path& root,
                                                          const Json& args) const {
  if (is_extension(tool)) {
    return std::unexpected(
        error(PermissionErrorCode::ExtensionResourceRequired, kExtensionResourceRequiredMessage));
  }
  if (is_http(tool)) {
    return std::unexpected(
        error(PermissionErrorCode::NetworkResourceRequired, kNetworkResourceRequiredMessage));
  }
  if (is_desktop(tool)) {
    return std::unexpected(
        error(PermissionErrorCode::DesktopResourceRequired, kDesktopResourceRequiredMessage));
  }
  if (is_browser(tool)) {
    return std::unexpected(
        error(PermissionErrorCode::BrowserResourceRequired, kBrowserResourceRequiredMessage));
  }
  const std::vector<Capability> capabilities = required_capabilities(tool);
  if (capabilities.empty()) {
    return std::unexpected(
        error(PermissionErrorCode::PermissionDenied, kOnlyFileAndProcessMessage));
  }
  const bool follow = follows_final(file_tool(tool));
  for (Capability capability : capabilities) {
    std::vector<fs::path> resolved;
    if (capability == Capability::FileRead || capability == Capability::FileWrite) {
      ORRERY_PROTOCOL_TRY(paths, request_paths(tool, capability, args));
      for (const std::string& p : paths) {
        ORRERY_PROTOCOL_TRY(r, resolve_file_resource(root, p, follow));
        resolved.push_back(std::move(r));
      }
    }
    if (resolved.empty()) {
      auto checked = check_tool_policy(combined_policy(*this, capability, std::nullopt), tool);
      if (!checked) {
        return checked;
      }
    }
    for (const fs::path& p : resolved) {
      auto checked = check_tool_policy(combined_policy(*this, capability, p), tool);
      if (!checked) {
        return checked;
      }
    }
    if (capability == Capability::ProcessExecute) {
      auto scope = check_execution_scope(*this);
      if (!scope) {
        return scope;
      }
    }
  }
  return {};
}

std::expected<fs::path, PermissionError> Authority::authorize_file_resource(
    Capability capability,
    const fs::path& root,
    std::string_view requested,
    bool follow_final) const {
  ORRERY_PROTOCOL_TRY(resolved, resolve_file_resource(root, requested, follow_final));
  switch (combined_policy(*this, capability, resolved)) {
    case Policy::Allow:
      return resolved;
    case Policy::Ask:
      return std::unexpected(error(PermissionErrorCode::AuthorizationRequired, kFileAskMessage));
    case Policy::Deny:
      break;
  }
  return std::unexpected(error(PermissionErrorCode::PermissionDenied, kFileDenyMessage));
}

void Authority::approve(std::span<const Capability> capabilities) {
  const auto approve_layer = [&](Permissions& layer) {
    for (Grant& g : layer.grants) {
      if (g.policy == Policy::Ask &&
          std::find(capabilities.begin(), capabilities.end(), g.capability) != capabilities.end()) {
        g.policy = Policy::Allow;
      }
    }
  };
  approve_layer(device);
  approve_layer(binding);
  if (task) {
    approve_layer(*task);
  }
}

std::expected<Permissions, PermissionError> binding_permissions(const Json& value) {
  const auto invalid = [](std::string message) {
    return std::unexpected(
        make_permission_error(PermissionErrorCode::AuthorizationInvalid, std::move(message)));
  };
  auto document = reader::read_record_value<WireAuthorization>(value);
  if (!document) {
    return invalid(std::move(document.error().message));
  }
  if (document->schema != kHandAuthorizationSchema) {
    return std::unexpected(
        make_permission_error(PermissionErrorCode::AuthorizationSchemaUnsupported,
                              std::string(kUnsupportedSchemaPrefix) + document->schema));
  }
  for (const Json& g : value.at("grants")) {
    const auto extensions = g.is_object() ? g.find("extensions") : g.end();
    if (!g.is_object() || extensions == g.end() || !extensions->is_array()) {
      continue;
    }
    for (const Json& e : *extensions) {
      if (!e.is_object() || !e.contains("kind")) {
        return invalid(std::string(kExtensionKindRequiredMessage));
      }
    }
  }
  return Permissions{std::move(document->grants)};
}

std::expected<std::optional<Permissions>, PermissionError> task_permissions(const Json* value) {
  if (value == nullptr) {
    return std::optional<Permissions>();
  }
  auto permissions = read_permissions(*value);
  if (!permissions) {
    return std::unexpected(make_permission_error(
        PermissionErrorCode::AuthorizationInvalid,
        std::string(kInvalidTaskPermissionsPrefix) + permissions.error().message));
  }
  return std::optional<Permissions>(std::move(*permissions));
}

std::expected<Authority, PermissionError> cloud_authority(Permissions device,
                                                          const Json& binding,
                                                          const Json* task) {
  ORRERY_PROTOCOL_TRY(binding_layer, binding_permissions(binding));
  ORRERY_PROTOCOL_TRY(task_layer, task_permissions(task));
  return Authority{std::move(device), std::move(binding_layer), std::move(task_layer)};
}

}  // namespace orrery_protocol::hand
