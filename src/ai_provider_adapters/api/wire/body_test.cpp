#include "ai_provider_adapters/api/wire/body.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ai_provider_adapters::api::wire {
namespace {

using Json = nlohmann::json;
using protocol::ApiProtocol;

constexpr ApiProtocol kAllProtocols[] = {ApiProtocol::ChatCompletions, ApiProtocol::Responses,
                                         ApiProtocol::Messages};

ApiMessage msg(std::string role, std::string content) {
  ApiMessage out;
  out.role = std::move(role);
  out.content = std::move(content);
  return out;
}

ApiMessage assistant_calls(std::vector<std::string> ids, std::string text = "") {
  ApiMessage out = msg("assistant", std::move(text));
  for (auto& id : ids) {
    ApiToolCall call;
    call.id = std::move(id);
    call.name = "read";
    call.arguments = Json{{"path", "a"}};
    out.tool_calls.push_back(std::move(call));
  }
  return out;
}

ApiMessage tool_result(std::string id, std::string text = "done") {
  ApiMessage out = msg("tool", std::move(text));
  out.tool_call_id = std::move(id);
  return out;
}

ImagePart png(std::string bytes = "PNG") {
  return ImagePart{"image/png", std::move(bytes)};
}

StructuredCompletionRequest request_of(std::vector<ApiMessage> messages,
                                       ApiProtocol protocol = ApiProtocol::ChatCompletions) {
  StructuredCompletionRequest out;
  out.endpoint = "https://api.example/v1";
  out.model = "m";
  out.messages = std::move(messages);
  out.protocol = protocol;
  if (protocol == ApiProtocol::Messages) {
    out.messages_max_tokens = 256;
  }
  return out;
}

TEST(ProtocolUrl, AppendsThePathOnce) {
  struct Case {
    std::string_view endpoint;
    ApiProtocol protocol;
    std::string_view url;
  };
  const Case cases[] = {
      {"https://h/v1// ", ApiProtocol::Responses, "https://h/v1/responses"},
      {" https://h/v1", ApiProtocol::ChatCompletions, "https://h/v1/chat/completions"},
      {"https://h/v1", ApiProtocol::Messages, "https://h/v1/messages"},
      {"https://h/v1beta/openai", ApiProtocol::ChatCompletions,
       "https://h/v1beta/openai/chat/completions"},
      {"https://h/v1/chat/completions//", ApiProtocol::ChatCompletions,
       "https://h/v1/chat/completions"},
      {"https://h/v1/messages", ApiProtocol::Messages, "https://h/v1/messages"},
      {"https://h/v1/messages", ApiProtocol::Responses, "https://h/v1/messages/responses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(protocol_url(c.endpoint, c.protocol), c.url);
  }
}

TEST(StructuredBody, RefusesBrokenConversations) {
  ApiMessage blank_id = tool_result(" ");
  ApiMessage gif = msg("user", "look");
  gif.images.push_back(ImagePart{"image/gif", "G"});
  ApiMessage capital = msg("system", "look");
  capital.images.push_back(ImagePart{"IMAGE/PNG", "G"});
  struct Case {
    std::string_view name;
    std::vector<ApiMessage> messages;
    std::string error;
  };
  const Case cases[] = {
      {"tool result without id",
       {msg("tool", "x")},
       "tool result is missing its formal tool_call_id"},
      {"tool result with blank id", {blank_id}, "tool result is missing its formal tool_call_id"},
      {"answered twice",
       {assistant_calls({"c1"}), tool_result("c1"), tool_result("c1")},
       "tool result tool_call_id has no unmatched preceding assistant call"},
      {"answer before the call",
       {tool_result("c1"), assistant_calls({"c1"})},
       "tool result tool_call_id has no unmatched preceding assistant call"},
      {"id reused after its answer",
       {assistant_calls({"c1"}), tool_result("c1"), assistant_calls({"c1"}), tool_result("c1")},
       "assistant tool call has missing or duplicate identity"},
      {"blank call id",
       {assistant_calls({"  "})},
       "assistant tool call has missing or duplicate identity"},
      {"gif",
       {gif},
       "unsupported image MIME type image/gif; protocol encoding is not a vision claim"},
      {"capital png",
       {capital},
       "unsupported image MIME type IMAGE/PNG; protocol encoding is not a vision claim"},
      {"unanswered call",
       {assistant_calls({"c1", "c2"}), tool_result("c2")},
       "assistant tool call has no corresponding tool result"},
  };
  for (const auto protocol : kAllProtocols) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::string(protocol::protocol_name(protocol)));
      const auto got = structured_body(request_of(c.messages, protocol));
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, error::TransportErrorCode::Config);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
  // On Messages the missing output limit is reported before an unanswered call.
  auto no_limit = request_of({assistant_calls({"c1"})}, ApiProtocol::Messages);
  no_limit.messages_max_tokens.reset();
  EXPECT_EQ(structured_body(no_limit).error().message,
            "Messages requires caller-supplied max_tokens; refusing a product default");
}

