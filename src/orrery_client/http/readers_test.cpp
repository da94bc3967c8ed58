// The path-tracked record bodies: AI run starts and allocated calls, with the status and exact
// text of every kind of refusal.

#include "orrery_client/http/readers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_client/http/ai_run_body.hpp"
#include "orrery_protocol/wire/brain_allocation_codec.hpp"
#include "testing/workflow_mutations.hpp"

namespace orrery_client::http {
namespace {

using nlohmann::json;
using orrery_protocol::wire::brain_allocation::AllocatedCall;

http_server::Request post(std::string body, std::string content_type = "application/json") {
  http_server::Request request;
  request.method = "POST";
  request.headers.emplace_back("content-type", std::move(content_type));
  request.body = std::move(body);
  return request;
}

struct Refusal {
  std::string_view name;
  std::string body;
  unsigned status;
  std::string text;
};

template <typename T>
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_record_body<T>(post(c.body));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().body, c.text);
    EXPECT_EQ(r.error().content_type, "text/plain; charset=utf-8");
  }
}

const std::string kData = "Failed to deserialize the JSON body into the target type: ";
const std::string kSyntax = "Failed to parse the request body as JSON: ";

// The required fields of an allocated call, then `rest` (starting with a comma when not empty).
std::string call_with(std::string_view rest, std::string_view attempt = "1") {
  return R"({"allocationId":"a","callId":"c","runId":"r","nodeId":"n","attempt":)" +
         std::string(attempt) + R"(,"model":"m","prompt":"p")" + std::string(rest) + "}";
}

