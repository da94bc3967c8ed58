#include "workflow_protocol/model/definition.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using testing_workflow::expect_reads;
using testing_workflow::expect_refused;

const std::string kDigest = "sha256:" + std::string(64, 'a');

WorkflowDefinition sample_definition() {
  return WorkflowDefinition{
      definition_id_for(kDigest),
      "wave1-internal-projection-v1",
      "4.2",
      "br.workflow.expression.js41.v1",
      "general",
      kDigest,
      "sha256:" + std::string(64, 'b'),
      "sha256:" + std::string(64, 'c'),
      NormalizationProvenance{"4.1", "4.1-compatibility", "br.workflow.wave1.normalize.v1",
                              "RFC8785", "SHA-256", "sha256:" + std::string(64, 'd')},
      OpaqueDocument{"application/json", {'{', '}'}},
  };
}

constexpr std::string_view kProvenance =
    R"({"sourceVersion":"4.1","compatibilityProfile":"4.1-compatibility",)"
    R"("normalizationVersion":"br.workflow.wave1.normalize.v1","canonicalization":"RFC8785",)"
    R"("digestAlgorithm":"SHA-256","diagnosticDigest":"d"})";

// A definition object with `replace` put in place of the members after "frozenBindingsDigest".
std::string definition_text(std::string_view tail) {
  return std::string(R"({"definitionId":"i","definitionVersion":"v","specVersion":"4.2",)") +
         R"("expressionSemanticsVersion":"e","profile":"general","canonicalDigest":"c",)" +
         R"("registryDigest":"r","frozenBindingsDigest":"f")" + std::string(tail) + "}";
}

TEST(WorkflowDefinition, ReadsInEveryOrderAndFormAndWritesBackWithoutExtraKeys) {
  const WorkflowDefinition d = sample_definition();
  const std::string written = codec::write_text(d);
  EXPECT_TRUE(written.starts_with(R"({"definitionId":"wfd_wave1_sha256_aaaa)")) << written;
  EXPECT_TRUE(
      written.ends_with(R"("document":{"mediaType":"application/json","content":[123,125]}})"))
      << written;
  expect_reads(written, d);

  // Keys shuffled, with an unknown key that is dropped when written again.
  nlohmann::json tree = nlohmann::json::parse(written);
  std::string shuffled = "{\"extra\":[1,{\"x\":null}]";
  for (auto it = tree.items().begin(); it != tree.items().end(); ++it) {
    shuffled += "," + nlohmann::json(it.key()).dump() + ":" + it.value().dump();
  }
  shuffled += "}";
  expect_reads(shuffled, d);

  // The positional form: provenance ninth, document tenth.
  nlohmann::json array = nlohmann::json::array();
  for (const char* key :
       {"definitionId", "definitionVersion", "specVersion", "expressionSemanticsVersion", "profile",
        "canonicalDigest", "registryDigest", "frozenBindingsDigest"}) {
    array.push_back(tree[key]);
  }
  array.push_back(
      nlohmann::json::array({"4.1", "4.1-compatibility", "br.workflow.wave1.normalize.v1",
                             "RFC8785", "SHA-256", "sha256:" + std::string(64, 'd')}));
  array.push_back(tree["document"]);
  expect_reads(array.dump(), d);
}

TEST(WorkflowDefinition, ValueTreePrintsKeysInByteOrder) {
  nlohmann::json tree;
  codec::write_to_tree(sample_definition(), tree);
  const std::string printed = tree.dump();
  EXPECT_TRUE(printed.starts_with(R"({"canonicalDigest":)")) << printed;
  EXPECT_TRUE(printed.ends_with(R"("specVersion":"4.2"})")) << printed;
}

TEST(WorkflowDefinition, RefusalsInEveryMode) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string_view message;
    std::string_view placed_after;  // the text the failure is placed just past; "" for the end
    std::optional<std::string_view> tree_message = std::nullopt;
    std::optional<std::string_view> text_message = std::nullopt;
  };
  const std::string nine = R"(["i","v","s","e","p","c","r","f",)" + std::string(kProvenance) + "]";
  const std::string eleven = R"(["i","v","s","e","p","c","r","f",)" + std::string(kProvenance) +
                             R"(,{"mediaType":"m","content":[]},0])";
  const std::string with_provenance = R"(,"provenance":)" + std::string(kProvenance);
  const Case cases[] = {
      {"no provenance", definition_text(R"(,"document":{"mediaType":"m","content":[]})"),
       "missing field `provenance`", ""},
      {"first missing key in declaration order",
       R"({"definitionId":"i","definitionVersion":"v","specVersion":"4.2",)"
       R"("expressionSemanticsVersion":"e","canonicalDigest":"c","registryDigest":"r",)"
       R"("frozenBindingsDigest":"f")" +
           with_provenance + "}",
       "missing field `profile`", ""},
      {"nine elements", nine,
       "invalid length 9, expected struct WorkflowDefinition with 10 elements", ""},
      {"eleven elements", eleven, "invalid length 11, expected 10 elements in sequence", "[]},0",
       "invalid length 11, expected fewer elements in array", "trailing characters"},
      {"document as a text", definition_text(with_provenance + R"(,"document":"x")"),
       "invalid type: string \"x\", expected struct OpaqueDocument", R"("x")"},
      {"content byte 256",
       definition_text(with_provenance + R"(,"document":{"mediaType":"m","content":[1,256]})"),
       "invalid value: integer `256`, expected u8", "[1,256"},
      {"provenance key twice",
       definition_text(R"(,"provenance":{"digestAlgorithm":"a","digestAlgorithm":"b"})"),
       "duplicate field `digestAlgorithm`", R"("a","digestAlgorithm")",
       "missing field `sourceVersion`"},
      {"provenance digest null", definition_text(R"(,"provenance":{"diagnosticDigest":null})"),
       "invalid type: null, expected a string", "null"},
      {"definition as a number", "7",
       "invalid type: integer `7`, expected struct WorkflowDefinition", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t column = c.placed_after.empty()
                                   ? c.input.size()
                                   : c.input.find(c.placed_after) + c.placed_after.size();
    const std::string text_error = std::string(c.text_message.value_or(c.message)) +
                                   " at line 1 column " + std::to_string(column);
    expect_refused<WorkflowDefinition>(c.input, text_error, c.message, c.tree_message);
  }
}

