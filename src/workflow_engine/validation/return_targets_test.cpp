#include "workflow_engine/validation/return_targets.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language

RegistryNames return_registry() {
  RegistryNames names;
  names.vars = {"x"};
  return names;
}

Row targets_row(std::string name, std::string_view step_text, Findings expected) {
  const nlohmann::json step = read_json(step_text);
  return direct_row(
      std::move(name),
      [step](Diagnostics& d) { validate_return_targets("P", step, return_registry(), d); },
      std::move(expected));
}

Row tools_row(std::string name, std::string_view step_text, Findings expected) {
  const nlohmann::json step = read_json(step_text);
  return direct_row(
      std::move(name), [step](Diagnostics& d) { validate_tools_and_scope("T", step, d); },
      std::move(expected));
}

workflow_protocol::model::WorkflowDiagnostic target_error(std::string code,
                                                          std::string message,
                                                          std::string path) {
  return error(std::move(code), "node `P` " + message, "steps.P." + path, "P");
}

const auto kResultRequired = target_error("RETURN_RESULT_TARGET_REQUIRED",
                                          "with returnTargets must declare returnResultTarget",
                                          "returnResultTarget");
const auto kBadTools =
    error("INVALID_TOOLS",
          "node `T` tools must be a string, array of named declarations, or object",
          "steps.T.tools",
          "T");
const auto kBadScope = error(
    "INVALID_TOOL_SCOPE", "node `T` has an invalid toolScope policy", "steps.T.toolScope", "T");

std::vector<Row> return_target_rows() {
  return {
      targets_row("no returnTargets", R"~({"id":"P"})~", {}),
      targets_row("empty array", R"~({"returnTargets":[]})~",
                  {target_error("INVALID_RETURN_TARGETS", "returnTargets must be a non-empty array",
                                "returnTargets")}),
      targets_row("object", R"~({"returnTargets":{}})~",
                  {target_error("INVALID_RETURN_TARGETS", "returnTargets must be a non-empty array",
                                "returnTargets")}),
      targets_row(
          "valid with a declared result target",
          R"~({"returnTargets":[{"action":"retry","target":"Set_a","cancelSiblingBranches":false}],"returnResultTarget":"$x"})~",
          {}),
      targets_row(
          "result target not declared",
          R"~({"returnTargets":[{"action":"retry","target":"Set_a"}],"returnResultTarget":"$y"})~",
          {error("VARIABLE_NOT_REGISTERED", "node `P` writes undeclared variable `$y`",
                 "steps.P.target", "P")}),
      targets_row(
          "empty target",
          R"~({"returnTargets":[{"action":"retry","target":""}],"returnResultTarget":"$x"})~",
          {target_error("INVALID_RETURN_TARGET",
                        "return target 0 requires non-empty action and target",
                        "returnTargets[0]")}),
      targets_row(
          "three equal pairs",
          R"~({"returnTargets":[{"action":"a","target":"t"},{"action":"a","target":"t"},)~"
          R"~({"action":"a","target":"t"},{"action":"b","target":"t"}],"returnResultTarget":"$x"})~",
          {target_error("DUPLICATE_RETURN_TARGET", "repeats return action/target",
                        "returnTargets[1]"),
           target_error("DUPLICATE_RETURN_TARGET", "repeats return action/target",
                        "returnTargets[2]")}),
      targets_row(
          "cancelSiblingBranches not boolean, also after an incomplete pair",
          R"~({"returnTargets":[{"action":"a","target":"t","cancelSiblingBranches":"true"},)~"
          R"~({"action":"a","cancelSiblingBranches":null}],"returnResultTarget":"$x"})~",
          {target_error("INVALID_RETURN_TARGET", "cancelSiblingBranches must be boolean",
                        "returnTargets[0].cancelSiblingBranches"),
           target_error("INVALID_RETURN_TARGET",
                        "return target 1 requires non-empty action and target", "returnTargets[1]"),
           target_error("INVALID_RETURN_TARGET", "cancelSiblingBranches must be boolean",
                        "returnTargets[1].cancelSiblingBranches")}),
      targets_row("non-object element and a number result target",
                  R"~({"returnTargets":[3,{"action":"a","target":"t"}],"returnResultTarget":5})~",
                  {target_error("INVALID_RETURN_TARGET", "return target 0 must be an object",
                                "returnTargets[0]"),
                   kResultRequired}),
      tools_row("tools forms that pass", R"~({"tools":[],"toolScope":{}})~", {}),
      tools_row("tools object and named declarations",
                R"~({"tools":["a",{"name":"n"},{"id":"t"}],"toolScope":"=scopeFor(task)"})~", {}),
      tools_row("empty tools text", R"~({"tools":""})~", {kBadTools}),
      tools_row("empty name hides the id", R"~({"tools":[{"name":"","id":"t"}]})~", {kBadTools}),
      tools_row("tools number", R"~({"tools":3,"toolScope":"isolate"})~", {kBadTools}),
      tools_row("scope mode case matters", R"~({"toolScope":"Isolate"})~", {kBadScope}),
      tools_row("scope empty text", R"~({"toolScope":""})~", {kBadScope}),
      tools_row("scope number", R"~({"toolScope":3})~", {kBadScope}),
      tools_row("scope object with a mode that is not a string", R"~({"toolScope":{"mode":3}})~",
                {}),
      tools_row("scope allow as a string", R"~({"toolScope":{"mode":"append","allow":"a"}})~",
                {kBadScope}),
      tools_row("scope deny with an empty name", R"~({"toolScope":{"deny":["a",""]}})~",
                {kBadScope}),
      tools_row("scope object unknown mode", R"~({"toolScope":{"mode":"all"}})~", {kBadScope}),
      tools_row("both bad", R"~({"tools":null,"toolScope":null})~", {kBadTools, kBadScope}),
  };
}

const bool kReturnTargetRowsRegistered = register_table(return_target_rows);

TEST(ValidateReturnTargets, ReturnTargetAndToolTable) {
  expect_rows(return_target_rows());
}

}  // namespace
}  // namespace workflow_engine::validation
