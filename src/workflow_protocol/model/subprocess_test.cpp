#include "workflow_protocol/model/subprocess.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "testing/workflow_mutations.hpp"
#include "testing/workflow_reads.hpp"
#include "workflow_protocol/model/state_request.hpp"

namespace workflow_protocol::model {
namespace {

using codec::read_text;
using codec::write_text;
using testing_workflow::read_all;
using Binding = SubprocessDefinitionBinding;

// The sixteen keys in declaration order, the binding by reference; `without`
// leaves keys out.
std::string request_text(
    std::initializer_list<std::string_view> without = {},
    std::string_view binding =
        R"({"bindingKind":"reference","workflowReference":"w","definitionDigest":"dd"})") {
  const std::pair<std::string_view, std::string> members[] = {
      {"schemaVersion", R"("1.0.0")"},
      {"stateRequestId", R"("srq")"},
      {"activationId", R"("act")"},
      {"generation", "-1"},
      {"alias", R"("child")"},
      {"options", R"({"mediaType":"o","content":[123,125]})"},
      {"inheritAdapters", "true"},
      {"definitionBinding", std::string(binding)},
      {"input", R"({"mediaType":"i","content":[]})"},
      {"requestedTools", R"(["t1","t1"])"},
      {"requestedToolScope", R"({"mediaType":"s","content":[]})"},
      {"shareArtifacts", "false"},
      {"importResultEnvelopes", "true"},
      {"completionContract", R"({"mediaType":"c","content":[]})"},
      {"cancellationPolicy", R"({"mediaType":"p","content":[]})"},
      {"intentDigest", R"("d")"},
  };
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (std::find(without.begin(), without.end(), key) != without.end()) {
      continue;
    }
    out += (out.size() > 1 ? "," : "") + ("\"" + std::string(key) + "\":") + value;
  }
  return out + "}";
}

SubprocessStateRequest request() {
  SubprocessStateRequest r;
  r.schema_version = "1.0.0";
  r.state_request_id = "srq";
  r.activation_id = "act";
  r.generation = -1;
  r.alias = "child";
  r.options = {"o", {123, 125}};
  r.inherit_adapters = true;
  r.definition_binding = Binding{Binding::Reference{"w", "dd"}};
  r.input = {"i", {}};
  r.requested_tools = {"t1", "t1"};
  r.requested_tool_scope = {"s", {}};
  r.share_artifacts = false;
  r.import_result_envelopes = true;
  r.completion_contract = {"c", {}};
  r.cancellation_policy = {"p", {}};
  r.intent_digest = "d";
  return r;
}

template <typename T>
void expect_same_everywhere(const testing_workflow::Reads<T>& r, const T& want) {
  ASSERT_TRUE(r.text.has_value()) << r.text.error().text();
  EXPECT_EQ(*r.text, want);
  EXPECT_EQ(r.buffered, want);
  EXPECT_EQ(r.tree, want);
}

TEST(SubprocessStateRequest, ReadsEveryOrderAndTheArrayFormAndWritesDeclarationOrder) {
  const std::string text = request_text();
  EXPECT_EQ(write_text(request()), text);
  expect_same_everywhere(read_all<SubprocessStateRequest>(text), request());
  const std::string shuffled =
      R"({"intentDigest":"d","note":[{}],"cancellationPolicy":{"mediaType":"p","content":[]},)"
      R"("completionContract":{"mediaType":"c","content":[]},"importResultEnvelopes":true,)"
      R"("shareArtifacts":false,"requestedToolScope":{"mediaType":"s","content":[]},)"
      R"("Alias":"other","requestedTools":["t1","t1"],"input":{"mediaType":"i","content":[]},)"
      R"("definitionBinding":{"definitionDigest":"dd","bindingKind":"reference","workflowReference":"w"},)"
      R"("inheritAdapters":true,"options":{"mediaType":"o","content":[123,125]},"alias":"child",)"
      R"("generation":-1,"activationId":"act","stateRequestId":"srq","schemaVersion":"1.0.0"})";
  expect_same_everywhere(read_all<SubprocessStateRequest>(shuffled), request());
  EXPECT_EQ(write_text(*read_text<SubprocessStateRequest>(shuffled)), text);
  // The binding is the eighth element and the input the ninth.
  const std::string array =
      R"(["1.0.0","srq","act",-1,"child",["o",[123,125]],true,["reference","w","dd"],["i",[]],)"
      R"(["t1","t1"],["s",[]],false,true,["c",[]],["p",[]],"d"])";
  expect_same_everywhere(read_all<SubprocessStateRequest>(array), request());
  // An empty tool list is written as [] and reads back.
  SubprocessStateRequest no_tools = request();
  no_tools.requested_tools.clear();
  const std::string written = write_text(no_tools);
  EXPECT_NE(written.find(R"("requestedTools":[])"), std::string::npos);
  expect_same_everywhere(read_all<SubprocessStateRequest>(written), no_tools);
  // An inline definition travels whole.
  SubprocessStateRequest inline_request = request();
  WorkflowDefinition definition;
  definition.canonical_digest = "sha256:1";
  definition.document = {"application/json", {'{', '}'}};
  inline_request.definition_binding = Binding{Binding::Inline{definition, "sha256:1"}};
  expect_same_everywhere(read_all<SubprocessStateRequest>(write_text(inline_request)),
                         inline_request);
}

TEST(SubprocessStateRequest, ReaderRefusalsInAllModes) {
  const std::string array15 =
      R"(["1.0.0","srq","act",-1,"child",["o",[]],true,["reference","w","dd"],["i",[]],)"
      R"([],["s",[]],false,true,["c",[]],["p",[]]])";
  const std::string array17 = array15.substr(0, array15.size() - 1) + R"(,"d",0])";
  struct Case {
    std::string_view name;
    std::string text;
    std::string from_text;
    std::string from_buffered;
    std::string from_tree;  // empty: the tree cannot hold the input
  };
  const std::string expected16 = "expected struct SubprocessStateRequest with 16 elements";
  const Case cases[] = {
      {"no shareArtifacts", request_text({"shareArtifacts"}),
       "missing field `shareArtifacts` at line 1 column 540", "missing field `shareArtifacts`",
       "missing field `shareArtifacts`"},
      {"no alias, no options", request_text({"alias", "options"}),
       "missing field `alias` at line 1 column 499", "missing field `alias`",
       "missing field `alias`"},
      {"no inheritAdapters, no binding", request_text({"inheritAdapters", "definitionBinding"}),
       "missing field `inheritAdapters` at line 1 column 444", "missing field `inheritAdapters`",
       "missing field `inheritAdapters`"},
      {"other-case alias only",
       R"({"Alias":"x","schemaVersion":"1.0.0","stateRequestId":"s","activationId":"a","generation":0})",
       "missing field `alias` at line 1 column 92", "missing field `alias`",
       "missing field `alias`"},
      {"alias twice", R"({"alias":"x","alias":"x"})", "duplicate field `alias` at line 1 column 20",
       "duplicate field `alias`", ""},
      {"null tools", R"({"requestedTools":null})",
       "invalid type: null, expected a sequence at line 1 column 22",
       "invalid type: null, expected a sequence", "invalid type: null, expected a sequence"},
      {"null flag", R"({"inheritAdapters":null})",
       "invalid type: null, expected a boolean at line 1 column 23",
       "invalid type: null, expected a boolean", "invalid type: null, expected a boolean"},
      {"generation beyond i64", R"({"generation":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 "
       "column 33",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"generation with exponent", R"({"generation":1e3})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column "
       "17",
       "invalid type: floating point `1000.0`, expected i64",
       "invalid type: floating point `1000.0`, expected i64"},
      {"binding as text", R"({"definitionBinding":"w"})",
       "invalid type: string \"w\", expected internally tagged enum "
       "SubprocessDefinitionBinding at line 1 column 24",
       "invalid type: string \"w\", expected internally tagged enum "
       "SubprocessDefinitionBinding",
       "invalid type: string \"w\", expected internally tagged enum "
       "SubprocessDefinitionBinding"},
      {"binding variant with a foreign key",
       R"({"definitionBinding":{"bindingKind":"reference","definition":1} ,"x":0})",
       "unknown field `definition`, expected `workflowReference` or "
       "`definitionDigest` at line 1 column 64",
       "unknown field `definition`, expected `workflowReference` or "
       "`definitionDigest`",
       "unknown field `definition`, expected `workflowReference` or "
       "`definitionDigest`"},
      {"fifteen elements", array15, "invalid length 15, " + expected16 + " at line 1 column 119",
       "invalid length 15, " + expected16, "invalid length 15, " + expected16},
      {"seventeen elements", array17, "trailing characters at line 1 column 124",
       "invalid length 17, expected 16 elements in sequence",
       "invalid length 17, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_all<SubprocessStateRequest>(c.text);
    ASSERT_FALSE(r.text.has_value());
    EXPECT_EQ(r.text.error().text(), c.from_text);
    ASSERT_FALSE(r.buffered.has_value());
    EXPECT_EQ(r.buffered.error().text(), c.from_buffered);
    if (!c.from_tree.empty()) {
      ASSERT_FALSE(r.tree.has_value());
      EXPECT_EQ(r.tree.error().text(), c.from_tree);
    }
  }
}

// Inside the envelope: read straight from text when `kind` comes first, from
// the held value when `request` does; the same record and failure texts, save a
// numeric binding tag.
TEST(SubprocessStateRequest, ThroughTheEnvelopeInBothOrders) {
  const auto kind_first = [](const std::string& request) {
    return R"({"kind":"subprocess","request":)" + request + "}";
  };
  const auto request_first = [](const std::string& request) {
    return R"({"request":)" + request + R"(,"kind":"subprocess" })";
  };
  const StateRequest want{request()};
  EXPECT_EQ(read_text<StateRequest>(kind_first(request_text())), want);
  EXPECT_EQ(read_text<StateRequest>(request_first(request_text())), want);

  const std::string no_tools = request_text({"requestedTools"});
  const auto a = read_text<StateRequest>(kind_first(no_tools));
  const auto b = read_text<StateRequest>(request_first(no_tools));
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(a.error().message, "missing field `requestedTools`");
  EXPECT_EQ(b.error().message, a.error().message);
  EXPECT_NE(b.error().position, a.error().position);

  // A numeric tag: refused from text, a variant index from the held value.
  const std::string numeric =
      request_text({}, R"({"bindingKind":0,"workflowReference":"w","definitionDigest":"dd"})");
  const auto from_text = read_text<StateRequest>(kind_first(numeric));
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error().message, "invalid type: integer `0`, expected variant identifier");
  EXPECT_EQ(read_text<StateRequest>(request_first(numeric)), want);
  const std::string two =
      request_text({}, R"({"bindingKind":2,"workflowReference":"w","definitionDigest":"dd"})");
  const auto index_two = read_text<StateRequest>(request_first(two));
  ASSERT_FALSE(index_two.has_value());
  EXPECT_EQ(index_two.error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // An over-long array: the end-of-array failure from text, a length from the
  // held value.
  const std::string array17 =
      R"(["1.0.0","srq","act",-1,"child",["o",[]],true,["reference","w","dd"],["i",[]],)"
      R"([],["s",[]],false,true,["c",[]],["p",[]],"d",0])";
  EXPECT_EQ(read_text<StateRequest>(kind_first(array17)).error().message, "trailing characters");
  EXPECT_EQ(read_text<StateRequest>(request_first(array17)).error().message,
            "invalid length 17, expected 16 elements in sequence");
}

TEST(SubprocessStateRequest, WireCheckTakesTheFirstBrokenRule) {
  using E = ProtocolValidationError;
  WorkflowDefinition definition;
  definition.canonical_digest = "sha256:abc";
  const auto with_inline = [definition](std::string digest, std::string canonical) {
    return [definition, digest, canonical](SubprocessStateRequest& r) {
      WorkflowDefinition d = definition;
      d.canonical_digest = canonical;
      r.definition_binding = Binding{Binding::Inline{d, digest}};
    };
  };
  struct Case {
    std::string_view name;
    std::function<void(SubprocessStateRequest&)> change;
    std::optional<E> refusal;
  };
  const Case cases[] = {
      {"reference binding", [](auto&) {}, std::nullopt},
      {"generation -1 passes", [](auto& r) { r.generation = -1; }, std::nullopt},
      {"inline with its own digest", with_inline("sha256:abc", "sha256:abc"), std::nullopt},
      {"schema 1.0 with empty identities",
       [](auto& r) {
         r.schema_version = "1.0";
         r.state_request_id.clear();
       },
       E::UnsupportedStateRequestSchemaVersion},
      {"schema with a blank", [](auto& r) { r.schema_version = "1.0.0 "; },
       E::UnsupportedStateRequestSchemaVersion},
      {"empty alias", [](auto& r) { r.alias.clear(); }, E::EmptyProtocolIdentity},
      {"empty state request id", [](auto& r) { r.state_request_id.clear(); },
       E::EmptyProtocolIdentity},
      {"empty activation id", [](auto& r) { r.activation_id.clear(); }, E::EmptyProtocolIdentity},
      {"empty intent digest, bad binding",
       [](auto& r) {
         r.intent_digest.clear();
         r.definition_binding = Binding{Binding::Reference{"", ""}};
       },
       E::EmptyProtocolIdentity},
      {"blank alias is content", [](auto& r) { r.alias = " "; }, std::nullopt},
      {"inline with empty digests", with_inline("", ""), E::InvalidSubprocessDefinitionBinding},
      {"inline digest off by one character", with_inline("sha256:abd", "sha256:abc"),
       E::InvalidSubprocessDefinitionBinding},
      {"reference without workflow",
       [](auto& r) {
         r.definition_binding = Binding{Binding::Reference{"", "d"}};
       },
       E::InvalidSubprocessDefinitionBinding},
      {"reference without digest",
       [](auto& r) {
         r.definition_binding = Binding{Binding::Reference{"w", ""}};
       },
       E::InvalidSubprocessDefinitionBinding},
      {"reference with any digest form",
       [](auto& r) {
         r.definition_binding = Binding{Binding::Reference{"w", "x"}};
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubprocessStateRequest r = request();
    c.change(r);
    const SubprocessStateRequest before = r;
    const auto checked = r.validate_wire();
    EXPECT_EQ(r, before);
    if (c.refusal) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(display(checked.error()), display(*c.refusal));
    } else {
      EXPECT_TRUE(checked.has_value()) << display(checked.error());
    }
  }
  EXPECT_EQ(display(E::InvalidSubprocessDefinitionBinding),
            "SUBPROCESS Definition binding is invalid");
}

TEST(SubprocessStateRequest, SeededMutationsNeverCrashAndFailCleanly) {
  const std::string seeds[] = {
      request_text(),
      R"(["1.0.0","srq","act",-1,"child",["o",[]],true,["reference","w","dd"],["i",[]],["t"],["s",[]],false,true,["c",[]],["p",[]],"d"])",
  };
  testing_workflow::run_mutation_loop<SubprocessStateRequest>(seeds, 50207, 100000);
}

}  // namespace
}  // namespace workflow_protocol::model
