#include "local_runtime/config/status.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "diagnostic_redact/redact.hpp"
#include "local_runtime/config/ai.hpp"
#include "local_runtime/config/cloud.hpp"

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// The JSON forms below are built once per key order; `J` is nlohmann::json (byte order) or
// nlohmann::ordered_json (member order).
template <typename J>
J capability_json(const CapabilityStatus& status) {
  J out = J::object();
  out["available"] = status.available;
  out["reason"] = status.reason;
  return out;
}

}  // namespace

OJson CapabilityStatus::to_json() const {
  return capability_json<OJson>(*this);
}

ConfigEffective ConfigEffective::describe(bool workspace_root_changed,
                                          bool listen_changed,
                                          bool ai_changed) {
  return ConfigEffective{
      std::string(workspace_root_changed ? kEffectRootLive : kEffectUnchanged),
      std::string(listen_changed ? kEffectListenSaved : kEffectListenUnchanged),
      std::string(ai_changed ? kEffectAiLive : kEffectUnchanged),
      std::string(kEffectInFlight),
  };
}

OJson ConfigEffective::to_json() const {
  OJson out = OJson::object();
  out["workspace_root"] = workspace_root;
  out["listen"] = listen;
  out["ai"] = ai;
  out["in_flight_commands"] = in_flight_commands;
  return out;
}

namespace {

template <typename J>
J status_json(const RuntimeStatus& status) {
  const auto text = [](const std::filesystem::path& p) {
    return base::utf8_lossy::decode(p.native());
  };
  J out = J::object();
  out["workspace_root"] = text(status.workspace_root);
  out["workspace_ok"] = status.workspace_ok;
  J list = J::array();
  for (const auto& path : status.workspaces) {
    list.push_back(text(path));
  }
  out["workspaces"] = std::move(list);
  out["listen"] = status.listen;
  out["ai"] = capability_json<J>(status.ai);
  out["cloud"] = capability_json<J>(status.cloud);
  out["accepting"] = status.accepting;
  out["paused"] = status.paused;
  out["execution_count"] = status.execution_count;
  return out;
}

}  // namespace

OJson RuntimeStatus::to_json() const {
  return status_json<OJson>(*this);
}

Json RuntimeStatus::to_sorted_json() const {
  return status_json<Json>(*this);
}

CapabilityStatus capability_status(std::string_view name, const Json* value) {
  if (name == kCapabilityCloud) {
    const auto cloud = parse_cloud_config(value);
    if (!cloud) {
      return CapabilityStatus{false, cloud.error().message};
    }
    if (!cloud->has_value()) {
      return CapabilityStatus{false, std::string(kCapabilityNotConfigured)};
    }
    return CapabilityStatus{true, fmt::format(kCloudConfiguredFormat, (*cloud)->wire)};
  }
  if (name == kCapabilityAi) {
    return ai_capability_status(value);
  }
  if (value == nullptr || value->is_null()) {
    return CapabilityStatus{false, std::string(kCapabilityNotConfigured)};
  }
  if (value->is_object()) {
    return CapabilityStatus{false, fmt::format(kNotDeliveredFormat, name)};
  }
  return CapabilityStatus{false, fmt::format(kCapabilityInvalidFormat, name, quoted_value(*value))};
}

std::string quoted_value(const Json& value) {
  return diagnostic_redact::redact_plain_text(
      redact_secret_fields(value).dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool is_secret_field(std::string_view name) {
  return std::find(kSecretFields.begin(), kSecretFields.end(), name) != kSecretFields.end();
}

Json redact_secret_fields(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) {
      out.push_back(redact_secret_fields(element));
    }
    return out;
  }
  if (!value.is_object()) {
    return value;
  }
  Json out = Json::object();
  for (const auto& [name, member] : value.items()) {
    if (is_secret_field(name)) {
      const bool mask = member.is_string() && !member.get_ref<const std::string&>().empty();
      out[name] = mask ? Json(kSecretMask) : member;
    } else {
      out[name] = redact_secret_fields(member);
    }
  }
  return out;
}

}  // namespace local_runtime::config
