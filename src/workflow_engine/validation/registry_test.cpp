#include "workflow_engine/validation/registry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
using Finding = workflow_protocol::model::WorkflowDiagnostic;

constexpr std::string_view kRegistrySteps =
    R"([{"id":"Noop_a","next":"Stop_end"},{"id":"Stop_end"}])";

Source registry_source(std::string_view registry, std::string_view version = "4.1") {
  return Source{steps_document(kRegistrySteps, registry, version), std::string(version)};
}

Finding registry_error(std::string code, std::string message, std::string path) {
  return error(std::move(code), std::move(message), std::move(path));
}

std::vector<Row> registry_rows() {
  const std::string no_name = "INVALID_REGISTRY_DECLARATION";
  return {
      document_row("registry missing",
                   {R"({"version":"4.1","name":"n","steps":)" + std::string(kRegistrySteps) + "}"},
                   {registry_error("REGISTRY_REQUIRED",
                                   "registry must be present and must be an object", "registry")}),
      document_row("registry is an array", registry_source("[]"),
                   {registry_error("REGISTRY_REQUIRED",
                                   "registry must be present and must be an object", "registry")}),
      document_row(
          "canonical 4.2 needs its main sections", registry_source("{}", "4.2"),
          {registry_error("REGISTRY_REQUIRED_FIELD",
                          "registry.components is required for canonical 4.2 input",
                          "registry.components"),
           registry_error("REGISTRY_REQUIRED_FIELD",
                          "registry.files is required for canonical 4.2 input", "registry.files"),
           registry_error("REGISTRY_REQUIRED_FIELD",
                          "registry.services is required for canonical 4.2 input",
                          "registry.services"),
           registry_error("REGISTRY_REQUIRED_FIELD",
                          "registry.vars is required for canonical 4.2 input", "registry.vars")}),
      document_row("4.1 needs no section", registry_source("{}"), {}),
      document_row(
          "4.2 section present as null",
          registry_source(R"({"services":null,"components":null,"vars":null,"files":null})", "4.2"),
          {registry_error("INVALID_REGISTRY_FIELD", "registry.components must be an array",
                          "registry.components"),
           registry_error("INVALID_REGISTRY_FIELD", "registry.files must be an object",
                          "registry.files"),
           registry_error("INVALID_REGISTRY_FIELD", "registry.services must be an array",
                          "registry.services"),
           registry_error("INVALID_REGISTRY_FIELD", "registry.vars must be an array",
                          "registry.vars")}),
      document_row(
          "dollar rules of variables and other sections",
          registry_source(R"~({"vars":["total(NUMBER)"],"services":["$svc(x)"]})~"),
          {registry_error(no_name, "registry.services[0] declaration name must not begin with `$`",
                          "registry.services[0]"),
           registry_error(no_name, "registry.vars[0] variable name must begin with `$`",
                          "registry.vars[0]")}),
      document_row("repeated variable", registry_source(R"~({"vars":["$a(INT)","$a(STRING)"]})~"),
                   {registry_error("REGISTRY_DUPLICATE_DECLARATION",
                                   "duplicate registry.vars declaration `a`", "registry.vars[1]")}),
      document_row(
          "repeated after a dollar finding", registry_source(R"~({"services":["s(x)","$s(y)"]})~"),
          {registry_error(no_name, "registry.services[1] declaration name must not begin with `$`",
                          "registry.services[1]"),
           registry_error("REGISTRY_DUPLICATE_DECLARATION",
                          "duplicate registry.services declaration `s`", "registry.services[1]")}),
      document_row(
          "declarations without a valid name",
          registry_source(
              R"~({"params":["bad name(INT)","(INT)","-x(INT)","x","x-y(INT)","a$b(INT)",7]})~"),
          {registry_error(no_name, "registry.params[0] has no valid declaration name",
                          "registry.params[0]"),
           registry_error(no_name, "registry.params[1] has no valid declaration name",
                          "registry.params[1]"),
           registry_error(no_name, "registry.params[2] has no valid declaration name",
                          "registry.params[2]"),
           registry_error(no_name, "registry.params[3] has no valid declaration name",
                          "registry.params[3]"),
           registry_error(no_name, "registry.params[6] must be a string declaration",
                          "registry.params[6]")}),
      document_row(
          "parameter and variable of one name",
          registry_source(R"~({"params":["x(OBJECT)"],"vars":["$x(NUMBER)"]})~"),
          {registry_error("REGISTRY_AMBIGUOUS_DECLARATION",
                          "registry name `x` is ambiguous across params, vars", "registry")}),
      document_row(
          "parameter and variable of one name under flow-host",
          {steps_document(kRegistrySteps, R"~({"params":["x(OBJECT)"],"vars":["$x(NUMBER)"]})~")
               .insert(1, R"("profile":"flow-host",)")},
          {}),
      document_row(
          "one name in three sections under flow-host",
          {steps_document(kRegistrySteps,
                          R"~({"params":["x(INT)"],"services":["x(a)"],"vars":["$x(INT)"]})~")
               .insert(1, R"("profile":"flow-host",)")},
          {registry_error("REGISTRY_AMBIGUOUS_DECLARATION",
                          "registry name `x` is ambiguous across params, services, vars",
                          "registry")}),
      document_row(
          "api and component of one name",
          registry_source(R"({"apis":[{"id":"k"}],"components":["k"]})"),
          {registry_error("REGISTRY_AMBIGUOUS_DECLARATION",
                          "registry name `k` is ambiguous across apis, components", "registry")}),
      document_row("api ids",
                   registry_source(R"({"apis":[{"id":""},"x",{"id":3},{},{"id":"a"},)"
                                   R"({"id":"a"}]})"),
                   {registry_error("REGISTRY_DUPLICATE_DECLARATION",
                                   "duplicate registry.apis declaration ``", "registry.apis[0]"),
                    registry_error(no_name, "registry.apis[1].id must be a non-empty string",
                                   "registry.apis[1].id"),
                    registry_error(no_name, "registry.apis[2].id must be a non-empty string",
                                   "registry.apis[2].id"),
                    registry_error(no_name, "registry.apis[3].id must be a non-empty string",
                                   "registry.apis[3].id"),
                    registry_error("REGISTRY_DUPLICATE_DECLARATION",
                                   "duplicate registry.apis declaration `a`", "registry.apis[5]")}),
      document_row("components", registry_source(R"({"components":["c",3,"c",""]})"),
                   {registry_error(no_name, "registry.components[1] must be a string",
                                   "registry.components[1]"),
                    registry_error("REGISTRY_DUPLICATE_DECLARATION",
                                   "duplicate registry.components declaration `c`",
                                   "registry.components[2]"),
                    registry_error("REGISTRY_DUPLICATE_DECLARATION",
                                   "duplicate registry.components declaration ``",
                                   "registry.components[3]")}),
      document_row(
          "file lists", registry_source(R"({"files":{"inputs":["a","a","",7],"artifacts":"s"}})"),
          {registry_error("INVALID_REGISTRY_FIELD", "registry.files.artifacts must be an array",
                          "registry.files.artifacts"),
           registry_error("REGISTRY_DUPLICATE_DECLARATION",
                          "duplicate registry.files.inputs declaration `a`",
                          "registry.files.inputs[1]"),
           registry_error(no_name, "registry.files.inputs[3] must be a string",
                          "registry.files.inputs[3]")}),
      document_row("a path in both file lists",
                   registry_source(R"({"files":{"inputs":["a"],"artifacts":["a"]}})"), {}),
      document_row("sections of the wrong shape",
                   registry_source(R"({"params":{},"services":"x","apis":{},"components":1,)"
                                   R"("files":[],"docs":[],"schemas":1,"other":1})"),
                   {registry_error("INVALID_REGISTRY_FIELD", "registry.apis must be an array",
                                   "registry.apis"),
                    registry_error("INVALID_REGISTRY_FIELD", "registry.components must be an array",
                                   "registry.components"),
                    registry_error("INVALID_REGISTRY_FIELD", "registry.docs must be an object",
                                   "registry.docs"),
                    registry_error("INVALID_REGISTRY_FIELD", "registry.files must be an object",
                                   "registry.files"),
                    registry_error("INVALID_REGISTRY_FIELD", "registry.params must be an array",
                                   "registry.params"),
                    registry_error("INVALID_REGISTRY_FIELD", "registry.schemas must be an object",
                                   "registry.schemas"),
                    registry_error("INVALID_REGISTRY_FIELD", "registry.services must be an array",
                                   "registry.services")}),
  };
}

