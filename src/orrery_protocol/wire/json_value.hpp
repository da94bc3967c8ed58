#pragma once
// A JSON value held inside a record whose header must not pull in the JSON library: a
// value-semantic box around one nlohmann::json (deep copies, cheap moves).

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace orrery_protocol::wire {

// Owns one JSON value; a default-constructed box holds JSON null. Copies are deep. A moved-from
// box holds null again on its next access. Not internally locked: confine to one thread at a
// time like any value.
class JsonValue {
public:
  JsonValue();
  // Takes a copy of the value (implicit so records can be filled from nlohmann::json directly).
  JsonValue(const nlohmann::json& value);  // NOLINT(google-explicit-constructor)
  // Takes over the value.
  JsonValue(nlohmann::json&& value);  // NOLINT(google-explicit-constructor)
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // The held value; never null-dereferences (an emptied box is refilled with JSON null).
  [[nodiscard]] nlohmann::json& get();
  [[nodiscard]] const nlohmann::json& get() const;
  nlohmann::json& operator*() { return get(); }
  const nlohmann::json& operator*() const { return get(); }
  nlohmann::json* operator->() { return &get(); }
  const nlohmann::json* operator->() const { return &get(); }

  // Structural JSON equality of the held values.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
  mutable std::unique_ptr<nlohmann::json> value_;
};

}  // namespace orrery_protocol::wire
