#include "ai_provider_adapters/api/wire/body.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/js/utf8.hpp"

namespace ai_provider_adapters::api::wire {
namespace {

using Json = nlohmann::json;
using protocol::ApiProtocol;

constexpr std::string_view kRoleSystem = "system";
constexpr std::string_view kRoleUser = "user";
constexpr std::string_view kRoleAssistant = "assistant";
constexpr std::string_view kRoleTool = "tool";
constexpr std::string_view kImageJpeg = "image/jpeg";
constexpr std::string_view kImagePng = "image/png";

std::string_view url_path(ApiProtocol protocol) {
  switch (protocol) {
    case ApiProtocol::Responses:
      return "responses";
    case ApiProtocol::Messages:
      return "messages";
    case ApiProtocol::ChatCompletions:
      break;
  }
  return "chat/completions";
}

std::unexpected<error::TransportError> body_refusal(std::string message) {
  return std::unexpected(
      error::make_transport_error(error::TransportErrorCode::Config, std::move(message)));
}

bool body_blank(std::string_view text) {
  return base::js::trim_unicode(text).empty();
}

// The compact JSON text of a call's arguments; "{}" when the value cannot be written (a text
// that is not UTF-8).
std::string arguments_text(const Json& arguments) {
  try {
    return arguments.dump();
  } catch (const Json::exception&) {
    return "{}";
  }
}

// The checks that refuse a conversation before any body is built.
std::expected<void, error::TransportError> check_conversation(
    const StructuredCompletionRequest& request, ApiProtocol protocol) {
  std::set<std::string, std::less<>> seen;
  std::set<std::string, std::less<>> pending;
  for (const auto& message : request.messages) {
    if (message.role == kRoleTool) {
      if (!message.tool_call_id || body_blank(*message.tool_call_id)) {
        return body_refusal(std::string(kToolResultMissingId));
      }
      if (pending.erase(*message.tool_call_id) == 0) {
        return body_refusal(std::string(kToolResultUnmatched));
      }
    } else if (message.role == kRoleAssistant) {
      for (const auto& call : message.tool_calls) {
        if (body_blank(call.id) || seen.contains(call.id)) {
          return body_refusal(std::string(kToolCallIdentity));
        }
        seen.insert(call.id);
        pending.insert(call.id);
      }
    }
    for (const auto& image : message.images) {
      if (image.media_type != kImageJpeg && image.media_type != kImagePng) {
        return body_refusal(fmt::format(fmt::runtime(kUnsupportedImageFormat), image.media_type));
      }
    }
  }
  if (protocol == ApiProtocol::Messages && !request.messages_max_tokens) {
    return body_refusal(std::string(kMessagesMaxTokensRequired));
  }
  if (!pending.empty()) {
    return body_refusal(std::string(kToolCallUnanswered));
  }
  return {};
}

Json tool_definitions(const std::vector<ApiTool>& tools, ApiProtocol protocol) {
  Json out = Json::array();
  for (const auto& tool : tools) {
    switch (protocol) {
      case ApiProtocol::ChatCompletions:
        out.push_back({{"type", "function"},
                       {"function",
                        {{"name", tool.name},
                         {"description", tool.description},
                         {"parameters", tool.parameters.get()}}}});
        break;
      case ApiProtocol::Responses:
        out.push_back({{"type", "function"},
                       {"name", tool.name},
                       {"description", tool.description},
                       {"parameters", tool.parameters.get()}});
        break;
      case ApiProtocol::Messages:
        out.push_back({{"name", tool.name},
                       {"description", tool.description},
                       {"input_schema", tool.parameters.get()}});
        break;
    }
  }
  return out;
}

// The content of a tool result: its text, or with images a text part and the image parts.
Json tool_result_content(const ApiMessage& message, ApiProtocol protocol) {
  return message.images.empty() ? Json(message.content) : text_content(message, protocol);
}

Json chat_messages(const std::vector<ApiMessage>& messages) {
  Json out = Json::array();
  Json pending = Json::array();
  const auto flush = [&out, &pending] {
    if (!pending.empty()) {
      out.push_back({{"role", kRoleUser}, {"content", std::move(pending)}});
      pending = Json::array();
    }
  };
  for (const auto& message : messages) {
    const bool tool = message.role == kRoleTool;
    if (!tool) {
      flush();
    }
    Json entry{{"role", message.role}};
    if (tool) {
      entry["content"] = message.content;
      if (!message.images.empty()) {
        pending.push_back({{"type", "text"},
                           {"text", std::string(kToolImagesPrefix) +
                                        message.tool_call_id.value_or(std::string())}});
        for (const auto& image : message.images) {
          pending.push_back(image_content(image, ApiProtocol::ChatCompletions));
        }
      }
    } else {
      entry["content"] = text_content(message, ApiProtocol::ChatCompletions);
    }
    if (message.reasoning_content) {
      entry["reasoning_content"] = *message.reasoning_content;
    }
    if (message.name) {
      entry["name"] = *message.name;
    }
    if (message.tool_call_id) {
      entry["tool_call_id"] = *message.tool_call_id;
    }
    if (!message.tool_calls.empty()) {
      Json calls = Json::array();
      for (const auto& call : message.tool_calls) {
        Json item{
            {"id", call.id},
            {"type", "function"},
            {"function", {{"name", call.name}, {"arguments", arguments_text(*call.arguments)}}}};
        if (call.extra_content) {
          item["extra_content"] = call.extra_content->get();
        }
        calls.push_back(std::move(item));
      }
      entry["tool_calls"] = std::move(calls);
    }
    out.push_back(std::move(entry));
  }
  flush();
  return out;
}

Json responses_input(const std::vector<ApiMessage>& messages) {
  Json out = Json::array();
  for (const auto& message : messages) {
    if (message.role == kRoleTool) {
      out.push_back({{"type", "function_call_output"},
                     {"call_id", message.tool_call_id.value_or(std::string())},
                     {"output", tool_result_content(message, ApiProtocol::Responses)}});
    } else if (message.role == kRoleAssistant && !message.tool_calls.empty()) {
      if (!message.content.empty()) {
        out.push_back({{"role", kRoleAssistant}, {"content", message.content}});
      }
      for (const auto& call : message.tool_calls) {
        out.push_back({{"type", "function_call"},
                       {"call_id", call.id},
                       {"name", call.name},
                       {"arguments", arguments_text(*call.arguments)}});
      }
    } else {
      Json item{{"role", message.role}, {"content", text_content(message, ApiProtocol::Responses)}};
      if (message.name) {
        item["name"] = *message.name;
      }
      out.push_back(std::move(item));
    }
  }
  return out;
}

// The "messages" list and the "system" blocks of a Messages body.
std::pair<Json, Json> messages_conversation(const std::vector<ApiMessage>& messages) {
  Json out = Json::array();
  Json system = Json::array();
  for (const auto& message : messages) {
    if (message.role == kRoleSystem) {
      system.push_back({{"type", "text"}, {"text", message.content}});
    } else if (message.role == kRoleTool) {
      out.push_back(
          {{"role", kRoleUser},
           {"content",
            Json::array({{{"type", "tool_result"},
                          {"tool_use_id", message.tool_call_id.value_or(std::string())},
                          {"content", tool_result_content(message, ApiProtocol::Messages)}}})}});
    } else if (message.role == kRoleAssistant && !message.tool_calls.empty()) {
      Json content = Json::array();
      if (!message.content.empty()) {
        content.push_back({{"type", "text"}, {"text", message.content}});
      }
      for (const auto& call : message.tool_calls) {
        content.push_back({{"type", "tool_use"},
                           {"id", call.id},
                           {"name", call.name},
                           {"input", call.arguments.get()}});
      }
      out.push_back({{"role", kRoleAssistant}, {"content", std::move(content)}});
    } else {
      out.push_back(
          {{"role", message.role}, {"content", text_content(message, ApiProtocol::Messages)}});
    }
  }
  return {std::move(out), std::move(system)};
}

bool is_formal_key(std::string_view key) {
  return key == "model" || key == "input" || key == "tools" || key == "stream" || key == "system" ||
         key == "messages";
}

}  // namespace

std::string protocol_url(std::string_view endpoint, ApiProtocol protocol) {
  std::string_view base = base::js::trim_unicode(endpoint);
  while (base.ends_with('/')) {
    base.remove_suffix(1);
  }
  const std::string suffix = "/" + std::string(url_path(protocol));
  if (base.ends_with(suffix)) {
    return std::string(base);
  }
  return std::string(base) + suffix;
}

Json image_content(const ImagePart& image, ApiProtocol protocol) {
  const std::string data = base::base64::encode(image.data);
  switch (protocol) {
    case ApiProtocol::Responses:
      return {{"type", "input_image"},
              {"image_url", "data:" + image.media_type + ";base64," + data}};
    case ApiProtocol::Messages:
      return {{"type", "image"},
              {"source", {{"type", "base64"}, {"media_type", image.media_type}, {"data", data}}}};
    case ApiProtocol::ChatCompletions:
      break;
  }
  return {{"type", "image_url"},
          {"image_url", {{"url", "data:" + image.media_type + ";base64," + data}}}};
}

Json text_content(const ApiMessage& message, ApiProtocol protocol) {
  if (message.images.empty()) {
    return message.content;
  }
  Json parts = Json::array();
  parts.push_back({{"type", protocol == ApiProtocol::Responses ? "input_text" : "text"},
                   {"text", message.content}});
  for (const auto& image : message.images) {
    parts.push_back(image_content(image, protocol));
  }
  return parts;
}

bool same_json(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    return a.is_number_float() == b.is_number_float() && a == b;
  }
  if (a.type() != b.type()) {
    return false;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) {
        return false;
      }
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) {
      return false;
    }
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) {
        return false;
      }
    }
    return true;
  }
  return a == b;
}

