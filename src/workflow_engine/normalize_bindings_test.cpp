#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/call_contract.hpp"
#include "workflow_engine/normalize.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::normalize {
namespace {

using nlohmann::json;
using F = validation::Wave1StepFamily;

json bindings_json(std::string_view text) {
  auto value = workflow_protocol::codec::read_text<json>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json();
}

definition::Wave1StepIr step_ir(std::string id, F family, std::string_view document = "{}") {
  return definition::Wave1StepIr{
      std::move(id), family, definition::JsonObject{definition::JsonBox(bindings_json(document))}};
}

TEST(FreezeBindings, DefaultsWithoutBindingsOrPolicy) {
  const json record = freeze_bindings(json::object(), nullptr, "general", {}, {});
  EXPECT_EQ(record, bindings_json(R"~({
    "documentBindings": {},
    "callContracts": {"services": {}, "apis": [], "components": [], "targetContracts": {}},
    "modelPolicy": {"defaultProvider": "", "defaultModels": {}, "allowedModels": {}, "schemaRegistry": {}},
    "profile": {"id": "general", "requiredCapabilities": []}})~"));
  const json with_schemas =
      freeze_bindings(bindings_json(R"~({"schemas":{"s":{"type":"string"}}})~"), nullptr, "general",
                      {"b", "a"}, {});
  EXPECT_EQ(with_schemas.at("modelPolicy").at("schemaRegistry"),
            bindings_json(R"~({"s":{"type":"string"}})~"));
  // The capability list keeps the order it was given.
  EXPECT_EQ(with_schemas.at("profile").at("requiredCapabilities"), bindings_json(R"~(["b","a"])~"));
}

TEST(FreezeBindings, ModelPolicySourcesAndRegistryCopies) {
  const json registry = bindings_json(
      R"~({"modelPolicy":"registry","apis":{"x":1},
          "services":[3,"no name here","svc(a(STRING))","svc(b(INT))","other(x(INT))"]})~");
  const json bindings = bindings_json(R"~({"modelPolicy":{"from":"bindings"},"k":1})~");
  const json without = bindings_json(R"~({"k":1})~");
  EXPECT_EQ(freeze_bindings(registry, &bindings, "general", {}, {}).at("modelPolicy"),
            bindings_json(R"~({"from":"bindings"})~"));
  const json record = freeze_bindings(registry, &without, "general", {}, {});
  EXPECT_EQ(record.at("modelPolicy"), json("registry"));
  EXPECT_EQ(record.at("documentBindings"), without);
  EXPECT_EQ(record.at("callContracts").at("services"),
            bindings_json(R"~({"svc":"svc(b(INT))","other":"other(x(INT))"})~"));
  EXPECT_EQ(record.at("callContracts").at("apis"), bindings_json(R"~({"x":1})~"));
  EXPECT_EQ(record.at("callContracts").at("components"), json::array());
}

