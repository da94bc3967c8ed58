#include "workflow_protocol/model/engine_state.hpp"

#include <array>

namespace workflow_protocol::model {

std::string_view debug_name(EngineStatus status) {
  static constexpr std::array<std::string_view, 6> kNames = {"NotStarted", "Running", "Waiting",
                                                             "Completed",  "Failed",  "Cancelled"};
  return kNames[static_cast<std::size_t>(status)];
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

std::span<const std::string_view> EnumTraits<model::EngineStatus>::names() {
  static constexpr std::string_view kNames[] = {"not_started", "running", "waiting",
                                                "completed",   "failed",  "cancelled"};
  return kNames;
}

const RecordOps& RecordTraits<model::EngineState>::ops() {
  using R = model::EngineState;
  static constexpr FieldOps kFields[] = {
      field<&R::state_schema_version>("stateSchemaVersion"),
      field<&R::expression_semantics_version>("expressionSemanticsVersion"),
      field<&R::event_schema_version>("eventSchemaVersion"),
      field<&R::run_id>("runId"),
      field<&R::definition_digest>("definitionDigest"),
      field<&R::generation>("generation"),
      field<&R::engine_status>("engineStatus"),
      field<&R::pending_effect_ids>("pendingEffectIds"),
      field<&R::pending_state_request_ids>("pendingStateRequestIds"),
      field<&R::document>("document"),
  };
  static const RecordOps kOps = record_ops("EngineState", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