const bool kRegistryRowsRegistered = register_table(registry_rows);

TEST(ValidateRegistry, RegistryTable) {
  expect_rows(registry_rows());
}

TEST(ValidateRegistry, CollectsNamesIndependentlyOfFindings) {
  const auto root = read_json(R"~({
    "subflows": {"sub_b": {}, "sub_a": {}},
    "registry": {
      "params": ["doc(object)", "n(int)", "t(TEXT)", "u()", "w", "v( Number )", 5],
      "services": ["$svc(x)", "b(y)"],
      "vars": ["total(NUMBER)", "$c(INT)"],
      "apis": [{"id": "a", "n": 1}, {"id": ""}, {"id": "a", "n": 2}, "x"],
      "components": ["k", "", "k"],
      "files": {"inputs": ["in/", 3, "in/"], "artifacts": ["out"]},
      "schemas": {"S": 1}
    }})~");
  Diagnostics diagnostics;
  const RegistryNames names = validate_registry(root, "4.1", false, diagnostics);
  EXPECT_EQ(names.services, (std::set<std::string>{"b", "svc"}));
  EXPECT_EQ(names.vars, (std::set<std::string>{"c", "total"}));
  EXPECT_EQ(names.apis, (std::set<std::string>{"a"}));
  ASSERT_EQ(names.api_declarations.size(), 2u);
  EXPECT_EQ(names.api_declarations.at("a")->at("n"), 2);
  EXPECT_TRUE(names.api_declarations.contains(""));
  EXPECT_EQ(names.components, (std::set<std::string>{"k"}));
  EXPECT_EQ(names.subflows, (std::set<std::string>{"sub_a", "sub_b"}));
  EXPECT_EQ(names.schemas, (std::set<std::string>{"S"}));
  EXPECT_EQ(names.file_inputs, (std::set<std::string>{"in/"}));
  EXPECT_EQ(names.file_artifacts, (std::set<std::string>{"out"}));
  EXPECT_EQ(names.object_params, (std::set<std::string>{"doc", "t", "u"}));
  EXPECT_FALSE(names.undeclared_targets_allowed);
  EXPECT_FALSE(names.flow_host_writes_allowed);
}

