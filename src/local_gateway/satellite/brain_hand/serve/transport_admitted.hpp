#pragma once
// Execution of one admitted remote tool call: whether it may still run (cash lookup, paid-call
// admission, a cancellation that arrived while it waited), the run itself, the owner's
// confirmation, the timing record, the signed result envelope and its delivery. Every outcome the
// Dezi can describe becomes one answer; only failures that leave no envelope end without one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"
#include "local_gateway/satellite/brain_hand/serve/timing.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

inline constexpr std::string_view kHandRuntimeUnsupported = "hand_runtime_unsupported";
inline constexpr std::string_view kAdmissionUnavailable = "USD_HAND_ADMISSION_UNAVAILABLE";
inline constexpr std::string_view kAdmissionUnavailableMessage =
    "cash Dezi cannot execute without current authority admission";
inline constexpr std::string_view kAuthorizationRequired = "authorization_required";
inline constexpr std::string_view kSseOwnerRequired = "sse_owner_required";
inline constexpr std::string_view kSseOwnerRequiredMessage =
    "SSE requires the existing signed orreryRunId";
inline constexpr std::string_view kCleanupFailed = "browser cancellation cleanup failed";
inline constexpr std::string_view kExecutorFailedPrefix = "Dezi executor task failed: ";
inline constexpr std::string_view kNoCallId = "call?";
inline constexpr std::string_view kUnsupportedLog =
    "[gateway] vuzed-avov: call {} on {} refused as hand_runtime_unsupported: {}";
inline constexpr std::string_view kUncertainLog =
    "[gateway] vuzed-avov: call {} on {} refused as hand_runtime_unsupported after its request "
    "left this Dezi: {}";
inline constexpr std::string_view kUnsignedLog =
    "[gateway] vuzed-avov: receipt for {} left unsigned: {}";

// How one tool run failed.
struct ExecFail {
  enum class Kind : std::uint8_t { Refused, Escaped, Unsupported, Uncertain };
  Kind kind = Kind::Escaped;
  envelope::RemoteToolError refused;  // Refused only
  std::string text;                   // the other cases: the text or reason
};

// The outcome of one tool run: its result or how it failed.
using RunOutcome = std::expected<base::js::JsValue, ExecFail>;

// The paid-call lookup of a call: a plain call, a paid one with its record, or a lookup that
// failed with its reason.
struct CashLookup {
  enum class Kind : std::uint8_t { Plain, Paid, Invalid };
  Kind kind = Kind::Plain;
  base::js::JsValue record;  // Paid: the call's paid-execution record
  std::string reason;        // Invalid: why the lookup is invalid

  [[nodiscard]] static CashLookup plain() { return {}; }
  [[nodiscard]] static CashLookup paid(base::js::JsValue record) {
    return {Kind::Paid, std::move(record), {}};
  }
  [[nodiscard]] static CashLookup invalid(std::string reason) {
    return {Kind::Invalid, {}, std::move(reason)};
  }
};

// The cancellation verdict before a call starts.
enum class CancelVerdict : std::uint8_t { Stop, GoOn, Unknown };

// One owner-held resource to release before a cancelled call is answered.
struct ReleaseRequest {
  enum class Kind : std::uint8_t { Subscription, Watch, Desktop, Browser };
  Kind kind = Kind::Subscription;
  std::string tool;
  std::string owner;       // the owner key, where the tool names one
  base::js::JsValue args;  // Subscription, Watch: the arguments the runtime runs
  base::js::JsValue call;  // Desktop: the call
};

// A release that did not succeed: a tool's refusal, or (none) a failure of another kind.
struct ReleaseFailure {
  std::optional<envelope::RemoteToolError> refusal;
};

