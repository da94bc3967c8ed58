#include "workflow_engine/validation/control_flow.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language

constexpr std::string_view kCanonicalRegistry =
    R"~({"components":[],"files":{"inputs":[],"artifacts":[]},"services":[],"vars":[]})~";

Source control_source(std::string_view steps,
                      std::string_view version = "4.1",
                      std::string_view profile = "") {
  const std::string_view registry = version == "4.2" ? kCanonicalRegistry : std::string_view("{}");
  return Source{steps_document(steps, registry, version), std::string(version),
                std::string(profile)};
}

workflow_protocol::model::WorkflowDiagnostic scope_error(std::string_view id,
                                                         std::string_view keyword) {
  return error("INVALID_CONTROL_SCOPE",
               "node `" + std::string(id) + "` uses `" + std::string(keyword) +
                   "` outside its legal control scope",
               "steps." + std::string(id) + ".next", std::string(id));
}

workflow_protocol::model::WorkflowDiagnostic unreachable_warning(std::string_view id) {
  return warning("UNREACHABLE_NODE_WARNING",
                 "node `" + std::string(id) +
                     "` is unreachable; compatibility/Legacy policy keeps this as a warning and "
                     "masks it from execution",
                 "steps." + std::string(id), std::string(id));
}

workflow_protocol::model::WorkflowDiagnostic unreachable_error(std::string_view id) {
  return error("UNREACHABLE_NODE", "node `" + std::string(id) + "` is unreachable from every entry",
               "steps." + std::string(id), std::string(id));
}

const workflow_protocol::model::WorkflowDiagnostic kNoEntry =
    error("NO_ENTRY_NODES", "workflow has zero entry nodes", "steps");
const workflow_protocol::model::WorkflowDiagnostic kNoStopNode =
    warning("STOP_NOT_FOUND_WARNING",
            "workflow contains no Stop node; wait-only workflows are allowed",
            "steps");

constexpr std::string_view kMutual =
    R"~([{"id":"Set_a","next":"Set_b"},{"id":"Set_b","next":"Set_a"}])~";

