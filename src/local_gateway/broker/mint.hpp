#pragma once
// The small pieces the session broker's Cloud calls are built from: the fetch preflight that
// refuses a target exactly where fetch() would, the transport failure words, the mint failure
// value with its answer body, and the reading of a Cloud answer body as JSON with {} as the
// fallback.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/js/value.hpp"
#include "base/url.hpp"
#include "http_client/client.hpp"

namespace local_gateway::broker::mint {

inline constexpr std::string_view kFailedToParseUrl = "Failed to parse URL from ";
inline constexpr std::string_view kUrlWithCredentials =
    "Request cannot be constructed from a URL that includes credentials: ";
inline constexpr std::string_view kFetchFailed = "fetch failed";
inline constexpr std::string_view kTimeoutAbort = "The operation was aborted due to timeout";
inline constexpr std::string_view kDataCloudUrl = "a data: Cloud URL";

// A target fetch() would send to.
struct PreflightAccepted {
  base::url::ParsedUrl url;
};
// A target fetch() would refuse, with the message it would throw.
struct PreflightRefused {
  std::string message;
};
// A target the native broker does not fetch, with a short description of the case.
struct PreflightUnsupported {
  std::string description;
};
using Preflight = std::variant<PreflightAccepted, PreflightRefused, PreflightUnsupported>;

// Judges `url` before any Cloud call: parse failure and user information refused with their
// messages (quoting `url` as given); `data:` unsupported; schemes other than http and https, and
// the fetch standard's blocked ports, refused with "fetch failed". Pure.
[[nodiscard]] Preflight fetch_preflight(std::string_view url);

// True for the ports fetch() refuses to connect to. Pure.
[[nodiscard]] bool is_blocked_port(std::uint16_t port);

// The words fetch() fails with for a transport error: the time-out's abort text for a request
// that ran out of time, "fetch failed" for anything else. Pure.
[[nodiscard]] std::string_view fetch_error_message(const http_client::HttpError& error);

// The failure of a mint: the status to answer with and the message. Plain value.
struct MintFailure {
  MintFailure(std::uint16_t status, std::string_view message) : status(status), message(message) {}

  std::uint16_t status;
  std::string message;
};

// The compact JSON text of {"error": message, "servedBy": "local-gateway"}. Pure.
[[nodiscard]] std::string error_body(std::string_view message);

// A Cloud answer body read as JSON: absent bytes, a syntax error and an empty body give {};
// a leading UTF-8 byte order mark is dropped and invalid UTF-8 reads as U+FFFD. Any JSON kind;
// the error is the reason when the value model cannot hold the value exactly. Pure.
[[nodiscard]] std::expected<base::js::JsValue, std::string> response_json_or_empty(
    const std::optional<std::string>& bytes);

}  // namespace local_gateway::broker::mint
