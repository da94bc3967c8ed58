#include "workflow_engine/validation/flow_host_steps.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"
#include "workflow_engine/validation/steps.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
using Finding = workflow_protocol::model::WorkflowDiagnostic;
using nlohmann::json;
using orrery_testing::ScriptedExpressionPort;
using JsKind = js_scope_contract::JsScopeError::Kind;

constexpr std::string_view kRegistry =
    R"~({"params":["p(OBJECT)","n(NUMBER)"],"vars":["$x(NUMBER)"]})~";

// A flow-host document of `steps` (a Stop is added).
Source flow_host(std::string_view steps, std::string_view profile = "flow-host") {
  return Source{steps_document("[" + std::string(steps) + R"(,{"id":"Stop_end"}])", kRegistry),
                "4.1", std::string(profile)};
}

Finding node_finding(std::string code,
                     std::string message,
                     std::string id,
                     std::string field = "") {
  std::string path = "steps." + id + (field.empty() ? "" : "." + field);
  return error(std::move(code), std::move(message), std::move(path), std::move(id));
}

Finding throws(std::string id, std::string field) {
  return node_finding("FLOW_HOST_EXPRESSION_THROW_NOT_PORTED",
                      "node `" + id + "` has a `" + field +
                          "` expression that can throw; a throw there is not ported (the run "
                          "would end where Node fails the step)",
                      id, field);
}

Finding in_place(std::string writer, std::string root) {
  return node_finding("FLOW_HOST_EXPRESSION_SHARED_WRITE",
                      "node `" + writer + "` writes into `" + root + "` in place; `" + root +
                          "` may hold an object another name shares outside the run's alias "
                          "groups, or is written while another branch runs, which Node changes "
                          "too (not ported)",
                      writer);
}

Finding value_write(std::string id, std::string write, bool parameter) {
  const std::string reason =
      parameter ? "it can reach a parameter's object, which Node changes too and the Engine does "
                  "not keep"
                : "it runs while another branch runs; Node keeps both branches' writes in one "
                  "live object, the native join one branch's copy";
  return node_finding("FLOW_HOST_EXPRESSION_SHARED_WRITE",
                      "node `" + id +
                          "` has an expression that can change a value it did not "
                          "create (" +
                          write + "); " + reason + " (not ported)",
                      id);
}

// A fork (two children) whose first child writes $a.x, after a step that reads $a.
std::string fork_after(std::string_view before) {
  return std::string(before) + R"({"id":"Noop_f","children":["Set_w","Set_v"],"next":"Stop_end"},)"
                               R"({"id":"Set_w","target":"$a.x","value":1,"next":"Stop_end"},)"
                               R"({"id":"Set_v","target":"$c","value":2,"next":"Stop_end"})";
}

// The fake that accepts every expression (what the rows do not script).
const auto kAccepting = [](ScriptedExpressionPort&) {};

