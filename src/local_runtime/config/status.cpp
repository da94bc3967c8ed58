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

}  // namespace

OJson CapabilityStatus::to_json() const {
  OJson out = OJson::object();
  out["available"] = available;
  out["reason"] = reason;
  return out;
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

OJson RuntimeStatus::to_json() const {
  const auto text = [](const std::filesystem::path& p) {
    return base::utf8_lossy::decode(p.native());
  };
  OJson out = OJson::object();
  out["workspace_root"] = text(workspace_root);
  out["workspace_ok"] = workspace_ok;
  OJson list = OJson::array();
  for (const auto& path : workspaces) {
    list.push_back(text(path));
  }
  out["workspaces"] = std::move(list);
  out["listen"] = listen;
  out["ai"] = ai.to_json();
  out["cloud"] = cloud.to_json();
  out["accepting"] = accepting;
  out["paused"] = paused;
  out["execution_count"] = execution_count;
  return out;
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
