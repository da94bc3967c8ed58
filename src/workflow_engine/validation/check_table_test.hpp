#pragma once
// Shared by the checker's table tests: a row is a small input with the whole sorted list of
// findings it must give, compared exactly. Every table registers itself, so the code guard can
// run all rows and compare the codes they emit with the codes the checks may emit.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/scripted_expression_port.hpp"
#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_engine/validation/document.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/definition.hpp"
#include "workflow_protocol/model/run.hpp"
#include "workflow_protocol/model/validation.hpp"

namespace workflow_engine::validation::check_table {

// One expected finding and a row's whole list.
using Findings = std::vector<workflow_protocol::model::WorkflowDiagnostic>;

inline workflow_protocol::model::WorkflowDiagnostic error(
    std::string code,
    std::string message,
    std::optional<std::string> path = std::nullopt,
    std::optional<std::string> node = std::nullopt) {
  return workflow_protocol::model::WorkflowDiagnostic{
      workflow_protocol::model::WorkflowDiagnosticLevel::Error, std::move(code), std::move(message),
      std::move(path), std::move(node)};
}

inline workflow_protocol::model::WorkflowDiagnostic warning(
    std::string code,
    std::string message,
    std::optional<std::string> path = std::nullopt,
    std::optional<std::string> node = std::nullopt) {
  return workflow_protocol::model::WorkflowDiagnostic{
      workflow_protocol::model::WorkflowDiagnosticLevel::Warning, std::move(code),
      std::move(message), std::move(path), std::move(node)};
}

// A JSON fixture read by the workflow records' reader, as the checker reads documents.
inline nlohmann::json read_json(std::string_view text) {
  auto value = workflow_protocol::codec::read_text<nlohmann::json>(text);
  EXPECT_TRUE(value.has_value()) << value.error().text();
  return value ? std::move(*value) : nlohmann::json();
}

// The flow document source of a row.
struct Source {
  std::string content;
  std::string authoring_version = "4.1";
  std::string profile;
  std::string media_type = "application/json";
};

inline workflow_protocol::model::OpaqueDocument opaque(std::string_view media_type,
                                                       std::string_view content) {
  return workflow_protocol::model::OpaqueDocument{
      std::string(media_type), std::vector<std::uint8_t>(content.begin(), content.end())};
}

inline workflow_protocol::model::WorkflowSource workflow_source(const Source& s) {
  return workflow_protocol::model::WorkflowSource{s.authoring_version, s.profile,
                                                  opaque(s.media_type, s.content)};
}

// One row: what it runs and every finding it must give, in order.
struct Row {
  std::string name;
  std::function<Findings()> produce;
  Findings expected;
};

// A row that checks a document, with the bindings bundle when given and the expression language
// scripted when `script` is set (the build's binding otherwise).
inline Row document_row(
    std::string name,
    Source source,
    Findings expected,
    std::function<void(orrery_testing::ScriptedExpressionPort&)> script = {},
    std::optional<workflow_protocol::model::DocumentBindingBundle> bundle = std::nullopt) {
  auto produce = [source = std::move(source), script = std::move(script),
                  bundle = std::move(bundle)]() {
    const auto ws = workflow_source(source);
    const auto* b = bundle ? &*bundle : nullptr;
    if (script) {
      orrery_testing::ScriptedExpressionPort port;
      script(port);
      return validate_wave1(ws, b, port).diagnostics;
    }
    return validate_wave1(ws, b).diagnostics;
  };
  return Row{std::move(name), std::move(produce), std::move(expected)};
}

// A row over checker operations called directly; `run` appends to the list it is given.
inline Row direct_row(std::string name, std::function<void(Diagnostics&)> run, Findings expected) {
  auto produce = [run = std::move(run)]() {
    Diagnostics diagnostics;
    run(diagnostics);
    Findings out;
    for (const InternalDiagnostic& d : diagnostics) {
      out.push_back(d.to_public());
    }
    return out;
  };
  return Row{std::move(name), std::move(produce), std::move(expected)};
}

inline std::string describe(const Findings& findings) {
  std::string out;
  for (const workflow_protocol::model::WorkflowDiagnostic& f : findings) {
    out +=
        f.level == workflow_protocol::model::WorkflowDiagnosticLevel::Error ? "error " : "warning ";
    out += f.code + " | " + f.message + " | " + f.path.value_or("<no path>") + " | " +
           f.node_id.value_or("<no node>") + "\n";
  }
  return out.empty() ? "<none>\n" : out;
}

inline void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Findings got = row.produce();
    // Compared as text so that a difference shows as readable lines.
    EXPECT_EQ(describe(got), describe(row.expected));
    EXPECT_EQ(got, row.expected);
  }
}

// Every table of the checker, registered by its test file at start-up.
inline std::vector<std::function<std::vector<Row>()>>& tables() {
  static std::vector<std::function<std::vector<Row>()>> all;
  return all;
}

inline bool register_table(std::function<std::vector<Row>()> table) {
  tables().push_back(std::move(table));
  return true;
}

// A minimal valid body after "version" and "name": a declared variable, a Set step and a Stop.
inline constexpr std::string_view kValidBody =
    R"~("registry":{"vars":["$x(NUMBER)"]},)~"
    R"("steps":[{"id":"Set_a","target":"$x","value":1,"next":"Stop_end"},{"id":"Stop_end"}])";

// A whole valid document of `version` around `extra` members (each followed by a comma).
inline std::string valid_document(std::string_view version, std::string_view extra = "") {
  return std::string(R"({"version":")") + std::string(version) + R"(","name":"n",)" +
         std::string(extra) + std::string(kValidBody) + "}";
}

// A document of version 4.1 whose steps are `steps` and whose registry is `registry`.
inline std::string steps_document(std::string_view steps,
                                  std::string_view registry = R"~({"vars":["$x(NUMBER)"]})~",
                                  std::string_view version = "4.1") {
  return std::string(R"({"version":")") + std::string(version) + R"(","name":"n","registry":)" +
         std::string(registry) + R"(,"steps":)" + std::string(steps) + "}";
}

}  // namespace workflow_engine::validation::check_table
