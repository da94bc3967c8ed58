#pragma once
// The answer shapes and body readers of the Dezi access admission routes: error answers ending
// in servedBy, the unsupported refusal, the JS-order JSON answer, and the JavaScript readings of
// request members (String() of a truthy value, Number()).

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/js/value.hpp"
#include "http_server/response.hpp"

namespace local_gateway::hand_admit {

// Largest decision or revoke body read; one byte more is refused.
inline constexpr std::size_t kBodyLimit = 4096;

inline constexpr std::string_view kBodyTooLarge = "body too large";
inline constexpr std::string_view kInvalidJsonBody = "invalid JSON body";

// `status` with content-type application/json and the object's JS-order JSON text.
[[nodiscard]] http_server::Response respond(unsigned status, const base::js::JsObject& object);
// The pairs in order, then servedBy "local-gateway".
[[nodiscard]] base::js::JsObject obj_with_served_by(
    std::vector<std::pair<std::string, base::js::JsValue>> fields);
// {error: message, servedBy} with `status`.
[[nodiscard]] http_server::Response error_answer(unsigned status, std::string_view message);
// 502 with the unsupported sentence and `reason`.
[[nodiscard]] http_server::Response unsupported(std::string_view reason);

// Lossy UTF-8, trimmed of JavaScript white space.
[[nodiscard]] std::string trimmed_text(std::string_view body);

// Why a body was not parsed.
struct InvalidJson {};
struct UnsupportedJson {
  std::string reason;
};
// JSON.parse of a trimmed, non-empty text.
[[nodiscard]] std::variant<base::js::JsValue, InvalidJson, UnsupportedJson> parse_body(
    std::string_view text);

// String(value) when the value is truthy, else "" (also for a missing member).
[[nodiscard]] std::string string_or_empty(const base::js::JsValue* value);
// Number(value): missing NaN, null and false 0, true 1, a string by JavaScript's rules, an array
// through its string form, an object NaN.
[[nodiscard]] double js_number(const base::js::JsValue* value);

}  // namespace local_gateway::hand_admit
