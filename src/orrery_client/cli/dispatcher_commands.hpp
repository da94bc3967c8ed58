#pragma once
// Commands the dispatcher carries out itself: init, resources, the two DAG commands, the direct
// viewer switches and worker-exec-group.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutInit = "Write an isolated home directory and config.json";
// Why init refuses a home whose service runs: it would rewrite that service's configuration
// under it (follows the "client already running" text).
inline constexpr std::string_view kInitWhileRunning =
    "init would rewrite the configuration of the running service; stop it first, or change it "
    "with `config set`";
inline constexpr std::string_view kAboutResources =
    "Device resource manifest for a Task DAG: hardware, tool/AI CLIs, extensions and workspace "
    "declarations; passive, runs nothing";
inline constexpr std::string_view kAboutDagProjection =
    "Re-check a `orrery.dag-projection.v1` file against this Dezi's live resources; with --run, "
    "run its bound commands in order";
inline constexpr std::string_view kAboutDagBundle =
    "Several DAGs sent together (`orrery.dag-bundle.v1`): print what this Dezi found for each DAG "
    "at each place and the planning prompt; with --run, plan which DAG runs where and for whom "
    "(--plan <file>, or this device's AI) and run the used DAGs";
inline constexpr std::string_view kAboutWorkerExecGroup =
    "Internal: run argv so the Worker can stop and verify the whole provider process tree it "
    "launched: on unix as the leader of a new process group, on Windows inside the Worker's named "
    "Job Object";
inline constexpr std::string_view kAboutDirectView =
    "Whether this device accepts remote direct viewers of its Task folders (`on`, `off` or "
    "`status`; default on). Only the owner of this device's state directory can change it";
inline constexpr std::string_view kAboutDirectPreview =
    "The preview of a folder on this device, for remote direct viewers: `direct-preview <folder> "
    "<port>` says it answers on that loopback port, `direct-preview <folder> off` withdraws it, "
    "`direct-preview <folder>` shows it. Viewers reach that port only, through their direct "
    "session";

inline constexpr std::string_view kWorkspaceCode = "workspace";
inline constexpr std::string_view kWorkspaceMessage =
    "the Task Workspace must be an existing absolute directory";
inline constexpr std::string_view kNoStateDir =
    "no state directory (ORRERY_LOCAL_SHARE_STATE_DIR or a home directory)";
inline constexpr std::string_view kPreviewTargetRefused = "the target is a port (1–65535) or `off`";
inline constexpr std::string_view kDirectActor = "owner-cli";

struct Init {
  Path workspace;
  std::string listen;
};
struct Resources {
  std::optional<std::string> workspace;
  bool device = false;
  std::optional<Path> task_workspace;
  bool probe = false;
  bool usage = false;
};
struct DagProjection {
  Path file;
  bool run = false;
  std::optional<std::string> orrery_run;
};
struct DagBundle {
  Path file;
  bool run = false;
  std::optional<Path> plan;
  std::optional<std::string> orrery_run;
};
struct WorkerExecGroup {
  std::optional<std::string> job;
  std::vector<std::string> argv;
};
struct DirectView {
  std::string action;
};
struct DirectPreview {
  Path folder;
  std::optional<std::string> target;
};

// Registrations of the commands above, each added to the tree at its place in the help.
void register_init(CommandRegistry& registry);
void register_resources(CommandRegistry& registry);
void register_dag_projection(CommandRegistry& registry);
void register_dag_bundle(CommandRegistry& registry);
void register_worker_exec_group(CommandRegistry& registry);
void register_direct_view(CommandRegistry& registry);
void register_direct_preview(CommandRegistry& registry);

// Each gives the process exit code.
[[nodiscard]] int init_command(const Path& home, const Init& command);
// `home` is empty for the device and usage forms, which need none.
[[nodiscard]] int resources_command(const std::optional<Path>& home, const Resources& command);
[[nodiscard]] int dag_projection_command(const Path& home, const DagProjection& command);
[[nodiscard]] int dag_bundle_command(const Path& home, const DagBundle& command);
[[nodiscard]] int direct_view_command(const DirectView& command);
[[nodiscard]] int direct_preview_command(const DirectPreview& command);
// A preview target port: decimal 1..65535, optionally preceded by one "+". Pure.
[[nodiscard]] std::optional<std::uint16_t> parse_preview_port(std::string_view target);
// Becomes the leader of a new process group and replaces this process with argv; returns only
// on failure (1, or 127 when the program cannot be executed).
[[nodiscard]] int worker_exec_group_command(const WorkerExecGroup& command);

}  // namespace orrery_client::cli
