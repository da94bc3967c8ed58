#include "orrery_protocol/receipt/packet.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/receipt/js.hpp"
#include "orrery_protocol/receipt/receipt.hpp"
#include "orrery_protocol/receipt/reported.hpp"

namespace orrery_protocol::receipt::packet {
namespace {

using nlohmann::json;

bool integral_number(const json* v) {
  if (v == nullptr || !v->is_number()) {
    return false;
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    return std::isfinite(d) && std::trunc(d) == d;
  }
  return true;
}

bool is_true(const json* v) {
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string_view kind_name(const json& v) {
  if (v.is_boolean()) {
    return "boolean";
  }
  if (v.is_number()) {
    return "number";
  }
  if (v.is_array()) {
    return "array";
  }
  return "object";
}

}  // namespace

bool strict_catalog_requested(const nlohmann::json* packet) {
  const json* scope = js::packet_scope(packet);
  if (scope != nullptr && scope->is_object() && is_true(js::get(scope, "strictCatalogExecution"))) {
    return true;
  }
  return packet != nullptr && packet->is_object() &&
         is_true(js::get(packet, "strictCatalogExecution"));
}

Selection packet_selection(const nlohmann::json* packet,
                           const std::optional<std::string>& default_reason) {
  const json* scope = js::packet_scope(packet);
  const bool object = scope != nullptr && scope->is_object();
  Selection selection;
  auto policy = object ? js::trimmed_str(js::get(scope, "selectionPolicy")) : std::nullopt;
  selection.policy = policy ? std::move(*policy) : std::string(kDefaultSelectionPolicy);
  auto reason = object ? js::trimmed_str(js::get(scope, "selectionReason")) : std::nullopt;
  selection.reason = reason ? std::move(reason) : default_reason;
  return selection;
}

CapacityAuthority packet_capacity_authority(const nlohmann::json* packet) {
  CapacityAuthority authority;
  if (packet == nullptr || !packet->is_object()) {
    return authority;
  }
  const json* options = js::get(packet, "executionOptions");
  if (!js::truthy(options)) {
    options = js::get(packet, "scope");
  }
  const json* claim = js::get(packet, "executionClaim");
  const json* places[] = {options != nullptr && options->is_object() ? options : nullptr, packet,
                          claim != nullptr && claim->is_object() ? claim : nullptr};
  for (const json* place : places) {
    if (place == nullptr) {
      continue;
    }
    if (const json* rev = js::get(place, "capacityPolicyRevision");
        !authority.policy_revision && integral_number(rev)) {
      authority.policy_revision = wire::JsonValue(*rev);
    }
    if (!authority.policy_id) {
      authority.policy_id = js::trimmed_str(js::get(place, "capacityPolicyId"));
    }
    if (!authority.decision_id) {
      authority.decision_id = js::trimmed_str(js::get(place, "capacityDecisionId"));
    }
  }
  return authority;
}

std::optional<std::string> strict_completion_receipt_problem(const nlohmann::json* packet,
                                                             const nlohmann::json* receipt) {
  if (!strict_catalog_requested(packet)) {
    return std::nullopt;
  }
  return execution_receipt_problem(receipt, true);
}

std::expected<nlohmann::json, Refusal> build_execution_receipt(
    const catalog::CatalogResolution* resolution, const nlohmann::json& facts) {
  if (resolution == nullptr) {
    return build_execution_receipt_from_value(nullptr, facts);
  }
  const json value = resolution->to_value();
  return build_execution_receipt_from_value(&value, facts);
}

std::expected<nlohmann::json, Refusal> build_execution_receipt_from_value(
    const nlohmann::json* resolution, const nlohmann::json& facts) {
  json input = json::object();
  const auto copy = [&](const json* from, std::string_view key) {
    const json* member = js::get(from, key);
    input[std::string(key)] = member != nullptr ? *member : json(nullptr);
  };
  if (resolution != nullptr && resolution->is_object()) {
    for (std::string_view key : {"requestedCanonicalModelId", "requestedTransportId", "providerId",
                                 "catalogRevision", "pricingRevision", "estimatedCost"}) {
      copy(resolution, key);
    }
    const json* key = js::get(resolution, "catalogTransportKey");
    if (key != nullptr && !key->is_null()) {
      input["transport"] = *key;
    } else {
      copy(resolution, "transport");
    }
  }
  if (facts.is_object()) {
    for (std::string_view key : {"resolvedProviderModelId", "selectionPolicy", "selectionReason",
                                 "actualUsage", "observedCost", "workerResourceId", "laneOrdinal",
                                 "claimEpoch", "startedAt", "completedAt"}) {
      copy(&facts, key);
    }
    for (std::string_view key : {"capacityPolicyId", "capacityDecisionId"}) {
      auto text = js::trimmed_str(js::get(&facts, key));
      input[std::string(key)] = text ? json(*text) : json(nullptr);
    }
    const json* revision = js::get(&facts, "capacityPolicyRevision");
    input["capacityPolicyRevision"] = integral_number(revision) ? *revision : json(nullptr);
  }
  return ExecutionReceipt::build(input);
}

std::expected<std::string, Refusal> settle(const catalog::CatalogResolution& resolution,
                                           const nlohmann::json* reported) {
  const std::string& requested = resolution.requested_transport_id;
  if (reported == nullptr || reported->is_null() ||
      (reported->is_string() && reported->get_ref<const std::string&>().empty())) {
    return std::unexpected(Refusal::make(
        kProviderModelUnverified,
        fmt::format("the executor reported no model for requested transport id \"{}\"; refusing "
                    "an unverifiable result",
                    requested)));
  }
  std::optional<std::string> problem;
  if (!reported->is_string()) {
    problem = fmt::format("expected a string, got {}", kind_name(*reported));
  } else {
    problem = reported::reported_model_id_problem(reported->get_ref<const std::string&>());
  }
  if (problem) {
    return std::unexpected(
        Refusal::make(kProviderModelMalformed,
                      fmt::format("the executor reported a malformed model for requested "
                                  "transport id \"{}\" ({}); refusing a result whose model it "
                                  "cannot name",
                                  requested, *problem))
            .with("requested", requested));
  }
  const std::string& id = reported->get_ref<const std::string&>();
  if (reported::reported_model_is_requested(id, requested,
                                            resolution.accepted_reported_model_ids)) {
    return id;
  }
  const auto facts = reported::reported_model_mismatch_facts(id, requested);
  Refusal refusal = Refusal::make(
      kProviderModelMismatch,
      fmt::format("the executor resolved a different model than requested transport id \"{}\" "
                  "(reportedLength={}, colons={}, relation={}); refusing the result",
                  requested, facts.reported_length, facts.reported_colon_count, facts.relation));
  const json details = facts.to_value();
  for (const auto& [key, value] : details.items()) {
    refusal.with(key, value);
  }
  return std::unexpected(std::move(refusal));
}

Refusal before_invoke(std::string_view code, std::string message) {
  return Refusal::make(code, std::move(message))
      .with("beforeSubmit", true)
      .with("sideEffectsStarted", false);
}

}  // namespace orrery_protocol::receipt::packet