TEST(FreezeBindings, TargetContractsByFamily) {
  const json bindings = bindings_json(
      R"~({"targetContracts":{"pdf":{"operations":{"merge":{"inputsSchema":{},"outputsSchema":{},"errorSchema":{}}}}}})~");
  const std::vector<definition::Wave1StepIr> steps = {
      step_ir("LLM_a", F::Llm, R"~({"out":{"/x.txt":"=_result"}})~"),
      step_ir("LLM_b", F::Llm),
      step_ir("Download_a", F::Download),
      step_ir("Unzip_a", F::Unzip),
      step_ir("Component_pdf", F::Component, R"~({"operation":"merge"})~"),
      step_ir("Component_missing", F::Component),
      step_ir("Formula_a", F::Host),
      step_ir("Set_a", F::Set, R"~({"out":{"/y.txt":"=1"}})~"),
      step_ir("Stop_a", F::Stop),
  };
  const json general = freeze_bindings(json::object(), &bindings, "general", {}, steps)
                           .at("callContracts")
                           .at("targetContracts");
  json expected = json::object();
  call_contract::insert_target_contract(expected, "kilnworks.adapter.llm", "infer",
                                        call_contract::builtin_adapter_contract("infer"));
  call_contract::insert_target_contract(expected, "kilnworks.adapter.file", "download",
                                        call_contract::builtin_adapter_contract("download"));
  call_contract::insert_target_contract(expected, "kilnworks.adapter.file", "unzip",
                                        call_contract::builtin_adapter_contract("unzip"));
  call_contract::insert_target_contract(
      expected, "pdf", "merge",
      bindings_json(R"~({"inputsSchema":{},"outputsSchema":{},"errorSchema":{}})~"));
  call_contract::insert_target_contract(expected, "kilnworks.adapter.host", "Formula",
                                        call_contract::builtin_adapter_contract("host"));
  EXPECT_EQ(general, expected);
  // Under flow-host a file output of a calling step also needs the file writer; a Set's does not.
  const json flow_host = freeze_bindings(json::object(), &bindings, "flow-host", {}, steps)
                             .at("callContracts")
                             .at("targetContracts");
  call_contract::insert_target_contract(expected, "kilnworks.adapter.file", "write",
                                        call_contract::builtin_adapter_contract("write"));
  EXPECT_EQ(flow_host, expected);
  const std::vector<definition::Wave1StepIr> set_only = {
      step_ir("Set_a", F::Set, R"~({"out":{"/y.txt":"=1"}})~")};
  EXPECT_EQ(freeze_bindings(json::object(), nullptr, "flow-host", {}, set_only)
                .at("callContracts")
                .at("targetContracts"),
            json::object());
}

TEST(FreezeExpressionBindings, PathsAndEvaluators) {
  const std::vector<definition::Wave1StepIr> steps = {
      step_ir("Branch_b", F::Branch, R"~({"cases":[["=x > 1","B"],["ELSE","C"],[],"=no"]})~"),
      step_ir(
          "Set_a", F::Set,
          R"~({"value":"=a + 1","target":"$x","in":{"q":["=a",{"r":"=b"}],"s":"plain"},"type":"=ignored","print":"="})~"),
      step_ir("Set_c", F::Set, R"~({"value":5,"if":"=js()","source":"=split"})~"),
  };
  const std::set<std::string> set = {"a + 1", "js()", "#node-split split", "split"};
  EXPECT_EQ(freeze_expression_bindings(steps, set), bindings_json(R"~({
    "steps.Branch_b.cases[0][0]": {"source": "x > 1", "evaluator": "workflow-minimal"},
    "steps.Set_a.value": {"source": "a + 1", "evaluator": "js-scope"},
    "steps.Set_a.in.q[0]": {"source": "a", "evaluator": "workflow-minimal"},
    "steps.Set_a.in.q[1].r": {"source": "b", "evaluator": "workflow-minimal"},
    "steps.Set_a.print": {"source": "", "evaluator": "workflow-minimal"},
    "steps.Set_c.if": {"source": "js()", "evaluator": "js-scope"},
    "steps.Set_c.source": {"source": "split", "evaluator": "node-split"}})~"));
  EXPECT_EQ(freeze_expression_bindings({}, {}), json::object());
}

// The frozen-bindings additions for a document text under `profile`.
json additions(std::string_view document_text,
               std::string_view profile,
               const std::vector<definition::Wave1StepIr>& steps,
               const std::set<std::string>& set = {}) {
  const json document = bindings_json(document_text);
  json record = json::object();
  add_expression_members(
      record, ExpressionFreezeInputs{document, document_text, "4.1", profile, set}, steps);
  return record;
}

TEST(AddExpressionMembers, EveryProfileGetsTheExpressionDescription) {
  const json record =
      additions(R"~({"name":"IncrementalUpdate","registry":{"vars":["$a(INT)","b(INT)"]}})~",
                "general", {}, {"z", "a"});
  EXPECT_EQ(record, bindings_json(R"~({
    "expressionEvaluators": {"default": "workflow-minimal", "jsScopeSources": ["a", "z"]},
    "compatibilityProfile": "4.1-compatibility",
    "expressionBindings": {}})~"));
}

