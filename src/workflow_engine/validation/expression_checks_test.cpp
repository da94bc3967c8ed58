#include "workflow_engine/validation/expression_checks.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"
#include "workflow_engine/validation/registry.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
using Finding = workflow_protocol::model::WorkflowDiagnostic;
using orrery_testing::ScriptedExpressionPort;
using ExpressionError = expression::ExpressionError;
using JsScopeError = js_scope_contract::JsScopeError;
using JsKind = JsScopeError::Kind;
using Outcome = expression_port::NodeLiteralSource::Outcome;

// A document whose Set step holds `value` (a JSON text) under `profile`.
Source value_source(std::string_view value, std::string_view profile = "general") {
  return Source{steps_document(std::string(R"([{"id":"Set_a","target":"$x","value":)") +
                               std::string(value) + R"(,"next":"Stop_end"},{"id":"Stop_end"}])"),
                "4.1", std::string(profile)};
}

Finding on_value(std::string code, std::string message) {
  return error(std::move(code), std::move(message), "steps.Set_a.value", "Set_a");
}

void needs_javascript(ScriptedExpressionPort& port, const std::string& source) {
  port.fail_evaluation(source, ExpressionError::unsupported(0, "arrow function"));
}

std::string js_message(const JsScopeError& error) {
  return "node `Set_a` has an invalid js-scope expression: " + error.display();
}

const std::string kSharedWriteText =
    "node `Set_a` has an expression that can change a value it did not create (assignment); "
    "Node changes the live variable, the native evaluators a copy (not ported)";
const std::string kNodeSemanticsText =
    "node `Set_a` has an expression Node's evaluator reads as a variable path (a template "
    "literal, `new`, `typeof` or other JavaScript): it is `undefined` there";
const std::string kUnavailableText =
    "node `Set_a` has an invalid js-scope expression: js-scope is unavailable because this build "
    "did not enable the js-scope feature";

std::vector<Row> js_scope_code_rows() {
  const JsScopeError errors[] = {
      {JsKind::SourceLimitExceeded, 32768, {}},  {JsKind::AstLimitExceeded, 8192, {}},
      {JsKind::ForbiddenCapability, 0, "fetch"}, {JsKind::SyntaxError, 0, "unexpected token"},
      {JsKind::BudgetExhausted, 0, {}},          {JsKind::RuntimeError, 0, "boom"},
      {JsKind::ResultLimitExceeded, 0, {}},      {JsKind::NonPersistableResult, 0, "a function"},
      {JsKind::InPlaceWriteNotKept, 0, "x.a"},   {JsKind::Unavailable, 0, "no engine"},
  };
  std::vector<Row> rows;
  for (const JsScopeError& e : errors) {
    rows.push_back(document_row(
        "js-scope error " + std::string(e.code()) + ": " + e.display(), value_source(R"~("=f()")~"),
        {on_value(std::string(e.code()), js_message(e))}, [e](ScriptedExpressionPort& port) {
          needs_javascript(port, "f()");
          port.fail_js_scope("f()", e);
        }));
  }
  return rows;
}

