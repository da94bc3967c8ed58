#pragma once
// The verdict of the flow document checker: one finding (`WorkflowDiagnostic` with its level)
// and the validation of one document (`WorkflowValidation`), with their JSON forms. Plain values;
// any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::model {

// Whether a finding makes the document invalid (error) or only informs (warning); written
// "error" and "warning".
enum class WorkflowDiagnosticLevel { Error, Warning };

// One finding of the checker. Written as JSON with "level", "code", "message", then "path" and
// "nodeId" only when present.
struct WorkflowDiagnostic {
  WorkflowDiagnosticLevel level = WorkflowDiagnosticLevel::Error;
  std::string code;
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> node_id;
  bool operator==(const WorkflowDiagnostic&) const = default;
};

// The verdict on one flow document: the effective version and profile at the end of the check,
// the sorted findings without duplicates, and whether none of them is an error.
struct WorkflowValidation {
  std::string version;
  std::string profile;
  std::vector<WorkflowDiagnostic> diagnostics;
  bool valid = false;
  bool operator==(const WorkflowValidation&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::WorkflowDiagnosticLevel> {
  static std::span<const std::string_view> names();
};

template <>
struct RecordTraits<model::WorkflowDiagnostic> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::WorkflowValidation> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
