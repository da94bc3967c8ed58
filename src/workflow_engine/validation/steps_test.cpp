#include "workflow_engine/validation/steps.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
using Finding = workflow_protocol::model::WorkflowDiagnostic;

constexpr std::string_view kStop = R"({"id":"Stop_end"})";
constexpr std::string_view kNoRegistry = "{}";
constexpr std::string_view kSetRegistry = R"~({"vars":["$x(NUMBER)"]})~";

// A document of `version` and `profile` with `steps` (a JSON array text).
Source steps_source(std::string_view steps,
                    std::string_view version = "4.1",
                    std::string_view profile = "") {
  return Source{steps_document(steps, kNoRegistry, version), std::string(version),
                std::string(profile)};
}

// The same with a registry that declares `$x`, the target the Set steps of these rows write.
Source set_source(std::string_view steps) {
  return Source{steps_document(steps, kSetRegistry, "4.1"), "4.1", ""};
}

std::string with_stop(std::string_view steps) {
  return "[" + std::string(steps) + "," + std::string(kStop) + "]";
}

Finding node_error(std::string code, std::string message, std::string path, std::string node) {
  return error(std::move(code), std::move(message), std::move(path), std::move(node));
}

const Finding kNoStop = warning("STOP_NOT_FOUND_WARNING",
                                "workflow contains no Stop node; wait-only workflows are allowed",
                                "steps");

std::string unsupported(std::string_view id, std::string_view canonical) {
  return "node `" + std::string(id) + "` uses legal Workflow family `" + std::string(canonical) +
         "`, which Wave 1 does not implement";
}

std::vector<Row> step_list_rows() {
  const Finding required =
      error("WORKFLOW_STEPS_REQUIRED", "steps must be a non-empty array", "steps");
  return {
      document_row("empty steps", steps_source("[]"), {required}),
      document_row("steps missing", {R"({"version":"4.1","name":"n","registry":{}})"}, {required}),
      document_row("steps as an object", steps_source("{}"), {required}),
      document_row("step that is not an object", steps_source(with_stop("5")),
                   {error("INVALID_STEP", "steps[0] must be an object", "steps[0]")}),
      document_row(
          "step ids missing, empty and not strings",
          steps_source(with_stop(R"({},{"id":""},{"id":3})")),
          {error("STEP_ID_REQUIRED", "steps[0].id must be a non-empty string", "steps[0].id"),
           error("STEP_ID_REQUIRED", "steps[1].id must be a non-empty string", "steps[1].id"),
           error("STEP_ID_REQUIRED", "steps[2].id must be a non-empty string", "steps[2].id")}),
      document_row(
          "duplicate id: the later step is checked",
          set_source(with_stop(R"({"id":"Set_a","target":"$x","next":"Stop_end"},)"
                               R"({"id":"Set_a","target":"$x"})")),
          {node_error("NEXT_REQUIRED", "non-Stop node `Set_a` must declare an explicit next route",
                      "steps.Set_a.next", "Set_a"),
           node_error("DUPLICATE_NODE_ID", "Duplicate node id `Set_a`", "steps[1].id", "Set_a")}),
      document_row(
          "reserved id", steps_source(with_stop(R"({"id":"BREAK"})")),
          {node_error("NEXT_REQUIRED", "non-Stop node `BREAK` must declare an explicit next route",
                      "steps.BREAK.next", "BREAK"),
           node_error("NODE_ID_FAMILY_INVALID",
                      "node id `BREAK` does not use a legal Workflow family prefix", "steps[0].id",
                      "BREAK"),
           node_error("RESERVED_NODE_ID", "reserved control keyword `BREAK` cannot be a node id",
                      "steps[0].id", "BREAK")}),
      document_row("ids without a legal prefix",
                   set_source(with_stop(R"({"id":"Set_","next":"Stop_end"},)"
                                        R"({"id":"_Set","next":"Stop_end"},)"
                                        R"({"id":"Set_x_y","target":"$x","next":"Stop_end"},)"
                                        R"({"id":"set_a","next":"Stop_end"})")),
                   {node_error("NODE_ID_FAMILY_INVALID",
                               "node id `Set_` does not use a legal Workflow family prefix",
                               "steps[0].id", "Set_"),
                    node_error("NODE_ID_FAMILY_INVALID",
                               "node id `_Set` does not use a legal Workflow family prefix",
                               "steps[1].id", "_Set"),
                    node_error("NODE_ID_FAMILY_INVALID",
                               "node id `set_a` does not use a legal Workflow family prefix",
                               "steps[3].id", "set_a")}),
  };
}

