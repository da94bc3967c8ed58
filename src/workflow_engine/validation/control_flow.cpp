#include "workflow_engine/validation/control_flow.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/version.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;

constexpr std::string_view kStrictVersion = "4.2";

const json* graph_member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string_view> graph_string(const json& object, std::string_view key) {
  const json* value = graph_member(object, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return std::string_view(value->get_ref<const std::string&>());
}

struct LoopScope {
  std::string id;
  std::set<std::string> scope;
  bool parallel = false;
};

struct Scopes {
  std::vector<LoopScope> loops;
  std::vector<std::set<std::string>> non_loop;
  std::vector<std::set<std::string>> children_splits;
};

bool in_any(const std::vector<std::set<std::string>>& scopes, const std::string& id) {
  return std::ranges::any_of(scopes, [&](const auto& s) { return s.contains(id); });
}

// The step's scope start list: a Branch's case targets, any other step's string children.
std::vector<std::string> scope_starts(const json& step, std::optional<Wave1StepFamily> family) {
  std::vector<std::string> starts;
  if (family == Wave1StepFamily::Branch) {
    if (const json* cases = graph_member(step, "cases"); cases != nullptr && cases->is_array()) {
      for (const json& entry : *cases) {
        if (entry.is_array() && entry.size() >= 2 && entry[1].is_string()) {
          starts.push_back(entry[1].get<std::string>());
        }
      }
    }
    return starts;
  }
  if (const json* children = graph_member(step, "children");
      children != nullptr && children->is_array()) {
    for (const json& child : *children) {
      if (child.is_string()) {
        starts.push_back(child.get<std::string>());
      }
    }
  }
  return starts;
}

Scopes build_scopes(const StepGraph& graph) {
  Scopes out;
  for (const auto& [id, step] : graph.step_index) {
    const auto found = graph.step_families.find(id);
    const std::optional<Wave1StepFamily> family =
        found == graph.step_families.end() ? std::nullopt : std::optional(found->second);
    const std::vector<std::string> starts = scope_starts(*step, family);
    if (starts.empty()) {
      continue;
    }
    std::set<std::string> scope = reachable_scope(starts, graph.route_edges, graph.step_index);
    if (family == Wave1StepFamily::Loop) {
      const bool parallel = step->contains("source") && graph_string(*step, "mode") == "parallel";
      out.loops.push_back(LoopScope{id, std::move(scope), parallel});
      continue;
    }
    const json* children = graph_member(*step, "children");
    if (children != nullptr && children->is_array() && !children->empty()) {
      out.children_splits.push_back(scope);
    }
    out.non_loop.push_back(std::move(scope));
  }
  return out;
}

std::size_t root_count(const StepGraph& graph) {
  std::set<std::string_view> named;
  for (const auto& [id, targets] : graph.route_edges) {
    for (const std::string& target : targets) {
      if (graph.step_index.contains(target)) {
        named.insert(target);
      }
    }
  }
  return static_cast<std::size_t>(std::ranges::count_if(
      graph.step_index, [&](const auto& entry) { return !named.contains(entry.first); }));
}

void check_control_keywords(const StepGraph& graph,
                            const Scopes& scopes,
                            bool examine_return,
                            Diagnostics& diagnostics) {
  for (const auto& [id, step] : graph.step_index) {
    const auto next = graph_string(*step, "next");
    if (!next || !is_control_keyword(*next)) {
      continue;
    }
    bool legal = true;
    if (*next == kBreak) {
      legal = std::ranges::any_of(scopes.loops,
                                  [&](const LoopScope& l) { return l.scope.contains(id); });
    } else if (*next == kExitBranch) {
      legal = std::ranges::any_of(
          scopes.loops, [&](const LoopScope& l) { return l.parallel && l.scope.contains(id); });
    } else {
      if (!examine_return) {
        continue;
      }
      legal = std::ranges::any_of(scopes.loops,
                                  [&](const LoopScope& l) { return l.scope.contains(id); }) ||
              in_any(scopes.non_loop, id) || in_any(scopes.children_splits, id);
    }
    if (!legal) {
      diagnostics.push_back(InternalDiagnostic::error(
          code::kInvalidControlScope, fmt::format(control_text::kInvalidControlScope, id, *next),
          fmt::format("steps.{}.next", id), id));
    }
  }
}

void check_return_crossings(const StepGraph& graph,
                            const Scopes& scopes,
                            Diagnostics& diagnostics) {
  for (const auto& [id, step] : graph.step_index) {
    const json* targets = graph_member(*step, "returnTargets");
    if (targets == nullptr || !targets->is_array()) {
      continue;
    }
    for (std::size_t k = 0; k < targets->size(); ++k) {
      const json& element = (*targets)[k];
      const auto target_view = graph_string(element, "target");
      if (!target_view) {
        continue;
      }
      const std::string target(*target_view);
      const auto target_step = graph.step_index.find(target);
      const auto family = graph.step_families.find(target);
      if (target_step == graph.step_index.end() ||
          (family != graph.step_families.end() && family->second == Wave1StepFamily::Stop)) {
        diagnostics.push_back(InternalDiagnostic::error(
            code::kInvalidReturnTarget, fmt::format(control_text::kInvalidReturnTarget, id, target),
            fmt::format("steps.{}.returnTargets[{}].target", id, k), id));
      }
      const json* cancel = graph_member(element, "cancelSiblingBranches");
      const bool cancels = cancel != nullptr && cancel->is_boolean() && cancel->get<bool>();
      const auto crosses = [&](const std::set<std::string>& scope) {
        return scope.contains(id) && !scope.contains(target);
      };
      const std::string path = fmt::format("steps.{}.returnTargets[{}]", id, k);
      const bool loop_crossed = std::ranges::any_of(
          scopes.loops, [&](const LoopScope& l) { return l.parallel && crosses(l.scope); });
      if (loop_crossed && !cancels) {
        diagnostics.push_back(InternalDiagnostic::error(
            code::kReturnCrossesParallelWithoutCancellation,
            fmt::format(control_text::kCrossesParallelLoop, id, target), path, id));
      }
      if (std::ranges::any_of(scopes.children_splits, crosses) && !cancels) {
        diagnostics.push_back(InternalDiagnostic::error(
            code::kReturnCrossesParallelWithoutCancellation,
            fmt::format(control_text::kCrossesChildrenSplit, id, target), path, id));
      }
    }
  }
}

std::set<std::string> reached_from(const std::vector<std::string>& entries,
                                   const StepGraph& graph) {
  std::set<std::string> reached;
  std::deque<std::string> queue;
  for (const std::string& entry : entries) {
    if (reached.insert(entry).second) {
      queue.push_back(entry);
    }
  }
  while (!queue.empty()) {
    const std::string id = std::move(queue.front());
    queue.pop_front();
    const auto edges = graph.route_edges.find(id);
    if (edges == graph.route_edges.end()) {
      continue;
    }
    for (const std::string& target : edges->second) {
      if (graph.step_index.contains(target) && reached.insert(target).second) {
        queue.push_back(target);
      }
    }
  }
  return reached;
}

}  // namespace

