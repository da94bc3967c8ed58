// The one list of the command tree's top-level commands. Each line registers one command from
// its own subsystem's files; the order of the lines is the order of the help listing.

#include "orrery_client/cli/ai.hpp"
#include "orrery_client/cli/config.hpp"
#include "orrery_client/cli/dispatcher_commands.hpp"
#include "orrery_client/cli/fs.hpp"
#include "orrery_client/cli/gateway.hpp"
#include "orrery_client/cli/hand.hpp"
#include "orrery_client/cli/home.hpp"
#include "orrery_client/cli/mcp.hpp"
#include "orrery_client/cli/orrery.hpp"
#include "orrery_client/cli/registry.hpp"
#include "orrery_client/cli/run_commands.hpp"
#include "orrery_client/cli/server.hpp"
#include "orrery_client/cli/service_queries.hpp"
#include "orrery_client/cli/worker.hpp"

namespace orrery_client::cli {

void register_commands(CommandRegistry& registry) {
  register_init(registry);
  register_serve(registry);
  register_start(registry);
  register_stop(registry);
  register_status(registry);
  register_lsp(registry);
  register_resources(registry);
  register_dag_projection(registry);
  register_dag_bundle(registry);
  register_config(registry);
  register_pause(registry);
  register_resume(registry);
  register_executions(registry);
  register_fs(registry);
  register_exec(registry);
  register_wait(registry);
  register_cancel(registry);
  register_ai(registry);
  register_mcp(registry);
  register_hand_mcp(registry);
  register_worker(registry);
  register_worker_exec_group(registry);
  register_worker_hand_mcp(registry);
  register_orrery(registry);
  register_gateway(registry);
  register_server(registry);
  register_server_entrypoint(registry);
  register_direct_view(registry);
  register_direct_preview(registry);
  register_hand(registry);
  register_vuzed_avov(registry);
}

}  // namespace orrery_client::cli