std::expected<Json, error::TransportError> structured_base_body(
    const StructuredCompletionRequest& request, ApiProtocol protocol) {
  if (auto checked = check_conversation(request, protocol); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  Json body{{"model", request.model}, {"stream", true}};
  const bool tools = !request.tools.empty();
  switch (protocol) {
    case ApiProtocol::ChatCompletions:
      body["messages"] = chat_messages(request.messages);
      if (tools) {
        body["tools"] = tool_definitions(request.tools, protocol);
        body["tool_choice"] = "auto";
      }
      break;
    case ApiProtocol::Responses:
      body["input"] = responses_input(request.messages);
      if (tools) {
        body["tools"] = tool_definitions(request.tools, protocol);
        body["tool_choice"] = "auto";
      }
      if (request.provider == "openai") {
        body["store"] = false;
      }
      break;
    case ApiProtocol::Messages: {
      auto [messages, system] = messages_conversation(request.messages);
      body["max_tokens"] = request.messages_max_tokens.value_or(0);
      body["messages"] = std::move(messages);
      if (!system.empty()) {
        body["system"] = std::move(system);
      }
      if (tools) {
        body["tools"] = tool_definitions(request.tools, protocol);
      }
      break;
    }
  }
  return body;
}

std::expected<Json, error::TransportError> structured_body(
    const StructuredCompletionRequest& request) {
  auto built = structured_base_body(request, request.protocol);
  if (!built) {
    return std::unexpected(std::move(built.error()));
  }
  Json body = std::move(*built);
  if (!body.is_object()) {
    return body_refusal(std::string(kBodyNotObject));
  }
  const auto tools = body.find("tools");
  const bool has_tools = tools != body.end() && tools->is_array() && !tools->empty();
  for (const auto& [key, boxed] : request.extra_body) {
    const Json& value = boxed.get();
    const auto present = body.find(key);
    const bool has = present != body.end();
    if (is_formal_key(key)) {
      if (!has) {
        return body_refusal(fmt::format(fmt::runtime(kExtraInexpressibleFormat), key));
      }
      if (!same_json(*present, value)) {
        return body_refusal(fmt::format(fmt::runtime(kExtraConflictsFormat), key));
      }
    } else if (key == "store" || key == "max_tokens") {
      if (!has) {
        body[key] = value;
      } else if (!same_json(*present, value)) {
        return body_refusal(
            std::string(key == "store" ? kExtraStoreConflict : kExtraMaxTokensConflict));
      }
    } else if (key == "tool_choice") {
      if (!has_tools) {
        return body_refusal(std::string(kExtraToolChoiceWithoutTools));
      }
      body[key] = value;
    } else {
      body[key] = value;
    }
  }
  return body;
}

}  // namespace ai_provider_adapters::api::wire
