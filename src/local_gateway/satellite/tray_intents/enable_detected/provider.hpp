#pragma once
// The provider lifecycle writes of a Worker Home: which identity of its config.json carries the
// lifecycle, and the merge of a new lifecycle record into it under the Home's duty lock, written
// back through the safe writer. Blocking file I/O; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/js/value.hpp"

namespace local_gateway::satellite::tray_intents::enable_detected::provider {

// The Home's duty lock file and the lock's failure.
inline constexpr std::string_view kDutyLockFile = ".orrery-duty.lock";
inline constexpr std::string_view kLockTimedOutPrefix = "cross-process lock timed out for ";
inline constexpr std::string_view kEnableFailedCode = "ENABLE_FAILED";
// Refusals of a configuration the write does not reproduce.
inline constexpr std::string_view kConfigNotObject = "the Home config is not an object";
inline constexpr std::string_view kIdentitiesNotObject =
    "the Home config's identities are not an object";
inline constexpr std::string_view kFirstIdentityList = "the Home's first identity is a list";
inline constexpr std::string_view kIdentityMissing = "worker identity missing";
inline constexpr std::string_view kIdentitiesChanged = "the Home's identities changed";
inline constexpr std::string_view kIdentityChanged = "the Home's identity changed";
// Lock waits, in seconds: the Enable pipeline and a disabling daemon wait, a persisting daemon
// makes one attempt.
inline constexpr int kWorkerHomeLockWaitSeconds = 20;

// Which identity of a Home configuration carries the provider lifecycle.
struct NoIdentities {};            // the configuration itself
struct FirstIdentityNotObject {};  // there is no identity record
struct IdentityKey {               // identities.<key>
  std::string key;
};
using LifecycleTarget = std::variant<NoIdentities, FirstIdentityNotObject, IdentityKey>;

// An item failure (with its code) or a hand-back reason (without one).
struct Stop {
  std::optional<std::string> code;
  std::string message;

  bool operator==(const Stop&) const = default;
};

// The target of a configuration, or the refusal text of a shape the write does not reproduce.
[[nodiscard]] std::expected<LifecycleTarget, std::string> lifecycle_target(
    const base::js::JsValue& config);

// Merges `lifecycle` into the Worker Home's config.json at `home` under the Home's duty lock,
// retried every 100 ms for up to `wait_seconds` (one attempt at 0), and writes the file back
// through the safe writer. config.json is unchanged on every failure. Blocks.
[[nodiscard]] std::expected<void, Stop> set_home_lifecycle(std::string_view home,
                                                           const base::js::JsObject& lifecycle,
                                                           std::string_view time_text,
                                                           int wait_seconds);

// `set_home_lifecycle` with the 20 s wait, reduced to the failure's message.
[[nodiscard]] std::expected<void, std::string> set_worker_home_lifecycle(
    std::string_view home, const base::js::JsObject& lifecycle, std::string_view time_text);

// `set_home_lifecycle` with one attempt at the lock, reduced to the failure's message.
[[nodiscard]] std::expected<void, std::string> set_worker_home_lifecycle_now(
    std::string_view home, const base::js::JsObject& lifecycle, std::string_view time_text);

}  // namespace local_gateway::satellite::tray_intents::enable_detected::provider
