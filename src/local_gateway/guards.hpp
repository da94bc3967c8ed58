#pragma once
// The front door's pure request checks: the loopback Host check, the client protocol version,
// credentials refused in URLs, the path classes that get CORS treatment and the CORS answer
// headers for the two web origins that may call the device. No state, no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace local_gateway::guards {

// Header lines of an answer, in the order they are written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The client protocol this gateway speaks, and the oldest it accepts.
inline constexpr int kClientProtocol = 2;
inline constexpr int kMinClientProtocol = 2;

// The two web origins that may call the device from a browser: the Cloud's web origin and the
// web app's origin. Compared as whole texts.
inline constexpr std::string_view kCloudWebOrigin = "https://cloud.orrery.dev";
inline constexpr std::string_view kWebAppOrigin = "https://app.orrery.dev";

// Whether a `Host` value names this loopback listener: absent or empty passes; otherwise exactly
// "127.0.0.1", "localhost" or "[::1]" (case-sensitive), optionally ":" and one or more ASCII
// digits (not range-checked).
[[nodiscard]] bool ok_host(std::optional<std::string_view> host);

// Why an `x-orrery-client-protocol` value is not acceptable, or nothing when it is (absent and
// empty values are). The value is read with JavaScript's Number conversion.
[[nodiscard]] std::optional<std::string> client_protocol_problem(
    std::optional<std::string_view> value);

// The credential-like query names among `pairs` (name, value), each normalised (Unicode lower
// case, "-" and white space made "_") and listed once in order of first appearance. Values are
// never looked at.
[[nodiscard]] std::vector<std::string> query_credential_violations(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// True for exactly "/healthz", "/api/health" and "/api/local/browse-identity".
[[nodiscard]] bool is_loopback_browse_public_path(std::string_view path);

// True for "/api/local/tasks/" + one non-empty id segment + "/" + one of "files",
// "files/content", "terminal/start", "terminal/write", "terminal/stop", "terminal/sessions".
[[nodiscard]] bool is_local_task_tool_path(std::string_view path);

// The six CORS headers for an allowed web origin (trimmed of Unicode white space, one trailing
// "/" dropped, then compared exactly), or nothing for any other origin.
[[nodiscard]] std::optional<HeaderList> loopback_cors_headers(std::optional<std::string_view> origin);

}  // namespace local_gateway::guards
