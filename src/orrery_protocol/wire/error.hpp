#pragma once
// The one error value of the Cloud wire layer: a stable code, one sentence, the HTTP status of a
// Cloud refusal and a class that callers branch on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orrery_protocol::wire {

// Class of a wire failure; the numeric values are the stable class codes.
enum class WireErrorKind : std::uint8_t {
  Protocol = 0,     // malformed or refused data, envelope and signature errors, other refusals
  Unreachable = 1,  // the request did not complete and it was not a time-out
  Timeout = 2,      // the budget was spent before sending, or the client timed out
  Refused = 3,      // the Cloud refused the caller (401 or 403)
  NotFound = 4,     // the Cloud answered 404
  Conflict = 5,     // the Cloud answered 409
};

// Stable codes produced by the wire layer (the Cloud may name codes of its own).
namespace codes {
inline constexpr std::string_view kEnvelopeInvalid = "envelope_invalid";
inline constexpr std::string_view kSecretInvalid = "secret_invalid";
inline constexpr std::string_view kLeaseMissing = "lease_missing";
inline constexpr std::string_view kEpochInvalid = "epoch_invalid";
inline constexpr std::string_view kSeqInvalid = "seq_invalid";
inline constexpr std::string_view kToolUnknown = "tool_unknown";
inline constexpr std::string_view kArgsInvalid = "args_invalid";
inline constexpr std::string_view kSchemaInvalid = "schema_invalid";
inline constexpr std::string_view kAlgInvalid = "alg_invalid";
inline constexpr std::string_view kSigInvalid = "sig_invalid";
inline constexpr std::string_view kLeaseMismatch = "lease_mismatch";
inline constexpr std::string_view kEpochFenced = "epoch_fenced";
inline constexpr std::string_view kSeqReplayed = "seq_replayed";
inline constexpr std::string_view kCapabilityDenied = "capability_denied";
inline constexpr std::string_view kResultMismatch = "result_mismatch";
inline constexpr std::string_view kAuthorizationInvalid = "authorization_invalid";
inline constexpr std::string_view kHandTimeout = "hand_timeout";
inline constexpr std::string_view kRelayUnreachable = "relay_unreachable";
inline constexpr std::string_view kAuth = "auth";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kConflict = "conflict";
inline constexpr std::string_view kGone = "gone";
inline constexpr std::string_view kRelayHttp = "relay_http";
inline constexpr std::string_view kInvalidResponse = "invalid_response";
}  // namespace codes

// What replaces a secret in a redacted message.
inline constexpr std::string_view kRedactedMark = "***";

// A wire failure. A plain value: owned texts, freely moved between threads. The code is text,
// not an enumeration, because a Cloud refusal may carry a code of the Cloud's own.
struct WireError {
  std::string code;                     // lower snake-case; callers branch on it
  std::string message;                  // one sentence for people; never parsed
  std::optional<std::uint16_t> status;  // only for errors built from an HTTP refusal
  WireErrorKind kind = WireErrorKind::Protocol;

  // An error of the given class without status; code and message are copied or taken over.
  [[nodiscard]] static WireError make(WireErrorKind kind, std::string code, std::string message);
  // The same with class Protocol: refused envelopes and unreadable Cloud answers.
  [[nodiscard]] static WireError protocol(std::string code, std::string message);
  // The same error with every occurrence of `secret` in the message replaced by "***", scanning
  // left to right without overlap. An empty secret changes nothing; code, status and kind are
  // never touched.
  [[nodiscard]] WireError redact(std::string_view secret) &&;
  [[nodiscard]] WireError redact(std::string_view secret) const&;
  // Display form used in logs: code, ": ", message.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const WireError&, const WireError&) = default;
};

// Replaces every non-overlapping occurrence of `secret` in `text` by "***" (nothing for an empty
// secret). Shared by every place that scrubs a credential out of a text.
[[nodiscard]] std::string redact_text(std::string_view text, std::string_view secret);

}  // namespace orrery_protocol::wire