std::vector<Row> family_rows() {
  return {
      document_row("Check is a Branch in 3.6",
                   steps_source(with_stop(R"({"id":"Check_a","cases":[["ELSE","Stop_end"]],)"
                                          R"("next":"Stop_end"})"),
                                "3.6"),
                   {}),
      document_row(
          "Iteration before 4.1",
          steps_source(with_stop(R"({"id":"Iteration_a","next":"Stop_end"})"), "4.0"),
          {error("ITERATION_CONDITION_INVALID",
                 "Iteration node `Iteration_a` must declare exactly one of source, while, or until",
                 "steps.Iteration_a", "Iteration_a"),
           error("LOOP_CHILDREN_REQUIRED",
                 "Loop node `Iteration_a` must declare at least one child entry",
                 "steps.Iteration_a.children", "Iteration_a"),
           error("STEP_FAMILY_NOT_AVAILABLE_IN_VERSION",
                 "node `Iteration_a` uses `Loop`, which is not available in Workflow 4.0",
                 "steps[0]", "Iteration_a")}),
      document_row("Tool before 3.17",
                   steps_source(with_stop(R"({"id":"Tool_a","next":"Stop_end"})"), "3.16"),
                   {error("CALL_INPUT_REQUIRED", "Tool node `Tool_a` requires object in/input",
                          "steps.Tool_a.in", "Tool_a"),
                    error("TOOL_NAME_REQUIRED", "Tool node `Tool_a` requires tool or toolName",
                          "steps.Tool_a.tool", "Tool_a"),
                    error("STEP_FAMILY_NOT_AVAILABLE_IN_VERSION",
                          "node `Tool_a` uses `Tool`, which is not available in Workflow 3.16",
                          "steps[0]", "Tool_a")}),
      document_row("family gate fails on a version that does not parse",
                   steps_source(with_stop(R"({"id":"Set_a","next":"Stop_end"})"), "x"),
                   {error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a"),
                    error("STEP_FAMILY_NOT_AVAILABLE_IN_VERSION",
                          "node `Set_a` uses `Set`, which is not available in Workflow x",
                          "steps[0]", "Set_a"),
                    error("STEP_FAMILY_NOT_AVAILABLE_IN_VERSION",
                          "node `Stop_end` uses `Stop`, which is not available in Workflow x",
                          "steps[1]", "Stop_end"),
                    error("UNSUPPORTED_WORKFLOW_VERSION",
                          "Engine accepts canonical 4.2, 4.1 compatibility, 4.0, and the frozen "
                          "3.x matrix (3.6-3.10 and 3.12-3.22), found `x`",
                          "version")}),
      document_row("Swarm in 3.22",
                   steps_source(with_stop(R"({"id":"Swarm_a","next":"Stop_end"})"), "3.22"),
                   {node_error("LEGACY_SWARM_NOT_IMPLEMENTED", unsupported("Swarm_a", "Swarm"),
                               "steps[0]", "Swarm_a")}),
      document_row("Swarm in 4.0",
                   steps_source(with_stop(R"({"id":"Swarm_a","next":"Stop_end"})"), "4.0"),
                   {node_error("LEGACY_SWARM_NOT_IMPLEMENTED", unsupported("Swarm_a", "Swarm"),
                               "steps[0]", "Swarm_a")}),
      document_row("Swarm in 4.1", steps_source(with_stop(R"({"id":"Swarm_a","next":"Stop_end"})")),
                   {node_error("STEP_FAMILY_NOT_AVAILABLE_IN_VERSION",
                               unsupported("Swarm_a", "Swarm"), "steps[0]", "Swarm_a")}),
      document_row("CVA", steps_source(with_stop(R"({"id":"CVA_a","next":"Stop_end"})")),
                   {node_error("LEGACY_CVA_REQUIRES_EXTERNAL_CAPABILITY",
                               unsupported("CVA_a", "CVA"), "steps[0]", "CVA_a")}),
      document_row(
          "explicit types",
          steps_source(with_stop(R"({"id":"Loop_a","type":"Iteration","next":"Stop_end"},)"
                                 R"({"id":"Set_b","type":"Check","next":"Stop_end"},)"
                                 R"({"id":"Set_c","type":"Nope","next":"Stop_end"},)"
                                 R"({"id":"Set_d","type":5,"next":"Stop_end"},)"
                                 R"({"id":"Query_e","type":"Service","next":"Stop_end"},)"
                                 R"({"id":"Done_f","type":"Stop"})")),
          {error("LOOP_SOURCE_WHILE_EXCLUSIVE",
                 "Loop node `Loop_a` must declare exactly one of source or while", "steps.Loop_a",
                 "Loop_a"),
           error("LOOP_CHILDREN_REQUIRED",
                 "Loop node `Loop_a` must declare at least one child entry",
                 "steps.Loop_a.children", "Loop_a"),
           error("SERVICE_NOT_REGISTERED",
                 "Service node `Query_e` has no registry.services declaration for `e`",
                 "steps.Query_e", "Query_e"),
           error("SERVICE_INPUT_REQUIRED", "Service node `Query_e` must declare `in` as an object",
                 "steps.Query_e.in", "Query_e"),
           error("SET_TARGET_REQUIRED", "Set node `Set_b` must declare a variable target",
                 "steps.Set_b.target", "Set_b"),
           error("SET_TARGET_REQUIRED", "Set node `Set_c` must declare a variable target",
                 "steps.Set_c.target", "Set_c"),
           error("SET_TARGET_REQUIRED", "Set node `Set_d` must declare a variable target",
                 "steps.Set_d.target", "Set_d"),
           error("NODE_TYPE_FAMILY_MISMATCH",
                 "node `Set_b` resolves to `Set` but declares type `Branch`", "steps[1].type",
                 "Set_b"),
           error("INVALID_NODE_TYPE", "node `Set_c` has an invalid explicit type", "steps[2].type",
                 "Set_c"),
           error("INVALID_NODE_TYPE", "node `Set_d` has an invalid explicit type", "steps[3].type",
                 "Set_d")}),
      document_row(
          "type before 3.22",
          steps_source(with_stop(R"({"id":"Set_a","type":"Set","next":"Stop_end"})"), "3.21"),
          {error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                 "steps.Set_a.target", "Set_a"),
           error("STEP_FIELD_NOT_AVAILABLE_IN_VERSION",
                 "node `Set_a` field `type` is not available in Workflow 3.21", "steps.Set_a.type",
                 "Set_a")}),
      document_row("fields of later versions",
                   steps_source(with_stop(R"({"id":"Set_a","until":1,"tools":[],)"
                                          R"("returnTargets":1,"next":"Stop_end"})"),
                                "3.22"),
                   {error("STEP_FIELD_NOT_AVAILABLE_IN_VERSION",
                          "node `Set_a` field `returnTargets` is not available in Workflow 3.22",
                          "steps.Set_a.returnTargets", "Set_a"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a"),
                    error("STEP_FIELD_NOT_AVAILABLE_IN_VERSION",
                          "node `Set_a` field `tools` is not available in Workflow 3.22",
                          "steps.Set_a.tools", "Set_a"),
                    error("STEP_FIELD_NOT_AVAILABLE_IN_VERSION",
                          "node `Set_a` field `until` is not available in Workflow 3.22",
                          "steps.Set_a.until", "Set_a")}),
  };
}

