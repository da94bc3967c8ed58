#include "workflow_engine/service_contract.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace workflow_engine::service_contract {
namespace {

using nlohmann::json;

TEST(ServiceContract, ParsesFieldsInOrderWithDefaults) {
  const auto c = ServiceContract::parse(
      "  quote \t( sku(STRING), opts(OBJECT) = {\"a\": (1, 2)}, n([INT]) = [1, 2] ) "
      "RETURNprice(NUMBER), tags([STRING])");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->name, "quote");
  EXPECT_EQ(c->inputs,
            (std::vector<Field>{
                {"sku", "STRING", false}, {"opts", "OBJECT", true}, {"n", "[INT]", true}}));
  EXPECT_EQ(c->outputs,
            (std::vector<Field>{{"price", "NUMBER", false}, {"tags", "[STRING]", false}}));
  for (std::string_view empty : {"ping()", "ping() RETURN", "ping(  ) RETURN  "}) {
    const auto p = ServiceContract::parse(empty);
    ASSERT_TRUE(p.has_value()) << empty;
    EXPECT_EQ(*p, (ServiceContract{"ping", {}, {}})) << empty;
  }
  // The name's characters are not restricted; a comma inside brackets does not split.
  const auto f = ServiceContract::parse("a b.c(a(INT) = [1, 2], b(STRING))");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->name, "a b.c");
  EXPECT_EQ(f->inputs, (std::vector<Field>{{"a", "INT", true}, {"b", "STRING", false}}));
}

TEST(ServiceContract, SignatureRefusals) {
  const struct {
    std::string_view signature;
    std::string_view message;
  } rows[] = {
      {"ping", "missing input `(`"},
      {"", "missing input `(`"},
      {"ping(a(INT)", "missing input `)`"},
      {"(a(INT))", "missing Service name"},
      {" \u00a0(a(INT))", "missing Service name"},
      {"ping() RESULT x(INT)", "expected `RETURN` after inputs"},
      {"ping() return x(INT)", "expected `RETURN` after inputs"},
      {"f(a(INT),)", "field declaration `` has no type"},
      {"f(a(INT),,b(INT))", "field declaration `` has no type"},
      {"f(a INT)", "field declaration `a INT` has no type"},
      {"f(a())", "field declaration `a()` is incomplete"},
      {"f((INT))", "field declaration `(INT)` is incomplete"},
      {"f(a(INT) 3)", "field declaration `a(INT) 3` has an invalid suffix"},
      {"f(a(int))", "unsupported Wave 1 type `int`"},
      {"f(a([[INT]]))", "unsupported Wave 1 type `[[INT]]`"},
      {"f(a([ INT ]))", "unsupported Wave 1 type `[ INT ]`"},
      {"f(a(INT)) RETURN b(INT), c(LIST)", "unsupported Wave 1 type `LIST`"},
      {"f(a(INT)) RETURN b(INT", "field declaration `b(INT` has no closing `)`"},
      // The first failing input field stops the parse.
      {"f(a(X), b)", "unsupported Wave 1 type `X`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signature);
    const auto c = ServiceContract::parse(row.signature);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().code, ServiceContractErrorCode::InvalidSignature);
    EXPECT_EQ(c.error().code_text(), "InvalidSignature");
    EXPECT_EQ(c.error().message, row.message);
    EXPECT_EQ(c.error().display(), "invalid Service signature: " + std::string(row.message));
  }
}

// A call's input and result against a signature; nothing expected means accepted.
struct CheckRow {
  std::string_view signature;
  std::string_view value;
  bool output;
  std::optional<std::string_view> violation;
};

