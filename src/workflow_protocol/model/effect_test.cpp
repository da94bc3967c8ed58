#include "workflow_protocol/model/effect.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_mutations.hpp"
#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using codec::read_text;
using codec::read_tree;
using codec::write_text;
using nlohmann::json;
using nlohmann::ordered_json;
using testing_workflow::expect_reads;
using testing_workflow::read_all;

// The 19 required members in declaration order.
constexpr std::string_view kRequired =
    R"({"effectId":"eff","effectAttemptId":"efa","attemptNumber":1,"activationId":"act",)"
    R"("generation":2,"targetKind":"service","target":"t","operation":"op",)"
    R"("input":{"mediaType":"m","content":[1,255]},"inputContractDigest":"ic",)"
    R"("outputContractDigest":"oc","errorContractDigest":"ec","intentDigest":"id",)"
    R"("deadlinePolicy":{"mediaType":"dl","content":[]},)"
    R"("cancellationPolicy":{"mediaType":"cp","content":[]},)"
    R"("deliveryPolicy":{"mediaType":"dp","content":[]},)"
    R"("retryPolicy":{"mediaType":"rp","content":[]},)"
    R"("requestedPermission":{"mediaType":"perm","content":[7]},)"
    R"("requestedPermissionDigest":"pd"})";

Effect required_effect() {
  Effect e;
  e.effect_id = "eff";
  e.effect_attempt_id = "efa";
  e.attempt_number = 1;
  e.activation_id = "act";
  e.generation = 2;
  e.target_kind = EffectTargetKind::Service;
  e.target = "t";
  e.operation = "op";
  e.input = {"m", {1, 255}};
  e.input_contract_digest = "ic";
  e.output_contract_digest = "oc";
  e.error_contract_digest = "ec";
  e.intent_digest = "id";
  e.deadline_policy = {"dl", {}};
  e.cancellation_policy = {"cp", {}};
  e.delivery_policy = {"dp", {}};
  e.retry_policy = {"rp", {}};
  e.requested_permission = {"perm", {7}};
  e.requested_permission_digest = "pd";
  return e;
}

// The required members with `edit` applied (keys keep their order; new keys go last).
std::string effect_text(void (*edit)(ordered_json&)) {
  ordered_json o = ordered_json::parse(kRequired);
  edit(o);
  return o.dump();
}

TEST(Effect, ReadsKeysInAnyOrderSkippingUnknownOnesAndTheArrayForm) {
  Effect full = required_effect();
  full.workflow_branch_control = OptionalField<WorkflowBranchControlBinding>::present({"ch", "bd"});
  full.resolved_schema_ref_digest = OptionalField<std::string>::present("rs");
  full.model_policy_binding_digest = OptionalField<std::string>::present("mp");
  const std::string written = write_text(full);
  expect_reads(written, full);

  // Reversed key order, an unknown key first and one of another letter case in the middle.
  const ordered_json in_order = ordered_json::parse(written);
  ordered_json reversed = ordered_json::object();
  reversed["extra"] = {{"deep", {1, {{"x", nullptr}}}}};
  std::vector<std::pair<std::string, ordered_json>> members;
  for (const auto& [k, v] : in_order.items()) {
    members.emplace_back(k, v);
  }
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    reversed[it->first] = it->second;
    if (it->first == "generation") {
      reversed["EffectId"] = "other";
    }
  }
  expect_reads(reversed.dump(), full);

  // The positional form: 22 elements, or 19 with the three tri-state members absent.
  ordered_json array = ordered_json::array();
  for (const auto& [k, v] : in_order.items()) {
    array.push_back(v);
  }
  expect_reads(array.dump(), full);
  array.erase(array.begin() + 19, array.end());
  expect_reads(array.dump(), required_effect());
}

