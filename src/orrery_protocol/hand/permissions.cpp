#include "orrery_protocol/hand/permissions.hpp"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/url.hpp"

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

// Record names and field lists as the reader reports them.
constexpr std::string_view kKindKey = "kind";
constexpr std::array<std::string_view, 8> kGrantFields = {
    "capability", "policy", "roots", "execution", "browsers", "desktops", "networks", "extensions"};
constexpr std::array<std::string_view, 1> kPermissionsFields = {"grants"};
constexpr std::array<std::string_view, 3> kAuthorityFields = {"device", "binding", "task"};
constexpr std::array<std::string_view, 4> kHandPermissionsFields = {"device", "local", "bindings",
                                                                    "ownerFullAccess"};
constexpr std::array<std::string_view, 4> kExtensionFields = {"server", "kind", "tools",
                                                              "resources"};
constexpr std::array<std::string_view, 4> kBrowserKinds = {"endpoint", "owned", "extension", "any"};
constexpr std::array<std::string_view, 4> kDesktopKinds = {"desktop", "application", "process",
                                                           "window"};
constexpr std::array<std::string_view, 2> kNetworkKinds = {"any", "origin"};

constexpr std::array<std::string_view, 1> kEndpointFields = {"endpoint"};
constexpr std::array<std::string_view, 2> kOwnedFields = {"executable", "profileParent"};
constexpr std::array<std::string_view, 1> kBrowserExtensionFields = {"browser"};
constexpr std::array<std::string_view, 1> kApplicationFields = {"bundle_id"};
constexpr std::array<std::string_view, 1> kProcessFields = {"process_id"};
constexpr std::array<std::string_view, 2> kWindowFields = {"process_id", "window_id"};
constexpr std::array<std::string_view, 1> kOriginFields = {"origin"};

// Opens a keyed variant's map (the tag key is accepted beside the variant's own keys).
ReadResult<reader::Fields> open_variant(const Json& value,
                                        std::string_view expected,
                                        std::span<const std::string_view> fields) {
  return reader::Fields::open(value, expected, fields, true, kKindKey);
}

// Reads the "kind" tag of an internally tagged resource; returns the index in `kinds`.
ReadResult<std::size_t> read_tag(const Json& value,
                                 std::string_view expected,
                                 std::span<const std::string_view> kinds) {
  if (!value.is_object()) {
    return std::unexpected(reader::invalid_type(value, expected));
  }
  const auto it = value.find(kKindKey);
  if (it == value.end()) {
    return std::unexpected(reader::missing_field(kKindKey));
  }
  if (!it->is_string()) {
    return std::unexpected(reader::invalid_type(*it, "variant identifier"));
  }
  const auto& name = it->get_ref<const std::string&>();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == name) {
      return i;
    }
  }
  return std::unexpected(reader::unknown_variant(name, kinds));
}

template <typename T>
ReadResult<std::vector<T>> read_list(const Json& value, ReadResult<T> (*read_one)(const Json&)) {
  if (!value.is_array()) {
    return std::unexpected(reader::invalid_type(value, "a sequence"));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    ORRERY_PROTOCOL_TRY(item, read_one(element));
    out.push_back(std::move(item));
  }
  return out;
}

template <typename Record>
ReadResult<Record> read_text(std::string_view text, ReadResult<Record> (*read)(const Json&)) {
  ORRERY_PROTOCOL_TRY(value, reader::parse_strict(text));
  return read(value);
}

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
  ORRERY_PROTOCOL_TRY(index, reader::read_enum(value, kCapabilityNames));
  return static_cast<Capability>(index);
}

ReadResult<Policy> read_policy(const Json& value) {
  ORRERY_PROTOCOL_TRY(index, reader::read_enum(value, kPolicyNames));
  return static_cast<Policy>(index);
}

ReadResult<BrowserResource> read_browser_resource(const Json& value) {
  ORRERY_PROTOCOL_TRY(tag,
                      read_tag(value, "internally tagged enum BrowserResource", kBrowserKinds));
  BrowserResource r;
  r.kind = static_cast<BrowserResource::Kind>(tag);
  switch (r.kind) {
    case BrowserResource::Kind::Endpoint: {
      ORRERY_PROTOCOL_TRY(
          f, open_variant(value, "struct variant BrowserResource::Endpoint", kEndpointFields));
      ORRERY_PROTOCOL_TRY(endpoint, f.require(0));
      ORRERY_PROTOCOL_TRY(text, reader::read_string(*endpoint));
      r.endpoint = std::move(text);
      break;
    }
    case BrowserResource::Kind::Owned: {
      ORRERY_PROTOCOL_TRY(
          f, open_variant(value, "struct variant BrowserResource::Owned", kOwnedFields));
      ORRERY_PROTOCOL_TRY(executable, f.require(0));
      ORRERY_PROTOCOL_TRY(exe, reader::read_string(*executable));
      ORRERY_PROTOCOL_TRY(parent, f.require(1));
      ORRERY_PROTOCOL_TRY(parent_text, reader::read_string(*parent));
      r.executable = std::move(exe);
      r.profile_parent = std::move(parent_text);
      break;
    }
    case BrowserResource::Kind::Extension: {
      ORRERY_PROTOCOL_TRY(f, open_variant(value, "struct variant BrowserResource::Extension",
                                          kBrowserExtensionFields));
      ORRERY_PROTOCOL_TRY(browser, f.require(0));
      ORRERY_PROTOCOL_TRY(text, reader::read_string(*browser));
      r.browser = std::move(text);
      break;
    }
    case BrowserResource::Kind::Any:
      break;  // key-less variant: other keys are ignored
  }
  return r;
}

