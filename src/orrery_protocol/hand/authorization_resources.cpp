// Judging actual browser, desktop, network and extension resources, the visibility of tools,
// and trimming a catalogue to what an Authority offers.

#include <algorithm>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "orrery_protocol/hand/authorization.hpp"
#include "orrery_protocol/hand/permissions.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace orrery_protocol::hand {
namespace {

namespace fs = std::filesystem;

// The strictest over the layers of a per-layer policy.
template <typename LayerPolicy>
Policy strictest_layer(const Authority& a, LayerPolicy layer_policy) {
  Policy result = Policy::Allow;
  for (const Permissions* layer : authority_layers(a)) {
    result = strictest(result, layer_policy(*layer));
  }
  return result;
}

// Within one layer: the strictest policy among the grants of `capability` that cover the
// request (a deny grant with an empty list covers everything); deny when none covers.
template <typename ListOf, typename Includes>
Policy covering_policy(const Permissions& layer,
                       Capability capability,
                       ListOf list_of,
                       Includes includes) {
  std::optional<Policy> result;
  for (const Grant& g : layer.grants) {
    if (g.capability != capability) {
      continue;
    }
    const auto& list = list_of(g);
    const bool covers = (g.policy == Policy::Deny && list.empty()) ||
                        std::any_of(list.begin(), list.end(), includes);
    if (covers) {
      result = result ? strictest(*result, g.policy) : g.policy;
    }
  }
  return result.value_or(Policy::Deny);
}

bool desktop_includes(const DesktopResource& granted, const DesktopTarget& target) {
  switch (granted.kind) {
    case DesktopResource::Kind::Desktop:
      return true;
    case DesktopResource::Kind::Application:
      return target.bundle_id == granted.bundle_id;
    case DesktopResource::Kind::Process:
      return target.process_id == granted.process_id;
    case DesktopResource::Kind::Window:
      return target.process_id == granted.process_id && target.window_id == granted.window_id;
  }
  return false;
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  return text;
}

bool in_list(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return item == name || item == kWildcard; });
}

// One layer's policy for an extension item of `kind`.
Policy extension_layer_policy(const Permissions& layer,
                              ExtensionKind kind,
                              std::string_view server,
                              bool is_resource,
                              std::optional<std::string_view> name) {
  const auto fits = [&](const ExtensionResource& e) {
    return e.kind == kind &&
           (e.server == server || (e.server == kWildcard && kind != ExtensionKind::FixedAction));
  };
  const auto selected = [&](const ExtensionResource& e) -> const std::vector<std::string>& {
    return is_resource ? e.resources : e.tools;
  };
  if (name) {
    return covering_policy(
        layer, Capability::Extension, [](const Grant& g) -> const auto& { return g.extensions; },
        [&](const ExtensionResource& e) { return fits(e) && in_list(selected(e), *name); });
  }
  const auto has_usable_entry = [&](Policy policy) {
    return std::any_of(layer.grants.begin(), layer.grants.end(), [&](const Grant& g) {
      return g.capability == Capability::Extension && g.policy == policy &&
             std::any_of(g.extensions.begin(), g.extensions.end(), [&](const ExtensionResource& e) {
               return fits(e) && !selected(e).empty();
             });
    });
  };
  const bool blanket_deny =
      std::any_of(layer.grants.begin(), layer.grants.end(), [](const Grant& g) {
        return g.capability == Capability::Extension && g.policy == Policy::Deny &&
               g.extensions.empty();
      });
  if (blanket_deny) {
    return Policy::Deny;
  }
  if (has_usable_entry(Policy::Allow)) {
    return Policy::Allow;
  }
  if (has_usable_entry(Policy::Ask)) {
    return Policy::Ask;
  }
  return Policy::Deny;
}

