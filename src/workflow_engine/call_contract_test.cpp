#include "workflow_engine/call_contract.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::call_contract {
namespace {

using nlohmann::json;

json contract_json(std::string_view text) {
  auto value = workflow_protocol::codec::read_text<json>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json();
}

const std::string kGenericError =
    R"~({"type":"object","additionalProperties":false,"required":["type","code","message","retryable"],)~"
    R"~("properties":{"type":{"type":"string"},"code":{"type":"string"},"message":{"type":"string"},)~"
    R"~("retryable":{"type":"boolean"},"details":{"type":"object","additionalProperties":{}}}})~";

const std::string kFileResult =
    R"~({"type":"object","additionalProperties":false,"required":["path","sizeBytes","sha256"],)~"
    R"~("properties":{"path":{"type":"string"},"sizeBytes":{"type":"integer","minimum":0},)~"
    R"~("sha256":{"type":"string"}}})~";

TEST(CallContract, BuildingBlocks) {
  EXPECT_EQ(
      object_schema(json::object(), json::array()),
      contract_json(
          R"~({"type":"object","properties":{},"required":[],"additionalProperties":false})~"));
  EXPECT_EQ(generic_error_schema(), contract_json(kGenericError));
  EXPECT_EQ(
      key_orders_schema(),
      contract_json(R"~({"type":"array","items":{"type":"array","items":{"type":"string"}}})~"));
  EXPECT_EQ(string_map_schema(),
            contract_json(R"~({"type":"object","additionalProperties":{"type":"string"}})~"));
  EXPECT_EQ(positive_integer_schema(), contract_json(R"~({"type":"integer","minimum":1})~"));
}

TEST(CallContract, ApiVerifierAndFileContractsInFull) {
  EXPECT_EQ(builtin_adapter_contract("api"),
            contract_json(R"~({"errorSchema":)~" + kGenericError + R"~(,
    "inputsSchema":{"type":"object","additionalProperties":false,"required":[],"properties":{
      "body":{},"query":{"type":"object","additionalProperties":{"type":"string"}},
      "pathParams":{"type":"object","additionalProperties":{"type":"string"}},
      "headers":{"type":"object","additionalProperties":{"type":"string"}},
      "timeout":{"type":"integer","minimum":1}}},
    "outputsSchema":{"type":"object","additionalProperties":false,"required":["status","body","headers"],
      "properties":{"status":{"type":"integer"},"body":{},
      "headers":{"type":"object","additionalProperties":{"type":"string"}}}}})~"));
  EXPECT_EQ(builtin_adapter_contract("verifier"),
            contract_json(R"~({"errorSchema":)~" + kGenericError + R"~(,
    "inputsSchema":{"type":"object","additionalProperties":false,"required":["reviewId","nodeId","envelope"],
      "properties":{"reviewId":{"type":"string"},"nodeId":{"type":"string"},
      "envelope":{"type":"object","additionalProperties":{}},"review":{"type":"object","additionalProperties":{}},
      "gate":{"type":"string","enum":["verifier"]},"timeout":{"type":"integer","minimum":1}}},
    "outputsSchema":{"type":"object","additionalProperties":false,
      "required":["reviewId","nodeId","status","decision","reviewedEnvelope"],
      "properties":{"reviewId":{"type":"string"},"nodeId":{"type":"string"},
      "status":{"type":"string","enum":["approved","rejected"]},
      "decision":{"type":"object","additionalProperties":{}},
      "reviewedEnvelope":{"type":"object","additionalProperties":{}}}}})~"));
  EXPECT_EQ(builtin_adapter_contract("write"), contract_json(R"~({"errorSchema":)~" +
                                                             kGenericError + R"~(,
    "inputsSchema":{"type":"object","additionalProperties":false,"required":["path","content"],
      "properties":{"path":{"type":"string"},"content":{"type":"string"},
      "mode":{"type":"string","enum":["overwrite","failIfExists","append","prepend"]},
      "sectionMerge":{"type":"boolean"}}},
    "outputsSchema":)~" + kFileResult + "}"));
  EXPECT_EQ(builtin_adapter_contract("download").at("outputsSchema"), contract_json(kFileResult));
  EXPECT_EQ(builtin_adapter_contract("download").at("inputsSchema").at("required"),
            contract_json(R"~(["source"])~"));
  EXPECT_EQ(builtin_adapter_contract("unzip").at("outputsSchema"),
            contract_json(R"~({"type":"object","additionalProperties":false,
              "required":["source","files","entryCount","sizeBytes"],
              "properties":{"source":{"type":"string"},"files":{"type":"array","items":{"type":"string"}},
              "entryCount":{"type":"integer","minimum":0},"sizeBytes":{"type":"integer","minimum":0}}})~"));
  EXPECT_EQ(builtin_adapter_contract("unzip").at("inputsSchema").at("required"),
            contract_json(R"~(["source","routeByExt"])~"));
}

TEST(CallContract, LlmToolHostAndActorShapes) {
  const json llm = builtin_adapter_contract("llm");
  EXPECT_EQ(llm.at("inputsSchema").at("properties").at("output_config"), contract_json(R"~({
    "type":"object","additionalProperties":false,"required":["format"],"properties":{"format":{"oneOf":[
      {"type":"object","additionalProperties":false,"required":["type"],"properties":{"type":{"type":"string","enum":["text"]}}},
      {"type":"object","additionalProperties":false,"required":["type"],"properties":{"type":{"type":"string","enum":["json_object"]}}},
      {"type":"object","additionalProperties":false,"required":["type","schema"],"properties":{"type":{"type":"string","enum":["json_schema"]},"schema":{"type":"object","additionalProperties":{}}}},
      {"type":"object","additionalProperties":false,"required":["type","schemaRef"],"properties":{"type":{"type":"string","enum":["json_schema"]},"schemaRef":{"type":"string"}}}]}}})~"));
  EXPECT_EQ(llm.at("outputsSchema").at("required"), contract_json(R"~(["result"])~"));

  const json tool = builtin_adapter_contract("tool");
  const json& alternatives = tool.at("inputsSchema").at("oneOf");
  ASSERT_EQ(alternatives.size(), 2u);
  EXPECT_EQ(alternatives[0].at("required"), contract_json(R"~(["tool"])~"));
  EXPECT_EQ(alternatives[1].at("required"), contract_json(R"~(["toolName"])~"));
  EXPECT_EQ(alternatives[0].at("properties"), alternatives[1].at("properties"));
  EXPECT_EQ(alternatives[0].at("properties").at("toolScope"), contract_json(R"~({"oneOf":[
    {"type":"string","enum":["inherit","append","replace","none","isolate"]},
    {"type":"object","additionalProperties":false,"required":[],"properties":{"mode":{"type":"string"},
     "allow":{"type":"array","items":{"type":"string"}},"deny":{"type":"array","items":{"type":"string"}}}}]})~"));
  EXPECT_EQ(tool.at("outputsSchema").at("properties").at("_toolResult").at("required"),
            contract_json(R"~(["ok","metadata"])~"));
  EXPECT_EQ(
      tool.at("outputsSchema").at("properties").at("_toolResult").at("properties").at("error"),
      contract_json(kGenericError));

