#pragma once
// The graph the steps' routes form: control scopes of Loops, Branches and children splits, the
// control keywords and return targets that must stay inside them, entry nodes, unreachable nodes
// and cycles among ordinary routes. Iterative throughout, so a chain of any length is checked
// without deep recursion. Pure apart from the diagnostics and outputs it fills; any thread.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_engine/validation/step_family.hpp"

namespace workflow_engine::validation {

namespace code {
inline constexpr std::string_view kInvalidControlScope = "INVALID_CONTROL_SCOPE";
inline constexpr std::string_view kInvalidReturnTarget = "INVALID_RETURN_TARGET";
inline constexpr std::string_view kReturnCrossesParallelWithoutCancellation =
    "RETURN_CROSSES_PARALLEL_WITHOUT_CANCELLATION";
inline constexpr std::string_view kNoEntryNodes = "NO_ENTRY_NODES";
inline constexpr std::string_view kImplicitDagCycle = "IMPLICIT_DAG_CYCLE";
inline constexpr std::string_view kUnreachableNode = "UNREACHABLE_NODE";
inline constexpr std::string_view kUnreachableNodeWarning = "UNREACHABLE_NODE_WARNING";
}  // namespace code

namespace control_text {
inline constexpr std::string_view kInvalidControlScope =
    "node `{}` uses `{}` outside its legal control scope";  // id, keyword
inline constexpr std::string_view kInvalidReturnTarget =
    "node `{}` return target `{}` does not name a re-enterable node";  // id, target
inline constexpr std::string_view kCrossesParallelLoop =
    "node `{}` return to `{}` crosses a parallel Loop boundary";  // id, target
inline constexpr std::string_view kCrossesChildrenSplit =
    "node `{}` return to `{}` crosses a children split";  // id, target
inline constexpr std::string_view kNoEntryNodes = "workflow has zero entry nodes";
inline constexpr std::string_view kImplicitDagCycle =
    "ordinary control edges form a cycle outside explicit Loop control: {}";  // members
inline constexpr std::string_view kUnreachableNode = "node `{}` is unreachable from every entry";
inline constexpr std::string_view kUnreachableNodeWarning =
    "node `{}` is unreachable; compatibility/Legacy policy keeps this as a warning and masks it "
    "from execution";  // id
}  // namespace control_text

// Node id to step object, and node id to the sorted ids its routes name (one entry per step).
using StepIndex = std::map<std::string, const nlohmann::json*>;
using RouteEdges = std::map<std::string, std::vector<std::string>>;

// What the step checks have read, borrowed for one call.
struct StepGraph {
  const StepIndex& step_index;
  const std::map<std::string, Wave1StepFamily>& step_families;
  const std::set<std::string>& referenced_ids;
  const RouteEdges& route_edges;
};

// The ids reachable from `start` (breadth first, start ids included even when they name no
// step); the routes of a step whose `next` is a control keyword are not followed.
[[nodiscard]] std::set<std::string> reachable_scope(const std::vector<std::string>& start,
                                                    const RouteEdges& route_edges,
                                                    const StepIndex& step_index);

// The strongly connected components of the route graph (edges to non-steps left out), each
// sorted by bytes, the list sorted ascending.
[[nodiscard]] std::vector<std::vector<std::string>> route_components(const RouteEdges& route_edges);

// Reports every component that is a cycle (two members or more, or one that routes to itself)
// with IMPLICIT_DAG_CYCLE; under a version other than exactly "4.2" only cycles with a member in
// `reached`.
void validate_ordinary_dag_cycles(const RouteEdges& route_edges,
                                  const std::set<std::string>& reached,
                                  std::string_view version,
                                  Diagnostics& diagnostics);

// Scopes, control keywords, return crossings, entry nodes, reachability, cycles (outside
// flow-host) and unreachable nodes; fills `entry_nodes` and `unreachable_nodes`.
void validate_control_flow(const StepGraph& graph,
                           std::string_view version,
                           std::string_view profile,
                           Diagnostics& diagnostics,
                           std::vector<std::string>& entry_nodes,
                           std::vector<std::string>& unreachable_nodes);

}  // namespace workflow_engine::validation
