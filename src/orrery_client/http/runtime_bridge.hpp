#pragma once
// The service runtime of the serving process: the process's one LocalRuntime (configuration,
// workspace files, command table) as the routes use it, with the live configuration edits and
// the status report the routes ask for.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "local_runtime/config/client_config.hpp"
#include "local_runtime/error.hpp"
#include "local_runtime/runtime/command.hpp"
#include "workspace_fs/ops.hpp"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace local_runtime::runtime {
class LocalRuntime;
}  // namespace local_runtime::runtime

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace local_runtime::runtime {
class LocalRuntime;
}  // namespace local_runtime::runtime

namespace orrery_client::http {

// The view of one command of the runtime's command table (JSON form: CommandView::to_json).

// The runtime as the service sees it: the process's one LocalRuntime with the command thread
// its sessions run on. Internally locked: every operation may be called from any thread of the
// service's run time at any time, and none holds a lock across a wait. Errors are runtime errors
// with the codes named on each operation. Built by make_service_runtime.
class ServiceRuntime {
public:
  // The run time of the command sessions (defined in the .cpp).
  struct CommandThread;

  ServiceRuntime(std::unique_ptr<CommandThread> thread,
                 std::shared_ptr<local_runtime::runtime::LocalRuntime> runtime);
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;
  // Cancels what still runs, with its process groups, before the command thread ends.
  ~ServiceRuntime();

  // A copy of the live configuration. Never fails.
  [[nodiscard]] local_runtime::config::ClientConfig config() const;
  // The runtime status object: workspace_root, workspace_ok, workspaces, listen, ai, cloud,
  // accepting, paused, execution_count. Never fails.
  [[nodiscard]] nlohmann::json status() const;
  // The pause switch: false while new executions are refused.
  [[nodiscard]] bool is_accepting() const;
  void set_accepting(bool accepting);

  // Configuration edits made live; each returns the canonical value it made live.
  [[nodiscard]] std::expected<std::vector<std::filesystem::path>, local_runtime::RuntimeError>
  apply_workspaces(const std::vector<std::filesystem::path>& workspaces);
  [[nodiscard]] std::expected<std::filesystem::path, local_runtime::RuntimeError>
  apply_workspace_root(const std::filesystem::path& root);
  // Absent section: none. Errors: config.
  [[nodiscard]] std::expected<void, local_runtime::RuntimeError> apply_ai(
      const std::optional<nlohmann::json>& section);
  [[nodiscard]] std::expected<void, local_runtime::RuntimeError> apply_cloud(
      const std::optional<nlohmann::json>& section);
  void apply_mcp_servers(std::map<std::string, local_runtime::config::McpServerConfig> servers);
  void apply_lsp_servers(std::map<std::string, local_runtime::config::LspServerConfig> servers);

  // Workspace files under the live workspace root. Errors: path_escape, not_found,
  // not_a_directory, not_a_file, invalid_path, io. The file system work runs on the service's
  // file pool and the caller resumes on its own executor; only a read of a small file that no
  // write holds up runs on the caller's thread, where it costs less than the hand-over.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<std::vector<workspace_fs::DirEntry>, local_runtime::RuntimeError>>
  list_dir(std::string path) const;
  [[nodiscard]] boost::asio::awaitable<std::expected<std::string, local_runtime::RuntimeError>> read_file(
      std::string path) const;
  [[nodiscard]] boost::asio::awaitable<std::expected<std::uint64_t, local_runtime::RuntimeError>> write_file(
      std::string path,
      std::string content);

  // The command table, sorted by start time (stable).
  [[nodiscard]] std::vector<local_runtime::runtime::CommandView> list_commands() const;
  // Starts argv (no shell) in `cwd` or the workspace root. Errors: paused, command_invalid,
  // program_not_found, io.
  [[nodiscard]] std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>
  start_command(const std::vector<std::string>& argv, const std::optional<std::string>& cwd);
  // The view of one command now. Error: operation_not_found.
  [[nodiscard]] std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>
  command(const std::string& id) const;
  // Completes once the command has ended and both its streams are closed; no time limit.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>>
  wait_command(std::string id);
  // Stops the command's process group and answers its final view; it stays in the table.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>>
  cancel_command(std::string id);
  // Shutdown: cancels every command session still running, ignoring failures.
  [[nodiscard]] boost::asio::awaitable<void> cancel_running();

private:
  friend std::shared_ptr<local_runtime::runtime::LocalRuntime> local_runtime_for_test(
      const ServiceRuntime& service);

  std::unique_ptr<CommandThread> thread_;  // outlives the runtime (declared first)
  std::shared_ptr<local_runtime::runtime::LocalRuntime> runtime_;
  // Runs the workspace file I/O; joined before runtime_ is released.
  std::unique_ptr<boost::asio::thread_pool> files_pool_;
};

// Builds the process's LocalRuntime from a validated configuration (errors: the runtime's, for
// example a workspace root that is not a directory) and wraps it. Command sessions run on a
// thread the wrapper owns, so they outlive any server that uses it; the destructor cancels what
// still runs.
[[nodiscard]] std::expected<std::shared_ptr<ServiceRuntime>, local_runtime::RuntimeError>
make_service_runtime(local_runtime::config::ClientConfig config);

// The LocalRuntime behind a ServiceRuntime made by make_service_runtime (null for any other
// implementation), so the service's tests can plant runtime state that no route creates.
[[nodiscard]] std::shared_ptr<local_runtime::runtime::LocalRuntime> local_runtime_for_test(
    const ServiceRuntime& service);

// The LocalRuntime behind `service`, for tests that drive the runtime directly.
[[nodiscard]] std::shared_ptr<local_runtime::runtime::LocalRuntime> local_runtime_for_test(
    const ServiceRuntime& service);

}  // namespace orrery_client::http
