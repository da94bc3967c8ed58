#include "workflow_protocol/model/effect.hpp"

namespace workflow_protocol::model {

std::string_view debug_text(ManagedEffectStatus status) {
  static constexpr std::array<std::string_view, 7> kVariantNames = {
      "Queued", "Dispatching", "WaitingReceipt", "Succeeded", "Failed", "Uncertain", "Conflict"};
  return kVariantNames[static_cast<std::size_t>(status)];
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

const RecordOps& RecordTraits<model::Effect>::ops() {
  using R = model::Effect;
  static constexpr FieldOps kFields[] = {
      field<&R::effect_id>("effectId"),
      field<&R::effect_attempt_id>("effectAttemptId"),
      field<&R::attempt_number>("attemptNumber"),
      field<&R::activation_id>("activationId"),
      field<&R::generation>("generation"),
      field<&R::target_kind>("targetKind"),
      field<&R::target>("target"),
      field<&R::operation>("operation"),
      field<&R::input>("input"),
      field<&R::input_contract_digest>("inputContractDigest"),
      field<&R::output_contract_digest>("outputContractDigest"),
      field<&R::error_contract_digest>("errorContractDigest"),
      field<&R::intent_digest>("intentDigest"),
      field<&R::deadline_policy>("deadlinePolicy"),
      field<&R::cancellation_policy>("cancellationPolicy"),
      field<&R::delivery_policy>("deliveryPolicy"),
      field<&R::retry_policy>("retryPolicy"),
      field<&R::requested_permission>("requestedPermission"),
      field<&R::requested_permission_digest>("requestedPermissionDigest"),
      field<&R::workflow_branch_control>("workflowBranchControl"),
      field<&R::resolved_schema_ref_digest>("resolvedSchemaRefDigest"),
      field<&R::model_policy_binding_digest>("modelPolicyBindingDigest"),
  };
  static const RecordOps kOps = record_ops("Effect", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ManagedEffectView>::ops() {
  using R = model::ManagedEffectView;
  static constexpr FieldOps kFields[] = {
      field<&R::effect>("effect"),
      field<&R::status>("status"),
      field<&R::receipt_id>("receiptId"),
  };
  static const RecordOps kOps = record_ops("ManagedEffectView", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
