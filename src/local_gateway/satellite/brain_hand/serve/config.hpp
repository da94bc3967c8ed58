#pragma once
// What the Dezi serve code takes from its process: the settings read from the environment, the
// Worker Home's configuration as the serve loop sees it, the bundle of process facilities
// (clock, randomness, log sink, sleep) the serve code calls instead of the operating system, and
// the small scope rules that decide whether a lease or a Cloud answer belongs to this serve loop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/js/value.hpp"
#include "base/random.hpp"

namespace local_gateway::satellite::brain_hand::serve::config {

inline constexpr std::string_view kServeConcurrencyVar = "ORRERY_HAND_SERVE_CONCURRENCY";
inline constexpr std::string_view kCallConcurrencyVar = "ORRERY_HAND_CALL_CONCURRENCY";
inline constexpr std::string_view kClaimAdmissionVar = "ORRERY_HAND_CLAIM_ADMISSION_MS";
inline constexpr std::string_view kExecDrainVar = "ORRERY_HAND_EXEC_DRAIN_MS";
inline constexpr std::string_view kLockGraceVar = "ORRERY_BRAIN_HAND_LOCK_GRACE_MS";
inline constexpr std::string_view kContainerImageVar = "ORRERY_CONTAINER_IMAGE";
inline constexpr std::string_view kWorkerHomeVar = "ORRERY_WORKER_HOME";
inline constexpr std::string_view kPresenceDirVar = "ORRERY_HAND_SERVE_PRESENCE_DIR";
inline constexpr std::string_view kBrbasePortVar = "ORRERY_BRBASE_PORT";
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kPresenceDirName = "hand-serve-presence";
inline constexpr std::string_view kOrreryDirName = ".orrery";
inline constexpr std::string_view kDefaultTmpdir = "/tmp";
inline constexpr std::string_view kTypeError = "TypeError";

inline constexpr double kDefaultServeConcurrency = 8;
inline constexpr double kDefaultCallConcurrency = 256;
inline constexpr double kMaxCallConcurrency = 256;
inline constexpr double kDefaultClaimAdmissionMs = 30000;
inline constexpr double kDefaultExecDrainMs = 5000;
inline constexpr double kDefaultLockGraceMs = 5000;

// A sink for one line of text. Shared by every copy of the environment; must be callable from
// any thread.
using LogSink = std::function<void(std::string_view)>;

// The process facilities of the serve code. Copies share the same facilities: the clock and the
// random source are borrowed (they must outlive every copy), the functions are shared.
struct ServeEnv {
  std::filesystem::path state_dir;  // the lease store lives in its "vuzed-avov" folder
  LogSink log;
  const base::Clock* clock = nullptr;  // never null once built
  base::Random* random = nullptr;      // never null once built
  // Blocks the calling thread for about `ms` milliseconds; tests move a fake clock instead.
  std::function<void(double ms)> sleep_ms;
  std::string instance_id;  // one random UUID naming this serve process
  std::int64_t pid = 0;
  double lock_grace_ms = kDefaultLockGraceMs;
  std::string tmpdir;
  bool in_container = false;

  // The environment of this process: the system clock and random source, a real sleep, the
  // process id and the settings above read from the environment.
  [[nodiscard]] static ServeEnv live(std::filesystem::path state_dir, LogSink log);

  // Wall-clock milliseconds since the Unix epoch.
  [[nodiscard]] double clock_ms() const;
  // Nanoseconds since the clock's fixed start instant (monotonic).
  [[nodiscard]] std::uint64_t monotonic_ns() const;
  // A fresh random version-4 UUID, lower case.
  [[nodiscard]] std::string new_uuid() const;
  // `count` random bytes.
  [[nodiscard]] std::string random_bytes(std::size_t count) const;
  // The current ORRERY_BRBASE_PORT, or none when unset or not valid UTF-8. Reads the environment.
  [[nodiscard]] std::optional<std::string> brbase_port() const;
};

// The Worker Home's configuration as the serve loop needs it. An independent value (deep copies).
struct ServeCfg {
  std::string home;
  std::optional<std::string> node_id;
  base::js::JsValue session = std::string();
  bool has_session = false;
  std::optional<base::js::JsValue> cloud;
  std::optional<base::js::JsValue> device_id;
  std::optional<base::js::JsValue> tenant_id;
  std::optional<std::string> signing_state_dir;

