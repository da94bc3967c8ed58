#include "orrery_client/http/runtime_bridge.hpp"

#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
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
using local_runtime::RuntimeError;

namespace {

// Threads of the pool that runs the workspace file I/O of the routes. Two let a read go on while
// another waits on the disk; more made small reads slower, since each hand-over then more often
// has to wake a sleeping thread (measured with bench_local_service).
constexpr std::size_t kFileThreads = 2;

// Largest file read on the awaiting I/O thread itself rather than on the pool.
constexpr std::uint64_t kInlineReadLimit = 64 * 1024;

// Runs the blocking `op` on `pool` and completes with its result on the awaiting coroutine's own
// executor, so the I/O threads keep serving other connections while the file system works.
template <typename Op>
asio::awaitable<std::invoke_result_t<Op&>> on_pool(asio::thread_pool& pool, Op op) {
  using Result = std::invoke_result_t<Op&>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [&pool](auto handler, Op op) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), work = std::move(work),
                          op = std::move(op)]() mutable {
          Result result = op();
          const auto executor = work.get_executor();
          asio::post(executor,
                     [handler = std::move(handler), result = std::move(result)]() mutable {
                       std::move(handler)(std::move(result));
                     });
          work.reset();
        });
      },
      asio::use_awaitable, std::move(op));
}

}  // namespace

// The run time of the runtime's command sessions: one thread, kept alive until destruction.
struct ServiceRuntime::CommandThread {
  CommandThread() : work(asio::make_work_guard(io)), thread([this] { io.run(); }) {}
  ~CommandThread() {
    work.reset();
    io.stop();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::jthread thread;
};

ServiceRuntime::ServiceRuntime(std::unique_ptr<CommandThread> thread,
                               std::shared_ptr<LocalRuntime> runtime)
    : thread_(std::move(thread)),
      runtime_(std::move(runtime)),
      files_pool_(std::make_unique<asio::thread_pool>(kFileThreads)) {}

ServiceRuntime::~ServiceRuntime() {
  // File operations already queued finish first; they use the runtime.
  files_pool_->join();
  // Commands still running are stopped with their groups before their thread ends.
  auto done = asio::co_spawn(thread_->io, runtime_->cancel_running(), asio::use_future);
  done.wait();
  runtime_.reset();
}

local_runtime::config::ClientConfig ServiceRuntime::config() const {
  return runtime_->config();
}

json ServiceRuntime::status() const {
  return live_config::status(*runtime_).to_sorted_json();
}

bool ServiceRuntime::is_accepting() const {
  return runtime_->is_accepting();
}
void ServiceRuntime::set_accepting(bool accepting) {
  runtime_->set_accepting(accepting);
}

std::expected<std::vector<fs::path>, local_runtime::RuntimeError> ServiceRuntime::apply_workspaces(
    const std::vector<fs::path>& workspaces) {
  return live_config::apply_workspaces(*runtime_, workspaces);
}

std::expected<fs::path, local_runtime::RuntimeError> ServiceRuntime::apply_workspace_root(
    const fs::path& root) {
  return live_config::apply_workspace_root(*runtime_, root);
}

std::expected<void, local_runtime::RuntimeError> ServiceRuntime::apply_ai(
    const std::optional<json>& section) {
  return live_config::apply_ai(*runtime_, section ? &*section : nullptr);
}

std::expected<void, local_runtime::RuntimeError> ServiceRuntime::apply_cloud(
    const std::optional<json>& section) {
  return live_config::apply_cloud(*runtime_, section ? &*section : nullptr);
}

void ServiceRuntime::apply_mcp_servers(
    std::map<std::string, local_runtime::config::McpServerConfig> servers) {
  live_config::apply_mcp_servers(*runtime_, servers);
}

// The runtime's edit also ends the language-server sessions whose server changed or left.
void ServiceRuntime::apply_lsp_servers(
    std::map<std::string, local_runtime::config::LspServerConfig> servers) {
  runtime_->apply_lsp_servers(std::move(servers));
}

asio::awaitable<std::expected<std::vector<workspace_fs::DirEntry>, RuntimeError>>
ServiceRuntime::list_dir(std::string path) const {
  return on_pool(*files_pool_, [runtime = runtime_, path = std::move(path)] {
    return runtime->list_dir(path);
  });
}

asio::awaitable<std::expected<std::string, RuntimeError>> ServiceRuntime::read_file(
    std::string path) const {
  // A small file read from the page cache costs a few system calls, less than the two thread
  // hand-overs of the pool; anything larger, or a read that would wait for a write, goes there.
  if (auto done = runtime_->try_read_small_file(path, kInlineReadLimit)) {
    co_return std::move(*done);
  }
  co_return co_await on_pool(*files_pool_, [runtime = runtime_, path = std::move(path)] {
    return runtime->read_file(path);
  });
}

asio::awaitable<std::expected<std::uint64_t, RuntimeError>> ServiceRuntime::write_file(
    std::string path,
    std::string content) {
  return on_pool(*files_pool_,
                 [runtime = runtime_, path = std::move(path), content = std::move(content)] {
                   return runtime->write_file(path, content);
                 });
}

std::vector<local_runtime::runtime::CommandView> ServiceRuntime::list_commands() const {
  return runtime_->list_commands();
}

std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>
ServiceRuntime::start_command(const std::vector<std::string>& argv,
                              const std::optional<std::string>& cwd) {
  return runtime_->start_command(argv, cwd ? std::optional<fs::path>(*cwd) : std::nullopt);
}

std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>
ServiceRuntime::command(const std::string& id) const {
  return runtime_->command(id);
}

asio::awaitable<std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>>
ServiceRuntime::wait_command(std::string id) {
  auto live = runtime_->live_clone(id);
  if (!live) {
    co_return std::unexpected(std::move(live.error()));
  }
  // Completes once the command has ended and both streams reached their end; no lock held.
  auto snapshot = co_await live->session.wait();
  co_return local_runtime::runtime::CommandView::from_live(std::move(id), *live, snapshot);
}

asio::awaitable<std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>>
ServiceRuntime::cancel_command(std::string id) {
  co_return co_await runtime_->cancel_command(std::move(id));
}

asio::awaitable<void> ServiceRuntime::cancel_running() {
  co_await runtime_->cancel_running();
}

std::expected<std::shared_ptr<ServiceRuntime>, local_runtime::RuntimeError> make_service_runtime(
    local_runtime::config::ClientConfig config) {
  auto thread = std::make_unique<ServiceRuntime::CommandThread>();
  auto runtime = LocalRuntime::from_config(std::move(config), thread->io.get_executor());
  if (!runtime) {
    return std::unexpected(std::move(runtime.error()));
  }
  return std::make_shared<ServiceRuntime>(std::move(thread), std::move(*runtime));
}

std::shared_ptr<LocalRuntime> local_runtime_for_test(const ServiceRuntime& service) {
  return service.runtime_;
}

}  // namespace orrery_client::http
