#pragma once
// The redactor's own small JSON codec: a strict reader that can carry lone UTF-16 surrogate
// escapes as sentinel characters, and a compact writer that writes what JavaScript's
// JSON.stringify writes for the same value. Plain data, no shared state.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace diagnostic_redact::json {

class Json;
struct Member;

// Lone surrogate unit u travels as the private-use character kSentinelBase + (u - 0xD800).
inline constexpr char32_t kSentinelBase = 0xF0000;
// Last sentinel character (the one for unit 0xDFFF).
inline constexpr char32_t kSentinelLast = 0xF07FF;
// Deepest nesting the reader accepts (the top value is depth 0).
inline constexpr std::size_t kMaxDepth = 512;

// Elements in order.
using Array = std::vector<Json>;
// Pairs in insertion order, keys unique.
using Object = std::vector<Member>;

// One JSON value: null, boolean, number, string, array or object.
class Json {
public:
  // The kinds, null first.
  using Variant = std::variant<std::nullptr_t, bool, double, std::string, Array, Object>;

  // Null.
  Json() = default;
  // Wraps one alternative.
  template <typename T>
  requires(!std::same_as<std::remove_cvref_t<T>, Json> && std::constructible_from<Variant, T&&>)
      Json(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  // An object's pairs in JavaScript property order: array-index keys ascending, then the other
  // keys in insertion order. Empty for every other kind. Valid until the value changes.
  [[nodiscard]] std::vector<const Member*> entries() const;

  // Appends the compact JSON text of the value to `out`. With `sentinels` clear, characters of
  // U+F0000..U+F07FF are ordinary characters and written as themselves.
  void write(std::string& out, bool sentinels = true) const;

  // Structural equality (numbers as IEEE floats).
  bool operator==(const Json& other) const = default;

  // The value itself.
  Variant value;
};

// One object pair.
struct Member {
  std::string key;
  Json value;

  // Same key and equal value.
  bool operator==(const Member& other) const = default;
};

// Replaces the value of `key` in place when present, else appends the pair.
void set_property(Object& object, std::string key, Json value);

// Appends `text` as a JSON string literal (sentinels written back as \u escapes, a high and a
// low sentinel in a row as the one character they pair into; with `sentinels` clear, characters
// of that range are written as themselves).
void json_quote(std::string& out, std::string_view text, bool sentinels = true);

// Strict JSON reader over UTF-8 text; one instance per read.
struct Parser {
  std::string_view text;
  std::size_t position = 0;
  bool lone_surrogates = false;

  // Reads one value at the position (no whitespace skipped before it) at nesting `depth`;
  // nothing on any syntax error, nesting deeper than kMaxDepth or a refused lone surrogate.
  [[nodiscard]] std::optional<Json> value(std::size_t depth);
  // Reads the string whose opening quote is at the position.
  [[nodiscard]] std::optional<std::string> string();
  // Reads exactly four hexadecimal digits; the position stays put on failure.
  [[nodiscard]] std::optional<std::uint16_t> hex4();
};

}  // namespace diagnostic_redact::json
