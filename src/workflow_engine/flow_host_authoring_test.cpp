#include "workflow_engine/flow_host_authoring.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/scripted_expression_port.hpp"
#include "workflow_engine/validation/check_table_test.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::flow_host_authoring {
namespace {

using nlohmann::json;
using Notes = std::vector<std::string>;

json read(std::string_view text) {
  auto value = workflow_protocol::codec::read_text<json>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json();
}

// Sources the node-split evaluator may not run, each with the text the literal analysis gives.
orrery_testing::ScriptedExpressionPort port() {
  orrery_testing::ScriptedExpressionPort p;
  const js_scope_contract::JsScopeError forbidden{
      js_scope_contract::JsScopeError::Kind::ForbiddenCapability, 0, "x"};
  using Outcome = expression_port::NodeLiteralSource::Outcome;
  for (std::string_view source : {"a", "b", "c", "f('\\\\d')"}) {
    p.fail_js_scope(std::string(source), forbidden);
    p.node_literal(std::string(source), {Outcome::Rewritten, "R[" + std::string(source) + "]"});
  }
  p.node_literal("kept", {Outcome::Rewritten, "never"});  // admissible: never asked
  p.fail_js_scope("u", forbidden);
  p.node_literal("u", {Outcome::Unanalysable, ""});
  for (std::string_view source :
       {"\"one\ntwo\"", "'one\rtwo'", "\"a\\\nb\"", "\"a'\nb\"", "'a\"\nb'"}) {
    p.fail_js_scope(std::string(source), forbidden);
  }
  return p;
}

struct StepCase {
  std::string name;
  std::string step;      // one step, rewritten alone
  std::string expected;  // the step afterwards
  Notes notes;
  std::optional<std::string> actor_host = std::nullopt;
};

void expect_step_cases(const std::vector<StepCase>& cases) {
  const auto p = port();
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    json document = read(R"({"registry":{},"steps":[)" + c.step + "]}");
    const Notes notes = canonicalize_flow_host_document_for_actor_host(document, c.actor_host, p);
    EXPECT_EQ(document["steps"][0], read(c.expected));
    EXPECT_EQ(notes, c.notes);
  }
}

