#include "workflow_protocol/model/state_rows.hpp"

#include <string>

#include <gtest/gtest.h>

#include "testing/workflow_mutations.hpp"
#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using codec::read_text;
using codec::write_text;
using testing_workflow::expect_reads;
using testing_workflow::Refusal;

StateRequestRow request_row() {
  return StateRequestRow{7,   "run", "srq", 2,   R"("wait")", "{}", R"("pending")", "null",
                         "{}", "tok", std::nullopt, std::nullopt, 4};
}

EffectRow effect_row() {
  return EffectRow{1, "run", "eff", "efa", 3, "{}", R"("pending")", std::nullopt, std::nullopt,
                   std::nullopt, 0};
}

ChannelResumeRow resume_row() {
  return ChannelResumeRow{"run", "srq", 2, "ch", "msg", 5, "pending", std::nullopt,
                          std::nullopt, std::nullopt, 9};
}

// The writer puts every key in declaration order, null for an optional key without a value; the
// same row reads back equal, and so does a row whose optional keys hold values.
TEST(StateRows, WriterWritesEveryKeyWithNullForNone) {
  EXPECT_EQ(write_text(request_row()),
            R"({"outbox_order":7,"run_id":"run","state_request_id":"srq","generation":2,)"
            R"("kind_json":"\"wait\"","request_json":"{}","status_json":"\"pending\"",)"
            R"("completion_event_projection_json":"null","provider_cursor_projection_json":"{}",)"
            R"("materialization_token":"tok","acquired_by":null,"acquired_until_ms":null,)"
            R"("acquisition_fencing_token":4})");
  EXPECT_EQ(write_text(DurableEventRow{"run", -1, "evt", "{}"}),
            R"({"run_id":"run","sequence":-1,"event_id":"evt","event_json":"{}"})");
  EXPECT_EQ(write_text(ChildBindingRow{"r", "s", 0, "c", std::nullopt, "t", "bound", std::nullopt,
                                       std::nullopt, 1}),
            R"({"run_id":"r","state_request_id":"s","generation":0,"stable_child_identity":"c",)"
            R"("child_run_id":null,"child_client_run_token":"t","status":"bound",)"
            R"("lease_owner":null,"lease_until_ms":null,"fencing_token":1})");

  StateRequestRow leased = request_row();
  leased.acquired_by = "owner";
  leased.acquired_until_ms = -5;
  expect_reads(write_text(leased), leased);
  expect_reads(write_text(request_row()), request_row());
  const ChannelMessageRow message{"run", 1, "ch", "m", 2, "delivered", "srq"};
  expect_reads(write_text(message), message);
  const RunRow run{"run", "wf", "sha256:0", "not json", "{}", "{}", R"("running")", R"("active")",
                   -1, 0, 9223372036854775807, "tok", "", 5};
  expect_reads(write_text(run), run);
  EffectRow leased_effect = effect_row();
  leased_effect.receipt_id = "rcp";
  leased_effect.acquired_by = "w";
  leased_effect.effect_lease_until_ms = -1;
  expect_reads(write_text(leased_effect), leased_effect);
  expect_reads(write_text(effect_row()), effect_row());
  const DeferredControlReceiptRow deferred{"run", "eff", "efa", "req", "intent", "{}", 3,
                                           "2024-01-02T03:04:05.006Z", 4, "superseded", 5};
  expect_reads(write_text(deferred), deferred);
  ChannelResumeRow resumed = resume_row();
  resumed.result_json = "[]";
  resumed.lease_owner = "o";
  resumed.lease_until_ms = 0;
  expect_reads(write_text(resumed), resumed);
  const ReceiptConflictRow conflict{-2, "run", "rcp", "fp", "{not json"};
  expect_reads(write_text(conflict), conflict);
}

