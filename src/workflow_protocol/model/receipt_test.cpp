#include "workflow_protocol/model/receipt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_mutations.hpp"
#include "testing/workflow_reads.hpp"
#include "workflow_protocol/model/effect.hpp"

namespace workflow_protocol::model {
namespace {

using codec::read_text;
using codec::write_text;
using nlohmann::json;
using testing_workflow::expect_reads;
using testing_workflow::placed;
using testing_workflow::read_all;

using Artifact = ArtifactRef<ArtifactDescriptor>;
using Document = OptionalField<OpaqueDocument>;
using Sequence = OptionalField<std::int64_t>;
using Text = OptionalField<std::string>;

constexpr std::string_view kArtifact = R"({"authority":"a","artifactId":"b","contentDigest":"c",)"
                                       R"("descriptor":{"mediaType":"m","digest":"d","size":3}})";
constexpr std::string_view kProvenance =
    R"({"targetBindingDigest":"tb","permissionDigest":"pm","releaseVersion":"1.2"})";

// The nine required members in declaration order, `artifacts` and `provenance` as given.
std::string receipt_text(std::string_view artifacts = "[]",
                         std::string_view provenance = kProvenance,
                         std::string_view certainty = R"("executed")") {
  return std::string(R"({"receiptId":"rcp","effectId":"eff","effectAttemptId":"efa",)") +
         R"("intentDigest":"id","payloadDigest":"pd","outcome":"succeeded","certainty":)" +
         std::string(certainty) + R"(,"artifacts":)" + std::string(artifacts) +
         R"(,"provenance":)" + std::string(provenance) + "}";
}

// `receipt_text()` with `members` added at the end.
std::string with_members(std::string_view members) {
  std::string text = receipt_text();
  text.back() = ',';
  return text + std::string(members) + "}";
}

EffectReceipt required_receipt() {
  EffectReceipt r;
  r.receipt_id = "rcp";
  r.effect_id = "eff";
  r.effect_attempt_id = "efa";
  r.intent_digest = "id";
  r.payload_digest = "pd";
  r.outcome = ReceiptOutcome::Succeeded;
  r.certainty = ExecutionCertainty::Executed;
  r.provenance = {"tb", "pm", "1.2", {}, {}};
  return r;
}

EffectReceipt full_receipt() {
  EffectReceipt r = required_receipt();
  r.outcome = ReceiptOutcome::Failed;
  r.certainty = ExecutionCertainty::MaybeExecuted;
  r.output = Document::null();
  r.error = Document::present({"err", {1, 2}});
  r.artifacts = {Artifact{"a", "b", "c", {"m", "d", 3}}, Artifact{"x", "y", "z", {"n", "e", -1}}};
  r.provenance.provider = Text::null();
  r.provenance.model = Text::present("model");
  r.result_envelope = Document::present({"env", {}});
  r.evidence = Document::null();
  r.metrics = Document::present({"met", {255}});
  r.final_control_sequence = Sequence::present(-4);
  return r;
}

TEST(EffectReceipt, WritesMembersInDeclarationOrderAndReadsThemBack) {
  const EffectReceipt full = full_receipt();
  const std::string text = write_text(full);
  EXPECT_EQ(text,
            R"({"receiptId":"rcp","effectId":"eff","effectAttemptId":"efa","intentDigest":"id",)"
            R"("payloadDigest":"pd","outcome":"failed","certainty":"maybe_executed","output":null,)"
            R"("error":{"mediaType":"err","content":[1,2]},"artifacts":[)"
            R"({"authority":"a","artifactId":"b","contentDigest":"c",)"
            R"("descriptor":{"mediaType":"m","digest":"d","size":3}},)"
            R"({"authority":"x","artifactId":"y","contentDigest":"z",)"
            R"("descriptor":{"mediaType":"n","digest":"e","size":-1}}],)"
            R"("provenance":{"targetBindingDigest":"tb","permissionDigest":"pm",)"
            R"("releaseVersion":"1.2","provider":null,"model":"model"},)"
            R"("resultEnvelope":{"mediaType":"env","content":[]},"evidence":null,)"
            R"("metrics":{"mediaType":"met","content":[255]},"finalControlSequence":-4})");
  expect_reads(text, full);
  json tree;
  codec::write_to_tree(full, tree);
  EXPECT_EQ(codec::read_tree<EffectReceipt>(tree), full);

  // Only the nine required members: the six tri-state ones are absent, and an empty artifact
  // list is written as an empty array.
  expect_reads(receipt_text(), required_receipt());
  EXPECT_EQ(write_text(required_receipt()), receipt_text());
}

TEST(EffectReceipt, TriStateMembersKeepTheirState) {
  struct Case {
    std::string_view name;
    std::string_view members;
    void (*edit)(EffectReceipt&);
  };
  const Case cases[] = {
      {"output null", R"("output":null)", [](EffectReceipt& r) { r.output = Document::null(); }},
      {"error null", R"("error":null)", [](EffectReceipt& r) { r.error = Document::null(); }},
      {"envelope null", R"("resultEnvelope":null)",
       [](EffectReceipt& r) { r.result_envelope = Document::null(); }},
      {"metrics present", R"("metrics":{"mediaType":"m","content":[]})",
       [](EffectReceipt& r) {
         r.metrics = Document::present({"m", {}});
       }},
      {"sequence null", R"("finalControlSequence":null)",
       [](EffectReceipt& r) { r.final_control_sequence = Sequence::null(); }},
      {"sequence 0", R"("finalControlSequence":0)",
       [](EffectReceipt& r) { r.final_control_sequence = Sequence::present(0); }},
      {"sequence minimum", R"("finalControlSequence":-9223372036854775808)",
       [](EffectReceipt& r) { r.final_control_sequence = Sequence::present(INT64_MIN); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectReceipt expected = required_receipt();
    c.edit(expected);
    // Members out of order and the unknown ones are skipped.
    expect_reads(R"({"x":[{"y":null}],)" + with_members(c.members).substr(1), expected);
    // Written back with the same members (their order is checked above).
    EXPECT_EQ(json::parse(write_text(expected)), json::parse(with_members(c.members)));
    EXPECT_NE(expected, required_receipt());
  }
  // The provenance's own tri-state members.
  const std::string provenance =
      R"({"model":null,"releaseVersion":"1.2","permissionDigest":"pm","targetBindingDigest":"tb",)"
      R"("provider":""})";
  EffectReceipt expected = required_receipt();
  expected.provenance.model = Text::null();
  expected.provenance.provider = Text::present("");
  expect_reads(receipt_text("[]", provenance), expected);
}

TEST(EffectReceipt, ArrayForms) {
  const std::string artifact(kArtifact);
  const std::string provenance(kProvenance);
  const std::string head = R"(["rcp","eff","efa","id","pd","succeeded","executed")";
  EffectReceipt with_artifact = required_receipt();
  with_artifact.artifacts = {Artifact{"a", "b", "c", {"m", "d", 3}}};
  // Eleven elements: the four later tri-state members absent; output and error null.
  EffectReceipt nulls = with_artifact;
  nulls.output = Document::null();
  nulls.error = Document::null();
  expect_reads(head + ",null,null,[" + artifact + "]," + provenance + "]", nulls);
  // Nested records in their array forms: provenance of three elements, an artifact of four.
  expect_reads(head + R"(,null,null,[["a","b","c",["m","d",3]]],["tb","pm","1.2"]])", nulls);
  EffectReceipt all = nulls;
  all.result_envelope = Document::present({"e", {}});
  all.evidence = Document::null();
  all.metrics = Document::null();
  all.final_control_sequence = Sequence::present(7);
  expect_reads(head + ",null,null,[" + artifact + "]," + provenance + R"(,["e",[]],null,null,7])",
               all);
}

TEST(EffectReceipt, RefusalsInAllModes) {
  const std::string artifact(kArtifact);
  const std::string head = R"(["rcp","eff","efa","id","pd","succeeded","executed")";
  const std::string no_descriptor = R"({"authority":"a","artifactId":"b","contentDigest":"c"})";
  const testing_workflow::Refusal cases[] = {
      {"no artifacts",
       R"({"receiptId":"r","effectId":"e","effectAttemptId":"a","intentDigest":"i",)"
       R"("payloadDigest":"p","outcome":"failed","certainty":"executed",)"
       R"("provenance":{"targetBindingDigest":"t","permissionDigest":"p",)"
       R"("releaseVersion":"v"}})",
       "missing field `artifacts`", "", "", ""},
      {"null artifacts", receipt_text("null"), "invalid type: null, expected a sequence",
       R"("artifacts":null)", "", ""},
      {"second artifact without descriptor",
       receipt_text("[" + artifact + "," + no_descriptor + "]"), "missing field `descriptor`",
       no_descriptor, "", ""},
      {"descriptor without size",
       receipt_text(R"([{"authority":"a","artifactId":"b","contentDigest":"c",)"
                    R"("descriptor":{"mediaType":"m","digest":"d"}}])"),
       "missing field `size`", R"("digest":"d"})", "", ""},
      {"artifact of three elements", receipt_text(R"([["a","b","c"]])"),
       "invalid length 3, expected struct ArtifactRef with 4 elements", R"(["a","b","c"])", "", ""},
      {"descriptor of two elements", receipt_text(R"([["a","b","c",["m","d"]]])"),
       "invalid length 2, expected struct ArtifactDescriptor with 3 elements", R"(["m","d"])", "",
       ""},
      {"null provenance", receipt_text("[]", "null"),
       "invalid type: null, expected struct ReceiptProvenance", R"("provenance":null)", "", ""},
      {"provenance of two elements", receipt_text("[]", R"(["t","p"])"),
       "invalid length 2, expected struct ReceiptProvenance with 5 elements", R"(["t","p"])", "",
       ""},
      {"certainty done", receipt_text("[]", kProvenance, R"("done")"),
       "unknown variant `done`, expected one of `not_executed`, `maybe_executed`, `executed`",
       R"("done")", "", ""},
      {"certainty in another case", receipt_text("[]", kProvenance, R"("Maybe_Executed")"),
       "unknown variant `Maybe_Executed`, expected one of `not_executed`, `maybe_executed`, "
       "`executed`",
       R"("Maybe_Executed")", "", ""},
      {"certainty map of two", receipt_text("[]", kProvenance, R"({"executed":null,"x":null})"),
       "expected value", R"({"executed":null,)",
       "invalid value: map, expected map with a single key", ""},
      {"outcome capitalised",
       R"({"receiptId":"r","effectId":"e","effectAttemptId":"a","intentDigest":"i",)"
       R"("payloadDigest":"p","outcome":"Failed"})",
       "unknown variant `Failed`, expected `succeeded` or `failed`", R"("Failed")", "", ""},
      {"sequence as fraction", with_members(R"("finalControlSequence":1.5)"),
       "invalid type: floating point `1.5`, expected i64", "1.5", "", ""},
      {"sequence twice, null first",
       with_members(R"("finalControlSequence":null,"finalControlSequence":1)"),
       "duplicate field `finalControlSequence`", R"(null,"finalControlSequence")", "",
       testing_workflow::Refusal::kTreeReads},
      {"array of 6", R"(["rcp","eff","efa","id","pd","succeeded"])",
       "invalid length 6, expected struct EffectReceipt with 15 elements", "", "", ""},
      {"array of 7", head + "]", "invalid length 9, expected struct EffectReceipt with 15 elements",
       "", "", ""},
      {"array of 8", head + ",null]",
       "invalid length 9, expected struct EffectReceipt with 15 elements", "", "", ""},
      {"array of 9", head + ",null,null]",
       "invalid length 9, expected struct EffectReceipt with 15 elements", "", "", ""},
      {"array of 10", head + ",null,null,[]]",
       "invalid length 10, expected struct EffectReceipt with 15 elements", "", "", ""},
      {"array of 16", head + R"(,null,null,[],["t","p","v"],null,null,null,null,0])",
       "trailing characters", "null,null,null,null,0",
       "invalid length 16, expected 15 elements in sequence",
       "invalid length 16, expected fewer elements in array"},
      {"comma after the last element",
       head + R"(,null,null,[],["t","p","v"],null,null,null,null ,])", "trailing comma", "", "",
       testing_workflow::Refusal::kTextOnly},
  };
  testing_workflow::expect_refusals<EffectReceipt>(cases);
}

TEST(ArtifactRef, ReadsTheAuthorityFirstInTheArrayForm) {
  const auto r = read_all<Artifact>(R"(["a","b","c",{"mediaType":"m","digest":"d","size":-1}])");
  const Artifact expected{"a", "b", "c", {"m", "d", -1}};
  EXPECT_EQ(r.text, expected);
  EXPECT_EQ(r.buffered, expected);
  EXPECT_EQ(r.tree, expected);
  EXPECT_EQ(write_text(expected), R"({"authority":"a","artifactId":"b","contentDigest":"c",)"
                                  R"("descriptor":{"mediaType":"m","digest":"d","size":-1}})");
  EXPECT_EQ(read_text<Artifact>(write_text(expected)), expected);
  const auto null_authority = read_text<Artifact>(R"({"authority":null})");
  ASSERT_FALSE(null_authority.has_value());
  EXPECT_EQ(null_authority.error().text(),
            "invalid type: null, expected a string at line 1 column 17");
}

TEST(ExecutionCertainty, ReadsTheStringAndTheOneEntryMap) {
  struct Case {
    std::string_view certainty;
    ExecutionCertainty expected;
  };
  const Case cases[] = {
      {R"("not_executed")", ExecutionCertainty::NotExecuted},
      {R"({"maybe_executed":null})", ExecutionCertainty::MaybeExecuted},
      {R"( { "executed" : null } )", ExecutionCertainty::Executed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certainty);
    EffectReceipt expected = required_receipt();
    expected.certainty = c.expected;
    expect_reads(receipt_text("[]", kProvenance, c.certainty), expected);
  }
}

TEST(ExecutionCertainty, WrittenAsItsTextAsAMemberOfAnObject) {
  std::string text;
  const auto out = codec::compact_writer(text);
  out->begin_object();
  write_certainty(*out, "certainty", ExecutionCertainty::MaybeExecuted);
  write_certainty(*out, "a\"b", ExecutionCertainty::NotExecuted);
  out->end_object();
  EXPECT_EQ(text, R"({"certainty":"maybe_executed","a\"b":"not_executed"})");

  json object = {{"certainty", {{"executed", nullptr}}}, {"other", 1}};
  put_certainty(object, "certainty", ExecutionCertainty::Executed);
  EXPECT_EQ(object, json::parse(R"({"certainty":"executed","other":1})"));
  put_certainty(object, "receivedCertainty", ExecutionCertainty::NotExecuted);
  EXPECT_EQ(object["receivedCertainty"], "not_executed");
  EXPECT_EQ(object.size(), 3U);
}

TEST(EffectReceipt, ValidateAgainstEffect) {
  using Binding = OptionalField<WorkflowBranchControlBinding>;
  Effect effect;
  effect.effect_id = "eff";
  effect.effect_attempt_id = "efa";
  effect.intent_digest = "id";
  const Binding present = Binding::present({"ch", "bd"});
  struct Case {
    std::string_view name;
    Binding control;
    Sequence sequence;
    void (*edit)(EffectReceipt&);
    std::optional<ProtocolValidationError> error;
  };
  constexpr auto kMismatch = ProtocolValidationError::ReceiptEffectMismatch;
  constexpr auto kSequence = ProtocolValidationError::FinalControlSequenceMismatch;
  const auto none = [](EffectReceipt&) {};
  const Case cases[] = {
      {"plain effect, no sequence", {}, {}, none, std::nullopt},
      {"plain effect, sequence 0", {}, Sequence::present(0), none, kSequence},
      {"plain effect, null sequence", {}, Sequence::null(), none, kSequence},
      {"branch control, sequence 0", present, Sequence::present(0), none, std::nullopt},
      {"branch control, sequence 9", present, Sequence::present(9), none, std::nullopt},
      {"branch control, sequence -1", present, Sequence::present(-1), none, kSequence},
      {"branch control, null sequence", present, Sequence::null(), none, kSequence},
      {"branch control, no sequence", present, {}, none, kSequence},
      {"null control, no sequence", Binding::null(), {}, none, kSequence},
      {"null control, sequence 0", Binding::null(), Sequence::present(0), none, kSequence},
      {"null control, null sequence", Binding::null(), Sequence::null(), none, kSequence},
      {"effect id differs", {}, {}, [](EffectReceipt& r) { r.effect_id = "eff2"; }, kMismatch},
      {"attempt differs in one character, sequence also wrong",
       {},
       Sequence::present(0),
       [](EffectReceipt& r) { r.effect_attempt_id = "efb"; },
       kMismatch},
      {"intent digest in another case",
       {},
       {},
       [](EffectReceipt& r) { r.intent_digest = "ID"; },
       kMismatch},
      {"other receipt id, payload digest, outcome and output",
       {},
       {},
       [](EffectReceipt& r) {
         r.receipt_id = "other";
         r.payload_digest = "other";
         r.outcome = ReceiptOutcome::Failed;
         r.output = Document::present({"x", {}});
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Effect e = effect;
    e.workflow_branch_control = c.control;
    EffectReceipt receipt = required_receipt();
    receipt.final_control_sequence = c.sequence;
    c.edit(receipt);
    const Effect effect_before = e;
    const EffectReceipt receipt_before = receipt;
    const auto r = receipt.validate_against_effect(e);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << display(r.error());
    }
    EXPECT_EQ(e, effect_before);
    EXPECT_EQ(receipt, receipt_before);
  }
  EXPECT_EQ(display(kMismatch), "Receipt does not match its Effect identity and intent binding");
  EXPECT_EQ(display(kSequence),
            "finalControlSequence presence does not match Workflow branch-control authorization");
}

TEST(EffectReceipt, SeededMutationsReadCleanly) {
  const std::string seeds[] = {
      write_text(full_receipt()),
      receipt_text(),
      R"(["r\u00e9","e","a","i","p",{"failed":null},"not_executed",null,["m",[0]],)"
      R"([["a","b","c",["m","d",-9223372036854775808]]],["t","p","v",null],null,null,null,-1])",
  };
  testing_workflow::run_mutation_loop<EffectReceipt>(seeds, 0x2EC1, 100000);
}

TEST(ArtifactRef, SeededMutationsReadCleanly) {
  const std::string seeds[] = {
      std::string(kArtifact),
      R"(["a","b\n","c",["m","d",9223372036854775807]])",
  };
  testing_workflow::run_mutation_loop<Artifact>(seeds, 0xA27, 100000);
}

}  // namespace
}  // namespace workflow_protocol::model