std::vector<Row> control_flow_rows() {
  const auto crossing = [](std::string_view message) {
    return error("RETURN_CROSSES_PARALLEL_WITHOUT_CANCELLATION",
                 "node `Pause_p` return to `Set_s` crosses a " + std::string(message),
                 "steps.Pause_p.returnTargets[0]", "Pause_p");
  };
  const std::string parallel_loop =
      R"~([{"id":"Set_s","next":"Loop_l"},)~"
      R"~({"id":"Loop_l","source":[1],"mode":"parallel","children":["Pause_p"],"next":"Stop_end"},)~"
      R"~({"id":"Pause_p","next":"Stop_end","returnTargets":[{"action":"retry","target":"Set_s"CANCEL}]},)~"
      R"~({"id":"Stop_end"}])~";
  const auto with_cancel = [&](std::string_view cancel) {
    std::string text = parallel_loop;
    text.replace(text.find("CANCEL"), 6, cancel);
    return text;
  };
  return {
      document_row(
          "mutual routes in 4.2: cycle and unreachable errors", control_source(kMutual, "4.2"),
          {kNoEntry,
           error(
               "IMPLICIT_DAG_CYCLE",
               "ordinary control edges form a cycle outside explicit Loop control: Set_a -> Set_b",
               "steps", "Set_a"),
           unreachable_error("Set_a"),
           error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                 "steps.Set_a.target", "Set_a"),
           unreachable_error("Set_b"),
           error("SET_TARGET_REQUIRED", "Set node `Set_b` must declare a variable target",
                 "steps.Set_b.target", "Set_b"),
           kNoStopNode}),
      document_row("mutual routes in 4.1: an unreached cycle is not reported",
                   control_source(kMutual),
                   {kNoEntry,
                    error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_b` must declare a variable target",
                          "steps.Set_b.target", "Set_b"),
                    kNoStopNode, unreachable_warning("Set_a"), unreachable_warning("Set_b")}),
      document_row("mutual routes under flow-host", control_source(kMutual, "4.2", "flow-host"),
                   {kNoEntry, unreachable_error("Set_a"), unreachable_error("Set_b"), kNoStopNode}),
      document_row(
          "a reached self route is a one-member cycle",
          control_source(R"~([{"id":"Set_e","next":"Set_a"},{"id":"Set_a","next":"Set_a"}])~"),
          {error("IMPLICIT_DAG_CYCLE",
                 "ordinary control edges form a cycle outside explicit Loop control: Set_a",
                 "steps", "Set_a"),
           error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                 "steps.Set_a.target", "Set_a"),
           error("SET_TARGET_REQUIRED", "Set node `Set_e` must declare a variable target",
                 "steps.Set_e.target", "Set_e"),
           kNoStopNode}),
      document_row("BREAK inside a Loop's children",
                   control_source(R"~([{"id":"Loop_l","children":["Set_a"],"next":"Stop_end"},)~"
                                  R"~({"id":"Set_a","next":"BREAK"},{"id":"Stop_end"}])~"),
                   {error("LOOP_SOURCE_WHILE_EXCLUSIVE",
                          "Loop node `Loop_l` must declare exactly one of source or while",
                          "steps.Loop_l", "Loop_l"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a")}),
      document_row("BREAK reached through a Branch case",
                   control_source(
                       R"~([{"id":"Branch_b","cases":[[true,"Set_a"],["ELSE","Stop_end"]],)~"
                       R"~("next":"Stop_end"},{"id":"Set_a","next":"BREAK"},{"id":"Stop_end"}])~"),
                   {scope_error("Set_a", "BREAK"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a")}),
      document_row(
          "EXIT_BRANCH needs a parallel Loop with a source",
          control_source(
              R"~([{"id":"Set_e","next":"Loop_a"},)~"
              R"~({"id":"Loop_a","mode":"parallel","children":["Set_a"],"next":"Loop_b"},)~"
              R"~({"id":"Loop_b","source":"x","mode":"serial","children":["Set_b"],"next":"Loop_c"},)~"
              R"~({"id":"Loop_c","source":null,"mode":"parallel","children":["Set_c"],"next":"Stop_end"},)~"
              R"~({"id":"Set_a","next":"EXIT_BRANCH"},{"id":"Set_b","next":"EXIT_BRANCH"},)~"
              R"~({"id":"Set_c","next":"EXIT_BRANCH"},{"id":"Stop_end"}])~"),
          {error("LOOP_SOURCE_WHILE_EXCLUSIVE",
                 "Loop node `Loop_a` must declare exactly one of source or while", "steps.Loop_a",
                 "Loop_a"),
           scope_error("Set_a", "EXIT_BRANCH"),
           error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                 "steps.Set_a.target", "Set_a"),
           scope_error("Set_b", "EXIT_BRANCH"),
           error("SET_TARGET_REQUIRED", "Set node `Set_b` must declare a variable target",
                 "steps.Set_b.target", "Set_b"),
           error("SET_TARGET_REQUIRED", "Set node `Set_c` must declare a variable target",
                 "steps.Set_c.target", "Set_c"),
           error("SET_TARGET_REQUIRED", "Set node `Set_e` must declare a variable target",
                 "steps.Set_e.target", "Set_e")}),
      document_row(
          "RETURN outside every scope with one entry",
          control_source(
              R"~([{"id":"Set_a","next":"RETURN","onError":"Stop_end"},{"id":"Stop_end"}])~"),
          {scope_error("Set_a", "RETURN"),
           error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                 "steps.Set_a.target", "Set_a")}),
      document_row("RETURN with two entries is not examined",
                   control_source(R"~([{"id":"Set_a","next":"RETURN"},{"id":"Stop_end"}])~"),
                   {error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a")}),
      document_row(
          "RETURN is never examined under flow-host",
          control_source(
              R"~([{"id":"Set_a","next":"RETURN","onError":"Stop_end"},{"id":"Stop_end"}])~", "4.1",
              "flow-host"),
          {}),
      document_row("RETURN inside a children split",
                   control_source(R"~([{"id":"Set_f","children":["Set_a"],"next":"Stop_end"},)~"
                                  R"~({"id":"Set_a","next":"RETURN"},{"id":"Stop_end"}])~"),
                   {error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_f` must declare a variable target",
                          "steps.Set_f.target", "Set_f")}),
      document_row("a scope stops at a step whose next is a keyword",
                   control_source(R"~([{"id":"Loop_l","children":["Set_a"],"next":"Stop_end"},)~"
                                  R"~({"id":"Set_a","next":"BREAK","children":["Set_c"]},)~"
                                  R"~({"id":"Set_c","next":"BREAK"},{"id":"Stop_end"}])~"),
                   {error("LOOP_SOURCE_WHILE_EXCLUSIVE",
                          "Loop node `Loop_l` must declare exactly one of source or while",
                          "steps.Loop_l", "Loop_l"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a"),
                    scope_error("Set_c", "BREAK"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_c` must declare a variable target",
                          "steps.Set_c.target", "Set_c")}),
      document_row(
          "return targets that name a Stop or no step",
          control_source(
              R"~([{"id":"Pause_p","next":"Stop_end","returnTargets":[)~"
              R"~({"action":"a","target":"Stop_end"},{"action":"b","target":"Gone"},)~"
              R"~({"action":"c","target":"Pause_p"},{"action":"d","target":3},7]},{"id":"Stop_end"}])~",
              "4.2"),
          {error("PAUSE_RESULT_TARGET_REQUIRED",
                 "Pause node `Pause_p` must declare resumeResultTarget",
                 "steps.Pause_p.resumeResultTarget", "Pause_p"),
           error("RETURN_RESULT_TARGET_REQUIRED",
                 "node `Pause_p` with returnTargets must declare returnResultTarget",
                 "steps.Pause_p.returnResultTarget", "Pause_p"),
           error("INVALID_RETURN_TARGET",
                 "node `Pause_p` return target `Stop_end` does not name a re-enterable node",
                 "steps.Pause_p.returnTargets[0].target", "Pause_p"),
           error("INVALID_RETURN_TARGET",
                 "node `Pause_p` return target `Gone` does not name a re-enterable node",
                 "steps.Pause_p.returnTargets[1].target", "Pause_p"),
           error("INVALID_RETURN_TARGET",
                 "node `Pause_p` return target 3 requires non-empty action and target",
                 "steps.Pause_p.returnTargets[3]", "Pause_p"),
           error("INVALID_RETURN_TARGET", "node `Pause_p` return target 4 must be an object",
                 "steps.Pause_p.returnTargets[4]", "Pause_p")}),
      document_row("return out of a parallel Loop without cancellation",
                   control_source(with_cancel(""), "4.2"),
                   {error("PAUSE_RESULT_TARGET_REQUIRED",
                          "Pause node `Pause_p` must declare resumeResultTarget",
                          "steps.Pause_p.resumeResultTarget", "Pause_p"),
                    error("RETURN_RESULT_TARGET_REQUIRED",
                          "node `Pause_p` with returnTargets must declare returnResultTarget",
                          "steps.Pause_p.returnResultTarget", "Pause_p"),
                    crossing("parallel Loop boundary"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_s` must declare a variable target",
                          "steps.Set_s.target", "Set_s")}),
      document_row("return out of a parallel Loop with cancellation",
                   control_source(with_cancel(R"~(,"cancelSiblingBranches":true)~"), "4.2"),
                   {error("PAUSE_RESULT_TARGET_REQUIRED",
                          "Pause node `Pause_p` must declare resumeResultTarget",
                          "steps.Pause_p.resumeResultTarget", "Pause_p"),
                    error("RETURN_RESULT_TARGET_REQUIRED",
                          "node `Pause_p` with returnTargets must declare returnResultTarget",
                          "steps.Pause_p.returnResultTarget", "Pause_p"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_s` must declare a variable target",
                          "steps.Set_s.target", "Set_s")}),
      document_row(
          "cancelSiblingBranches must be the boolean true",
          control_source(with_cancel(R"~(,"cancelSiblingBranches":"true")~"), "4.2"),
          {error("PAUSE_RESULT_TARGET_REQUIRED",
                 "Pause node `Pause_p` must declare resumeResultTarget",
                 "steps.Pause_p.resumeResultTarget", "Pause_p"),
           error("RETURN_RESULT_TARGET_REQUIRED",
                 "node `Pause_p` with returnTargets must declare returnResultTarget",
                 "steps.Pause_p.returnResultTarget", "Pause_p"),
           crossing("parallel Loop boundary"),
           error("INVALID_RETURN_TARGET", "node `Pause_p` cancelSiblingBranches must be boolean",
                 "steps.Pause_p.returnTargets[0].cancelSiblingBranches", "Pause_p"),
           error("SET_TARGET_REQUIRED", "Set node `Set_s` must declare a variable target",
                 "steps.Set_s.target", "Set_s")}),
      document_row(
          "return out of a children split",
          control_source(
              R"~([{"id":"Set_s","children":["Pause_p","Set_x"],"next":"Stop_end"},)~"
              R"~({"id":"Pause_p","next":"Stop_end","returnTargets":[{"action":"r","target":"Set_s"}]},)~"
              R"~({"id":"Set_x","next":"Stop_end"},{"id":"Stop_end"}])~",
              "4.2"),
          {error("PAUSE_RESULT_TARGET_REQUIRED",
                 "Pause node `Pause_p` must declare resumeResultTarget",
                 "steps.Pause_p.resumeResultTarget", "Pause_p"),
           error("RETURN_RESULT_TARGET_REQUIRED",
                 "node `Pause_p` with returnTargets must declare returnResultTarget",
                 "steps.Pause_p.returnResultTarget", "Pause_p"),
           crossing("children split"),
           error("SET_TARGET_REQUIRED", "Set node `Set_s` must declare a variable target",
                 "steps.Set_s.target", "Set_s"),
           error("SET_TARGET_REQUIRED", "Set node `Set_x` must declare a variable target",
                 "steps.Set_x.target", "Set_x")}),
  };
}

const bool kControlFlowRowsRegistered = register_table(control_flow_rows);

TEST(ValidateControlFlow, ControlFlowTable) {
  expect_rows(control_flow_rows());
}

TEST(ValidateControlFlow, EntryAndUnreachableNodesReachTheAnalysis) {
  const auto analysis =
      analyze_wave1(workflow_source(control_source(
                        R"~([{"id":"Set_z","next":"Stop_end"},{"id":"Set_b","next":"Set_c"},)~"
                        R"~({"id":"Set_c","next":"Set_b"},{"id":"Set_a","next":"Stop_end"},)~"
                        R"~({"id":"Stop_end"}])~")),
                    nullptr);
  EXPECT_EQ(analysis.entry_nodes, (std::vector<std::string>{"Set_a", "Set_z"}));
  EXPECT_EQ(analysis.unreachable_nodes, (std::vector<std::string>{"Set_b", "Set_c"}));
}

TEST(RouteComponents, TarjanComponentsSortedWithoutRecursion) {
  const RouteEdges edges = {{"a", {"b"}},      {"b", {"c", "x"}}, {"c", {"a"}},
                            {"d", {"d", "e"}}, {"e", {}},         {"f", {"e"}}};
  EXPECT_EQ(route_components(edges),
            (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"d"}, {"e"}, {"f"}}));
  // A chain of 200 000 routes closing into one ring.
  RouteEdges ring;
  constexpr int kLength = 200000;
  for (int i = 0; i < kLength; ++i) {
    ring[fmt::format("n{:06}", i)] = {fmt::format("n{:06}", (i + 1) % kLength)};
  }
  const auto components = route_components(ring);
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0].size(), static_cast<std::size_t>(kLength));
}

TEST(ReachableScope, StartIdsKeptAndKeywordStepsNotFollowed) {
  const nlohmann::json a = {{"next", "b"}};
  const nlohmann::json b = {{"next", "BREAK"}};
  const StepIndex index = {{"a", &a}, {"b", &b}, {"c", &a}};
  const RouteEdges edges = {{"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}};
  EXPECT_EQ(reachable_scope({"a", "ghost"}, edges, index),
            (std::set<std::string>{"a", "b", "ghost"}));
}

}  // namespace
}  // namespace workflow_engine::validation
