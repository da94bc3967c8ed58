#include "local_gateway/ai_providers/routes.hpp"

#include <nlohmann/json.hpp>

namespace local_gateway::ai_providers::routes {

bool needs_admission(std::string_view method, std::string_view path) {
  return method == "POST" &&
         (path == "/api/local/ai-providers/scan" || path == "/api/local/ai-providers/test" ||
          path == "/api/local/ai-providers/add-key");
}

Refusal authority_unverified() {
  return Refusal{409, std::string(kAuthorityUnverified), std::string(kAuthorityUnverifiedMessage)};
}

std::optional<Refusal> use_authority_verdict(unsigned status,
                                             const nlohmann::json& answer,
                                             std::string_view account_id,
                                             std::string_view device_id) {
  const auto not_authorized = [] {
    return Refusal{403, std::string(kDeviceNotAuthorized),
                   std::string(kDeviceNotAuthorizedMessage)};
  };
  if (status == 403 || status == 404) {
    return not_authorized();
  }
  if (status == 401) {
    return Refusal{401, std::string(kOrreryAuthRequired), std::string(kSessionSignedOut)};
  }
  if (status != 200) {
    return authority_unverified();
  }
  const auto member_is = [&answer](std::string_view key, std::string_view expected) {
    if (!answer.is_object()) {
      return false;
    }
    const auto found = answer.find(key);
    return found != answer.end() && found->is_string() &&
           found->get_ref<const std::string&>() == expected;
  };
  const bool allowed = answer.is_object() && answer.contains("allowed") &&
                       answer["allowed"].is_boolean() && answer["allowed"].get<bool>();
  if (!allowed) {
    return not_authorized();
  }
  if (account_id.empty() || !member_is("accountId", account_id)) {
    return authority_unverified();
  }
  if (device_id.empty() || !member_is("deviceId", device_id)) {
    return authority_unverified();
  }
  return std::nullopt;
}

}  // namespace local_gateway::ai_providers::routes