TEST(FlowHostCanonicalization, DocumentLevel) {
  const auto p = port();
  struct Case {
    std::string document;
    std::string expected;
    Notes notes;
  };
  const std::string registry_note = "registry absent → {} (Node runs with an empty Registry)";
  const Case cases[] = {
      {R"({"registry":null})", R"({"registry":{}})", {registry_note}},
      {R"({})", R"({"registry":{}})", {registry_note}},
      {R"({"registry":"x","steps":[]})", R"({"registry":"x","steps":[]})", {}},
      {R"({"registry":{},"steps":{"id":"Set_a"}})", R"({"registry":{},"steps":{"id":"Set_a"}})",
       {}},
      {R"({"registry":{},"steps":[{"id":7},{},5,{"id":"Stop_end"}]})",
       R"({"registry":{},"steps":[{"id":7},{},5,{"id":"Stop_end"}]})", {}},
      {R"({"steps":[{"id":"ReadFile_1"},{"id":"Set_a","value":1,"next":"STOP"}]})",
       R"({"registry":{},"steps":[{"id":"ReadFile_1","next":"RETURN"},)"
       R"({"id":"Set_a","value":1,"next":"RETURN"}]})",
       {registry_note, "ReadFile_1: next absent → RETURN (chain end)",
        "Set_a: next STOP → RETURN (chain end)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    json document = read(c.document);
    EXPECT_EQ(canonicalize_flow_host_document_for_actor_host(document, std::nullopt, p), c.notes);
    EXPECT_EQ(document, read(c.expected));
  }
}

TEST(FlowHostCanonicalization, ChainEnds) {
  expect_step_cases({
      {"next false", R"({"id":"Noop_a","next":false})", R"({"id":"Noop_a","next":"RETURN"})",
       {"Noop_a: next false → RETURN (chain end)"}},
      {"next zero", R"({"id":"Noop_a","next":0.0})", R"({"id":"Noop_a","next":"RETURN"})",
       {"Noop_a: next 0 → RETURN (chain end)"}},
      {"next empty", R"({"id":"Noop_a","next":""})", R"({"id":"Noop_a","next":"RETURN"})",
       {"Noop_a: next empty → RETURN (chain end)"}},
      {"next null", R"({"id":"Noop_a","next":null})", R"({"id":"Noop_a","next":"RETURN"})",
       {"Noop_a: next absent → RETURN (chain end)"}},
      {"next true stays", R"({"id":"Noop_a","next":true})", R"({"id":"Noop_a","next":true})", {}},
      {"a Stop keeps its missing next", R"({"id":"Stop_end"})", R"({"id":"Stop_end"})", {}},
      {"a typed Stop too", R"({"id":"Foo_x","type":"Stop"})", R"({"id":"Foo_x","type":"Stop"})",
       {}},
  });
}

TEST(FlowHostCanonicalization, BranchRewrites) {
  const std::string cases_note = "Branch_b: cases → [[when, nodeId]] form";
  expect_step_cases({
      {"condition form",
       R"({"id":"Check_c","condition":"=x > 1","if_true":"STOP","if_false":"B",)"
       R"("branches":[],"default":"D","next":"N"})",
       R"({"id":"Check_c","cases":[["=x > 1","RETURN"],["ELSE","B"]],"next":"N"})",
       {"Check_c: condition/if_true/if_false → cases"}},
      {"condition form without an else",
       R"({"id":"Branch_b","condition":"=p","if_true":"T","if_false":"BREAK","next":"N"})",
       R"({"id":"Branch_b","cases":[["=p","T"]],"next":"N"})",
       {"Branch_b: condition/if_true/if_false → cases"}},
      {"a condition that is not a string",
       R"({"id":"Branch_b","condition":5,"if_true":"T","next":"N"})",
       R"({"id":"Branch_b","condition":5,"if_true":"T","next":"N"})", {}},
      {"an if_true that is a number",
       R"({"id":"Branch_b","condition":"=p","if_true":1,"next":"N"})",
       R"({"id":"Branch_b","condition":"=p","if_true":1,"next":"N"})", {}},
      {"default becomes the first ELSE and cuts the rest",
       R"({"id":"Branch_b","cases":[["a","X"],["default","Y"],["b","Z"]],"next":"N"})",
       R"({"id":"Branch_b","cases":[["a","X"],["ELSE","Y"]],"next":"N"})", {cases_note}},
      {"an object without case keys, in key order",
       R"({"id":"Branch_b","cases":{"ok":"A","bad":"B"},"next":"N"})",
       R"({"id":"Branch_b","cases":[["bad","B"],["ok","A"]],"next":"N"})", {cases_note}},
      {"a when of true abandons the list", R"({"id":"Branch_b","cases":[[true,"A"]],"next":"N"})",
       R"({"id":"Branch_b","cases":[[true,"A"]],"next":"N"})", {}},
      {"a target of 3 abandons the list", R"({"id":"Branch_b","cases":[["a",3]],"next":"N"})",
       R"({"id":"Branch_b","cases":[["a",3]],"next":"N"})", {}},
      {"an existing ELSE drops the default",
       R"({"id":"Branch_b","cases":[["a","X"],["ELSE","Y"]],"default":"Z","next":"N"})",
       R"({"id":"Branch_b","cases":[["a","X"],["ELSE","Y"]],"next":"N"})",
       {"Branch_b: default dropped (an ELSE case already exists)"}},
      {"a default object becomes the ELSE",
       R"({"id":"Branch_b","cases":[["a","X"]],"default":{"next":"Y"},"next":"N"})",
       R"({"id":"Branch_b","cases":[["a","X"],["ELSE","Y"]],"next":"N"})", {cases_note}},
      {"a terminal default is not appended",
       R"({"id":"Branch_b","cases":[["a","X"]],"default":"RETURN","next":"N"})",
       R"({"id":"Branch_b","cases":[["a","X"]],"next":"N"})",
       {"Branch_b: default dropped (an ELSE case already exists)"}},
      {"a list already in form stays", R"({"id":"Branch_b","cases":[["a","X"]],"next":"N"})",
       R"({"id":"Branch_b","cases":[["a","X"]],"next":"N"})", {}},
      {"branches as case objects, falsy pairs dropped",
       R"({"id":"Branch_b","branches":[{"when":"=p","then":{"step":"S"}},{"condition":0,"next":"X"},)"
       R"({"when":"","next":"Y"},{"when":"=q","next":null,"target":"T"},["=r",""],"junk",["only"]],)"
       R"("next":"N"})",
       R"({"id":"Branch_b","cases":[["=p","S"],["=q","T"]],"next":"N"})", {cases_note}},
      {"a single case object as cases",
       R"({"id":"Branch_b","cases":{"condition":"=p","next":"S"},"next":"N"})",
       R"({"id":"Branch_b","cases":[["=p","S"]],"next":"N"})", {cases_note}},
      {"cases null falls back to branches",
       R"({"id":"Branch_b","cases":null,"branches":[["a","X","extra"]],"next":"N"})",
       R"({"id":"Branch_b","cases":[["a","X"]],"next":"N"})", {cases_note}},
      {"a target object whose first target is not a string abandons",
       R"({"id":"Branch_b","cases":[["a",{"next":5,"step":"S"}]],"next":"N"})",
       R"({"id":"Branch_b","cases":[["a",{"next":5,"step":"S"}]],"next":"N"})", {}},
      {"a host step id has no branch type",
       R"({"id":"ReadFile_1","type":"Branch","cases":{"a":"X"},"next":"N"})",
       R"({"id":"ReadFile_1","type":"Branch","cases":{"a":"X"},"next":"N"})", {}},
  });
}

TEST(FlowHostCanonicalization, PauseLoopAndIteration) {
  const std::string dropped = "Pause_p: timeout without a positive sec dropped (no expiry in Node)";
  expect_step_cases({
      {"sec zero, seconds positive", R"({"id":"Pause_p","timeout":{"sec":0,"seconds":30},"next":"N"})",
       R"({"id":"Pause_p","timeout":{"sec":0,"seconds":30},"next":"N"})", {}},
      {"sec negative", R"({"id":"Pause_p","timeout":{"sec":-5,"seconds":30},"next":"N"})",
       R"({"id":"Pause_p","next":"N"})", {dropped}},
      {"sec an expression", R"({"id":"Pause_p","timeout":{"sec":"=t"},"next":"N"})",
       R"({"id":"Pause_p","timeout":{"sec":"=t"},"next":"N"})", {}},
      {"timeout not an object", R"({"id":"Pause_p","timeout":null,"next":"N"})",
       R"({"id":"Pause_p","next":"N"})", {dropped}},
      {"timeout empty", R"({"id":"Pause_p","timeout":{},"next":"N"})",
       R"({"id":"Pause_p","next":"N"})", {dropped}},
      {"typed Pause", R"({"id":"Foo_p","type":"Pause","timeout":{"sec":2.5},"next":"N"})",
       R"({"id":"Foo_p","type":"Pause","timeout":{"sec":2.5},"next":"N"})", {}},
      {"Loop mode Concurrent", R"({"id":"Loop_l","mode":"Concurrent","next":"N"})",
       R"({"id":"Loop_l","mode":"parallel","next":"N"})",
       {"Loop_l: Loop mode \"Concurrent\" → parallel"}},
      {"Loop mode serial", R"({"id":"Loop_l","mode":"serial","next":"N"})",
       R"({"id":"Loop_l","mode":"serial","next":"N"})", {}},
      {"Loop mode not ASCII", R"({"id":"Loop_l","mode":"Sérial","next":"N"})",
       R"({"id":"Loop_l","mode":"Sérial","next":"N"})", {}},
      {"Loop mode null", R"({"id":"Loop_l","mode":null,"next":"N"})",
       R"({"id":"Loop_l","mode":"serial","next":"N"})", {"Loop_l: Loop mode null → serial"}},
      {"Loop mode SEQ", R"({"id":"Loop_l","mode":"SEQ","next":"N"})",
       R"({"id":"Loop_l","mode":"serial","next":"N"})", {"Loop_l: Loop mode \"SEQ\" → serial"}},
      {"Loop mode other text", R"({"id":"Loop_l","mode":"fast","next":"N"})",
       R"({"id":"Loop_l","mode":"fast","next":"N"})", {}},
      {"Iteration without a condition",
       R"({"id":"Foo_i","type":"Iteration","while":null,"next":"N"})",
       R"({"id":"Foo_i","type":"Iteration","while":"=true","flowHostImplicitWhile":true,"next":"N"})",
       {"Foo_i: Iteration without source/while/until → while \"=true\""}},
      {"Iteration whose while is its loop condition",
       R"({"id":"Foo_i","type":"Iteration","while":"=x","until":null,"next":"N"})",
       R"({"id":"Foo_i","type":"Iteration","while":"=x","until":null,)"
       R"("flowHostImplicitWhile":true,"next":"N"})",
       {"Foo_i: Iteration while is the Loop condition, not a declared exit"}},
      {"Iteration with a source",
       R"({"id":"Foo_i","type":"Iteration","while":"=x","source":"=s","next":"N"})",
       R"({"id":"Foo_i","type":"Iteration","while":"=x","source":"=s","next":"N"})", {}},
      {"Iteration with a blank while",
       R"({"id":"Foo_i","type":"Iteration","while":" ","next":"N"})",
       R"({"id":"Foo_i","type":"Iteration","while":" ","next":"N"})", {}},
  });
}

TEST(FlowHostCanonicalization, OutputsSetAndLlm) {
  const auto readonly = [](std::string target, std::string parameter) {
    const std::string message = "Cannot set read-only parameter: " + parameter;
    return StepCase{"Set target " + target,
                    R"({"id":"Set_s","target":")" + target + R"(","value":1,"next":"N"})",
                    R"({"id":"Set_s","target":")" + target + R"(","value":1,"next":"N",)"
                    R"("flowHostStepFailure":")" + message + R"("})",
                    {"Set_s: Set target `" + target + "` fails in Node: " + message}};
  };
  std::vector<StepCase> cases = {
      {"out shorthand", R"({"id":"Noop_a","out":"_total","next":"N"})",
       R"({"id":"Noop_a","out":{"_total":"=_result"},"next":"N"})",
       {R"(Noop_a: out "_total" → {"_total": "=_result"})"}},
      {"out with a leading space", R"({"id":"Noop_a","out":" _total","next":"N"})",
       R"({"id":"Noop_a","out":" _total","next":"N"})", {}},
      {"out plain", R"({"id":"Noop_a","out":"total","next":"N"})",
       R"({"id":"Noop_a","out":"total","next":"N"})", {}},
      {"Set without value or target", R"({"id":"Set_s","value":"","target":null,"assignments":[1],"next":"N"})",
       R"({"id":"Set_s","type":"Noop","next":"N"})",
       {"Set_s: Set without a value or target → Noop (Node's executeSetStep writes nothing)"}},
      {"the same Set with out", R"({"id":"Set_s","value":"","target":null,"out":{},"next":"N"})",
       R"({"id":"Set_s","value":"","target":null,"out":{},"next":"N"})", {}},
      readonly("count", "count"),
      readonly("1a.b", "1a"),
      readonly("a-b.c", "a-b"),
      readonly(" count ", "count"),
      readonly("..1x", "1x"),
  };
  for (std::string_view target : {"state.count", "$count", "_tmp.x", "list[0]", "f(x)", " "}) {
    const std::string step =
        R"({"id":"Set_s","target":")" + std::string(target) + R"(","value":1,"next":"N"})";
    cases.push_back({"Set target " + std::string(target), step, step, {}});
  }
  const std::string format_note =
      "LLM_l: output_config {type: json_object} → {format: {type: json_object}}";
  cases.push_back({"LLM output_config", R"({"id":"LLM_l","in":{"output_config":{"type":"json_object"}},"next":"N"})",
                   R"({"id":"LLM_l","in":{"output_config":{"format":{"type":"json_object"}}},"next":"N"})",
                   {format_note}});
  cases.push_back({"LLM input member when in is not an object",
                   R"({"id":"LLM_l","in":5,"input":{"output_config":{"type":"text","x":1}},"next":"N"})",
                   R"({"id":"LLM_l","in":5,"input":{"output_config":{"format":{"type":"text"},"x":1}},"next":"N"})",
                   {"LLM_l: output_config {type: text} → {format: {type: text}}"}});
  for (std::string_view config : {R"({"type":"json_schema"})", R"({"type":"text","format":1})"}) {
    const std::string step = R"({"id":"LLM_l","in":{"output_config":)" + std::string(config) +
                             R"(},"next":"N"})";
    cases.push_back({"LLM output_config " + std::string(config), step, step, {}});
  }
  expect_step_cases(cases);
}

TEST(FlowHostCanonicalization, FailureMarkers) {
  const auto write = [](std::string target_member, std::string type) {
    const std::string message = "Write target must be string, got " + type;
    return StepCase{"Write target " + type,
                    R"({"id":"Write_w",)" + target_member + R"("next":"N"})",
                    R"({"id":"Write_w",)" + target_member + R"("next":"N","flowHostStepFailure":")" +
                        message + R"("})",
                    {"Write_w: Write fails in Node: " + message}};
  };
  const std::string missing = "Actor step Actor_1 is missing workflow_path";
  expect_step_cases({
      write(R"("target":3,)", "number"),
      write("", "undefined"),
      write(R"("target":null,)", "object"),
      write(R"("target":[],)", "object"),
      write(R"("target":false,)", "boolean"),
      {"Write with a string target", R"({"id":"Write_w","target":"","next":"N"})",
       R"({"id":"Write_w","target":"","next":"N"})", {}},
      {"Actor on an app channel", R"({"id":"Actor_1","actorId":"appchannel:main","next":"N"})",
       R"({"id":"Actor_1","actorId":"appchannel:main","next":"N"})", {}},
      {"Actor without a workflow", R"({"id":"Actor_1","actorId":"bot","next":"N"})",
       R"({"id":"Actor_1","actorId":"bot","next":"N","flowHostStepFailure":")" + missing + R"("})",
       {"Actor_1: Actor fails in Node: " + missing}},
      {"Actor with no actor and a falsy path", R"({"id":"Actor_1","actorId":0,"path":"","next":"N"})",
       R"({"id":"Actor_1","actorId":0,"path":"","next":"N","flowHostStepFailure":")" + missing +
           R"("})",
       {"Actor_1: Actor fails in Node: " + missing}},
      {"Actor with a workflow", R"({"id":"Actor_1","actor":"bot","workflowPath":"w","next":"N"})",
       R"({"id":"Actor_1","actor":"bot","workflowPath":"w","next":"N"})", {}},
      {"Actor whose actor is an object", R"({"id":"Actor_1","actorId":{"a":1},"next":"N"})",
       R"({"id":"Actor_1","actorId":{"a":1},"next":"N"})", {}},
      {"Actor under the brc host", R"({"id":"Actor_1","actorId":"bot","next":"N"})",
       R"({"id":"Actor_1","actorId":"bot","next":"N"})", {}, "brc"},
  });
}