std::vector<Row> expression_rows() {
  std::vector<Row> rows = {
      document_row("minimal expression", value_source(R"("=1 + 2")"), {},
                   [](ScriptedExpressionPort&) {}),
      document_row("literals are never examined",
                   {steps_document(R"([{"id":"Set_a","target":"$x","value":"==x","in":)"
                                   R"(["plain text",1,null,true],"next":"Stop_end"},)"
                                   R"({"id":"Stop_end"}])"),
                    "4.1", "flow-host"},
                   {},
                   [](ScriptedExpressionPort& port) {
                     port.shared_write_for("=x", "assignment");
                     port.fail_evaluation("=x", ExpressionError::syntax(0, "never"));
                   }),
      document_row("syntax error", value_source(R"("=1 +")"),
                   {on_value("INVALID_EXPRESSION",
                             "node `Set_a` has an invalid expression: workflow-minimal syntax "
                             "error at byte 3: unexpected end")},
                   [](ScriptedExpressionPort& port) {
                     port.fail_evaluation("1 +", ExpressionError::syntax(3, "unexpected end"));
                   }),
      document_row("needs JavaScript and passes js-scope", value_source(R"~("=f()")~"), {},
                   [](ScriptedExpressionPort& port) { needs_javascript(port, "f()"); }),
      document_row("needs JavaScript under ide-agent", value_source(R"~("=f()")~", "ide-agent"),
                   {on_value("PROFILE_JS_SCOPE_FORBIDDEN",
                             "profile `ide-agent` is workflow-minimal-only and forbids js-scope "
                             "expressions")},
                   [](ScriptedExpressionPort& port) { needs_javascript(port, "f()"); }),
      document_row("needs JavaScript under kilnworks-dag",
                   value_source(R"~("=f()")~", "kilnworks-dag"),
                   {on_value("PROFILE_JS_SCOPE_FORBIDDEN",
                             "profile `kilnworks-dag` is workflow-minimal-only and forbids "
                             "js-scope expressions")},
                   [](ScriptedExpressionPort& port) { needs_javascript(port, "f()"); }),
      document_row("evaluation fails with a js-scope error", value_source(R"~("=f()")~"),
                   {on_value("JS_SCOPE_RUNTIME_ERROR",
                             "node `Set_a` has an invalid js-scope expression: js-scope runtime "
                             "error: boom")},
                   [](ScriptedExpressionPort& port) {
                     port.fail_evaluation(
                         "f()", ExpressionError::from_js_scope({JsKind::RuntimeError, 0, "boom"}));
                   }),
      document_row("flow-host node-split source is not evaluated",
                   value_source(R"("=1 + 2")", "flow-host"), {},
                   [](ScriptedExpressionPort& port) {
                     port.fail_evaluation("1 + 2", ExpressionError::syntax(0, "never"));
                   }),
      document_row(
          "flow-host shared write kept by node-split in value",
          value_source(R"("=x.a = 1")", "flow-host"), {},
          [](ScriptedExpressionPort& port) { port.shared_write_for("x.a = 1", "assignment"); }),
      document_row("flow-host shared write mentioning SYSVAR",
                   value_source(R"("=SYSVAR.a = 1")", "flow-host"),
                   {on_value("FLOW_HOST_EXPRESSION_SHARED_WRITE", kSharedWriteText)},
                   [](ScriptedExpressionPort& port) {
                     port.shared_write_for("SYSVAR.a = 1", "assignment");
                   }),
      document_row("flow-host shared write mentioning _error",
                   value_source(R"("=_error.a = 1")", "flow-host"),
                   {on_value("FLOW_HOST_EXPRESSION_SHARED_WRITE", kSharedWriteText)},
                   [](ScriptedExpressionPort& port) {
                     port.shared_write_for("_error.a = 1", "assignment");
                   }),
      document_row(
          "flow-host shared write in another field",
          {steps_document(R"([{"id":"Set_a","target":"$x","value":1,)"
                          R"("if":"=x.a = 1","next":"Stop_end"},{"id":"Stop_end"}])"),
           "4.1", "flow-host"},
          {error("FLOW_HOST_EXPRESSION_SHARED_WRITE", kSharedWriteText, "steps.Set_a.if", "Set_a")},
          [](ScriptedExpressionPort& port) { port.shared_write_for("x.a = 1", "assignment"); }),
      document_row("flow-host shared write not node-split admissible",
                   value_source(R"("=console.x = 1")", "flow-host"),
                   {on_value("FLOW_HOST_EXPRESSION_SHARED_WRITE", kSharedWriteText)},
                   [](ScriptedExpressionPort& port) {
                     port.shared_write_for("console.x = 1", "assignment");
                   }),
      document_row("flow-host source Node reads as a variable path",
                   value_source(R"~("=console.log(x)")~", "flow-host"),
                   {on_value("FLOW_HOST_EXPRESSION_NODE_SEMANTICS", kNodeSemanticsText)},
                   [](ScriptedExpressionPort& port) {
                     port.node_literal("console.log(x)", {Outcome::Unanalysable, {}});
                   }),
      document_row("flow-host source js-scope refuses falls to evaluation",
                   value_source(R"("=a b")", "flow-host"),
                   {on_value("INVALID_EXPRESSION",
                             "node `Set_a` has an invalid expression: workflow-minimal syntax "
                             "error at byte 2: expected end")},
                   [](ScriptedExpressionPort& port) {
                     port.fail_js_scope("a b", {JsKind::ForbiddenCapability, 0, "b"});
                     port.node_literal("a b", {Outcome::Rewritten, "a b"});
                     port.fail_evaluation("a b", ExpressionError::syntax(2, "expected end"));
                   }),
      document_row("build without expressions", value_source(R"("=1 + 2")"),
                   {on_value("JS_SCOPE_UNAVAILABLE", kUnavailableText)}),
      document_row("build without expressions under ide-agent",
                   value_source(R"("=1 + 2")", "ide-agent"),
                   {on_value("JS_SCOPE_UNAVAILABLE", kUnavailableText)}),
      document_row("build without expressions under flow-host",
                   value_source(R"("=1 + 2")", "flow-host"),
                   {on_value("FLOW_HOST_EXPRESSION_NODE_SEMANTICS", kNodeSemanticsText)}),
      document_row(
          "trees, cases and other fields",
          {steps_document(R"([{"id":"Set_a","target":"=bad","in":{"b":["=bad"],"a":"=bad"},)"
                          R"("next":"Check_b"},{"id":"Check_b","next":"Stop_end",)"
                          R"("cases":[["=bad","Stop_end"],["ELSE","Stop_end"],["=bad"],[]]},)"
                          R"({"id":"Stop_end"}])")},
          {error("INVALID_EXPRESSION",
                 "node `Check_b` has an invalid expression: workflow-minimal syntax error at byte "
                 "0: bad",
                 "steps.Check_b.cases[0][0]", "Check_b"),
           error("BRANCH_ELSE_NOT_LAST", "Branch node `Check_b` has ELSE before the last case",
                 "steps.Check_b.cases[1]", "Check_b"),
           error("INVALID_BRANCH_CASE", "Branch node `Check_b` case 2 must be [when, nodeId]",
                 "steps.Check_b.cases[2]", "Check_b"),
           error("INVALID_EXPRESSION",
                 "node `Check_b` has an invalid expression: workflow-minimal syntax error at byte "
                 "0: bad",
                 "steps.Check_b.cases[2][0]", "Check_b"),
           error("INVALID_BRANCH_CASE", "Branch node `Check_b` case 3 must be [when, nodeId]",
                 "steps.Check_b.cases[3]", "Check_b"),
           error("INVALID_EXPRESSION",
                 "node `Set_a` has an invalid expression: workflow-minimal syntax error at byte 0: "
                 "bad",
                 "steps.Set_a.in.a", "Set_a"),
           error("INVALID_EXPRESSION",
                 "node `Set_a` has an invalid expression: workflow-minimal syntax error at byte 0: "
                 "bad",
                 "steps.Set_a.in.b[0]", "Set_a"),
           error("INVALID_EXPRESSION",
                 "node `Set_a` has an invalid expression: workflow-minimal syntax error at byte 0: "
                 "bad",
                 "steps.Set_a.target", "Set_a"),
           error("INVALID_VARIABLE_TARGET",
                 "node `Set_a` target `=bad` is not a `$` Value Slot path", "steps.Set_a.target",
                 "Set_a")},
          [](ScriptedExpressionPort& port) {
            port.fail_evaluation("bad", ExpressionError::syntax(0, "bad"));
          }),
  };
  RegistryNames count_declared;
  count_declared.vars = {"count"};
  RegistryNames undeclared_allowed;
  undeclared_allowed.undeclared_targets_allowed = true;
  const auto target_row = [](std::string name, std::string target, RegistryNames registry,
                             Findings expected) {
    return direct_row(
        std::move(name),
        [target, registry](Diagnostics& d) { validate_variable_target("n", target, registry, d); },
        std::move(expected));
  };
  const auto not_slot = [](std::string_view target) {
    return Findings{
        error("INVALID_VARIABLE_TARGET",
              "node `n` target `" + std::string(target) + "` is not a `$` Value Slot path",
              "steps.n.target", "n")};
  };
  rows.push_back(target_row("declared variable", "$count", count_declared, {}));
  rows.push_back(target_row("declared variable with a member", "$count[0].a", count_declared, {}));
  rows.push_back(target_row("no dollar", "count", count_declared, not_slot("count")));
  rows.push_back(target_row("dollar alone", "$", count_declared, not_slot("$")));
  rows.push_back(target_row("empty root before a member", "$.a", count_declared, not_slot("$.a")));
  rows.push_back(
      target_row("empty root before an index", "$[0]", undeclared_allowed, not_slot("$[0]")));
  rows.push_back(target_row("empty target", "", undeclared_allowed, not_slot("")));
  rows.push_back(
      target_row("undeclared variable", "$other.x", count_declared,
                 {error("VARIABLE_NOT_REGISTERED", "node `n` writes undeclared variable `$other`",
                        "steps.n.target", "n")}));
  rows.push_back(target_row("undeclared variable allowed", "$other.x", undeclared_allowed, {}));
  rows.push_back(direct_row("route that is not a string",
                            [](Diagnostics& d) {
                              std::set<std::string> referenced;
                              std::vector<std::string> routes;
                              const nlohmann::json five = 5;
                              collect_string_reference(&five, "n", "timeout.on", referenced, routes,
                                                       d);
                            },
                            {error("INVALID_NODE_REFERENCE",
                                   "node `n` field `timeout.on` must be a string node reference",
                                   "steps.n.timeout.on", "n")}));
  for (Row& row : js_scope_code_rows()) {
    rows.push_back(std::move(row));
  }
  return rows;
}

