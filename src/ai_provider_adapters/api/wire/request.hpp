#pragma once
// The provider-neutral completion request of the HTTP model APIs: the conversation, its tool
// calls and images, the tools offered, and the plain single-prompt form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/api/protocol.hpp"
#include "orrery_protocol/wire/json_value.hpp"

namespace ai_provider_adapters::api::wire {

// One image of a message.
struct ImagePart {
  std::string media_type;  // "image/png", "image/jpeg"
  std::string data;        // the image bytes
};

// One tool offered to the model.
struct ApiTool {
  std::string name;
  std::string description;
  orrery_protocol::wire::JsonValue parameters;  // the tool's input schema
};

// One tool call of the model: written as {"id", "name", "arguments"[, "extra_content"]}.
struct ApiToolCall {
  std::string id;
  std::string name;
  orrery_protocol::wire::JsonValue arguments;
  // Further vendor data of the call, sent back with it on Chat Completions.
  std::optional<orrery_protocol::wire::JsonValue> extra_content;

  // The JSON form; "extra_content" only when present.
  [[nodiscard]] nlohmann::json to_json() const;
  // Reads the JSON form ("extra_content" may be missing); none when "id" or "name" is not a
  // text or "arguments" is missing.
  [[nodiscard]] static std::optional<ApiToolCall> from_json(const nlohmann::json& value);
  friend bool operator==(const ApiToolCall&, const ApiToolCall&) = default;
};

// One message of the conversation. Roles "system", "user", "assistant" and "tool" have meaning;
// any other role is passed through.
struct ApiMessage {
  std::string role;
  std::string content;
  std::vector<ImagePart> images;
  std::vector<ApiToolCall> tool_calls;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> name;
  std::optional<std::string> tool_call_id;  // the call a "tool" message answers
};

// The request with a conversation and tools.
struct StructuredCompletionRequest {
  std::string endpoint;  // base URL of the API
  std::string model;     // sent unchanged
  std::string api_key;   // only for the headers, never in the body
  std::vector<ApiMessage> messages;
  std::vector<ApiTool> tools;
  std::optional<std::string> provider;  // only the exact value "openai" changes the body
  std::optional<std::uint32_t> messages_max_tokens;  // required on Messages, sent only there
  std::map<std::string, orrery_protocol::wire::JsonValue> extra_body;  // merged last, in key order
  protocol::ApiProtocol protocol = protocol::ApiProtocol::ChatCompletions;
};

// The plain request of a single prompt.
struct CompletionRequest {
  std::string endpoint;
  std::string model;
  std::string api_key;
  std::string prompt;
  std::vector<ImagePart> images;
  std::vector<ApiTool> tools;
  std::optional<std::string> provider;
  std::optional<std::uint32_t> messages_max_tokens;
  std::map<std::string, orrery_protocol::wire::JsonValue> extra_body;
  protocol::ApiProtocol protocol = protocol::ApiProtocol::ChatCompletions;

  // The structured request of one "user" message with the prompt and the images; every other
  // field carried over.
  [[nodiscard]] StructuredCompletionRequest structured() const;
};

}  // namespace ai_provider_adapters::api::wire
