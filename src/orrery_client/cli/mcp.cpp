#include "orrery_client/cli/mcp.hpp"

#include <memory>

#include <CLI/CLI.hpp>

#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"
#include "orrery_client/mcp/serve.hpp"

namespace orrery_client::cli {
namespace {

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

}  // namespace

void register_mcp(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("mcp", kAboutMcp, Listing::Listed);
  registry.add_entry(app, [] {
    return with_home(
        Mcp{}, [](const Path& home, const Mcp&) { return to_exit(mcp::serve_delegation(home)); });
  });
}

void register_hand_mcp(CommandRegistry& registry) {
  auto r = std::make_shared<HandMcp>();
  CLI::App& app = registry.add_command("hand-mcp", kAboutHandMcp, Listing::Hidden);
  add_required(app, "--run", r->run, "<RUN>");
  registry.add_entry(app, [r] {
    return with_home(*r, [](const Path& home, const HandMcp& c) {
      return to_exit(mcp::serve_hand(home, c.run));
    });
  });
}

void register_worker_hand_mcp(CommandRegistry& registry) {
  auto r = std::make_shared<WorkerHandMcp>();
  CLI::App& app = registry.add_command("worker-hand-mcp", "", Listing::Hidden);
  add_required(app, "--workspace", r->workspace, "<WORKSPACE>");
  add_switch(app, "--read-only", r->read_only);
  add_required(app, "--capabilities", r->capabilities, "<CAPABILITIES>",
               "Issued VidudOdede capabilities, e.g. `read` or `read,write`");
  add_optional(app, "--scope-json", r->scope_json, "<SCOPE_JSON>",
               "Issued `orrery.workspace-scope.v1` JSON; absent means the "
               "whole-root scope of the issued capabilities");
  add_optional(app, "--journal-file", r->journal_file, "<JOURNAL_FILE>",
               "The Worker-created journal this Dezi appends one line per executed "
               "call to (the node receipt's Dezi operations)");
  add_optional(app, "--fixed-action-file", r->fixed_action_file, "<FIXED_ACTION_FILE>",
               "The Worker-written fixed-action grant (the authenticated "
               "instruction's `fixedActionCall`, lease and task permissions)");
  add_optional(app, "--writes-dir", r->writes_dir, "<WRITES_DIR>",
               "This device's spool folder for live write reports (`<state "
               "dir>/hand-writes`); absent means not reported");
  add_optional(app, "--writer-json", r->writer_json, "<WRITER_JSON>",
               "Who the writes are reported as: `{run, worker, taskId, "
               "orreryRunId, node}`");
  add_optional(app, "--hand-config", r->hand_config, "<HAND_CONFIG>",
               "The granting Dezi's own `config.json` (a native grant): this Dezi "
               "serves the MCP capabilities attached there, under that file's "
               "device policy");
  registry.add_entry(app, [r] {
    return without_home(*r, [](const WorkerHandMcp& c) {
      return to_exit(mcp::serve_worker_hand(worker_hand_options(c)));
    });
  });
}

}  // namespace orrery_client::cli
