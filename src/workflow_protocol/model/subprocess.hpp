#pragma once
// The state request of kind "subprocess": a child run of a workflow definition
// started for one node activation of a parent run, whose end is reported back
// to that activation; with its reader, writer and the wire check run before it
// is emitted and before it is stored.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/binding.hpp"
#include "workflow_protocol/model/common.hpp"

namespace workflow_protocol::model {

// A plain value; every key is required and none accepts null.
struct SubprocessStateRequest {
  std::string schema_version;
  std::string state_request_id;
  std::string activation_id;
  std::int64_t generation = 0;
  std::string alias;
  OpaqueDocument options;
  bool inherit_adapters = false;
  SubprocessDefinitionBinding definition_binding;
  OpaqueDocument input;
  std::vector<std::string> requested_tools;
  OpaqueDocument requested_tool_scope;
  bool share_artifacts = false;
  bool import_result_envelopes = false;
  OpaqueDocument completion_contract;
  OpaqueDocument cancellation_policy;
  std::string intent_digest;

  // The shape rules in their fixed order (schema version, non-empty identities,
  // a complete definition binding whose inline digest is the definition's
  // canonical digest); gives the first one broken. Tests nothing else.
  [[nodiscard]] std::expected<void, ProtocolValidationError> validate_wire() const;

  bool operator==(const SubprocessStateRequest&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::SubprocessStateRequest> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
