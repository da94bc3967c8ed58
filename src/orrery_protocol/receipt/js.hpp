#pragma once
// JavaScript semantics over generic JSON values for everything the device builds that the Cloud
// compares, digests or shows: truthiness, `a || b`, property access, String(value), trim and
// Number to text. Texts carry lone surrogates as base::js does (`base::js::kReservedFirst`).
// Pure functions.
//
// An optional JSON value is a `const nlohmann::json*`; null plays JavaScript's undefined.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orrery_protocol::receipt::js {

// JavaScript Number::toString (radix 10).
[[nodiscard]] std::string js_number_to_string(double x);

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

}  // namespace orrery_protocol::receipt::js
