#pragma once
// The refusal record of the receipt layer: an upper-case code, one sentence and named details,
// returned by the receipt builder, the settlement of a reported model and the catalog
// resolution.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/wire/json_value.hpp"

namespace orrery_protocol::receipt {

// A refusal. `details` is a JSON object whose members stay in ascending byte order of their
// keys; it is empty when the refusal is made. Plain value; the caller owns it.
struct Refusal {
  std::string code;
  std::string message;
  wire::JsonValue details;

  // A refusal with empty details.
  [[nodiscard]] static Refusal make(std::string_view code, std::string message);

  // Sets details[key] (replacing a member of the same key) and returns the refusal.
  Refusal& with(std::string_view key, bool value) &;
  Refusal& with(std::string_view key, nlohmann::json value) &;
  Refusal& with(std::string_view key, std::string_view value) &;
  Refusal& with(std::string_view key, std::string value) &;
  Refusal& with(std::string_view key, const char* value) &;
  // The same on a temporary refusal, returning it by value.
  Refusal with(std::string_view key, bool value) &&;
  Refusal with(std::string_view key, nlohmann::json value) &&;
  Refusal with(std::string_view key, std::string_view value) &&;
  Refusal with(std::string_view key, std::string value) &&;
  Refusal with(std::string_view key, const char* value) &&;
};

}  // namespace orrery_protocol::receipt
