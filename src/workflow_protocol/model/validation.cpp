#include "workflow_protocol/model/validation.hpp"

namespace workflow_protocol::codec {

std::span<const std::string_view> EnumTraits<model::WorkflowDiagnosticLevel>::names() {
  static constexpr std::string_view kNames[] = {"error", "warning"};
  return kNames;
}

const RecordOps& RecordTraits<model::WorkflowDiagnostic>::ops() {
  using R = model::WorkflowDiagnostic;
  static constexpr FieldOps kFields[] = {
      field<&R::level>("level"),
      field<&R::code>("code"),
      field<&R::message>("message"),
      field<&R::path>("path", std::nullopt, false),
      field<&R::node_id>("nodeId", std::nullopt, false),
  };
  static const RecordOps kOps = record_ops("WorkflowDiagnostic", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::WorkflowValidation>::ops() {
  using R = model::WorkflowValidation;
  static constexpr FieldOps kFields[] = {
      field<&R::version>("version"),
      field<&R::profile>("profile"),
      field<&R::diagnostics>("diagnostics"),
      field<&R::valid>("valid"),
  };
  static const RecordOps kOps = record_ops("WorkflowValidation", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
