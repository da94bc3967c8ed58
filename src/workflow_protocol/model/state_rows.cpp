#include "workflow_protocol/model/state_rows.hpp"

namespace workflow_protocol::codec {

// Row keys are the member names. Optional members are written as null when none (the default of
// `field`), so every key of a row is written.

const RecordOps& RecordTraits<model::StateRequestRow>::ops() {
  using R = model::StateRequestRow;
  static constexpr FieldOps kFields[] = {
      field<&R::outbox_order>("outbox_order"),
      field<&R::run_id>("run_id"),
      field<&R::state_request_id>("state_request_id"),
      field<&R::generation>("generation"),
      field<&R::kind_json>("kind_json"),
      field<&R::request_json>("request_json"),
      field<&R::status_json>("status_json"),
      field<&R::completion_event_projection_json>("completion_event_projection_json"),
      field<&R::provider_cursor_projection_json>("provider_cursor_projection_json"),
      field<&R::materialization_token>("materialization_token"),
      field<&R::acquired_by>("acquired_by"),
      field<&R::acquired_until_ms>("acquired_until_ms"),
      field<&R::acquisition_fencing_token>("acquisition_fencing_token"),
  };
  static const RecordOps kOps = record_ops("StateRequestRow", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ChannelMessageRow>::ops() {
  using R = model::ChannelMessageRow;
  static constexpr FieldOps kFields[] = {
      field<&R::run_id>("run_id"),
      field<&R::generation>("generation"),
      field<&R::channel>("channel"),
      field<&R::message_id>("message_id"),
      field<&R::evaluation_time_ms>("evaluation_time_ms"),
      field<&R::status>("status"),
      field<&R::assigned_state_request_id>("assigned_state_request_id"),
  };
  static const RecordOps kOps = record_ops("ChannelMessageRow", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::RunRow>::ops() {
  using R = model::RunRow;
  static constexpr FieldOps kFields[] = {
      field<&R::run_id>("run_id"),
      field<&R::definition_id>("definition_id"),
      field<&R::definition_digest>("definition_digest"),
      field<&R::definition_json>("definition_json"),
      field<&R::engine_binding_json>("engine_binding_json"),
      field<&R::engine_state_json>("engine_state_json"),
      field<&R::engine_status_json>("engine_status_json"),
      field<&R::scheduling_status_json>("scheduling_status_json"),
      field<&R::revision>("revision"),
      field<&R::generation>("generation"),
      field<&R::event_sequence>("event_sequence"),
      field<&R::client_run_token>("client_run_token"),
      field<&R::output_projection_json>("output_projection_json"),
      field<&R::last_evaluation_time_ms>("last_evaluation_time_ms"),
  };
  static const RecordOps kOps = record_ops("RunRow", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::EffectRow>::ops() {
  using R = model::EffectRow;
  static constexpr FieldOps kFields[] = {
      field<&R::outbox_order>("outbox_order"),
      field<&R::run_id>("run_id"),
      field<&R::effect_id>("effect_id"),
      field<&R::effect_attempt_id>("effect_attempt_id"),
      field<&R::generation>("generation"),
      field<&R::effect_json>("effect_json"),
      field<&R::status_json>("status_json"),
      field<&R::receipt_id>("receipt_id"),
      field<&R::acquired_by>("acquired_by"),
      field<&R::effect_lease_until_ms>("effect_lease_until_ms"),
      field<&R::effect_fencing_token>("effect_fencing_token"),
  };
  static const RecordOps kOps = record_ops("EffectRow", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::DeferredControlReceiptRow>::ops() {
  using R = model::DeferredControlReceiptRow;
  static constexpr FieldOps kFields[] = {
      field<&R::run_id>("run_id"),
      field<&R::effect_id>("effect_id"),
      field<&R::effect_attempt_id>("effect_attempt_id"),
      field<&R::request_id>("request_id"),
      field<&R::request_intent>("request_intent"),
      field<&R::request_json>("request_json"),
      field<&R::final_control_sequence>("final_control_sequence"),
      field<&R::created_at>("created_at"),
      field<&R::generation>("generation"),
      field<&R::status>("status"),
      field<&R::superseded_by_generation>("superseded_by_generation"),
  };
  static const RecordOps kOps = record_ops("DeferredControlReceiptRow", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ChannelResumeRow>::ops() {
  using R = model::ChannelResumeRow;
  static constexpr FieldOps kFields[] = {
      field<&R::run_id>("run_id"),
      field<&R::state_request_id>("state_request_id"),
      field<&R::generation>("generation"),
      field<&R::channel>("channel"),
      field<&R::message_id>("message_id"),
      field<&R::evaluation_time_ms>("evaluation_time_ms"),
      field<&R::status>("status"),
      field<&R::result_json>("result_json"),
      field<&R::lease_owner>("lease_owner"),
      field<&R::lease_until_ms>("lease_until_ms"),
      field<&R::fencing_token>("fencing_token"),
  };
  static const RecordOps kOps = record_ops("ChannelResumeRow", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ChildBindingRow>::ops() {
  using R = model::ChildBindingRow;
  static constexpr FieldOps kFields[] = {
      field<&R::run_id>("run_id"),
      field<&R::state_request_id>("state_request_id"),
      field<&R::generation>("generation"),
      field<&R::stable_child_identity>("stable_child_identity"),
      field<&R::child_run_id>("child_run_id"),
      field<&R::child_client_run_token>("child_client_run_token"),
      field<&R::status>("status"),
      field<&R::lease_owner>("lease_owner"),
      field<&R::lease_until_ms>("lease_until_ms"),
      field<&R::fencing_token>("fencing_token"),
  };
  static const RecordOps kOps = record_ops("ChildBindingRow", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ReceiptConflictRow>::ops() {
  using R = model::ReceiptConflictRow;
  static constexpr FieldOps kFields[] = {
      field<&R::conflict_order>("conflict_order"),
      field<&R::run_id>("run_id"),
      field<&R::receipt_id>("receipt_id"),
      field<&R::conflict_fingerprint>("conflict_fingerprint"),
      field<&R::conflict_json>("conflict_json"),
  };
  static const RecordOps kOps = record_ops("ReceiptConflictRow", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::DurableEventRow>::ops() {
  using R = model::DurableEventRow;
  static constexpr FieldOps kFields[] = {
      field<&R::run_id>("run_id"),
      field<&R::sequence>("sequence"),
      field<&R::event_id>("event_id"),
      field<&R::event_json>("event_json"),
  };
  static const RecordOps kOps = record_ops("DurableEventRow", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
