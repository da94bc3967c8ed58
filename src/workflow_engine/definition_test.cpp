#include "workflow_engine/definition.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/cache.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::definition {
namespace {

namespace model = workflow_protocol::model;
namespace codec = workflow_protocol::codec;
using nlohmann::json;
using Kind = Wave1DefinitionDecodeError::Kind;

json read_fixture(std::string_view text) {
  auto value = codec::read_text<json>(text);
  EXPECT_TRUE(value.has_value()) << value.error().text();
  return value ? std::move(*value) : json();
}

JsonObject object_of(std::string_view text) {
  return JsonObject{JsonBox(read_fixture(text))};
}

Wave1DefinitionIr sample_ir() {
  Wave1DefinitionIr ir;
  ir.schema = "br.workflow.wave1.definition.v1";
  ir.source_version = "4.1";
  ir.name = "n";
  ir.profile = "general";
  ir.registry = object_of(R"({"vars":["x"],"services":[]})");
  ir.frozen_bindings = object_of(R"({"services":{"s":{"a":1}}})");
  ir.subflows = object_of("{}");
  ir.entry_node_ids = {"Set_a"};
  ir.js_scope_sources = {"f()"};
  ir.required_capabilities = {"core"};
  ir.steps = {
      {"Api_c", validation::Wave1StepFamily::Api, object_of(R"({"id":"Api_c","next":"Stop_end"})")},
      {"Set_a", validation::Wave1StepFamily::Set,
       object_of(R"({"id":"Set_a","next":"Api_c","value":1.5})")},
      {"Stop_end", validation::Wave1StepFamily::Stop, object_of(R"({"id":"Stop_end"})")},
  };
  return ir;
}

model::NormalizationProvenance sample_provenance() {
  return {"4.1",     "4.1-compatibility", "br.workflow.wave1.normalize.v1",
          "RFC8785", "SHA-256",           "sha256:00"};
}

model::WorkflowDefinition sample_definition() {
  auto projected = project_wave1_definition(sample_ir(), sample_provenance());
  EXPECT_TRUE(projected.has_value());
  return *projected;
}

std::string content_of(const model::WorkflowDefinition& d) {
  return std::string(d.document.content.begin(), d.document.content.end());
}

// The definition with its stored IR edited as a JSON tree (and written compactly).
model::WorkflowDefinition with_ir_edit(const std::function<void(json&)>& edit) {
  model::WorkflowDefinition d = sample_definition();
  json tree = read_fixture(content_of(d));
  edit(tree);
  d.document = json_document(codec::write_text(tree));
  return d;
}

model::WorkflowDefinition with_edit(const std::function<void(model::WorkflowDefinition&)>& edit) {
  model::WorkflowDefinition d = sample_definition();
  edit(d);
  return d;
}

// The stored IR written again with white space and its members in reverse order.
std::string reordered_text(const json& tree) {
  std::vector<std::string> members;
  for (const auto& [key, value] : tree.items()) {
    members.insert(members.begin(), "\n  \"" + key + "\" : " + codec::write_text(value));
  }
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += (i == 0 ? "" : " ,") + members[i];
  }
  return out + "\n}\n";
}

TEST(DecodeWave1Definition, ProjectionDecodesAndFindsEveryStep) {
  const model::WorkflowDefinition d = sample_definition();
  EXPECT_EQ(d.definition_version, "wave1-internal-projection-v1");
  EXPECT_EQ(d.spec_version, "4.2");
  EXPECT_EQ(d.expression_semantics_version, "br.workflow.expression.js41.v1");
  EXPECT_EQ(d.document.media_type, "application/json");
  EXPECT_EQ(d.definition_id.value, "wfd_wave1_sha256_" + d.canonical_digest.substr(7));
  const auto ir = decode_wave1_definition(d);
  ASSERT_TRUE(ir.has_value()) << ir.error().display();
  EXPECT_EQ(*ir, sample_ir());
  for (std::string_view id : {"Api_c", "Set_a", "Stop_end"}) {
    SCOPED_TRACE(id);
    ASSERT_NE(ir->step(id), nullptr);
    EXPECT_EQ(ir->step(id)->id, id);
  }
  EXPECT_EQ(ir->step("Set"), nullptr);
  EXPECT_EQ(ir->step("Set_a "), nullptr);
  EXPECT_EQ(Wave1DefinitionIr{}.step("Set_a"), nullptr);
  // The stored text is canonical: members sorted, "Api" for the API family.
  const std::string text = content_of(d);
  EXPECT_TRUE(text.starts_with(R"({"app":null,"entryNodeIds":["Set_a"],"frozenBindings":)"));
  EXPECT_NE(text.find(R"("family":"Api")"), std::string::npos);
  EXPECT_EQ(text.find("manifest"), std::string::npos);
}

