#pragma once
// The first-run family's answer functions and request helpers that the Enable route shares: the
// JS-order JSON answer, the message and refusal answers, the answer of a coded Enable failure,
// the request-body parser and the test for a local runtime's bearer.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/js/value.hpp"
#include "http_server/response.hpp"

namespace local_gateway::first_run::routes {

inline constexpr std::string_view kEnableFailed = "ENABLE_FAILED";
inline constexpr std::string_view kThrownStatus = "a thrown status ";

// A JavaScript error thrown by a first-run step: its message and its `code` and `status`
// members as thrown (undefined reads as null).
struct Thrown {
  std::string message;
  base::js::JsValue code;
  base::js::JsValue status;
};
// A step whose exact upstream outcome cannot be given.
struct CannotReproduce {
  std::string reason;
};
// The failure of a first-run step.
using Fail = std::variant<Thrown, CannotReproduce>;

// `status` with content-type application/json and the value's JSON.stringify text.
[[nodiscard]] http_server::Response json(unsigned status, const base::js::JsValue& value);
// json(status, {error: text, servedBy: "local-gateway"}).
[[nodiscard]] http_server::Response message(unsigned status, std::string_view text);
// The object with servedBy set to "local-gateway" (appended, or replaced in place).
[[nodiscard]] base::js::JsObject served(base::js::JsObject object);
// message(502, the unsupported sentence followed by `reason`).
[[nodiscard]] http_server::Response cannot_reproduce(std::string_view reason);
// The answer of a failed Enable: a cannot-reproduce refusal, or the thrown error's status (400
// when absent, null, 0 or NaN; an integer 100..999 as it is; anything else cannot be
// reproduced) with {error, code (the thrown code when truthy, else "ENABLE_FAILED"), servedBy}.
[[nodiscard]] http_server::Response enable_failure(const Fail& fail);
// A request body as JSON: empty is {}; a syntax error is a Thrown with V8's message; a value the
// model cannot hold cannot be reproduced.
[[nodiscard]] std::variant<base::js::JsValue, Fail> parse_body(std::string_view body);
// Whether an Authorization value is "bearer " (any case) followed by a non-blank credential.
[[nodiscard]] bool enable_runtime_bearer(std::optional<std::string_view> authorization);

}  // namespace local_gateway::first_run::routes
