#include "workflow_protocol/model/binding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {

// A record around a binding, to see where a failure of the binding's variant is placed in text.
struct BindingHolder {
  SubprocessDefinitionBinding binding;
  std::string after;
  bool operator==(const BindingHolder&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::BindingHolder> {
  static const RecordOps& ops() {
    static constexpr FieldOps kFields[] = {field<&model::BindingHolder::binding>("binding"),
                                           field<&model::BindingHolder::after>("after")};
    static const RecordOps kOps = record_ops("BindingHolder", kFields);
    return kOps;
  }
};

}  // namespace workflow_protocol::codec

namespace workflow_protocol::model {
namespace {

using testing_workflow::expect_reads;
using testing_workflow::read_all;

using Binding = SubprocessDefinitionBinding;

WorkflowDefinition child_definition() {
  return WorkflowDefinition{definition_id_for("sha256:0"),
                            "v",
                            "4.2",
                            "e",
                            "general",
                            "sha256:0",
                            "r",
                            "f",
                            NormalizationProvenance{"4.2", "canonical-4.2", "n", "c", "a", "d"},
                            OpaqueDocument{"application/json", {'{', '}'}}};
}

const std::string kDefinitionText = codec::write_text(child_definition());

Binding reference(std::string reference, std::string digest) {
  return Binding{Binding::Reference{std::move(reference), std::move(digest)}};
}

Binding inline_binding(std::string digest) {
  return Binding{Binding::Inline{child_definition(), std::move(digest)}};
}

TEST(SubprocessDefinitionBinding, ReadsWithTheTagAnywhereAndInArrayForm) {
  const std::string digest = "sha256:" + std::string(64, '7');
  struct Case {
    std::string_view name;
    std::string input;
    Binding expected;
  };
  const Case cases[] = {
      {"tag first", R"({"bindingKind":"reference","workflowReference":"w","definitionDigest":"d"})",
       reference("w", "d")},
      {"tag between",
       R"({"workflowReference":"w", "bindingKind" : "reference","definitionDigest":"d"})",
       reference("w", "d")},
      {"tag last", R"({"workflowReference":"w","definitionDigest":"d","bindingKind":"reference"})",
       reference("w", "d")},
      {"empty texts read",
       R"({"bindingKind":"reference","workflowReference":"","definitionDigest":""})",
       reference("", "")},
      {"array", R"(["reference","x",")" + digest + R"("])", reference("x", digest)},
      {"inline",
       R"({"definitionDigest":"other","definition":)" + kDefinitionText +
           R"(,"bindingKind":"inline"})",
       inline_binding("other")},
      {"inline array", R"(["inline",)" + kDefinitionText + R"(,"sha256:0"])",
       inline_binding("sha256:0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_reads(c.input, c.expected);
  }
}

TEST(SubprocessDefinitionBinding, WritesTheTagFirstAndTreesInKeyOrder) {
  EXPECT_EQ(codec::write_text(reference("w", "d")),
            R"({"bindingKind":"reference","workflowReference":"w","definitionDigest":"d"})");
  EXPECT_EQ(codec::write_text(inline_binding("sha256:0")),
            R"({"bindingKind":"inline","definition":)" + kDefinitionText +
                R"(,"definitionDigest":"sha256:0"})");
  nlohmann::json tree;
  codec::write_to_tree(reference("w", "d"), tree);
  EXPECT_EQ(tree.dump(),
            R"({"bindingKind":"reference","definitionDigest":"d","workflowReference":"w"})");
  codec::write_to_tree(inline_binding("x"), tree);
  EXPECT_EQ(codec::read_tree<Binding>(tree), inline_binding("x"));
  EXPECT_TRUE(tree.dump().starts_with(R"({"bindingKind":"inline","definition":{)"));

  Binding changed = inline_binding("x");
  std::get<Binding::Inline>(changed.binding).definition.provenance.canonicalization = "other";
  EXPECT_NE(changed, inline_binding("x"));
}

// The expected failure in each mode; `text` carries the position when the failure is placed.
struct Refusal {
  std::string_view name;
  std::string input;
  std::string_view text;
  std::string_view buffered;
  std::string_view tree;  // a tree keeps only the last of repeated keys
};

void check(const Refusal& c) {
  SCOPED_TRACE(c.name);
  const auto r = read_all<Binding>(c.input);
  ASSERT_FALSE(r.text.has_value());
  EXPECT_EQ(r.text.error().text(), c.text);
  ASSERT_FALSE(r.buffered.has_value());
  EXPECT_EQ(r.buffered.error().text(), c.buffered);
  ASSERT_FALSE(r.tree.has_value());
  EXPECT_EQ(r.tree.error().text(), c.tree);
}

TEST(SubprocessDefinitionBinding, TagRefusals) {
  const Refusal cases[] = {
      {"no tag", R"({"workflowReference":"w","definitionDigest":"d"})",
       "missing field `bindingKind` at line 1 column 48", "missing field `bindingKind`",
       "missing field `bindingKind`"},
      {"empty object", "{ }", "missing field `bindingKind` at line 1 column 3",
       "missing field `bindingKind`", "missing field `bindingKind`"},
      {"empty array", "[ ]", "missing field `bindingKind` at line 1 column 3",
       "missing field `bindingKind`", "missing field `bindingKind`"},
      {"tag twice, same variant", R"({"bindingKind":"reference", "bindingKind" :"reference"})",
       "duplicate field `bindingKind` at line 1 column 42", "duplicate field `bindingKind`",
       "missing field `workflowReference`"},
      {"tag in capitals", R"({"bindingKind":"Reference"})",
       "unknown variant `Reference`, expected `reference` or `inline` at line 1 column 26",
       "unknown variant `Reference`, expected `reference` or `inline`",
       "unknown variant `Reference`, expected `reference` or `inline`"},
      {"upper-case inline", R"(["INLINE"])",
       "unknown variant `INLINE`, expected `reference` or `inline` at line 1 column 9",
       "unknown variant `INLINE`, expected `reference` or `inline`",
       "unknown variant `INLINE`, expected `reference` or `inline`"},
      {"tag null", R"({"bindingKind":null})",
       "invalid type: null, expected variant identifier at line 1 column 19",
       "invalid type: null, expected variant identifier",
       "invalid type: null, expected variant identifier"},
      {"tag index 2", R"({"bindingKind":2})",
       "invalid type: integer `2`, expected variant identifier at line 1 column 16",
       "invalid value: integer `2`, expected variant index 0 <= i < 2",
       "invalid type: integer `2`, expected variant identifier"},
      {"tag negative", R"({"bindingKind":-1})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 17",
       "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier"},
      {"tag with a fraction", R"({"bindingKind":1.0})",
       "invalid type: floating point `1.0`, expected variant identifier at line 1 column 18",
       "invalid type: floating point `1.0`, expected variant identifier",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {"tag as a list", R"({"bindingKind":[]})",
       "invalid type: sequence, expected variant identifier at line 1 column 15",
       "invalid type: sequence, expected variant identifier",
       "invalid type: sequence, expected variant identifier"},
      {"text", R"("reference")",
       "invalid type: string \"reference\", expected internally tagged enum "
       "SubprocessDefinitionBinding at line 1 column 11",
       "invalid type: string \"reference\", expected internally tagged enum "
       "SubprocessDefinitionBinding",
       "invalid type: string \"reference\", expected internally tagged enum "
       "SubprocessDefinitionBinding"},
      {"null", "null",
       "invalid type: null, expected internally tagged enum SubprocessDefinitionBinding at line 1 "
       "column 4",
       "invalid type: null, expected internally tagged enum SubprocessDefinitionBinding",
       "invalid type: null, expected internally tagged enum SubprocessDefinitionBinding"},
  };
  for (const Refusal& c : cases) {
    check(c);
  }
}

// Failures of the variant come from its held entries and carry no position of their own.
TEST(SubprocessDefinitionBinding, VariantRefusals) {
  const std::string_view kReferenceKeys = "expected `workflowReference` or `definitionDigest`";
  const std::string unknown_definition =
      "unknown field `definition`, " + std::string(kReferenceKeys);
  const std::string unknown_reference =
      "unknown field `workflowReference`, expected `definition` or `definitionDigest`";
  const std::string short_inline =
      "invalid length 1, expected struct variant SubprocessDefinitionBinding::Inline with 2 "
      "elements";
  const std::string short_reference =
      "invalid length 1, expected struct variant SubprocessDefinitionBinding::Reference with 2 "
      "elements";
  const std::string_view long_array = "invalid length 3, expected 2 elements in sequence";
  const Refusal cases[] = {
      {"reference with a definition",
       R"({"bindingKind":"reference","workflowReference":"w","definitionDigest":"d","definition":{}})",
       unknown_definition, unknown_definition, unknown_definition},
      {"inline with a reference", R"({"bindingKind":"inline","workflowReference":"w"})",
       unknown_reference, unknown_reference, unknown_reference},
      {"inline digest twice",
       R"({"bindingKind":"inline","definitionDigest":"a","definitionDigest":"a"})",
       "duplicate field `definitionDigest`", "duplicate field `definitionDigest`",
       "missing field `definition`"},
      {"reference without both keys", R"({"bindingKind":"reference"})",
       "missing field `workflowReference`", "missing field `workflowReference`",
       "missing field `workflowReference`"},
      {"inline without both keys", R"({"bindingKind":"inline"})", "missing field `definition`",
       "missing field `definition`", "missing field `definition`"},
      {"inline array without digest", R"(["inline",)" + kDefinitionText + "]", short_inline,
       short_inline, short_inline},
      {"reference array without digest", R"(["reference","x"])", short_reference, short_reference,
       short_reference},
      {"reference array too long", R"(["reference","a","b","c"])", long_array, long_array,
       long_array},
      {"inline definition not a record", R"({"bindingKind":"inline","definition":"x"})",
       "invalid type: string \"x\", expected struct WorkflowDefinition",
       "invalid type: string \"x\", expected struct WorkflowDefinition",
       "invalid type: string \"x\", expected struct WorkflowDefinition"},
  };
  for (const Refusal& c : cases) {
    check(c);
  }
}

TEST(SubprocessDefinitionBinding, BufferedTagMayBeAVariantIndex) {
  const std::string input =
      R"({"bindingKind":1,"definition":)" + kDefinitionText + R"(,"definitionDigest":"d"})";
  const auto r = read_all<Binding>(input);
  ASSERT_TRUE(r.buffered.has_value()) << r.buffered.error().text();
  EXPECT_EQ(*r.buffered, inline_binding("d"));
  EXPECT_FALSE(r.text.has_value());
  EXPECT_FALSE(r.tree.has_value());
  const auto zero = read_all<Binding>(R"([0,"w","d"])");
  ASSERT_TRUE(zero.buffered.has_value()) << zero.buffered.error().text();
  EXPECT_EQ(*zero.buffered, reference("w", "d"));
}

// In text, a variant's failure takes the place the enclosing record's reader has reached: past
// the blanks after the binding, and past the closing bracket when it comes next (in an array,
// past a comma and the blanks after it).
TEST(SubprocessDefinitionBinding, VariantFailurePlacedByTheEnclosingRecord) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {"more keys follow", R"({"binding":{"bindingKind":"reference"}  ,"after":"x"})",
       "missing field `workflowReference` at line 1 column 40"},
      {"last key", R"({"after":"x","binding":{"bindingKind":"reference"} })",
       "missing field `workflowReference` at line 1 column 52"},
      {"array, more elements follow", "[[\"reference\",\"w\"],\n \"x\"]",
       "invalid length 1, expected struct variant SubprocessDefinitionBinding::Reference with 2 "
       "elements at line 2 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = codec::read_text<BindingHolder>(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(WorkflowBranchControlBinding, RefusesOtherKeysAndDigestsTheChannelWithTheValue) {
  const WorkflowBranchControlBinding b{"br.workflow.branch-control.v1", "sha256:x"};
  expect_reads(R"({"bindingDigest":"sha256:x","controlChannel":"br.workflow.branch-control.v1"})",
               b);
  expect_reads(R"(["br.workflow.branch-control.v1","sha256:x"])", b);
  testing_workflow::expect_refused<WorkflowBranchControlBinding>(
      R"({"controlChannel":"c","bindingDigest":"d","extra" :1})",
      "unknown field `extra`, expected `controlChannel` or `bindingDigest` at line 1 column 50",
      "unknown field `extra`, expected `controlChannel` or `bindingDigest`");
  nlohmann::json tree;
  codec::write_to_tree(b, tree);
  EXPECT_EQ(tree.dump(),
            R"({"bindingDigest":"sha256:x","controlChannel":"br.workflow.branch-control.v1"})");

  // Checked against Python's json.dumps(sort_keys=True, separators=(',', ':'),
  // ensure_ascii=False) and hashlib.sha256.
  const auto digest =
      branch_control_binding_digest(nlohmann::json::parse(R"({"b":1,"a":[true,"\u00e9"]})"));
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, "sha256:8467aa0b367d7e6324667f40d63000608f5154c0064f62e1f697f6baf10f5edc");
}

TEST(BreakpointBinding, RefusesOtherKeys) {
  expect_reads(R"({"nodeId":"n","breakpointId":"b"})", BreakpointBinding{"b", "n"});
  testing_workflow::expect_refused<BreakpointBinding>(
      R"({"breakpointId":"b","node_id":"n"})",
      "unknown field `node_id`, expected `breakpointId` or `nodeId` at line 1 column 29",
      "unknown field `node_id`, expected `breakpointId` or `nodeId`");
  testing_workflow::expect_refused<BreakpointBinding>(
      R"(["b"])",
      "invalid length 1, expected struct BreakpointBinding with 2 elements at line 1 column 5",
      "invalid length 1, expected struct BreakpointBinding with 2 elements");
}

}  // namespace
}  // namespace workflow_protocol::model