TEST(FlowHostCanonicalization, ExpressionLiteralsAndLineBreaks) {
  const std::string line_note =
      "Set_s: string literal with raw line breaks → escaped (Node's evaluate returns the raw text)";
  expect_step_cases({
      {"an admissible value stays", R"({"id":"Set_s","value":"=kept","target":"$x","next":"N"})",
       R"({"id":"Set_s","value":"=kept","target":"$x","next":"N"})", {}},
      {"an escaped literal is never touched", R"({"id":"Set_s","value":"==a","target":"$x","next":"N"})",
       R"({"id":"Set_s","value":"==a","target":"$x","next":"N"})", {}},
      {"a source that cannot be analysed stays", R"({"id":"Set_s","value":"=u","target":"$x","next":"N"})",
       R"({"id":"Set_s","value":"=u","target":"$x","next":"N"})", {}},
      {"value and a tree rewritten",
       R"({"id":"Set_s","value":"=a","target":"$x","in":{"k":["=b",{"z":"=c"}],"l":"b"},"next":"N"})",
       R"({"id":"Set_s","value":"=R[a]","target":"$x","in":{"k":["=R[b]",{"z":"=R[c]"}],"l":"b"},"next":"N"})",
       {"Set_s: 3 expression(s) keep Node's raw string literal text"}},
      {"only the conditions of cases, never ELSE or targets",
       R"({"id":"Branch_b","cases":[["=a","=b"],["ELSE","=c"]],"next":"N"})",
       R"({"id":"Branch_b","cases":[["=R[a]","=b"],["ELSE","=c"]],"next":"N"})",
       {"Branch_b: 1 expression(s) keep Node's raw string literal text"}},
      {"raw line feed in a double-quoted literal",
       R"({"id":"Set_s","value":"=\"one\ntwo\"","target":"$x","next":"N"})",
       R"({"id":"Set_s","value":"=\"one\\ntwo\"","target":"$x","next":"N"})", {line_note}},
      {"raw carriage return in a single-quoted literal",
       R"({"id":"Set_s","value":"='one\rtwo'","target":"$x","next":"N"})",
       R"({"id":"Set_s","value":"='one\\rtwo'","target":"$x","next":"N"})", {line_note}},
      {"a backslash keeps the literal", R"({"id":"Set_s","value":"=\"a\\\nb\"","target":"$x","next":"N"})",
       R"({"id":"Set_s","value":"=\"a\\\nb\"","target":"$x","next":"N"})", {}},
      {"the other quote is fine", R"({"id":"Set_s","value":"=\"a'\nb\"","target":"$x","next":"N"})",
       R"({"id":"Set_s","value":"=\"a'\\nb\"","target":"$x","next":"N"})", {line_note}},
      {"an admissible literal stays", R"({"id":"Set_s","value":"=\"x\ny\"","target":"$x","next":"N"})",
       R"({"id":"Set_s","value":"=\"x\ny\"","target":"$x","next":"N"})", {}},
  });
}