std::vector<Row> rows() {
  return {
      // Rule 1: calls in `while` and `if`.
      document_row(
          "a comparison passes, a method call throws, a call in quotes passes",
          flow_host(
              R"~({"id":"Set_a","target":"$x","value":1,"if":"=i < 3","next":"Set_b"},)~"
              R"~({"id":"Set_b","target":"$x","value":1,"if":"=list.includes(x)","next":"Set_c"},)~"
              R"~({"id":"Set_c","target":"$x","value":1,"if":"=s == 'f(x)' || `a(`","next":"Set_d"},)~"
              R"~({"id":"Set_d","target":"$x","value":1,"if":"==f()","next":"Stop_end"})~"),
          {throws("Set_b", "if")}, kAccepting),
      document_row(
          "a call after a call or an index; grouping parentheses pass",
          flow_host(
              R"~({"id":"Set_a","target":"$x","value":1,"if":"=f()(1)","next":"Set_b"},)~"
              R"~({"id":"Set_b","target":"$x","value":1,"if":"=(a) + [1] (2)","next":"Stop_end"})~"),
          {throws("Set_a", "if"), throws("Set_b", "if")}, kAccepting),
      // Rule 2: expressions inside `out` file keys.
      document_row(
          "out keys: refused write, Node semantics, and a source for the expression checks",
          flow_host(
              R"~({"id":"Set_o","target":"$x","value":1,"out":{)~"
              R"~("/a/{SYSVAR.push(1)}.txt":"$x","/b/{raw}":"$x","/c/{odd}":"$x","/d/{fine}":"$x","plain":"$x"},)~"
              R"~("next":"Stop_end"})~"),
          {node_finding("FLOW_HOST_EXPRESSION_SHARED_WRITE",
                        "node `Set_o` has an expression that can change a value it did not create "
                        "(push); Node changes the live variable, the native evaluators a copy (not "
                        "ported)",
                        "Set_o", "out./a/{SYSVAR.push(1)}.txt"),
           node_finding(
               "FLOW_HOST_EXPRESSION_NODE_SEMANTICS",
               "node `Set_o` has an `out` file key expression Node's evaluator reads "
               "otherwise (a raw string literal, or JavaScript it reads as a variable path)",
               "Set_o", "out./b/{raw}"),
           node_finding("INVALID_EXPRESSION",
                        "node `Set_o` has an invalid expression: workflow-minimal syntax error at "
                        "byte 0: bad",
                        "Set_o", "out./c/{odd}")},
          [](ScriptedExpressionPort& port) {
            port.shared_write_for("SYSVAR.push(1)", "push");
            port.fail_js_scope("raw", {JsKind::ForbiddenCapability, 0, "raw"});
            port.node_literal("raw", {expression_port::NodeLiteralSource::Outcome::Rewritten, "r"});
            port.fail_js_scope("odd", {JsKind::ForbiddenCapability, 0, "odd"});
            port.minimal("odd", false);
            port.fail_evaluation("odd", expression::ExpressionError::syntax(0, "bad"));
          }),
      // Rule 3: in-place writes into roots.
      document_row(
          "a $ root nothing else mentions is not reported",
          flow_host(R"~({"id":"Set_a","target":"$order.total","value":1,"next":"Stop_end"})~"), {},
          kAccepting),
      document_row(
          "an underscore root is always reported, naming its first writer",
          flow_host(
              R"~({"id":"Set_b","target":"_tmp.count","value":1,"next":"Set_c"},)~"
              R"~({"id":"Set_c","target":"$y","value":1,"out":{"_tmp[0]":"$x"},"next":"Stop_end"})~"),
          {in_place("Set_b", "_tmp"),
           node_finding("INVALID_VARIABLE_TARGET",
                        "node `Set_b` target `_tmp.count` is not a `$` Value Slot path", "Set_b",
                        "target")},
          kAccepting),
      document_row(
          "a reader before a fork whose branch writes $a.x",
          flow_host(fork_after(R"~({"id":"Set_r","target":"$b","value":"=$a","next":"Noop_f"},)~")),
          {in_place("Set_w", "$a")},
          [](ScriptedExpressionPort& port) { port.deep_fresh("$a", 0); }),
      document_row(
          "a deeply fresh read gives no reason",
          flow_host(fork_after(R"~({"id":"Set_r","target":"$b","value":"=$a","next":"Noop_f"},)~")),
          {}, kAccepting),
      document_row("a rebinding step between the reader and the fork stops the walk",
                   flow_host(fork_after(
                       R"~({"id":"Set_r","target":"$b","value":"=$a","next":"Set_k"},)~"
                       R"~({"id":"Set_k","target":"$a","value":{"n":1},"next":"Noop_f"},)~")),
                   {}, [](ScriptedExpressionPort& port) { port.deep_fresh("$a", 0); }),
      document_row("a rebinding with a value of freshness 1 is a reason of its own in a split root",
                   flow_host(R"~({"id":"Set_k","target":"$a","value":["=q"],"next":"Noop_f"},)~"
                             R"~({"id":"Noop_f","children":["Set_w","Set_v"],"next":"Stop_end"},)~"
                             R"~({"id":"Set_v","target":"$c","value":2,"next":"Stop_end"},)~"
                             R"~({"id":"Set_w","target":"$a.x.y","value":1,"next":"Stop_end"})~"),
                   {in_place("Set_w", "$a")},
                   [](ScriptedExpressionPort& port) { port.fresh("q", 0); }),
      document_row("the same rebinding with a fully fresh value gives no reason",
                   flow_host(R"~({"id":"Set_k","target":"$a","value":["=q"],"next":"Noop_f"},)~"
                             R"~({"id":"Noop_f","children":["Set_w","Set_v"],"next":"Stop_end"},)~"
                             R"~({"id":"Set_v","target":"$c","value":2,"next":"Stop_end"},)~"
                             R"~({"id":"Set_w","target":"$a.x.y","value":1,"next":"Stop_end"})~"),
                   {}, kAccepting),
      document_row("an unsplit Set reading a parameter into a root it writes shallowly",
                   flow_host(R"~({"id":"Set_k","target":"$a","value":"=p","next":"Set_w"},)~"
                             R"~({"id":"Set_w","target":"$a.x","value":1,"next":"Stop_end"})~"),
                   {in_place("Set_w", "$a")},
                   [](ScriptedExpressionPort& port) { port.fresh("p", 0); }),
      document_row("the same without a parameter, SYSVAR or _error gives no reason",
                   flow_host(R"~({"id":"Set_k","target":"$a","value":"=q","next":"Set_w"},)~"
                             R"~({"id":"Set_w","target":"$a.x","value":1,"next":"Stop_end"})~"),
                   {}, [](ScriptedExpressionPort& port) { port.fresh("q", 0); }),
      document_row(
          "an out key equal to a split root",
          flow_host(fork_after(
              R"~({"id":"Set_r","target":"$b","value":1,"out":{" $a":"x"},"next":"Noop_f"},)~")),
          {in_place("Set_w", "$a")}, kAccepting),
      document_row(
          "a field whose name holds `target` naming a split root",
          flow_host(fork_after(
              R"~({"id":"Set_s","target":"$b","value":1,"resultTarget":" $a","next":"Noop_f"},)~")),
          {in_place("Set_w", "$a")}, kAccepting),
      document_row(
          "the same field under another name is no reason",
          flow_host(fork_after(
              R"~({"id":"Set_s","target":"$b","value":1,"result":" $a","next":"Noop_f"},)~")),
          {}, kAccepting),
      // Rule 4: expressions that change a value they did not create.
      document_row(
          "a write through a parameter outside the split region",
          flow_host(R"~({"id":"Set_p","target":"$x","value":"=p.items.push(1)","next":"Set_q"},)~"
                    R"~({"id":"Set_q","target":"$x","value":"=q.push(1)","next":"Stop_end"})~"),
          {value_write("Set_p", "push", true)},
          [](ScriptedExpressionPort& port) {
            port.shared_write_for("p.items.push(1)", "push");
            port.shared_write_for("q.push(1)", "push");
          }),
      document_row(
          "inside a fork any write decides, with the branch reason",
          flow_host(
              R"~({"id":"Noop_f","children":["Set_q","Set_v"],"next":"Stop_end"},)~"
              R"~({"id":"Set_q","target":"$x","value":1,"out":{"/o/{q.push(1)}":"$x"},"next":"Stop_end"},)~"
              R"~({"id":"Set_v","target":"$x","value":"=p.pop()","next":"Stop_end"})~"),
          {value_write("Set_q", "q-push", false), value_write("Set_v", "pop", true)},
          [](ScriptedExpressionPort& port) {
            port.shared_write_for("q.push(1)", "q-push");
            port.shared_write_for("p.pop()", "pop");
          }),
      // Rule 5: top-level locals.
      document_row(
          "a top-level local; the same inside a Loop body; other targets",
          flow_host(R"~({"id":"Set_t","target":"_total","value":1,"next":"Loop_l"},)~"
                    R"~({"id":"Loop_l","source":"$x","children":["Set_i"],"next":"Stop_end"},)~"
                    R"~({"id":"Set_i","target":"_count","value":1,"next":"Stop_end"})~"),
          {node_finding("INVALID_VARIABLE_TARGET",
                        "node `Set_t` target `_total` is a local outside a Loop or Fork "
                        "body; the run keeps no top-level locals between steps",
                        "Set_t", "target")},
          kAccepting),
      document_row(
          "outside flow-host no rule runs",
          flow_host(
              R"~({"id":"Set_b","target":"$x","value":1,"if":"=list.includes(x)","next":"Stop_end"})~",
              "general"),
          {}, kAccepting),
  };
}

