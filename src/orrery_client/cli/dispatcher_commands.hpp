#pragma once
// Commands the dispatcher carries out itself: init, resources, the two DAG commands, the direct
// viewer switches and worker-exec-group.

#include <cstdint>
#include <optional>
#include <string_view>

#include "orrery_client/cli/commands.hpp"

namespace orrery_client::cli {

inline constexpr std::string_view kWorkspaceCode = "workspace";
inline constexpr std::string_view kWorkspaceMessage =
    "the Task Workspace must be an existing absolute directory";
inline constexpr std::string_view kNoStateDir =
    "no state directory (ORRERY_LOCAL_SHARE_STATE_DIR or a home directory)";
inline constexpr std::string_view kPreviewTargetRefused = "the target is a port (1–65535) or `off`";
inline constexpr std::string_view kDirectActor = "owner-cli";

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
