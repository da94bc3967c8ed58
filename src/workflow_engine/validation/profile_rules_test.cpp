#include "workflow_engine/validation/profile_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"
#include "workflow_protocol/canonical.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
using Finding = workflow_protocol::model::WorkflowDiagnostic;

// A bundle whose digest matches `bindings`.
workflow_protocol::model::DocumentBindingBundle bundle_for(std::string_view bindings) {
  const auto digest = workflow_protocol::canonical::canonical_sha256(read_json(bindings));
  EXPECT_TRUE(digest.has_value());
  return {digest ? *digest : "", opaque("application/json", bindings)};
}

// A 4.1 document (or `version`) of `profile` with `steps` (before a Stop) and `registry`.
Source profile_source(std::string_view profile,
                      std::string_view steps,
                      std::string_view registry = "{}",
                      std::string_view version = "4.1") {
  std::string document = R"({"version":")" + std::string(version) + R"(","name":"n",)";
  if (!profile.empty()) {
    document += R"("profile":")" + std::string(profile) + R"(",)";
  }
  document += R"("registry":)" + std::string(registry) + R"(,"steps":[)" + std::string(steps) +
              R"(,{"id":"Stop_end"}]})";
  return Source{document, std::string(version), ""};
}

Finding node(std::string code, std::string message, std::string id) {
  return error(std::move(code), std::move(message), "steps." + id, id);
}

Finding contract_required(std::string id, std::string target, std::string operation) {
  return node("COMPONENT_CONTRACT_REQUIRED",
              "Component node `" + id + "` requires a frozen `" + target + "`/`" + operation +
                  "` inputsSchema, outputsSchema, and errorSchema binding",
              id);
}

constexpr std::string_view kRenderContract =
    R"({"targetContracts":{"Render":{"operations":{"execute":)"
    R"({"inputsSchema":{},"outputsSchema":{},"errorSchema":{}}}}}})";

constexpr std::string_view kComponents = R"~({"components":["Render","a_b","R"]})~";

std::vector<Row> component_rows() {
  return {
      document_row("no bindings: target and operation named",
                   profile_source("", R"({"id":"Component_Render","in":{},"next":"Stop_end"},)"
                                      R"({"id":"Component_a_b","in":{},"operation":"run","next":"Stop_end"})", kComponents),
                   {contract_required("Component_Render", "Render", "execute"),
                    contract_required("Component_a_b", "a_b", "run")}),
      document_row("a bound contract", profile_source("", R"({"id":"Component_Render","in":{},"next":"Stop_end"})", kComponents), {}, {}, bundle_for(kRenderContract)),
      document_row("bound for another operation",
                   profile_source("", R"({"id":"Component_Render","in":{},"operation":"draw","next":"Stop_end"})", kComponents), {error("COMPONENT_CONTRACT_REQUIRED", "Component node `Component_Render` requires a frozen `Render`/`draw` inputsSchema, outputsSchema, and errorSchema binding", "steps.Component_Render", "Component_Render")}, {},
                   bundle_for(kRenderContract)),
      document_row(
          "the same Component id twice collapses into one finding",
          profile_source("", R"({"id":"Component_R","in":{},"next":"Stop_end"},)"
                             R"({"id":"Component_R","in":{},"next":"Stop_end"})", kComponents), {error("COMPONENT_CONTRACT_REQUIRED", "Component node `Component_R` requires a frozen `R`/`execute` inputsSchema, outputsSchema, and errorSchema binding", "steps.Component_R", "Component_R"),
error("DUPLICATE_NODE_ID", "Duplicate node id `Component_R`", "steps[1].id", "Component_R")}),
  };
}