  // Reads "<home>/config.json"; the error texts are "<path>: <reason>". Blocks.
  [[nodiscard]] static std::expected<ServeCfg, std::string> read(const std::filesystem::path& home);
  // The configuration of an already parsed document (a non-object gives absent members).
  [[nodiscard]] static ServeCfg from_document(std::string home,
                                              const base::js::JsValue& document,
                                              std::optional<std::string> node_id);
  // A copy whose session is the gateway's rotated session token when there is one.
  [[nodiscard]] ServeCfg with_live_session(const std::optional<std::string>& rotated) const;
};

// A numeric setting: the variable's value converted as JavaScript's Number() converts a string,
// accepted when finite and > 0 (`positive`) or >= 0, then floored; none otherwise. Reads the
// environment.
[[nodiscard]] std::optional<double> env_number(std::string_view name, bool positive);
// The same rule over a given value (none: unset).
[[nodiscard]] std::optional<double> number_setting(const std::optional<std::string>& value,
                                                   bool positive);
// The settings the serve loop reads once at construction.
struct ServeSettings {
  double serve_concurrency = kDefaultServeConcurrency;
  double call_concurrency = kDefaultCallConcurrency;  // clamped to 1..256
  double claim_admission_ms = kDefaultClaimAdmissionMs;
  double exec_drain_ms = kDefaultExecDrainMs;
  std::optional<std::string> worker_home;
  std::optional<std::filesystem::path> presence_dir;
};
// Reads the settings through `get` (a variable's value, none when unset).
[[nodiscard]] ServeSettings read_settings(
    const std::function<std::optional<std::string>(std::string_view)>& get);
// The lock grace through `get`: ORRERY_BRAIN_HAND_LOCK_GRACE_MS when >= 0, else 5000.
[[nodiscard]] double lock_grace_setting(
    const std::function<std::optional<std::string>(std::string_view)>& get);
// The temporary folder: the first non-empty of TMPDIR, TMP, TEMP, one trailing "/" removed
// from a text longer than one character; "/tmp" otherwise.
[[nodiscard]] std::string os_tmpdir(
    const std::function<std::optional<std::string>(std::string_view)>& get);
// The process environment as a `get` function.
[[nodiscard]] std::optional<std::string> process_env(std::string_view name);

// String(value) trimmed of JavaScript white space for a truthy value; empty otherwise.
[[nodiscard]] std::string trimmed(const std::optional<base::js::JsValue>& value);
// The Cloud scope of an origin text: its normalised Cloud origin, else the trimmed text without
// trailing "/"; none for blank text.
[[nodiscard]] std::optional<std::string> cloud_scope(std::string_view text);
// cloud_scope of String(value) for a truthy value; none otherwise.
[[nodiscard]] std::optional<std::string> cloud_scope_of(
    const std::optional<base::js::JsValue>& value);
// The lease's Cloud scope when it differs from the serve loop's; none when inside or unknown.
[[nodiscard]] std::optional<std::string> lease_outside_serve_scope(const base::js::JsValue& lease,
                                                                   const ServeCfg& cfg);
// The entry of `listing.devices` whose `name` equals `name` (JavaScript's find), none, or the
// error "TypeError".
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, std::string> device_named(
    const std::optional<base::js::JsValue>& listing, std::string_view name);
// True when a lease's workspace scope grants the whole workspace root.
[[nodiscard]] bool is_workspace_root_scope(const base::js::JsValue& scope);

}  // namespace local_gateway::satellite::brain_hand::serve::config
