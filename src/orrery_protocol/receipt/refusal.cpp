#include "orrery_protocol/receipt/refusal.hpp"

#include <nlohmann/json.hpp>

namespace orrery_protocol::receipt {

Refusal Refusal::make(std::string_view code, std::string message) {
  return Refusal{std::string(code), std::move(message), wire::JsonValue(nlohmann::json::object())};
}

Refusal& Refusal::with(std::string_view key, nlohmann::json value) & {
  if (!details->is_object()) {
    *details = nlohmann::json::object();
  }
  (*details)[std::string(key)] = std::move(value);
  return *this;
}

Refusal& Refusal::with(std::string_view key, bool value) & {
  return with(key, nlohmann::json(value));
}
Refusal& Refusal::with(std::string_view key, std::string_view value) & {
  return with(key, nlohmann::json(value));
}
Refusal& Refusal::with(std::string_view key, std::string value) & {
  return with(key, nlohmann::json(std::move(value)));
}
Refusal& Refusal::with(std::string_view key, const char* value) & {
  return with(key, nlohmann::json(value));
}
Refusal Refusal::with(std::string_view key, bool value) && {
  return std::move(with(key, value));
}
Refusal Refusal::with(std::string_view key, nlohmann::json value) && {
  return std::move(with(key, std::move(value)));
}
Refusal Refusal::with(std::string_view key, std::string_view value) && {
  return std::move(with(key, value));
}
Refusal Refusal::with(std::string_view key, std::string value) && {
  return std::move(with(key, std::move(value)));
}
Refusal Refusal::with(std::string_view key, const char* value) && {
  return std::move(with(key, value));
}

}  // namespace orrery_protocol::receipt