TEST(StructuredBody, ChatCompletionsMovesToolImagesIntoAUserMessage) {
  ApiMessage first = tool_result("c1", "one");
  first.images = {png("A"), png("B")};
  ApiMessage second = tool_result("c2", "two");
  second.images = {ImagePart{"image/jpeg", "C"}};
  auto request = request_of(
      {msg("system", "s"), assistant_calls({"c1", "c2"}), first, second, msg("user", "next")});
  request.tools.push_back(ApiTool{"read", "reads", Json{{"type", "object"}}});
  const auto body = structured_body(request);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  const Json& messages = (*body)["messages"];
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[2], (Json{{"role", "tool"}, {"content", "one"}, {"tool_call_id", "c1"}}));
  EXPECT_EQ(messages[4]["role"], "user");
  const Json& parts = messages[4]["content"];
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0], (Json{{"type", "text"}, {"text", "Images returned by tool call c1"}}));
  EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64,QQ==");
  EXPECT_EQ(parts[3], (Json{{"type", "text"}, {"text", "Images returned by tool call c2"}}));
  EXPECT_EQ(parts[4]["image_url"]["url"], "data:image/jpeg;base64,Qw==");
  EXPECT_EQ(messages[5], (Json{{"role", "user"}, {"content", "next"}}));
  EXPECT_EQ(messages[1]["tool_calls"][0],
            (Json{{"id", "c1"},
                  {"type", "function"},
                  {"function", {{"name", "read"}, {"arguments", R"({"path":"a"})"}}}}));
  EXPECT_EQ((*body)["tool_choice"], "auto");
  EXPECT_EQ((*body)["tools"][0]["function"]["name"], "read");
  EXPECT_FALSE(body->contains("max_tokens"));
  // Keys come out in byte order.
  EXPECT_EQ(messages[2].dump(), R"({"content":"one","role":"tool","tool_call_id":"c1"})");

  // Pending images at the end become a final user message.
  auto tail = request_of({assistant_calls({"c1"}), first});
  EXPECT_EQ(structured_body(tail)->at("messages").back()["role"], "user");
}

TEST(StructuredBody, ResponsesItemsAndStoreFlag) {
  ApiMessage image_user = msg("user", "");
  image_user.images = {png()};
  image_user.name = "me";
  auto request = request_of({image_user, assistant_calls({"c1"}, "thinking"), tool_result("c1")},
                            ApiProtocol::Responses);
  const auto plain = structured_body(request);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->contains("store"));
  const Json& input = (*plain)["input"];
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(input[0]["content"][0], (Json{{"type", "input_text"}, {"text", ""}}));
  EXPECT_EQ(input[0]["content"][1]["image_url"], "data:image/png;base64,UE5H");
  EXPECT_EQ(input[0]["name"], "me");
  EXPECT_EQ(input[1], (Json{{"role", "assistant"}, {"content", "thinking"}}));
  EXPECT_EQ(input[2], (Json{{"type", "function_call"},
                            {"call_id", "c1"},
                            {"name", "read"},
                            {"arguments", R"({"path":"a"})"}}));
  EXPECT_EQ(input[3],
            (Json{{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "done"}}));

  struct Case {
    std::optional<std::string> provider;
    bool store_false;
    bool extra_store_true_conflicts;
  };
  const Case cases[] = {
      {"openai", true, true}, {"openai-api", false, false}, {std::nullopt, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider.value_or("none"));
    request.provider = c.provider;
    request.extra_body.clear();
    EXPECT_EQ(structured_body(request)->contains("store"), c.store_false);
    request.extra_body.emplace("store", Json(true));
    const auto merged = structured_body(request);
    EXPECT_EQ(!merged.has_value(), c.extra_store_true_conflicts);
    if (!merged) {
      EXPECT_EQ(merged.error().message, "extra_body store conflicts with the protocol store flag");
    }
  }
}

