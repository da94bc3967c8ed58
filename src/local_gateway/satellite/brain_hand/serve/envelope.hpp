#pragma once
// The Dezi side of the remote tool channel over the JavaScript value model: checks a claimed
// call envelope against the admitted lease before anything is reserved or run, and builds the
// signed result envelope that answers every call. Pure functions; any thread.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/js/value.hpp"

namespace local_gateway::satellite::brain_hand::serve::envelope {

// Texts of the verifier's refusals that the wire layer does not already hold (its codes and the
// other messages are reused from orrery_protocol::wire).
inline constexpr std::string_view kSchemaMessagePrefix = "unknown schema ";
inline constexpr std::string_view kAlgMessagePrefix = "unsupported alg ";
inline constexpr std::string_view kEpochInvalidMessage =
    "verifier requires the current fencing epoch";
// The plain failure of a presented signature of 64 units that is not 64 bytes in UTF-8.
inline constexpr std::string_view kInputBuffersMessage =
    "Input buffers must have the same byte length";
// Error members of a result when the error's own are empty.
inline constexpr std::string_view kResultDefaultCode = "error";
inline constexpr std::string_view kResultDefaultMessage = "RemoteToolError";
// Longest error message of a result, in UTF-16 units.
inline constexpr std::size_t kResultMessageUnits = 300;

// Refusal code and execution certainties that several steps of answering a call read.
inline constexpr std::string_view kCallCancelled = "call_cancelled";
inline constexpr std::string_view kCertaintyNotStarted = "not_started";
inline constexpr std::string_view kCertaintyUncertain = "uncertain";

// Member names of a result that the wire layer does not name.
inline constexpr std::string_view kExecutionTimingKey = "executionTiming";
inline constexpr std::string_view kExecutionProofKey = "executionProof";
inline constexpr std::string_view kExecutionCertaintyKey = "executionCertainty";
inline constexpr std::string_view kCashExecutionKey = "cashExecution";

// Members and values of a content digest record.
inline constexpr std::string_view kDigestBytesKey = "bytes";
inline constexpr std::string_view kDigestShaKey = "sha256";
inline constexpr std::string_view kDigestAlgKey = "digestAlg";
inline constexpr std::string_view kDigestSourceKey = "digestSource";
inline constexpr std::string_view kDigestAlg = "sha256";
inline constexpr std::string_view kDigestSource = "hand-execution-device";

// A refusal that travels in a result envelope. Plain data.
struct RemoteToolError {
  std::string code;                                 // stable snake-case code
  std::string message;                              // one sentence (value-model text)
  std::optional<base::js::JsValue> cash_execution;  // the paid-call record, for paid calls
  std::optional<std::string> certainty;             // execution certainty ("not_started", ...)

  // A refusal with `code` and `message`, without paid record or certainty.
  [[nodiscard]] static RemoteToolError make(std::string_view code, std::string_view message);
  bool operator==(const RemoteToolError&) const = default;
};

// What the serve round knows about the admitted lease when it verifies one call. Borrows
// everything; the round keeps it alive for the call.
struct EnvelopeVerifier {
  std::string_view lease_id;                  // the admitted lease id
  std::span<const std::string> capabilities;  // the lease's capability words
  const base::js::JsValue* epoch = nullptr;   // the current fencing epoch; null when absent
  double max_seq = 0;                         // the highest seq already seen on the lease
  const base::js::JsValue* secret = nullptr;  // the lease secret; null when absent
};

// The verifier's plain failure (a failure of the round, not an answer to the call).
struct PlainFailure {
  std::string message;
  bool operator==(const PlainFailure&) const = default;
};

// Why a call envelope was not accepted.
using VerifyFailure = std::variant<RemoteToolError, PlainFailure>;

// The four identifiers a result echoes, copied from the call (undefined when missing).
struct CallIds {
  base::js::JsValue call_id;
  base::js::JsValue lease_id;
  base::js::JsValue epoch;
  base::js::JsValue seq;

  // The values of the call's first members of those names; undefined for a non-object call.
  [[nodiscard]] static CallIds of(const base::js::JsValue& call);
};

// Checks a claimed call: kind, schema, alg, secret, signature, lease, epochs, seq, tool. The
// first failing check decides; nothing is changed. `cloud_authorized` replaces the legacy
// capability test when the lease carries a Cloud authorization.
[[nodiscard]] std::expected<void, VerifyFailure> verify_authorized_tool_call_envelope(
    const base::js::JsValue& envelope, const EnvelopeVerifier& verifier, bool cloud_authorized);

// The signed result envelope answering `ids`: `result` when `is_error` is false, else `error`.
// The payload is taken over (a large result is moved into the envelope, not copied).
// Refuses only with secret_invalid (then no envelope exists).
[[nodiscard]] std::expected<base::js::JsValue, RemoteToolError> create_tool_result_envelope(
    const CallIds& ids,
    bool is_error,
    std::variant<base::js::JsValue, RemoteToolError> payload,
    const base::js::JsValue* secret,
    const base::js::JsValue* timing,
    const base::js::JsValue* proof);

// The secret's String() when it is truthy and at least 32 UTF-16 units long, else the
// secret_invalid refusal. The secret is never put into a message.
[[nodiscard]] std::expected<std::string, RemoteToolError> require_secret(
    const base::js::JsValue* secret);

// The bytes the HMAC covers: the channel form of the object's members except "sig".
[[nodiscard]] std::string signed_body(const base::js::JsObject& envelope);

// Lowercase hexadecimal HMAC-SHA256 of `bytes` under the secret's UTF-8 form (lone surrogates
// become U+FFFD).
[[nodiscard]] std::string hmac_hex(std::string_view secret, std::string_view bytes);

// The digest record of a text: bytes, sha256, digestAlg, digestSource.
[[nodiscard]] base::js::JsValue content_digest(std::string_view text);

// The tool's legacy capability word ("read" or "write"), or none for a non-text or unknown tool.
[[nodiscard]] std::optional<std::string_view> tool_capability(const base::js::JsValue* tool);

// Whether the lease may call `tool` by its capability words; see verification step 10.
[[nodiscard]] std::expected<void, RemoteToolError> tool_capability_check(
    const base::js::JsValue* tool,
    std::span<const std::string> capabilities,
    bool cloud_authorized);

// The String() of a value for messages, or "undefined" when absent. (The name `template` is a
// C++ keyword.)
[[nodiscard]] std::string template_text(const base::js::JsValue* value);

}  // namespace local_gateway::satellite::brain_hand::serve::envelope
