#include "orrery_client/http/runtime_bridge.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "local_runtime/live_config.hpp"
#include "local_runtime/runtime.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace live_config = local_runtime::live_config;
using local_runtime::runtime::LocalRuntime;
using nlohmann::json;

namespace {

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

  json status() const override { return live_config::status(*runtime_).to_json(); }

  bool is_accepting() const override { return runtime_->is_accepting(); }
  void set_accepting(bool accepting) override { runtime_->set_accepting(accepting); }

  std::expected<std::vector<fs::path>, RuntimeError> apply_workspaces(
      const std::vector<fs::path>& workspaces) override {
    return live_config::apply_workspaces(*runtime_, workspaces);
  }

  std::expected<fs::path, RuntimeError> apply_workspace_root(const fs::path& root) override {
    return live_config::apply_workspace_root(*runtime_, root);
  }

  std::expected<void, RuntimeError> apply_ai(const std::optional<json>& section) override {
    return live_config::apply_ai(*runtime_, section ? &*section : nullptr);
  }

  std::expected<void, RuntimeError> apply_cloud(const std::optional<json>& section) override {
    return live_config::apply_cloud(*runtime_, section ? &*section : nullptr);
  }

  void apply_mcp_servers(
      std::map<std::string, local_runtime::config::McpServerConfig> servers) override {
    live_config::apply_mcp_servers(*runtime_, servers);
  }

  // The runtime offers no edit of the LSP server table yet, so the table is swapped in here.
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