std::set<std::string> reachable_scope(const std::vector<std::string>& start,
                                      const RouteEdges& route_edges,
                                      const StepIndex& step_index) {
  std::set<std::string> result;
  std::deque<std::string> queue(start.begin(), start.end());
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    if (!result.insert(id).second) {
      continue;
    }
    const auto step = step_index.find(id);
    if (step == step_index.end()) {
      continue;
    }
    if (const auto next = graph_string(*step->second, "next"); next && is_control_keyword(*next)) {
      continue;
    }
    const auto edges = route_edges.find(id);
    if (edges == route_edges.end()) {
      continue;
    }
    for (const std::string& target : edges->second) {
      if (step_index.contains(target) && !result.contains(target)) {
        queue.push_back(target);
      }
    }
  }
  return result;
}

std::vector<std::vector<std::string>> route_components(const RouteEdges& route_edges) {
  // Tarjan's search with an explicit stack of (node, next successor position) frames, so the
  // depth of a route chain never reaches the call stack.
  struct NodeState {
    std::size_t index = 0;
    std::size_t lowlink = 0;
    bool indexed = false;
    bool on_stack = false;
    const std::vector<std::string>* successors = nullptr;
  };
  std::map<std::string_view, NodeState> states;
  for (const auto& [id, successors] : route_edges) {
    states.emplace(id, NodeState{0, 0, false, false, &successors});
  }
  std::vector<std::string_view> stack;
  std::vector<std::vector<std::string>> components;
  std::size_t next_index = 0;
  struct Frame {
    std::string_view node;
    const std::vector<std::string>* successors;
    std::size_t position;
  };
  std::vector<Frame> frames;
  const auto open = [&](std::string_view node) {
    NodeState& s = states.at(node);
    s.index = s.lowlink = next_index++;
    s.indexed = true;
    s.on_stack = true;
    stack.push_back(node);
    frames.push_back(Frame{node, s.successors, 0});
  };
  for (const auto& [root, unused] : route_edges) {
    if (states.at(root).indexed) {
      continue;
    }
    open(root);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (frame.position < frame.successors->size()) {
        const std::string& w = (*frame.successors)[frame.position++];
        const auto ws = states.find(w);
        if (ws == states.end()) {
          continue;
        }
        if (!ws->second.indexed) {
          open(w);
        } else if (ws->second.on_stack) {
          NodeState& vs = states.at(frame.node);
          vs.lowlink = std::min(vs.lowlink, ws->second.index);
        }
        continue;
      }
      const std::string_view v = frame.node;
      frames.pop_back();
      NodeState& vs = states.at(v);
      if (!frames.empty()) {
        NodeState& parent = states.at(frames.back().node);
        parent.lowlink = std::min(parent.lowlink, vs.lowlink);
      }
      if (vs.lowlink != vs.index) {
        continue;
      }
      std::vector<std::string> component;
      while (true) {
        const std::string_view w = stack.back();
        stack.pop_back();
        states.at(w).on_stack = false;
        component.emplace_back(w);
        if (w == v) {
          break;
        }
      }
      std::ranges::sort(component);
      components.push_back(std::move(component));
    }
  }
  std::ranges::sort(components);
  return components;
}

