#pragma once
// The answers of the local service's /v1 API: the success and error envelopes, the mapping of
// runtime errors to statuses, and the plain-text refusals of the request readers.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/error.hpp"

namespace orrery_client::http {

inline constexpr std::string_view kContentTypeJson = "application/json";
inline constexpr std::string_view kContentTypeText = "text/plain; charset=utf-8";

// One HTTP answer before it is written: status, content type (empty: no body) and body bytes.
struct Answer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
};

// Status 200 and {"ok":true,"result":value}. Never fails.
[[nodiscard]] Answer ok(const nlohmann::json& value);
// The given status and {"error":{"code":..,"message":..},"ok":false}. Never fails.
[[nodiscard]] Answer error_status(unsigned status, std::string_view code, std::string_view message);
// A runtime error answered by its kind's status and code with its message (never its detail).
[[nodiscard]] Answer error_response(const local_runtime::RuntimeError& error);
// The status a runtime error code answers with.
[[nodiscard]] unsigned runtime_error_status(local_runtime::RuntimeErrorCode code);
// An AI task service error answered by its kind's code (the status follows the code: 404 for
// operation_not_found, task_not_found and lease_unknown; 409 for paused, run_active,
// run_inactive and session_unavailable; 403 for hand_token; 502 for provider, invalid_response,
// disconnected and timeout; 500 for store; else 400) and its message.
[[nodiscard]] Answer ai_error_response(std::string_view code, std::string_view message);
// A device collaboration error answered with its own code and message; the status comes from
// its kind (0 to 7) and, for kinds 2, 6 and 7, from its code.
[[nodiscard]] Answer collab_error_response(std::string_view code,
                                           std::string_view message,
                                           unsigned kind);
// A plain-text refusal of a request reader (415, 400, 422, 413).
[[nodiscard]] Answer text_answer(unsigned status, std::string_view text);
// An empty answer with only a status (404 and 405 of the router).
[[nodiscard]] Answer empty_answer(unsigned status);

}  // namespace orrery_client::http
