#include "workflow_engine/normalize.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/scripted_expression_port.hpp"
#include "workflow_engine/definition.hpp"
#include "workflow_engine/validation/document.hpp"
#include "workflow_protocol/canonical.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::normalize {
namespace {

namespace model = workflow_protocol::model;
namespace codec = workflow_protocol::codec;
using nlohmann::json;

model::WorkflowSource source_of(std::string content,
                                std::string version = "4.1",
                                std::string profile = "") {
  return model::WorkflowSource{std::move(version), std::move(profile),
                               definition::json_document(std::move(content))};
}

json ir_of(const model::WorkflowDefinition& d) {
  const std::string_view text(reinterpret_cast<const char*>(d.document.content.data()),
                              d.document.content.size());
  auto value = codec::read_text<json>(text);
  EXPECT_TRUE(value.has_value());
  return value ? std::move(*value) : json();
}

// An Agent App with the DAG shell every app outside flow-host needs.
const std::string kApp =
    R"~({"title":"t","surface":{"dagShell":{"schemaVersion":"br.wendlix.dag-shell.v1",)~"
    R"~("props":{},"params":{},"logic":{"kind":"eventPanel","events":[]}}}})~";

const std::string kDocument =
    R"~({"version":"4.1","name":"n","app":)~" + kApp + R"~(,"registry":{"vars":["$x(NUMBER)"]},)~"
    R"~("steps":[{"id":"Stop_end"},{"id":"Set_a","target":"$x","value":"=f()","next":"Stop_end"}]})~";

orrery_testing::ScriptedExpressionPort javascript_port() {
  orrery_testing::ScriptedExpressionPort port;
  port.fail_evaluation("f()", expression::ExpressionError::unsupported(0, "call"));
  return port;
}

TEST(NormalizeWave1, AcceptedDocumentDecodes) {
  const auto port = javascript_port();
  const auto d = normalize_wave1(source_of(kDocument), nullptr, port);
  ASSERT_TRUE(d.has_value()) << d.error().display();
  EXPECT_EQ(d->profile, "general");
  EXPECT_EQ(d->provenance,
            (model::NormalizationProvenance{
                "4.1", "4.1-compatibility", "br.workflow.wave1.normalize.v1", "RFC8785", "SHA-256",
                *workflow_protocol::canonical::canonical_sha256(json::array())}));
  const auto ir = definition::decode_wave1_definition(*d);
  ASSERT_TRUE(ir.has_value()) << ir.error().display();
  EXPECT_EQ(ir->schema, "br.workflow.wave1.definition.v1");
  EXPECT_EQ(ir->source_version, "4.1");
  EXPECT_EQ(ir->name, "n");
  EXPECT_EQ(ir->app.get(), *codec::read_text<json>(kApp));
  EXPECT_EQ(ir->js_scope_sources, std::vector<std::string>{"f()"});
  ASSERT_EQ(ir->steps.size(), 2u);
  EXPECT_EQ(ir->steps[0].id, "Set_a");
  EXPECT_EQ(ir->steps[0].family, validation::Wave1StepFamily::Set);
  EXPECT_EQ(ir->steps[1].id, "Stop_end");
  EXPECT_FALSE(ir->manifest.has_value());
  EXPECT_EQ(ir->subflows.value.get(), json::object());
}

TEST(NormalizeWave1, InvalidDocumentIsRefusedWithItsValidation) {
  struct Case {
    std::string_view name;
    model::WorkflowSource source;
  };
  const Case cases[] = {
      {"no name", source_of(R"({"version":"4.1","registry":{},"steps":[{"id":"Stop_end"}]})")},
      {"not JSON", source_of("{")},
      // The build has no expression engine: nothing unchecked is frozen.
      {"expression without an engine", source_of(kDocument)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = normalize_wave1(c.source, nullptr);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind, Wave1NormalizationError::Kind::Rejected);
    EXPECT_EQ(d.error().validation, validation::validate_wave1(c.source, nullptr));
    EXPECT_EQ(d.error().display(), "Wave 1 normalization rejected an invalid Workflow document");
  }
}

TEST(NormalizeWave1, WarningsChangeOnlyTheDiagnosticDigest) {
  const std::string without_stop =
      R"({"version":"4.1","name":"n","registry":{},"steps":[{"id":"Noop_a","next":"RETURN"},)"
      R"({"id":"Noop_b","next":"RETURN"}]})";
  const auto source = source_of(without_stop);
  const auto d = normalize_wave1(source, nullptr);
  ASSERT_TRUE(d.has_value()) << d.error().display();
  const auto validation = validation::validate_wave1(source, nullptr);
  ASSERT_EQ(validation.diagnostics.size(), 1u);
  EXPECT_EQ(d->provenance.diagnostic_digest,
            *workflow_protocol::canonical::canonical_sha256(validation.diagnostics));
  EXPECT_NE(d->provenance.diagnostic_digest,
            *workflow_protocol::canonical::canonical_sha256(json::array()));
}

// The same input gives a byte-identical definition, in a row, on 8 threads, and after the
// members and steps of the document are reordered.
TEST(NormalizeWave1, Deterministic) {
  const auto port = javascript_port();
  const auto first = normalize_wave1(source_of(kDocument), nullptr, port);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(normalize_wave1(source_of(kDocument), nullptr, port), first);
  const std::string reordered =
      R"~({"steps":[{"next":"Stop_end","value":"=f()","target":"$x","id":"Set_a"},)~"
      R"~({"id":"Stop_end"}],"registry":{"vars":["$x(NUMBER)"]},"app":)~" + kApp + R"~(,)~"
      R"("name":"n","version":"4.1"})";
  EXPECT_EQ(normalize_wave1(source_of(reordered), nullptr, port), first);
  std::vector<std::expected<model::WorkflowDefinition, Wave1NormalizationError>> results(8);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back(
          [&result, &port] { result = normalize_wave1(source_of(kDocument), nullptr, port); });
    }
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, first);
  }
}