  const json host = builtin_adapter_contract("host");
  EXPECT_EQ(host.at("inputsSchema").at("required"), contract_json(R"~(["step","in","vars"])~"));
  EXPECT_EQ(host.at("outputsSchema").at("properties").at("files"),
            contract_json(R"~({"type":"array","items":{"type":"object","additionalProperties":false,
              "required":["path"],"properties":{"path":{"type":"string"},"isSourceFile":{"type":"boolean"}}}})~"));

  const json actor = builtin_adapter_contract("actor");
  // The actor's output is the open object schema, every other output a closed object.
  EXPECT_EQ(actor.at("outputsSchema"),
            contract_json(R"~({"type":"object","additionalProperties":{}})~"));
  EXPECT_EQ(actor.at("inputsSchema").at("required"), contract_json(R"~(["domain","identity"])~"));
  EXPECT_EQ(actor.at("inputsSchema").at("properties").size(), 8u);
}

TEST(CallContract, AliasesGiveEqualContracts) {
  const std::pair<std::string_view, std::string_view> aliases[] = {
      {"api", "call"},    {"api", "request"}, {"llm", "infer"},
      {"tool", "invoke"}, {"actor", "run"},   {"verify", "verifier"}};
  for (const auto& [a, b] : aliases) {
    SCOPED_TRACE(b);
    EXPECT_EQ(builtin_adapter_contract(a), builtin_adapter_contract(b));
  }
  EXPECT_NE(builtin_adapter_contract("download"), builtin_adapter_contract("unzip"));
  EXPECT_EQ(builtin_adapter_contract("host"), host_operation_schema());
  EXPECT_EQ(builtin_adapter_contract("unzip"), file_operation_schema("unzip"));
}

