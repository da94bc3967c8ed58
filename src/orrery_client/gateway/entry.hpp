#pragma once
// The native gateway: its argument record and its two entries (the command tree's `gateway`
// command, which composes the front door and serves it, and the `cli gateway` words, which are
// not part of this build and refuse).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery_client::gateway {

inline constexpr std::string_view kGatewayUnavailable =
    "the native gateway is not available in this build";
inline constexpr std::string_view kNoWorkerHome =
    "no worker home (--worker-home, ORRERY_WORKER_HOME or ~/.orrery-worker)";
inline constexpr std::string_view kNeedsCloudSession =
    "local-gateway: config.json needs cloud + session (or workerServiceToken) + tenantId (log in "
    "first)";
inline constexpr std::string_view kSelfForward = "--upstream {} would forward to this front door itself";
inline constexpr std::string_view kBundleRootRequired =
    "--bundle-root (or ORRERY_BUNDLE_ROOT) is required: the running Orrery bundle";
inline constexpr std::string_view kBundleRootNotDirectory = "--bundle-root {} is not a directory";
inline constexpr std::string_view kHttpGuardsNeedUpstream =
    "--native-http-guards needs --upstream (without one this front door already owns the panel "
    "tickets and cookies)";

// The parsed gateway arguments, consumed by `run`.
struct GatewayArgs {
  std::vector<std::string> gateway_loops_exclude;
  std::optional<std::string> listen;
  std::optional<std::string> upstream;
  std::optional<std::string> worker_home;
  std::optional<std::string> bundle_root;
  bool native_local_reads = false;
  bool presence_loop = false;
  bool catalog_sync = false;
  bool keep_awake_loop = false;
  bool native_share_control = false;
  bool share_schedule_loop = false;
  bool tray_intents_loop = false;
  bool brain_hand_pairing = false;
  bool native_tray_intents = false;
  bool native_first_run_ai_cli = false;
  bool standalone = false;
  bool native_hand_access_admit = false;
  bool launch_worker_daemons = false;
  bool native_workspaces_fs_handoff = false;
  bool native_session_broker = false;
  bool native_http_guards = false;
  bool native_gateway_loops = false;
  bool device_runs = false;
};

// The refusal of the first Local-mode-only switch that is on, in the fixed order the gateway
// mode checks them behind an upstream; nothing when none is on. Pure.
[[nodiscard]] std::optional<std::string_view> local_only_refusal(const GatewayArgs& args);

// Runs the gateway until SIGINT or SIGTERM; nothing on success, else an error text. Refusals
// come before anything listens.
[[nodiscard]] std::expected<void, std::string> run(GatewayArgs args);

// The `cli gateway` entry: its own argument parser over the words after `cli` (starting with
// "gateway"); returns the exit code.
[[nodiscard]] int run_native_gateway(const std::vector<std::string>& words);

}  // namespace orrery_client::gateway