ReadResult<DesktopResource> read_desktop_resource(const Json& value) {
  ORRERY_PROTOCOL_TRY(tag,
                      read_tag(value, "internally tagged enum DesktopResource", kDesktopKinds));
  DesktopResource r;
  r.kind = static_cast<DesktopResource::Kind>(tag);
  constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
  constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();
  constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();
  switch (r.kind) {
    case DesktopResource::Kind::Desktop:
      break;
    case DesktopResource::Kind::Application: {
      ORRERY_PROTOCOL_TRY(f, open_variant(value, "struct variant DesktopResource::Application",
                                          kApplicationFields));
      ORRERY_PROTOCOL_TRY(bundle, f.require(0));
      ORRERY_PROTOCOL_TRY(text, reader::read_string(*bundle));
      r.bundle_id = std::move(text);
      break;
    }
    case DesktopResource::Kind::Process: {
      ORRERY_PROTOCOL_TRY(
          f, open_variant(value, "struct variant DesktopResource::Process", kProcessFields));
      ORRERY_PROTOCOL_TRY(pid, f.require(0));
      ORRERY_PROTOCOL_TRY(pid_value, reader::read_integer(*pid, kI32Min, kI32Max, "i32"));
      r.process_id = static_cast<std::int32_t>(pid_value);
      break;
    }
    case DesktopResource::Kind::Window: {
      ORRERY_PROTOCOL_TRY(
          f, open_variant(value, "struct variant DesktopResource::Window", kWindowFields));
      ORRERY_PROTOCOL_TRY(pid, f.require(0));
      ORRERY_PROTOCOL_TRY(pid_value, reader::read_integer(*pid, kI32Min, kI32Max, "i32"));
      ORRERY_PROTOCOL_TRY(wid, f.require(1));
      ORRERY_PROTOCOL_TRY(wid_value, reader::read_integer(*wid, 0, kU32Max, "u32"));
      r.process_id = static_cast<std::int32_t>(pid_value);
      r.window_id = static_cast<std::uint32_t>(wid_value);
      break;
    }
  }
  return r;
}

ReadResult<NetworkResource> read_network_resource(const Json& value) {
  ORRERY_PROTOCOL_TRY(tag,
                      read_tag(value, "internally tagged enum NetworkResource", kNetworkKinds));
  NetworkResource r;
  r.kind = static_cast<NetworkResource::Kind>(tag);
  if (r.kind == NetworkResource::Kind::Origin) {
    ORRERY_PROTOCOL_TRY(
        f, open_variant(value, "struct variant NetworkResource::Origin", kOriginFields));
    ORRERY_PROTOCOL_TRY(origin, f.require(0));
    ORRERY_PROTOCOL_TRY(text, reader::read_string(*origin));
    r.origin = std::move(text);
  }
  return r;
}

ReadResult<ExtensionResource> read_extension_resource(const Json& value) {
  ORRERY_PROTOCOL_TRY(f, reader::Fields::open(value, "struct ExtensionResource", kExtensionFields));
  ExtensionResource r;
  ORRERY_PROTOCOL_TRY(server, f.require(0));
  ORRERY_PROTOCOL_TRY(server_text, reader::read_string(*server));
  r.server = std::move(server_text);
  if (const Json* kind = f.get(1)) {
    ORRERY_PROTOCOL_TRY(index, reader::read_enum(*kind, kExtensionKindNames));
    r.kind = static_cast<ExtensionKind>(index);
  }
  if (const Json* tools = f.get(2)) {
    ORRERY_PROTOCOL_TRY(list, reader::read_strings(*tools));
    r.tools = std::move(list);
  }
  if (const Json* resources = f.get(3)) {
    ORRERY_PROTOCOL_TRY(list, reader::read_strings(*resources));
    r.resources = std::move(list);
  }
  return r;
}

