#include "workflow_engine/validation/agent_app.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
using Finding = workflow_protocol::model::WorkflowDiagnostic;

constexpr std::string_view kShell =
    R"({"schemaVersion":"br.wendlix.dag-shell.v1","props":{},"params":{},)"
    R"("logic":{"kind":"eventPanel","events":[]}})";
constexpr std::string_view kCapsuleHead =
    R"("schemaVersion":"br.wendlix.node-capsule.v1","logic":{"kind":"eventPanel","events":[]})";

// An app permitting `tools` (a JSON array text) with a valid DAG shell.
std::string app_with_tools(std::string_view tools) {
  return R"({"permissions":{"tools":)" + std::string(tools) + R"(},"surface":{"dagShell":)" +
         std::string(kShell) + "}}";
}

// A valid capsule with `extra` members after its head.
std::string capsule(std::string_view extra = "") {
  return "{" + std::string(kCapsuleHead) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// The app checks of a root made of `app` and `steps` (JSON texts), findings sorted.
Row app_row(std::string name,
            std::string app,
            std::string steps,
            Findings expected,
            std::string version = "4.1",
            std::string profile = "general") {
  auto run = [app = std::move(app), steps = std::move(steps), version = std::move(version),
              profile = std::move(profile)](Diagnostics& out) {
    const nlohmann::json root = read_json(R"({"app":)" + app + R"(,"steps":)" + steps + "}");
    validate_agent_app(root, version, profile, out);
    sort_and_dedupe(out);
  };
  return direct_row(std::move(name), std::move(run), std::move(expected));
}

// One step `Set_a` carrying `capsule_text` and `members` (each followed by a comma).
std::string capsule_step(std::string_view capsule_text, std::string_view members = "") {
  return R"([{"id":"Set_a",)" + std::string(members) + R"("capsule":)" + std::string(capsule_text) +
         "}]";
}

Finding capsule_error(std::string code, std::string message, std::string path,
                      std::string node = "Set_a") {
  return error(std::move(code), std::move(message), std::move(path), std::move(node));
}

const std::string kNoTools = app_with_tools("[]");

std::vector<Row> app_rows() {
  const Finding required = error("INVALID_AGENT_APP_DAG_SHELL",
                                 "Agent App requires app.surface.dagShell", "app.surface.dagShell");
  const Finding invalid_shell = error(
      "INVALID_AGENT_APP_DAG_SHELL",
      "dagShell requires schemaVersion, object props/params, and canonical Event Panel events",
      "app.surface.dagShell");
  const Finding too_old =
      error("AGENT_APP_NOT_AVAILABLE_IN_VERSION",
            "Agent App Shell/Capsule metadata requires Workflow 4.1 or later", "app");
  return {
      app_row("version 4.0 stops before the app and its capsules", "[]", capsule_step("5"),
              {too_old}, "4.0"),
      app_row("an unparsable version stops as well", "{}", "[]", {too_old}, "4.x"),
      app_row("4.2 passes the gate", app_with_tools("[]"), "[]", {}, "4.2"),
      app_row("app as an array", "[]", capsule_step("5"),
              {error("INVALID_AGENT_APP", "app must be an object", "app")}),
      app_row("permitted tools with a number: still reported, read still permitted",
              app_with_tools(R"(["read",3])"),
              capsule_step(capsule(R"("resources":{"tools":["read"]})")),
              {error("INVALID_AGENT_APP", "app.permissions.tools must be an array of strings",
                     "app.permissions.tools")}),
      app_row("permissions as a string: no finding, nothing permitted",
              R"({"permissions":"all","surface":{"dagShell":)" + std::string(kShell) + "}}",
              capsule_step(capsule(R"("resources":{"tools":["read"]})")),
              {capsule_error("NODE_CAPSULE_TOOL_NOT_PERMITTED",
                             "capsule tool `read` is not present in app.permissions.tools",
                             "steps.Set_a.capsule")}),
      app_row("no surface under general", "{}", "[]", {required}),
      app_row("surface without an object dagShell", R"({"surface":{"dagShell":[]}})", "[]",
              {required}),
      app_row("no surface under flow-host, whose capsules are not checked", "{}",
              capsule_step("5"), {}, "4.1", "flow-host"),
      app_row("a bad dagShell is reported under flow-host too",
              R"({"surface":{"dagShell":{}}})", "[]", {invalid_shell}, "4.1", "flow-host"),
      app_row("logic with br", R"({"surface":{"dagShell":{"schemaVersion":"br.wendlix.dag-shell.v1",)"
                               R"("props":{},"params":{},"logic":{"kind":"eventPanel","events":[],"br":1}}}})",
              "[]", {invalid_shell}),
      app_row("events as an object", R"({"surface":{"dagShell":{"schemaVersion":"br.wendlix.dag-shell.v1",)"
                                     R"("props":{},"params":{},"logic":{"kind":"eventPanel","events":{}}}}})",
              "[]", {invalid_shell}),
      app_row("params as an array", R"({"surface":{"dagShell":{"schemaVersion":"br.wendlix.dag-shell.v1",)"
                                    R"("props":{},"params":[],"logic":{"kind":"eventPanel","events":[]}}}})",
              "[]", {invalid_shell}),
  };
}

std::vector<Row> capsule_rows() {
  const Finding form = capsule_error(
      "INVALID_NODE_CAPSULE",
      "capsule requires br.wendlix.node-capsule.v1 and canonical Event Panel events",
      "steps.Set_a.capsule");
  const Finding loop =
      capsule_error("INVALID_NODE_CAPSULE_AGENTIC_LOOP",
                    "enabled agenticLoop requires maxIterations in 1..=100",
                    "steps.Set_a.capsule.llmRuntime.agenticLoop.maxIterations");
  const Finding in_mismatch =
      capsule_error("NODE_CAPSULE_WIRING_SCHEMA_MISMATCH",
                    "node `Set_a` in wiring does not satisfy capsule inputs schema", "steps.Set_a.in");
  const Finding out_mismatch = capsule_error(
      "NODE_CAPSULE_WIRING_SCHEMA_MISMATCH",
      "node `Set_a` out wiring does not satisfy capsule outputs schema", "steps.Set_a.out");
  const auto with_loop = [](std::string_view loop_members) {
    return capsule_step(capsule(R"("llmRuntime":{"agenticLoop":{)" + std::string(loop_members) + "}}"));
  };
  const auto with_inputs = [](std::string_view schema, std::string_view in) {
    return capsule_step(capsule(R"("contract":{"schema":{"inputs":)" + std::string(schema) + "}}"),
                        R"("in":)" + std::string(in) + ",");
  };
  const std::string closed_inputs =
      R"({"required":["a"],"properties":{"a":{}},"additionalProperties":false})";
  std::vector<Row> rows = {
      app_row("a valid capsule", kNoTools, capsule_step(capsule()), {}),
      app_row("a capsule that is a string: one finding only", kNoTools, capsule_step(R"("x")"),
              {capsule_error("INVALID_NODE_CAPSULE", "capsule must be an object",
                             "steps.Set_a.capsule")}),
      app_row("a capsule on a step whose id is a number", kNoTools,
              R"([{"id":7,"capsule":{}}])",
              {capsule_error("INVALID_NODE_CAPSULE",
                             "capsule requires br.wendlix.node-capsule.v1 and canonical Event "
                             "Panel events",
                             "steps..capsule", "")}),
      app_row("wrong schema version and logic are one finding", kNoTools,
              capsule_step(R"({"schemaVersion":"v0","logic":{"kind":"eventPanel"}})"), {form}),
      app_row("embedded graphs, each reported at its key", kNoTools,
              capsule_step(capsule(R"("dag":{},"workflow":null)")),
              {capsule_error("NODE_CAPSULE_EMBEDS_DAG",
                             "capsule may not embed `dag`; promote it to an external Subflow",
                             "steps.Set_a.capsule.dag"),
               capsule_error("NODE_CAPSULE_EMBEDS_DAG",
                             "capsule may not embed `workflow`; promote it to an external Subflow",
                             "steps.Set_a.capsule.workflow")}),
      app_row("skillRefs beside valid skills", kNoTools,
              capsule_step(capsule(R"("resources":{"skills":[{"name":"a","content":"b"}],"skillRefs":[]})")),
              {capsule_error("INVALID_NODE_CAPSULE_RESOURCES",
                             "capsule skills must be inline {name,content} values; skillRefs are "
                             "not defined",
                             "steps.Set_a.capsule.resources.skills")}),
      app_row("a skill without content", kNoTools,
              capsule_step(capsule(R"("resources":{"skills":[{"name":"a"}]})")),
              {capsule_error("INVALID_NODE_CAPSULE_RESOURCES",
                             "capsule skills must be inline {name,content} values; skillRefs are "
                             "not defined",
                             "steps.Set_a.capsule.resources.skills")}),
      app_row("resources as an array is not examined", kNoTools,
              capsule_step(capsule(R"("resources":[{"skillRefs":1}])")), {}),
      app_row("a tool declaration that is a string holds no tool", kNoTools,
              capsule_step(capsule(R"("resources":{"tools":"read"})")),
              {capsule_error("INVALID_NODE_CAPSULE",
                             "capsule tool declarations must be arrays of strings",
                             "steps.Set_a.capsule.resources.tools")}),
      app_row("a declaration behind a non-object is absent", kNoTools,
              capsule_step(capsule(R"("contract":{"toolScope":[1]},"llmRuntime":5)")), {}),
      app_row("tools of every declaration, unpermitted ones in byte order",
              app_with_tools(R"(["read"])"),
              capsule_step(capsule(R"("resources":{"tools":["write","read"]},)"
                                   R"("contract":{"toolScope":{"allow":["exec",1]}},)"
                                   R"("llmRuntime":{"agenticLoop":{"tools":["write"]}})")),
              {capsule_error("NODE_CAPSULE_TOOL_NOT_PERMITTED",
                             "capsule tool `exec` is not present in app.permissions.tools",
                             "steps.Set_a.capsule"),
               capsule_error("NODE_CAPSULE_TOOL_NOT_PERMITTED",
                             "capsule tool `write` is not present in app.permissions.tools",
                             "steps.Set_a.capsule"),
               capsule_error("INVALID_NODE_CAPSULE",
                             "capsule tool declarations must be arrays of strings",
                             "steps.Set_a.capsule.contract.toolScope.allow")}),
      app_row("agentic loop at 100 and at 5.0", kNoTools,
              R"([{"id":"Set_a","capsule":)" + capsule(R"("llmRuntime":{"agenticLoop":{"enabled":true,"maxIterations":100}})") +
                  R"(},{"id":"Set_b","capsule":)" + capsule(R"("llmRuntime":{"agenticLoop":{"enabled":true,"maxIterations":5.0}})") + "}]",
              {}),
      app_row("an enabled flag that is a string skips the loop rule", kNoTools,
              with_loop(R"("enabled":"true","maxIterations":0)"), {}),
      app_row("wiring: a closed schema refuses an unlisted name", kNoTools,
              with_inputs(closed_inputs, R"({"a":1,"b":2})"), {in_mismatch}),
      app_row("wiring: an open schema admits it", kNoTools,
              with_inputs(R"({"required":["a"],"properties":{"a":{}}})", R"({"a":1,"b":2})"), {}),
      app_row("wiring: additionalProperties true admits it", kNoTools,
              with_inputs(R"({"required":["a"],"properties":{"a":{}},"additionalProperties":true})",
                          R"({"a":1,"b":2})"),
              {}),
      app_row("wiring: a required name not wired", kNoTools,
              with_inputs(R"({"required":["a","z"]})", R"({"a":1})"), {in_mismatch}),
      app_row("wiring: without properties the schema's own members are the names", kNoTools,
              with_inputs(R"({"a":{},"additionalProperties":false})", R"({"a":1,"c":2})"),
              {in_mismatch}),
      app_row("wiring: a schema member counts as a property", kNoTools,
              with_inputs(R"({"a":{},"additionalProperties":false})", R"({"a":1})"), {}),
      app_row("wiring: in given as an array wires nothing", kNoTools,
              with_inputs(R"({"required":["a"]})", "[]"), {in_mismatch}),
      app_row("wiring: outputs against out", kNoTools,
              capsule_step(capsule(R"("contract":{"schema":{"outputs":{"properties":{},"additionalProperties":false}}})"),
                           R"("out":{"x":"=1"},"in":{"y":1},)"),
              {out_mismatch}),
      app_row("wiring: no inputs schema, never a mismatch", kNoTools,
              capsule_step(capsule(R"("contract":{"schema":{}})"), R"("in":{"b":2},)"), {}),
      app_row("steps that are not arrays hold no capsule", kNoTools, R"({"Set_a":{"capsule":5}})",
              {}),
  };
  for (std::string_view bad : {"0", "101", "2.5", "-1", R"("10")", "null"}) {
    rows.push_back(app_row("agentic loop maxIterations " + std::string(bad), kNoTools,
                           with_loop(R"("enabled":true,"maxIterations":)" + std::string(bad)),
                           {loop}));
  }
  rows.push_back(app_row("agentic loop without maxIterations", kNoTools,
                         with_loop(R"("enabled":true)"), {loop}));
  return rows;
}

// Through the document checker: the app runs only with an "app" member, and flow-host documents
// of 3.10 are lifted to 4.1 before the gate.
std::vector<Row> document_app_rows() {
  const std::string app = R"("app":)" + app_with_tools("[]") + ",";
  return {
      document_row("4.0 document with an app", {valid_document("4.0", app), "4.0"},
                   {error("AGENT_APP_NOT_AVAILABLE_IN_VERSION",
                          "Agent App Shell/Capsule metadata requires Workflow 4.1 or later",
                          "app")}),
      document_row("a wrapped document takes the outer app",
                   {R"({"workflow":)" + valid_document("4.1") + R"(,"app":[]})"},
                   {error("INVALID_AGENT_APP", "app must be an object", "app")}),
      document_row("4.1 document with a valid app", {valid_document("4.1", app)}, {}),
  };
}

std::vector<Row> all_app_rows() {
  std::vector<Row> rows = app_rows();
  for (auto* more : {&capsule_rows, &document_app_rows}) {
    for (Row& row : more()) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

const bool kAppRowsRegistered = register_table(all_app_rows);

TEST(AgentApp, AppTable) { expect_rows(app_rows()); }
TEST(AgentApp, CapsuleTable) { expect_rows(capsule_rows()); }
TEST(AgentApp, ThroughTheDocumentChecker) { expect_rows(document_app_rows()); }

TEST(AgentApp, CapsulesWithoutAppAreNotChecked) {
  Diagnostics out;
  validate_agent_app(read_json(R"({"steps":[{"id":"Set_a","capsule":5}]})"), "4.1", "general",
                     out);
  EXPECT_TRUE(out.empty());
}

TEST(CanonicalEventPanel, Forms) {
  EXPECT_FALSE(canonical_event_panel(nullptr));
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"kind":"eventPanel","events":[]})", true},
      {R"({"kind":"eventPanel","events":[1,{"x":2}],"other":1})", true},
      {R"({"kind":"eventPanel","events":[],"br":null})", false},
      {R"({"kind":"EventPanel","events":[]})", false},
      {R"({"kind":"eventPanel"})", false},
      {R"([{"kind":"eventPanel","events":[]}])", false},
  };
  for (const auto& [text, expected] : cases) {
    const nlohmann::json value = read_json(text);
    EXPECT_EQ(canonical_event_panel(&value), expected) << text;
  }
}

}  // namespace
}  // namespace workflow_engine::validation
