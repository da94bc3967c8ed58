#include "orrery_client/http/runtime_bridge.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client_access/device.hpp"
#include "process_exec/command_session.hpp"
#include "workspace_fs/error.hpp"
#include "workspace_fs/path.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using local_runtime::make_runtime_error;
using local_runtime::RuntimeErrorCode;
using nlohmann::json;

namespace {

struct CommandEntry {
  std::vector<std::string> argv;
  std::string cwd;
  std::uint64_t started_unix_ms = 0;
  process_exec::CommandSession session;
};

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CommandView make_view(const std::string& id,
                      const CommandEntry& entry,
                      const process_exec::CommandSnapshot& snapshot) {
  CommandView view;
  view.id = id;
  view.argv = entry.argv;
  view.cwd = entry.cwd;
  view.pid = static_cast<std::int32_t>(snapshot.pid);
  view.pgid = snapshot.pgid;
  switch (snapshot.status.kind) {
    case process_exec::CommandStatusKind::Running:
      view.state = "running";
      break;
    case process_exec::CommandStatusKind::Exited:
      view.state = "exited";
      view.exit_code = snapshot.status.code;
      break;
    case process_exec::CommandStatusKind::Canceled:
      view.state = "canceled";
      break;
  }
  auto output =
      entry.session.increment_encoded(0, 0, process_exec::kNoLimit, process_exec::kNoLimit, false);
  view.stdout_text = std::move(output.stdout_text);
  view.stderr_text = std::move(output.stderr_text);
  view.encoding = std::move(output.encoding);
  view.started_unix_ms = entry.started_unix_ms;
  return view;
}

json capability(const std::optional<local_runtime::config::JsonValue>& section) {
  const bool present = section && !section->get().is_null();
  return json{{"available", present}, {"reason", present ? "configured" : "not configured"}};
}

class BridgeRuntime final : public ServiceRuntime {
public:
  explicit BridgeRuntime(local_runtime::ClientConfig config)
      : config_(std::move(config)),
        work_(asio::make_work_guard(io_)),
        thread_([this] { io_.run(); }) {}

