// The Derod side's pure pairing decisions: the authority facts a seal binds, whether a lease is
// the lease of a setup, and whether the Derod region gate applies to a Cloud.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "region_gate/policy/ai_access.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using js::PairFail;

bool has_member(const JsValue& value, std::string_view key) {
  const auto* object = value.get_if<JsObject>();
  return object != nullptr && object->get(key) != nullptr;
}

std::optional<JsValue> member(const JsValue& value, std::string_view key) {
  return js::prop_of(value, key);
}

// JSON text parsed back as a generic document: member order does not matter in comparisons.
std::optional<nlohmann::json> as_document(const std::optional<JsValue>& value) {
  if (!value) {
    return std::nullopt;
  }
  nlohmann::json document = nlohmann::json::parse(base::js::stringify(*value), nullptr, false);
  if (document.is_discarded()) {
    return std::nullopt;
  }
  return document;
}

}  // namespace

std::expected<seal::Authority, PairFail> authority_for(
    const JsValue& setup,
    const std::optional<JsValue>& hand_public_key,
    const std::optional<JsValue>& hand_nonce,
    const std::optional<JsValue>& lease_id,
    const std::optional<JsValue>& epoch,
    std::string_view cloud_origin) {
  JsArray capabilities;
  const auto setup_capabilities = member(setup, "capabilities");
  if (setup_capabilities && setup_capabilities->truthy()) {
    const auto* array = setup_capabilities->get_if<JsArray>();
    if (array == nullptr) {
      return std::unexpected(PairFail::unsupported_case(std::string(kNotArraySetupCapabilities)));
    }
    std::vector<std::string> texts;
    for (const JsValue& element : *array) {
      texts.push_back(element.is<base::js::JsUndefined>() ? std::string("undefined")
                                                          : element.to_js_string());
    }
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
      return base::js::cmp_utf16(a, b) == std::strong_ordering::less;
    });
    for (auto& text : texts) {
      capabilities.emplace_back(std::move(text));
    }
  }
  const auto or_null = [](std::optional<JsValue> value) {
    return value ? std::move(value) : std::optional<JsValue>(JsValue());
  };
  seal::Authority authority;
  auto add = [&](std::string_view key, std::optional<JsValue> value) {
    authority.members.push_back(seal::AuthorityMember{std::string(key), std::move(value)});
  };
  add("schema", JsValue(seal::kSealSchema));
  add("setupId", member(setup, "id"));
  add("leaseId", lease_id);
  add("epoch", epoch);
  add("tenantId", member(setup, "tenantId"));
  add("accountId", member(setup, "accountId"));
  add("brainWorkerNodeId", member(setup, "brainWorkerNodeId"));
  add("brainDeviceId", member(setup, "brainDeviceId"));
  add("handDeviceId", member(setup, "handDeviceId"));
  add("workspaceRoot", member(setup, "workspaceRoot"));
  add("workspaceScope", or_null(member(setup, "workspaceScope")));
  add("provenancePolicy", or_null(member(setup, "provenancePolicy")));
  add("capabilities", JsValue(std::move(capabilities)));
  add("taskId", or_null(member(setup, "taskId")));
  add("cloudOrigin", JsValue(cloud_origin));
  add("handNonce", hand_nonce);
  add("handEphemeralPublicKey", hand_public_key);
  if (has_member(setup, "authorization")) {
    const JsValue& authorization = *setup.get_if<JsObject>()->get("authorization");
    if (auto checked = store::validate_authorization(authorization); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    std::erase_if(authority.members, [](const seal::AuthorityMember& m) {
      return m.key == "capabilities" || m.key == "workspaceScope";
    });
    add("authorization", authorization);
  }
  return authority;
}

std::expected<bool, PairFail> lease_matches_setup(const JsValue& lease, const JsValue& setup) {
  const JsValue* status = lease.prop("status");
  if (status == nullptr || !status->is<std::string>() ||
      *status->get_if<std::string>() != store::kStatusActive) {
    return false;
  }
  for (std::string_view key : {"brainWorkerNodeId", "handDeviceId", "taskId", "workspaceRoot"}) {
    if (!base::js::strict_eq(lease.prop(key), setup.prop(key))) {
      return false;
    }
  }
  const bool lease_formal = has_member(lease, "authorization");
  const bool setup_formal = has_member(setup, "authorization");
  if (lease_formal || setup_formal) {
    if (!lease_formal || !setup_formal) {
      return false;
    }
    const JsValue& a = *lease.get_if<JsObject>()->get("authorization");
    const JsValue& b = *setup.get_if<JsObject>()->get("authorization");
    if (auto checked = store::validate_authorization(a); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    if (auto checked = store::validate_authorization(b); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    const auto da = as_document(a);
    const auto db = as_document(b);
    if (da && db) {
      return *da == *db;
    }
    return !da && !db;
  }
  auto lease_caps = sorted_copy(member(lease, "capabilities"));
  if (!lease_caps) {
    return std::unexpected(std::move(lease_caps.error()));
  }
  auto setup_caps = sorted_copy(member(setup, "capabilities"));
  if (!setup_caps) {
    return std::unexpected(std::move(setup_caps.error()));
  }
  if (base::js::stringify(JsValue(JsArray(std::move(*lease_caps)))) !=
      base::js::stringify(JsValue(JsArray(std::move(*setup_caps))))) {
    return false;
  }
  return stringify_or_null(member(lease, "workspaceScope")) ==
             stringify_or_null(member(setup, "workspaceScope")) &&
         stringify_or_null(member(lease, "provenancePolicy")) ==
             stringify_or_null(member(setup, "provenancePolicy"));
}

bool brain_region_gate_applies(std::string_view cloud_origin) {
  return region_gate::policy::brain_region_gate_applies(cloud_origin);
}

}  // namespace local_gateway::satellite::brain_hand::agent