// Absent optional keys and null ones give the same row; keys in any order with unknown keys read
// the same; the positional form takes every element, an optional one as null.
TEST(StateRows, AbsentOrNullOptionalKeysAndBothForms) {
  expect_reads(
      R"({"acquisition_fencing_token":4,"materialization_token":"tok","note":[[{"x":1}]],)"
      R"("provider_cursor_projection_json":"{}","completion_event_projection_json":"null",)"
      R"("status_json":"\"pending\"","request_json":"{}","kind_json":"\"wait\"",)"
      R"("generation":2,"state_request_id":"srq","run_id":"run","outbox_order":7})",
      request_row());
  expect_reads(R"([7,"run","srq",2,"\"wait\"","{}","\"pending\"","null","{}","tok",null,null,4])",
               request_row());
  expect_reads(R"({"run_id":"r","generation":1,"channel":"c","message_id":"m",)"
               R"("evaluation_time_ms":-3,"status":"pending","note":0})",
               ChannelMessageRow{"r", 1, "c", "m", -3, "pending", std::nullopt});
  expect_reads(R"(["r",1,"c","m",-3,"pending",null])",
               ChannelMessageRow{"r", 1, "c", "m", -3, "pending", std::nullopt});
  expect_reads(R"({"outbox_order":1,"run_id":"run","effect_id":"eff","effect_attempt_id":"efa",)"
               R"("generation":3,"effect_json":"{}","status_json":"\"pending\"",)"
               R"("effect_fencing_token":0})",
               effect_row());
  expect_reads(R"([1,"run","eff","efa",3,"{}","\"pending\"",null,null,null,0])", effect_row());
  expect_reads(R"(["run","srq",2,"ch","msg",5,"pending",null,null,null,9])", resume_row());
  expect_reads(R"({"run_id":"run","state_request_id":"srq","generation":2,"channel":"ch",)"
               R"("message_id":"msg","evaluation_time_ms":5,"status":"pending",)"
               R"("fencing_token":9})",
               resume_row());
  expect_reads(R"({"run_id":"r","state_request_id":"s","generation":0,)"
               R"("stable_child_identity":"c","status":"x","fencing_token":1})",
               ChildBindingRow{"r", "s", 0, "c", std::nullopt, std::nullopt, "x", std::nullopt,
                               std::nullopt, 1});
  expect_reads(R"([3,"run","rcp","fp","{}"])", ReceiptConflictRow{3, "run", "rcp", "fp", "{}"});
  expect_reads(R"({"run_id":"r","sequence":9223372036854775807,"event_id":"e","event_json":"",)"
               R"("extra":{"a":[1,2,{"b":null}]}})",
               DurableEventRow{"r", 9223372036854775807, "e", ""});
  expect_reads(R"({"run_id":"r","effect_id":"e","effect_attempt_id":"a","request_id":"q",)"
               R"("request_intent":"i","request_json":"{}","final_control_sequence":1,)"
               R"("created_at":"c","generation":2,"status":"pending"})",
               DeferredControlReceiptRow{"r", "e", "a", "q", "i", "{}", 1, "c", 2, "pending",
                                         std::nullopt});
}

const std::string kRequestHead =
    R"({"outbox_order":7,"run_id":"run","state_request_id":"srq","generation":2,)"
    R"("kind_json":"k","request_json":"q","status_json":"s",)"
    R"("completion_event_projection_json":"c","provider_cursor_projection_json":"p",)"
    R"("materialization_token":"t")";

TEST(StateRequestRow, Refusals) {
  const Refusal cases[] = {
      {"lacks outbox_order and run_id",
       R"({"state_request_id":"s","generation":1,"acquisition_fencing_token":1})",
       "missing field `outbox_order`"},
      {"lacks only the fencing token, after the optional keys", kRequestHead + "}",
       "missing field `acquisition_fencing_token`"},
      {"null fencing token", kRequestHead + R"(,"acquisition_fencing_token":null})",
       "invalid type: null, expected i64", "null"},
      {"acquired_by first null then a text",
       kRequestHead + R"(,"acquired_by":null,"acquired_by":"o"})",
       "duplicate field `acquired_by`", R"("acquired_by":null,"acquired_by")", "",
       "missing field `acquisition_fencing_token`"},
      {"request_json as an object", R"({"outbox_order":1,"run_id":"r","request_json":{}})",
       "invalid type: map, expected a string", R"("request_json":)"},
      {"array of twelve", R"([7,"run","srq",2,"k","q","s","c","p","t",null,null])",
       "invalid length 12, expected struct StateRequestRow with 13 elements"},
      {"a string for the row", R"("row")", "invalid type: string \"row\", expected struct "
       "StateRequestRow", R"("row")"},
  };
  testing_workflow::expect_refusals<StateRequestRow>(cases);
}