TEST(WorkflowDefinition, IdentityAndCompatibilityProfile) {
  const std::string hex(64, 'f');
  EXPECT_EQ(definition_id_for("sha256:" + hex).value, "wfd_wave1_sha256_" + hex);
  EXPECT_EQ(definition_id_for("md5:x").value, "wfd_wave1_sha256_md5:x");
  EXPECT_EQ(definition_id_for("SHA256:x").value, "wfd_wave1_sha256_SHA256:x");
  struct Case {
    std::string_view version;
    std::string_view profile;
  };
  const Case cases[] = {{"4.2", "canonical-4.2"}, {"4.1", "4.1-compatibility"},
                        {"4.0", "legacy-4.0"},    {"3.6", "legacy-3.x"},
                        {"3.10", "legacy-3.x"},   {"4.2 ", "legacy-3.x"},
                        {"4.20", "legacy-3.x"},   {"", "legacy-3.x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(compatibility_profile_for(c.version), c.profile);
  }
}

TEST(WorkflowDefinition, EqualityCoversEveryByte) {
  WorkflowDefinition other = sample_definition();
  other.document.content.back() = ']';
  EXPECT_NE(other, sample_definition());
  other = sample_definition();
  other.provenance.diagnostic_digest += "0";
  EXPECT_NE(other, sample_definition());
}

TEST(EngineBinding, ReadsDeclarationOrderAndPrintsItsDebugText) {
  const EngineBinding shipped{"native", "0.1.0", "br.workflow.wave1.engine-state.v3",
                              "br.workflow.expression.js41.v1",
                              "br.workflow.wave1.engine-event.v1"};
  const std::string written = codec::write_text(shipped);
  EXPECT_EQ(written, R"({"implementation":"native","releaseVersion":"0.1.0",)"
                     R"("stateSchemaVersion":"br.workflow.wave1.engine-state.v3",)"
                     R"("expressionSemanticsVersion":"br.workflow.expression.js41.v1",)"
                     R"("eventSchemaVersion":"br.workflow.wave1.engine-event.v1"})");
  expect_reads(written, shipped);
  expect_reads(R"(["native","0.1.0","br.workflow.wave1.engine-state.v3",)"
               R"("br.workflow.expression.js41.v1","br.workflow.wave1.engine-event.v1"])",
               shipped);
  expect_refused<EngineBinding>(R"(["a","b","c","d"])",
                                "invalid length 4, expected struct EngineBinding with 5 elements "
                                "at line 1 column 17",
                                "invalid length 4, expected struct EngineBinding with 5 elements");

  EngineBinding other = shipped;
  other.implementation = "native2";
  EXPECT_NE(other, shipped);
  EXPECT_EQ(debug_text(EngineBinding{"a\"b\\c\n", "0.1.0", "s", "e", "v"}),
            R"(EngineBinding { implementation: "a\"b\\c\n", release_version: "0.1.0", )"
            R"(state_schema_version: "s", expression_semantics_version: "e", )"
            R"(event_schema_version: "v" })");
}

}  // namespace
}  // namespace workflow_protocol::model