std::expected<void, PermissionError> decide(Policy policy,
                                            std::string_view ask_message,
                                            std::string_view deny_message) {
  switch (policy) {
    case Policy::Allow:
      return {};
    case Policy::Ask:
      return std::unexpected(make_permission_error(PermissionErrorCode::AuthorizationRequired,
                                                   std::string(ask_message)));
    case Policy::Deny:
      break;
  }
  return std::unexpected(
      make_permission_error(PermissionErrorCode::PermissionDenied, std::string(deny_message)));
}

bool is_file_or_process(Capability c) {
  return c == Capability::FileRead || c == Capability::FileWrite ||
         c == Capability::ProcessExecute || c == Capability::ProcessManage;
}

// The resource list of a grant that scopes `capability` (its size matters here).
std::size_t list_size(const Grant& g, Capability capability) {
  switch (capability) {
    case Capability::FileRead:
    case Capability::FileWrite:
    case Capability::ProcessExecute:
    case Capability::ProcessManage:
      return g.roots.size();
    case Capability::BrowserObserve:
    case Capability::BrowserOperate:
      return g.browsers.size();
    case Capability::DesktopObserve:
    case Capability::DesktopOperate:
      return g.desktops.size();
    case Capability::Network:
      return g.networks.size();
    case Capability::Extension:
      return g.extensions.size();
  }
  return 0;
}

bool counts_for_visibility(const Grant& g, Capability capability) {
  if (is_file_or_process(capability)) {
    return true;
  }
  if (capability == Capability::Extension) {
    return std::any_of(g.extensions.begin(), g.extensions.end(), [](const ExtensionResource& e) {
      return e.kind != ExtensionKind::FixedAction && (!e.tools.empty() || !e.resources.empty());
    });
  }
  return list_size(g, capability) > 0;
}

}  // namespace

bool BrowserResource::includes(const BrowserResource& granted, const BrowserResource& requested) {
  switch (granted.kind) {
    case Kind::Any:
      return true;
    case Kind::Extension:
      return requested.kind == Kind::Extension &&
             (granted.browser == kWildcard || granted.browser == requested.browser);
    case Kind::Endpoint:
      return requested.kind == Kind::Endpoint &&
             trim_trailing_slashes(granted.endpoint) == trim_trailing_slashes(requested.endpoint);
    case Kind::Owned: {
      if (requested.kind != Kind::Owned) {
        return false;
      }
      const auto granted_exe = canonical_target(granted.executable);
      const auto requested_exe = canonical_target(requested.executable);
      const auto granted_parent = canonical_target(granted.profile_parent);
      const auto requested_parent = canonical_target(requested.profile_parent);
      if (!granted_exe || !requested_exe || !granted_parent || !requested_parent) {
        return false;
      }
      return *granted_exe == *requested_exe && path_within(*granted_parent, *requested_parent);
    }
  }
  return false;
}

bool NetworkResource::includes(const NetworkResource& granted, const NetworkOrigin& origin) {
  if (granted.kind == Kind::Any) {
    return true;
  }
  const auto parsed = base::url::parse(granted.origin);
  if (!parsed || parsed->path != "/" || parsed->query || parsed->fragment) {
    return false;
  }
  const auto bare = NetworkOrigin::parse(granted.origin);
  return bare && *bare == origin;
}

std::expected<void, PermissionError> Authority::authorize_browser(
    Capability capability, const BrowserResource& requested) const {
  const Policy policy = strictest_layer(*this, [&](const Permissions& layer) {
    return covering_policy(
        layer, capability, [](const Grant& g) -> const auto& { return g.browsers; },
        [&](const BrowserResource& r) { return BrowserResource::includes(r, requested); });
  });
  return decide(policy, kBrowserAskMessage, kBrowserDenyMessage);
}

std::expected<void, PermissionError> Authority::authorize_desktop(
    Capability capability, const DesktopTarget& target) const {
  const Policy policy = strictest_layer(*this, [&](const Permissions& layer) {
    return covering_policy(
        layer, capability, [](const Grant& g) -> const auto& { return g.desktops; },
        [&](const DesktopResource& r) { return desktop_includes(r, target); });
  });
  return decide(policy, kDesktopAskMessage, kDesktopDenyMessage);
}

