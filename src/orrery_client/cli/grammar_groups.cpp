// The group commands of the command tree (config, fs, ai, worker, orrery, gateway, server) and
// the small registration helpers they share with the top-level commands.

#include <memory>

#include <CLI/CLI.hpp>

#include "orrery_client/cli/grammar_tree.hpp"

namespace orrery_client::cli::grammar {
namespace {

constexpr auto kOnce = CLI::MultiOptionPolicy::Throw;

// Adds subcommand `name` below `parent`, with the global option falling through to the root.
CLI::App* add_sub(CLI::App& parent, const std::string& name, const std::string& about = "") {
  CLI::App* app = parent.add_subcommand(name, about);
  app->fallthrough();
  return app;
}

// Registers a group command: its builder takes the first parsed subcommand's record.
template <typename Group, typename Variant>
void add_group_entry(CLI::App* app,
                     Tree& tree,
                     std::vector<std::pair<CLI::App*, std::function<Variant()>>> subs) {
  tree.entries.push_back({app, [subs]() -> std::expected<Commands, std::string> {
                            for (const auto& [sub, make] : subs) {
                              if (sub->parsed()) {
                                return Commands{Group{make()}};
                              }
                            }
                            return std::unexpected(
                                "a subcommand is required but one was not provided");
                          }});
}

template <typename Record, typename Variant>
std::function<Variant()> copy_of(const std::shared_ptr<Record>& record) {
  return [record]() { return Variant{*record}; };
}

// A list option that may be repeated; each value is split at commas.
void add_comma_list(CLI::App& app,
                    const std::string& name,
                    std::vector<std::string>& target,
                    const std::string& value_name,
                    const std::string& help = "") {
  app.add_option(name, target, help)->type_name(value_name)->delimiter(',');
}

}  // namespace

void make_group(CLI::App& app, Tree& tree) {
  CLI::App* help = add_sub(app, "help", "Print this message or the help of the given subcommand");
  help->group("");
  help->allow_extras();
  help->fallthrough(false);
  tree.groups.push_back(&app);
}

void add_switch(CLI::App& app, const std::string& name, bool& target, const std::string& help) {
  app.add_flag(name, target, help)->multi_option_policy(kOnce);
}

void add_optional(CLI::App& app,
                  const std::string& name,
                  std::optional<std::string>& target,
                  const std::string& value_name,
                  const std::string& help) {
  app.add_option_function<std::string>(
         name, [&target](const std::string& v) { target = v; }, help)
      ->type_name(value_name)
      ->multi_option_policy(kOnce);
}

void add_optional(CLI::App& app,
                  const std::string& name,
                  std::optional<Path>& target,
                  const std::string& value_name,
                  const std::string& help) {
  app.add_option_function<std::string>(
         name, [&target](const std::string& v) { target = Path(v); }, help)
      ->type_name(value_name)
      ->multi_option_policy(kOnce);
}

void add_required(CLI::App& app,
                  const std::string& name,
                  std::string& target,
                  const std::string& value_name,
                  const std::string& help) {
  app.add_option(name, target, help)->type_name(value_name)->required()->multi_option_policy(kOnce);
}

void add_required(CLI::App& app,
                  const std::string& name,
                  Path& target,
                  const std::string& value_name,
                  const std::string& help) {
  app.add_option_function<std::string>(
         name, [&target](const std::string& v) { target = Path(v); }, help)
      ->type_name(value_name)
      ->required()
      ->multi_option_policy(kOnce);
}

void add_config(CLI::App& root, Tree& tree) {
  CLI::App* app = add_sub(root, "config", std::string(kAboutConfig));
  auto set = std::make_shared<ConfigSet>();
  CLI::App* set_app = add_sub(*app, "set");
  add_optional(*set_app, "--workspace", set->workspace, "<WORKSPACE>");
  add_optional(*set_app, "--listen", set->listen, "<LISTEN>");
  set_app
      ->add_option_function<std::vector<std::string>>(
          "--workspaces",
          [set](const std::vector<std::string>& values) {
            for (const std::string& v : values) {
              set->workspaces.emplace_back(v);
            }
          },
          "Extra authorized workspace roots a task may explicitly select")
      ->type_name("<WORKSPACES>")
      ->delimiter(',');
  add_optional(*set_app, "--ai", set->ai, "<AI>");
  add_optional(*set_app, "--ai-file", set->ai_file, "<AI_FILE>");
  add_optional(*set_app, "--cloud", set->cloud, "<CLOUD>");
  add_optional(*set_app, "--cloud-file", set->cloud_file, "<CLOUD_FILE>");
  add_sub(*app, "help", "Print this message or the help of the given subcommand")->group("");
  tree.entries.push_back({app, [set_app, set]() -> std::expected<Commands, std::string> {
                            Config config;
                            if (set_app->parsed()) {
                              config.command = ConfigCommand{*set};
                            }
                            return Commands{config};
                          }});
}

void add_fs(CLI::App& root, Tree& tree) {
  CLI::App* app = add_sub(root, "fs", std::string(kAboutFs));
  auto list = std::make_shared<FsList>(FsList{"."});
  auto read = std::make_shared<FsRead>();
  auto write = std::make_shared<FsWrite>();
  CLI::App* list_app = add_sub(*app, "list");
  list_app->add_option("PATH", list->path)->capture_default_str();
  CLI::App* read_app = add_sub(*app, "read");
  read_app->add_option("PATH", read->path)->required();
  CLI::App* write_app = add_sub(*app, "write");
  write_app->add_option("PATH", write->path)->required();
  add_optional(*write_app, "--content", write->content, "<CONTENT>");
  add_optional(*write_app, "--file", write->file, "<FILE>");
  make_group(*app, tree);
  add_group_entry<Fs, FsCommand>(app, tree,
                                 {{list_app, copy_of<FsList, FsCommand>(list)},
                                  {read_app, copy_of<FsRead, FsCommand>(read)},
                                  {write_app, copy_of<FsWrite, FsCommand>(write)}});
}

void add_ai(CLI::App& root, Tree& tree) {
  CLI::App* app = add_sub(root, "ai", std::string(kAboutAi));
  auto run = std::make_shared<AiRun>();
  CLI::App* run_app = add_sub(*app, "run");
  add_required(*run_app, "--connection", run->connection, "<CONNECTION>");
  add_required(*run_app, "--prompt", run->prompt, "<PROMPT>");
  add_switch(*run_app, "--allow-commands", run->allow_commands);
  add_optional(*run_app, "--lease", run->lease, "<LEASE>");
  add_optional(*run_app, "--workspace", run->workspace, "<WORKSPACE>",
               "Authorized workspace root for this task (default: configured workspace)");
  add_optional(*run_app, "--model", run->model, "<MODEL>",
               "Explicit model for this task (default: the connection's model)");
  add_optional(*run_app, "--submit-key", run->submit_key, "<SUBMIT_KEY>",
               "Stable caller key: a retried submission returns the accepted task");
  add_switch(*run_app, "--detach", run->detach);

  auto get = std::make_shared<AiGet>();
  CLI::App* get_app = add_sub(*app, "get");
  get_app->add_option("ID", get->id)->required();
  CLI::App* list_app = add_sub(*app, "list");
  auto cancel = std::make_shared<AiCancel>();
  CLI::App* cancel_app = add_sub(*app, "cancel");
  cancel_app->add_option("ID", cancel->id)->required();
  CLI::App* tasks_app =
      add_sub(*app, "tasks", "List local tasks with their latest execution state");
  auto task = std::make_shared<AiTask>();
  CLI::App* task_app = add_sub(*app, "task", "Show one task with all executions and tool receipts");
  task_app->add_option("ID", task->id)->required();

  auto cont = std::make_shared<AiContinue>();
  CLI::App* cont_app = add_sub(*app, "continue",
                               "Continue a task (or any of its execution ids) with a follow-up "
                               "prompt; resumes the same native session");
  cont_app->add_option("ID", cont->id)->required();
  add_required(*cont_app, "--prompt", cont->prompt, "<PROMPT>");
  add_optional(*cont_app, "--submit-key", cont->submit_key, "<SUBMIT_KEY>");
  add_switch(*cont_app, "--detach", cont->detach);

  auto accept = std::make_shared<AiAccept>();
  CLI::App* accept_app =
      add_sub(*app, "accept", "Mark the user's acceptance decision on a task outcome");
  accept_app->add_option("ID", accept->id)->required();
  add_required(*accept_app, "--decision", accept->decision, "<DECISION>");
  add_optional(*accept_app, "--note", accept->note, "<NOTE>");
  CLI::App* caps_app =
      add_sub(*app, "capabilities",
              "List authorized workspaces and configured connections selectable per task");
  make_group(*app, tree);
  add_group_entry<Ai, AiCommand>(app, tree,
                                 {{run_app, copy_of<AiRun, AiCommand>(run)},
                                  {get_app, copy_of<AiGet, AiCommand>(get)},
                                  {list_app, [] { return AiCommand{AiList{}}; }},
                                  {cancel_app, copy_of<AiCancel, AiCommand>(cancel)},
                                  {tasks_app, [] { return AiCommand{AiTasks{}}; }},
                                  {task_app, copy_of<AiTask, AiCommand>(task)},
                                  {cont_app, copy_of<AiContinue, AiCommand>(cont)},
                                  {accept_app, copy_of<AiAccept, AiCommand>(accept)},
                                  {caps_app, [] { return AiCommand{AiCapabilities{}}; }}});
}

void add_worker(CLI::App& root, Tree& tree) {
  CLI::App* app = add_sub(root, "worker", std::string(kAboutWorker));
  auto run = std::make_shared<WorkerRun>();
  CLI::App* run_app =
      add_sub(*app, "run", "Poll, execute one instruction, exchange the result, then exit");
  add_switch(*run_app, "--once", run->once);
  CLI::App* stop_app =
      add_sub(*app, "stop", "Stop a foreground worker by sending Ctrl-C from its owning terminal");
  make_group(*app, tree);
  add_group_entry<Worker, WorkerCommand>(app, tree,
                                         {{run_app, copy_of<WorkerRun, WorkerCommand>(run)},
                                          {stop_app, [] { return WorkerCommand{WorkerStop{}}; }}});
}

void add_orrery(CLI::App& root, Tree& tree) {
  CLI::App* app = add_sub(root, "orrery", std::string(kAboutOrrery));
  auto configure = std::make_shared<OrreryConfigure>();
  CLI::App* configure_app =
      add_sub(*app, "configure",
              "Save Orrery connection as credential references. Does not connect or register");
  add_required(*configure_app, "--base-url", configure->base_url, "<BASE_URL>");
  add_required(*configure_app, "--tenant-id", configure->tenant_id, "<TENANT_ID>");
  add_required(*configure_app, "--token-ref", configure->token_ref, "<TOKEN_REF>");
  add_required(*configure_app, "--device-name", configure->device_name, "<DEVICE_NAME>");
  configure->wire = "orrery_0_100_66";
  configure_app->add_option("--wire", configure->wire)
      ->type_name("<WIRE>")
      ->capture_default_str()
      ->multi_option_policy(kOnce);
  add_optional(*configure_app, "--worker-node-id", configure->worker_node_id, "<WORKER_NODE_ID>",
               "Existing server-issued Worker id; does not register implicitly");
  add_optional(*configure_app, "--worker-token-ref", configure->worker_token_ref,
               "<WORKER_TOKEN_REF>",
               "env:NAME or file:/absolute/path holding the server-issued Worker token");
  add_optional(*configure_app, "--worker-connection-id", configure->worker_connection_id,
               "<WORKER_CONNECTION_ID>",
               "AI connection id the Worker serves; required with several connections");
  CLI::App* status_app = add_sub(*app, "status", "Read backend orrery status facts");
  CLI::App* register_app =
      add_sub(*app, "register", "Explicit device registration using the saved connection");

  CLI::App* lease_app = add_sub(*app, "lease");
  auto create = std::make_shared<OrreryLeaseCreate>();
  CLI::App* create_app = add_sub(*lease_app, "create");
  add_required(*create_app, "--hand-device-id", create->hand_device_id, "<HAND_DEVICE_ID>");
  add_required(*create_app, "--workspace-root", create->workspace_root, "<WORKSPACE_ROOT>");
  add_comma_list(*create_app, "--capabilities", create->capabilities, "<CAPABILITIES>");
  auto admit = std::make_shared<OrreryLeaseAdmit>();
  CLI::App* admit_app = add_sub(*lease_app, "admit");
  add_required(*admit_app, "--role", admit->role, "<ROLE>");
  add_required(*admit_app, "--lease-id", admit->lease_id, "<LEASE_ID>");
  add_required(*admit_app, "--secret-ref", admit->secret_ref, "<SECRET_REF>");
  add_required(*admit_app, "--workspace-root", admit->workspace_root, "<WORKSPACE_ROOT>");
  add_comma_list(*admit_app, "--capabilities", admit->capabilities, "<CAPABILITIES>");
  make_group(*lease_app, tree);

  auto files = std::make_shared<OrreryFiles>();
  CLI::App* files_app =
      add_sub(*app, "files",
              "Call list_dir/read_file/write_file on a selected lease. Never falls back to "
              "local fs");
  add_required(*files_app, "--lease-id", files->lease_id, "<LEASE_ID>");
  add_required(*files_app, "--tool", files->tool, "<TOOL>");
  add_required(*files_app, "--path", files->path, "<PATH>");
  add_optional(*files_app, "--content", files->content, "<CONTENT>");
  add_optional(*files_app, "--file", files->file, "<FILE>");
  make_group(*app, tree);
  auto lease = [create_app, create, admit]() {
    if (create_app->parsed()) {
      return OrreryCommand{OrreryLease{OrreryLeaseCommand{*create}}};
    }
    return OrreryCommand{OrreryLease{OrreryLeaseCommand{*admit}}};
  };
  add_group_entry<Orrery, OrreryCommand>(
      app, tree,
      {{configure_app, copy_of<OrreryConfigure, OrreryCommand>(configure)},
       {status_app, [] { return OrreryCommand{OrreryStatus{}}; }},
       {register_app, [] { return OrreryCommand{OrreryRegister{}}; }},
       {lease_app, lease},
       {files_app, copy_of<OrreryFiles, OrreryCommand>(files)}});
}

void add_server(CLI::App& root, Tree& tree) {
  CLI::App* app = add_sub(root, "server", std::string(kAboutServer));
  auto install = std::make_shared<ServerInstall>();
  CLI::App* install_app = add_sub(
      *app, "install",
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
  add_optional(*install_app, "--data-root", install->data_root, "<DATA_ROOT>");
  add_optional(*install_app, "--project-root", install->project_root, "<PROJECT_ROOT>",
               "Project repositories the Dezi may write (added to ReadWritePaths)");
  install_app->add_option("--gateway-port", install->gateway_port)
      ->type_name("<GATEWAY_PORT>")
      ->capture_default_str()
      ->multi_option_policy(kOnce);
  add_required(*install_app, "--pack", install->pack, "<PACK>",
               "The media's root-owned Team Pack directory "
               "(`<media>/linux-x64/core-payload/packs/team`)");
  auto upgrade = std::make_shared<ServerUpgrade>();
  CLI::App* upgrade_app = add_sub(
      *app, "upgrade",
      "Move an installed server, of either the older upstream generation or the native "
      "generation, onto a new release, keeping its enrollment, credentials and data. Resumes an "
      "unfinished upgrade");
  add_optional(*upgrade_app, "--data-root", upgrade->data_root, "<DATA_ROOT>");
  add_required(*upgrade_app, "--pack", upgrade->pack, "<PACK>");
  auto status = std::make_shared<ServerStatus>();
  CLI::App* status_app = add_sub(
      *app, "status", "Print what is installed, its health and the retained legacy data (JSON)");
  add_optional(*status_app, "--data-root", status->data_root, "<DATA_ROOT>");
  make_group(*app, tree);
  add_group_entry<Server, ServerCommand>(
      app, tree,
      {{install_app, copy_of<ServerInstall, ServerCommand>(install)},
       {upgrade_app, copy_of<ServerUpgrade, ServerCommand>(upgrade)},
       {status_app, copy_of<ServerStatus, ServerCommand>(status)}});
}

}  // namespace orrery_client::cli::grammar
