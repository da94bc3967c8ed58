#pragma once
// One side effect that a run asks the outside world to carry out (`Effect`), and the effect
// outbox's view of it (`ManagedEffectView`): the effect with its outbox status and, once a
// receipt was accepted, that receipt's identity. Plain values, copied freely; reading and
// writing check nothing of their contents.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/binding.hpp"
#include "workflow_protocol/model/common.hpp"
#include "workflow_protocol/model/optional_field.hpp"

namespace workflow_protocol::model {

enum class EffectTargetKind { Service, BackendComponent };
inline constexpr std::array<std::string_view, 2> kEffectTargetKindNames = {"service",
                                                                           "backend_component"};

// `effectId` names the effect for its whole life, `effectAttemptId` one attempt at it; both
// and `intentDigest` are derived by the producer (the identity module), so anyone can recompute
// them. Equality compares all fields, tri-state ones by state first.
struct Effect {
  std::string effect_id;
  std::string effect_attempt_id;
  std::int64_t attempt_number = 0;
  std::string activation_id;
  std::int64_t generation = 0;
  EffectTargetKind target_kind = EffectTargetKind::Service;
  std::string target;
  std::string operation;
  OpaqueDocument input;
  std::string input_contract_digest;
  std::string output_contract_digest;
  std::string error_contract_digest;
  std::string intent_digest;
  OpaqueDocument deadline_policy;
  OpaqueDocument cancellation_policy;
  OpaqueDocument delivery_policy;
  OpaqueDocument retry_policy;
  OpaqueDocument requested_permission;
  std::string requested_permission_digest;
  // Present when the effect is authorised to control a workflow branch.
  OptionalField<WorkflowBranchControlBinding> workflow_branch_control;
  OptionalField<std::string> resolved_schema_ref_digest;
  OptionalField<std::string> model_policy_binding_digest;
  bool operator==(const Effect&) const = default;
};

// Where an effect stands in the outbox. The declaration order is significant: the state manager
// accepts receipts only up to `WaitingReceipt`.
enum class ManagedEffectStatus {
  Queued,
  Dispatching,
  WaitingReceipt,
  Succeeded,
  Failed,
  Uncertain,
  Conflict,
};
inline constexpr std::array<std::string_view, 7> kManagedEffectStatusNames = {
    "queued", "dispatching", "waiting_receipt", "succeeded", "failed", "uncertain", "conflict"};

// The status's variant name (`Queued` ... `Conflict`), which refusal texts show; not its JSON
// string.
[[nodiscard]] std::string_view debug_text(ManagedEffectStatus status);

struct ManagedEffectView {
  Effect effect;
  ManagedEffectStatus status = ManagedEffectStatus::Queued;
  OptionalField<std::string> receipt_id;
  bool operator==(const ManagedEffectView&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::EffectTargetKind> {
  static std::span<const std::string_view> names() { return model::kEffectTargetKindNames; }
};

template <>
struct EnumTraits<model::ManagedEffectStatus> {
  static std::span<const std::string_view> names() { return model::kManagedEffectStatusNames; }
};

template <>
struct RecordTraits<model::Effect> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::ManagedEffectView> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
