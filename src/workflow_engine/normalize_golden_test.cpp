// The golden corpus: flow documents of every step family and every profile, each frozen by
// normalize_wave1 into bytes stored beside it. A changed byte anywhere in the frozen form (member
// order, number text, a digest's preimage) changes a stored file, so it shows here first. The
// digests are recomputed from the stored text by an independent Python oracle.
//
// To regenerate the stored files after an intended change of the frozen form, run
//   ORRERY_REGENERATE_GOLDEN=1 build/src/workflow_engine/workflow_engine_test
//       --gtest_filter='NormalizeGolden.*'   (one command line)
// and review the diff of src/workflow_engine/testdata/golden/ before committing it.

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/safe_file.hpp"
#include "testing/python_oracle.hpp"
#include "testing/scripted_expression_port.hpp"
#include "workflow_engine/definition.hpp"
#include "workflow_engine/expression.hpp"
#include "workflow_engine/normalize.hpp"
#include "workflow_engine/validation/document.hpp"
#include "workflow_engine/validation/step_family.hpp"
#include "workflow_protocol/canonical.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/definition.hpp"
#include "workflow_protocol/model/run.hpp"

namespace workflow_engine::normalize {
namespace {

namespace fs = std::filesystem;
namespace model = workflow_protocol::model;
namespace codec = workflow_protocol::codec;
using nlohmann::json;

constexpr std::string_view kRegenerateVariable = "ORRERY_REGENERATE_GOLDEN";
constexpr std::string_view kRegenerateHint =
    "regenerate with ORRERY_REGENERATE_GOLDEN=1 build/src/workflow_engine/workflow_engine_test "
    "--gtest_filter='NormalizeGolden.*' and review the diff";

const fs::path& golden_dir() {
  static const fs::path dir = ORRERY_WORKFLOW_GOLDEN_DIR;
  return dir;
}

bool regenerating() {
  const char* value = std::getenv(std::string(kRegenerateVariable).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text_of(const model::OpaqueDocument& document) {
  return std::string(document.content.begin(), document.content.end());
}

// One document of the corpus with what normalization is given beside it.
struct GoldenCase {
  std::string name;
  std::string authoring_version;
  std::string profile;
  std::optional<std::string> bindings;  // the run's document bindings, as JSON text
};

struct Corpus {
  std::vector<GoldenCase> cases;
  orrery_testing::ScriptedExpressionPort expressions;
};

// corpus.json: {"jsScopeSources": [...], "cases": [{"name", "authoringVersion", "profile",
// "bindings"?}]}. The listed sources fail the minimal language, so they freeze as js-scope;
// every other expression is accepted as minimal.
const Corpus& corpus() {
  static const Corpus loaded = [] {
    Corpus c;
    const auto text = read_file(golden_dir() / "corpus.json");
    if (!text) {
      ADD_FAILURE() << "missing " << (golden_dir() / "corpus.json");
      return c;
    }
    const auto index = codec::read_text<json>(*text);
    if (!index) {
      ADD_FAILURE() << "corpus.json is not JSON";
      return c;
    }
    for (const json& source : (*index)["jsScopeSources"]) {
      c.expressions.fail_evaluation(source.get<std::string>(),
                                    expression::ExpressionError::unsupported(0, "call"));
    }
    for (const json& entry : (*index)["cases"]) {
      GoldenCase g{entry["name"].get<std::string>(), entry["authoringVersion"].get<std::string>(),
                   entry["profile"].get<std::string>(), std::nullopt};
      if (entry.contains("bindings")) {
        g.bindings = codec::write_text(entry["bindings"]);
      }
      c.cases.push_back(std::move(g));
    }
    return c;
  }();
  return loaded;
}

fs::path document_path(const GoldenCase& c) {
  return golden_dir() / (c.name + ".document.json");
}
fs::path definition_path(const GoldenCase& c) {
  return golden_dir() / (c.name + ".definition.json");
}
fs::path record_path(const GoldenCase& c) {
  return golden_dir() / (c.name + ".record.json");
}

// The definition record without its content, which the definition file holds.
std::string record_text(model::WorkflowDefinition d) {
  d.document.content.clear();
  return codec::write_text(d);
}

std::expected<model::WorkflowDefinition, std::string> normalize_case(const GoldenCase& c) {
  const auto document = read_file(document_path(c));
  if (!document) {
    return std::unexpected("missing " + document_path(c).string());
  }
  const model::WorkflowSource source{c.authoring_version, c.profile,
                                     definition::json_document(*document)};
  std::optional<model::DocumentBindingBundle> bundle;
  if (c.bindings) {
    const auto digest =
        workflow_protocol::canonical::canonical_sha256(*codec::read_text<json>(*c.bindings));
    bundle = model::DocumentBindingBundle{*digest, definition::json_document(*c.bindings)};
  }
  const auto* bundle_ptr = bundle ? &*bundle : nullptr;
  auto d = normalize_wave1(source, bundle_ptr, corpus().expressions);
  if (!d) {
    std::string why = d.error().display();
    for (const auto& diagnostic :
         validation::validate_wave1(source, bundle_ptr, corpus().expressions).diagnostics) {
      why +=
          "\n  " + diagnostic.code + " " + diagnostic.path.value_or("") + ": " + diagnostic.message;
    }
    return std::unexpected(why);
  }
  return std::move(*d);
}

void write_golden(const fs::path& path, std::string_view bytes) {
  const auto written = base::safe_file::replace(path, bytes);
  ASSERT_TRUE(written.has_value()) << "could not write " << path;
}

// Each document normalizes to the stored bytes exactly, decodes, and normalizes the same again.
TEST(NormalizeGolden, ReproducesStoredDefinitions) {
  ASSERT_GE(corpus().cases.size(), 25u);
  for (const GoldenCase& c : corpus().cases) {
    SCOPED_TRACE(c.name);
    const auto d = normalize_case(c);
    if (!d) {
      ADD_FAILURE() << d.error();
      continue;
    }
    if (regenerating()) {
      write_golden(definition_path(c), text_of(d->document));
      write_golden(record_path(c), record_text(*d));
      continue;
    }
    const auto stored_definition = read_file(definition_path(c));
    const auto stored_record = read_file(record_path(c));
    ASSERT_TRUE(stored_definition.has_value())
        << "missing golden file " << definition_path(c) << "; " << kRegenerateHint;
    ASSERT_TRUE(stored_record.has_value())
        << "missing golden file " << record_path(c) << "; " << kRegenerateHint;
    EXPECT_EQ(text_of(d->document), *stored_definition)
        << "the frozen form changed; if intended, " << kRegenerateHint;
    EXPECT_EQ(record_text(*d), *stored_record)
        << "the definition record changed; if intended, " << kRegenerateHint;
    // The stored files together are the whole record.
    auto record = codec::read_text<model::WorkflowDefinition>(*stored_record);
    ASSERT_TRUE(record.has_value());
    record->document = definition::json_document(*stored_definition);
    EXPECT_EQ(*record, *d);
    const auto decoded = definition::decode_wave1_definition(*d);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    EXPECT_EQ(definition::decode_wave1_definition(*record), decoded);
    EXPECT_EQ(normalize_case(c), d);
  }
}

// The corpus keeps covering every family and every profile: a document dropped or changed so
// that a family or profile is gone fails here, not silently.
TEST(NormalizeGolden, CoversEveryFamilyAndProfile) {
  std::set<std::string> families;
  std::set<std::string> profiles;
  for (const GoldenCase& c : corpus().cases) {
    SCOPED_TRACE(c.name);
    const auto d = normalize_case(c);
    ASSERT_TRUE(d.has_value()) << d.error();
    const auto ir = definition::decode_wave1_definition(*d);
    ASSERT_TRUE(ir.has_value()) << ir.error().display();
    profiles.insert(ir->profile);
    for (const auto& step : ir->steps) {
      families.insert(std::string(validation::as_str(step.family)));
    }
  }
  const std::set<std::string> all_families = {
      "Set",     "Branch",   "Loop",  "Service", "API",     "Component",  "Tool",  "LLM",
      "Actor",   "Download", "Unzip", "Write",   "Subflow", "GraphPatch", "Score", "Grow",
      "Channel", "Topology", "Pause", "Review",  "Stop",    "Noop",       "Host"};
  EXPECT_EQ(families, all_families);
  const std::set<std::string> all_profiles = {"approval-core", "kilnworks-dag", "compiled-br-flow",
                                              "flow-host",     "general",       "ide-agent"};
  EXPECT_EQ(profiles, all_profiles);
}

// Python's json and hashlib, given only the stored text, compute the digests and the id the
// stored record holds. The oracle refuses what it cannot check exactly (see oracle.py); the
// corpus keeps to what it can, so every case is checked.
TEST(NormalizeGolden, DigestsMatchPythonOracle) {
  if (regenerating()) {
    GTEST_SKIP() << "regenerating";
  }
  if (!orrery_testing::python_available()) {
    GTEST_SKIP() << "python3 is not installed";
  }
  json request = {{"cases", json::array()}};
  std::map<std::string, model::WorkflowDefinition> records;
  for (const GoldenCase& c : corpus().cases) {
    const auto stored_definition = read_file(definition_path(c));
    const auto stored_record = read_file(record_path(c));
    ASSERT_TRUE(stored_definition && stored_record)
        << "missing golden files of " << c.name << "; " << kRegenerateHint;
    auto record = codec::read_text<model::WorkflowDefinition>(*stored_record);
    ASSERT_TRUE(record.has_value()) << c.name;
    records.emplace(c.name, std::move(*record));
    request["cases"].push_back({{"name", c.name}, {"text", *stored_definition}});
  }
  const auto answer = orrery_testing::run_python(golden_dir() / "oracle.py", request.dump());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto answers = codec::read_text<json>(*answer);
  ASSERT_TRUE(answers.has_value()) << *answer;
  for (const auto& [name, record] : records) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(answers->contains(name));
    const json& a = (*answers)[name];
    ASSERT_FALSE(a.contains("unverifiable")) << a["unverifiable"];
    ASSERT_FALSE(a.contains("notCanonical")) << "Python writes " << a["notCanonical"];
    EXPECT_EQ(a["canonicalDigest"], record.canonical_digest);
    EXPECT_EQ(a["registryDigest"], record.registry_digest);
    EXPECT_EQ(a["frozenBindingsDigest"], record.frozen_bindings_digest);
    EXPECT_EQ(a["definitionId"], record.definition_id.value);
  }
}

// The oracle says what it cannot check rather than answering wrongly, and flags a stored text
// that is not canonical.
TEST(NormalizeGolden, PythonOracleRefusesWhatItCannotCheck) {
  if (!orrery_testing::python_available()) {
    GTEST_SKIP() << "python3 is not installed";
  }
  const json request = {{"cases",
                         {{{"name", "small float"}, {"text", R"({"a":0.00001})"}},
                          {{"name", "astral key"}, {"text", "{\"\xF0\x9F\x98\x80\":1}"}},
                          {{"name", "not canonical"}, {"text", R"({"b":1,"a":2})"}}}}};
  const auto answer = orrery_testing::run_python(golden_dir() / "oracle.py", request.dump());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto answers = codec::read_text<json>(*answer);
  ASSERT_TRUE(answers.has_value()) << *answer;
  EXPECT_TRUE((*answers)["small float"].contains("unverifiable"));
  EXPECT_TRUE((*answers)["astral key"].contains("unverifiable"));
  EXPECT_EQ((*answers)["not canonical"]["notCanonical"], R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace workflow_engine::normalize