const bool kExpressionRowsRegistered = register_table(expression_rows);

TEST(ValidateExpressionValue, ExpressionTable) {
  expect_rows(expression_rows());
}

// Which language each accepted source runs in is recorded for normalization.
TEST(ValidateExpressionValue, RecordsTheLanguageOfEachSource) {
  struct Case {
    std::string_view name;
    std::string value;
    std::string_view profile;
    std::set<std::string> recorded;
  };
  const Case cases[] = {
      {"minimal records nothing", R"("=1 + 2")", "general", {}},
      {"js-scope records the source", R"~("=f()")~", "general", {"f()"}},
      {"forbidden js-scope records nothing", R"~("=f()")~", "ide-agent", {}},
      {"node-split records with its prefix", R"("=1 + 2")", "flow-host", {"#node-split 1 + 2"}},
      {"empty flow-host source", R"("=")", "flow-host", {"#node-split "}},
      {"escaped literal records nothing", R"~("==f()")~", "flow-host", {}},
  };
  ScriptedExpressionPort port;
  needs_javascript(port, "f()");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto analysis =
        analyze_wave1(workflow_source(value_source(c.value, c.profile)), nullptr, port);
    EXPECT_EQ(analysis.expression_language_set, c.recorded);
  }
}

TEST(NodeSplitAdmissible, ForbiddenNamesInCodeAndTemplates) {
  struct Case {
    std::string_view source;
    bool admissible;
  };
  const Case cases[] = {
      {"Math.random()", false},
      {"this.x", false},
      {"console.log(x)", false},
      {"`a process b`", false},
      {"`${ `x ${process}` }`", false},
      {"`${console}`", false},
      {"`console`", true},
      {"'process'", true},
      {"\"a\\\"process\"", true},
      {"// process\nx", true},
      {"/* eval */ x", true},
      {"x.y + 1", true},
      {"processes + 1", true},
      {"$process", true},
      {"`$process`", false},
      {"`${a}` + eval", false},
      {"{ } } eval", false},
      {"'unterminated process", true},
      {"", true},
  };
  ScriptedExpressionPort port;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(node_split_admissible(port, c.source), c.admissible);
  }
}

