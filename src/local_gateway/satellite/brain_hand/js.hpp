#pragma once
// The pairing module's JavaScript conversions that the value model does not already give, and
// the three failure values every pairing, sealing and lease-store operation returns: `JsError`
// (an error as the JavaScript service would throw it), `PairFail` and `SealError`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace local_gateway::satellite::brain_hand::js {

inline constexpr std::string_view kErrorName = "Error";
inline constexpr std::string_view kTypeErrorName = "TypeError";
inline constexpr std::string_view kFetchFailed = "fetch failed";
inline constexpr std::string_view kUndefinedText = "undefined";

// An error as the JavaScript service throws it: class name, message and optional Node-style
// code. Plain data.
struct JsError {
  std::string name;
  std::string message;
  std::optional<std::string> code;

  // A TypeError with `message` and no code.
  [[nodiscard]] static JsError type_error(std::string message);
  // The TypeError a failed network request throws ("fetch failed").
  [[nodiscard]] static JsError fetch_failed();
  // An Error with `message` and `code` (JavaScript `new Error(message)` plus `err.code`).
  [[nodiscard]] static JsError error(std::string message,
                                     std::optional<std::string> code = std::nullopt);

  // `err.code || fallback`: the code when present and not empty, else `fallback`.
  [[nodiscard]] std::string code_or(std::string_view fallback) const;
  // Log form naming the three fields: JsError { name: "...", message: "...", code: ... }.
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const JsError&, const JsError&) = default;
};

// The failure of a pairing or store operation: a JavaScript error (`Js`), or a case whose
// upstream outcome this system does not reproduce (`Unsupported`, with the reason).
struct PairFail {
  enum class Kind : std::uint8_t { Js, Unsupported };

  Kind kind = Kind::Js;
  JsError js;               // Js only
  std::string unsupported;  // Unsupported only

  // A Js failure carrying `error`.
  [[nodiscard]] static PairFail of(JsError error);
  // An Unsupported failure with `reason`.
  [[nodiscard]] static PairFail unsupported_case(std::string reason);

  // The Js message or the Unsupported reason.
  [[nodiscard]] const std::string& text() const;
  // Log form: Js(JsError { ... }) or Unsupported("...").
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const PairFail&, const PairFail&) = default;
};

// The failure of a sealing operation: the message the sealing code throws (`Thrown`), or a case
// it refuses (`Unsupported`).
struct SealError {
  enum class Kind : std::uint8_t { Thrown, Unsupported };

  Kind kind = Kind::Thrown;
  std::string text;

  // A Thrown failure with the thrown message `text`.
  [[nodiscard]] static SealError thrown(std::string text);
  // An Unsupported failure with `text`.
  [[nodiscard]] static SealError unsupported_case(std::string text);

  // Log form: Thrown("...") or Unsupported("...").
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const SealError&, const SealError&) = default;
};

// JavaScript String(value): "undefined" when absent, else the value model's conversion. The
// pointer form reads a property lookup's result (null: absent).
[[nodiscard]] std::string js_string_of(const std::optional<base::js::JsValue>& value);
[[nodiscard]] std::string js_string_of(const base::js::JsValue* value);

// `value ? String(value) : ""`: the string form of a truthy value, else the empty text.
[[nodiscard]] std::string string_or_empty(const std::optional<base::js::JsValue>& value);
[[nodiscard]] std::string string_or_empty(const base::js::JsValue* value);

// The value under `key` of an object as an optional copy (absent for a missing key or a value
// that is not an object): a property read that keeps undefined apart from null.
[[nodiscard]] std::optional<base::js::JsValue> prop_of(const base::js::JsValue& value,
                                                       std::string_view key);

}  // namespace local_gateway::satellite::brain_hand::js
