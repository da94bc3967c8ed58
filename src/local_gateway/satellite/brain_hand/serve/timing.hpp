#pragma once
// When the Dezi executed a served call, on a monotonic clock: the timing record
// "orrery.hand-execution-timing.v1" that rides in the result envelope and that the device
// signer binds into the execution proof, and the check every reader of such a record applies.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"

namespace local_gateway::satellite::brain_hand::serve::timing {

inline constexpr std::string_view kTimingSchema = "orrery.hand-execution-timing.v1";
inline constexpr std::string_view kCoverageComplete = "complete";
inline constexpr std::string_view kCoveragePending = "pending";
inline constexpr std::string_view kCoverageNotStarted = "not_started";
// The tool whose calls only steer a running command, so their effect is never settled.
inline constexpr std::string_view kExecControlTool = "exec_control";
// The member names of a valid record, sorted by UTF-16 units and joined with "|".
inline constexpr std::string_view kTimingShape =
    "callId|clockInstanceId|coverage|endNs|epoch|handDeviceId|leaseId|schema|seq|startNs";

inline constexpr std::string_view kAlreadyStarted =
    "Dezi execution boundary already started or sealed";
inline constexpr std::string_view kNotCanonical = "Dezi timing must be canonical JSON";
inline constexpr std::string_view kUnexpectedShape = "unexpected Dezi timing shape";
inline constexpr std::string_view kInvalidSchemaOrCoverage =
    "invalid Dezi timing schema or coverage";
inline constexpr std::string_view kNamesAnotherPrefix = "Dezi timing names another ";
inline constexpr std::string_view kInvalidPrefix = "invalid ";
inline constexpr std::string_view kInvalidOffset = "invalid Dezi monotonic offset";
inline constexpr std::string_view kNegativeInterval = "negative Dezi execution interval";
inline constexpr std::string_view kCompleteNeedsTwo =
    "complete Dezi execution needs two boundaries";
inline constexpr std::string_view kNotStartedWithExecution =
    "not-started Dezi proof cannot include execution";

// Nanoseconds on one monotonic clock instance.
using Nanos = unsigned __int128;
// Largest accepted reading: the largest safe number of milliseconds, in nanoseconds.
inline constexpr Nanos kMaxNanos = static_cast<Nanos>(9007199254740991ULL) * 1000000U;

// One reading of the monotonic clock: `ok` false when the clock could not be read.
struct ClockReading {
  bool ok = false;
  Nanos ns = 0;
};

// The monotonic clock of one clock instance. Implementations are thread-safe.
class MonotonicClock {
public:
  virtual ~MonotonicClock() = default;
  // A reading now; never blocks.
  [[nodiscard]] virtual ClockReading read() = 0;
};

// CLOCK_MONOTONIC of this boot.
class SystemMonotonicClock final : public MonotonicClock {
public:
  // MonotonicClock
  [[nodiscard]] ClockReading read() override;
};

// The outcome a timing is finished with: the call's result or its refusal.
using Outcome = std::variant<base::js::JsValue, envelope::RemoteToolError>;

// The timing of one executed call. Owned by the task that runs the call; not shared.
class Timing {
public:
  // A fresh timing for `call` measured by `device_id` on `clock_instance_id`: not started, no
  // readings, not sealed. (`new` in the system's own terms.)
  [[nodiscard]] static Timing make(const base::js::JsValue& call,
                                   std::string device_id,
                                   std::string clock_instance_id);

  // Records the start boundary; refuses with `kAlreadyStarted` when started or sealed.
  [[nodiscard]] std::expected<void, std::string> start(ClockReading reading);
  // The sealed record (the same one on every later call), or a validation message; a failed
  // finish leaves the timing unsealed.
  [[nodiscard]] std::expected<base::js::JsValue, std::string> finish(ClockReading reading,
                                                                     const Outcome& outcome);
  // Accepts a reading: its decimal text, or nothing (the clock then counts as broken) when the
  // clock gave none, it exceeds `kMaxNanos` or runs backwards.
  std::optional<std::string> read(ClockReading reading);

private:
  Timing() = default;
  [[nodiscard]] bool unsettled(const Outcome& outcome) const;

  base::js::JsValue call_id_, lease_id_, epoch_, seq_, tool_;
  std::string device_id_;
  std::string clock_instance_id_;
  std::optional<std::string> start_ns_;
  std::optional<std::string> end_ns_;
  std::optional<Nanos> last_;
  bool broken_ = false;
  bool started_ = false;
  std::optional<base::js::JsValue> sealed_;
};

// Checks a timing record against the `callId`, `leaseId`, `epoch`, `seq` and `handDeviceId`
// of `expected`: its canonical (contract form) text, or the first failure's message.
[[nodiscard]] std::expected<std::string, std::string> validate_timing(
    const base::js::JsValue& timing, const base::js::JsValue& expected);

// A nanosecond text: absent or null gives none; otherwise 1 to 22 digits, no leading zero, at
// most `kMaxNanos`; anything else fails with `kInvalidOffset`.
[[nodiscard]] std::expected<std::optional<Nanos>, std::string> ns(const base::js::JsValue* value);

// Reference text: 1 to 200 ASCII characters, a letter or digit first, then letters, digits,
// '-', ':' or '_'.
[[nodiscard]] bool is_ref(std::string_view text);
// A version-4 UUID in the 8-4-4-4-12 form, hexadecimal of either case.
[[nodiscard]] bool is_uuid_v4(std::string_view text);
// The failure result of `validate_timing`.
[[nodiscard]] std::unexpected<std::string> fail(std::string_view message);
// Decimal text of a reading.
[[nodiscard]] std::string nanos_text(Nanos value);

}  // namespace local_gateway::satellite::brain_hand::serve::timing