TEST(ServiceContract, InputAndOutputChecks) {
  const CheckRow rows[] = {
      {"ping()", "{}", false, std::nullopt},
      {"ping()", R"({"a":1})", false, "Service `ping` input contains undeclared field `a`"},
      {"ping()", "[]", false, "Service `ping` input must be an object"},
      {"ping()", R"("anything")", true, std::nullopt},
      {"f(a(INT))", R"({"a":3.5})", false, "field `a` does not satisfy `INT`"},
      {"f(a(INT))", R"({"a":-3})", false, std::nullopt},
      {"f(a(INT))", R"({"a":3.0})", false, "field `a` does not satisfy `INT`"},
      {"f(a([INT]))", R"({"a":[1,"x"]})", false, "field `a` does not satisfy `INT`"},
      {"f(a([INT]))", R"({"a":{"0":1}})", false, "field `a` does not satisfy `[INT]`"},
      {"f(a([INT]))", R"({"a":[]})", false, std::nullopt},
      {"f(a(INT), b(STRING) = x)", "{}", false, "Service `f` input is missing required field `a`"},
      {"f(a(INT), b(STRING) = x)", R"({"a":1})", false, std::nullopt},
      {"f(a(INT), b(STRING) = x)", R"({"a":1,"b":null})", false,
       "field `b` does not satisfy `STRING`"},
      // Undeclared keys are found first, in key order.
      {"f(a(INT))", R"({"z":1,"b":2,"a":"x"})", false,
       "Service `f` input contains undeclared field `b`"},
      {"f(a(FLOAT), b(NUMBER), c(BOOL), d(BOOLEAN), e(OBJECT), g(FILE_REF), h(ARTIFACT_REF))",
       R"({"a":1,"b":2.5,"c":true,"d":false,"e":{},"g":"f","h":{"id":1}})", false, std::nullopt},
      {"f(g(FILE_REF))", R"({"g":[]})", false, "field `g` does not satisfy `FILE_REF`"},
      {"f(e(OBJECT))", R"({"e":[]})", false, "field `e` does not satisfy `OBJECT`"},
      {"f(c(BOOL))", R"({"c":0})", false, "field `c` does not satisfy `BOOL`"},
      // One output: the bare value or an object holding it.
      {"g() RETURN n(INT)", "7", true, std::nullopt},
      {"g() RETURN n(INT)", R"({"n":7})", true, std::nullopt},
      {"g() RETURN n(INT)", R"({"n":"x"})", true, "field `n` does not satisfy `INT`"},
      {"g() RETURN n(INT)", R"("x")", true, "field `n` does not satisfy `INT`"},
      {"g() RETURN n(INT)", R"({"m":7})", true, "field `n` does not satisfy `INT`"},
      {"g() RETURN n(OBJECT)", R"({"m":7})", true, std::nullopt},
      // Two or more outputs.
      {"f() RETURN a(INT), b(STRING) = none", R"({"a":1,"c":true})", true, std::nullopt},
      {"f() RETURN a(INT), b(STRING) = none", R"({"b":"x"})", true,
       "Service `f` output is missing required field `a`"},
      {"f() RETURN a(INT), b(STRING) = none", "[1]", true,
       "Service `f` multi-value output must be an object"},
      {"f() RETURN a(INT), b(STRING) = none", R"({"a":1,"b":2})", true,
       "field `b` does not satisfy `STRING`"},
  };
  for (const CheckRow& row : rows) {
    SCOPED_TRACE(std::string(row.signature) + " / " + std::string(row.value));
    const auto c = ServiceContract::parse(row.signature);
    ASSERT_TRUE(c.has_value());
    const json value = json::parse(row.value);
    const auto checked = row.output ? c->validate_output(value) : c->validate_input(value);
    if (!row.violation) {
      EXPECT_TRUE(checked.has_value()) << checked.error().display();
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, ServiceContractErrorCode::Violation);
    EXPECT_EQ(checked.error().display(),
              "Service contract violation: " + std::string(*row.violation));
  }
}

TEST(ServiceContract, Manifest) {
  const auto m =
      service_contract_manifest_from_signature("f(a(INT), b(STRING) = x) RETURN r([FILE_REF])");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, json::parse(R"({
    "inputSchema": {"type": "object", "additionalProperties": false, "required": ["a"],
                    "properties": {"a": {"type": "integer"}, "b": {"type": "string"}}},
    "outputSchema": {"type": "array", "items": {"type": "object", "additionalProperties": true}},
    "errorSchema": {"type": "object", "additionalProperties": true}})"));

  const auto none = service_contract_manifest_from_signature("p()");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->at("outputSchema"),
            json::parse(R"({"type":"object","additionalProperties":true})"));
  EXPECT_EQ(none->at("inputSchema"),
            json::parse(
                R"({"type":"object","properties":{},"required":[],"additionalProperties":false})"));

  // Two outputs: an object schema; a repeated name keeps the later type and both required entries.
  const auto two =
      service_contract_manifest_from_signature("p() RETURN a(BOOL), b([NUMBER]) = 1, a(FLOAT)");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->at("outputSchema"), json::parse(R"({"type":"object","additionalProperties":false,
    "required":["a","a"],
    "properties":{"a":{"type":"number"},"b":{"type":"array","items":{"type":"number"}}}})"));

  const auto bad = service_contract_manifest_from_signature("p(a(INT) 3)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "invalid Service signature: field declaration `a(INT) 3` has an invalid suffix");
}

}  // namespace
}  // namespace workflow_engine::service_contract