void validate_ordinary_dag_cycles(const RouteEdges& route_edges,
                                  const std::set<std::string>& reached,
                                  std::string_view version,
                                  Diagnostics& diagnostics) {
  const bool strict = version == kStrictVersion;
  for (const std::vector<std::string>& component : route_components(route_edges)) {
    const bool cycle =
        component.size() >= 2 ||
        std::ranges::binary_search(route_edges.at(component.front()), component.front());
    if (!cycle) {
      continue;
    }
    if (!strict && std::ranges::none_of(
                       component, [&](const std::string& id) { return reached.contains(id); })) {
      continue;
    }
    diagnostics.push_back(InternalDiagnostic::error(
        code::kImplicitDagCycle,
        fmt::format(control_text::kImplicitDagCycle, fmt::join(component, " -> ")), "steps",
        component.front()));
  }
}

void validate_control_flow(const StepGraph& graph,
                           std::string_view version,
                           std::string_view profile,
                           Diagnostics& diagnostics,
                           std::vector<std::string>& entry_nodes,
                           std::vector<std::string>& unreachable_nodes) {
  const bool flow_host = profile == kProfileFlowHost;
  const std::size_t roots = root_count(graph);
  const Scopes scopes = build_scopes(graph);
  check_control_keywords(graph, scopes, roots <= 1 && !flow_host, diagnostics);
  check_return_crossings(graph, scopes, diagnostics);
  entry_nodes.clear();
  for (const auto& [id, unused] : graph.step_index) {
    if (!graph.referenced_ids.contains(id)) {
      entry_nodes.push_back(id);
    }
  }
  if (entry_nodes.empty()) {
    diagnostics.push_back(InternalDiagnostic::error(
        code::kNoEntryNodes, std::string(control_text::kNoEntryNodes), "steps"));
  }
  const std::set<std::string> reached = reached_from(entry_nodes, graph);
  if (!flow_host) {
    validate_ordinary_dag_cycles(graph.route_edges, reached, version, diagnostics);
  }
  const bool strict = version == kStrictVersion;
  unreachable_nodes.clear();
  for (const auto& [id, unused] : graph.step_index) {
    if (reached.contains(id)) {
      continue;
    }
    unreachable_nodes.push_back(id);
    if (strict) {
      diagnostics.push_back(InternalDiagnostic::error(
          code::kUnreachableNode, fmt::format(control_text::kUnreachableNode, id),
          fmt::format("steps.{}", id), id));
    } else {
      diagnostics.push_back(InternalDiagnostic::coded_warning(
          code::kUnreachableNodeWarning, fmt::format(control_text::kUnreachableNodeWarning, id),
          fmt::format("steps.{}", id), id));
    }
  }
}

}  // namespace workflow_engine::validation
