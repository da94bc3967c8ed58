#include "workflow_engine/validation/document.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
namespace model = workflow_protocol::model;

constexpr std::string_view kProfiles =
    "approval-core, kilnworks-dag, compiled-br-flow, flow-host, general, ide-agent";
constexpr std::string_view kBindingsText = R"({"actorHost":"h"})";
constexpr std::string_view kBindingsDigest =
    "sha256:94e5718934ac4139717418d174770013e84d58c833b3c02ada014e0390a43794";

std::string valid42() {
  return R"({"version":"4.2","name":"n","registry":{"services":[],"components":[],)"
         R"~("vars":["$x(NUMBER)"],"files":{}},"steps":[{"id":"Set_a","target":"$x","value":1,)~"
         R"("next":"Stop_end"},{"id":"Stop_end"}]})";
}

model::DocumentBindingBundle bundle_of(std::string digest,
                                       std::string_view content,
                                       std::string_view media_type = "application/json") {
  return model::DocumentBindingBundle{std::move(digest), opaque(media_type, content)};
}

std::vector<Row> document_rows() {
  const std::string unsupported_3_11 =
      "Engine accepts canonical 4.2, 4.1 compatibility, 4.0, and the frozen 3.x matrix "
      "(3.6-3.10 and 3.12-3.22), found `3.11`";
  return {
      document_row("valid canonical 4.2 document", {valid42(), "4.2"}, {}),
      document_row("version 3.11 is not accepted", {valid_document("3.11"), "3.11"},
                   {error("UNSUPPORTED_WORKFLOW_VERSION", unsupported_3_11, "version")}),
      document_row("version 3.11 against authoring 3.10", {valid_document("3.11"), "3.10"},
                   {error("UNSUPPORTED_WORKFLOW_VERSION", unsupported_3_11, "version"),
                    error("WORKFLOW_VERSION_MISMATCH",
                          "WorkflowSource.authoringVersion `3.10` does not match document "
                          "version `3.11`",
                          "version")}),
      document_row("version as a number",
                   {R"({"version":4.2,"name":"n",)" + std::string(kValidBody) + "}"},
                   {error("UNSUPPORTED_WORKFLOW_VERSION", "Workflow document version is required",
                          "version")}),
      document_row("version missing", {R"({"name":"n",)" + std::string(kValidBody) + "}"},
                   {error("UNSUPPORTED_WORKFLOW_VERSION", "Workflow document version is required",
                          "version")}),
      document_row("empty authoring version", {valid_document("4.1"), ""},
                   {error("WORKFLOW_VERSION_MISMATCH",
                          "WorkflowSource.authoringVersion `` does not match document version "
                          "`4.1`",
                          "version")}),
      document_row(
          "content is an array", {"[1]"},
          {error("INVALID_WORKFLOW_DOCUMENT", "WorkflowSource.document must contain a JSON object",
                 "document.content")}),
      document_row(
          "content is an array, authoring 5.0", {"[1]", "5.0"},
          {error("UNSUPPORTED_WORKFLOW_VERSION", "Engine does not support Workflow version `5.0`",
                 "authoringVersion"),
           error("INVALID_WORKFLOW_DOCUMENT", "WorkflowSource.document must contain a JSON object",
                 "document.content")}),
      document_row("broken JSON as text/plain", {"{", "4.1", "", "text/plain"},
                   {error("INVALID_WORKFLOW_JSON",
                          "WorkflowSource.document is not valid JSON: EOF while parsing an object "
                          "at line 1 column 1",
                          "document.content"),
                    error("INVALID_DOCUMENT_MEDIA_TYPE",
                          "WorkflowSource.document must have a JSON media type, found "
                          "`text/plain`",
                          "document.mediaType")}),
      document_row("structured +json media type with parameters",
                   {valid_document("4.1"), "4.1", "", "application/vnd.flow+json; charset=utf-8"},
                   {}),
      document_row("media type trimmed and lower-cased",
                   {valid_document("4.1"), "4.1", "", " Application/JSON "}, {}),
      document_row("workflow wrapper",
                   {R"({"workflow":)" + valid_document("4.1") + R"(,"app":{},"note":1})"},
                   // the outer app is carried into the document and checked there
                   {error("INVALID_AGENT_APP_DAG_SHELL", "Agent App requires app.surface.dagShell",
                          "app.surface.dagShell")}),
      document_row("workflow member that is not an object",
                   {R"({"workflow":"x",)" + valid_document("4.1").substr(1)}, {}),
      document_row("blank source profile means general", {valid_document("4.1"), "4.1", "  "}, {}),
      document_row(
          "untrimmed document profile",
          {valid_document("4.1", R"("profile":" general",)"), "4.1", "general"},
          {error("PROFILE_MISMATCH",
                 "WorkflowSource profile `general` does not match document profile ` general`",
                 "profile"),
           error("WAVE1_UNSUPPORTED_PROFILE",
                 "Wave 1 does not advertise profile ` general`; supported profiles are " +
                     std::string(kProfiles),
                 "profile")}),
      document_row(
          "empty document profile", {valid_document("4.1", R"("profile":"",)")},
          {error("INVALID_PROFILE", "Workflow profile must be a non-empty string", "profile")}),
      document_row(
          "document profile as a number", {valid_document("4.1", R"("profile":7,)")},
          {error("INVALID_PROFILE", "Workflow profile must be a non-empty string", "profile")}),
      document_row("unknown source profile", {valid_document("4.1"), "4.1", "weird"},
                   {error("WAVE1_UNSUPPORTED_PROFILE",
                          "Wave 1 does not advertise profile `weird`; supported profiles are " +
                              std::string(kProfiles),
                          "profile")}),
      document_row(
          "name missing", {R"({"version":"4.1",)" + std::string(kValidBody) + "}"},
          {error("WORKFLOW_NAME_REQUIRED", "Workflow name must be a non-empty string", "name")}),
      document_row(
          "name only white space",
          {R"({"version":"4.1","name":"\u2003 ",)" + std::string(kValidBody) + "}"},
          {error("WORKFLOW_NAME_REQUIRED", "Workflow name must be a non-empty string", "name")}),
      document_row("flow-host 3.10 is lifted",
                   {valid_document("3.10", R"("profile":"flow-host",)"), "3.10"}, {}),
      document_row("bindings whose digest is right", {valid_document("4.1")}, {}, {},
                   bundle_of(std::string(kBindingsDigest), kBindingsText)),
      document_row("bindings digest in upper-case hex", {valid_document("4.1")},
                   {error("INVALID_DEFINITION_BINDING",
                          "DocumentBindingBundle bindingDigest does not match JCS/SHA-256 content "
                          "digest (computed " +
                              std::string(kBindingsDigest) + ")",
                          "documentBindings.bindingDigest")},
                   {},
                   bundle_of("sha256:94E5718934AC4139717418D174770013E84D58C833B3C02ADA014E0390A43"
                             "794",
                             kBindingsText)),
      document_row("bindings that are not JSON", {valid_document("4.1")},
                   {error("INVALID_DEFINITION_BINDING",
                          "DocumentBindingBundle bindings are not valid JSON: expected ident at "
                          "line 1 column 2",
                          "documentBindings.bindings")},
                   {}, bundle_of(std::string(kBindingsDigest), "nope")),
      document_row("bindings with a media type that is not JSON", {valid_document("4.1")},
                   {error("INVALID_DEFINITION_BINDING",
                          "DocumentBindingBundle.bindings must have a JSON media type, found "
                          "`text/plain`",
                          "documentBindings.bindings.mediaType")},
                   {}, bundle_of(std::string(kBindingsDigest), kBindingsText, "text/plain")),
  };
}

