#pragma once
// The input of an actor call that a flow-host Actor step makes: who is called, with what input,
// and where in which flow (the run, the step, the flow's name, actors and step summaries). Also
// which member of such a step holds the input the evaluator evaluates. Pure; any thread.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/definition.hpp"

namespace workflow_engine::flow_actor_input {

// The first of the step's `in`, `params` and `input` whose value is truthy in the upstream
// host's sense (arrays and objects always are), or null when none is.
[[nodiscard]] const nlohmann::json* params_source(const nlohmann::json& step);

// The step's id and its `taskId`, `title`, `actorId`, `role` (each when present, null kept), and
// `metaTitle` when `meta` is an object with `title`.
[[nodiscard]] nlohmann::json step_summary(const definition::Wave1StepIr& step);

// The actor input object for `step` of `definition` in run `run_id`; `input` is taken over. The
// identity is the step's truthy `actorId`, else its truthy `actor`, as the upstream host turns
// such a value into text; else `fallback_identity`.
[[nodiscard]] nlohmann::json flow_actor_input(const definition::Wave1DefinitionIr& definition,
                                              std::string_view run_id,
                                              const definition::Wave1StepIr& step,
                                              std::string_view fallback_identity,
                                              nlohmann::json input);

}  // namespace workflow_engine::flow_actor_input
