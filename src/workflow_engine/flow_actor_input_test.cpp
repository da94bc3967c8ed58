#include "workflow_engine/flow_actor_input.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::flow_actor_input {
namespace {

using nlohmann::json;

json read(std::string_view text) {
  auto value = workflow_protocol::codec::read_text<json>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json();
}

definition::Wave1StepIr step_ir(std::string id, std::string_view document) {
  definition::Wave1StepIr step;
  step.id = std::move(id);
  step.family = validation::Wave1StepFamily::Actor;
  step.document.value = definition::JsonBox(read(document));
  return step;
}

definition::Wave1DefinitionIr definition_with(std::string_view registry,
                                              std::vector<definition::Wave1StepIr> steps) {
  definition::Wave1DefinitionIr ir;
  ir.name = "flow";
  ir.registry.value = definition::JsonBox(read(registry));
  ir.steps = std::move(steps);
  return ir;
}

// The identity the actor input names for a step document, with fallback "fb".
std::string identity_of(std::string_view step_document) {
  const auto step = step_ir("Actor_fb", step_document);
  const auto ir = definition_with("{}", {step});
  return flow_actor_input(ir, "run", step, "fb", json())["identity"].get<std::string>();
}

TEST(FlowActorInput, IdentityTable) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"actorId":"planner","actor":"coder"})", "planner"},
      {R"({"actorId":"","actor":"coder"})", "coder"},
      {R"({"actorId":{"name":"x"}})", "[object Object]"},
      {R"({"actorId":[]})", "[object Object]"},
      {R"({"actorId":7})", "7"},
      {R"({"actorId":2.5})", "2.5"},
      {R"({"actorId":-3})", "-3"},
      {R"({"actorId":true})", "true"},
      {R"({"actorId":false})", "fb"},
      {R"({"actorId":0,"actor":0.0})", "fb"},
      {R"({"actorId":null,"actor":{}})", "[object Object]"},
      {R"({"actor":false})", "fb"},
      {R"({})", "fb"},
  };
  for (const auto& [document, expected] : rows) {
    EXPECT_EQ(identity_of(document), expected) << document;
  }
}

TEST(FlowActorInput, WholeObject) {
  const auto actor = step_ir("Actor_reviewer", R"({"id":"Actor_reviewer","in":{"q":"=x"},)"
                                               R"("title":"Review","meta":{"title":"M"}})");
  const auto plain = step_ir("Set_a", R"({"id":"Set_a","taskId":null,"role":"r","meta":"m"})");
  const auto ir = definition_with(R"({"actors":[{"id":"reviewer"}]})", {actor, plain});
  const json got = flow_actor_input(ir, "run-1", actor, "reviewer", json{{"q", 1}});
  EXPECT_EQ(got, read(R"({"domain":"flow-host","identity":"reviewer","input":{"q":1},)"
                      R"("flowActor":{"runId":"run-1",)"
                      R"("step":{"id":"Actor_reviewer","in":{"q":"=x"},"title":"Review",)"
                      R"("meta":{"title":"M"}},)"
                      R"("workflow":{"name":"flow","actors":[{"id":"reviewer"}],"steps":[)"
                      R"({"id":"Actor_reviewer","title":"Review","metaTitle":"M"},)"
                      R"({"id":"Set_a","taskId":null,"role":"r"}]}}})"));
}

TEST(FlowActorInput, RegistryActors) {
  const auto step = step_ir("Actor_a", R"({"id":"Actor_a"})");
  EXPECT_EQ(flow_actor_input(definition_with("{}", {step}), "r", step, "a", json())
                ["flowActor"]["workflow"]["actors"],
            json::array());
  EXPECT_EQ(flow_actor_input(definition_with(R"({"actors":null})", {step}), "r", step, "a", json())
                ["flowActor"]["workflow"]["actors"],
            json());
}

TEST(StepSummary, OnlyPresentMembers) {
  EXPECT_EQ(step_summary(step_ir("Set_a", R"({"id":"Set_a","next":"x"})")), read(R"({"id":"Set_a"})"));
  EXPECT_EQ(step_summary(step_ir("Set_a", R"({"meta":{"other":1},"actorId":5})")),
            read(R"({"id":"Set_a","actorId":5})"));
  EXPECT_EQ(step_summary(step_ir("Set_a", R"({"meta":{"title":null}})")),
            read(R"({"id":"Set_a","metaTitle":null})"));
}

TEST(ParamsSource, FirstTruthyMember) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"in":"","params":{"a":1}})", "params"},
      {R"({"in":0,"params":null,"input":[]})", "input"},
      {R"({"in":{},"params":{"a":1}})", "in"},
      {R"({"in":false,"params":0.0,"input":"x"})", "input"},
      {R"({"other":1})", std::nullopt},
      {R"({"in":null,"params":"","input":0})", std::nullopt},
  };
  for (const auto& [text, expected] : rows) {
    const json step = read(text);
    const json* got = params_source(step);
    if (!expected) {
      EXPECT_EQ(got, nullptr) << text;
    } else {
      EXPECT_EQ(got, &step.at(*expected)) << text;
    }
  }
}

}  // namespace
}  // namespace workflow_engine::flow_actor_input
