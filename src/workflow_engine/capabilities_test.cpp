#include "workflow_engine/capabilities.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::capabilities {
namespace {

using nlohmann::json;
using F = validation::Wave1StepFamily;
using Names = std::vector<std::string>;

definition::Wave1StepIr capability_step(std::string id,
                                        F family,
                                        std::string_view document = "{}") {
  auto value = workflow_protocol::codec::read_text<json>(document);
  EXPECT_TRUE(value.has_value()) << document;
  return definition::Wave1StepIr{std::move(id), family,
                                 definition::JsonObject{definition::JsonBox(std::move(*value))}};
}

TEST(SupportedStepTypes, TwentyNineSortedNames) {
  EXPECT_EQ(supported_step_types(),
            (Names{"API",       "Actor", "Branch",   "Channel", "Check",         "ChildRun",
                   "Component", "Done",  "Download", "Fork",    "GraphPatch",    "Grow",
                   "Iteration", "LLM",   "Loop",     "Noop",    "Pause",         "Query",
                   "Review",    "Score", "Service",  "Set",     "SpawnChildRun", "Stop",
                   "Subflow",   "Tool",  "Topology", "Unzip",   "Write"}));
}

TEST(CapabilitiesWave1, Manifest) {
  const auto m = capabilities_wave1();
  EXPECT_EQ(m, capabilities_wave1());
  EXPECT_EQ(m.release_version, "0.1.0");
  EXPECT_EQ(m.spec_version, "4.2");
  EXPECT_EQ(m.state_schema_version, "br.workflow.wave1.engine-state.v3");
  EXPECT_EQ(m.expression_semantics_version, "br.workflow.expression.js41.v1");
  EXPECT_EQ(m.event_schema_version, "br.workflow.wave1.engine-event.v1");
  EXPECT_EQ(m.canonicalization, "RFC8785");
  EXPECT_EQ(m.digest_algorithm, "SHA-256");
  EXPECT_EQ(m.workflow_versions,
            (Names{"3.6", "3.7", "3.8", "3.9", "3.10", "3.12", "3.13", "3.14", "3.15", "3.16",
                   "3.17", "3.18", "3.19", "3.20", "3.21", "3.22", "4.0", "4.1", "4.2"}));
  EXPECT_EQ(m.profiles, (Names{"approval-core", "kilnworks-dag", "compiled-br-flow", "flow-host",
                               "general", "ide-agent"}));
  ASSERT_EQ(m.capabilities.size(), 67u);
  EXPECT_TRUE(std::ranges::is_sorted(m.capabilities));
  EXPECT_EQ(std::ranges::adjacent_find(m.capabilities), m.capabilities.end());
  for (const std::string_view name :
       {"document.workflow.3.10", "document.workflow.4.2", "engine.expression.js-scope",
        "engine.step.API", "engine.step.Write", "engine.state-request.wait"}) {
    EXPECT_NE(std::ranges::find(m.capabilities, name), m.capabilities.end()) << name;
  }
  // 3.10 sorts before 3.6; the step name API before Actor.
  EXPECT_LT(std::ranges::find(m.capabilities, "document.workflow.3.10"),
            std::ranges::find(m.capabilities, "document.workflow.3.6"));
  EXPECT_EQ(std::ranges::find(m.capabilities, "document.workflow.3.11"), m.capabilities.end());
  EXPECT_EQ(std::ranges::find(m.capabilities, "engine.step.Host"), m.capabilities.end());
  EXPECT_EQ(m.step_types, supported_step_types());
  EXPECT_TRUE(m.reserved_list.empty());
  EXPECT_EQ(m.expression_languages, (Names{"js-scope", "workflow-minimal"}));
  ASSERT_EQ(m.features.size(), 26u);
  for (const auto& [key, value] : m.features) {
    EXPECT_EQ(value, key != "actorEventStream" && key != "clientRunToken") << key;
  }
  EXPECT_EQ(m.legacy_features, (std::map<std::string, std::string>{
                                   {"legacy.expression.jsScope", "sandboxed"},
                                   {"legacy.validation.unreachable", "warning"},
                                   {"legacy.step.Swarm", "rejected-not-implemented"},
                                   {"legacy.step.CVA", "external-capability-required"}}));
  ASSERT_EQ(m.control_extensions.size(), 1u);
  EXPECT_EQ(m.control_extensions[0].namespace_, "br.workflow.state-manager.control");
  EXPECT_EQ(m.control_extensions[0].schema_version, "1.0.0");
  EXPECT_EQ(m.control_extensions[0].operations.size(), 5u);
}

TEST(RequiredCapabilities, ByFamilyAndMembers) {
  struct Case {
    std::string_view name;
    std::vector<definition::Wave1StepIr> steps;
    bool js;
    Names extra;  // beyond the document, profile and minimal-expression names
  };
  const Case cases[] = {
      {"no steps", {}, false, {}},
      {"no steps with js-scope", {}, true, {"engine.expression.js-scope"}},
      {"many Set steps add one name",
       {capability_step("Set_a", F::Set), capability_step("Set_b", F::Set)},
       false,
       {"engine.step.Set"}},
      {"Loop Parallel is not parallel",
       {capability_step("Loop_a", F::Loop, R"~({"mode":"Parallel","while":null})~")},
       false,
       {"engine.control.break", "engine.control.loop", "engine.control.loop-while",
        "engine.step.Loop"}},
      {"Loop parallel",
       {capability_step("Iteration_", F::Loop, R"~({"mode":"parallel"})~")},
       false,
       {"engine.control.break", "engine.control.dynamic-parallel-branch",
        "engine.control.exit-branch", "engine.control.loop", "engine.step.Iteration",
        "engine.step.Loop"}},
      {"Channel wait must be true",
       {capability_step("Channel_a", F::Channel, R"~({"wait":"true"})~"),
        capability_step("Channel_b", F::Channel, R"~({"wait":1})~")},
       false,
       {"engine.channel", "engine.step.Channel"}},
      {"Channel wait true",
       {capability_step("Channel_a", F::Channel, R"~({"wait":true})~")},
       false,
       {"engine.channel", "engine.step.Channel", "stateManager.request.wait"}},
      {"Review verifier gate object",
       {capability_step("Review_a", F::Review, R"~({"gate":{"type":"verifier"}})~")},
       false,
       {"engine.step.Review", "executionHost.receipt", "executionHost.target.backend-component"}},
      {"Review verifier through acceptance",
       {capability_step("Review_a", F::Review, R"~({"acceptance":"verifier","timeout":5})~")},
       false,
       {"engine.step.Review", "executionHost.receipt", "executionHost.target.backend-component",
        "stateManager.request.timer"}},
      {"Review null gate hides acceptance",
       {capability_step("Review_a", F::Review,
                        R"~({"gate":null,"acceptance":"verifier","returnTargets":[]})~")},
       false,
       {"engine.control.return-to", "engine.step.Review", "stateManager.request.review-human",
        "stateManager.request.wait"}},
      {"Pause",
       {capability_step("Pause_a", F::Pause, R"~({"timeout":null})~")},
       false,
       {"engine.step.Pause", "stateManager.request.timer", "stateManager.request.wait"}},
      {"calling step with tools",
       {capability_step("LLM_a", F::Llm, R"~({"tools":null,"toolScope":"none"})~")},
       false,
       {"engine.call.tool-scope", "engine.call.tools", "engine.step.LLM", "executionHost.receipt",
        "executionHost.target.backend-component"}},
      {"Service",
       {capability_step("Service_a", F::Service, R"~({"tools":[]})~")},
       false,
       {"engine.step.Service", "executionHost.receipt", "executionHost.target.service"}},
      {"Subflow and graph patch",
       {capability_step("Subflow_a", F::Subflow), capability_step("Grow_a", F::Grow)},
       false,
       {"engine.child-run", "engine.graph-patch", "engine.step.Grow", "engine.step.Subflow",
        "stateManager.request.subprocess"}},
      {"Host", {capability_step("Formula_a", F::Host)}, false, {"engine.step.Host"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Names expected = {"document.workflow.4.1", "engine.expression.workflow-minimal",
                      "profile.general"};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    std::ranges::sort(expected);
    EXPECT_EQ(required_capabilities("4.1", "general", c.steps, c.js), expected);
  }
}

}  // namespace
}  // namespace workflow_engine::capabilities