std::expected<void, PermissionError> Authority::authorize_network(
    const NetworkOrigin& origin) const {
  const Policy policy = strictest_layer(*this, [&](const Permissions& layer) {
    return covering_policy(
        layer, Capability::Network, [](const Grant& g) -> const auto& { return g.networks; },
        [&](const NetworkResource& r) { return NetworkResource::includes(r, origin); });
  });
  return decide(policy, kNetworkAskMessage, kNetworkDenyMessage);
}

Policy Authority::extension_policy(std::string_view server,
                                   bool is_resource,
                                   std::optional<std::string_view> name) const {
  return strictest_layer(*this, [&](const Permissions& layer) {
    return extension_layer_policy(layer, ExtensionKind::Mcp, server, is_resource, name);
  });
}

std::expected<void, PermissionError> Authority::authorize_extension(
    std::string_view server, bool is_resource, std::optional<std::string_view> name) const {
  return decide(extension_policy(server, is_resource, name), kExtensionAskMessage,
                kExtensionDenyMessage);
}

Policy Authority::lsp_policy(std::string_view server,
                             std::optional<std::string_view> operation) const {
  return strictest_layer(*this, [&](const Permissions& layer) {
    return extension_layer_policy(layer, ExtensionKind::Lsp, server, false, operation);
  });
}

Policy Authority::fixed_action_policy(std::string_view name) const {
  if (name.empty() || name == kWildcard) {
    return Policy::Deny;
  }
  return strictest_layer(*this, [&](const Permissions& layer) {
    return covering_policy(
        layer, Capability::Extension, [](const Grant& g) -> const auto& { return g.extensions; },
        [&](const ExtensionResource& e) {
          return e.kind == ExtensionKind::FixedAction && e.server == kFixedActionServer &&
                 std::find(e.tools.begin(), e.tools.end(), name) != e.tools.end();
        });
  });
}

Policy Permissions::visible_policy(Capability capability) const {
  std::vector<const Grant*> mine;
  for (const Grant& g : grants) {
    if (g.capability == capability) {
      mine.push_back(&g);
    }
  }
  if (mine.empty()) {
    return Policy::Deny;
  }
  for (const Grant* g : mine) {
    if (g->policy == Policy::Deny && list_size(*g, capability) == 0) {
      return Policy::Deny;
    }
  }
  if (capability == Capability::ProcessExecute) {
    for (const Grant* g : mine) {
      if (g->policy != Policy::Deny && g->execution == ExecutionScope::Restricted) {
        return Policy::Deny;
      }
    }
    for (const Grant* g : mine) {
      if (g->policy != Policy::Deny && !g->execution) {
        return Policy::Ask;
      }
    }
  }
  for (Policy wanted : {Policy::Allow, Policy::Ask}) {
    for (const Grant* g : mine) {
      if (g->policy == wanted && counts_for_visibility(*g, capability)) {
        return wanted;
      }
    }
  }
  return Policy::Deny;
}

Policy Authority::visibility(std::span<const Capability> capabilities) const {
  Policy result = Policy::Allow;
  for (Capability capability : capabilities) {
    result = strictest(result, strictest_layer(*this, [&](const Permissions& layer) {
                         return layer.visible_policy(capability);
                       }));
  }
  return result;
}

void Catalog::retain_authorized(const Authority& authority) {
  std::vector<ToolDefinition> kept;
  for (ToolDefinition& tool : tools) {
    tool.policy = authority.visibility(tool.capabilities);
    if (tool.policy == Policy::Deny) {
      continue;
    }
    if (tool.policy == Policy::Ask) {
      tool.description.append(kRequiresAuthorizationSuffix);
    }
    kept.push_back(std::move(tool));
  }
  const bool only_batch = std::all_of(
      kept.begin(), kept.end(), [](const ToolDefinition& t) { return t.name == kHandBatchTool; });
  if (only_batch) {
    kept.clear();
  }
  tools = std::move(kept);
}

}  // namespace orrery_protocol::hand
