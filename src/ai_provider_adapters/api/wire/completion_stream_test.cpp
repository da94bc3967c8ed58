#include "ai_provider_adapters/api/wire/completion_stream.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ai_provider_adapters::api::wire {
namespace {

using error::TransportErrorCode;
using Json = nlohmann::json;
using protocol::ApiProtocol;

// Applies `events` in order; the first failing event ends the stream like the exchange does.
std::expected<CompletionResult, error::TransportError> run(ApiProtocol protocol,
                                                           const std::vector<std::string>& events) {
  CompletionStream stream;
  stream.set_status(200);
  for (const auto& data : events) {
    if (auto applied = stream.event(protocol, data); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }
  return std::move(stream).finish();
}

// A recorded stream and what it must give: the answer text and the calls as "id name args"
// lines, or the error's kind and text.
struct Recorded {
  std::string_view name;
  ApiProtocol protocol;
  std::vector<std::string> events;
  std::string text;
  std::vector<std::string> calls;
  TransportErrorCode code = TransportErrorCode::Canceled;  // Canceled: no error expected
  std::string error;
};

std::vector<std::string> call_lines(const CompletionResult& result) {
  std::vector<std::string> out;
  for (const auto& call : result.tool_calls) {
    out.push_back(call.id + " " + call.name + " " + call.arguments->dump());
  }
  return out;
}

std::string chat(std::string_view delta, std::string_view extra = "") {
  return std::string(R"({"id":"c-1","model":"m","choices":[{"delta":)") + std::string(delta) +
         std::string(extra) + "}]}";
}

TEST(CompletionStream, RecordedStreamsPerProtocol) {
  const Recorded cases[] = {
      // Chat Completions.
      {"chat text",
       ApiProtocol::ChatCompletions,
       {chat(R"({"content":"Hel"})"), chat(R"({"content":"lo"})", R"(,"finish_reason":"stop")"),
        "[DONE]"},
       "Hello",
       {}},
      {"chat without DONE",
       ApiProtocol::ChatCompletions,
       {chat(R"({"content":"Hi"})", R"(,"finish_reason":"stop")")},
       "",
       {},
       TransportErrorCode::Disconnected,
       "API stream ended before its completion event"},
      {"chat length stop",
       ApiProtocol::ChatCompletions,
       {chat(R"({"content":"cut"})", R"(,"finish_reason":"length")")},
       "",
       {},
       TransportErrorCode::Provider,
       "API completion stopped with length"},
      {"chat calls without index",
       ApiProtocol::ChatCompletions,
       {chat(R"({"tool_calls":[{"id":"a","function":{"name":"f","arguments":"{\"x\""}}]})"),
        chat(R"({"tool_calls":[{"function":{"arguments":":1}"}}]})"),
        chat(R"({"tool_calls":[{"id":"b","function":{"name":"g","arguments":"{}"}}]})"), "[DONE]"},
       "",
       {"a f {\"x\":1}", "b g {}"}},
      {"chat delta without a call",
       ApiProtocol::ChatCompletions,
       {chat(R"({"tool_calls":[{"function":{"arguments":"{}"}}]})")},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "tool delta without a tool call"},
      {"chat duplicate ids",
       ApiProtocol::ChatCompletions,
       {chat(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}},)"
             R"({"index":1,"id":"a","function":{"name":"f","arguments":"{}"}}]})"),
        "[DONE]"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "API tool call has missing or duplicate identity"},
      {"chat array arguments",
       ApiProtocol::ChatCompletions,
       {chat(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"[1]"}}]})"),
        "[DONE]"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "API tool arguments must be an object"},
      {"chat white space only",
       ApiProtocol::ChatCompletions,
       {chat(R"({"content":" \n "})"), "[DONE]"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "API returned an empty completion"},
      {"chat error member",
       ApiProtocol::ChatCompletions,
       {R"({"error":{"message":"quota","code":"rate_limit"}})"},
       "",
       {},
       TransportErrorCode::Provider,
       "API stream failed: rate_limit: quota"},
      {"chat not JSON",
       ApiProtocol::ChatCompletions,
       {"{oops"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "API SSE event is not JSON"},
      {"chat message content",
       ApiProtocol::ChatCompletions,
       {R"({"choices":[{"message":{"content":"whole"}}]})", "[DONE]"},
       "whole",
       {}},
      // Responses.
      {"responses text and call",
       ApiProtocol::Responses,
       {R"({"type":"response.output_text.delta","delta":"Hi"})",
        R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"it","call_id":"k","name":"f"}})",
        R"({"type":"response.function_call_arguments.delta","item_id":"it","delta":"{\"a\":"})",
        R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"2}"})",
        R"({"type":"response.completed","response":{"status":"completed"}})"},
       "Hi",
       {"k f {\"a\":2}"}},
      {"responses DONE is not JSON",
       ApiProtocol::Responses,
       {"[DONE]"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "API SSE event is not JSON"},
      {"responses output replaces calls",
       ApiProtocol::Responses,
       {R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","call_id":"old","name":"f","arguments":"{}"}})",
        R"({"type":"response.completed","response":{"output":[{"type":"message"},{"type":"function_call","call_id":"new","name":"g","arguments":"{\"b\":1}"}]}})"},
       "",
       {"new g {\"b\":1}"}},
      {"responses incomplete status",
       ApiProtocol::Responses,
       {R"({"type":"response.completed","response":{"status":"incomplete"}})"},
       "",
       {},
       TransportErrorCode::Provider,
       "Responses completed with status incomplete"},
      {"responses refusal",
       ApiProtocol::Responses,
       {R"({"type":"response.refusal.delta","delta":"no"})"},
       "",
       {},
       TransportErrorCode::Provider,
       "API refused the request"},
      {"responses item without index",
       ApiProtocol::Responses,
       {R"({"type":"response.output_item.added","item":{"type":"function_call"}})"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "function_call item missing output_index"},
      {"responses arguments without identity",
       ApiProtocol::Responses,
       {R"({"type":"response.function_call_arguments.delta","item_id":"x","delta":"{}"})"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "function arguments missing item identity"},
      {"responses arguments without item",
       ApiProtocol::Responses,
       {R"({"type":"response.function_call_arguments.delta","output_index":3,"delta":"{}"})"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "function arguments arrived without function item"},
      {"responses failed",
       ApiProtocol::Responses,
       {R"({"type":"response.failed","response":{"error":{"code":"server_error","message":"boom"}}})"},
       "",
       {},
       TransportErrorCode::Provider,
       "API stream failed: provider error"},
      // Messages.
      {"messages text and tool use",
       ApiProtocol::Messages,
       {R"({"type":"message_start","message":{"id":"msg","model":"c"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Sure"}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"f","input":{}}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"true}"}})",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
        R"({"type":"message_stop"})"},
       "Sure",
       {"t f {\"q\":true}"}},
      {"messages tool use with input",
       ApiProtocol::Messages,
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"f","input":{"z":1}}})",
        R"({"type":"message_stop"})"},
       "",
       {"t f {\"z\":1}"}},
      {"messages empty input",
       ApiProtocol::Messages,
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"f","input":{}}})",
        R"({"type":"message_stop"})"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "API tool call arguments are not a complete JSON object"},
      {"messages max tokens",
       ApiProtocol::Messages,
       {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"},
       "",
       {},
       TransportErrorCode::Provider,
       "Messages stopped with max_tokens"},
      {"messages tool_use without index",
       ApiProtocol::Messages,
       {R"({"type":"content_block_start","content_block":{"type":"tool_use"}})"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "tool_use missing index"},
      {"messages delta without index",
       ApiProtocol::Messages,
       {R"({"type":"content_block_delta","delta":{"type":"input_json_delta"}})"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "tool delta missing index"},
      {"messages delta without tool_use",
       ApiProtocol::Messages,
       {R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta"}})"},
       "",
       {},
       TransportErrorCode::InvalidResponse,
       "tool delta without tool_use"},
      {"messages error event",
       ApiProtocol::Messages,
       {R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})"},
       "",
       {},
       TransportErrorCode::Provider,
       "API stream failed: overloaded_error: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = run(c.protocol, c.events);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->text, c.text);
      EXPECT_EQ(call_lines(*got), c.calls);
      EXPECT_EQ(got->status, 200);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(CompletionStream, FactsOfResultsAndErrors) {
  // Chat: reasoning, ids, usage with the cache-hit fallback, finish reason.
  const auto chat_result = run(
      ApiProtocol::ChatCompletions,
      {R"({"id":" r-1 ","model":"m-a","choices":[{"delta":{"reasoning_content":"th","content":"x"}}]})",
       R"({"model":"m-b","choices":[{"delta":{"reasoning_content":"ink"},"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12,)"
       R"("prompt_cache_hit_tokens":4,"completion_tokens_details":{"reasoning_tokens":1},)"
       R"("total_cost":0.5,"cost_in_usd_ticks":7}})",
       "[DONE]"});
  ASSERT_TRUE(chat_result.has_value()) << chat_result.error().message;
  EXPECT_EQ(chat_result->reasoning, "think");
  EXPECT_EQ(chat_result->response_id, "r-1");
  EXPECT_EQ(chat_result->model, "m-b");
  EXPECT_EQ(chat_result->finish_reason, "stop");
  ASSERT_TRUE(chat_result->usage.has_value());
  EXPECT_EQ(chat_result->usage->input_tokens, 10u);
  EXPECT_EQ(chat_result->usage->cached_input_tokens, 4u);
  EXPECT_EQ(chat_result->usage->reasoning_tokens, 1u);
  EXPECT_EQ(chat_result->usage->total_cost, 0.5);
  EXPECT_EQ(chat_result->usage->cost_in_usd_ticks, 7u);
  EXPECT_EQ(chat_result->usage->protocol, ApiProtocol::ChatCompletions);

  // Messages: usage split across the start and a later delta keeps both halves; counts that are
  // floats or negative count as absent.
  const auto split_usage = run(
      ApiProtocol::Messages,
      {R"({"type":"message_start","message":{"id":"msg-1","model":"c","usage":{"input_tokens":30,"output_tokens":1}}})",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})",
       R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9,"input_tokens":-1,"cache_read_input_tokens":2.0}})",
       R"({"type":"message_stop"})"});
  ASSERT_TRUE(split_usage.has_value()) << split_usage.error().message;
  EXPECT_EQ(split_usage->usage->input_tokens, 30u);
  EXPECT_EQ(split_usage->usage->output_tokens, 9u);
  EXPECT_EQ(split_usage->usage->cached_input_tokens, std::nullopt);
  EXPECT_EQ(split_usage->finish_reason, "end_turn");
  EXPECT_EQ(split_usage->response_id, "msg-1");

  // A refusal carries the facts seen so far.
  CompletionStream stream;
  stream.set_status(200);
  ASSERT_TRUE(
      stream
          .event(
              ApiProtocol::Responses,
              R"({"type":"response.created","response":{"id":"resp","model":"g","status":"in_progress","usage":{"input_tokens":3}}})")
          .has_value());
  const auto refused = stream.event(ApiProtocol::Responses, R"({"type":"response.refusal.delta"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 200);
  EXPECT_EQ(refused.error().response_id, "resp");
  EXPECT_EQ(refused.error().model, "g");
  EXPECT_EQ(refused.error().finish_reason, "in_progress");
  EXPECT_EQ(refused.error().usage->input_tokens, 3u);

  // An error event with no finish reason yet names the Responses outcome.
  CompletionStream failed;
  const auto cancelled = failed.event(ApiProtocol::Responses, R"({"type":"response.cancelled"})");
  EXPECT_EQ(cancelled.error().finish_reason, "cancelled");
  // The invalid_response errors of an event carry no facts of their own.
  CompletionStream broken;
  broken.set_status(200);
  EXPECT_EQ(broken.event(ApiProtocol::Messages, "not json").error().status, std::nullopt);
}

TEST(CompletionStream, ExtraContentIsKeptOnChatCalls) {
  const auto got = run(
      ApiProtocol::ChatCompletions,
      {chat(
           R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"},"extra_content":{"sig":"s"}}]})"),
       chat(R"({"tool_calls":[{"index":0,"extra_content":null}]})"), "[DONE]"});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->tool_calls.size(), 1u);
  ASSERT_TRUE(got->tool_calls[0].extra_content.has_value());
  EXPECT_EQ(got->tool_calls[0].extra_content->get(), (Json{{"sig", "s"}}));
}

}  // namespace
}  // namespace ai_provider_adapters::api::wire
