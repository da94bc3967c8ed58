#pragma once
// Signed remote tool call and result envelopes between a Derod and a Dezi on another device.
// The Derod side builds calls and checks results; the Dezi side checks calls against the lease
// it admitted and builds results. Every operation is stateless and thread-safe: the caller keeps
// the lease's epoch and highest accepted seq, and judges the call's permissions itself.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/wire/error.hpp"

namespace base {
class Random;
}  // namespace base

namespace orrery_protocol::wire {

inline constexpr std::string_view kCallSchema = "orrery.remote-tool-call.v1";
inline constexpr std::string_view kResultSchema = "orrery.remote-tool-result.v1";
inline constexpr std::string_view kEnvelopeAlg = "hmac-sha256";
inline constexpr std::string_view kCallIdPrefix = "call_";

// Envelope member keys.
namespace keys {
inline constexpr std::string_view kSchema = "schema";
inline constexpr std::string_view kAlg = "alg";
inline constexpr std::string_view kCallId = "callId";
inline constexpr std::string_view kLeaseId = "leaseId";
inline constexpr std::string_view kEpoch = "epoch";
inline constexpr std::string_view kSeq = "seq";
inline constexpr std::string_view kTool = "tool";
inline constexpr std::string_view kArgs = "args";
inline constexpr std::string_view kTaskPermissions = "taskPermissions";
inline constexpr std::string_view kSig = "sig";
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kResult = "result";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kMessage = "message";
}  // namespace keys

// Messages of the envelope refusals (some are completed with values at run time).
inline constexpr std::string_view kLeaseMissingMessage = "leaseId is required";
inline constexpr std::string_view kEpochNegativeMessage = "epoch must be a non-negative integer";
inline constexpr std::string_view kSeqNotPositiveMessage = "seq must be a positive integer";
inline constexpr std::string_view kArgsNotObjectMessage = "args must be an object";
inline constexpr std::string_view kSigMismatchMessage = "envelope signature does not verify";
inline constexpr std::string_view kLeaseMismatchMessage =
    "envelope lease does not match the admitted VidudOdede";
inline constexpr std::string_view kEpochNotIntegerMessage = "envelope epoch must be an integer";
inline constexpr std::string_view kSeqNotIntegerMessage = "envelope seq must be an integer";
inline constexpr std::string_view kCallNotObjectMessage = "call envelope must be an object";
inline constexpr std::string_view kNotResultMessage = "not a remote tool result";
inline constexpr std::string_view kResultSigMismatchMessage = "result signature does not verify";
inline constexpr std::string_view kResultMismatchMessage = "result does not answer this exact call";
inline constexpr std::string_view kDefaultErrorCode = "error";
inline constexpr std::string_view kDefaultErrorMessage = "failed";
// Longest error message of a result, in Unicode scalar values.
inline constexpr std::size_t kMaxResultErrorChars = 300;

// The tools a relayed call may name and a Dezi accepts, in their fixed order.
inline constexpr std::array<std::string_view, 46> kSignedRemoteHandTools = {"list_dir",
                                                                            "read_file",
                                                                            "write_file",
                                                                            "replace_text",
                                                                            "stat_path",
                                                                            "search_files",
                                                                            "list_files",
                                                                            "read_image",
                                                                            "read_pdf",
                                                                            "read_document",
                                                                            "read_project_rules",
                                                                            "run_command",
                                                                            "read_command",
                                                                            "write_stdin",
                                                                            "stop_command",
                                                                            "file_watch",
                                                                            "browser_connect",
                                                                            "browser_launch",
                                                                            "browser_page",
                                                                            "browser_read",
                                                                            "browser_act",
                                                                            "browser_watch",
                                                                            "browser_upload",
                                                                            "browser_download",
                                                                            "browser_tabs",
                                                                            "http_sse",
                                                                            "websocket",
                                                                            "external_mcp",
                                                                            "code_query",
                                                                            "http_request",
                                                                            "http_upload",
                                                                            "http_download",
                                                                            "desktop_read",
                                                                            "desktop_act",
                                                                            "desktop_capture",
                                                                            "write_bytes",
                                                                            "apply_patch",
                                                                            "read_bytes",
                                                                            "mkdir",
                                                                            "copy",
                                                                            "move_path",
                                                                            "remove",
                                                                            "read_notebook",
                                                                            "insert_notebook_cell",
                                                                            "replace_notebook_cell",
                                                                            "delete_notebook_cell"};

// The error a failed tool reports in its result envelope.
struct ToolError {
  std::optional<std::string> code;     // "error" when absent
  std::optional<std::string> message;  // "failed" when absent; cut to 300 characters
};

// Builds a signed call for the Cloud relay. `task_permissions` (nullable, read only) is checked
// and copied unchanged; `call_id` defaults to a new id drawn from `random`. Errors, first failure
// wins: the task permission error, lease_missing, epoch_invalid, seq_invalid, tool_unknown (not a
// signed remote Dezi tool), args_invalid, secret_invalid.
[[nodiscard]] std::expected<nlohmann::json, WireError> create_authorized_tool_call_envelope(
    std::string_view lease_id,
    std::int64_t epoch,
    std::int64_t seq,
    std::string_view tool,
    nlohmann::json args,
    std::string_view secret,
    std::optional<std::string> call_id,
    const nlohmann::json* task_permissions,
    base::Random& random);

// The same for the direct Derod route: the tool must be a relay-offered row of the tool table.
[[nodiscard]] std::expected<nlohmann::json, WireError> create_native_authorized_tool_call_envelope(
    std::string_view lease_id,
    std::int64_t epoch,
    std::int64_t seq,
    std::string_view tool,
    nlohmann::json args,
    std::string_view secret,
    std::optional<std::string> call_id,
    const nlohmann::json* task_permissions,
    base::Random& random);

// Checks a received call on the Dezi: schema, alg, signature (before anything else of the
// call is trusted), lease, epoch (exactly the current one), seq (above the last accepted),
// tool, task permissions and, unless the lease carries a formal authorization, the lease's
// read/write capability words. Keeps no state: recording the accepted seq is the caller's.
[[nodiscard]] std::expected<void, WireError> verify_authorized_tool_call_envelope(
    const nlohmann::json& envelope,
    std::string_view admitted_lease_id,
    std::int64_t current_epoch,
    std::int64_t last_accepted_seq,
    std::string_view secret,
    std::span<const std::string> capabilities,
    bool formal_authorization);

// Builds the signed result of `call`: `result` (nullable, copied) only on success, `error` only
// on failure (bytes of its texts that are not UTF-8 become U+FFFD, as they would on the wire).
// Errors: envelope_invalid (call not an object), secret_invalid.
[[nodiscard]] std::expected<nlohmann::json, WireError> create_tool_result_envelope(
    const nlohmann::json& call,
    bool ok,
    const nlohmann::json* result,
    const std::optional<ToolError>& error,
    std::string_view secret);
// As above with a result the caller gives up: it is moved into the envelope, not copied, which
// for a large result costs more than the signing itself.
[[nodiscard]] std::expected<nlohmann::json, WireError> create_tool_result_envelope(
    const nlohmann::json& call,
    bool ok,
    nlohmann::json&& result,
    const std::optional<ToolError>& error,
    std::string_view secret);

// Checks on the Derod that a result is signed and answers exactly `call` (callId, leaseId,
// epoch and seq equal, integers never equal to floats). Errors: schema_invalid,
// secret_invalid, sig_invalid, result_mismatch.
[[nodiscard]] std::expected<void, WireError> verify_tool_result_envelope(
    const nlohmann::json& result, const nlohmann::json& call, std::string_view secret);

// A new call id: "call_" and the 32 hex digits of a version-4 UUID drawn from `random`.
[[nodiscard]] std::string new_call_id(base::Random& random);

// A member of an object when it is a string.
[[nodiscard]] std::optional<std::string> envelope_string(const nlohmann::json& object,
                                                         std::string_view key);
// A member of an object when it is an integer that fits a signed 64-bit integer (floats such
// as 3.0, strings and larger integers give none).
[[nodiscard]] std::optional<std::int64_t> envelope_i64(const nlohmann::json& object,
                                                       std::string_view key);
// The same for an optional value (nullptr for absent).
[[nodiscard]] std::optional<std::int64_t> as_i64(const nlohmann::json* value);
// Requires `object[key]` to be the text `expected`: "missing <key>" when absent or not a string,
// "unknown <key> \"<text>\"" otherwise, both with `code`.
[[nodiscard]] std::expected<void, WireError> require_str(const nlohmann::json& object,
                                                         std::string_view key,
                                                         std::string_view expected,
                                                         std::string_view code);
// True unless the tool's family in the tool table is "read" (true for unknown tools).
[[nodiscard]] bool tool_requires_write(std::string_view tool);

}  // namespace orrery_protocol::wire