TEST(StateRows, Refusals) {
  const Refusal channel[] = {
      {"generation 1.0", R"({"run_id":"r","generation":1.0})",
       "invalid type: floating point `1.0`, expected i64", "1.0"},
      {"channel twice", R"({"run_id":"r","channel":"a","channel":"b"})",
       "duplicate field `channel`", R"("channel":"a","channel")", "", "missing field `generation`"},
      {"array of six", R"(["r",1,"c","m",2,"pending"])",
       "invalid length 6, expected struct ChannelMessageRow with 7 elements"},
      {"array of eight", R"(["r",1,"c","m",2,"pending",null,0])", "trailing characters",
       R"("pending",null,0)", "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array"},
  };
  testing_workflow::expect_refusals<ChannelMessageRow>(channel);

  const std::string run_head =
      R"(["r","d","g","dj","bj","sj","tj","cj",)";
  const Refusal run[] = {
      {"lacks client_run_token and revision",
       R"({"run_id":"r","definition_id":"d","definition_digest":"g","definition_json":"",)"
       R"("engine_binding_json":"","engine_state_json":"","engine_status_json":"",)"
       R"("scheduling_status_json":"","generation":1,"event_sequence":1,)"
       R"("output_projection_json":"{}","last_evaluation_time_ms":0})",
       "missing field `revision`"},
      {"null output projection", R"({"run_id":"r","output_projection_json":null})",
       "invalid type: null, expected a string", R"("output_projection_json":null)"},
      {"engine state as an object", R"({"run_id":"r","engine_state_json":{"a":1}})",
       "invalid type: map, expected a string", R"("engine_state_json":)"},
      {"revision as a string of digits", run_head + R"("12",1,1,"t","{}",0])",
       "invalid type: string \"12\", expected i64", R"("12")"},
  };
  testing_workflow::expect_refusals<RunRow>(run);
  EXPECT_TRUE(read_text<RunRow>(run_head + R"(12,1,1,"t","{}",0])").has_value());

  const Refusal effect[] = {
      {"lacks the fencing token",
       R"({"outbox_order":1,"run_id":"r","effect_id":"e","effect_attempt_id":"a",)"
       R"("generation":1,"effect_json":"{}","status_json":"s"})",
       "missing field `effect_fencing_token`"},
      {"null fencing token", R"({"effect_fencing_token":null})",
       "invalid type: null, expected i64", "null"},
      {"acquired_by null then a text", R"({"acquired_by":null,"acquired_by":"w"})",
       "duplicate field `acquired_by`", R"({"acquired_by":null,"acquired_by")", "",
       "missing field `outbox_order`"},
      {"outbox_order 2^63", R"({"outbox_order":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", "9223372036854775808"},
      {"array of seven stops at receipt_id", R"([1,"r","e","a",3,"{}","s"])",
       "invalid length 7, expected struct EffectRow with 11 elements"},
      {"array of ten", R"([1,"r","e","a",3,"{}","s",null,null,null])",
       "invalid length 10, expected struct EffectRow with 11 elements"},
  };
  testing_workflow::expect_refusals<EffectRow>(effect);

  const Refusal deferred[] = {
      {"lacks created_at and status",
       R"({"run_id":"r","effect_id":"e","effect_attempt_id":"a","request_id":"q",)"
       R"("request_intent":"i","request_json":"{}","final_control_sequence":1,"generation":2})",
       "missing field `created_at`"},
      {"null status", R"({"status":null})", "invalid type: null, expected a string", "null"},
  };
  testing_workflow::expect_refusals<DeferredControlReceiptRow>(deferred);

  const Refusal resume[] = {
      {"lease end as a string of digits", R"({"lease_until_ms":"5"})",
       "invalid type: string \"5\", expected i64", R"("5")"},
      {"null status", R"({"status":null})", "invalid type: null, expected a string", "null"},
      {"array of seven stops at result_json", R"(["r","s",1,"c","m",2,"x"])",
       "invalid length 7, expected struct ChannelResumeRow with 11 elements"},
      {"array of eight stops at lease_owner", R"(["r","s",1,"c","m",2,"x",null])",
       "invalid length 8, expected struct ChannelResumeRow with 11 elements"},
  };
  testing_workflow::expect_refusals<ChannelResumeRow>(resume);

  const Refusal child[] = {
      {"lacks generation and status",
       R"({"run_id":"r","state_request_id":"s","stable_child_identity":"c","fencing_token":1})",
       "missing field `generation`"},
      {"lease owner null then a text", R"({"lease_owner":null,"lease_owner":"o"})",
       "duplicate field `lease_owner`", R"({"lease_owner":null,"lease_owner")", "",
       "missing field `run_id`"},
  };
  testing_workflow::expect_refusals<ChildBindingRow>(child);

  const Refusal conflict[] = {
      {"lacks run_id and conflict_order",
       R"({"receipt_id":"r","conflict_fingerprint":"f","conflict_json":"{}"})",
       "missing field `conflict_order`"},
      {"integer in second place", R"(["run",3,"rcp","fp","{}"])",
       "invalid type: string \"run\", expected i64", R"(["run")"},
  };
  testing_workflow::expect_refusals<ReceiptConflictRow>(conflict);

  const Refusal event[] = {
      {"sequence 2^63", R"({"run_id":"r","sequence":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", "9223372036854775808"},
      {"a second value after the row", R"({"run_id":"r","sequence":1,"event_id":"e",)"
       R"("event_json":"{}"} {})",
       "trailing characters", R"("{}"} {)", "", Refusal::kTextOnly},
  };
  testing_workflow::expect_refusals<DurableEventRow>(event);
}

TEST(StateRows, Mutations) {
  const std::string requests[] = {write_text(request_row()),
                                  R"([7,"run","srq",2,"k","q","s","c","p","t","o",-5,4])"};
  testing_workflow::run_mutation_loop<StateRequestRow>(requests, 50102, 100000);
  const std::string effects[] = {write_text(effect_row()),
                                 R"([1,"r","e","a",3,"{}","s","rcp","w",-1,0])"};
  testing_workflow::run_mutation_loop<EffectRow>(effects, 50208, 100000);
  const std::string resumes[] = {write_text(resume_row()),
                                 R"(["r","s",1,"c","m",2,"x","[]","o",0,1])"};
  testing_workflow::run_mutation_loop<ChannelResumeRow>(resumes, 50209, 100000);
}

}  // namespace
}  // namespace workflow_protocol::model
