#include "workflow_engine/validation/subflows.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
using Finding = workflow_protocol::model::WorkflowDiagnostic;

constexpr std::string_view kSubflowBindingsText = R"({"actorHost":"h"})";
constexpr std::string_view kSubflowBindingsDigest =
    "sha256:94e5718934ac4139717418d174770013e84d58c833b3c02ada014e0390a43794";

// A 4.1 parent holding `subflows` (a JSON text), under `profile` when given.
Source parent(std::string_view subflows, std::string_view profile = "") {
  std::string extra = R"("subflows":)" + std::string(subflows) + ",";
  if (!profile.empty()) {
    extra += R"("profile":")" + std::string(profile) + R"(",)";
  }
  return Source{valid_document("4.1", extra), "4.1", std::string(profile)};
}

Finding not_valid(std::string name, std::string summary) {
  return error("INVALID_INLINE_SUBFLOW",
               "inline subflow `" + name + "` is not independently valid: " + summary,
               "subflows." + name);
}

// A subflow document of `version` (none when empty) with `extra` members.
std::string subflow(std::string_view version, std::string_view extra = "") {
  if (version.empty()) {
    return R"({"name":"s",)" + std::string(extra) + std::string(kValidBody) + "}";
  }
  return valid_document(version, extra);
}

std::vector<Row> subflow_rows() {
  const std::string no_shell =
      "INVALID_AGENT_APP_DAG_SHELL: Agent App requires app.surface.dagShell";
  return {
      document_row("subflows as an array", parent("[]"),
                   {error("INVALID_SUBFLOWS", "subflows must be an object", "subflows")}),
      document_row("no subflows", parent("{}"), {}),
      document_row(
          "an empty name and a definition that is a number",
          parent(R"({"":{},"s":3," ":)" + subflow("4.1") + "}"),
          {error("INVALID_SUBFLOW",
                 "subflow `` must have a non-empty name and object Definition", "subflows."),
           error("INVALID_SUBFLOW",
                 "subflow `s` must have a non-empty name and object Definition", "subflows.s")}),
      document_row("a subflow without version takes the parent's as its source",
                   parent(R"({"s":)" + subflow("") + "}"),
                   {not_valid("s", "UNSUPPORTED_WORKFLOW_VERSION: Workflow document version is "
                                   "required")}),
      document_row("a valid subflow", parent(R"({"s":)" + subflow("4.1") + "}"), {}),
      document_row("a subflow of its own version 4.0",
                   parent(R"({"s":)" + subflow("4.0", R"("app":{},)") + "}"),
                   {not_valid("s", "AGENT_APP_NOT_AVAILABLE_IN_VERSION: Agent App Shell/Capsule "
                                   "metadata requires Workflow 4.1 or later")}),
      document_row("a subflow takes the parent's profile",
                   parent(R"({"s":)" + subflow("4.1", R"("app":{},)") + "}", "flow-host"), {}),
      document_row(
          "under a flow-host parent a subflow is lifted and rewritten too",
          parent(R"~({"s":{"version":"3.10","name":"s","steps":[{"id":"Noop_a"},)~"
                 R"~({"id":"Stop_end"}]}})~",
                 "flow-host"),
          {}),
      document_row(
          "the same subflow under general",
          parent(R"~({"s":{"version":"3.10","name":"s","steps":[{"id":"Noop_a"},)~"
                 R"~({"id":"Stop_end"}]}})~"),
          {not_valid("s", "REGISTRY_REQUIRED: registry must be present and must be an object")}),
      document_row("a subflow's own profile holds",
                   parent(R"({"s":)" + subflow("4.1", R"("app":{},"profile":"general",)") + "}",
                          "flow-host"),
                   {not_valid("s", no_shell)}),
      document_row("under general the same subflow fails",
                   parent(R"({"s":)" + subflow("4.1", R"("app":{},)") + "}"),
                   {not_valid("s", no_shell)}),
      document_row(
          "a subflow holding an invalid subflow",
          parent(R"({"outer":)" + subflow("4.1", R"("subflows":{"inner":[]},)") + "}"),
          {not_valid("outer", "INVALID_SUBFLOW: subflow `inner` must have a non-empty name and "
                              "object Definition")}),
      document_row(
          "two levels down",
          parent(R"({"a":)" +
                 subflow("4.1", R"("subflows":{"b":)" + subflow("4.1", R"("app":{},)") + "},") +
                 "}"),
          {not_valid("a", "INVALID_INLINE_SUBFLOW: inline subflow `b` is not independently "
                          "valid: " +
                              no_shell)}),
      document_row(
          "a float stays a float in the subflow's text",
          parent(R"({"s":)" +
                 subflow("4.1", R"("app":{"surface":{"dagShell":{"schemaVersion":5.0}}},)") +
                 "}"),
          {not_valid("s", "INVALID_AGENT_APP_DAG_SHELL: dagShell requires schemaVersion, "
                          "object props/params, and canonical Event Panel events")}),
      document_row(
          "a wrong binding digest fails each subflow as well",
          parent(R"({"s":)" + subflow("4.1") + "}"),
          {error("INVALID_DEFINITION_BINDING",
                 "DocumentBindingBundle bindingDigest does not match JCS/SHA-256 content digest "
                 "(computed " +
                     std::string(kSubflowBindingsDigest) + ")",
                 "documentBindings.bindingDigest"),
           not_valid("s", "INVALID_DEFINITION_BINDING: DocumentBindingBundle bindingDigest does "
                          "not match JCS/SHA-256 content digest (computed " +
                              std::string(kSubflowBindingsDigest) + ")")},
          {},
          workflow_protocol::model::DocumentBindingBundle{
              "sha256:00", opaque("application/json", kSubflowBindingsText)}),
      document_row("the right binding digest passes subflows",
                   parent(R"({"s":)" + subflow("4.1") + "}"), {}, {},
                   workflow_protocol::model::DocumentBindingBundle{
                       std::string(kSubflowBindingsDigest), opaque("application/json", kSubflowBindingsText)}),
  };
}

