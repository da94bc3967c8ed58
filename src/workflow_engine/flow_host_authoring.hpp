#pragma once
// The rewrite of a document written for the upstream flow host ("Node" in the notes) into the
// engine's own forms, done in place before the document is checked: an empty registry where
// none is given, branch conditions and case lists as [[when, nodeId]] cases, chain ends as
// "RETURN", Pause timeouts without expiry dropped, Loop modes and implicit Iteration conditions,
// output shorthands, no-op Set steps, LLM output configuration, expression literals the host
// reads raw, and failure markers on Write, Set and Actor steps the host would fail. Each applied
// rewrite adds one migration note. Pure apart from the document it changes; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/expression_port.hpp"

namespace workflow_engine::flow_host_authoring {

// The marker a rewrite leaves on a step the upstream host would fail; its value is the message
// the evaluator fails the step with.
inline constexpr std::string_view kStepFailureKey = "flowHostStepFailure";
// The marker telling normalization that an Iteration's `while` is its loop condition.
inline constexpr std::string_view kImplicitWhileKey = "flowHostImplicitWhile";

// Rewrites `document` (the top-level object) in place for `actor_host` and returns the
// migration notes in the order the rewrites were applied. Expression sources are analysed
// through `expressions`. Whatever does not fit a rewrite is left for the checks to judge.
[[nodiscard]] std::vector<std::string> canonicalize_flow_host_document_for_actor_host(
    nlohmann::json& document,
    const std::optional<std::string>& actor_host,
    const expression_port::ExpressionPort& expressions =
        expression_port::expressions_unavailable());

// The step type of a flow-host step: nothing for a host step id, else the step's `type` when it
// is one of the 29 engine step type names, else the id's prefix (the text before its first "_").
[[nodiscard]] std::optional<std::string> node_step_type(std::string_view id,
                                                        const nlohmann::json& step);

// True when `object` has one of `condition`, `when`, `next`, `then`, `step`, `target`.
[[nodiscard]] bool is_case_object(const nlohmann::json& object);

// A string target gives itself; an object the first of `next`, `step`, `then`, `target` that is
// present and not null, when that is a string; anything else nothing.
[[nodiscard]] std::optional<std::string> normalize_target(const nlohmann::json& value);

namespace rewrite_node_literals {
// Rewrites one "=" expression (not "==") whose source is not node-split admissible and holds a
// string literal the host reads raw; counts each rewrite in `count`.
void rewrite_value(nlohmann::json& value,
                   std::size_t& count,
                   const expression_port::ExpressionPort& expressions);
// `rewrite_value` on every scalar inside `value`, at any depth.
void rewrite_tree(nlohmann::json& value,
                  std::size_t& count,
                  const expression_port::ExpressionPort& expressions);
}  // namespace rewrite_node_literals

}  // namespace workflow_engine::flow_host_authoring
