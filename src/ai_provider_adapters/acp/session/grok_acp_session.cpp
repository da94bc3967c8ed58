#include "ai_provider_adapters/acp/session/grok_acp_session.hpp"

#include <signal.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/session_shared.hpp"
#include "process_exec/piped_child.hpp"

namespace ai_provider_adapters::acp::session {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

AcpError transport_error(std::string_view format, std::string_view value) {
  return make_acp_error(AcpErrorKind::Transport, fmt::format(fmt::runtime(format), value));
}

// Takes the next request id, registers its reply slot and writes the request.
asio::awaitable<std::expected<std::uint64_t, AcpError>> send_request(
    std::shared_ptr<SessionShared> shared,
    std::string method,
    json params,
    std::shared_ptr<ReplySlot> slot,
    bool keep_waiter) {
  const std::uint64_t id = shared->next_id.fetch_add(1);
  {
    std::lock_guard lock(shared->pending_mu);
    shared->pending.emplace(id, slot);
  }
  if (keep_waiter) {
    std::lock_guard lock(shared->waiters_mu);
    shared->waiters.emplace(id, slot);
  }
  auto line = encode_line(request_frame(id, method, params), kEncodeFrameFormat);
  if (!line) {
    co_return std::unexpected(std::move(line.error()));
  }
  auto written = co_await write_line(shared, std::move(*line), kWriteFrameFormat);
  if (!written) {
    co_return std::unexpected(std::move(written.error()));
  }
  co_return id;
}

}  // namespace

json AcpMcpServer::to_value() const {
  json env_list = json::array();
  for (const auto& [var, value] : env) {
    env_list.push_back({{"name", var}, {"value", value}});
  }
  return {{"args", args}, {"command", command}, {"env", std::move(env_list)}, {"name", name}};
}

json mcp_servers_value(const std::vector<AcpMcpServer>& servers) {
  json out = json::array();
  for (const auto& server : servers) {
    out.push_back(server.to_value());
  }
  return out;
}

GrokAcpSession::GrokAcpSession(std::unique_ptr<process_exec::PipedChild> child,
                               std::shared_ptr<SessionShared> shared)
    : child_(std::move(child)), shared_(std::move(shared)) {}

GrokAcpSession::GrokAcpSession(GrokAcpSession&&) noexcept = default;

GrokAcpSession::~GrokAcpSession() {
  if (shared_) {
    shared_->pid = 0;
  }
  // child_ goes next: its destructor kills the group and reaps the agent.
}

std::expected<GrokAcpSession, AcpError> GrokAcpSession::spawn_stdio(
    const asio::any_io_executor& executor,
    const std::vector<std::string>& argv,
    const std::optional<std::filesystem::path>& cwd,
    PermissionHandler handler,
    const EnvPlan& env,
    const AcpSessionOptions& options) {
  if (argv.empty()) {
    return std::unexpected(
        make_acp_error(AcpErrorKind::Spawn, std::string(process_exec::kEmptyArgvMessage)));
  }
  process_exec::PipedSpec spec;
  if (options.exec_group_self) {
    spec.argv = {options.exec_group_self->native(), std::string(kExecGroupMode), "--"};
  }
  spec.argv.insert(spec.argv.end(), argv.begin(), argv.end());
  spec.cwd = cwd;
  spec.env = acp_child_env(env);
  auto started = process_exec::spawn_piped(executor, spec,
                                           {options.waits.busy_retries, options.waits.busy_pause});
  if (!started) {
    const std::string reason =
        started.error().source ? started.error().source->message() : started.error().message;
    return std::unexpected(make_acp_error(
        AcpErrorKind::Spawn, fmt::format(fmt::runtime(kSpawnFailedFormat), argv.front(), reason)));
  }
  auto child = std::make_unique<process_exec::PipedChild>(std::move(*started));
  auto shared = std::make_shared<SessionShared>(
      executor, options.waits, options.vendor_extension_prefix, std::move(handler));
  shared->stdin_writer = child->take_stdin();
  if (auto errors = child->take_stderr()) {
    asio::co_spawn(executor, drain_agent_stderr(std::move(errors)), asio::detached);
  }
  asio::co_spawn(executor, read_agent_output(shared, child->take_stdout()), asio::detached);
  // When the agent ends on its own while helpers it started still hold its output, the output
  // would never end and every waiting request and the running turn would hang: its group goes
  // with it, which closes the output and lets the reader fail what waits.
  child->kill_group_on_own_exit(executor);
  shared->pid = child->pid().value_or(0);
  return GrokAcpSession(std::move(child), std::move(shared));
}

