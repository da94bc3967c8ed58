#pragma once
// The rows of the state manager's tables, each stored as the compact JSON text of its record
// with snake_case keys. The writer puts every key in declaration order, null for an optional key
// without a value; the reader takes an absent optional key as none, but the positional form must
// hold every element. Texts named `*_json` hold JSON documents and are kept unparsed; statuses
// are plain texts. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::model {

// Table "state_request_outbox": one state request of a run with its outbox place, the request,
// kind and status as JSON texts, the view's projections and the acquisition lease.
struct StateRequestRow {
  std::int64_t outbox_order = 0;
  std::string run_id;
  std::string state_request_id;
  std::int64_t generation = 0;
  std::string kind_json;
  std::string request_json;
  std::string status_json;
  std::string completion_event_projection_json;
  std::string provider_cursor_projection_json;
  std::string materialization_token;
  std::optional<std::string> acquired_by;
  std::optional<std::int64_t> acquired_until_ms;
  std::int64_t acquisition_fencing_token = 0;
  bool operator==(const StateRequestRow&) const = default;
};

// Table "channel_messages": one message sent to a durable channel of a run.
struct ChannelMessageRow {
  std::string run_id;
  std::int64_t generation = 0;
  std::string channel;
  std::string message_id;
  std::int64_t evaluation_time_ms = 0;
  std::string status;  // "pending" until assigned; any text
  std::optional<std::string> assigned_state_request_id;
  bool operator==(const ChannelMessageRow&) const = default;
};

// Table "runs": one workflow run with its frozen definition, binding, state and counters.
struct RunRow {
  std::string run_id;
  std::string definition_id;
  std::string definition_digest;
  std::string definition_json;
  std::string engine_binding_json;
  std::string engine_state_json;
  std::string engine_status_json;
  std::string scheduling_status_json;
  std::int64_t revision = 0;
  std::int64_t generation = 0;
  std::int64_t event_sequence = 0;
  std::string client_run_token;
  std::string output_projection_json;  // "{}" without a projection, else {"value":...}
  std::int64_t last_evaluation_time_ms = 0;
  bool operator==(const RunRow&) const = default;
};

// Table "effect_outbox": one attempt of an effect with its lease. The lease keys are independent
// of each other and of the status.
struct EffectRow {
  std::int64_t outbox_order = 0;
  std::string run_id;
  std::string effect_id;
  std::string effect_attempt_id;
  std::int64_t generation = 0;
  std::string effect_json;
  std::string status_json;  // the status name as a JSON string, quotes included
  std::optional<std::string> receipt_id;
  std::optional<std::string> acquired_by;
  std::optional<std::int64_t> effect_lease_until_ms;
  std::int64_t effect_fencing_token = 0;
  bool operator==(const EffectRow&) const = default;
};

// Table "deferred_control_receipts": a receipt commit request held back until the run's control
// barrier allows it.
struct DeferredControlReceiptRow {
  std::string run_id;
  std::string effect_id;
  std::string effect_attempt_id;
  std::string request_id;
  std::string request_intent;
  std::string request_json;
  std::int64_t final_control_sequence = 0;
  std::string created_at;
  std::int64_t generation = 0;
  std::string status;  // "pending" while held back; any text
  std::optional<std::int64_t> superseded_by_generation;
  bool operator==(const DeferredControlReceiptRow&) const = default;
};

// Table "channel_resume_queue": a channel message that resumes a state request, with its lease.
struct ChannelResumeRow {
  std::string run_id;
  std::string state_request_id;
  std::int64_t generation = 0;
  std::string channel;
  std::string message_id;
  std::int64_t evaluation_time_ms = 0;
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> lease_owner;
  std::optional<std::int64_t> lease_until_ms;
  std::int64_t fencing_token = 0;
  bool operator==(const ChannelResumeRow&) const = default;
};

// Table "child_bindings": the child run bound to a subprocess state request, with its lease.
struct ChildBindingRow {
  std::string run_id;
  std::string state_request_id;
  std::int64_t generation = 0;
  std::string stable_child_identity;
  std::optional<std::string> child_run_id;
  std::optional<std::string> child_client_run_token;
  std::string status;
  std::optional<std::string> lease_owner;
  std::optional<std::int64_t> lease_until_ms;
  std::int64_t fencing_token = 0;
  bool operator==(const ChildBindingRow&) const = default;
};

// Table "receipt_conflicts": a stored receipt conflict; `conflict_json` holds the JSON text of a
// ReceiptConflictRecord.
struct ReceiptConflictRow {
  std::int64_t conflict_order = 0;
  std::string run_id;
  std::string receipt_id;
  std::string conflict_fingerprint;
  std::string conflict_json;
  bool operator==(const ReceiptConflictRow&) const = default;
};

// Table "durable_run_events": one durable run event; `event_json` holds its JSON text.
struct DurableEventRow {
  std::string run_id;
  std::int64_t sequence = 0;
  std::string event_id;
  std::string event_json;
  bool operator==(const DurableEventRow&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::StateRequestRow> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::ChannelMessageRow> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::RunRow> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::EffectRow> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::DeferredControlReceiptRow> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::ChannelResumeRow> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::ChildBindingRow> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::ReceiptConflictRow> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::DurableEventRow> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
