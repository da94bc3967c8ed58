#include "workflow_engine/validation/diagnostic.hpp"

#include <algorithm>
#include <compare>
#include <tuple>
#include <utility>

namespace workflow_engine::validation {

namespace {

using workflow_protocol::model::WorkflowDiagnosticLevel;

// Absent before present, then byte order.
std::strong_ordering compare_optional_text(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) {
    return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a) {
    return std::strong_ordering::equal;
  }
  return std::string_view(*a) <=> std::string_view(*b);
}

bool diagnostic_before(const InternalDiagnostic& a, const InternalDiagnostic& b) {
  if (a.level != b.level) {
    return a.level == WorkflowDiagnosticLevel::Error;
  }
  if (auto c = compare_optional_text(a.path, b.path); c != 0) {
    return c < 0;
  }
  if (auto c = compare_optional_text(a.node_id, b.node_id); c != 0) {
    return c < 0;
  }
  return std::tie(a.code, a.message) < std::tie(b.code, b.message);
}

}  // namespace

InternalDiagnostic InternalDiagnostic::error(std::string_view code,
                                             std::string message,
                                             std::optional<std::string> path,
                                             std::optional<std::string> node_id) {
  return InternalDiagnostic{WorkflowDiagnosticLevel::Error, std::string(code), std::move(message),
                            std::move(path), std::move(node_id)};
}

InternalDiagnostic InternalDiagnostic::warning(std::string message,
                                               std::optional<std::string> path,
                                               std::optional<std::string> node_id) {
  return coded_warning(code::kIterationDefaultMaxRoundsMigration, std::move(message),
                       std::move(path), std::move(node_id));
}

InternalDiagnostic InternalDiagnostic::coded_warning(std::string_view code,
                                                     std::string message,
                                                     std::optional<std::string> path,
                                                     std::optional<std::string> node_id) {
  return InternalDiagnostic{WorkflowDiagnosticLevel::Warning, std::string(code), std::move(message),
                            std::move(path), std::move(node_id)};
}

workflow_protocol::model::WorkflowDiagnostic InternalDiagnostic::to_public() const {
  return workflow_protocol::model::WorkflowDiagnostic{level, code, message, path, node_id};
}

void sort_and_dedupe(Diagnostics& diagnostics) {
  std::stable_sort(diagnostics.begin(), diagnostics.end(), diagnostic_before);
  diagnostics.erase(std::unique(diagnostics.begin(), diagnostics.end()), diagnostics.end());
}

bool has_no_error(const Diagnostics& diagnostics) {
  return std::none_of(diagnostics.begin(), diagnostics.end(), [](const InternalDiagnostic& d) {
    return d.level == WorkflowDiagnosticLevel::Error;
  });
}

}  // namespace workflow_engine::validation
