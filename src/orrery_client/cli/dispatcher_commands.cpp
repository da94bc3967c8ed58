#include "orrery_client/cli/dispatcher_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "client_access/client.hpp"
#include "client_access/service.hpp"
#include "local_gateway/config.hpp"
#include "local_gateway/direct/mod.hpp"
#include "local_gateway/direct/preview.hpp"
#include "local_runtime/resource_manifest.hpp"
#include "orrery_client/cli/output.hpp"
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
  try {
    return json::parse(bytes.str());
  } catch (const json::exception& e) {
    return std::unexpected(make_client_error(code, fmt::format("{}: {}", file.string(), e.what())));
  }
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int init_command(const Path& home, const Init& command) {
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

}  // namespace orrery_client::cli
