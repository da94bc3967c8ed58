#include "ai_provider_adapters/api/error.hpp"

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace ai_provider_adapters::api::error {
namespace {

using Json = nlohmann::json;

// The member `key` of an object when it is a string.
std::optional<std::string> string_member(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

bool UsageRecord::empty() const {
  return !input_tokens && !output_tokens && !total_tokens && !cached_input_tokens &&
         !cache_creation_input_tokens && !reasoning_tokens && !total_cost && !cost_in_usd_ticks;
}

void TransportError::redact(std::string_view api_key) {
  message = redact_text(message, api_key);
}

std::string redact_text(std::string_view text, std::string_view api_key) {
  if (api_key.empty()) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (auto at = text.find(api_key); at != std::string_view::npos; at = text.find(api_key, from)) {
    out.append(text.substr(from, at - from));
    out.append(kKeyMask);
    from = at + api_key.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string provider_error_text(const Json& value) {
  std::optional<std::string> message;
  std::optional<std::string> code;
  const Json* error = value.is_object() && value.contains("error") ? &value["error"] : nullptr;
  if (error != nullptr && error->is_string()) {
    message = error->get<std::string>();
  } else if (error != nullptr && error->is_object()) {
    message = string_member(*error, "message");
    // The code counts only as a text; a "code" of another type hides "type" all the same.
    code = error->contains("code") ? string_member(*error, "code") : string_member(*error, "type");
  } else {
    message = string_member(value, "message");
    code = string_member(value, "code");
  }
  std::string text;
  if (code) {
    text = *code;
    if (message && !message->empty() && *message != *code) {
      text += ": " + *message;
    }
  } else {
    text = message.value_or("");
  }
  const std::string_view trimmed = base::js::trim_unicode(text);
  if (trimmed.empty()) {
    return std::string(kProviderErrorFallback);
  }
  return std::string(base::first_code_points(trimmed, kProviderTextLimit));
}

}  // namespace ai_provider_adapters::api::error
