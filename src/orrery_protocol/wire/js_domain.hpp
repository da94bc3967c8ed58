#pragma once
// Values as a JavaScript peer holds them. A JavaScript hop keeps every number as the nearest
// double and writes integral ones without a fraction, so a value that crosses one is signed and
// checked in that domain: then the wire form and the JavaScript channel form are written from
// the same value, and a signature over either verifies at both ends. Pure; any thread.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/js/value.hpp"

namespace orrery_protocol::wire {

// `value` with every number replaced as JavaScript would hold it: the nearest double, written as
// an integer when it is integral and below 2^63 in magnitude (negative zero becomes 0), else as a
// float. Everything else is copied.
[[nodiscard]] nlohmann::json to_js_numbers(const nlohmann::json& value);

// A value-model value as a generic document under the same number rule. Lone surrogates become
// U+FFFD; members holding undefined are left out and undefined elements become null, as
// JSON.stringify writes them.
[[nodiscard]] nlohmann::json from_js_value(const base::js::JsValue& value);

// True when `given` is the HMAC, under `secret` (at least 32 bytes), of the JavaScript channel
// form of `envelope` without its top-level "sig". Compared in constant time.
[[nodiscard]] bool channel_signature_matches(const nlohmann::json& envelope,
                                             std::string_view secret,
                                             std::string_view given);

}  // namespace orrery_protocol::wire
