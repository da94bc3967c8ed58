#pragma once
// Every wait the agent adapters and their lanes observe, in one record: the defaults are the
// production values; tests shrink them to keep real-process tests fast.

#include <chrono>

namespace ai_provider_adapters {

struct AgentWaits {
  // How long a request to an ACP agent waits for its reply.
  std::chrono::milliseconds reply_deadline{30'000};
  // How long a caller waits for the agent's MCP servers to report ready.
  std::chrono::milliseconds mcp_ready{30'000};
  // How often a running prompt looks at its cancel flags.
  std::chrono::milliseconds cancel_watch_tick{40};
  // How often a provider lane looks at its shared cancel flag.
  std::chrono::milliseconds lane_tick{200};
  // From the first sight of a cancel (protocol cancel or SIGTERM) to SIGKILL of the group.
  std::chrono::milliseconds escalation{10'000};
  // How long an interrupted turn is given to end.
  std::chrono::milliseconds interrupt{20'000};
  // How long a lane tolerates an agent that writes nothing.
  std::chrono::milliseconds idle_limit{300'000};
  // How long a request to the Codex app-server waits for its answer.
  std::chrono::milliseconds codex_reply{60'000};
  // How long one listing of the Codex agent's MCP statuses waits for its answer.
  std::chrono::milliseconds codex_mcp_list{10'000};
  // How long a Codex turn's interrupt waits for its answer.
  std::chrono::milliseconds codex_interrupt_reply{5'000};
  // How often a Codex turn and the Codex MCP wait look at their flags when nothing arrives.
  std::chrono::milliseconds codex_tick{200};
  // A start that finds the program file busy is tried again this often, pausing this long.
  int busy_retries = 40;
  std::chrono::milliseconds busy_pause{25};
};

}  // namespace ai_provider_adapters