TEST(Effect, TriStateMembersKeepTheirStateThroughWriteAndRead) {
  using Digest = OptionalField<std::string>;
  struct Case {
    std::string_view name;
    std::string_view extra;  // members added after the required ones
    Effect expected;
  };
  const auto with = [](auto edit) {
    Effect e = required_effect();
    edit(e);
    return e;
  };
  const Case cases[] = {
      {"all absent", "", required_effect()},
      {"branch control null", R"("workflowBranchControl":null)", with([](Effect& e) {
         e.workflow_branch_control = decltype(e.workflow_branch_control)::null();
       })},
      {"branch control present",
       R"("workflowBranchControl":{"controlChannel":"c","bindingDigest":"b"})", with([](Effect& e) {
         e.workflow_branch_control = decltype(e.workflow_branch_control)::present({"c", "b"});
       })},
      {"schema digest null", R"("resolvedSchemaRefDigest":null)",
       with([](Effect& e) { e.resolved_schema_ref_digest = Digest::null(); })},
      {"schema digest empty text", R"("resolvedSchemaRefDigest":"")",
       with([](Effect& e) { e.resolved_schema_ref_digest = Digest::present(""); })},
      {"policy digest null", R"("modelPolicyBindingDigest":null)",
       with([](Effect& e) { e.model_policy_binding_digest = Digest::null(); })},
      {"policy digest text", R"("modelPolicyBindingDigest":"sha256:x")",
       with([](Effect& e) { e.model_policy_binding_digest = Digest::present("sha256:x"); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text(kRequired);
    if (!c.extra.empty()) {
      text.back() = ',';
      text += std::string(c.extra) + "}";
    }
    expect_reads(text, c.expected);
    // Written back with exactly the members read, in declaration order.
    EXPECT_EQ(write_text(c.expected), text);
    json tree;
    codec::write_to_tree(c.expected, tree);
    EXPECT_EQ(read_tree<Effect>(tree), c.expected);
    // Null and an empty text are values of their own: not equal to the absent member.
    if (!c.extra.empty()) {
      EXPECT_NE(c.expected, required_effect());
    }
  }
}

TEST(Effect, AcceptsAnyIntegerAndTheTargetKindForms) {
  struct Case {
    std::string_view name;
    std::string_view key;
    std::string_view value;
    void (*expect)(const Effect&);
  };
  const Case cases[] = {
      {"attempt -3", "attemptNumber", "-3",
       [](const Effect& e) { EXPECT_EQ(e.attempt_number, -3); }},
      {"attempt 0", "attemptNumber", "0", [](const Effect& e) { EXPECT_EQ(e.attempt_number, 0); }},
      {"generation -1", "generation", "-1", [](const Effect& e) { EXPECT_EQ(e.generation, -1); }},
      {"generation 0", "generation", "0", [](const Effect& e) { EXPECT_EQ(e.generation, 0); }},
      {"generation min", "generation", "-9223372036854775808",
       [](const Effect& e) { EXPECT_EQ(e.generation, INT64_MIN); }},
      {"service as map", "targetKind", R"( { "service" : null } )",
       [](const Effect& e) { EXPECT_EQ(e.target_kind, EffectTargetKind::Service); }},
      {"backend component", "targetKind", R"("backend_component")",
       [](const Effect& e) { EXPECT_EQ(e.target_kind, EffectTargetKind::BackendComponent); }},
      {"backend component as map", "targetKind", R"({"backend_component":null})",
       [](const Effect& e) { EXPECT_EQ(e.target_kind, EffectTargetKind::BackendComponent); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text(kRequired);
    const std::string key = "\"" + std::string(c.key) + "\":";
    const std::size_t at = text.find(key) + key.size();
    text.replace(at, text.find(',', at) - at, c.value);
    const auto r = read_all<Effect>(text);
    for (const auto* mode : {&r.text, &r.buffered, &r.tree}) {
      ASSERT_TRUE(mode->has_value()) << mode->error().text();
      c.expect(**mode);
      EXPECT_EQ(read_text<Effect>(write_text(**mode)), **mode);
    }
  }
}

// Refusals with their exact text in each mode; text failures carry their byte position.
TEST(Effect, RefusalsInAllModes) {
  const auto set = [](std::string_view key, std::string_view value) {
    std::string text(kRequired);
    const std::string k = "\"" + std::string(key) + "\":";
    const std::size_t at = text.find(k) + k.size();
    // The documents hold no nested object, so theirs ends at the first closing brace.
    const std::size_t end = text[at] == '{' ? text.find('}', at) + 1 : text.find(',', at);
    text.replace(at, end - at, value);
    return text;
  };
  const auto add = [](std::string_view members) {
    std::string text(kRequired);
    text.back() = ',';
    return text + std::string(members) + "}";
  };
  const std::string_view array18 =
      R"(["e","a",1,"act",2,"service","t","op",["m",[]],"i","o","x","id",)"
      R"(["d",[]],["c",[]],["v",[]],["r",[]],["p",[]]])";
  const testing_workflow::Refusal cases[] = {
      {"missing requested permission digest",
       effect_text([](ordered_json& o) { o.erase("requestedPermissionDigest"); }),
       "missing field `requestedPermissionDigest`", "", "", ""},
      {"missing effect id and target, first in declaration order", effect_text([](ordered_json& o) {
         o.erase("target");
         o.erase("effectId");
       }),
       "missing field `effectId`", "", "", ""},
      {"missing target kind and target", effect_text([](ordered_json& o) {
         o.erase("target");
         o.erase("targetKind");
       }),
       "missing field `targetKind`", "", "", ""},
      {"effect id in another case is skipped", effect_text([](ordered_json& o) {
         o.erase("effectId");
         o["EffectId"] = "eff";
       }),
       "missing field `effectId`", "", "", ""},
      {"policy digest twice, null first",
       add(R"("modelPolicyBindingDigest":null, "modelPolicyBindingDigest" :"x")"),
       "duplicate field `modelPolicyBindingDigest`",
       R"("modelPolicyBindingDigest":null, "modelPolicyBindingDigest" )", "",
       testing_workflow::Refusal::kTreeReads},
      {"null input", set("input", "null"), "invalid type: null, expected struct OpaqueDocument",
       R"("input":null)", "", ""},
      {"null retry policy", set("retryPolicy", "null"),
       "invalid type: null, expected struct OpaqueDocument", R"("retryPolicy":null)", "", ""},
      {"attempt as fraction", set("attemptNumber", "1.5"),
       "invalid type: floating point `1.5`, expected i64", R"("attemptNumber":1.5)", "", ""},
      {"attempt as text", set("attemptNumber", R"("1")"),
       "invalid type: string \"1\", expected i64", R"("attemptNumber":"1")", "", ""},
      {"generation beyond i64", set("generation", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64",
       R"("generation":9223372036854775808)", "", ""},
      {"generation with an exponent", set("generation", "1e3"),
       "invalid type: floating point `1000.0`, expected i64", R"("generation":1e3)", "", ""},
      {"generation -0", set("generation", "-0"),
       "invalid type: floating point `-0.0`, expected i64", R"("generation":-0)", "",
       testing_workflow::Refusal::kTreeReads},
      {"attempt below i64", set("attemptNumber", "-9223372036854775809"),
       "invalid type: floating point `-9223372036854776000.0`, expected i64",
       R"("attemptNumber":-9223372036854775809)", "", ""},
      {"target kind capitalised", set("targetKind", R"("Service")"),
       "unknown variant `Service`, expected `service` or `backend_component`",
       R"("targetKind":"Service")", "", ""},
      {"target kind with a hyphen", set("targetKind", R"("backend-component")"),
       "unknown variant `backend-component`, expected `service` or `backend_component`",
       R"("targetKind":"backend-component")", "", ""},
      {"target kind map with value 1", set("targetKind", R"({"service":1})"),
       "invalid type: integer `1`, expected unit", R"("targetKind":{"service":1)", "", ""},
      {"target kind empty map", set("targetKind", "{}"), "expected value", R"("targetKind":{})",
       "invalid value: map, expected map with a single key", ""},
      {"target kind map of two", set("targetKind", R"({"service":null,"x":null})"),
       "expected value", R"("targetKind":{"service":null,)",
       "invalid value: map, expected map with a single key", ""},
      {"target kind cut off", R"({"effectId":"e","targetKind": )", "EOF while parsing a value", "",
       "", testing_workflow::Refusal::kTextOnly},
      {"target kind number", set("targetKind", "7"), "expected value", R"("targetKind":7)",
       "invalid type: integer `7`, expected string or map", ""},
      {"branch control empty object", add(R"("workflowBranchControl":{})"),
       "missing field `controlChannel`", R"("workflowBranchControl":{})", "", ""},
      {"branch control with a third key",
       add(R"("workflowBranchControl":{"controlChannel":"c","bindingDigest":"b","x":1})"),
       "unknown field `x`, expected `controlChannel` or `bindingDigest`", R"(,"x")", "", ""},
      {"string in place of the effect", R"("eff")",
       "invalid type: string \"eff\", expected struct Effect", "", "", ""},
      {"array of 18", std::string(array18),
       "invalid length 18, expected struct Effect with 22 elements", "", "", ""},
      {"array of 23",
       std::string(array18.substr(0, array18.size() - 1)) + R"(,"pd",null,null,null,0])",
       "trailing characters", "null,null,null,0",
       "invalid length 23, expected 22 elements in sequence",
       "invalid length 23, expected fewer elements in array"},
  };
  testing_workflow::expect_refusals<Effect>(cases);
}

// The syntax of the one-entry map form of an enumeration in JSON text (after a `[`).
TEST(EffectTargetKind, MapFormSyntaxFromText) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view message;
    std::string_view needle;  // the failure is placed just past it; empty: at the end
  };
  const Case cases[] = {
      {"end after brace", "[{ ", "EOF while parsing an object", ""},
      {"closed at once", "[{ }", "expected value", ""},
      {"key not a string", "[{1:null}", "key must be a string", "[{1"},
      {"key a list", "[{ []:null}", "key must be a string", "[{ ["},
      {"unknown key", R"([{"Service":null})",
       "unknown variant `Service`, expected `service` or `backend_component`", R"("Service")"},
      {"no colon", R"([{"service" null})", "expected `:`", R"("service" n)"},
      {"end before colon", R"([{"service")", "EOF while parsing an object", ""},
      {"misspelt null", R"([{"service":nil})", "expected ident", ":ni"},
      {"null cut short", R"([{"service":nu)", "EOF while parsing a value", ""},
      {"value not null", R"([{"service":"x"})", "invalid type: string \"x\", expected unit",
       R"(:"x")"},
      {"second entry", R"([{"service":null,"target":null})", "expected value", "null,"},
      {"not closed", R"([{"service":null )", "EOF while parsing an object", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    codec::TextReader reader(c.text);
    const auto source = codec::text_source(reader);
    ASSERT_TRUE(source->open_list().has_value());
    const auto element = source->next_element();
    ASSERT_TRUE(element.has_value() && *element);
    EffectTargetKind kind{};
    const auto r = codec::Codec<EffectTargetKind>::read(*source, kind);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), testing_workflow::placed(c.message, c.text, c.needle));
  }
}

TEST(Effect, WritesMembersInDeclarationOrder) {
  Effect e = required_effect();
  e.attempt_number = -3;
  e.generation = 0;
  e.target_kind = EffectTargetKind::BackendComponent;
  e.workflow_branch_control = OptionalField<WorkflowBranchControlBinding>::present({"c", "b"});
  e.resolved_schema_ref_digest = OptionalField<std::string>::null();
  e.model_policy_binding_digest = OptionalField<std::string>::present("mp");
  EXPECT_EQ(write_text(e),
            R"({"effectId":"eff","effectAttemptId":"efa","attemptNumber":-3,"activationId":"act",)"
            R"("generation":0,"targetKind":"backend_component","target":"t","operation":"op",)"
            R"("input":{"mediaType":"m","content":[1,255]},"inputContractDigest":"ic",)"
            R"("outputContractDigest":"oc","errorContractDigest":"ec","intentDigest":"id",)"
            R"("deadlinePolicy":{"mediaType":"dl","content":[]},)"
            R"("cancellationPolicy":{"mediaType":"cp","content":[]},)"
            R"("deliveryPolicy":{"mediaType":"dp","content":[]},)"
            R"("retryPolicy":{"mediaType":"rp","content":[]},)"
            R"("requestedPermission":{"mediaType":"perm","content":[7]},)"
            R"("requestedPermissionDigest":"pd",)"
            R"("workflowBranchControl":{"controlChannel":"c","bindingDigest":"b"},)"
            R"("resolvedSchemaRefDigest":null,"modelPolicyBindingDigest":"mp"})");
  // Each field takes part in equality.
  Effect other = e;
  other.generation = 1;
  EXPECT_NE(other, e);
  other = e;
  other.workflow_branch_control.value().binding_digest = "B";
  EXPECT_NE(other, e);
  other = e;
  other.requested_permission.content.push_back(0);
  EXPECT_NE(other, e);
}

TEST(ManagedEffectView, WritesAndReadsWithTheStatusString) {
  ManagedEffectView view{required_effect(), ManagedEffectStatus::WaitingReceipt, {}};
  const std::string text = write_text(view);
  EXPECT_EQ(text, "{\"effect\":" + std::string(kRequired) + ",\"status\":\"waiting_receipt\"}");
  const auto r = read_all<ManagedEffectView>(text);
  EXPECT_EQ(r.text, view);
  EXPECT_EQ(r.buffered, view);
  EXPECT_EQ(r.tree, view);

  view.status = ManagedEffectStatus::Conflict;
  view.receipt_id = OptionalField<std::string>::null();
  EXPECT_EQ(read_text<ManagedEffectView>(write_text(view)), view);
  view.receipt_id = OptionalField<std::string>::present("rcp");
  EXPECT_EQ(read_text<ManagedEffectView>(write_text(view)), view);
  // Positional: two elements suffice.
  const auto two = read_text<ManagedEffectView>("[" + std::string(kRequired) + ",\"queued\"]");
  ASSERT_TRUE(two.has_value()) << two.error().text();
  EXPECT_EQ(two->status, ManagedEffectStatus::Queued);
  EXPECT_TRUE(two->receipt_id.is_absent());
}

TEST(ManagedEffectView, Refusals) {
  const std::string effect(kRequired);
  const testing_workflow::Refusal cases[] = {
      {"missing status", "{\"effect\":" + effect + "}", "missing field `status`", "", "", ""},
      {"missing effect", R"({"status":"queued","receiptId":"r"})", "missing field `effect`", "", "",
       ""},
      {"status by its variant name", "{\"effect\":" + effect + ",\"status\":\"WaitingReceipt\"}",
       "unknown variant `WaitingReceipt`, expected one of `queued`, `dispatching`, "
       "`waiting_receipt`, `succeeded`, `failed`, `uncertain`, `conflict`",
       "\"WaitingReceipt\"", "", ""},
      {"one element", "[" + effect + "]",
       "invalid length 1, expected struct ManagedEffectView with 3 elements", "", "", ""},
      {"number", "5", "invalid type: integer `5`, expected struct ManagedEffectView", "", "", ""},
  };
  testing_workflow::expect_refusals<ManagedEffectView>(cases);
}

TEST(ManagedEffectStatus, DebugTextIsTheVariantNameAndOrderIsDeclarationOrder) {
  const std::pair<ManagedEffectStatus, std::string_view> expected[] = {
      {ManagedEffectStatus::Queued, "Queued"},
      {ManagedEffectStatus::Dispatching, "Dispatching"},
      {ManagedEffectStatus::WaitingReceipt, "WaitingReceipt"},
      {ManagedEffectStatus::Succeeded, "Succeeded"},
      {ManagedEffectStatus::Failed, "Failed"},
      {ManagedEffectStatus::Uncertain, "Uncertain"},
      {ManagedEffectStatus::Conflict, "Conflict"},
  };
  for (const auto& [status, name] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(debug_text(status), name);
  }
  // The state manager compares statuses by declaration order.
  EXPECT_LT(ManagedEffectStatus::WaitingReceipt, ManagedEffectStatus::Succeeded);
  EXPECT_LT(ManagedEffectStatus::Queued, ManagedEffectStatus::Dispatching);
}

TEST(Effect, SeededMutationsReadCleanly) {
  Effect full = required_effect();
  full.workflow_branch_control = OptionalField<WorkflowBranchControlBinding>::present({"c", "b"});
  full.resolved_schema_ref_digest = OptionalField<std::string>::null();
  const std::string seeds[] = {
      std::string(kRequired),
      write_text(full),
      R"(["e\u00e9","a",-1,"act",0,{"backend_component":null},"t","op",["m",[0,255]],"i","o","x",)"
      R"("id",["d",[]],["c",[]],["v",[]],["r",[]],["p",[]],"pd",["c","b"]])",
  };
  testing_workflow::run_mutation_loop<Effect>(seeds, 0xEFFEC7, 100000);
}

TEST(ManagedEffectView, SeededMutationsReadCleanly) {
  const std::string seeds[] = {
      write_text(ManagedEffectView{required_effect(), ManagedEffectStatus::Uncertain,
                                   OptionalField<std::string>::present("rcp")}),
      "[" + std::string(kRequired) + R"(,{"queued":null},null])",
  };
  testing_workflow::run_mutation_loop<ManagedEffectView>(seeds, 0x0B0C5, 100000);
}

}  // namespace
}  // namespace workflow_protocol::model