TEST(AddExpressionMembers, FlowHostKeyOrdersVariableOrderAndSectionMerge) {
  const std::string text =
      R"~({"name":"n","sectionMerge":[],"registry":{"vars":["$a(INT)"," b (STRING)",3,"novar"]},)~"
      R"~("steps":[{"id":"LLM_a","out":{"/b.txt":"=x","/a.txt":"=y"}},)~"
      R"~({"id":"LLM_c","out":{"/c.txt":"=x"}},{"id":"Set_z","out":{"k":"=1"}}]})~";
  const std::vector<definition::Wave1StepIr> steps = {
      step_ir("LLM_a", F::Llm, R"~({"out":{"/a.txt":"=y","/b.txt":"=x"}})~"),
      // Normalization changed this step's keys: its authored order no longer applies.
      step_ir("LLM_c", F::Llm, R"~({"out":{"/c.txt":"=x","other":"=z"}})~"),
  };
  const json record = additions(text, "flow-host", steps);
  EXPECT_EQ(record.at("sectionMerge"), json(true));
  EXPECT_EQ(record.at("outKeyOrders"), bindings_json(R"~({"LLM_a":["/b.txt","/a.txt"]})~"));
  EXPECT_EQ(record.at("variableOrder"), bindings_json(R"~(["a","b"])~"));
  EXPECT_EQ(record.at("keyOrders"),
            bindings_json(R"~([["vars"],["/b.txt","/a.txt"],["/c.txt"],["k"]])~"));

  struct Case {
    std::string_view name;
    std::string text;
    bool section_merge;
  };
  const Case cases[] = {
      {"sectionMerge 0", R"~({"name":"n","sectionMerge":0})~", false},
      {"sectionMerge empty text", R"~({"name":"n","sectionMerge":""})~", false},
      {"sectionMerge object", R"~({"name":"n","sectionMerge":{}})~", true},
      {"named IncrementalUpdate", R"~({"name":"IncrementalUpdate"})~", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json r = additions(c.text, "flow-host", {});
    EXPECT_EQ(r.contains("sectionMerge"), c.section_merge);
    EXPECT_FALSE(r.contains("outKeyOrders"));
    EXPECT_FALSE(r.contains("variableOrder"));
  }
  // A wrapped flow has no top-level steps: no out-key orders.
  const std::string wrapped =
      R"~({"workflow":{"steps":[{"id":"LLM_a","out":{"/b.txt":1,"/a.txt":2}}]}})~";
  EXPECT_FALSE(additions(wrapped, "flow-host", steps).contains("outKeyOrders"));
  // Outside flow-host none of the four members appears.
  const json general = additions(text, "general", steps);
  for (const char* member : {"sectionMerge", "outKeyOrders", "variableOrder", "keyOrders"}) {
    EXPECT_FALSE(general.contains(member)) << member;
  }
}

workflow_protocol::model::WorkflowSource frozen_source(std::string content) {
  return workflow_protocol::model::WorkflowSource{"4.1", "",
                                                  definition::json_document(std::move(content))};
}

// The decoded IR of an accepted document.
definition::Wave1DefinitionIr frozen_ir(const std::string& content) {
  const auto d = normalize_wave1(frozen_source(content), nullptr);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().display());
  if (!d) {
    return {};
  }
  auto ir = definition::decode_wave1_definition(*d);
  EXPECT_TRUE(ir.has_value()) << (ir ? "" : ir.error().display());
  return ir ? std::move(*ir) : definition::Wave1DefinitionIr{};
}