TEST(RecordBody, AdmitsOnlyJsonContentTypesAndBodiesWithinTheLimit) {
  const std::string body = call_with("");
  struct Case {
    std::string_view name;
    std::string content_type;
    std::size_t size;
    unsigned status;  // 0: read
  };
  const Case cases[] = {
      {"plain json", "application/json", 0, 0},
      {"json suffix with parameter", "Application/Vnd.Orrery+JSON; charset=utf-8", 0, 0},
      {"text/plain with valid JSON", "text/plain", 0, 415},
      {"json outside application", "text/json", 0, 415},
      {"at the limit", "application/json", 2097152, 0},
      {"one byte over", "application/json", 2097153, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string padded = body;
    if (c.size > 0) {
      padded.append(c.size - body.size(), ' ');  // white space after the value is allowed
    }
    const auto r = read_record_body<AllocatedCall>(post(padded, c.content_type));
    if (c.status == 0) {
      ASSERT_TRUE(r.has_value()) << r.error().body;
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().body, c.status == 415
                                  ? "Expected request with `Content-Type: application/json`"
                                  : "Failed to buffer the request body: length limit exceeded");
  }
}

TEST(RecordBody, AllocatedCallDefaultsAndEdgesOfItsValues) {
  auto plain = read_record_body<AllocatedCall>(post(call_with("")));
  ASSERT_TRUE(plain.has_value()) << plain.error().body;
  EXPECT_TRUE(plain->dag_proposals);
  EXPECT_FALSE(plain->judge);
  EXPECT_FALSE(plain->session.has_value());

  const std::string body =
      R"({"allocationId":"a","callId":"c","runId":"r","nodeId":"n","attempt":4294967295,)"
      R"("model":"m","prompt":"p","session":null,"x":[[{}]],"turn":{"messages":[{"role":"u",)"
      R"("toolCalls":[{"id":"i","name":"t","arguments":null,"extra":null}]}],)"
      R"("tools":[{"name":"t","inputSchema":{"type":"object","a":1,"a":2}}]},)"
      R"("agent":{"maxTurns":null,"tools":["x"]},"native":["q"]})";
  auto full = read_record_body<AllocatedCall>(post(body));
  ASSERT_TRUE(full.has_value()) << full.error().body;
  EXPECT_EQ(full->attempt, 4294967295u);
  EXPECT_FALSE(full->session.has_value());
  ASSERT_TRUE(full->turn.has_value());
  EXPECT_EQ(full->turn->system, "");
  ASSERT_EQ(full->turn->messages.size(), 1u);
  EXPECT_EQ(full->turn->messages[0].content, "");
  ASSERT_EQ(full->turn->messages[0].tool_calls.size(), 1u);
  EXPECT_TRUE(full->turn->messages[0].tool_calls[0].arguments->is_null());
  EXPECT_FALSE(full->turn->messages[0].tool_calls[0].extra.has_value());
  // A repeated key inside an any-JSON value keeps its last value.
  EXPECT_EQ(full->turn->tools[0].input_schema.get(), json::parse(R"({"type":"object","a":2})"));
  ASSERT_TRUE(full->agent.has_value());
  EXPECT_FALSE(full->agent->max_turns.has_value());
  EXPECT_EQ(full->agent->tools, std::vector<std::string>{"x"});
  ASSERT_TRUE(full->native.has_value());
  EXPECT_EQ(full->native->prompt, "q");
}

TEST(RecordBody, AllocatedCallRefusals) {
  const std::string no_call_id =
      R"({"allocationId":"a","runId":"r","nodeId":"n","attempt":1,"model":"m","prompt":"p"})";
  expect_refusals<AllocatedCall>({
      {"missing callId has no path", no_call_id, 422,
       kData + "missing field `callId` at line 1 column 82"},
      {"second message lacks role",
       call_with(R"(,"turn":{"messages":[{"role":"u"},{}],"tools":[]})"), 422,
       kData + "turn.messages[1]: missing field `role` at line 1 column 130"},
      {"first role is a number", call_with(R"(,"turn":{"messages":[{"role":5}],"tools":[]})"), 422,
       kData + "turn.messages[0].role: invalid type: integer `5`, expected a string at line 1 "
               "column 124"},
      {"deep path through tool calls",
       call_with(R"(,"turn":{"messages":[{"role":"u","toolCalls":[{"id":"i","name":"n"}]}],)"
                 R"("tools":[]})"),
       422,
       kData + "turn.messages[0].toolCalls[0]: missing field `arguments` at line 1 column 161"},
      {"negative attempt", call_with("", "-1"), 422,
       kData + "attempt: invalid value: integer `-1`, expected u32 at line 1 column 70"},
      {"attempt past u32", call_with("", "4294967296"), 422,
       kData + "attempt: invalid value: integer `4294967296`, expected u32 at line 1 column 78"},
      {"fractional attempt", call_with("", "1.5"), 422,
       kData + "attempt: invalid type: floating point `1.5`, expected u32 at line 1 column 71"},
      {"null judge", call_with(R"(,"judge":null)"), 422,
       kData + "judge: invalid type: null, expected a boolean at line 1 column 107"},
      {"repeated key refused where met", call_with(R"(,"model":"m2","judge":true)"), 422,
       kData + "duplicate field `model` at line 1 column 102"},
      {"duplicate inside a nested record", call_with(R"(,"native":{"prompt":"a","prompt":"b"})"),
       422, kData + "native: duplicate field `prompt` at line 1 column 126"},
      {"positional record path",
       R"(["a","c","r","n",1,"m","p",true,null,false,null,null,{"messages":[{"role":5}],"tools":[]}])",
       422,
       kData + "[12].messages[0].role: invalid type: integer `5`, expected a string at line 1 "
               "column 75"},
      {"short positional turn", call_with(R"(,"turn":["s",[]])"), 422,
       kData +
           "turn: invalid length 2, expected struct ToolTurn with 3 elements at line 1 column 110"},
      {"syntax error keeps the path", call_with(R"(,"turn":{"messages":[{"role":"u"},)"), 400,
       kSyntax + "turn.messages[1]: expected value at line 1 column 129"},
      {"long nested array names its key", call_with(R"(,"native":["a",1])"), 400,
       kSyntax + "native: trailing characters at line 1 column 110"},
      {"second value after the body", call_with("") + " {}", 400,
       kSyntax + "trailing characters at line 1 column 97"},
      {"not JSON", "nope", 400, kSyntax + "expected ident at line 1 column 2"},
  });
}

TEST(RecordBody, AiRunBodyKeysAndForms) {
  struct Case {
    std::string_view name;
    std::string body;
    std::optional<json> permissions;  // nullopt: none
    bool read_only;
    bool allow_commands;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {"alternative key", R"({"taskPermissions":{"a":1},"prompt":"p","connection_id":"c"})",
       json{{"a", 1}}, false, false, std::nullopt},
      {"null keeps a present null", R"({"task_permissions":null,"prompt":"p","connection_id":"c"})",
       json(nullptr), false, false, std::nullopt},
      {"missing gives none", R"({"prompt":"p","connection_id":"c","model":null,"zz":1})",
       std::nullopt, false, false, std::nullopt},
      {"four elements", R"([[1],true,"p","c"])", json::array({1}), true, false, std::nullopt},
      {"all nine", R"([null,false,"p","c",true,null,"w","m",null])", json(nullptr), false, true,
       "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_record_body<AiRunBody>(post(c.body));
    ASSERT_TRUE(r.has_value()) << r.error().body;
    EXPECT_EQ(r->prompt, "p");
    EXPECT_EQ(r->connection_id, "c");
    ASSERT_EQ(r->task_permissions.has_value(), c.permissions.has_value());
    if (c.permissions) {
      EXPECT_EQ(r->task_permissions->get(), *c.permissions);
    }
    EXPECT_EQ(r->read_only, c.read_only);
    EXPECT_EQ(r->allow_commands, c.allow_commands);
    EXPECT_EQ(r->model, c.model);
  }
}

TEST(RecordBody, AiRunBodyRefusals) {
  expect_refusals<AiRunBody>({
      {"both spellings name the first key",
       R"({"taskPermissions":1,"task_permissions":2,"prompt":"p","connection_id":"c"})", 422,
       kData + "duplicate field `task_permissions` at line 1 column 39"},
      {"first missing in declaration order", R"({"read_only":true})", 422,
       kData + "missing field `prompt` at line 1 column 18"},
      {"three elements", R"([null,false,"p"])", 422,
       kData + "invalid length 3, expected struct AiRunBody with 9 elements at line 1 column 16"},
      {"ten elements", R"([null,false,"p","c",false,null,null,null,null,1])", 400,
       kSyntax + "trailing characters at line 1 column 47"},
      {"syntax inside an any-JSON value",
       R"({"taskPermissions":[1,{"x":]],"prompt":"p","connection_id":"c"})", 400,
       kSyntax + "taskPermissions[1].x: expected value at line 1 column 28"},
      {"lease id not text", R"({"prompt":"p","connection_id":"c","lease_id":7})", 422,
       kData + "lease_id: invalid type: integer `7`, expected a string at line 1 column 46"},
  });
}

TEST(RecordBody, MutatedBodiesReadCleanly) {
  const std::vector<std::string> calls = {
      call_with(R"(,"session":"s","judge":true,"agent":{"maxTurns":3,"tools":["a"]},)"
                R"("native":{"prompt":"n"},"turn":{"system":"y","messages":[{"role":"u",)"
                R"("content":"c","toolCalls":[{"id":"i","name":"t","arguments":{"k":[1.5,-0]},)"
                R"("extra":"e"}],"toolCallId":"x","reasoning":"r","images":[{"mimeType":"m",)"
                R"("data":"d"}]}],"tools":[{"name":"t","description":"d","inputSchema":{}}]})"),
      R"(["a","c","r","n",4294967295,"m","p",false,null,true,[1,null],["q"],["",[["u"]],[["t"]]]])"};
  using workflow_protocol::codec::Paths;
  testing_workflow::run_mutation_loop<AllocatedCall>(calls, 50103, 100000, true, Paths::Tracked);
  const std::vector<std::string> runs = {
      R"({"taskPermissions":{"fs":["r"]},"read_only":true,"prompt":"p","connection_id":"c",)"
      R"("allow_commands":true,"lease_id":"l","workspace":"w","model":"m","submit_key":"k"})",
      R"([null,false,"p","c"])"};
  testing_workflow::run_mutation_loop<AiRunBody>(runs, 42, 100000, true, Paths::Tracked);
}

}  // namespace
}  // namespace orrery_client::http