// Each row breaks one check; the rows follow the order in which decoding checks.
TEST(DecodeWave1Definition, ChecksInOrder) {
  struct Case {
    std::string_view name;
    model::WorkflowDefinition definition;
    std::optional<Kind> kind;  // nothing: decodes
    std::string display;
  };
  const std::string mismatch = "WorkflowDefinition binding mismatch: ";
  const Case cases[] = {
      {"media type with parameters",
       with_edit([](auto& d) { d.document.media_type = "application/json; charset=utf-8"; }),
       std::nullopt, ""},
      {"media type that is not JSON",
       with_edit([](auto& d) { d.document.media_type = "text/plain"; }), Kind::MediaType,
       "WorkflowDefinition document media type is not JSON: text/plain"},
      {"content that is not JSON", with_edit([](auto& d) { d.document = json_document("{"); }),
       Kind::InvalidJson,
       "WorkflowDefinition document is not valid Wave 1 JSON: EOF while parsing an object at line "
       "1 column 1"},
      {"member missing", with_ir_edit([](json& t) { t.erase("steps"); }), Kind::InvalidJson,
       "WorkflowDefinition document is not valid Wave 1 JSON: missing field `steps` at line 1 "
       "column " +
           std::to_string(codec::write_text([] {
                            json t = read_fixture(content_of(sample_definition()));
                            t.erase("steps");
                            return t;
                          }())
                              .size())},
      {"family in display form", with_ir_edit([](json& t) { t["steps"][0]["family"] = "API"; }),
       Kind::InvalidJson, ""},
      {"registry that is not an object",
       with_ir_edit([](json& t) { t["registry"] = json::array(); }), Kind::InvalidJson, ""},
      {"other schema",
       with_ir_edit([](json& t) { t["schema"] = "br.workflow.wave1.definition.v2"; }),
       Kind::NotProjection, "WorkflowDefinition is not a Wave 1 internal projection"},
      {"other definition version", with_edit([](auto& d) { d.definition_version = "v2"; }),
       Kind::NotProjection, "WorkflowDefinition is not a Wave 1 internal projection"},
      {"spec version 4.1", with_edit([](auto& d) { d.spec_version = "4.1"; }),
       Kind::BindingMismatch, mismatch + "specVersion does not match the Wave 1 projection"},
      {"expression semantics", with_edit([](auto& d) { d.expression_semantics_version = "x"; }),
       Kind::BindingMismatch,
       mismatch + "expressionSemanticsVersion does not match the Wave 1 projection"},
      {"profile", with_edit([](auto& d) { d.profile = "flow-host"; }), Kind::BindingMismatch,
       mismatch + "profile does not match the normalized document"},
      {"steps out of order", with_ir_edit([](json& t) { std::swap(t["steps"][0], t["steps"][1]); }),
       Kind::BindingMismatch, mismatch + "steps are not in unique canonical node-id order"},
      {"repeated step id", with_ir_edit([](json& t) { t["steps"][1]["id"] = "Api_c"; }),
       Kind::BindingMismatch, mismatch + "steps are not in unique canonical node-id order"},
      {"registry value", with_ir_edit([](json& t) { t["registry"]["vars"][0] = "y"; }),
       Kind::BindingMismatch, mismatch + "registryDigest does not match the normalized registry"},
      {"frozen bindings value",
       with_ir_edit([](json& t) { t["frozenBindings"]["services"]["s"]["a"] = 2; }),
       Kind::BindingMismatch,
       mismatch + "frozenBindingsDigest does not match the normalized bindings"},
      {"app value", with_ir_edit([](json& t) { t["app"] = json::object(); }), Kind::BindingMismatch,
       mismatch + "canonicalDigest does not match the §3.5.2 semantic preimage"},
      {"subflows value", with_ir_edit([](json& t) { t["subflows"]["s"] = 1; }),
       Kind::BindingMismatch,
       mismatch + "canonicalDigest does not match the §3.5.2 semantic preimage"},
      {"step document value",
       with_ir_edit([](json& t) { t["steps"][1]["document"]["value"] = 1.25; }),
       Kind::BindingMismatch,
       mismatch + "canonicalDigest does not match the §3.5.2 semantic preimage"},
      {"required capabilities",
       with_ir_edit([](json& t) { t["requiredCapabilities"].push_back("more"); }),
       Kind::BindingMismatch,
       mismatch + "canonicalDigest does not match the §3.5.2 semantic preimage"},
      {"manifest added", with_ir_edit([](json& t) { t["manifest"] = json::object(); }),
       Kind::BindingMismatch,
       mismatch + "canonicalDigest does not match the §3.5.2 semantic preimage"},
      {"definition id", with_edit([](auto& d) { d.definition_id.value = "wfd_wave1_sha256_00"; }),
       Kind::BindingMismatch,
       mismatch + "definitionId does not match the Wave 1 digest projection"},
      {"name changed", with_ir_edit([](json& t) { t["name"] = "other"; }), std::nullopt, ""},
      {"js-scope sources and node lists changed", with_ir_edit([](json& t) {
         t["jsScopeSources"] = json::array({"#node-split x"});
         t["entryNodeIds"] = json::array();
         t["sourceVersion"] = "3.6";
       }),
       std::nullopt, ""},
      {"provenance changed", with_edit([](auto& d) { d.provenance.diagnostic_digest = "x"; }),
       std::nullopt, ""},
      {"white space and member order", with_edit([](auto& d) {
         d.document = json_document(reordered_text(read_fixture(content_of(d))));
       }),
       std::nullopt, ""},
      {"unknown member ignored", with_ir_edit([](json& t) { t["extra"] = 1; }), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_wave1_definition(c.definition);
    if (!c.kind) {
      EXPECT_TRUE(decoded.has_value()) << decoded.error().display();
      continue;
    }
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, *c.kind);
    if (!c.display.empty()) {
      EXPECT_EQ(decoded.error().display(), c.display);
    }
  }
}