const bool kRegistered = register_table(rows);

// The per-step rules called directly: `while` before `if`, each reported on its own, and the
// node-split entries the `out` keys add to the language set.
TEST(FlowHostSteps, WhileIfAndTheNodeSplitSet) {
  ScriptedExpressionPort port;
  port.fail_js_scope("bad", {JsKind::ForbiddenCapability, 0, "bad"});
  std::set<std::string> languages;
  Diagnostics diagnostics;
  const json step = read_json(
      R"~({"while":"=items.some(f)","if":"=a(1)","out":{"/x/{name}-{bad}.txt":"v","/y/{two}":"w","{z}":"u"}})~");
  check_flow_host_step(ExpressionScope{"Set_s", "flow-host", languages, diagnostics, port}, step);
  Findings got;
  for (const InternalDiagnostic& d : diagnostics) {
    got.push_back(d.to_public());
  }
  EXPECT_EQ(got, (Findings{throws("Set_s", "while"), throws("Set_s", "if")}));
  EXPECT_EQ(languages, (std::set<std::string>{"#node-split name", "#node-split two"}));

  // Short or non-expression values are not scanned.
  diagnostics.clear();
  check_flow_host_step(ExpressionScope{"Set_s", "flow-host", languages, diagnostics, port},
                       read_json(R"~({"while":"=","if":"==f()"})~"));
  EXPECT_TRUE(diagnostics.empty());
}

TEST(FlowHostSteps, Table) {
  expect_rows(rows());
}

}  // namespace
}  // namespace workflow_engine::validation
