#pragma once
// Four lookups over constant data that the step checks, the flow-host rewrite, normalization and
// the evaluator share: the step type table, the host family of a flow-host step id, the
// names a host family reads, and how many attempts a flow-host step with "retry" gets. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/step_family.hpp"
#include "workflow_engine/validation/version.hpp"

namespace workflow_engine::authoring {

// One row of the step type table.
struct StepTypeSpec {
  std::string_view name;            // as written in a document's `type` (case-sensitive)
  std::string_view canonical_name;  // the type an alias stands for
  validation::WorkflowVersion first_version;
  std::optional<validation::WorkflowVersion> last_version;   // inclusive
  std::optional<validation::Wave1StepFamily> engine_family;  // none: the engine does not run it
};

// The 31 rows, in table order.
[[nodiscard]] std::span<const StepTypeSpec> step_type_specs();

// The first row named exactly `name`, or nothing.
[[nodiscard]] const StepTypeSpec* family_spec(std::string_view name);

// The host family of a step id or type name: the text before the first "_" (the whole name
// without one) when it is one of the 20 families, "ClearFiles" for exactly
// "Component_ClearExisting", else nothing.
[[nodiscard]] std::optional<std::string_view> host_family(std::string_view name);

// The state names a host family reads, in order; empty for any other text.
[[nodiscard]] std::span<const std::string_view> host_family_read_names(std::string_view family);

// The total number of attempts a step with `onError` "retry" is allowed (first try included),
// or nothing when the step does not ask for retries in a form the engine honours.
[[nodiscard]] std::optional<std::uint64_t> flow_host_retry_max_attempts(const nlohmann::json& step);

}  // namespace workflow_engine::authoring
