#pragma once
// The answer shapes every native route family writes in the JavaScript value model, so that
// key order, numbers and escapes match what the upstream gateway service would send: error and
// success bodies, the coded refusal of a case that cannot be reproduced, the method refusal, the
// freshness block of locally stored values, and the reader of a JSON request body.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fail.hpp"
#include "base/js/value.hpp"
#include "http_server/response.hpp"

namespace local_gateway::tray {

inline constexpr std::string_view kUnsupportedPrefix =
    "this answer cannot be reproduced exactly by the native gateway: ";
inline constexpr std::string_view kBodyTooLargeReason = "request body larger than 16 MiB";
inline constexpr std::string_view kAborted = "aborted";
inline constexpr std::string_view kNoShareStateDir = "no local share state directory is configured";
// Largest JSON request body read (16 MiB); one byte more is refused.
inline constexpr std::size_t kJsonBodyLimit = 16 * 1024 * 1024;

// Members and values of the freshness block.
inline constexpr std::string_view kLocalValues = "localValues";
inline constexpr std::string_view kCurrent = "current";
inline constexpr std::string_view kSuperseded = "superseded";
inline constexpr std::string_view kLocalWriteAfterRead = "local_write_after_read";
inline constexpr std::string_view kFreshnessSource = "worker_config_schedule_policy";

// {error: message, servedBy: "local-gateway"}.
[[nodiscard]] base::js::JsObject error_body(std::string_view message);

// `status` with `content-type: application/json` and the body's compact JS-order JSON text; no
// other header. `status` is a fixed route status (200 to 502).
[[nodiscard]] http_server::Response json_response(unsigned status, const base::js::JsValue& body);

// 502 with the error body of kUnsupportedPrefix followed by `reason`.
[[nodiscard]] http_server::Response unsupported(std::string_view reason);

// 405 with the error body of `message` ("GET required", "POST required", ...).
[[nodiscard]] http_server::Response method_not_allowed(std::string_view message);

// An unsupported failure as `unsupported`; an error as its body with its own status, else
// `default_status`.
[[nodiscard]] http_server::Response fail_response(const base::Fail& fail, unsigned default_status);

// {ok: true, then `fields` set in order (a repeated name replaces in place), servedBy}.
[[nodiscard]] base::js::JsObject ok_body(
    std::vector<std::pair<std::string, base::js::JsValue>> fields = {});

// `object` with servedBy "local-gateway" appended, or replaced in place when present.
[[nodiscard]] base::js::JsObject with_served_by(base::js::JsObject object);

// `object` with `localValues` {status, reason, source, epoch} set: "current" with reason null
// when `epoch` (loaded now, acquire) still equals `read_epoch`, else "superseded" with
// "local_write_after_read". Reads the counter only.
[[nodiscard]] base::js::JsObject with_freshness(base::js::JsObject object,
                                                std::uint64_t read_epoch,
                                                const std::atomic<std::uint64_t>& epoch);

// value[key] || value: the member when `value` is an object whose own `key` member is truthy,
// else `value`. Null fails with "Cannot read properties of null (reading '<key>')" (no status).
[[nodiscard]] std::expected<base::js::JsValue, base::Fail> member_or_self(const base::js::JsValue& value,
                                                                    std::string_view key);

// A request body as JSON: above kJsonBodyLimit bytes unsupported; lossy UTF-8, trimmed of JS
// white space; empty reads as {}; otherwise JSON.parse with the engine's error words (an error
// without status) or unsupported for a value the model cannot hold. Any JSON value. Pure.
[[nodiscard]] std::expected<base::js::JsValue, base::Fail> json_body(std::string_view body);

// `json_body` without the size limit, for routes that read a body of any length. Pure.
[[nodiscard]] std::expected<base::js::JsValue, base::Fail> json_body_unlimited(
    std::string_view body);

}  // namespace local_gateway::tray
