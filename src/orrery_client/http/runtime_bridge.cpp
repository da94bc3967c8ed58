#include "orrery_client/http/runtime_bridge.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_runtime/runtime.hpp"
#include "workspace_fs/path.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using local_runtime::make_runtime_error;
using local_runtime::RuntimeErrorCode;
using local_runtime::runtime::LocalRuntime;
using nlohmann::json;

namespace {

json capability(const std::optional<local_runtime::config::JsonValue>& section) {
  const bool present = section && !section->get().is_null();
  return json{{"available", present}, {"reason", present ? "configured" : "not configured"}};
}

// The run time of the runtime's command sessions: one thread, kept alive until destruction.
struct CommandThread {
  CommandThread() : work(asio::make_work_guard(io)), thread([this] { io.run(); }) {}
  ~CommandThread() {
    work.reset();
    io.stop();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::jthread thread;
};

class BridgeRuntime final : public ServiceRuntime {
public:
  BridgeRuntime(std::unique_ptr<CommandThread> thread, std::shared_ptr<LocalRuntime> runtime)
      : thread_(std::move(thread)), runtime_(std::move(runtime)) {}

  ~BridgeRuntime() override {
    // Commands still running are stopped with their groups before their thread ends.
    auto done = asio::co_spawn(thread_->io, runtime_->cancel_running(), asio::use_future);
    done.wait();
    runtime_.reset();
  }

  // ServiceRuntime
  local_runtime::ClientConfig config() const override { return runtime_->config(); }

  json status() const override {
    const auto live = runtime_->config();
    std::error_code ec;
    const bool root_ok = fs::is_directory(live.workspace_root, ec);
    json workspaces = json::array();
    for (const auto& path : live.authorized_workspaces()) {
      workspaces.push_back(path.string());
    }
    const bool accepting = runtime_->is_accepting();
    std::size_t commands = 0;
    {
      auto inner = runtime_->lock();
      commands = inner->commands.size();
    }
    return json{{"workspace_root", live.workspace_root.string()},
                {"workspace_ok", root_ok},
                {"workspaces", std::move(workspaces)},
                {"listen", live.listen},
                {"ai", capability(live.ai)},
                {"cloud", capability(live.cloud)},
                {"accepting", accepting},
                {"paused", !accepting},
                {"execution_count", commands}};
  }

  bool is_accepting() const override { return runtime_->is_accepting(); }
  void set_accepting(bool accepting) override { runtime_->set_accepting(accepting); }

  std::expected<std::vector<fs::path>, RuntimeError> apply_workspaces(
      const std::vector<fs::path>& workspaces) override {
    std::vector<fs::path> canonical;
    for (const auto& path : workspaces) {
      if (!path.is_absolute()) {
        return std::unexpected(make_runtime_error(
            RuntimeErrorCode::Config,
            fmt::format("workspaces entry {} must be an absolute path", path.string())));
      }
      std::error_code ec;
      auto resolved = fs::canonical(path, ec);
      if (ec || !fs::is_directory(resolved, ec)) {
        return std::unexpected(make_runtime_error(
            RuntimeErrorCode::Config,
            fmt::format("workspaces entry {} is not a directory", path.string())));
      }
      canonical.push_back(std::move(resolved));
    }
    auto inner = runtime_->lock();
    inner->config.workspaces = canonical;
    return canonical;
  }

  std::expected<fs::path, RuntimeError> apply_workspace_root(const fs::path& root) override {
    auto canonical = workspace_fs::canonicalize_existing_dir(root);
    if (!canonical) {
      return std::unexpected(make_runtime_error(
          RuntimeErrorCode::Config,
          fmt::format("workspace_root {}: {}", root.string(), canonical.error().message)));
    }
    auto inner = runtime_->lock();
    inner->config.workspace_root = *canonical;
    inner->root = workspace_fs::WorkspaceFs(*canonical);
    return *canonical;
  }

  std::expected<void, RuntimeError> apply_ai(const std::optional<json>& section) override {
    auto inner = runtime_->lock();
    inner->config.ai =
        section ? std::optional(local_runtime::config::JsonValue(*section)) : std::nullopt;
    return {};
  }

  std::expected<void, RuntimeError> apply_cloud(const std::optional<json>& section) override {
    auto inner = runtime_->lock();
    inner->config.cloud =
        section ? std::optional(local_runtime::config::JsonValue(*section)) : std::nullopt;
    return {};
  }

  void apply_mcp_servers(
      std::map<std::string, local_runtime::config::McpServerConfig> servers) override {
    auto inner = runtime_->lock();
    inner->config.mcp_servers = std::move(servers);
  }

  void apply_lsp_servers(
      std::map<std::string, local_runtime::config::LspServerConfig> servers) override {
    auto inner = runtime_->lock();
    inner->config.lsp_servers = std::move(servers);
  }

  std::expected<std::vector<workspace_fs::DirEntry>, RuntimeError> list_dir(
      const std::string& path) const override {
    return runtime_->list_dir(path);
  }

  std::expected<std::string, RuntimeError> read_file(const std::string& path) const override {
    return runtime_->read_file(path);
  }

  std::expected<std::uint64_t, RuntimeError> write_file(const std::string& path,
                                                        const std::string& content) override {
    return runtime_->write_file(path, content);
  }

  std::vector<CommandView> list_commands() const override { return runtime_->list_commands(); }

  std::expected<CommandView, RuntimeError> start_command(
      const std::vector<std::string>& argv, const std::optional<std::string>& cwd) override {
    return runtime_->start_command(argv, cwd ? std::optional<fs::path>(*cwd) : std::nullopt);
  }

  std::expected<CommandView, RuntimeError> command(const std::string& id) const override {
    return runtime_->command(id);
  }

  asio::awaitable<std::expected<CommandView, RuntimeError>> wait_command(std::string id) override {
    auto live = runtime_->live_clone(id);
    if (!live) {
      co_return std::unexpected(std::move(live.error()));
    }
    // Completes once the command has ended and both streams reached their end; no lock held.
    auto snapshot = co_await live->session.wait();
    co_return CommandView::from_live(std::move(id), *live, snapshot);
  }

  asio::awaitable<std::expected<CommandView, RuntimeError>> cancel_command(
      std::string id) override {
    co_return co_await runtime_->cancel_command(std::move(id));
  }

  asio::awaitable<void> cancel_running() override { co_await runtime_->cancel_running(); }

private:
  std::unique_ptr<CommandThread> thread_;  // outlives the runtime (declared first)
  std::shared_ptr<LocalRuntime> runtime_;
};

}  // namespace

std::expected<std::shared_ptr<ServiceRuntime>, RuntimeError> make_service_runtime(
    local_runtime::ClientConfig config) {
  auto thread = std::make_unique<CommandThread>();
  auto runtime = LocalRuntime::from_config(std::move(config), thread->io.get_executor());
  if (!runtime) {
    return std::unexpected(std::move(runtime.error()));
  }
  return std::make_shared<BridgeRuntime>(std::move(thread), std::move(*runtime));
}

}  // namespace orrery_client::http