  ~BridgeRuntime() override {
    std::vector<process_exec::CommandSession> running;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, entry] : commands_) {
        running.push_back(entry->session);
      }
      commands_.clear();
    }
    for (const auto& session : running) {
      session.request_cancel();
    }
    running.clear();
    work_.reset();
    io_.stop();
  }

  // ServiceRuntime
  local_runtime::ClientConfig config() const override {
    std::lock_guard lock(mutex_);
    return config_;
  }

  json status() const override {
    const auto live = config();
    std::error_code ec;
    const bool root_ok = fs::is_directory(live.workspace_root, ec);
    json workspaces = json::array();
    for (const auto& path : live.authorized_workspaces()) {
      workspaces.push_back(path.string());
    }
    const bool accepting = is_accepting();
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex_);
      count = commands_.size();
    }
    return json{{"workspace_root", live.workspace_root.string()},
                {"workspace_ok", root_ok},
                {"workspaces", std::move(workspaces)},
                {"listen", live.listen},
                {"ai", capability(live.ai)},
                {"cloud", capability(live.cloud)},
                {"accepting", accepting},
                {"paused", !accepting},
                {"execution_count", count}};
  }

  bool is_accepting() const override { return accepting_.load(); }
  void set_accepting(bool accepting) override { accepting_.store(accepting); }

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
      if (!fs::is_directory(path, ec)) {
        return std::unexpected(make_runtime_error(
            RuntimeErrorCode::Config,
            fmt::format("workspaces entry {} is not a directory", path.string())));
      }
      canonical.push_back(fs::canonical(path, ec));
    }
    std::lock_guard lock(mutex_);
    config_.workspaces = canonical;
    return canonical;
  }

  std::expected<fs::path, RuntimeError> apply_workspace_root(const fs::path& root) override {
    auto canonical = workspace_fs::canonicalize_existing_dir(root);
    if (!canonical) {
      return std::unexpected(make_runtime_error(
          RuntimeErrorCode::Config,
          fmt::format("workspace_root {}: {}", root.string(), canonical.error().message)));
    }
    std::lock_guard lock(mutex_);
    config_.workspace_root = *canonical;
    return *canonical;
  }

  std::expected<void, RuntimeError> apply_ai(const std::optional<json>& section) override {
    std::lock_guard lock(mutex_);
    config_.ai = section ? std::optional(local_runtime::config::JsonValue(*section)) : std::nullopt;
    return {};
  }

  std::expected<void, RuntimeError> apply_cloud(const std::optional<json>& section) override {
    std::lock_guard lock(mutex_);
    config_.cloud =
        section ? std::optional(local_runtime::config::JsonValue(*section)) : std::nullopt;
    return {};
  }

  void apply_mcp_servers(
      std::map<std::string, local_runtime::config::McpServerConfig> servers) override {
    std::lock_guard lock(mutex_);
    config_.mcp_servers = std::move(servers);
  }

  void apply_lsp_servers(
      std::map<std::string, local_runtime::config::LspServerConfig> servers) override {
    std::lock_guard lock(mutex_);
    config_.lsp_servers = std::move(servers);
  }

  std::expected<std::vector<workspace_fs::DirEntry>, RuntimeError> list_dir(
      const std::string& path) const override {
    std::lock_guard files(files_mutex_);
    auto workspace = files_root();
    if (!workspace) {
      return std::unexpected(std::move(workspace.error()));
    }
    auto entries = workspace->list_dir(path);
    if (!entries) {
      return std::unexpected(RuntimeError::from_fs(entries.error()));
    }
    return std::move(*entries);
  }

  std::expected<std::string, RuntimeError> read_file(const std::string& path) const override {
    std::lock_guard files(files_mutex_);
    auto workspace = files_root();
    if (!workspace) {
      return std::unexpected(std::move(workspace.error()));
    }
    auto content = workspace->read_file(path);
    if (!content) {
      return std::unexpected(RuntimeError::from_fs(content.error()));
    }
    return std::move(*content);
  }

  std::expected<std::uint64_t, RuntimeError> write_file(const std::string& path,
                                                        const std::string& content) override {
    std::lock_guard files(files_mutex_);
    auto workspace = files_root();
    if (!workspace) {
      return std::unexpected(std::move(workspace.error()));
    }
    auto written = workspace->write_file(path, content);
    if (!written) {
      return std::unexpected(RuntimeError::from_fs(written.error()));
    }
    return *written;
  }

  std::vector<CommandView> list_commands() const override {
    std::vector<std::pair<std::string, std::shared_ptr<const CommandEntry>>> entries;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, entry] : commands_) {
        entries.emplace_back(id, entry);
      }
    }
    std::vector<CommandView> views;
    for (const auto& [id, entry] : entries) {
      views.push_back(make_view(id, *entry, entry->session.snapshot()));
    }
    std::stable_sort(views.begin(), views.end(), [](const CommandView& a, const CommandView& b) {
      return a.started_unix_ms < b.started_unix_ms;
    });
    return views;
  }

  std::expected<CommandView, RuntimeError> start_command(
      const std::vector<std::string>& argv, const std::optional<std::string>& cwd) override {
    if (!is_accepting()) {
      return std::unexpected(
          make_runtime_error(RuntimeErrorCode::Paused, std::string(kPausedMessage)));
    }
    if (argv.empty()) {
      return std::unexpected(
          make_runtime_error(RuntimeErrorCode::CommandInvalid, std::string(kEmptyArgvMessage)));
    }
    process_exec::CommandSpec spec;
    spec.argv = argv;
    spec.cwd = cwd ? fs::path(*cwd) : config().workspace_root;
    spec.capture_limit = kCommandCaptureLimit;
    auto session = process_exec::CommandSession::spawn(io_.get_executor(), spec);
    if (!session) {
      return std::unexpected(RuntimeError::from_exec(session.error()));
    }
    auto entry = std::make_shared<CommandEntry>(
        CommandEntry{argv, spec.cwd->string(), now_unix_ms(), std::move(*session)});
    std::string id = client_access::device::random_uuid_v4();
    {
      std::lock_guard lock(mutex_);
      commands_.emplace(id, entry);
    }
    return make_view(id, *entry, entry->session.snapshot());
  }

  std::expected<CommandView, RuntimeError> command(const std::string& id) const override {
    auto entry = live_clone(id);
    if (!entry) {
      return std::unexpected(std::move(entry.error()));
    }
    return make_view(id, **entry, (*entry)->session.snapshot());
  }

  asio::awaitable<std::expected<CommandView, RuntimeError>> wait_command(std::string id) override {
    auto entry = live_clone(id);
    if (!entry) {
      co_return std::unexpected(std::move(entry.error()));
    }
    auto snapshot = co_await (*entry)->session.wait();
    co_return make_view(id, **entry, snapshot);
  }

  asio::awaitable<std::expected<CommandView, RuntimeError>> cancel_command(
      std::string id) override {
    auto entry = live_clone(id);
    if (!entry) {
      co_return std::unexpected(std::move(entry.error()));
    }
    auto snapshot = co_await (*entry)->session.cancel();
    co_return make_view(id, **entry, snapshot);
  }

  asio::awaitable<void> cancel_running() override {
    std::vector<std::shared_ptr<const CommandEntry>> entries;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, entry] : commands_) {
        entries.push_back(entry);
      }
    }
    for (const auto& entry : entries) {
      if (entry->session.snapshot().status.is_running()) {
        (void)co_await entry->session.cancel();
      }
    }
  }

private:
  std::expected<workspace_fs::WorkspaceFs, RuntimeError> files_root() const {
    auto root = workspace_fs::canonicalize_existing_dir(config().workspace_root);
    if (!root) {
      return std::unexpected(RuntimeError::from_fs(root.error()));
    }
    return workspace_fs::WorkspaceFs(std::move(*root));
  }

  std::expected<std::shared_ptr<const CommandEntry>, RuntimeError> live_clone(
      const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = commands_.find(id);
    if (it == commands_.end()) {
      return std::unexpected(make_runtime_error(RuntimeErrorCode::OperationNotFound,
                                                fmt::format(fmt::runtime(kNotOwnedFormat), id)));
    }
    return it->second;
  }

  mutable std::mutex mutex_;
  local_runtime::ClientConfig config_;  // guarded by mutex_
  std::unordered_map<std::string, std::shared_ptr<const CommandEntry>> commands_;  // mutex_
  mutable std::mutex files_mutex_;  // serialises file operations
  std::atomic<bool> accepting_{true};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::jthread thread_;
};

}  // namespace

std::shared_ptr<ServiceRuntime> make_service_runtime(local_runtime::ClientConfig config) {
  return std::make_shared<BridgeRuntime>(std::move(config));
}

}  // namespace orrery_client::http
