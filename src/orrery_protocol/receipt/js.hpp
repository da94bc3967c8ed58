#pragma once
// JavaScript semantics over JSON values and texts for everything the device builds that the
// Cloud compares, digests or shows: truthiness, `a || b`, property access, String(value),
// trim, Number to text, UTF-16 units, and the reserved characters U+10F800..U+10FFFF that stand
// for lone UTF-16 surrogates in native UTF-8 text. Pure functions.
//
// An optional JSON value is a `const nlohmann::json*`; null plays JavaScript's undefined.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orrery_protocol::receipt::js {

// First reserved character: U+10F800 + k stands for the lone code unit 0xD800 + k.
inline constexpr char32_t kReservedFirst = 0x10F800;

// JavaScript Number::toString (radix 10).
[[nodiscard]] std::string js_number_to_string(double x);

// The text as JSON.stringify quotes it; a reserved character is written as the \\u escape of
// the surrogate it stands for.
[[nodiscard]] std::string json_quote(std::string_view text);
// Appends json_quote(text) to `out`.
void append_json_quote(std::string& out, std::string_view text);
// Rewrites every reserved character in `out` from byte `from` on as the \\u escape of the
// surrogate it stands for (for JSON text written by the shared writer).
void escape_reserved_characters(std::string& out, std::size_t from);

// JavaScript String(value); absent gives "undefined".
[[nodiscard]] std::string js_string(const nlohmann::json* value);

// String.prototype.trim; a view into `text`.
[[nodiscard]] std::string_view js_trim(std::string_view text);

// JavaScript truthiness; absent is falsy.
[[nodiscard]] bool truthy(const nlohmann::json* value);

// The trimmed string when the value is a string whose trimmed form is not empty.
[[nodiscard]] std::optional<std::string> trimmed_str(const nlohmann::json* value);

// String(value || ""), trimmed.
[[nodiscard]] std::string trimmed_string_or_empty(const nlohmann::json* value);

// JavaScript `a || b` (named so because `or` is a C++ keyword).
[[nodiscard]] const nlohmann::json* js_or(const nlohmann::json* a, const nlohmann::json* b);

// The member `key` of an object value; absent otherwise.
[[nodiscard]] const nlohmann::json* get(const nlohmann::json* value, std::string_view key);

// The value from which a packet's scope-level options are read: absent stays absent; a
// non-object gives itself when truthy; an object gives its truthy `executionOptions`, else its
// truthy `scope`, else itself.
[[nodiscard]] const nlohmann::json* packet_scope(const nlohmann::json* packet);

// The text's UTF-16 code units, reserved characters mapped back to lone surrogates.
[[nodiscard]] std::u16string js_units(std::string_view text);

// The text the units form, lone surrogates as reserved characters; nothing when a surrogate
// pair decodes into the reserved range.
[[nodiscard]] std::optional<std::string> js_text(std::u16string_view units);

// JavaScript slice(0, n): a pair cut in half leaves its high half as a reserved character.
[[nodiscard]] std::string js_prefix(std::string_view text, std::size_t n);

// The longest run of whole leading characters whose UTF-16 length does not exceed `limit`.
[[nodiscard]] std::string_view utf16_prefix(std::string_view text, std::size_t limit);

// True when the text holds any character from U+10F800 up.
[[nodiscard]] bool reserved_for_lone_surrogate(std::string_view text);

}  // namespace orrery_protocol::receipt::js