std::vector<Row> flow_host_family_rows() {
  const auto fh = [](std::string_view steps, std::string_view version = "4.1") {
    Source s = steps_source(steps, version, "flow-host");
    return s;
  };
  return {
      document_row("host step family under flow-host",
                   fh(with_stop(R"({"id":"ReadFile_1","type":"Whatever","next":"Stop_end"},)"
                                R"({"id":"Component_ClearExisting","next":"Stop_end"})")),
                   {}),
      document_row("host step id outside flow-host",
                   steps_source(with_stop(R"({"id":"ReadFile_1","next":"Stop_end"})")),
                   {node_error("NODE_ID_FAMILY_INVALID",
                               "node id `ReadFile_1` does not use a legal Workflow family prefix",
                               "steps[0].id", "ReadFile_1")}),
      document_row("ClearExisting with an engine type",
                   fh(with_stop(R"({"id":"Component_ClearExisting","type":"Set",)"
                                R"("next":"Stop_end"})")),
                   {node_error("NODE_ID_FAMILY_INVALID",
                               "node id `Component_ClearExisting` does not use a legal Workflow "
                               "family prefix",
                               "steps[0].id", "Component_ClearExisting")}),
      document_row("explicit type imposes its family",
                   fh(with_stop(R"({"id":"Foo_x","type":"Set","next":"Stop_end"},)"
                                R"({"id":"Service_y","type":"LLM","next":"Stop_end"},)"
                                // a value keeps the flow-host rewrite from making it a Noop,
                                // a workflow path from marking it as failing
                                R"({"id":"Actor_z","type":"Set","value":1,"workflow_path":"w",)"
                                R"("next":"Stop_end"})")),
                   {error("CALL_INPUT_REQUIRED", "Actor node `Actor_z` requires object in/input",
                          "steps.Actor_z.in", "Actor_z"),
                    error("CALL_INPUT_REQUIRED", "LLM node `Service_y` requires object in/input",
                          "steps.Service_y.in", "Service_y"),
                    error("NODE_TYPE_FAMILY_MISMATCH",
                          "node `Actor_z` resolves to `Actor` but declares type `Set`",
                          "steps[2].type", "Actor_z")}),
      document_row(
          "imposed family gated by its type",
          fh(with_stop(R"({"id":"Foo_x","type":"Iteration","next":"Stop_end"})"), "3.9"),
          // the flow-host rewrite gives the Iteration its implicit `while` "=true"
          {error("LOOP_CHILDREN_REQUIRED",
                 "Loop node `Foo_x` must declare at least one child entry", "steps.Foo_x.children",
                 "Foo_x"),
           error("WHILE_LOOP_MAX_ITERATIONS_REQUIRED",
                 "while Loop node `Foo_x` requires integer maxIterations >= 1",
                 "steps.Foo_x.maxIterations", "Foo_x"),
           error("STEP_FIELD_NOT_AVAILABLE_IN_VERSION",
                 "node `Foo_x` field `type` is not available in Workflow 3.9", "steps.Foo_x.type",
                 "Foo_x"),
           error("FLOW_HOST_EXPRESSION_NODE_SEMANTICS",
                 "node `Foo_x` has an expression Node's evaluator reads as a variable path (a "
                 "template literal, `new`, `typeof` or other JavaScript): it is `undefined` there",
                 "steps.Foo_x.while", "Foo_x"),
           error("STEP_FIELD_NOT_AVAILABLE_IN_VERSION",
                 "node `Foo_x` field `while` is not available in Workflow 3.9", "steps.Foo_x.while",
                 "Foo_x"),
           error("STEP_FAMILY_NOT_AVAILABLE_IN_VERSION",
                 "node `Foo_x` uses `Loop`, which is not available in Workflow 3.9", "steps[0]",
                 "Foo_x")}),
      document_row("unknown type keeps the id's family unchecked",
                   fh(with_stop(R"({"id":"Set_x","type":"Nope","next":"Stop_end"},)"
                                R"({"id":"Tool_t","type":"Set","next":"Stop_end"})")),
                   {error("CALL_INPUT_REQUIRED", "Tool node `Tool_t` requires object in/input",
                          "steps.Tool_t.in", "Tool_t"),
                    error("TOOL_NAME_REQUIRED", "Tool node `Tool_t` requires tool or toolName",
                          "steps.Tool_t.tool", "Tool_t")}),
      document_row("legacy type keeps the id's family and its type rule",
                   fh(with_stop(R"({"id":"Set_x","type":"Swarm","next":"Stop_end"})")),
                   {error("SET_TARGET_REQUIRED", "Set node `Set_x` must declare a variable target",
                          "steps.Set_x.target", "Set_x"),
                    error("NODE_TYPE_FAMILY_MISMATCH",
                          "node `Set_x` resolves to `Set` but declares type `Swarm`",
                          "steps[0].type", "Set_x")}),
      document_row("Actor with a failure marker skips the type rule",
                   fh(with_stop(R"({"id":"Actor_z","type":"Set","flowHostStepFailure":null,)"
                                R"("next":"Stop_end"})")),
                   {}),
  };
}

