#pragma once
// The Dezi-serve presences of this machine and the choice of the state directory a completed
// pairing is written into. Each `hand serve` daemon keeps a presence record
// ("orrery.hand-serve-presence.v1") in a shared presence directory; a record is live while its
// process exists and its heartbeat is at most two minutes old. Reads the directory afresh on
// every call; the only change made to the disk is removing the records of dead processes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/js.hpp"

namespace local_gateway::satellite::brain_hand::presence {

inline constexpr std::string_view kPresenceSchema = "orrery.hand-serve-presence.v1";
inline constexpr std::string_view kPresenceDirName = "hand-serve-presence";
inline constexpr std::string_view kHomeStateDirName = ".orrery";
// A heartbeat at most this old (inclusive) is live.
inline constexpr double kPresenceLiveMs = 120000;

inline constexpr std::string_view kEnvPresenceDir = "ORRERY_HAND_SERVE_PRESENCE_DIR";
inline constexpr std::string_view kEnvPairingStateDir = "ORRERY_HAND_PAIRING_STATE_DIR";
inline constexpr std::string_view kEnvAllowUnserved =
    "ORRERY_HAND_PAIRING_ALLOW_UNSERVED_STATE_DIR";

inline constexpr std::string_view kReasonExplicitEnv = "explicit-env";
inline constexpr std::string_view kReasonSelfDefault = "self-default";
inline constexpr std::string_view kReasonSetupKey = "setup-key";
inline constexpr std::string_view kReasonOwnDaemon = "own-daemon";
inline constexpr std::string_view kReasonSoleDaemon = "sole-daemon";
inline constexpr std::string_view kCodeNoServingDaemon = "no_serving_hand_daemon";
inline constexpr std::string_view kCodeAmbiguous = "hand_state_dir_ambiguous";

inline constexpr std::string_view kStateDirNotString =
    "a Dezi-serve presence record whose stateDir is not a string";
inline constexpr std::string_view kHeartbeatNotString =
    "a Dezi-serve presence heartbeat that is not an ISO string";

// The pairing-related settings of the process, captured once.
struct PairingEnv {
  std::filesystem::path default_state_dir;
  std::optional<std::string> presence_dir_override;
  std::optional<std::string> pairing_state_dir;
  std::optional<std::string> allow_unserved;
  std::optional<std::filesystem::path> home;  // never empty
  std::uint32_t own_pid = 0;

  // Reads the environment: each ORRERY_ variable counts only when set and valid UTF-8; an
  // empty HOME counts as unset.
  [[nodiscard]] static PairingEnv live(std::filesystem::path default_state_dir);

  // The override trimmed when not empty, else <HOME>/.orrery/hand-serve-presence, else none.
  [[nodiscard]] std::optional<std::filesystem::path> presence_dir() const;
};

// One live daemon.
struct Presence {
  std::string state_dir;          // path.resolve of the written stateDir
  std::string written_state_dir;  // as the record holds it
  base::js::JsValue record;
  double pid = 0;
};

struct Unserved {
  std::string dir;
  std::string_view reason;
};
struct Served {
  std::string dir;
  double pid = 0;
  std::string_view reason;
};
struct Refused {
  std::string message;
  std::string_view code;
};
using StateDirChoice = std::variant<Unserved, Served, Refused>;

// kill(pid, 0) succeeds or fails with EPERM; pids above 2147483647 are never alive.
[[nodiscard]] bool process_alive(double pid);

// The live presences, ascending by pid. Records of dead processes are deleted on the way.
[[nodiscard]] std::expected<std::vector<Presence>, js::PairFail> list_hand_serve_presences(
    const PairingEnv& env, double now_ms);

// True when nothing is wanted, the record holds nothing (falsy), or it holds the wanted text.
[[nodiscard]] bool matches(const base::js::JsValue* value,
                           const std::optional<std::string>& wanted);

// True when <state>/vuzed-avov holds the setup's key file or consume fence.
[[nodiscard]] bool state_dir_holds_pairing(const std::filesystem::path& state_dir,
                                           std::string_view setup_id);

// Chooses the state directory a pairing for this device, tenant and Cloud is written into.
[[nodiscard]] std::expected<StateDirChoice, js::PairFail> resolve_hand_pairing_state_dir(
    const PairingEnv& env,
    const std::optional<std::string>& device_id,
    const std::optional<std::string>& tenant_id,
    const std::optional<std::string>& cloud,
    const std::optional<std::string>& setup_id,
    double now_ms);

// True for "bhs_" and [A-Za-z0-9_-], 5 to 164 characters in all (no trimming).
[[nodiscard]] bool is_setup_id(std::string_view id);

}  // namespace local_gateway::satellite::brain_hand::presence