TEST(ValidateRegistry, RequiredRegistryGivesEmptyNames) {
  Diagnostics diagnostics;
  const auto root = read_json(R"({"registry":[],"subflows":{"s":{}}})");
  const RegistryNames names = validate_registry(root, "4.2", true, diagnostics);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].code, "REGISTRY_REQUIRED");
  EXPECT_TRUE(names.subflows.empty());
  EXPECT_TRUE(names.vars.empty());
}

TEST(DeclarationName, NameBeforeTheFirstParenthesis) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"$total(NUMBER)", "$total"},
      {"  x-y (INT)", "x-y"},
      {"a$b(INT)", "a$b"},
      {"\u2003n\u00a0(T)", "n"},
      {"bad name(INT)", {}},
      {"(INT)", {}},
      {"-x(INT)", {}},
      {"x", {}},
      {"_(", "_"},
      {"é(INT)", {}},
      {"a((", "a"},
      {" (x)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(declaration_name(c.text), c.name);
  }
}

TEST(RegistryPathContains, EntryAndEverythingBelowIt) {
  struct Case {
    std::set<std::string> entries;
    std::string_view path;
    bool covered;
  };
  const Case cases[] = {
      {{"out/"}, "out", true},
      {{"out/"}, "out/a/b", true},
      {{"out/"}, "outx", false},
      {{"out/"}, "ou", false},
      {{"out/"}, "output.md", false},
      {{"a"}, "a/b", true},
      {{"a//"}, "a", true},
      {{"//"}, "", true},
      {{"//"}, "/x", true},
      {{"//"}, "x", false},
      {{}, "", false},
      {{"b", "a"}, "a/c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(registry_path_contains(c.entries, c.path), c.covered);
  }
}

}  // namespace
}  // namespace workflow_engine::validation