TEST(StructuredBody, MessagesSystemToolResultsAndToolUse) {
  ApiMessage with_image = tool_result("c2", "seen");
  with_image.images = {png()};
  auto request = request_of({msg("system", "be brief"), msg("user", "hi"),
                             assistant_calls({"c1", "c2"}), tool_result("c1"), with_image},
                            ApiProtocol::Messages);
  request.tools.push_back(ApiTool{"read", "reads", Json{{"type", "object"}}});
  const auto body = structured_body(request);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ((*body)["max_tokens"], 256);
  EXPECT_EQ((*body)["system"], Json::parse(R"([{"text":"be brief","type":"text"}])"));
  EXPECT_EQ((*body)["tools"][0]["input_schema"], (Json{{"type", "object"}}));
  EXPECT_FALSE(body->contains("tool_choice"));
  const Json& messages = (*body)["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["content"].size(), 2u);  // no text block for empty text
  EXPECT_EQ(
      messages[1]["content"][0],
      (Json{{"type", "tool_use"}, {"id", "c1"}, {"name", "read"}, {"input", {{"path", "a"}}}}));
  EXPECT_EQ(messages[2], Json::parse(R"({"role":"user","content":[{"type":"tool_result",
      "tool_use_id":"c1","content":"done"}]})"));
  EXPECT_EQ(messages[3]["content"][0]["content"][1]["source"],
            (Json{{"type", "base64"}, {"media_type", "image/png"}, {"data", "UE5H"}}));

  // Without a system message there is no "system" key, and extra_body cannot add one.
  auto no_system = request_of({msg("user", "hi")}, ApiProtocol::Messages);
  EXPECT_FALSE(structured_body(no_system)->contains("system"));
  no_system.extra_body.emplace("system", Json("x"));
  EXPECT_EQ(structured_body(no_system).error().message,
            "extra_body system cannot be expressed on this protocol");
}

TEST(StructuredBody, ExtraBodyMergeRules) {
  struct Case {
    std::string_view name;
    ApiProtocol protocol;
    bool tools;
    std::string key;
    Json value;
    std::string error;  // empty: merged, value present in the body
  };
  const Case cases[] = {
      {"model equal", ApiProtocol::ChatCompletions, false, "model", "m", ""},
      {"model different", ApiProtocol::ChatCompletions, false, "model", "n",
       "extra_body model conflicts with the formal model"},
      {"stream 1 is not true", ApiProtocol::ChatCompletions, false, "stream", 1,
       "extra_body stream conflicts with the formal stream"},
      {"input on chat", ApiProtocol::ChatCompletions, false, "input", Json::array(),
       "extra_body input cannot be expressed on this protocol"},
      {"tool_choice without tools", ApiProtocol::Responses, false, "tool_choice", "required",
       "extra_body tool_choice cannot be expressed without tools"},
      {"tool_choice with tools", ApiProtocol::Responses, true, "tool_choice", "required", ""},
      {"max_tokens added on chat", ApiProtocol::ChatCompletions, false, "max_tokens", 10, ""},
      {"max_tokens equal", ApiProtocol::Messages, false, "max_tokens", 256, ""},
      {"max_tokens as float differs", ApiProtocol::Messages, false, "max_tokens", 256.0,
       "extra_body max_tokens conflicts with the formal messages_max_tokens"},
      {"sampling setting", ApiProtocol::Messages, false, "temperature", 0.2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_of({msg("user", "hi")}, c.protocol);
    if (c.tools) {
      request.tools.push_back(ApiTool{"read", "reads", Json::object()});
    }
    request.extra_body.emplace(c.key, c.value);
    const auto got = structured_body(request);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->at(c.key), c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(CompletionRequest, BecomesOneUserMessage) {
  CompletionRequest plain;
  plain.prompt = "hi";
  plain.images = {png()};
  plain.model = "m";
  plain.protocol = ApiProtocol::Responses;
  const auto structured = plain.structured();
  ASSERT_EQ(structured.messages.size(), 1u);
  EXPECT_EQ(structured.messages[0].role, "user");
  EXPECT_EQ(structured.messages[0].images.size(), 1u);
  EXPECT_EQ(structured.protocol, ApiProtocol::Responses);
}

TEST(ApiToolCall, JsonFormRoundTrips) {
  ApiToolCall call;
  call.id = "c";
  call.name = "n";
  call.arguments = Json{{"a", 1}};
  EXPECT_EQ(call.to_json().dump(), R"({"arguments":{"a":1},"id":"c","name":"n"})");
  call.extra_content = Json{{"k", true}};
  EXPECT_EQ(ApiToolCall::from_json(call.to_json()), call);
  EXPECT_EQ(ApiToolCall::from_json(Json{{"id", "c"}}), std::nullopt);
}

}  // namespace
}  // namespace ai_provider_adapters::api::wire
