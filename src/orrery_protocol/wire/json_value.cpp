#include "orrery_protocol/wire/json_value.hpp"

#include <nlohmann/json.hpp>

namespace orrery_protocol::wire {

JsonValue::JsonValue() : value_(std::make_unique<nlohmann::json>()) {}
JsonValue::JsonValue(const nlohmann::json& value)
    : value_(std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other)
    : value_(std::make_unique<nlohmann::json>(other.get())) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    value_ = std::make_unique<nlohmann::json>(other.get());
  }
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

nlohmann::json& JsonValue::get() {
  if (!value_) {
    value_ = std::make_unique<nlohmann::json>();
  }
  return *value_;
}

const nlohmann::json& JsonValue::get() const {
  if (!value_) {
    value_ = std::make_unique<nlohmann::json>();
  }
  return *value_;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  return a.get() == b.get();
}

}  // namespace orrery_protocol::wire