TEST(NormalizeWave1Frozen, StepsRegistryCapabilitiesAndBindingsAreFrozen) {
  const auto ir = frozen_ir(
      R"~({"version":"4.1","name":"n","registry":{"meta":{"a":1},"vars":["$y(NUMBER)"," $x ( NUMBER )"],)~"
      R"~("components":["b","a"]},"steps":[{"id":"Stop_end"},)~"
      R"~({"id":"Set_a","meta":{},"target":"$x","value":1,"out":"r","next":"Stop_end"}]})~");
  EXPECT_EQ(ir.registry.value.get(), bindings_json(R"~({"vars":["$x(NUMBER)","$y(NUMBER)"],
    "params":[],"services":[],"apis":[],"components":["a","b"],"files":{"artifacts":[],"inputs":[]},
    "docs":{},"schemas":{}})~"));
  ASSERT_EQ(ir.steps.size(), 2u);
  EXPECT_EQ(ir.steps[0].document.value.get(),
            bindings_json(R"~({"id":"Set_a","target":"$x","value":1,"out":{"r":"=_result"},)~"
                          R"~("next":"Stop_end","type":"Set"})~"));
  EXPECT_EQ(ir.required_capabilities,
            (std::vector<std::string>{"document.workflow.4.1", "engine.expression.workflow-minimal",
                                      "engine.step.Set", "engine.step.Stop", "profile.general"}));
  const json& frozen = ir.frozen_bindings.value.get();
  EXPECT_EQ(frozen.at("profile").at("requiredCapabilities"), json(ir.required_capabilities));
  EXPECT_EQ(frozen.at("callContracts").at("components"), bindings_json(R"(["a","b"])"));
  EXPECT_EQ(frozen.at("expressionBindings"),
            bindings_json(
                R"~({"steps.Set_a.out.r":{"source":"_result","evaluator":"workflow-minimal"}})~"));
  EXPECT_EQ(frozen.at("compatibilityProfile"), json("4.1-compatibility"));
}

TEST(NormalizeWave1Frozen, FormDifferencesDoNotChangeTheDefinition) {
  const std::string a =
      R"~({"version":"4.1","name":"n","registry":{"vars":["$x(NUMBER)","$y(NUMBER)"],"components":["a","b"]},)~"
      R"~("steps":[{"id":"Set_a","target":"$x","value":1,"next":"Stop_end"},{"id":"Stop_end"}]})~";
  const std::string b =
      R"~({"steps":[{"id":"Stop_end","meta":{"note":"x"}},{"next":"Stop_end","value":1,"id":"Set_a","target":"$x"}],)~"
      R"~("registry":{"components":["b","a"],"vars":[" $y ( NUMBER ) ","$x(NUMBER)"]},"name":"n","version":"4.1"})~";
  const auto da = normalize_wave1(frozen_source(a), nullptr);
  const auto db = normalize_wave1(frozen_source(b), nullptr);
  ASSERT_TRUE(da.has_value()) << da.error().display();
  ASSERT_TRUE(db.has_value()) << db.error().display();
  EXPECT_EQ(*da, *db);
}

}  // namespace
}  // namespace workflow_engine::normalize

namespace workflow_engine::normalize {
namespace {

TEST(NormalizeWave1Frozen, FlowHostKeyOrdersComeFromTheSubmittedText) {
  const std::string text =
      R"~({"version":"4.1","name":"IncrementalUpdate","profile":"flow-host",)~"
      R"~("registry":{"vars":["$b(STRING)","$a(STRING)"]},)~"
      R"~("steps":[{"id":"LLM_a","in":{},"out":{"/z.txt":"x","/m.txt":"y"},"next":"Stop_end"},)~"
      R"~({"id":"Stop_end"}]})~";
  const auto d = normalize_wave1(
      workflow_protocol::model::WorkflowSource{"4.1", "flow-host", definition::json_document(text)},
      nullptr);
  ASSERT_TRUE(d.has_value()) << d.error().display();
  const auto ir = definition::decode_wave1_definition(*d);
  ASSERT_TRUE(ir.has_value()) << ir.error().display();
  const json& frozen = ir->frozen_bindings.value.get();
  EXPECT_EQ(frozen.at("sectionMerge"), json(true));
  EXPECT_EQ(frozen.at("outKeyOrders"), bindings_json(R"~({"LLM_a":["/z.txt","/m.txt"]})~"));
  EXPECT_EQ(frozen.at("variableOrder"), bindings_json(R"~(["b","a"])~"));
  EXPECT_EQ(frozen.at("keyOrders"), bindings_json(R"~([["vars"],[],["/z.txt","/m.txt"]])~"));
  EXPECT_TRUE(frozen.at("callContracts")
                  .at("targetContracts")
                  .at("kilnworks.adapter.file")
                  .at("operations")
                  .contains("write"));
}

}  // namespace
}  // namespace workflow_engine::normalize
