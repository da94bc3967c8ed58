#pragma once
// The internal gateway command: where it listens, which upstream it fronts, and one switch per
// gateway duty it takes over.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutGateway =
    "Internal, opt-in native local gateway front door (loopback guards, local principals, "
    "read-only routes) that forwards everything else to the upstream gateway service named by "
    "--upstream. Not part of any default launch path";

// The sixteen switches and five values of the gateway command.
struct Gateway {
  std::optional<std::string> listen;
  std::optional<std::string> upstream;
  std::optional<Path> worker_home;
  std::optional<Path> bundle_root;
  bool native_local_reads = false;
  bool presence_loop = false;
  bool catalog_sync = false;
  bool keep_awake_loop = false;
  bool share_schedule_loop = false;
  bool native_share_control = false;
  bool tray_intents_loop = false;
  bool brain_hand_pairing = false;
  bool native_tray_intents = false;
  bool native_first_run_ai_cli = false;
  bool native_hand_access_admit = false;
  bool launch_worker_daemons = false;
  bool native_workspaces_fs_handoff = false;
  bool native_session_broker = false;
  bool native_http_guards = false;
  bool native_gateway_loops = false;
  std::vector<std::string> gateway_loops_exclude;
};

// Registration of `gateway` at its place in the help.
void register_gateway(CommandRegistry& registry);

}  // namespace orrery_client::cli