// What one admitted call uses of its serve round. Shared by the calls of a round; implementations
// are thread-safe. Every operation may block and is called from a blocking thread only.
class AdmittedRound {
public:
  virtual ~AdmittedRound() = default;
  [[nodiscard]] virtual std::string_view lease_id() const = 0;
  // The lease secret; null when absent.
  [[nodiscard]] virtual const base::js::JsValue* secret() const = 0;
  // Writes one line to the round's log.
  virtual void log(std::string_view line) = 0;
  // Wall clock, milliseconds since the Unix epoch.
  [[nodiscard]] virtual double wall_ms() = 0;
  // The monotonic clock and its instance id.
  [[nodiscard]] virtual timing::ClockReading monotonic() = 0;
  [[nodiscard]] virtual std::string clock_instance_id() const = 0;
  // Whether the round has a device signer; `sign` gives its execution proof, none, or a failure
  // text.
  [[nodiscard]] virtual bool has_signer() const = 0;
  [[nodiscard]] virtual std::expected<std::optional<base::js::JsValue>, std::string> sign(
      const base::js::JsValue& unsigned_envelope,
      const base::js::JsValue& call,
      std::string_view signed_at) = 0;
  // The cancellation question before start.
  [[nodiscard]] virtual CancelVerdict should_cancel(std::string_view call_id,
                                                    const base::js::JsValue* paid) = 0;
  // Paid-call admission: none when admitted, else its refusal.
  [[nodiscard]] virtual std::optional<envelope::RemoteToolError> cash_admission(
      const base::js::JsValue& call,
      const base::js::JsValue& paid,
      const base::js::JsValue& timing_device) = 0;
  // The result value carrying the paid record.
  [[nodiscard]] virtual base::js::JsValue with_cash_execution(base::js::JsValue result,
                                                              const base::js::JsValue& paid) = 0;
  // Runs the tool to an outcome; an error is the executor's failure text.
  [[nodiscard]] virtual std::expected<RunOutcome, std::string> run_call(base::js::JsValue call,
                                                                        bool paid) = 0;
  // The owner's confirmation of a call refused with authorization_required: the outcome of the
  // second run or of the owner's answer.
  [[nodiscard]] virtual std::expected<RunOutcome, std::string> confirm_with_owner(
      const base::js::JsValue& call, const envelope::RemoteToolError& refused) = 0;
  // Releases one owner-held resource of a cancelled call.
  [[nodiscard]] virtual std::expected<void, ReleaseFailure> release(
      const ReleaseRequest& request) = 0;
  // Delivers an envelope (held for redelivery when the Cloud is unreachable); the relay's error
  // text when it cannot be delivered at all.
  [[nodiscard]] virtual std::expected<void, std::string> post_receipt(
      const base::js::JsValue& envelope) = 0;
};

// Runs one admitted call to its answer. `device_id` (the claim's device id) makes the call timed.
// Success: the call was answered; otherwise the text of the ending (no envelope was made, or
// delivery failed for good). Blocks; call it on a blocking thread.
[[nodiscard]] std::expected<void, std::string> execute_admitted(
    AdmittedRound& round,
    const base::js::JsValue& call,
    const CashLookup& cash,
    const std::optional<std::string>& device_id,
    const base::js::JsValue& timing_device);

// The signed result envelope of a call, with the execution proof when timed and signed.
[[nodiscard]] std::expected<base::js::JsValue, envelope::RemoteToolError> make_receipt(
    AdmittedRound& round,
    const base::js::JsValue& call,
    bool is_error,
    std::variant<base::js::JsValue, envelope::RemoteToolError> payload,
    const base::js::JsValue* timing);

// The refusals of calls this runtime cannot reproduce (nothing executed / effect uncertain).
[[nodiscard]] envelope::RemoteToolError unsupported_refusal(const base::js::JsValue& call,
                                                            std::string_view reason);
[[nodiscard]] envelope::RemoteToolError uncertain_refusal(const base::js::JsValue& call,
                                                          std::string_view reason);

}  // namespace local_gateway::satellite::brain_hand::serve::transport