TEST(FlowHostCanonicalization, StepTypeAndTargets) {
  EXPECT_EQ(node_step_type("ReadFile_1", read(R"({"type":"Set"})")), std::nullopt);
  EXPECT_EQ(node_step_type("Foo_x", read(R"({"type":"Iteration"})")), "Iteration");
  EXPECT_EQ(node_step_type("Foo_x", read(R"({"type":"Tool"})")), "Foo");
  EXPECT_EQ(node_step_type("Plain", read(R"({"type":5})")), "Plain");
  EXPECT_TRUE(is_case_object(read(R"({"target":null})")));
  EXPECT_FALSE(is_case_object(read(R"({"other":1})")));
  EXPECT_EQ(normalize_target(read(R"("S")")), "S");
  EXPECT_EQ(normalize_target(read(R"({"next":null,"then":"T","target":"U"})")), "T");
  EXPECT_EQ(normalize_target(read(R"({"step":1,"then":"T"})")), std::nullopt);
  EXPECT_EQ(normalize_target(read("[]")), std::nullopt);
  EXPECT_EQ(normalize_target(read("{}")), std::nullopt);
}

// The checker judges the rewritten document: a flow-host chain may end without `next` and run
// without a registry, where the same document under "general" is refused.
std::vector<validation::check_table::Row> checker_rows() {
  using validation::check_table::document_row;
  using validation::check_table::error;
  const std::string body =
      R"~("steps":[{"id":"Set_a","target":"$x","value":1},{"id":"Stop_end"}]})~";
  const std::string flow_host =
      R"({"version":"3.10","name":"n","profile":"flow-host",)" + body;
  const std::string general = R"({"version":"4.1","name":"n",)" + body;
  return {
      document_row("flow-host chain end and registry", {flow_host, "3.10"}, {}),
      document_row("the same under general", {general}, {error("REGISTRY_REQUIRED", "registry must be present and must be an object", "registry"),
error("NEXT_REQUIRED", "non-Stop node `Set_a` must declare an explicit next route", "steps.Set_a.next", "Set_a"),
error("VARIABLE_NOT_REGISTERED", "node `Set_a` writes undeclared variable `$x`", "steps.Set_a.target", "Set_a")}),
  };
}

const bool kCheckerRowsRegistered = validation::check_table::register_table(checker_rows);

TEST(FlowHostCanonicalization, TheCheckerSeesTheRewrittenDocument) {
  validation::check_table::expect_rows(checker_rows());
}

}  // namespace
}  // namespace workflow_engine::flow_host_authoring
