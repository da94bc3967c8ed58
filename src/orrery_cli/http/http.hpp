#pragma once
// The native command line's JSON client for Cloud calls: one blocking request over the
// program's HTTP client, the answer read as a JavaScript-model value, failures as `HttpError`.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/js/value.hpp"

namespace orrery_cli::http {

// Per-request time limit of the JSON calls.
inline constexpr std::chrono::milliseconds kJsonTimeout{300000};
// Longest answer text kept in a message, in UTF-16 units.
inline constexpr std::size_t kMessageUnits = 240;
// Longest answer code kept in a message, in UTF-16 units.
inline constexpr std::size_t kCodeUnits = 80;
// Prefix of a transport failure's message.
inline constexpr std::string_view kFetchFailed = "fetch failed";

// What kind of failure an `HttpError` is.
enum class HttpErrorKind {
  Status,     // the server answered with a status outside 200 to 299
  Transport,  // no answer: connection, time-out or other transport failure
  Parse,      // a 2xx answer whose body is not JSON
};

// A failed JSON call. Plain value.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transport;
  std::optional<long> status;            // set for Status
  std::string message;                   // the display text callers quote
  std::string body;                      // the answer's body text (Status only)
  std::optional<double> retry_after_ms;  // the answer's Retry-After, when it gave one

  // The display text.
  [[nodiscard]] const std::string& display() const { return message; }
};

// GET `url` with "Authorization: Bearer <bearer>" when a bearer is given; the 2xx answer's
// JSON, else an `HttpError` whose message is "GET <path> → <status>" followed by " <code>" and
// ": <error or message>" when the answer carries them. Blocks up to kJsonTimeout.
[[nodiscard]] std::expected<base::js::JsValue, HttpError> get_json(
    std::string_view url, const std::optional<std::string>& bearer);

// POST `body` as JSON to `url`, otherwise as `get_json` ("POST <path> → <status>").
[[nodiscard]] std::expected<base::js::JsValue, HttpError> post_json(
    std::string_view url, const base::js::JsValue& body, const std::optional<std::string>& bearer);

// `post_json` with extra request headers (name, value).
[[nodiscard]] std::expected<base::js::JsValue, HttpError> post_json_with_headers(
    std::string_view url,
    const base::js::JsValue& body,
    const std::optional<std::string>& bearer,
    const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace orrery_cli::http