TEST(NodeSplitAdmissible, JsScopeValidationDecidesTheRest) {
  struct Case {
    std::string_view name;
    JsKind kind;
    bool admissible;
  };
  const Case cases[] = {
      {"syntax error: statement sequences are fine", JsKind::SyntaxError, true},
      {"forbidden capability", JsKind::ForbiddenCapability, false},
      {"source limit", JsKind::SourceLimitExceeded, false},
      {"unavailable build", JsKind::FeatureDisabled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedExpressionPort port;
    port.fail_js_scope("a; b", {c.kind, 1, "x"});
    EXPECT_EQ(node_split_admissible(port, "a; b"), c.admissible);
  }
  EXPECT_FALSE(node_split_admissible(expression_port::expressions_unavailable(), "1 + 2"));
}

TEST(FlowHostSharedWriteRefused, KeptOnlyInValueAndOutByNodeSplit) {
  struct Case {
    std::string_view field;
    std::string_view source;
    bool refused;
  };
  const Case cases[] = {
      {"value", "x.a = 1", false},       {"out", "x.a = 1", false},
      {"if", "x.a = 1", true},           {"", "x.a = 1", true},
      {"value", "SYSVAR.a = 1", true},   {"value", "a._error = 1", true},
      {"value", "x_error.a = 1", false}, {"value", "eval(x)", true},
      {"value", "y + 1", false},
  };
  ScriptedExpressionPort port;
  for (const Case& c : cases) {
    if (c.source != "y + 1") {
      port.shared_write_for(std::string(c.source), "assignment");
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + ": " + std::string(c.source));
    const auto reason = flow_host_shared_write_refused(port, c.field, c.source);
    EXPECT_EQ(reason.has_value(), c.refused);
    if (reason) {
      EXPECT_EQ(*reason, "assignment");
    }
  }
}

TEST(MentionsName, WholeIdentifiersOnly) {
  struct Case {
    std::string_view source;
    std::string_view name;
    bool mentioned;
  };
  const Case cases[] = {
      {"a + _error", "_error", true},
      {"x_error + 1", "_error", false},
      {"$_error", "_error", false},
      {"_error", "_error", true},
      {"_errors", "_error", false},
      {"é_error", "_error", false},
      {"_error€", "_error", true},
      {"_error_error x", "_error", false},
      {"x _errorx _error", "_error", true},
      {"SYSVAR.a", "SYSVAR", true},
      {"中SYSVAR", "SYSVAR", false},
      {"SYSVAR٣", "SYSVAR", false},
      {"", "SYSVAR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(mentions_name(c.source, c.name), c.mentioned);
  }
}

TEST(CollectStringReference, RoutesAndControlKeywords) {
  std::set<std::string> referenced;
  std::vector<std::string> routes;
  Diagnostics diagnostics;
  const nlohmann::json values[] = {"", "RETURN", "BREAK", "EXIT_BRANCH", "Set_b", "Set_b"};
  for (const nlohmann::json& value : values) {
    collect_string_reference(&value, "n", "next", referenced, routes, diagnostics);
  }
  collect_string_reference(nullptr, "n", "next", referenced, routes, diagnostics);
  EXPECT_EQ(routes, (std::vector<std::string>{"", "Set_b", "Set_b"}));
  EXPECT_EQ(referenced, (std::set<std::string>{"", "Set_b"}));
  EXPECT_TRUE(diagnostics.empty());
}

TEST(FlowHostWriteTarget, SafeWorkspaceRelativePaths) {
  struct Case {
    std::string_view path;
    bool accepted;
  };
  const Case cases[] = {
      {"reports/out.md", true},
      {"/reports/out.md", true},
      {".tmp", true},
      {"a/.tmpx/b", true},
      {"../x", false},
      {"a//b", false},
      {"dir/", false},
      {".tmp/x", false},
      {"/.tmp/x", false},
      {"c:x", false},
      {"", false},
      {"/", false},
      {"//a", false},
      {"a/./b", false},
      {"a/{b}", false},
      {"a\\b", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(flow_host_write_target(c.path), c.accepted);
  }
}

TEST(PathTargetRootAndDepth, RootBeforeTheFirstMember) {
  struct Case {
    std::string_view target;
    std::optional<PathTargetRoot> expected;
  };
  const Case cases[] = {
      {"$doc.items[0].name", PathTargetRoot{"$doc", 3}},
      {" _result[1] ", PathTargetRoot{"_result", 1}},
      {"$.a", PathTargetRoot{"$", 1}},
      {"$doc", std::nullopt},
      {"doc.a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(path_target_root_and_depth(c.target), c.expected);
  }
}

TEST(LiteralFresh, ContainersTakeTheirWeakestMember) {
  ScriptedExpressionPort port;
  port.fresh("shared", 0).fresh("part", 1);
  struct Case {
    std::string_view value;
    expression_port::Freshness grade;
  };
  const Case cases[] = {
      {R"("=shared")", 0},
      {R"("=part")", 1},
      {R"("=new")", 2},
      {R"("==shared")", 2},
      {"[]", 2},
      {"{}", 2},
      {R"([1,"a",null])", 2},
      {R"(["=shared"])", 1},
      {R"({"a":{"b":"=part"}})", 1},
      {R"({"a":["=new"]})", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(literal_fresh(port, read_json(c.value)), c.grade);
  }
}

TEST(ExpressionSources, EveryExpressionInWalkOrder) {
  std::vector<std::string> sources;
  expression_sources(read_json(R"({"b":["=x","==y",{"c":"=z"}],"a":"=",)"
                               R"("d":"plain"})"),
                     sources);
  EXPECT_EQ(sources, (std::vector<std::string>{"", "x", "z"}));
}

}  // namespace
}  // namespace workflow_engine::validation