ReadResult<Grant> read_grant(const Json& value) {
  ORRERY_PROTOCOL_TRY(f, reader::Fields::open(value, "struct Grant", kGrantFields));
  Grant g;
  ORRERY_PROTOCOL_TRY(capability, f.require(0));
  ORRERY_PROTOCOL_TRY(capability_value, read_capability(*capability));
  ORRERY_PROTOCOL_TRY(policy, f.require(1));
  ORRERY_PROTOCOL_TRY(policy_value, read_policy(*policy));
  g.capability = capability_value;
  g.policy = policy_value;
  if (const Json* roots = f.get(2)) {
    ORRERY_PROTOCOL_TRY(list, reader::read_strings(*roots));
    g.roots = std::move(list);
  }
  if (const Json* execution = f.get(3); execution != nullptr && !execution->is_null()) {
    ORRERY_PROTOCOL_TRY(index, reader::read_enum(*execution, kExecutionScopeNames));
    g.execution = static_cast<ExecutionScope>(index);
  }
  if (const Json* browsers = f.get(4)) {
    ORRERY_PROTOCOL_TRY(list, read_list<BrowserResource>(*browsers, read_browser_resource));
    g.browsers = std::move(list);
  }
  if (const Json* desktops = f.get(5)) {
    ORRERY_PROTOCOL_TRY(list, read_list<DesktopResource>(*desktops, read_desktop_resource));
    g.desktops = std::move(list);
  }
  if (const Json* networks = f.get(6)) {
    ORRERY_PROTOCOL_TRY(list, read_list<NetworkResource>(*networks, read_network_resource));
    g.networks = std::move(list);
  }
  if (const Json* extensions = f.get(7)) {
    ORRERY_PROTOCOL_TRY(list, read_list<ExtensionResource>(*extensions, read_extension_resource));
    g.extensions = std::move(list);
  }
  return g;
}

ReadResult<Permissions> read_permissions(const Json& value) {
  ORRERY_PROTOCOL_TRY(f, reader::Fields::open(value, "struct Permissions", kPermissionsFields));
  ORRERY_PROTOCOL_TRY(grants, f.require(0));
  ORRERY_PROTOCOL_TRY(list, read_list<Grant>(*grants, read_grant));
  return Permissions{std::move(list)};
}

ReadResult<Authority> read_authority(const Json& value) {
  ORRERY_PROTOCOL_TRY(f, reader::Fields::open(value, "struct Authority", kAuthorityFields));
  Authority a;
  ORRERY_PROTOCOL_TRY(device, f.require(0));
  ORRERY_PROTOCOL_TRY(device_value, read_permissions(*device));
  ORRERY_PROTOCOL_TRY(binding, f.require(1));
  ORRERY_PROTOCOL_TRY(binding_value, read_permissions(*binding));
  a.device = std::move(device_value);
  a.binding = std::move(binding_value);
  if (const Json* task = f.get(2); task != nullptr && !task->is_null()) {
    ORRERY_PROTOCOL_TRY(task_value, read_permissions(*task));
    a.task = std::move(task_value);
  }
  return a;
}

ReadResult<HandPermissions> read_hand_permissions(const Json& value) {
  ORRERY_PROTOCOL_TRY(
      f, reader::Fields::open(value, "struct HandPermissions", kHandPermissionsFields));
  HandPermissions h;
  if (const Json* device = f.get(0)) {
    ORRERY_PROTOCOL_TRY(p, read_permissions(*device));
    h.device = std::move(p);
  }
  if (const Json* local = f.get(1)) {
    ORRERY_PROTOCOL_TRY(p, read_permissions(*local));
    h.local = std::move(p);
  }
  if (const Json* bindings = f.get(2)) {
    if (!bindings->is_object()) {
      return std::unexpected(reader::invalid_type(*bindings, "a map"));
    }
    for (const auto& [id, permissions] : bindings->items()) {
      ORRERY_PROTOCOL_TRY(p, read_permissions(permissions));
      h.bindings.emplace(id, std::move(p));
    }
  }
  if (const Json* owner = f.get(3); owner != nullptr && !owner->is_null()) {
    ORRERY_PROTOCOL_TRY(flag, reader::read_bool(*owner));
    h.owner_full_access = flag;
  }
  return h;
}

ReadResult<Grant> read_grant_text(std::string_view text) {
  return read_text(text, read_grant);
}
ReadResult<Permissions> read_permissions_text(std::string_view text) {
  return read_text(text, read_permissions);
}
ReadResult<Authority> read_authority_text(std::string_view text) {
  return read_text(text, read_authority);
}
ReadResult<HandPermissions> read_hand_permissions_text(std::string_view text) {
  return read_text(text, read_hand_permissions);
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
