#include "ai_provider_adapters/api/wire/request.hpp"

#include <nlohmann/json.hpp>

namespace ai_provider_adapters::api::wire {

nlohmann::json ApiToolCall::to_json() const {
  nlohmann::json out{{"id", id}, {"name", name}, {"arguments", arguments.get()}};
  if (extra_content) {
    out["extra_content"] = extra_content->get();
  }
  return out;
}

std::optional<ApiToolCall> ApiToolCall::from_json(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto id = value.find("id");
  const auto name = value.find("name");
  const auto arguments = value.find("arguments");
  if (id == value.end() || !id->is_string() || name == value.end() || !name->is_string() ||
      arguments == value.end()) {
    return std::nullopt;
  }
  ApiToolCall out;
  out.id = id->get<std::string>();
  out.name = name->get<std::string>();
  out.arguments = *arguments;
  if (const auto extra = value.find("extra_content"); extra != value.end()) {
    out.extra_content = *extra;
  }
  return out;
}

StructuredCompletionRequest CompletionRequest::structured() const {
  StructuredCompletionRequest out;
  out.endpoint = endpoint;
  out.model = model;
  out.api_key = api_key;
  ApiMessage message;
  message.role = "user";
  message.content = prompt;
  message.images = images;
  out.messages.push_back(std::move(message));
  out.tools = tools;
  out.provider = provider;
  out.messages_max_tokens = messages_max_tokens;
  out.extra_body = extra_body;
  out.protocol = protocol;
  return out;
}

}  // namespace ai_provider_adapters::api::wire
