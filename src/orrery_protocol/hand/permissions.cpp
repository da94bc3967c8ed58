#include "orrery_protocol/hand/permissions.hpp"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "orrery_protocol/hand/permissions_codec.hpp"

namespace orrery_protocol::hand {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 13> kPermissionCodeTexts = {
    "args_invalid",
    "path_escape",
    "path_unavailable",
    "authorization_required",
    "permission_denied",
    "execution_scope_unavailable",
    "browser_resource_required",
    "desktop_resource_required",
    "network_resource_required",
    "extension_resource_required",
    "authorization_invalid",
    "authorization_schema_unsupported",
    "permission_config_invalid",
};

constexpr std::array<std::string_view, 4> kBrowserKinds = {"endpoint", "owned", "extension", "any"};
constexpr std::array<std::string_view, 4> kDesktopKinds = {"desktop", "application", "process",
                                                           "window"};
constexpr std::array<std::string_view, 2> kNetworkKinds = {"any", "origin"};

// Writers, shared by the field-order text form (ordered_json) and the value form (json).
template <typename J>
J write_browser(const BrowserResource& r) {
  J out = J::object();
  out["kind"] = kBrowserKinds[static_cast<std::size_t>(r.kind)];
  switch (r.kind) {
    case BrowserResource::Kind::Endpoint:
      out["endpoint"] = r.endpoint;
      break;
    case BrowserResource::Kind::Owned:
      out["executable"] = r.executable;
      out["profileParent"] = r.profile_parent;
      break;
    case BrowserResource::Kind::Extension:
      out["browser"] = r.browser;
      break;
    case BrowserResource::Kind::Any:
      break;
  }
  return out;
}

template <typename J>
J write_desktop(const DesktopResource& r) {
  J out = J::object();
  out["kind"] = kDesktopKinds[static_cast<std::size_t>(r.kind)];
  switch (r.kind) {
    case DesktopResource::Kind::Application:
      out["bundle_id"] = r.bundle_id;
      break;
    case DesktopResource::Kind::Process:
      out["process_id"] = r.process_id;
      break;
    case DesktopResource::Kind::Window:
      out["process_id"] = r.process_id;
      out["window_id"] = r.window_id;
      break;
    case DesktopResource::Kind::Desktop:
      break;
  }
  return out;
}

template <typename J>
J write_network(const NetworkResource& r) {
  J out = J::object();
  out["kind"] = kNetworkKinds[static_cast<std::size_t>(r.kind)];
  if (r.kind == NetworkResource::Kind::Origin) {
    out["origin"] = r.origin;
  }
  return out;
}

template <typename J>
J write_extension(const ExtensionResource& r) {
  J out = J::object();
  out["server"] = r.server;
  out["kind"] = name_of(r.kind);
  out["tools"] = r.tools;
  out["resources"] = r.resources;
  return out;
}

template <typename J, typename T, typename F>
void write_list_if_any(J& out, std::string_view key, const std::vector<T>& items, F write_one) {
  if (items.empty()) {
    return;
  }
  J list = J::array();
  for (const T& item : items) {
    list.push_back(write_one(item));
  }
  out[std::string(key)] = std::move(list);
}

template <typename J>
J write_grant(const Grant& g) {
  J out = J::object();
  out["capability"] = name_of(g.capability);
  out["policy"] = name_of(g.policy);
  out["roots"] = g.roots;
  out["execution"] = g.execution ? J(name_of(*g.execution)) : J(nullptr);
  write_list_if_any(out, "browsers", g.browsers, write_browser<J>);
  write_list_if_any(out, "desktops", g.desktops, write_desktop<J>);
  write_list_if_any(out, "networks", g.networks, write_network<J>);
  write_list_if_any(out, "extensions", g.extensions, write_extension<J>);
  return out;
}

template <typename J>
J write_permissions(const Permissions& p) {
  J grants = J::array();
  for (const Grant& g : p.grants) {
    grants.push_back(write_grant<J>(g));
  }
  J out = J::object();
  out["grants"] = std::move(grants);
  return out;
}

template <typename J>
J write_authority(const Authority& a) {
  J out = J::object();
  out["device"] = write_permissions<J>(a.device);
  out["binding"] = write_permissions<J>(a.binding);
  out["task"] = a.task ? write_permissions<J>(*a.task) : J(nullptr);
  return out;
}

template <typename J>
J write_hand_permissions(const HandPermissions& h) {
  J out = J::object();
  out["device"] = write_permissions<J>(h.device);
  out["local"] = write_permissions<J>(h.local);
  J bindings = J::object();
  for (const auto& [id, permissions] : h.bindings) {  // std::map: ascending byte order
    bindings[id] = write_permissions<J>(permissions);
  }
  out["bindings"] = std::move(bindings);
  if (h.owner_full_access) {
    out["ownerFullAccess"] = *h.owner_full_access;
  }
  return out;
}

std::string dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Grant allow_grant(Capability capability) {
  Grant g;
  g.capability = capability;
  g.policy = Policy::Allow;
  return g;
}

}  // namespace

