#include "orrery_client/cli/run.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "client_access/client.hpp"
#include "orrery_cli/unavailable.hpp"
#include "orrery_client/cli/ai.hpp"
#include "orrery_client/cli/config.hpp"
#include "orrery_client/cli/dispatcher_commands.hpp"
#include "orrery_client/cli/fs.hpp"
#include "orrery_client/cli/grammar.hpp"
#include "orrery_client/cli/home.hpp"
#include "orrery_client/cli/orrery.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/run_commands.hpp"
#include "orrery_client/cli/worker.hpp"
#include "orrery_client/gateway/mod.hpp"
#include "orrery_client/mcp/mod.hpp"
#include "orrery_client/server_entrypoint.hpp"
#include "orrery_client/worker/mod.hpp"

namespace orrery_client::cli {
namespace {

using client_access::client::LocalClient;

// Runs `call` on a client connected to the home's service, or gives the connection error.
template <typename Call>
ClientResult with_client(const Path& home, Call call) {
  auto client = LocalClient::connect(home);
  if (!client) {
    return std::unexpected(client.error());
  }
  return call(*client);
}

gateway::GatewayArgs gateway_args(const Gateway& g) {
  gateway::GatewayArgs args;
  args.gateway_loops_exclude = g.gateway_loops_exclude;
  args.listen = g.listen;
  args.upstream = g.upstream;
  if (g.worker_home) {
    args.worker_home = g.worker_home->string();
  }
  if (g.bundle_root) {
    args.bundle_root = g.bundle_root->string();
  }
  args.native_local_reads = g.native_local_reads;
  args.presence_loop = g.presence_loop;
  args.catalog_sync = g.catalog_sync;
  args.keep_awake_loop = g.keep_awake_loop;
  args.native_share_control = g.native_share_control;
  args.share_schedule_loop = g.share_schedule_loop;
  args.tray_intents_loop = g.tray_intents_loop;
  args.brain_hand_pairing = g.brain_hand_pairing;
  args.native_tray_intents = g.native_tray_intents;
  args.native_first_run_ai_cli = g.native_first_run_ai_cli;
  args.native_hand_access_admit = g.native_hand_access_admit;
  args.launch_worker_daemons = g.launch_worker_daemons;
  args.native_workspaces_fs_handoff = g.native_workspaces_fs_handoff;
  args.native_session_broker = g.native_session_broker;
  args.native_http_guards = g.native_http_guards;
  args.native_gateway_loops = g.native_gateway_loops;
  return args;
}

mcp::WorkerHandOptions worker_hand_options(const WorkerHandMcp& c) {
  mcp::WorkerHandOptions o;
  o.workspace = c.workspace;
  o.read_only = c.read_only;
  o.capabilities = c.capabilities;
  o.scope_json = c.scope_json;
  o.journal_file = c.journal_file;
  o.fixed_action_file = c.fixed_action_file;
  o.hand_config = c.hand_config;
  // The write-report spool and the writer identity travel only together.
  if (c.writes_dir && c.writer_json) {
    o.writes_dir = c.writes_dir;
    o.writer_json = c.writer_json;
  }
  return o;
}

// Commands that need no home.
int dispatch_homeless(const Commands& command) {
  return std::visit(
      base::Overloaded{
          [](const WorkerExecGroup& c) { return worker_exec_group_command(c); },
          [](const WorkerHandMcp& c) {
            return to_exit(mcp::serve_worker_hand(worker_hand_options(c)));
          },
          [](const Gateway& c) { return to_exit(gateway::run(gateway_args(c))); },
          [](const Server& /*c*/) {
#if defined(__APPLE__)
            write_err(std::string(kServerLinuxOnly) + "\n");
            return 1;
#else
            return server_entrypoint::run_installer();
#endif
          },
          [](const ServerEntrypoint& c) {
            return server_entrypoint::run(
                server_entrypoint::Options{c.dry_run, c.role, c.instance});
          },
          [](const DirectView& c) { return direct_view_command(c); },
          [](const DirectPreview& c) { return direct_preview_command(c); },
          [](const Hand& c) { return orrery_cli::hand::run("hand", c.argv); },
          [](const VuzedAvov& c) { return orrery_cli::hand::run("vuzed-avov", c.argv); },
          [](const Resources& c) { return resources_command(std::nullopt, c); },
          [](const auto&) { return -1; },
      },
      command);
}

// Commands that need a home.
int dispatch_home(const Path& home, const Commands& command) {
  return std::visit(
      base::Overloaded{
          [&](const Init& c) { return init_command(home, c); },
          [&](const Serve&) { return to_exit(serve_home(home)); },
          [&](const Start&) { return to_exit(start_home(home)); },
          [&](const Stop&) { return to_exit(stop_home(home)); },
          [&](const Status&) {
            return print_json(with_client(home, [](const LocalClient& c) { return c.status(); }));
          },
          [&](const Lsp& c) {
            return print_json(with_client(
                home, [&](const LocalClient& client) { return client.lsp_setup(c.workspace); }));
          },
          [&](const Resources& c) { return resources_command(home, c); },
          [&](const DagProjection& c) { return dag_projection_command(home, c); },
          [&](const DagBundle& c) { return dag_bundle_command(home, c); },
          [&](const Config& c) { return config_command(home, c); },
          [&](const Pause&) {
            return print_json(with_client(home, [](const LocalClient& c) { return c.pause(); }));
          },
          [&](const Resume&) {
            return print_json(with_client(home, [](const LocalClient& c) { return c.resume(); }));
          },
          [&](const Executions&) {
            return print_json(
                with_client(home, [](const LocalClient& c) { return c.executions(); }));
          },
          [&](const Fs& c) { return fs_command(home, c.command); },
          [&](const Exec& c) { return exec_command(home, c.cwd, c.detach, c.argv); },
          [&](const Wait& c) { return wait_command(home, c.id); },
          [&](const Cancel& c) { return cancel_command(home, c.id); },
          [&](const Ai& c) { return ai_command(home, c.command); },
          [&](const Mcp&) { return to_exit(mcp::serve_delegation(home)); },
          [&](const HandMcp& c) { return to_exit(mcp::serve_hand(home, c.run)); },
          [&](const Worker& c) { return worker_command(home, c.command); },
          [&](const Orrery& c) { return orrery_command(home, c.command); },
          [](const auto&) { return -1; },
      },
      command);
}

bool needs_home(const Commands& command) {
  if (const auto* r = std::get_if<Resources>(&command)) {
    return !r->device && !r->usage;
  }
  return std::holds_alternative<Init>(command) || std::holds_alternative<Serve>(command) ||
         std::holds_alternative<Start>(command) || std::holds_alternative<Stop>(command) ||
         std::holds_alternative<Status>(command) || std::holds_alternative<Lsp>(command) ||
         std::holds_alternative<DagProjection>(command) ||
         std::holds_alternative<DagBundle>(command) || std::holds_alternative<Config>(command) ||
         std::holds_alternative<Pause>(command) || std::holds_alternative<Resume>(command) ||
         std::holds_alternative<Executions>(command) || std::holds_alternative<Fs>(command) ||
         std::holds_alternative<Exec>(command) || std::holds_alternative<Wait>(command) ||
         std::holds_alternative<Cancel>(command) || std::holds_alternative<Ai>(command) ||
         std::holds_alternative<Mcp>(command) || std::holds_alternative<HandMcp>(command) ||
         std::holds_alternative<Worker>(command) || std::holds_alternative<Orrery>(command);
}

}  // namespace

int dispatch(const Cli& cli) {
  if (!needs_home(cli.command)) {
    return dispatch_homeless(cli.command);
  }
  auto home = require_home(cli.home);
  if (!home) {
    fail_text(home.error());
    return 1;
  }
  return dispatch_home(*home, cli.command);
}

int run(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == kRelayEntryWord) {
    return worker::brain_hand_relay_mcp(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  auto parsed = parse_command_line(args);
  if (!parsed) {
    write_out(parsed.error().out);
    write_err(parsed.error().err);
    return parsed.error().code;
  }
  return dispatch(*parsed);
}

}  // namespace orrery_client::cli