const bool kDocumentRowsRegistered = register_table(document_rows);

TEST(AnalyzeWave1, DocumentTable) {
  expect_rows(document_rows());
}

TEST(AnalyzeWave1, EffectiveVersionAndProfile) {
  struct Case {
    std::string_view name;
    Source source;
    std::string_view version;
    std::string_view profile;
  };
  const Case cases[] = {
      {"canonical 4.2 general", {valid42(), "4.2"}, "4.2", "general"},
      {"number version keeps the source's", {R"({"version":4.2})", "4.1"}, "4.1", "general"},
      {"flow-host 3.10 lifted to 4.1",
       {valid_document("3.10", R"("profile":"flow-host",)"), "3.10"},
       "4.1",
       "flow-host"},
      {"flow-host 4.0 lifted to 4.1",
       {valid_document("4.0", R"("profile":"flow-host",)"), "4.0"},
       "4.1",
       "flow-host"},
      {"flow-host 3.9 stays",
       {valid_document("3.9", R"("profile":"flow-host",)"), "3.9"},
       "3.9",
       "flow-host"},
      {"flow-host 4.2 stays",
       {R"({"version":"4.2","profile":"flow-host"})", "4.2"},
       "4.2",
       "flow-host"},
      {"flow-host 3.11 is not accepted, so not lifted",
       {R"({"version":"3.11","profile":"flow-host"})", "3.11"},
       "3.11",
       "flow-host"},
      {"invalid profile keeps the source's",
       {valid_document("4.1", R"("profile":7,)"), "4.1", "ide-agent"},
       "4.1",
       "ide-agent"},
      {"no document keeps the source's", {"[1]", "3.7", "kilnworks-dag"}, "3.7", "kilnworks-dag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto analysis = analyze_wave1(workflow_source(c.source), nullptr);
    EXPECT_EQ(analysis.validation.version, c.version);
    EXPECT_EQ(analysis.validation.profile, c.profile);
    EXPECT_EQ(analysis.version, c.version);
    EXPECT_EQ(analysis.profile, c.profile);
  }
}

TEST(AnalyzeWave1, WrapperKeepsOuterAppAndDropsOtherMembers) {
  const std::string content =
      R"({"workflow":{"version":"4.1","name":"n","app":{"inner":true},"steps":[]},)"
      R"("app":{"outer":true},"note":1})";
  const auto analysis = analyze_wave1(workflow_source({content}), nullptr);
  ASSERT_NE(analysis.document, nullptr);
  EXPECT_EQ(analysis.document->at("app"), nlohmann::json({{"outer", true}}));
  EXPECT_FALSE(analysis.document->contains("note"));
  EXPECT_FALSE(analysis.document->contains("workflow"));
  EXPECT_EQ(analysis.document->at("name"), "n");
}

TEST(AnalyzeWave1, NoDocumentWhenContentIsNotAnObject) {
  for (std::string_view content : {"[1]", "{", "\"x\""}) {
    SCOPED_TRACE(content);
    const auto analysis = analyze_wave1(workflow_source({std::string(content)}), nullptr);
    EXPECT_EQ(analysis.document, nullptr);
    EXPECT_FALSE(analysis.validation.valid);
  }
}

TEST(AnalyzeWave1, BindingsKeptWhenOnlyTheirDigestIsWrong) {
  const auto wrong = bundle_of("sha256:00", kBindingsText);
  const auto analysis = analyze_wave1(workflow_source({valid_document("4.1")}), &wrong);
  ASSERT_NE(analysis.bindings, nullptr);
  EXPECT_EQ(analysis.bindings->at("actorHost"), "h");
  const auto broken = bundle_of("sha256:00", "{");
  EXPECT_EQ(analyze_wave1(workflow_source({valid_document("4.1")}), &broken).bindings, nullptr);
}

TEST(AnalyzeWave1, LastRepeatedKeyWins) {
  const std::string content =
      R"({"version":"3.11","version":"4.1","name":"n",)" + std::string(kValidBody) + "}";
  const auto validation = validate_wave1(workflow_source({content}), nullptr);
  EXPECT_TRUE(validation.valid) << describe(validation.diagnostics);
}

// Malformed input of every kind ends as INVALID_WORKFLOW_JSON at "document.content".
TEST(AnalyzeWave1, BadInputIsInvalidJson) {
  struct Case {
    std::string_view name;
    std::string content;
  };
  const Case cases[] = {
      {"string that is not UTF-8", "{\"version\":\"4.1\",\"name\":\"\xff\"}"},
      {"byte that is not UTF-8 outside a string", "{\xc3\x28}"},
      {"number beyond the double range", R"({"version":"4.1","n":1e400})"},
      {"10 000 levels of nesting", std::string(10000, '[') + std::string(10000, ']')},
      {"10 000 levels of objects",
       [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) {
           s += "{\"a\":";
         }
         return s + "1" + std::string(10000, '}');
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto validation = validate_wave1(workflow_source({c.content}), nullptr);
    ASSERT_EQ(validation.diagnostics.size(), 1u) << describe(validation.diagnostics);
    EXPECT_EQ(validation.diagnostics[0].code, "INVALID_WORKFLOW_JSON");
    EXPECT_EQ(validation.diagnostics[0].path, "document.content");
    EXPECT_TRUE(validation.diagnostics[0].message.starts_with(
        "WorkflowSource.document is not valid JSON: "));
    EXPECT_NE(validation.diagnostics[0].message.find(" at line 1 column "), std::string::npos);
  }
}

// A long chain of steps gets its verdict without deep recursion.
TEST(AnalyzeWave1, ChainOfOneHundredThousandSteps) {
  constexpr int kSteps = 100000;
  std::string steps = "[";
  for (int i = 0; i < kSteps; ++i) {
    steps += R"({"id":"Set_)" + std::to_string(i) + R"(","target":"$x","value":1,"next":")" +
             (i + 1 < kSteps ? "Set_" + std::to_string(i + 1) : std::string("Stop_end")) + "\"},";
  }
  steps += R"({"id":"Stop_end"}])";
  const auto validation = validate_wave1(workflow_source({steps_document(steps)}), nullptr);
  EXPECT_TRUE(validation.valid) << describe(validation.diagnostics);
  EXPECT_TRUE(validation.diagnostics.empty());
}

// The same input gives the same list, in a row and on 8 threads at once.
TEST(AnalyzeWave1, DeterministicAcrossRunsAndThreads) {
  const std::string content = steps_document(
      R"([{"id":"Check_b","cases":[["=a",""],["ELSE","Nowhere"]],"next":"Set_a"},)"
      R"({"id":"Set_a","value":"=x(","next":"Stop_end","onError":7},{"id":"BREAK"},)"
      R"({"id":"Swarm_x","next":1},{"id":"Set_a"},{"id":"Stop_end","next":"Set_a"}])",
      R"~({"vars":["a(INT)","$a(INT)",3],"apis":[{"id":""}]})~");
  const auto source = workflow_source({content, "4.1", "general"});
  const auto first = validate_wave1(source, nullptr);
  ASSERT_GT(first.diagnostics.size(), 8u);
  EXPECT_EQ(validate_wave1(source, nullptr), first);
  std::vector<model::WorkflowValidation> results(8);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&result, &source] { result = validate_wave1(source, nullptr); });
    }
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, first);
  }
  EXPECT_EQ(workflow_protocol::codec::write_text(first),
            workflow_protocol::codec::write_text(results.back()));
}

}  // namespace
}  // namespace workflow_engine::validation
