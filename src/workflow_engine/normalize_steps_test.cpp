#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/normalize.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::normalize {
namespace {

using nlohmann::json;
using F = validation::Wave1StepFamily;

json steps_json(std::string_view text) {
  auto value = workflow_protocol::codec::read_text<json>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json();
}

// The one step of `step_text` normalized as `family` under `version`.
json normalized_step(std::string_view step_text, F family, std::string_view version = "4.1") {
  const json step = steps_json(step_text);
  const std::map<std::string, F> families = {{step.at("id").get<std::string>(), family}};
  const auto out = normalize_steps(json::array({step}), families, version);
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? json() : out[0].document.value.get();
}

TEST(NormalizeSteps, StepRules) {
  struct Case {
    std::string_view name;
    std::string_view step;
    F family;
    std::string_view version;
    std::string_view expected;
  };
  const Case cases[] = {
      {"meta dropped, type by family, input moves to in",
       R"~({"id":"LLM_a","meta":{"x":1},"type":"llm","input":{"x":1},"next":"S"})~", F::Llm, "4.1",
       R"~({"id":"LLM_a","in":{"x":1},"next":"S","type":"LLM"})~"},
      {"Actor keeps meta", R"~({"id":"Actor_a","meta":{"m":1}})~", F::Actor, "4.1",
       R"~({"id":"Actor_a","meta":{"m":1},"type":"Actor"})~"},
      {"both in and input stay", R"~({"id":"Tool_a","in":1,"input":2,"tool":"t"})~", F::Tool, "4.1",
       R"~({"id":"Tool_a","in":1,"input":2,"tool":"t","type":"Tool"})~"},
      {"Set keeps input", R"~({"id":"Set_a","input":2})~", F::Set, "4.1",
       R"~({"id":"Set_a","input":2,"type":"Set"})~"},
      {"out string becomes a result map", R"~({"id":"Set_a","out":"answer"})~", F::Set, "4.1",
       R"~({"id":"Set_a","out":{"answer":"=_result"},"type":"Set"})~"},
      {"legacy references migrate outside 4.2",
       R"~({"id":"Set_a","out":{"a":"$_toolResult.text","b":"_resultant","c":"_result.x","d":"$_result","e":{"f":"_result"},"g":3}})~",
       F::Set, "4.1",
       R"~({"id":"Set_a","out":{"a":"=_toolResult.text","b":"_resultant","c":"=_result.x","d":"=_result","e":{"f":"_result"},"g":3},"type":"Set"})~"},
      {"4.2 keeps out as written", R"~({"id":"Set_a","out":"answer"})~", F::Set, "4.2",
       R"~({"id":"Set_a","out":"answer","type":"Set"})~"},
      {"Iteration default limit in 4.1", R"~({"id":"Iteration_a"})~", F::Loop, "4.1",
       R"~({"id":"Iteration_a","iterationAlias":true,"maxIterations":5,"mode":"serial","type":"Loop"})~"},
      {"Iteration no default in 4.2", R"~({"id":"Iteration_a"})~", F::Loop, "4.2",
       R"~({"id":"Iteration_a","iterationAlias":true,"mode":"serial","type":"Loop"})~"},
      {"maxRounds becomes maxIterations", R"~({"id":"Iteration_a","maxRounds":3})~", F::Loop, "4.1",
       R"~({"id":"Iteration_a","iterationAlias":true,"maxIterations":3,"mode":"serial","type":"Loop"})~"},
      {"maxIterations wins over maxRounds",
       R"~({"id":"Iteration_a","maxRounds":3,"maxIterations":7})~", F::Loop, "4.1",
       R"~({"id":"Iteration_a","iterationAlias":true,"maxIterations":7,"mode":"serial","type":"Loop"})~"},
      {"until becomes while and iterationUntil",
       R"~({"id":"Iteration_a","until":"=x > 3","while":"=old","maxIterations":2})~", F::Loop,
       "4.2",
       R"~({"id":"Iteration_a","iterationAlias":true,"iterationUntil":"=x > 3","maxIterations":2,"mode":"serial","type":"Loop","while":"=!(x > 3)"})~"},
      {"non-string until is dropped", R"~({"id":"Iteration_a","until":3,"maxIterations":2})~",
       F::Loop, "4.2",
       R"~({"id":"Iteration_a","iterationAlias":true,"maxIterations":2,"mode":"serial","type":"Loop"})~"},
      {"while gives iterationUntil",
       R"~({"id":"Iteration_a","while":"=n < 10","maxIterations":2})~", F::Loop, "4.2",
       R"~({"id":"Iteration_a","iterationAlias":true,"iterationUntil":"=!(n < 10)","maxIterations":2,"mode":"serial","type":"Loop","while":"=n < 10"})~"},
      {"marked while gives none and the marker goes",
       R"~({"id":"Iteration_a","while":"=n < 10","flowHostImplicitWhile":true,"maxIterations":2})~",
       F::Loop, "4.2",
       R"~({"id":"Iteration_a","iterationAlias":true,"maxIterations":2,"mode":"serial","type":"Loop","while":"=n < 10"})~"},
      {"plain Loop only gets its mode", R"~({"id":"Loop_a","while":"=x","mode":"parallel"})~",
       F::Loop, "4.1", R"~({"id":"Loop_a","mode":"parallel","type":"Loop","while":"=x"})~"},
      {"Tool toolName becomes tool", R"~({"id":"Tool_a","toolName":"t"})~", F::Tool, "4.1",
       R"~({"id":"Tool_a","tool":"t","type":"Tool"})~"},
      {"Unzip overwrite default", R"~({"id":"Unzip_a"})~", F::Unzip, "4.1",
       R"~({"id":"Unzip_a","overwrite":true,"type":"Unzip"})~"},
      {"Write mode default", R"~({"id":"Write_a","mode":"append"})~", F::Write, "4.1",
       R"~({"id":"Write_a","mode":"append","type":"Write"})~"},
      {"Channel and Topology actions", R"~({"id":"Channel_a"})~", F::Channel, "4.1",
       R"~({"action":"send","id":"Channel_a","type":"Channel"})~"},
      {"Topology action", R"~({"id":"Topology_a"})~", F::Topology, "4.1",
       R"~({"action":"select","id":"Topology_a","type":"Topology"})~"},
      {"Review acceptance becomes gate", R"~({"id":"Review_a","acceptance":"auto"})~", F::Review,
       "4.1", R"~({"gate":"auto","id":"Review_a","type":"Review"})~"},
      {"Review default gate", R"~({"id":"Review_a"})~", F::Review, "4.1",
       R"~({"gate":"human","id":"Review_a","type":"Review"})~"},
      {"Review gate kept beside acceptance",
       R"~({"id":"Review_a","gate":null,"acceptance":"auto"})~", F::Review, "4.1",
       R"~({"acceptance":"auto","gate":null,"id":"Review_a","type":"Review"})~"},
      {"Host type is its host family", R"~({"id":"Formula_a","type":"Host"})~", F::Host, "4.1",
       R"~({"id":"Formula_a","type":"Formula"})~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalized_step(c.step, c.family, c.version), steps_json(c.expected));
  }
}

TEST(NormalizeSteps, SortedByIdSkippingUnknownShapes) {
  const json steps =
      steps_json(R"~([{"id":"Stop_z"},3,{"id":"Set_b"},{"id":7},{"id":"Set_x"},{"id":"Set_a"}])~");
  const std::map<std::string, F> families = {
      {"Stop_z", F::Stop}, {"Set_b", F::Set}, {"Set_a", F::Set}};
  const auto out = normalize_steps(steps, families, "4.1");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, "Set_a");
  EXPECT_EQ(out[1].id, "Set_b");
  EXPECT_EQ(out[2].id, "Stop_z");
  EXPECT_EQ(out[2].family, F::Stop);
  // The input is left as it was.
  EXPECT_FALSE(steps[0].contains("type"));
}

TEST(CompactDeclaration, WhiteSpaceOutsideQuotes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"  greet ( name ( STRING ) ) RETURN out ( STRING )  ",
       "greet(name(STRING))RETURNout(STRING)"},
      {"f('a b')", "f('a b')"},
      {"f(\"a 'b\" c)", "f(\"a 'b\"c)"},
      {"f('a\\' b' c)", "f('a\\' b'c)"},
      {"f('a\\\\' b)", "f('a\\\\'b)"},
      {"\xE2\x80\x83"
       "a\xC2\xA0(b)\xE3\x80\x80",
       "a(b)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(compact_declaration(c.in), c.out);
  }
}