TEST(DecodeWave1Definition, ApiFamilyNameReadsAsApi) {
  const auto ir = decode_wave1_definition(sample_definition());
  ASSERT_TRUE(ir.has_value());
  EXPECT_EQ(ir->step("Api_c")->family, validation::Wave1StepFamily::Api);
}

TEST(DeriveWave1DefinitionId, DropsTheDigestPrefix) {
  EXPECT_EQ(derive_wave1_definition_id("sha256:ab"), "wfd_wave1_sha256_ab");
  EXPECT_EQ(derive_wave1_definition_id("ab"), "wfd_wave1_sha256_ab");
  EXPECT_EQ(derive_wave1_definition_id("sha256:"), "wfd_wave1_sha256_");
  EXPECT_EQ(derive_wave1_definition_id("sha25"), "wfd_wave1_sha256_sha25");
}

TEST(IsJsonMediaType, EssenceRule) {
  struct Case {
    std::string_view media_type;
    bool json;
  };
  const Case cases[] = {
      {"Application/JSON; charset=utf-8", true},
      {"application/problem+json", true},
      {"+json", true},
      {" application/json ", true},
      {"\u00a0application/json", true},
      {"text/json", false},
      {"json", false},
      {"", false},
      {"; application/json", false},
      {"application/json-seq", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media_type);
    EXPECT_EQ(is_json_media_type(c.media_type), c.json);
  }
}

TEST(MemberValue, OutermostMembersOnly) {
  struct Case {
    std::string_view text;
    std::string_view name;
    std::optional<std::size_t> position;
  };
  const Case cases[] = {
      {R"({"a":{"activeGraph":1},"activeGraph":2})", "activeGraph", 37},
      {R"([{"activeGraph":1}])", "activeGraph", std::nullopt},
      {R"({"activeGraph" : 1})", "activeGraph", std::nullopt},
      {R"({"activeGraph":1})", "activeGraph", 15},
      {R"({"x":"\"activeGraph\":","activeGraph":3})", "activeGraph", 38},
      {R"({"a":["activeGraph",1],"b":1})", "activeGraph", std::nullopt},
      {R"({"breakpoints":[],"activeGraph":{}})", "breakpoints", 15},
      {R"({"activeGraph)", "activeGraph", std::nullopt},
      {"", "activeGraph", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto at = member_value(c.text, c.name);
    EXPECT_EQ(at, c.position);
    if (at) {
      EXPECT_EQ(c.text.substr(*at - 1, 1), ":");
    }
  }
}

TEST(DefinitionIr, CacheHitEqualsFreshDecode) {
  const model::WorkflowDefinition d = sample_definition();
  const auto first = cache::definition_ir(d);
  ASSERT_TRUE(first.has_value());
  const auto again = cache::definition_ir(d);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(**again, *decode_wave1_definition(d));

  // A changed stored definition is decoded afresh, failures included.
  model::WorkflowDefinition changed = d;
  changed.registry_digest = "sha256:00";
  const auto failed = cache::definition_ir(changed);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), decode_wave1_definition(changed).error());
  const auto back = cache::definition_ir(d);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(**back, sample_ir());
}

}  // namespace
}  // namespace workflow_engine::definition
