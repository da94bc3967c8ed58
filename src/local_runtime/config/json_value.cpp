#include "local_runtime/config/json_value.hpp"

#include <nlohmann/json.hpp>

namespace local_runtime::config {

JsonValue::JsonValue() : value_(std::make_unique<nlohmann::json>()) {}
JsonValue::JsonValue(const nlohmann::json& value)
    : value_(std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other)
    : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
JsonValue::JsonValue(JsonValue&& other) noexcept
    : value_(std::exchange(other.value_, std::make_unique<nlohmann::json>())) {}
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    *value_ = *other.value_;
  }
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  std::swap(value_, other.value_);
  return *this;
}
JsonValue::~JsonValue() = default;

bool operator==(const JsonValue& a, const JsonValue& b) {
  return *a.value_ == *b.value_;
}

}  // namespace local_runtime::config
