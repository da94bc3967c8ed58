#pragma once
// Rules that run only for documents of the upstream flow host ("flow-host" profile), where
// expressions are JavaScript that may throw and values are changed in place. The engine keeps
// values apart where the upstream host shares one live object and ends a run differently where
// an expression throws, so these rules refuse documents where the difference could show: a call
// in a `while` or `if` expression, `out` file-key expressions the upstream host reads otherwise,
// in-place writes into roots that another name or branch may share, and top-level locals. Pure
// apart from the diagnostics and language set they append to; any thread.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/expression_port.hpp"
#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_engine/validation/expression_checks.hpp"
#include "workflow_engine/validation/registry.hpp"
#include "workflow_engine/validation/step_family.hpp"

namespace workflow_engine::validation {

namespace code {
inline constexpr std::string_view kFlowHostExpressionThrowNotPorted =
    "FLOW_HOST_EXPRESSION_THROW_NOT_PORTED";
}  // namespace code

namespace flow_host_text {
inline constexpr std::string_view kThrowNotPorted =
    "node `{}` has a `{}` expression that can throw; a throw there is not ported (the run would "
    "end where Node fails the step)";  // id, field
inline constexpr std::string_view kOutKeyNodeSemantics =
    "node `{}` has an `out` file key expression Node's evaluator reads otherwise (a raw string "
    "literal, or JavaScript it reads as a variable path)";  // id
inline constexpr std::string_view kInPlaceWrite =
    "node `{0}` writes into `{1}` in place; `{1}` may hold an object another name shares outside "
    "the run's alias groups, or is written while another branch runs, which Node changes too (not "
    "ported)";  // writer, root
inline constexpr std::string_view kValueWrite =
    "node `{}` has an expression that can change a value it did not create ({}); {} (not "
    "ported)";  // id, write, reason
inline constexpr std::string_view kParameterReason =
    "it can reach a parameter's object, which Node changes too and the Engine does not keep";
inline constexpr std::string_view kBranchReason =
    "it runs while another branch runs; Node keeps both branches' writes in one live object, the "
    "native join one branch's copy";
inline constexpr std::string_view kTopLevelLocal =
    "node `{}` target `{}` is a local outside a Loop or Fork body; the run keeps no top-level "
    "locals between steps";  // id, target
}  // namespace flow_host_text

// The two per-step rules of the second pass: a call in `while` or `if`, and the expressions
// inside `out` file keys. `scope` names the step and carries the document's language set.
void check_flow_host_step(const ExpressionScope& scope, const nlohmann::json& step);

// What the step checks have read, borrowed for one call.
struct FlowHostSteps {
  const std::map<std::string, const nlohmann::json*>& step_index;
  const std::map<std::string, Wave1StepFamily>& step_families;
  const std::map<std::string, std::vector<std::string>>& route_edges;
};

// The rules over the whole step graph, after the missing references: in-place writes into
// shared roots, unkept shared writes of expressions, and top-level locals.
void validate_flow_host_steps(const FlowHostSteps& steps,
                              const RegistryNames& registry,
                              const expression_port::ExpressionPort& expressions,
                              Diagnostics& diagnostics);

}  // namespace workflow_engine::validation
