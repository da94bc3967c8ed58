#pragma once
// The checks every expression, variable target and route of a step goes through: they report
// expressions that cannot run, choose the language that runs each source (recorded in the
// document's expression language set), and under the flow-host profile refuse in-place writes
// the native evaluators cannot reproduce. Pure apart from the diagnostics and set they append
// to; the expression language is reached only through the port.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/expression_port.hpp"
#include "workflow_engine/validation/diagnostic.hpp"

namespace workflow_engine::validation {

struct RegistryNames;

// The prefix of a node-split entry of the expression language set.
inline constexpr std::string_view kNodeSplitPrefix = "#node-split ";

namespace expression_text {
inline constexpr std::string_view kInvalidExpression =
    "node `{}` has an invalid expression: {}";  // node, error
inline constexpr std::string_view kProfileJsScopeForbidden =
    "profile `{}` is workflow-minimal-only and forbids js-scope expressions";  // profile
inline constexpr std::string_view kInvalidJsScope =
    "node `{}` has an invalid js-scope expression: {}";  // node, error
inline constexpr std::string_view kNodeSemantics =
    "node `{}` has an expression Node's evaluator reads as a variable path (a template literal, "
    "`new`, `typeof` or other JavaScript): it is `undefined` there";  // node
inline constexpr std::string_view kSharedWrite =
    "node `{}` has an expression that can change a value it did not create ({}); Node changes "
    "the live variable, the native evaluators a copy (not ported)";  // node, reason
inline constexpr std::string_view kVariableNotRegistered =
    "node `{}` writes undeclared variable `${}`";  // node, root
inline constexpr std::string_view kInvalidVariableTarget =
    "node `{}` target `{}` is not a `$` Value Slot path";  // node, target
inline constexpr std::string_view kInvalidNodeReference =
    "node `{}` field `{}` must be a string node reference";  // node, field
}  // namespace expression_text

// What one expression check needs besides the value: the node, the profile in force, the set it
// records languages in, the list it reports to and the expression language.
struct ExpressionScope {
  std::string_view node;
  std::string_view profile;
  std::set<std::string>& expression_language_set;
  Diagnostics& diagnostics;
  const expression_port::ExpressionPort& expressions;
};

// Applies `validate_expression_value` to every scalar inside `value`: array elements under
// "{path}[{i}]", object members in key order under "{path}.{key}".
void validate_expression_tree(const ExpressionScope& scope,
                              std::string_view path,
                              const nlohmann::json& value);

// Checks one value: only a string beginning with "=" is examined.
void validate_expression_value(const ExpressionScope& scope,
                               std::string_view path,
                               const nlohmann::json& value);

// True when the node-split evaluator may run `source`: it names no forbidden identifier and the
// js-scope validator accepts it or fails only on syntax.
[[nodiscard]] bool node_split_admissible(const expression_port::ExpressionPort& expressions,
                                         std::string_view source);

// The reason an expression held in field `field` is refused for an in-place write into a value
// it did not create, or nothing.
[[nodiscard]] std::optional<std::string> flow_host_shared_write_refused(
    const expression_port::ExpressionPort& expressions,
    std::string_view field,
    std::string_view source);

// The FLOW_HOST_EXPRESSION_SHARED_WRITE finding for `node` at `path`.
[[nodiscard]] InternalDiagnostic shared_write_diagnostic(std::string_view node,
                                                         std::string_view path,
                                                         std::string_view reason);

// True when `name` occurs in `source` as a whole identifier (neighbours are not Unicode letters
// or numbers, "_" or "$").
[[nodiscard]] bool mentions_name(std::string_view source, std::string_view name);

// Checks a `$` variable target of `node` against the declared variables.
void validate_variable_target(std::string_view node,
                              std::string_view target,
                              const RegistryNames& registry,
                              Diagnostics& diagnostics);

// Records one route value of `node`'s field `field`: control keywords are ignored, any other
// string goes to `routes` and `referenced`, a value that is not a string is reported. `value`
// absent: nullptr.
void collect_string_reference(const nlohmann::json* value,
                              std::string_view node,
                              std::string_view field,
                              std::set<std::string>& referenced,
                              std::vector<std::string>& routes,
                              Diagnostics& diagnostics);

// True when `path` is a safe workspace-relative file path a flow-host Write step may target.
[[nodiscard]] bool flow_host_write_target(std::string_view path);

// The variable root and member depth of a path target ("$doc.items[0].name": "$doc", 3), or
// nothing when the trimmed target does not begin with "$" or "_" or has no "." or "[".
struct PathTargetRoot {
  std::string root;
  std::size_t depth = 0;
  bool operator==(const PathTargetRoot&) const = default;
};
[[nodiscard]] std::optional<PathTargetRoot> path_target_root_and_depth(std::string_view target);

// The freshness grade of a literal value: an expression gives its source's grade, a scalar or
// empty container 2, a container 2 when every member is 2 and else 1.
[[nodiscard]] expression_port::Freshness literal_fresh(
    const expression_port::ExpressionPort& expressions, const nlohmann::json& value);

// Appends the source of every expression string inside `value` (array order, key order;
// "==" literals skipped).
void expression_sources(const nlohmann::json& value, std::vector<std::string>& sources);

}  // namespace workflow_engine::validation
