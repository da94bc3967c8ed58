#pragma once
// What the local service's routes need of the process's local runtime: configuration and status,
// the pause switch, workspace files and the command table. The routes reach the runtime only
// through this interface; its implementation delegates to the process's one LocalRuntime.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "local_runtime/config/client_config.hpp"
#include "local_runtime/error.hpp"
#include "local_runtime/runtime/command.hpp"
#include "workspace_fs/ops.hpp"

namespace orrery_client::http {

// The view of one command of the runtime's command table (JSON form: CommandView::to_json).
using local_runtime::runtime::CommandView;

using local_runtime::RuntimeError;

// The runtime as the service sees it. Implementations are internally locked: every operation
// may be called from any thread of the service's run time at any time, and none holds a lock
// across a wait. Errors are runtime errors with the codes named on each operation.
class ServiceRuntime {
public:
  virtual ~ServiceRuntime() = default;

  // A copy of the live configuration. Never fails.
  [[nodiscard]] virtual local_runtime::ClientConfig config() const = 0;
  // The runtime status object: workspace_root, workspace_ok, workspaces, listen, ai, cloud,
  // accepting, paused, execution_count. Never fails.
  [[nodiscard]] virtual nlohmann::json status() const = 0;
  // The pause switch: false while new executions are refused.
  [[nodiscard]] virtual bool is_accepting() const = 0;
  virtual void set_accepting(bool accepting) = 0;

  // Configuration edits made live; each returns the canonical value it made live.
  [[nodiscard]] virtual std::expected<std::vector<std::filesystem::path>, RuntimeError>
  apply_workspaces(const std::vector<std::filesystem::path>& workspaces) = 0;
  [[nodiscard]] virtual std::expected<std::filesystem::path, RuntimeError> apply_workspace_root(
      const std::filesystem::path& root) = 0;
  // Absent section: none. Errors: config.
  [[nodiscard]] virtual std::expected<void, RuntimeError> apply_ai(
      const std::optional<nlohmann::json>& section) = 0;
  [[nodiscard]] virtual std::expected<void, RuntimeError> apply_cloud(
      const std::optional<nlohmann::json>& section) = 0;
  virtual void apply_mcp_servers(
      std::map<std::string, local_runtime::config::McpServerConfig> servers) = 0;
  virtual void apply_lsp_servers(
      std::map<std::string, local_runtime::config::LspServerConfig> servers) = 0;

  // Workspace files under the live workspace root. Errors: path_escape, not_found,
  // not_a_directory, not_a_file, invalid_path, io. The file I/O runs on a blocking pool, never
  // on the awaiting coroutine's thread, which resumes on its own executor with the result.
  [[nodiscard]] virtual boost::asio::awaitable<
      std::expected<std::vector<workspace_fs::DirEntry>, RuntimeError>>
  list_dir(std::string path) const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::string, RuntimeError>> read_file(
      std::string path) const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::uint64_t, RuntimeError>>
  write_file(std::string path, std::string content) = 0;

  // The command table, sorted by start time (stable).
  [[nodiscard]] virtual std::vector<CommandView> list_commands() const = 0;
  // Starts argv (no shell) in `cwd` or the workspace root. Errors: paused, command_invalid,
  // program_not_found, io.
  [[nodiscard]] virtual std::expected<CommandView, RuntimeError> start_command(
      const std::vector<std::string>& argv, const std::optional<std::string>& cwd) = 0;
  // The view of one command now. Error: operation_not_found.
  [[nodiscard]] virtual std::expected<CommandView, RuntimeError> command(
      const std::string& id) const = 0;
  // Completes once the command has ended and both its streams are closed; no time limit.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<CommandView, RuntimeError>>
  wait_command(std::string id) = 0;
  // Stops the command's process group and answers its final view; it stays in the table.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<CommandView, RuntimeError>>
  cancel_command(std::string id) = 0;
  // Shutdown: cancels every command session still running, ignoring failures.
  [[nodiscard]] virtual boost::asio::awaitable<void> cancel_running() = 0;
};

}  // namespace orrery_client::http