TEST(CallContractDeathTest, UnlistedOperationIsAProgrammingError) {
  EXPECT_DEATH(static_cast<void>(builtin_adapter_contract("execute")),
               "built-in adapter operation `execute` has no closed schema contract");
}

TEST(BoundTargetContract, SearchOrderAndShapes) {
  const std::string s = R"~({"type":"object"})~";
  const std::string full =
      R"~({"inputsSchema":{"i":1},"outputsSchema":{"o":1},"errorSchema":{"e":1}})~";
  const json expected = contract_json(full);
  struct Case {
    std::string_view name;
    std::string bindings;
    std::string_view target;
    std::string_view operation;
    std::optional<json> result;
  };
  const Case cases[] = {
      {"operations member", R"~({"targetContracts":{"t":{"operations":{"op":)~" + full + "}}}}",
       "t", "op", expected},
      {"entry's own member", R"~({"targetContracts":{"t":{"op":)~" + full + "}}}", "t", "op",
       expected},
      {"execute reads the entry itself", R"~({"capabilities":{"t":)~" + full + "}}", "t", "execute",
       expected},
      {"other operation does not read the entry", R"~({"capabilities":{"t":)~" + full + "}}", "t",
       "run", std::nullopt},
      {"incomplete targetContracts falls through to capabilities",
       R"~({"targetContracts":{"t":{"op":{"inputsSchema":{},"outputsSchema":{}}}},"capabilities":{"t":{"op":)~" +
           full + "}}}",
       "t", "op", expected},
      {"backendComponents last",
       R"~({"targetContracts":{"x":{}},"capabilities":3,"backendComponents":{"t":{"op":)~" + full +
           "}}}",
       "t", "op", expected},
      {"component prefix stripped",
       R"~({"backendComponents":{"c":{"operations":{"execute":)~" + full + "}}}}",
       "kilnworks.component.c", "execute", expected},
      {"legacy schema names",
       R"~({"targetContracts":{"t":{"op":{"inputSchema":{"i":1},"outputSchema":{"o":1},"errorsSchema":{"e":1}}}}})~",
       "t", "op", expected},
      {"first present name taken even when not an object",
       R"~({"targetContracts":{"t":{"op":{"inputsSchema":"x","inputSchema":{"i":1},"outputsSchema":{},"errorSchema":{}}}}})~",
       "t", "op", std::nullopt},
      {"empty spec", R"~({"targetContracts":{"t":{"op":{}}}})~", "t", "op", std::nullopt},
      {"no containers", R"~({"other":{}})~", "t", "op", std::nullopt},
      {"bindings not an object", R"~([1])~", "t", "op", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json bindings = contract_json(c.bindings);
    EXPECT_EQ(bound_target_contract(&bindings, c.target, c.operation), c.result);
  }
  EXPECT_EQ(bound_target_contract(nullptr, "t", "op"), std::nullopt);
}

TEST(InsertTargetContract, AddsAndReplaces) {
  json map = json::object();
  insert_target_contract(map, "t", "a", json(1));
  insert_target_contract(map, "t", "b", json(2));
  insert_target_contract(map, "t", "a", json(3));
  insert_target_contract(map, "u", "a", json(4));
  EXPECT_EQ(map,
            contract_json(R"~({"t":{"operations":{"a":3,"b":2}},"u":{"operations":{"a":4}}})~"));
}

TEST(ComponentTarget, IdAfterFirstUnderscoreAndOperation) {
  EXPECT_EQ(component_target("Component_pdf_split"), "pdf_split");
  EXPECT_EQ(component_target("Component"), "");
  EXPECT_EQ(component_operation(contract_json(R"~({"operation":"merge"})~")), "merge");
  EXPECT_EQ(component_operation(contract_json(R"~({"operation":3})~")), "execute");
}

}  // namespace
}  // namespace workflow_engine::call_contract