std::vector<Row> profile_rows() {
  const Finding binding_required =
      error("COMPILED_BR_FLOW_BINDING_REQUIRED",
            "compiled-br-flow requires frozen projectId, buildDigest, and artifactDigest bindings",
            "documentBindings.compiledVeZezo");
  const auto compiled_external = [](std::string id) {
    return node("COMPILED_BR_FLOW_EXTERNAL_TARGET_FORBIDDEN",
                "compiled-br-flow node `" + id +
                    "` must resolve only to a frozen current-project Service/Query",
                id);
  };
  const auto effect = [](std::string id) {
    return node("PROFILE_EFFECT_TARGET_FORBIDDEN",
                "approval-core node `" + id + "` may not dispatch a non-SERVICE Effect", id);
  };
  const std::string compiled = R"({"projectId":"p","buildDigest":"b","artifactDigest":"a"})";
  const std::string services = R"~({"services":["billing(SERVICE)"]})~";
  const std::string service_and_llm = R"({"id":"Service_billing","in":{},"next":"Stop_end"},)"
                                      R"({"id":"LLM_x","in":{},"next":"Stop_end"})";
  const auto review = [](std::string_view members) {
    return R"({"id":"Review_r",)" + std::string(members) + R"("next":"Stop_end"})";
  };
  return {
      document_row("compiled-br-flow: top-level binding members",
                   profile_source("compiled-br-flow", R"({"id":"Noop_a","next":"Stop_end"})"), {},
                   {}, bundle_for(compiled)),
      document_row("compiled-br-flow: the compiledVeZezo record is read when present",
                   profile_source("compiled-br-flow", R"({"id":"Noop_a","next":"Stop_end"})"),
                   {binding_required}, {},
                   bundle_for(R"({"compiledVeZezo":5,"projectId":"p","buildDigest":"b",)"
                              R"("artifactDigest":"a"})")),
      document_row("compiled-br-flow: a digest that is not a string",
                   profile_source("compiled-br-flow", R"({"id":"Noop_a","next":"Stop_end"})"),
                   {binding_required}, {},
                   bundle_for(R"({"compiledVeZezo":{"projectId":"p","buildDigest":"b",)"
                              R"("artifactDigest":1}})")),
      document_row("compiled-br-flow: no bindings, a Service and an LLM step",
                   profile_source("compiled-br-flow", service_and_llm, services),
                   {binding_required, compiled_external("LLM_x")}),
      document_row("approval-core: a Download step, a Service step passes",
                   profile_source("approval-core",
                                  R"({"id":"Download_d","source":"s","routeByExt":{},"next":"Stop_end"},)"
                                  R"({"id":"Service_billing","in":{},"next":"Stop_end"})",
                                  services),
                   {effect("Download_d")}),
      document_row("approval-core: human gates pass",
                   profile_source("approval-core",
                                  review(R"("gate":"human",)") + "," +
                                      R"({"id":"Review_s","gate":{"type":"human"},"next":"Stop_end"},)"
                                      R"({"id":"Review_t","acceptance":"human","next":"Stop_end"},)"
                                      R"({"id":"Review_u","next":"Stop_end"})"),
                   {}),
      document_row("approval-core: other gates fail",
                   profile_source("approval-core",
                                  review(R"("gate":"auto",)") + "," +
                                      R"({"id":"Review_s","gate":{"type":"verifier"},)"
                                      R"("acceptance":"human","next":"Stop_end"})"),
                   {effect("Review_r"), effect("Review_s")}),
      document_row("approval-core: an ungated Review fails under 4.2",
                   profile_source("approval-core", review(""),
                                  R"~({"services":[],"components":[],"vars":[],"files":{}})~",
                                  "4.2"),
                   {effect("Review_r")}),
      document_row("ide-agent: declared services and Service steps",
                   profile_source("ide-agent",
                                  R"({"id":"Service_billing","in":{},"next":"Stop_end"},)"
                                  R"({"id":"Service_other","in":{},"next":"Stop_end"})",
                                  services), {error("IDE_AGENT_SERVICES_FORBIDDEN", "ide-agent requires registry.services to be empty", "registry.services"),
error("IDE_AGENT_SERVICE_STEP_FORBIDDEN", "ide-agent forbids Service node `Service_billing`", "steps.Service_billing", "Service_billing"),
error("IDE_AGENT_SERVICE_STEP_FORBIDDEN", "ide-agent forbids Service node `Service_other`", "steps.Service_other", "Service_other"),
error("SERVICE_NOT_REGISTERED", "Service node `Service_other` has no registry.services declaration for `other`", "steps.Service_other", "Service_other")}),
      document_row("general: none of the profile rules",
                   profile_source("", service_and_llm + "," + review(""), services), {}),
  };
}

// A js-scope expression in a Set value, under `profile`.
Row js_scope_row(std::string name, std::string_view profile, Findings expected) {
  return document_row(
      std::move(name),
      profile_source(profile, R"~({"id":"Set_a","target":"$x","value":"=f()","next":"Stop_end"})~",
                     R"~({"vars":["$x(NUMBER)"]})~"),
      std::move(expected), [](orrery_testing::ScriptedExpressionPort& port) {
        port.fail_evaluation("f()", expression::ExpressionError::unsupported(0, "call"));
      });
}

std::vector<Row> js_scope_rows() {
  const auto forbidden = [](std::string profile, std::optional<std::string> path,
                            std::optional<std::string> id) {
    return error("PROFILE_JS_SCOPE_FORBIDDEN",
                 "profile `" + profile +
                     "` is workflow-minimal-only and forbids js-scope expressions",
                 std::move(path), std::move(id));
  };
  // The expression check refuses the source where it stands and records nothing, so the
  // language set stays empty and the document-wide rule has nothing to add.
  return {
      js_scope_row("kilnworks-dag", "kilnworks-dag",
                   {forbidden("kilnworks-dag", "steps.Set_a.value", "Set_a")}),
      js_scope_row("ide-agent", "ide-agent", {forbidden("ide-agent", "steps.Set_a.value", "Set_a")}),
      js_scope_row("general", "", {}),
  };
}

std::vector<Row> all_profile_rows() {
  std::vector<Row> rows = component_rows();
  for (auto* more : {&profile_rows, &js_scope_rows}) {
    for (Row& row : more()) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

const bool kProfileRowsRegistered = register_table(all_profile_rows);

TEST(ComponentContracts, Table) { expect_rows(component_rows()); }
TEST(ProfileRules, Table) { expect_rows(profile_rows()); }
TEST(ProfileRules, JsScopeTable) { expect_rows(js_scope_rows()); }

TEST(ProfileRules, JsScopeRuleEmptiesTheLanguageSet) {
  std::set<std::string> set = {"f()", "#node-split g()"};
  Diagnostics diagnostics;
  apply_js_scope_rule("general", set, diagnostics);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(diagnostics.empty());
  apply_js_scope_rule("kilnworks-dag", set, diagnostics);
  EXPECT_TRUE(set.empty());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0],
            InternalDiagnostic::error(
                "PROFILE_JS_SCOPE_FORBIDDEN",
                "profile `kilnworks-dag` is workflow-minimal-only and forbids js-scope expressions",
                "steps"));
  apply_js_scope_rule("kilnworks-dag", set, diagnostics);
  EXPECT_EQ(diagnostics.size(), 1u);
}

}  // namespace
}  // namespace workflow_engine::validation
