#include "orrery_client/cli/service_queries.hpp"

#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "client_access/client.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"

namespace orrery_client::cli {
namespace {

using client_access::client::LocalClient;

// Prints what `call` answers on a client connected to the home's service, or the connection
// error; gives the exit code.
template <typename Call>
int print_answer(const Path& home, Call call) {
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  return print_json(call(*client));
}

// Registers a command without options whose run prints the answer of `call`.
template <typename Record, typename Call>
void register_query(CommandRegistry& registry,
                    std::string_view name,
                    std::string_view about,
                    Call call) {
  CLI::App& app = registry.add_command(name, about, Listing::Listed);
  registry.add_entry(app, [call] {
    return with_home(Record{},
                     [call](const Path& home, const Record&) { return print_answer(home, call); });
  });
}

}  // namespace

void register_status(CommandRegistry& registry) {
  register_query<Status>(registry, "status", kAboutStatus,
                         [](const LocalClient& c) { return c.status(); });
}

void register_lsp(CommandRegistry& registry) {
  auto r = std::make_shared<Lsp>();
  CLI::App& app = registry.add_command("lsp", kAboutLsp, Listing::Listed);
  add_optional(app, "--workspace", r->workspace, "<WORKSPACE>",
               "Workspace to inspect (default: the service's workspace)");
  registry.add_entry(app, [r] {
    return with_home(*r, [](const Path& home, const Lsp& lsp) {
      return print_answer(home, [&](const LocalClient& c) { return c.lsp_setup(lsp.workspace); });
    });
  });
}

void register_pause(CommandRegistry& registry) {
  register_query<Pause>(registry, "pause", kAboutPause,
                        [](const LocalClient& c) { return c.pause(); });
}

void register_resume(CommandRegistry& registry) {
  register_query<Resume>(registry, "resume", kAboutResume,
                         [](const LocalClient& c) { return c.resume(); });
}

void register_executions(CommandRegistry& registry) {
  register_query<Executions>(registry, "executions", kAboutExecutions,
                             [](const LocalClient& c) { return c.executions(); });
}

}  // namespace orrery_client::cli
