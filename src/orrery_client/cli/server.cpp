#include "orrery_client/cli/server.hpp"

#include <memory>

#include <CLI/CLI.hpp>

#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"
#include "orrery_client/server_entrypoint.hpp"

namespace orrery_client::cli {
namespace {

// The installer reads its own arguments again; the parse only checked them.
int run_server(const Server& /*command*/) {
#if defined(__APPLE__)
  write_err(std::string(kServerLinuxOnly) + "\n");
  return 1;
#else
  return server_entrypoint::run_installer();
#endif
}

}  // namespace

void register_server(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("server", kAboutServer, Listing::Listed);
  auto install = std::make_shared<ServerInstall>();
  CLI::App* install_app = add_sub(
      app, "install",
      "Install the Diriru Dizevoz gateway: publish a root-owned release, lay out the data root, "
      "enroll with an install code read from stdin and start `orrery-server.service`");
  install_app->footer(
      "Install the Diriru Dizevoz gateway: publish a root-owned release, lay out the data root, "
      "enroll with an install code read from stdin and start `orrery-server.service`.\n\n"
      "Extract the Linux release media as root and pass its Team Pack with --pack:\n\n"
      "  sudo tar -xzf Orrery-linux-x64.tar.gz -C /opt/orrery-media\n"
      "  printf '%s\\n' \"$CODE\" | sudo /path/to/orrery-client server install \\\n"
      "    --pack /opt/orrery-media/linux-x64/core-payload/packs/team \\\n"
      "    --cloud https://... --runtime-user orrery");
  add_required(*install_app, "--cloud", install->cloud, "<CLOUD>", "Orrery Cloud URL");
  add_switch(*install_app, "--token-stdin", install->token_stdin,
             "Required: the install code is read from stdin, never argv");
  add_required(*install_app, "--runtime-user", install->runtime_user, "<RUNTIME_USER>",
               "Non-root account the gateway runs as");
  add_optional(*install_app, "--data-root", install->data_root, "<DATA_ROOT>",
               "Where the server keeps its state (default: the system location)");
  add_optional(*install_app, "--project-root", install->project_root, "<PROJECT_ROOT>",
               "Project repositories the Dezi may write (added to ReadWritePaths)");
  install_app->add_option("--gateway-port", install->gateway_port, "Port the gateway listens on")
      ->type_name("<GATEWAY_PORT>")
      ->capture_default_str()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_required(*install_app, "--pack", install->pack, "<PACK>",
               "The media's root-owned Team Pack directory "
               "(`<media>/linux-x64/core-payload/packs/team`)");
  auto upgrade = std::make_shared<ServerUpgrade>();
  CLI::App* upgrade_app = add_sub(
      app, "upgrade",
      "Move an installed server, of either the older upstream generation or the native "
      "generation, onto a new release, keeping its enrollment, credentials and data. Resumes an "
      "unfinished upgrade");
  add_optional(*upgrade_app, "--data-root", upgrade->data_root, "<DATA_ROOT>",
               "The installed server's state folder (default: the system location)");
  add_required(*upgrade_app, "--pack", upgrade->pack, "<PACK>",
               "The new release's Team Pack directory");
  auto status = std::make_shared<ServerStatus>();
  CLI::App* status_app = add_sub(
      app, "status", "Print what is installed, its health and the retained legacy data (JSON)");
  add_optional(*status_app, "--data-root", status->data_root, "<DATA_ROOT>",
               "The installed server's state folder (default: the system location)");
  registry.make_group(app);
  const auto parsed = [](ServerCommand command) {
    return without_home(Server{std::move(command)}, run_server);
  };
  registry.add_group_entry(app, {{install_app, [=] { return parsed(*install); }},
                                 {upgrade_app, [=] { return parsed(*upgrade); }},
                                 {status_app, [=] { return parsed(*status); }}});
}

void register_server_entrypoint(CommandRegistry& registry) {
  auto r = std::make_shared<ServerEntrypoint>();
  CLI::App& app =
      registry.add_command("server-entrypoint", kAboutServerEntrypoint, Listing::Hidden);
  add_switch(app, "--dry-run", r->dry_run,
             "Print the command / environment / file plan as JSON and exit");
  app.add_option("ROLE", r->role, "`gateway` or `worker`")->required();
  add_optional(app, "INSTANCE", r->instance, "INSTANCE", "The `%i` instance id of a worker unit");
  registry.add_entry(app, [r] {
    return without_home(*r, [](const ServerEntrypoint& c) {
      return server_entrypoint::run(server_entrypoint::Options{c.dry_run, c.role, c.instance});
    });
  });
}

}  // namespace orrery_client::cli