std::vector<Row> route_rows() {
  return {
      document_row("Branch with no cases member",
                   steps_source(with_stop(R"({"id":"Branch_a","next":"Stop_end"})")),
                   {node_error("BRANCH_CASES_REQUIRED",
                               "Branch node `Branch_a` must declare cases as an array",
                               "steps.Branch_a.cases", "Branch_a")}),
      document_row(
          "Branch with an empty case list",
          steps_source(with_stop(R"({"id":"Branch_a","cases":[],"next":"Stop_end"})")),
          {warning("BRANCH_ELSE_MISSING_WARNING", "Branch node `Branch_a` has no ELSE case",
                   "steps.Branch_a.cases", "Branch_a")}),
      document_row(
          "Branch cases route to their nodes",
          steps_source(with_stop(R"({"id":"Branch_a","next":"Stop_end",)"
                                 R"("cases":[[true,"Gone"],"x",["ELSE","Stop_end",1]]})")),
          {node_error("NODE_REFERENCE_NOT_FOUND", "node `Branch_a` references missing node `Gone`",
                      "steps.Branch_a", "Branch_a"),
           node_error("INVALID_BRANCH_CASE", "Branch node `Branch_a` case 1 must be [when, nodeId]",
                      "steps.Branch_a.cases[1]", "Branch_a"),
           node_error("INVALID_BRANCH_CASE", "Branch node `Branch_a` case 2 must be [when, nodeId]",
                      "steps.Branch_a.cases[2]", "Branch_a"),
           warning("BRANCH_ELSE_MISSING_WARNING", "Branch node `Branch_a` has no ELSE case",
                   "steps.Branch_a.cases", "Branch_a")}),
      document_row("cases of a step that is not a Branch are not routes",
                   set_source(with_stop(R"({"id":"Set_a","target":"$x","cases":[[1,"Gone"]],)"
                                        R"("next":"Stop_end"})")),
                   {}),
      document_row(
          "EXIT_BRANCH before 4.1",
          steps_source(with_stop(R"({"id":"Set_a","next":"EXIT_BRANCH"})"), "4.0"),
          {error("INVALID_CONTROL_SCOPE",
                 "node `Set_a` uses `EXIT_BRANCH` outside its legal control scope",
                 "steps.Set_a.next", "Set_a"),
           error("STEP_CONTROL_NOT_AVAILABLE_IN_VERSION",
                 "node `Set_a` uses EXIT_BRANCH before Workflow 4.1", "steps.Set_a.next", "Set_a"),
           error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                 "steps.Set_a.target", "Set_a")}),
      document_row("EXIT_BRANCH from 4.1",
                   steps_source(with_stop(R"({"id":"Set_a","next":"EXIT_BRANCH"})")),
                   {error("INVALID_CONTROL_SCOPE",
                          "node `Set_a` uses `EXIT_BRANCH` outside its legal control scope",
                          "steps.Set_a.next", "Set_a"),
                    error("SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target",
                          "steps.Set_a.target", "Set_a")}),
      document_row("empty route",
                   set_source(with_stop(R"({"id":"Set_a","target":"$x","next":""})")),
                   {node_error("NODE_REFERENCE_NOT_FOUND",
                               "node `Set_a` references missing node ``", "steps.Set_a", "Set_a")}),
      document_row(
          "Stop with successors",
          steps_source(R"([{"id":"Stop_a","next":"Gone","children":["Stop_a"]}])"),
          {error("NO_ENTRY_NODES", "workflow has zero entry nodes", "steps"),
           node_error("NODE_REFERENCE_NOT_FOUND", "node `Stop_a` references missing node `Gone`",
                      "steps.Stop_a", "Stop_a"),
           node_error("STOP_HAS_SUCCESSOR", "Stop node `Stop_a` cannot contain `children`",
                      "steps.Stop_a.children", "Stop_a"),
           node_error("STOP_HAS_SUCCESSOR", "Stop node `Stop_a` cannot contain `next`",
                      "steps.Stop_a.next", "Stop_a"),
           warning("UNREACHABLE_NODE_WARNING",
                   "node `Stop_a` is unreachable; compatibility/Legacy policy keeps this as a "
                   "warning and masks it from execution",
                   "steps.Stop_a", "Stop_a")}),
      document_row(
          "onError retry names a node outside flow-host",
          set_source(
              with_stop(R"({"id":"Set_a","target":"$x","next":"Stop_end","onError":"retry"})")),
          {node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `retry`",
                      "steps.Set_a", "Set_a")}),
      document_row(
          "onError policies under flow-host",
          steps_source(with_stop(R"({"id":"Set_a","next":"Stop_end","onError":"retry"},)"
                                 R"({"id":"Set_b","next":"Stop_end","onError":"skip"},)"
                                 R"({"id":"Set_c","next":"Stop_end","onError":"Gone"})"),
                       "4.1", "flow-host"),
          {node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_c` references missing node `Gone`",
                      "steps.Set_c", "Set_c")}),
      document_row(
          "every route field",
          set_source(with_stop(
              R"({"id":"Set_a","target":"$x","next":"A","children":["B","RETURN",7],"onError":"C",)"
              R"("onExhausted":"D","returnTo":"E","returnTarget":"F","timeout":{"on":"G"},)"
              R"("subscription":{"onClosed":"H","onFailed":["I"]}},)"
              R"({"id":"Set_b","target":"$x","next":"Stop_end","children":"x","timeout":"T"})")),
          {node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `A`",
                      "steps.Set_a", "Set_a"),
           node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `B`",
                      "steps.Set_a", "Set_a"),
           node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `C`",
                      "steps.Set_a", "Set_a"),
           node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `D`",
                      "steps.Set_a", "Set_a"),
           node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `E`",
                      "steps.Set_a", "Set_a"),
           node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `F`",
                      "steps.Set_a", "Set_a"),
           node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `G`",
                      "steps.Set_a", "Set_a"),
           node_error("NODE_REFERENCE_NOT_FOUND", "node `Set_a` references missing node `H`",
                      "steps.Set_a", "Set_a"),
           node_error("INVALID_NODE_REFERENCE",
                      "node `Set_a` field `children` must be a string node reference",
                      "steps.Set_a.children", "Set_a"),
           node_error("STEP_FIELD_NOT_AVAILABLE_IN_VERSION",
                      "node `Set_a` field `subscription` is not available in Workflow 4.1",
                      "steps.Set_a.subscription", "Set_a"),
           node_error("INVALID_NODE_REFERENCE",
                      "node `Set_a` field `subscription.onFailed` must be a string node reference",
                      "steps.Set_a.subscription.onFailed", "Set_a"),
           node_error("INVALID_NODE_REFERENCE", "node `Set_b` field `children` must be an array",
                      "steps.Set_b.children", "Set_b")}),
      document_row("no Stop node",
                   set_source(R"([{"id":"Set_a","target":"$x","next":"RETURN"},)"
                              R"({"id":"Set_b","target":"$x","next":"RETURN"}])"),
                   {kNoStop}),
  };
}

std::vector<Row> all_step_rows() {
  std::vector<Row> rows;
  for (auto part : {step_list_rows, family_rows, flow_host_family_rows, route_rows}) {
    for (Row& row : part()) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

const bool kStepRowsRegistered = register_table(all_step_rows);

TEST(ValidateSteps, StepListTable) {
  expect_rows(step_list_rows());
}

TEST(ValidateSteps, FamilyTable) {
  expect_rows(family_rows());
}

TEST(ValidateSteps, FlowHostFamilyTable) {
  expect_rows(flow_host_family_rows());
}

TEST(ValidateSteps, RouteTable) {
  expect_rows(route_rows());
}

TEST(ValidateSteps, FamiliesOfResolvedSteps) {
  const std::string steps =
      with_stop(R"({"id":"Check_a","cases":[["ELSE","Stop_end"]],"next":"Stop_end"},)"
                R"({"id":"Set_a","next":"Stop_end"},{"id":"Set_a","next":"Stop_end"},)"
                R"({"id":"Swarm_a","next":"Stop_end"},{"id":"Fork_b","next":"Stop_end"})");
  const auto analysis = analyze_wave1(workflow_source(steps_source(steps)), nullptr);
  const std::map<std::string, Wave1StepFamily> expected = {{"Check_a", Wave1StepFamily::Branch},
                                                           {"Fork_b", Wave1StepFamily::Noop},
                                                           {"Set_a", Wave1StepFamily::Set},
                                                           {"Stop_end", Wave1StepFamily::Stop}};
  EXPECT_EQ(analysis.step_families, expected);
}

TEST(FamilyFromId, PrefixBeforeTheFirstUnderscore) {
  using Kind = FamilyResolution::Kind;
  struct Case {
    std::string_view id;
    std::string_view profile;
    FamilyResolution expected;
  };
  const Case cases[] = {
      {"Check_a", "general", {Kind::Family, Wave1StepFamily::Branch, {}}},
      {"Done_x", "general", {Kind::Family, Wave1StepFamily::Stop, {}}},
      {"ChildRun_x", "general", {Kind::Family, Wave1StepFamily::Subflow, {}}},
      {"Set_x_y", "general", {Kind::Family, Wave1StepFamily::Set, {}}},
      {"Swarm_a", "general", {Kind::Unsupported, Wave1StepFamily::Set, "Swarm"}},
      {"Set_", "general", {}},
      {"_Set", "general", {}},
      {"Set", "general", {}},
      {"End_1", "flow-host", {Kind::Family, Wave1StepFamily::Host, {}}},
      {"End_1", "general", {}},
      {"Component_ClearExisting", "flow-host", {Kind::Family, Wave1StepFamily::Host, {}}},
      {"Component_ClearExisting", "general", {Kind::Family, Wave1StepFamily::Component, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::string(c.profile));
    EXPECT_EQ(family_from_id(c.id, c.profile), c.expected);
  }
}

TEST(Wave1StepFamily, NamesInOrder) {
  EXPECT_EQ(as_str(Wave1StepFamily::Set), "Set");
  EXPECT_EQ(as_str(Wave1StepFamily::Api), "API");
  EXPECT_EQ(as_str(Wave1StepFamily::Llm), "LLM");
  EXPECT_EQ(as_str(Wave1StepFamily::Host), "Host");
  EXPECT_EQ(step_field_specs().size(), 40u);
}

}  // namespace
}  // namespace workflow_engine::validation