const bool kSubflowRowsRegistered = register_table(subflow_rows);

TEST(InlineSubflows, Table) { expect_rows(subflow_rows()); }

TEST(InlineSubflows, KindKeepingText) {
  const nlohmann::json value =
      read_json(R"({"a":5.0,"b":-0.0,"c":1.5,"d":5,"e":1e300,"f":[-2.0,0.0],"g":-7})");
  EXPECT_EQ(kind_keeping_text(value),
            R"({"a":5.0,"b":-0.0,"c":1.5,"d":5,"e":1e+300,"f":[-2.0,0.0],"g":-7})");
  EXPECT_EQ(read_json(kind_keeping_text(value)), value);
}

// Subflows nested as deep as the reader's nesting budget allows end in a verdict quickly: each
// level is written and read once per enclosing check, no level is checked twice.
TEST(InlineSubflows, DeepNestingEndsInAVerdictWithinABound) {
  const auto nested = [](int depth, std::string_view innermost_extra) {
    std::string document = subflow("4.1", innermost_extra);
    for (int i = 0; i < depth; ++i) {
      document = R"({"version":"4.1","name":"n","subflows":{"s":)" + document +
                 R"(},"registry":{},"steps":[{"id":"Stop_end"}]})";
    }
    return document;
  };
  const auto started = std::chrono::steady_clock::now();
  // Each level adds two open containers; the budget admits about sixty levels.
  const auto deep = validate_wave1(workflow_source({nested(60, "")}), nullptr);
  EXPECT_TRUE(deep.valid) << describe(deep.diagnostics);
  const auto bad = validate_wave1(workflow_source({nested(60, R"("app":[],)")}), nullptr);
  ASSERT_FALSE(bad.valid);
  ASSERT_EQ(bad.diagnostics.size(), 1u);
  EXPECT_EQ(bad.diagnostics[0].code, "INVALID_INLINE_SUBFLOW");
  EXPECT_NE(bad.diagnostics[0].message.find("INVALID_AGENT_APP: app must be an object"),
            std::string::npos);
  const auto too_deep = validate_wave1(workflow_source({nested(70, "")}), nullptr);
  ASSERT_EQ(too_deep.diagnostics.size(), 1u);
  EXPECT_EQ(too_deep.diagnostics[0].code, "INVALID_WORKFLOW_JSON");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace workflow_engine::validation
