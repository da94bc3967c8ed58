// The lease gate, the poller identity of a lease and the refusal book.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "local_gateway/account.hpp"
#include "local_gateway/satellite/brain_hand/serve.hpp"
#include "local_gateway/satellite/brain_hand/serve/wscope.hpp"

namespace local_gateway::satellite::brain_hand::serve {

namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

std::optional<JsValue> lease_member(const JsValue& lease, std::string_view key) {
  const JsObject* object = lease.get_if<JsObject>();
  const JsValue* value = object == nullptr ? nullptr : object->get(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return *value;
}

bool defined(const JsValue* value) {
  return value != nullptr && !value->is<base::js::JsUndefined>();
}

std::string trim_text(std::string_view text) {
  return std::string(base::js::js_trim(text));
}

bool same_scope(const std::optional<std::string>& known, const std::string& scope) {
  return !known || *known == scope;
}

}  // namespace

std::optional<std::string> lease_gate(const JsValue& lease,
                                      const std::filesystem::path& state_dir,
                                      const OutsideReadable& outside_readable) {
  const JsObject* object = lease.get_if<JsObject>();
  if (object == nullptr) {
    return std::string(kCapabilitiesNotNames);
  }
  const JsValue* capabilities = object->get("capabilities");
  if (!defined(capabilities)) {
    if (!defined(object->get("authorization"))) {
      return std::string(kCapabilitiesNotNames);
    }
  } else {
    const JsArray* list = capabilities->get_if<JsArray>();
    if (list == nullptr || !std::all_of(list->begin(), list->end(),
                                        [](const JsValue& v) { return v.is<std::string>(); })) {
      return std::string(kCapabilitiesNotNames);
    }
  }
  const JsValue* scope = object->get("workspaceScope");
  if (scope != nullptr && scope->truthy() && !config::is_workspace_root_scope(*scope)) {
    if (auto reason = wscope::narrowed_scope_gate(*scope)) {
      return fmt::format(fmt::runtime(kNarrowedScope), *reason);
    }
  }
  const JsValue* root = object->get("workspaceRoot");
  if (root == nullptr || !root->is<std::string>() ||
      base::js::reserved_for_lone_surrogate(*root->get_if<std::string>())) {
    return std::string(kRootNotPath);
  }
  if (outside_readable) {
    if (auto reason = outside_readable(state_dir)) {
      return fmt::format(fmt::runtime(kOutsideStore), *reason);
    }
  }
  return std::nullopt;
}

std::optional<Poller> resolve_hand_serve_poll(const JsValue& lease,
                                              const config::ServeCfg& cfg,
                                              const std::vector<HomeIdentity>& homes) {
  const std::string hand = config::trimmed(lease_member(lease, "handDeviceId"));
  if (hand.empty()) {
    return std::nullopt;
  }
  if (config::lease_outside_serve_scope(lease, cfg)) {
    return std::nullopt;
  }
  const auto cfg_scope = config::cloud_scope_of(cfg.cloud);
  const auto lease_cloud = lease_member(lease, "cloud");
  const auto lease_scope = config::cloud_scope_of(lease_cloud);
  const std::string tenant = config::trimmed(lease_member(lease, "tenantId"));
  std::string cloud_text;
  if (lease_cloud && lease_cloud->truthy()) {
    cloud_text = base::js::without_lone_surrogates(lease_cloud->to_js_string());
  } else if (cfg.cloud) {
    cloud_text = base::js::without_lone_surrogates(cfg.cloud->to_js_string());
  } else {
    cloud_text = "undefined";
  }

  const std::string session = trim_text(cfg.session.to_js_string());
  if (config::trimmed(cfg.device_id) == hand && !session.empty()) {
    if (cfg.has_session) {
      return Poller{cloud_text, session, std::nullopt, hand};
    }
    if (cfg.node_id && account::is_node_id(*cfg.node_id)) {
      return Poller{cloud_text, session, cfg.node_id, hand};
    }
  }

  for (const HomeIdentity& home : homes) {
    if (!home.device_id || trim_text(*home.device_id) != hand) {
      continue;
    }
    if (!tenant.empty() && home.tenant_id && !home.tenant_id->empty() &&
        *home.tenant_id != tenant) {
      continue;
    }
    if (home.cloud) {
      if (auto scope = config::cloud_scope(*home.cloud)) {
        if (!same_scope(cfg_scope, *scope) || !same_scope(lease_scope, *scope)) {
          continue;
        }
      }
    }
    const std::string credential = trim_text(home.credential);
    if (credential.empty()) {
      continue;
    }
    const bool has_session = home.session && !home.session->empty();
    const bool has_node = home.worker_node_id && account::is_node_id(*home.worker_node_id);
    if (!has_session && !has_node) {
      continue;
    }
    return Poller{cloud_text, credential, has_session ? std::nullopt : home.worker_node_id, hand};
  }
  return std::nullopt;
}

// ---- refusals ----

Refusals::Booked Refusals::refused(const std::string& lease_id,
                                   const std::string& message,
                                   double now_ms) {
  auto it = entries_.find(lease_id);
  if (it == entries_.end()) {
    entries_.emplace(lease_id, Entry{message, now_ms + kRefusalFirstMs, kRefusalFirstMs});
    return Booked{kRefusalFirstMs, true};
  }
  Entry& entry = it->second;
  entry.every_ms = std::min(entry.every_ms * 2, kRefusalMaxMs);
  entry.until_ms = now_ms + entry.every_ms;
  const bool changed = entry.reason != message;
  if (changed) {
    entry.reason = message;
  }
  return Booked{entry.every_ms, changed};
}

bool Refusals::waiting(const std::string& lease_id, double now_ms) const {
  auto it = entries_.find(lease_id);
  return it != entries_.end() && it->second.until_ms > now_ms;
}

bool Refusals::answered(const std::string& lease_id) {
  return entries_.erase(lease_id) > 0;
}

void Refusals::retain(const std::vector<JsValue>& leases) {
  std::erase_if(entries_, [&leases](const auto& entry) {
    return std::none_of(leases.begin(), leases.end(), [&entry](const JsValue& lease) {
      const JsValue* id = lease.is<JsObject>() ? lease.get_if<JsObject>()->get("leaseId") : nullptr;
      return defined(id) && base::js::without_lone_surrogates(id->to_js_string()) == entry.first;
    });
  });
}

}  // namespace local_gateway::satellite::brain_hand::serve
