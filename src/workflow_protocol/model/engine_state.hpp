#pragma once
// The public envelope of the evaluator's state for one run (`EngineState`): what the state
// manager verifies without understanding the evaluator (run, definition, schema versions,
// generation, status, pending work) around the evaluator's private document, and the run
// status (`EngineStatus`). Plain values; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/common.hpp"

namespace workflow_protocol::model {

enum class EngineStatus { NotStarted, Running, Waiting, Completed, Failed, Cancelled };

// Whether a run in `status` has ended: "completed", "failed" or "cancelled".
[[nodiscard]] constexpr bool is_terminal(EngineStatus status) {
  return status == EngineStatus::Completed || status == EngineStatus::Failed ||
         status == EngineStatus::Cancelled;
}

// The diagnostic (debug) name of a status ("NotStarted"); never read back.
[[nodiscard]] std::string_view debug_name(EngineStatus status);

// Every field required; the pending lists keep their order.
struct EngineState {
  std::string state_schema_version;
  std::string expression_semantics_version;
  std::string event_schema_version;
  std::string run_id;
  std::string definition_digest;
  std::int64_t generation = 0;
  EngineStatus engine_status = EngineStatus::NotStarted;
  std::vector<EffectId> pending_effect_ids;
  std::vector<StateRequestId> pending_state_request_ids;
  OpaqueDocument document;
  bool operator==(const EngineState&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::EngineStatus> {
  static std::span<const std::string_view> names();
};

template <>
struct RecordTraits<model::EngineState> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