asio::awaitable<std::expected<json, AcpError>> GrokAcpSession::request(std::string method,
                                                                       json params) {
  auto slot = std::make_shared<ReplySlot>();
  auto id = co_await send_request(shared_, method, std::move(params), slot, false);
  if (!id) {
    co_return std::unexpected(std::move(id.error()));
  }
  const auto deadline = std::chrono::steady_clock::now() + shared_->waits.reply_deadline;
  switch (co_await wait_slot(slot, deadline)) {
    case SlotWait::Delivered:
      co_return take_slot_value(*slot);
    case SlotWait::Dropped:
      co_return std::unexpected(transport_error(kChannelDroppedFormat, method));
    case SlotWait::TimedOut:
      break;
  }
  // The pending entry stays until the output ends; a late reply finds nobody waiting.
  co_return std::unexpected(transport_error(kTimedOutFormat, method));
}

asio::awaitable<std::expected<std::uint64_t, AcpError>> GrokAcpSession::begin_request(
    std::string method, json params) {
  return send_request(shared_, std::move(method), std::move(params), std::make_shared<ReplySlot>(),
                      true);
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::write_frame(json frame) {
  auto line = encode_line(frame, kEncodeFrameFormat);
  if (!line) {
    co_return std::unexpected(std::move(line.error()));
  }
  co_return co_await write_line(shared_, std::move(*line), kWriteFrameFormat);
}

void GrokAcpSession::set_permission_handler(PermissionHandler handler) {
  std::unique_lock lock(shared_->handler_mu);
  shared_->handler = std::move(handler);
}

std::optional<std::uint32_t> GrokAcpSession::pid() const {
  return child_ ? child_->pid() : std::nullopt;
}

asio::awaitable<void> GrokAcpSession::kill() {
  if (child_) {
    co_await child_->kill();
  }
  shared_->pid = 0;
}

asio::awaitable<void> GrokAcpSession::terminate(std::chrono::milliseconds grace) {
  if (child_) {
    co_await child_->terminate(grace);
  }
  shared_->pid = 0;
}

GrokCancelHandle GrokAcpSession::cancel_handle() const {
  return GrokCancelHandle(shared_);
}

bool GrokAcpSession::stdout_closed() const {
  return shared_->stdout_closed.load();
}

void GrokAcpSession::set_update_observer(UpdateObserver observer) {
  std::unique_lock lock(shared_->observations.observer_mu);
  shared_->observations.observer = std::move(observer);
}

std::optional<std::string> GrokAcpSession::reported_model() const {
  std::lock_guard lock(shared_->observations.model_mu);
  return shared_->observations.model;
}

asio::awaitable<std::expected<void, AcpError>> GrokCancelHandle::request_cancel() const {
  if (shared_->cancel_requested.exchange(true)) {
    co_return std::expected<void, AcpError>{};  // this prompt sent its one cancel already
  }
  const auto id = shared_->shared_session_id();
  if (!id) {
    co_return std::unexpected(
        make_acp_error(AcpErrorKind::Protocol, std::string(kCancelWithoutSession)));
  }
  const json frame{
      {"jsonrpc", kJsonRpcVersion}, {"method", kSessionCancel}, {"params", {{"sessionId", *id}}}};
  auto line = encode_line(frame, kEncodeCancelFormat);
  if (!line) {
    co_return std::unexpected(std::move(line.error()));
  }
  co_return co_await write_line(shared_, std::move(*line), kWriteCancelFormat);
}

void GrokCancelHandle::reset_for_prompt() const {
  shared_->cancel_requested = false;
}

void GrokCancelHandle::kill_child() const {
  const std::uint64_t pid = shared_->pid.load();
  if (pid != 0) {
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

}  // namespace ai_provider_adapters::acp::session
