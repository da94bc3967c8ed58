#pragma once
// A JSON value held by pointer so that configuration headers need only the JSON forward
// declarations; copies are deep and equality is JSON equality.

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace local_runtime::config {

// One JSON value (never absent; a default-made value is null). Objects keep their keys in byte
// order. Confined to its owner like a plain value.
class JsonValue {
public:
  // A null value.
  JsonValue();
  // Takes a copy of `value`.
  explicit JsonValue(const nlohmann::json& value);
  // Takes `value` over.
  explicit JsonValue(nlohmann::json&& value);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // The value.
  [[nodiscard]] const nlohmann::json& get() const { return *value_; }
  // The value, for changing it in place.
  [[nodiscard]] nlohmann::json& get_mut() { return *value_; }
  friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
  std::unique_ptr<nlohmann::json> value_;  // never null
};

}  // namespace local_runtime::config