TEST(NormalizeRegistry, SectionsCompactedSortedAndDefaulted) {
  const json registry = steps_json(R"~({
    "meta": {"a": 1},
    "services": ["b(x(STRING))", " a ( y ( INT ) ) ", 4],
    "vars": ["$b(INT)", "a(INT)", "$a(INT)"],
    "components": ["x", "a", "x", 3],
    "apis": [{"id": "z", "method": "post", "desc": "d", "meta": 1}, "raw", {"id": "b", "method": 5}, {"name": "n"}],
    "files": {"inputs": ["b", "a", "b", 1], "other": ["x"]},
    "extra": {"kept": true}
  })~");
  const json expected = steps_json(R"~({
    "services": ["a(y(INT))", "b(x(STRING))"],
    "vars": ["$a(INT)", "a(INT)", "$b(INT)"],
    "params": [],
    "components": ["a", "x"],
    "apis": ["raw", {"name": "n"}, {"id": "b", "method": 5}, {"id": "z", "method": "POST"}],
    "files": {"artifacts": [], "inputs": ["a", "b"]},
    "docs": {},
    "schemas": {},
    "extra": {"kept": true}
  })~");
  EXPECT_EQ(normalize_registry(registry), expected);
  EXPECT_EQ(normalize_registry(json::object()),
            steps_json(R"~({"params":[],"services":[],"vars":[],"apis":[],"components":[],)~"
                       R"~("files":{"artifacts":[],"inputs":[]},"docs":{},"schemas":{}})~"));
  // "docs" and "schemas" of any type are copied as they are.
  EXPECT_EQ(normalize_registry(steps_json(R"~({"docs":3,"schemas":[1]})~")).at("schemas"),
            steps_json("[1]"));
}

TEST(NormalizedDeclarations, OrderKeyIsTheNameWithoutDollars) {
  EXPECT_EQ(normalized_declarations(nullptr), json::array());
  const json value = steps_json(R"~(["$$c(INT)", "b", "a(INT)", "$b(INT)"])~");
  // "b" has no declaration name: its key is the text itself, equal to the key of "$b(INT)".
  EXPECT_EQ(normalized_declarations(&value),
            steps_json(R"~(["a(INT)", "$b(INT)", "b", "$$c(INT)"])~"));
}

}  // namespace
}  // namespace workflow_engine::normalize
