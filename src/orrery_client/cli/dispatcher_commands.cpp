#include "orrery_client/cli/dispatcher_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "client_access/client.hpp"
#include "client_access/service.hpp"
#include "local_gateway/config.hpp"
#include "local_gateway/direct/direct_switch.hpp"
#include "local_gateway/direct/preview.hpp"
#include "local_runtime/resource_manifest.hpp"
#include "orrery_client/cli/home.hpp"
#include "orrery_client/cli/json_input.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"
#include "process_exec/detached.hpp"

namespace orrery_client::cli {
namespace {

using client_access::client::ClientError;
using client_access::client::LocalClient;
using client_access::client::make_client_error;
using nlohmann::json;
namespace discovery = local_runtime::resource_manifest;

// An existing absolute directory, or the "workspace" client error.
std::expected<void, ClientError> check_task_workspace(const std::optional<Path>& workspace) {
  if (!workspace) {
    return {};
  }
  std::error_code ec;
  if (!workspace->is_absolute() || !std::filesystem::is_directory(*workspace, ec)) {
    return std::unexpected(make_client_error(kWorkspaceCode, std::string(kWorkspaceMessage)));
  }
  return {};
}

int print_discovery(const std::expected<json, std::string>& report) {
  if (!report) {
    fail_text(report.error());
    return 1;
  }
  return print_json(*report);
}

std::vector<std::filesystem::path> search_path() {
  const char* path = std::getenv("PATH");
  return discovery::tool_search_path(path != nullptr ? path : "");
}

// Reads and parses a JSON document; a failure is the client error `code` with "{file}: {why}".
std::expected<json, ClientError> read_json_document(const Path& file, std::string_view code) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    return std::unexpected(
        make_client_error(code, fmt::format("{}: {}", file.string(), std::strerror(EISDIR))));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::unexpected(
        make_client_error(code, fmt::format("{}: {}", file.string(), std::strerror(errno))));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto document = parse_json_input(bytes.str());
  if (!document) {
    return std::unexpected(
        make_client_error(code, fmt::format("{}: {}", file.string(), document.error())));
  }
  return std::move(*document);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int init_command(const Path& home, const Init& command) {
  if (auto running = already_running(home)) {
    fail_text(fmt::format("{}; {}", *running, kInitWhileRunning));
    return 1;
  }
  auto outcome = client_access::service::init_home(home, command.workspace, command.listen);
  if (!outcome) {
    fail_text(outcome.error());
    return 1;
  }
  write_out(fmt::format("initialized {}\nworkspace {}\nconfig {}\nlocal_device_id {}\n",
                        outcome->home.string(), outcome->workspace_root.string(),
                        outcome->config_path.string(), outcome->local_device_id));
  return 0;
}

int resources_command(const std::optional<Path>& home, const Resources& command) {
  if (command.usage) {
    const auto path = search_path();
    if (auto ok = check_task_workspace(command.task_workspace); !ok) {
      return print_json(std::unexpected(ok.error()));
    }
    discovery::Roots roots;
    if (command.task_workspace) {
      roots.emplace_back("workspace", *command.task_workspace);
    }
    return print_discovery(discovery::device_usage(path, roots, std::chrono::milliseconds(500)));
  }
  if (!command.device) {
    auto client = LocalClient::connect(*home);
    if (!client) {
      return print_json(std::unexpected(client.error()));
    }
    return print_json(client->resource_manifest(command.workspace));
  }
  const auto path = search_path();
  if (!command.probe) {
    return print_discovery(discovery::device_resource_manifest(path, command.task_workspace));
  }
  if (auto ok = check_task_workspace(command.task_workspace); !ok) {
    return print_json(std::unexpected(ok.error()));
  }
  return print_discovery(discovery::probe_resources(path, command.task_workspace));
}

int dag_projection_command(const Path& home, const DagProjection& command) {
  const bool wait = command.run || command.orrery_run.has_value();
  auto projection = read_json_document(command.file, "dag_projection");
  if (!projection) {
    return print_run(wait, std::unexpected(projection.error()));
  }
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_run(wait, std::unexpected(client.error()));
  }
  if (command.orrery_run) {
    return print_run(wait, client->dag_projection_as(*projection, *command.orrery_run));
  }
  return print_run(wait, client->dag_projection(*projection, command.run));
}

int dag_bundle_command(const Path& home, const DagBundle& command) {
  const bool wait = command.run || command.plan.has_value() || command.orrery_run.has_value();
  auto bundle = read_json_document(command.file, "dag_bundle");
  if (!bundle) {
    return print_json(std::unexpected(bundle.error()));
  }
  std::optional<json> plan;
  if (command.plan) {
    auto read = read_json_document(*command.plan, "dag_bundle");
    if (!read) {
      return print_json(std::unexpected(read.error()));
    }
    plan = std::move(*read);
  }
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  auto result = client->dag_bundle(*bundle, plan ? &*plan : nullptr, wait, command.orrery_run);
  const int code = print_json(result);
  if (wait && result) {
    const bool succeeded =
        result->is_object() && result->contains("succeeded") && (*result)["succeeded"] == true;
    return succeeded ? code : 2;
  }
  return code;
}

int direct_view_command(const DirectView& command) {
  const auto state_dir = local_gateway::config::default_state_dir();
  if (!state_dir) {
    fail_text(kNoStateDir);
    return 2;
  }
  const local_gateway::direct::DirectSwitch toggle(*state_dir);
  if (command.action == "on" || command.action == "off") {
    if (auto set = toggle.set(command.action == "on", kDirectActor, now_ms()); !set) {
      fail_text(fmt::format("{}: {}", toggle.path().string(), set.error()));
      return 1;
    }
  }
  nlohmann::ordered_json report;
  report["remoteDirectView"] = toggle.enabled() ? "on" : "off";
  report["switch"] = base::utf8_lossy::decode(toggle.path().native());
  write_out(report.dump() + "\n");
  return 0;
}

int direct_preview_command(const DirectPreview& command) {
  const auto state_dir = local_gateway::config::default_state_dir();
  if (!state_dir) {
    fail_text(kNoStateDir);
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(command.folder, ec)) {
    fail_text(fmt::format("{} is not a folder", command.folder.string()));
    return 2;
  }
  namespace preview = local_gateway::direct::preview;
  if (command.target) {
    std::expected<void, std::string> done;
    if (*command.target == "off") {
      auto withdrawn = preview::withdraw(*state_dir, command.folder);
      if (!withdrawn) {
        done = std::unexpected(withdrawn.error());
      }
    } else {
      const auto port = parse_preview_port(*command.target);
      if (!port) {
        fail_text(kPreviewTargetRefused);
        return 2;
      }
      auto announced = preview::announce(*state_dir, command.folder, *port, now_ms());
      if (!announced) {
        done = std::unexpected(announced.error());
      }
    }
    if (!done) {
      fail_text(done.error());
      return 1;
    }
  }
  const Path canonical = std::filesystem::canonical(command.folder, ec);
  nlohmann::ordered_json report;
  report["folder"] =
      base::utf8_lossy::decode(ec ? command.folder.native() : canonical.native());
  const auto port = preview::resolve(*state_dir, command.folder);
  report["previewPort"] = port ? nlohmann::ordered_json(*port) : nlohmann::ordered_json(nullptr);
  write_out(report.dump() + "\n");
  return 0;
}

std::optional<std::uint16_t> parse_preview_port(std::string_view target) {
  if (target.starts_with('+')) {
    target.remove_prefix(1);
  }
  if (target.empty() || target.size() > 5 ||
      target.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(std::string(target));
  if (value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

int worker_exec_group_command(const WorkerExecGroup& command) {
  if (command.job) {
    fail_text("worker-exec-group: --job is Windows-only");
    return 1;
  }
  if (command.argv.empty()) {
    fail_text("worker-exec-group: empty argv");
    return 1;
  }
  if (::setpgid(0, 0) != 0) {
    fail_text(fmt::format("worker-exec-group: setpgid: {}", std::strerror(errno)));
    return 1;
  }
  const int error = process_exec::replace_process_image(command.argv);
  write_err(
      fmt::format("worker-exec-group: exec {}: {}\n", command.argv.front(), std::strerror(error)));
  return 127;
}

void register_init(CommandRegistry& registry) {
  auto r = std::make_shared<Init>();
  CLI::App& app = registry.add_command("init", kAboutInit, Listing::Listed);
  add_required(app, "--workspace", r->workspace, "<WORKSPACE>",
               "Absolute path of the folder the service works in (created if missing)");
  r->listen = "127.0.0.1:0";
  app.add_option("--listen", r->listen,
                 "Loopback address and port the service binds (port 0: any free port)")
      ->type_name("<LISTEN>")
      ->capture_default_str();
  registry.add_entry(app, [r] { return with_home(*r, init_command); });
}

void register_resources(CommandRegistry& registry) {
  auto r = std::make_shared<Resources>();
  CLI::App& app = registry.add_command("resources", kAboutResources, Listing::Listed);
  add_optional(app, "--workspace", r->workspace, "<WORKSPACE>",
               "Workspace to declare (default: the service's workspace)");
  add_switch(app, "--device", r->device,
             "Device scope only (hardware, tool and AI CLIs), without a running client or "
             "home: what device presence reports");
  add_optional(app, "--task-workspace", r->task_workspace, "<TASK_WORKSPACE>",
               "With --device: add ONE Task Workspace the caller already holds authority "
               "for (an existing absolute directory) and its declarations; with --usage: "
               "also report that Workspace's volume. Still needs no home");
  add_switch(app, "--probe", r->probe,
             "With --device: instead of the manifest, RUN each listed tool's version "
             "command and, with --task-workspace, `git status` there, and print "
             "`orrery.device-resource-probe.v1`. The manifest itself stays passive; "
             "presence never does this; AI CLIs are never run");
  add_switch(app, "--usage", r->usage,
             "Live usage instead of the manifest: CPU busy share over a short sample, "
             "memory, container limits, home (and --task-workspace) disk and GPUs "
             "(`orrery.device-usage.v1`); needs no home");
  CLI::Option* workspace = app.get_option("--workspace");
  CLI::Option* device = app.get_option("--device");
  CLI::Option* usage = app.get_option("--usage");
  device->excludes(workspace);
  usage->excludes(workspace);
  usage->excludes(device);
  app.get_option("--probe")->needs(device);
  registry.add_entry(app, [r]() -> std::expected<ParsedCommand, std::string> {
    // --task-workspace needs one member of the scope group.
    if (r->task_workspace && !r->device && !r->usage) {
      return std::unexpected("--task-workspace requires one of --device or --usage");
    }
    // The device and usage forms run without a home.
    const bool needs_home = !r->device && !r->usage;
    return ParsedCommand(*r, needs_home, [record = *r](const std::optional<Path>& home) {
      return resources_command(home, record);
    });
  });
}

void register_dag_projection(CommandRegistry& registry) {
  auto r = std::make_shared<DagProjection>();
  CLI::App& app = registry.add_command("dag-projection", kAboutDagProjection, Listing::Listed);
  app.add_option("FILE", r->file, "The projection file (JSON)")->required();
  add_switch(app, "--run", r->run, "Run its bound commands after the check and wait for them");
  add_optional(app, "--orrery-run", r->orrery_run, "<ORRERY_RUN>",
               "Run it as this Orrery Run (implies --run): a Run already delivered "
               "is answered or continued, not run again");
  registry.add_entry(app, [r] { return with_home(*r, dag_projection_command); });
}

void register_dag_bundle(CommandRegistry& registry) {
  auto r = std::make_shared<DagBundle>();
  CLI::App& app = registry.add_command("dag-bundle", kAboutDagBundle, Listing::Listed);
  app.add_option("FILE", r->file, "The bundle file (JSON)")->required();
  add_switch(app, "--run", r->run, "Plan and run the used DAGs and wait for them");
  add_optional(app, "--plan", r->plan, "<PLAN>",
               "A `dagBundlePlan` to carry out instead of asking this device's AI "
               "(implies --run)");
  add_optional(app, "--orrery-run", r->orrery_run, "<ORRERY_RUN>",
               "Run each used DAG as Orrery Run `<id>.<dag>` (implies --run)");
  registry.add_entry(app, [r] { return with_home(*r, dag_bundle_command); });
}

void register_worker_exec_group(CommandRegistry& registry) {
  constexpr std::string_view kJob = "--job";
  // Declared to the parser for its help only; the words are taken by hand.
  auto declared = std::make_shared<WorkerExecGroup>();
  CLI::App& app = registry.add_command("worker-exec-group", kAboutWorkerExecGroup, Listing::Hidden);
  add_optional(app, std::string(kJob), declared->job, "<JOB>",
               "Windows: the Job Object to join before starting argv");
  app.add_option("ARGV", declared->argv)->required();
  registry.add_rest_of_line(
      app, RestOfLine{true, {std::string(kJob)}, {}, [declared](RestOfLineArgs a) {
                        return without_home(WorkerExecGroup{a.value(kJob), std::move(a.argv)},
                                            worker_exec_group_command);
                      }});
}

void register_direct_view(CommandRegistry& registry) {
  auto r = std::make_shared<DirectView>();
  CLI::App& app = registry.add_command("direct-view", kAboutDirectView, Listing::Listed);
  r->action = "status";
  app.add_option("ACTION", r->action, "`on`, `off`, or `status` to show the switch")
      ->check(CLI::IsMember({"on", "off", "status"}))
      ->capture_default_str();
  registry.add_entry(app, [r] { return without_home(*r, direct_view_command); });
}

void register_direct_preview(CommandRegistry& registry) {
  auto r = std::make_shared<DirectPreview>();
  CLI::App& app = registry.add_command("direct-preview", kAboutDirectPreview, Listing::Listed);
  app.add_option("FOLDER", r->folder, "The folder whose preview this is")->required();
  add_optional(app, "TARGET", r->target, "TARGET", "A loopback port (1–65535), or `off`");
  registry.add_entry(app, [r] { return without_home(*r, direct_preview_command); });
}

}  // namespace orrery_client::cli