std::string_view name_of(Capability capability) {
  return kCapabilityNames[static_cast<std::size_t>(capability)];
}
std::string_view name_of(Policy policy) {
  return kPolicyNames[static_cast<std::size_t>(policy)];
}
std::string_view name_of(ExtensionKind kind) {
  return kExtensionKindNames[static_cast<std::size_t>(kind)];
}
std::string_view name_of(ExecutionScope scope) {
  return kExecutionScopeNames[static_cast<std::size_t>(scope)];
}

Policy strictest(Policy a, Policy b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

std::string_view permission_error_code_text(PermissionErrorCode code) {
  return kPermissionCodeTexts[static_cast<std::size_t>(code)];
}

PermissionError make_permission_error(PermissionErrorCode code, std::string message) {
  return PermissionError{code, std::move(message)};
}

ReadResult<Capability> read_capability(const Json& value) {
  return reader::read_record_value<Capability>(value);
}
ReadResult<Policy> read_policy(const Json& value) {
  return reader::read_record_value<Policy>(value);
}
ReadResult<BrowserResource> read_browser_resource(const Json& value) {
  return reader::read_record_value<BrowserResource>(value);
}
ReadResult<DesktopResource> read_desktop_resource(const Json& value) {
  return reader::read_record_value<DesktopResource>(value);
}
ReadResult<NetworkResource> read_network_resource(const Json& value) {
  return reader::read_record_value<NetworkResource>(value);
}
ReadResult<ExtensionResource> read_extension_resource(const Json& value) {
  return reader::read_record_value<ExtensionResource>(value);
}
ReadResult<Grant> read_grant(const Json& value) {
  return reader::read_record_value<Grant>(value);
}
ReadResult<Permissions> read_permissions(const Json& value) {
  return reader::read_record_value<Permissions>(value);
}
ReadResult<Authority> read_authority(const Json& value) {
  return reader::read_record_value<Authority>(value);
}
ReadResult<HandPermissions> read_hand_permissions(const Json& value) {
  return reader::read_record_value<HandPermissions>(value);
}

ReadResult<Grant> read_grant_text(std::string_view text) {
  return reader::read_record_text<Grant>(text);
}
ReadResult<Permissions> read_permissions_text(std::string_view text) {
  return reader::read_record_text<Permissions>(text);
}
ReadResult<Authority> read_authority_text(std::string_view text) {
  return reader::read_record_text<Authority>(text);
}
ReadResult<HandPermissions> read_hand_permissions_text(std::string_view text) {
  return reader::read_record_text<HandPermissions>(text);
}

std::string to_json_text(const Grant& grant) {
  return dump(write_grant<OrderedJson>(grant));
}
std::string to_json_text(const Permissions& p) {
  return dump(write_permissions<OrderedJson>(p));
}
std::string to_json_text(const Authority& a) {
  return dump(write_authority<OrderedJson>(a));
}
std::string to_json_text(const HandPermissions& h) {
  return dump(write_hand_permissions<OrderedJson>(h));
}
std::string to_json_text(const ExtensionResource& r) {
  return dump(write_extension<OrderedJson>(r));
}
Json to_json_value(const Grant& grant) {
  return write_grant<Json>(grant);
}
Json to_json_value(const Permissions& p) {
  return write_permissions<Json>(p);
}
Json to_json_value(const Authority& a) {
  return write_authority<Json>(a);
}
Json to_json_value(const HandPermissions& h) {
  return write_hand_permissions<Json>(h);
}

std::expected<NetworkOrigin, PermissionError> NetworkOrigin::parse(std::string_view text) {
  auto parsed = base::url::parse(text);
  if (!parsed) {
    return std::unexpected(
        make_permission_error(PermissionErrorCode::ArgsInvalid, std::move(parsed.error())));
  }
  const bool web = parsed->scheme == "http" || parsed->scheme == "https" ||
                   parsed->scheme == "ws" || parsed->scheme == "wss";
  if (!web || parsed->has_credentials()) {
    return std::unexpected(
        make_permission_error(PermissionErrorCode::ArgsInvalid, std::string(kOriginSchemeMessage)));
  }
  if (parsed->host.empty()) {
    return std::unexpected(
        make_permission_error(PermissionErrorCode::ArgsInvalid, std::string(kOriginHostMessage)));
  }
  NetworkOrigin origin;
  origin.port = parsed->port.value_or(base::url::default_port(parsed->scheme).value_or(0));
  origin.scheme = std::move(parsed->scheme);
  origin.host = std::move(parsed->host);
  return origin;
}

std::vector<std::string> filesystem_roots() {
  return {"/"};
}

Permissions Permissions::owner_terminal(std::string root) {
  Permissions p;
  Grant read = allow_grant(Capability::FileRead);
  read.roots = {root};
  Grant write = allow_grant(Capability::FileWrite);
  write.roots = {std::move(root)};
  Grant execute = allow_grant(Capability::ProcessExecute);
  execute.execution = ExecutionScope::FullTerminal;
  Grant network = allow_grant(Capability::Network);
  network.networks = {NetworkResource{}};
  Grant observe = allow_grant(Capability::DesktopObserve);
  observe.desktops = {DesktopResource{}};
  Grant operate = allow_grant(Capability::DesktopOperate);
  operate.desktops = {DesktopResource{}};
  p.grants = {std::move(read),    std::move(write),
              std::move(execute), allow_grant(Capability::ProcessManage),
              std::move(network), std::move(observe),
              std::move(operate)};
  return p;
}

Permissions Permissions::device_owner(std::string root) {
  Permissions p = owner_terminal(std::move(root));
  Grant observe = allow_grant(Capability::BrowserObserve);
  observe.browsers = {BrowserResource{}};
  Grant operate = allow_grant(Capability::BrowserOperate);
  operate.browsers = {BrowserResource{}};
  Grant extension = allow_grant(Capability::Extension);
  for (ExtensionKind kind : {ExtensionKind::Mcp, ExtensionKind::Lsp}) {
    extension.extensions.push_back(ExtensionResource{
        std::string(kWildcard), kind, {std::string(kWildcard)}, {std::string(kWildcard)}});
  }
  p.grants.push_back(std::move(observe));
  p.grants.push_back(std::move(operate));
  p.grants.push_back(std::move(extension));
  return p;
}

Permissions Permissions::on_whole_filesystem(Permissions permissions) {
  for (Grant& g : permissions.grants) {
    if (g.capability == Capability::FileRead || g.capability == Capability::FileWrite) {
      g.roots = filesystem_roots();
    }
  }
  return permissions;
}

Permissions Permissions::owner_full_access(std::string root) {
  return on_whole_filesystem(owner_terminal(std::move(root)));
}

Authority HandPermissions::authority(std::optional<std::string_view> binding) const {
  Authority a;
  a.device = device;
  if (binding) {
    const auto it = bindings.find(std::string(*binding));
    if (it != bindings.end()) {
      a.binding = it->second;
    }
  } else {
    a.binding = local;
  }
  return a;
}

}  // namespace orrery_protocol::hand
