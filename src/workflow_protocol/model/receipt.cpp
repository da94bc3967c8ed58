#include "workflow_protocol/model/receipt.hpp"

#include <nlohmann/json.hpp>

#include "workflow_protocol/model/effect.hpp"

namespace workflow_protocol::model {

std::expected<void, ProtocolValidationError> EffectReceipt::validate_against_effect(
    const Effect& effect) const {
  if (effect_id != effect.effect_id || effect_attempt_id != effect.effect_attempt_id ||
      intent_digest != effect.intent_digest) {
    return std::unexpected(ProtocolValidationError::ReceiptEffectMismatch);
  }
  // Without authorisation the attempt reports no control sequence; with it, a non-negative one.
  // A null authorisation is neither, so no receipt fits it.
  const bool fits = effect.workflow_branch_control.is_absent()
                        ? final_control_sequence.is_absent()
                        : effect.workflow_branch_control.is_present() &&
                              final_control_sequence.is_present() &&
                              final_control_sequence.value() >= 0;
  if (!fits) {
    return std::unexpected(ProtocolValidationError::FinalControlSequenceMismatch);
  }
  return {};
}

void write_certainty(codec::JsonOut& out, std::string_view key, ExecutionCertainty certainty) {
  out.key(key);
  codec::Codec<ExecutionCertainty>::write(out, certainty);
}

void put_certainty(nlohmann::json& object, std::string_view key, ExecutionCertainty certainty) {
  object[std::string(key)] = kExecutionCertaintyNames[static_cast<std::size_t>(certainty)];
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

const RecordOps& RecordTraits<model::ReceiptProvenance>::ops() {
  using R = model::ReceiptProvenance;
  static constexpr FieldOps kFields[] = {
      field<&R::target_binding_digest>("targetBindingDigest"),
      field<&R::permission_digest>("permissionDigest"),
      field<&R::release_version>("releaseVersion"),
      field<&R::provider>("provider"),
      field<&R::model>("model"),
  };
  static const RecordOps kOps = record_ops("ReceiptProvenance", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ArtifactDescriptor>::ops() {
  using R = model::ArtifactDescriptor;
  static constexpr FieldOps kFields[] = {
      field<&R::media_type>("mediaType"),
      field<&R::digest>("digest"),
      field<&R::size>("size"),
  };
  static const RecordOps kOps = record_ops("ArtifactDescriptor", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ArtifactRef<model::ArtifactDescriptor>>::ops() {
  using R = model::ArtifactRef<model::ArtifactDescriptor>;
  static constexpr FieldOps kFields[] = {
      field<&R::authority>("authority"),
      field<&R::artifact_id>("artifactId"),
      field<&R::content_digest>("contentDigest"),
      field<&R::descriptor>("descriptor"),
  };
  static const RecordOps kOps = record_ops("ArtifactRef", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::EffectReceipt>::ops() {
  using R = model::EffectReceipt;
  static constexpr FieldOps kFields[] = {
      field<&R::receipt_id>("receiptId"),
      field<&R::effect_id>("effectId"),
      field<&R::effect_attempt_id>("effectAttemptId"),
      field<&R::intent_digest>("intentDigest"),
      field<&R::payload_digest>("payloadDigest"),
      field<&R::outcome>("outcome"),
      field<&R::certainty>("certainty"),
      field<&R::output>("output"),
      field<&R::error>("error"),
      field<&R::artifacts>("artifacts"),
      field<&R::provenance>("provenance"),
      field<&R::result_envelope>("resultEnvelope"),
      field<&R::evidence>("evidence"),
      field<&R::metrics>("metrics"),
      field<&R::final_control_sequence>("finalControlSequence"),
  };
  static const RecordOps kOps = record_ops("EffectReceipt", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