TEST(NormalizeWave1, InlineSubflowsAreNormalizedEachOnItsOwn) {
  const std::string content =
      R"({"version":"4.1","name":"n","profile":"general","registry":{},)"
      R"("steps":[{"id":"Stop_end"}],"subflows":{"sub_b":{"version":"4.0","name":"b",)"
      R"("registry":{},"steps":[{"id":"Done_x"}]}}})";
  const auto d = normalize_wave1(source_of(content), nullptr);
  ASSERT_TRUE(d.has_value()) << d.error().display();
  const json entry = ir_of(*d)["subflows"]["sub_b"];
  const auto sub = normalize_wave1(
      source_of(R"({"name":"b","registry":{},"steps":[{"id":"Done_x"}],"version":"4.0"})", "4.0",
                "general"),
      nullptr);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(entry["definitionId"], sub->definition_id.value);
  EXPECT_EQ(entry["canonicalDigest"], sub->canonical_digest);
  EXPECT_EQ(entry["profile"], "general");
  EXPECT_EQ(entry["provenance"]["sourceVersion"], "4.0");
  EXPECT_EQ(entry["document"], ir_of(*sub));
}

TEST(NormalizeWave1, InlineSubflowFailures) {
  // The checker refuses every subflow that could not be normalized on its own.
  struct Case {
    std::string_view name;
    std::string subflows;
    std::string_view code;
  };
  const Case cases[] = {
      {"not an object", R"({"s":1})", "INVALID_SUBFLOW"},
      {"no version", R"({"s":{"name":"x"}})", "INVALID_INLINE_SUBFLOW"},
      {"invalid subflow", R"({"s":{"version":"4.1","name":"x","registry":{},"steps":[]}})",
       "INVALID_INLINE_SUBFLOW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = normalize_wave1(
        source_of(R"({"version":"4.1","name":"n","registry":{},"steps":[{"id":"Stop_end"}],)"
                  R"("subflows":)" +
                  c.subflows + "}"),
        nullptr);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind, Wave1NormalizationError::Kind::Rejected);
    ASSERT_EQ(d.error().validation.diagnostics.size(), 1u);
    EXPECT_EQ(d.error().validation.diagnostics[0].code, c.code);
  }
}

TEST(NormalizeWave1, HostManifestOnlyWithFormulaOrBrindleSteps) {
  struct Case {
    std::string_view name;
    std::string first_step;
    bool manifest;
  };
  const Case cases[] = {
      {"Formula step", "Formula_1", true},
      {"Brindle step", "Brindle_x", true},
      {"other host step", "ReadFile_1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = normalize_wave1(
        source_of(R"({"version":"4.1","name":"n","profile":"flow-host","manifest":{"m":1},)"
                  R"("registry":{},"steps":[{"id":")" +
                      c.first_step + R"(","next":"Stop_end"},{"id":"Stop_end"}]})",
                  "4.1", "flow-host"),
        nullptr);
    ASSERT_TRUE(d.has_value()) << d.error().display() << "\n"
                               << codec::write_text(d.error().validation);
    const json ir = ir_of(*d);
    EXPECT_EQ(ir.contains("manifest"), c.manifest);
    if (c.manifest) {
      EXPECT_EQ(ir["manifest"], json({{"m", 1}}));
    }
  }
}

}  // namespace
}  // namespace workflow_engine::normalize
