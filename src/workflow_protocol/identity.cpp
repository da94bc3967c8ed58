#include "workflow_protocol/identity.hpp"

#include <nlohmann/json.hpp>

namespace workflow_protocol::identity {
namespace {

using codec::JsonOut;

void text(JsonOut& out, std::string_view key, std::string_view value) {
  out.key(key);
  out.string(value);
}

void number(JsonOut& out, std::string_view key, std::uint64_t value) {
  out.key(key);
  out.u64(value);
}

void value(JsonOut& out, std::string_view key, const nlohmann::json* json) {
  out.key(key);
  if (json == nullptr) {
    out.null();
  } else {
    out.json(*json);
  }
}

template <typename Input, void (*Write)(JsonOut&, const Input&)>
Derived digest(const Input& input) {
  auto d = canonical::canonical_sha256_of(
      [](JsonOut& out, const void* v) {
        out.begin_object();
        Write(out, *static_cast<const Input*>(v));
        out.end_object();
      },
      &input);
  if (!d) {
    return std::unexpected(IdentityError{std::move(d.error())});
  }
  return std::move(*d);
}

template <typename Input, void (*Write)(JsonOut&, const Input&)>
Derived identity(std::string_view prefix, const Input& input) {
  auto d = digest<Input, Write>(input);
  if (!d) {
    return d;
  }
  std::string id;
  id.reserve(prefix.size() + d->size() - canonical::kDigestPrefix.size());
  id += prefix;
  id.append(*d, canonical::kDigestPrefix.size());
  return id;
}

void write_event_intent(JsonOut& out, const EventIntentInput& in) {
  text(out, "eventType", in.event_type);
  value(out, "payload", in.payload);
}

void write_effect_intent(JsonOut& out, const EffectIntentInput& in) {
  text(out, "targetKind", in.target_kind);
  text(out, "target", in.target);
  text(out, "operation", in.operation);
  value(out, "input", in.input);
  text(out, "inputContractDigest", in.input_contract_digest);
  text(out, "outputContractDigest", in.output_contract_digest);
  text(out, "errorContractDigest", in.error_contract_digest);
  value(out, "requestedPermission", in.requested_permission);
  value(out, "deadlinePolicy", in.deadline_policy);
  value(out, "cancellationPolicy", in.cancellation_policy);
  value(out, "deliveryPolicy", in.delivery_policy);
  value(out, "retryPolicy", in.retry_policy);
  value(out, "workflowBranchControl", in.workflow_branch_control);
  value(out, "resolvedSchemaRefDigest", in.resolved_schema_ref_digest);
  value(out, "modelPolicyBindingDigest", in.model_policy_binding_digest);
}

void write_effect_identity(JsonOut& out, const EffectIdentityInput& in) {
  text(out, "runId", in.run_id);
  text(out, "definitionDigest", in.definition_digest);
  number(out, "generation", in.generation);
  text(out, "activationId", in.activation_id);
  text(out, "nodeId", in.node_id);
  number(out, "effectOrdinal", in.effect_ordinal);
  text(out, "intentDigest", in.intent_digest);
}

void write_effect_attempt(JsonOut& out, const EffectAttemptIdentityInput& in) {
  text(out, "effectId", in.effect_id);
  number(out, "attemptNumber", in.attempt_number);
  text(out, "intentDigest", in.intent_digest);
}

void write_receipt_identity(JsonOut& out, const ReceiptIdentityInput& in) {
  text(out, "effectId", in.effect_id);
  text(out, "effectAttemptId", in.effect_attempt_id);
  text(out, "intentDigest", in.intent_digest);
}

void write_review_identity(JsonOut& out, const ReviewIdentityInput& in) {
  text(out, "runId", in.run_id);
  text(out, "definitionDigest", in.definition_digest);
  number(out, "generation", in.generation);
  text(out, "activationId", in.activation_id);
  text(out, "nodeId", in.node_id);
  text(out, "stateRequestId", in.state_request_id);
  text(out, "intentDigest", in.intent_digest);
}

void write_state_request_intent(JsonOut& out, const StateRequestIntentInput& in) {
  text(out, "kind", in.kind);
  value(out, "params", in.params);
  value(out, "completionContract", in.completion_contract);
  value(out, "cancellationPolicy", in.cancellation_policy);
}

void write_state_request_identity(JsonOut& out, const StateRequestIdentityInput& in) {
  text(out, "runId", in.run_id);
  text(out, "definitionDigest", in.definition_digest);
  number(out, "generation", in.generation);
  text(out, "activationId", in.activation_id);
  text(out, "nodeId", in.node_id);
  number(out, "requestOrdinal", in.request_ordinal);
  text(out, "kind", in.kind);
  text(out, "intentDigest", in.intent_digest);
}

void write_receipt_payload(JsonOut& out, const ReceiptPayloadDigestInput& in) {
  text(out, "outcome", in.outcome);
  text(out, "certainty", in.certainty);
  value(out, "output", in.output);
  value(out, "error", in.error);
  value(out, "resultEnvelope", in.result_envelope);
  value(out, "artifacts", in.artifacts);
  value(out, "provenance", in.provenance);
  value(out, "evidence", in.evidence);
  value(out, "metrics", in.metrics);
  value(out, "finalControlSequence", in.final_control_sequence);
}

void write_internal_event(JsonOut& out, const InternalEventIdentityInput& in) {
  text(out, "runId", in.run_id);
  text(out, "eventType", in.event_type);
  text(out, "sourceIdentity", in.source_identity);
  number(out, "generation", in.generation);
  text(out, "eventIntentDigest", in.event_intent_digest);
}

}  // namespace

std::string IdentityError::display() const {
  if (const auto* c = std::get_if<canonical::CanonicalizationError>(&error)) {
    return c->display();
  }
  return std::string(kInvalidAttemptNumber);
}

Derived derive_effect_id(const EffectIdentityInput& input) {
  return identity<EffectIdentityInput, write_effect_identity>(kEffectIdPrefix, input);
}

Derived derive_effect_attempt_id(const EffectAttemptIdentityInput& input) {
  if (input.attempt_number == 0) {
    return std::unexpected(IdentityError{InvalidAttemptNumber{}});
  }
  return identity<EffectAttemptIdentityInput, write_effect_attempt>(kEffectAttemptIdPrefix, input);
}

Derived derive_receipt_id(const ReceiptIdentityInput& input) {
  return identity<ReceiptIdentityInput, write_receipt_identity>(kReceiptIdPrefix, input);
}

Derived derive_review_id(const ReviewIdentityInput& input) {
  return identity<ReviewIdentityInput, write_review_identity>(kReviewIdPrefix, input);
}

Derived derive_state_request_id(const StateRequestIdentityInput& input) {
  return identity<StateRequestIdentityInput, write_state_request_identity>(kStateRequestIdPrefix,
                                                                          input);
}

Derived derive_internal_event_id(const InternalEventIdentityInput& input) {
  return identity<InternalEventIdentityInput, write_internal_event>(kInternalEventIdPrefix, input);
}

Derived derive_event_intent_digest(const EventIntentInput& input) {
  return digest<EventIntentInput, write_event_intent>(input);
}

Derived derive_effect_intent_digest(const EffectIntentInput& input) {
  return digest<EffectIntentInput, write_effect_intent>(input);
}

Derived derive_state_request_intent_digest(const StateRequestIntentInput& input) {
  return digest<StateRequestIntentInput, write_state_request_intent>(input);
}

Derived derive_receipt_payload_digest(const ReceiptPayloadDigestInput& input) {
  return digest<ReceiptPayloadDigestInput, write_receipt_payload>(input);
}

}  // namespace workflow_protocol::identity
