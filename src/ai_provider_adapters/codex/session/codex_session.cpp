#include "ai_provider_adapters/codex/session/codex_session.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/codex/rpc.hpp"
#include "ai_provider_adapters/codex/session/app_server_plan.hpp"
#include "ai_provider_adapters/codex/session/session_state.hpp"
#include "process_exec/piped_child.hpp"

namespace ai_provider_adapters::codex::session {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

CodexError session_transport(std::string message) {
  return make_codex_error(CodexErrorCode::Transport, std::move(message));
}

// `text` with quotes and backslashes escaped by a backslash, in quotes.
std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string describe_statuses(const std::map<std::string, std::string>& statuses) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, status] : statuses) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += quote_escaped(name) + ": " + quote_escaped(status);
  }
  return out + "}";
}

std::string describe_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += quote_escaped(names[i]);
  }
  return out + "]";
}

// Whether every expected name is ready for `thread`.
bool ready_for(SessionState& state,
               const std::string& thread,
               const std::vector<std::string>& expected) {
  if (expected.empty()) {
    return true;
  }
  std::lock_guard lock(state.mcp_ready_mu);
  const auto it = state.mcp_ready_names.find(thread);
  if (it == state.mcp_ready_names.end()) {
    return false;
  }
  return std::ranges::all_of(expected,
                             [&](const std::string& name) { return it->second.contains(name); });
}

}  // namespace

json CodexContentBlock::to_input_item() const {
  return {{"text", text}, {"type", "text"}};
}

CodexSession::CodexSession(std::unique_ptr<process_exec::PipedChild> child,
                           std::shared_ptr<SessionState> state,
                           std::vector<std::string> expected_mcp)
    : child_(std::move(child)), state_(std::move(state)), expected_mcp_(std::move(expected_mcp)) {}

CodexSession::CodexSession(CodexSession&&) noexcept = default;

CodexSession::~CodexSession() {
  if (state_) {
    state_->pid = 0;
  }
  // child_ goes next: its destructor kills the group and reaps the child.
}

std::expected<CodexSession, CodexError> CodexSession::spawn(
    const asio::any_io_executor& executor,
    const std::vector<std::string>& argv,
    const std::optional<std::filesystem::path>& cwd,
    const std::map<std::string, std::string>& env,
    const std::vector<std::string>& expected_mcp,
    std::string refusal,
    const CodexSessionOptions& options) {
  if (argv.empty()) {
    return std::unexpected(make_codex_error(CodexErrorCode::Spawn, std::string(kEmptyArgv)));
  }
  process_exec::PipedSpec spec;
  if (options.exec_group_self) {
    spec.argv = {options.exec_group_self->native(), std::string(kExecGroupMode), "--"};
  }
  spec.argv.insert(spec.argv.end(), argv.begin(), argv.end());
  spec.cwd = cwd;
  spec.env = env;
  auto started = process_exec::spawn_piped(executor, spec,
                                           {options.waits.busy_retries, options.waits.busy_pause});
  if (!started) {
    const std::string reason =
        started.error().source ? started.error().source->message() : started.error().message;
    return std::unexpected(make_codex_error(CodexErrorCode::Spawn,
                                            fmt::format(fmt::runtime(kSpawnFailedFormat), reason)));
  }
  auto child = std::make_unique<process_exec::PipedChild>(std::move(*started));
  if (auto errors = child->take_stderr()) {
    asio::co_spawn(executor, drain_stderr(std::move(errors)), asio::detached);
  }
  auto state = std::make_shared<SessionState>(executor, options.waits, std::move(refusal));
  state->stdin_writer = child->take_stdin();
  state->pid = child->pid().value_or(0);
  std::vector<std::string> sanitised;
  sanitised.reserve(expected_mcp.size());
  for (const auto& name : expected_mcp) {
    sanitised.push_back(sanitize_mcp_name(name));
  }
  asio::co_spawn(executor, read_stdout(state, child->take_stdout()), asio::detached);
  // When the app-server ends on its own while helpers it started still hold its output, the
  // output would never end and every waiting request and the running turn would hang: its group
  // goes with it, which closes the output and lets the reader fail what waits.
  child->kill_group_on_own_exit(executor);
  return CodexSession(std::move(child), std::move(state), std::move(sanitised));
}

asio::awaitable<std::expected<json, CodexError>> CodexSession::initialize_with(
    std::string name, std::string title, std::string version) {
  json params{{"capabilities", {{"experimentalApi", true}}},
              {"clientInfo", {{"name", name}, {"title", title}, {"version", version}}}};
  auto result = co_await request(std::string(kInitialize), std::move(params));
  if (!result) {
    co_return result;
  }
  auto sent = co_await notify(std::string(kInitialized), json::object());
  if (!sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return result;
}

asio::awaitable<std::expected<json, CodexError>> CodexSession::request(std::string method,
                                                                       json params) {
  if (state_->exited.load(std::memory_order_acquire)) {
    co_return std::unexpected(session_transport(std::string(kAlreadyExited)));
  }
  const std::uint64_t id = state_->link.take_id();
  const json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  auto slot = std::make_shared<ReplySlot>();
  state_->link.begin(id, ReplySender(slot));
  {
    auto guard = co_await state_->stdin_lock.acquire();
    if (!state_->stdin_writer) {
      co_return std::unexpected(
          session_transport(fmt::format(fmt::runtime(kStdinClosedBeforeFormat), method)));
    }
    auto line = compact_json(message);
    if (!line) {
      co_return std::unexpected(
          make_codex_error(CodexErrorCode::Protocol,
                           fmt::format(fmt::runtime(kSerializeFormat), method, line.error())));
    }
    auto written = co_await rpc::write_line(*state_->stdin_writer, *line);
    if (!written) {
      co_return std::unexpected(session_transport(
          fmt::format(fmt::runtime(kWriteFormat), method, written.error().message())));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + state_->waits.codex_reply;
  switch (co_await wait_slot(slot, deadline)) {
    case SlotWait::Delivered:
      co_return take_slot_value(*slot);
    case SlotWait::Closed:
      co_return std::unexpected(
          session_transport(fmt::format(fmt::runtime(kChannelClosedFormat), method)));
    case SlotWait::TimedOut:
      break;
  }
  // The id stays registered; a late response is taken out and dropped.
  co_return std::unexpected(session_transport(fmt::format(fmt::runtime(kTimedOutFormat), method)));
}

asio::awaitable<std::expected<void, CodexError>> CodexSession::notify(std::string method,
                                                                      json params) {
  const json message{{"method", method}, {"params", std::move(params)}};
  auto guard = co_await state_->stdin_lock.acquire();
  if (!state_->stdin_writer) {
    co_return std::unexpected(
        session_transport(fmt::format(fmt::runtime(kNotifyStdinClosedFormat), method)));
  }
  auto line = compact_json(message);
  if (!line) {
    co_return std::unexpected(make_codex_error(
        CodexErrorCode::Protocol, fmt::format(fmt::runtime(kSerializeNotifyFormat), line.error())));
  }
  auto written = co_await rpc::write_line(*state_->stdin_writer, *line);
  if (!written) {
    co_return std::unexpected(session_transport(
        fmt::format(fmt::runtime(kWriteNotifyFormat), written.error().message())));
  }
  co_return std::expected<void, CodexError>{};
}

asio::awaitable<std::expected<std::vector<json>, CodexError>> CodexSession::request_list_mcp(
    std::string thread_id) {
  const std::uint64_t id = state_->link.take_id();
  const json message{
      {"id", id}, {"method", kMcpStatusList}, {"params", {{"threadId", std::move(thread_id)}}}};
  auto slot = std::make_shared<ReplySlot>();
  state_->link.begin(id, ReplySender(slot));
  {
    auto guard = co_await state_->stdin_lock.acquire();
    if (!state_->stdin_writer) {
      co_return std::unexpected(session_transport(std::string(kMcpListStdinClosed)));
    }
    auto line = compact_json(message);
    if (!line) {
      co_return std::unexpected(make_codex_error(
          CodexErrorCode::Protocol,
          fmt::format(fmt::runtime(kSerializeFormat), kMcpStatusList, line.error())));
    }
    auto written = co_await rpc::write_line(*state_->stdin_writer, *line);
    if (!written) {
      co_return std::unexpected(session_transport(
          fmt::format(fmt::runtime(kMcpListWriteFormat), written.error().message())));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + state_->waits.codex_mcp_list;
  switch (co_await wait_slot(slot, deadline)) {
    case SlotWait::Delivered:
      break;
    case SlotWait::Closed:
      co_return std::unexpected(session_transport(std::string(kMcpListClosed)));
    case SlotWait::TimedOut:
      co_return std::unexpected(session_transport(std::string(kMcpListTimeout)));
  }
  auto result = take_slot_value(*slot);
  if (!result) {
    co_return std::unexpected(std::move(result.error()));
  }
  const json* listed = nullptr;
  if (result->is_object()) {
    if (result->contains("data")) {
      listed = &result->at("data");
    } else if (result->contains("servers")) {
      listed = &result->at("servers");
    }
  }
  std::vector<json> out;
  if (listed != nullptr && listed->is_array()) {
    out.assign(listed->begin(), listed->end());
  }
  co_return out;
}

asio::awaitable<std::expected<void, CodexError>> CodexSession::wait_mcp_ready(
    std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Registered before looking, so that a "ready" between the look and the wait is not lost.
    auto waiter = std::make_shared<process_exec::Waiter>(executor);
    state_->mcp_ready.add(waiter);
    if (auto thread = state_->link.scope.thread_text()) {
      if (ready_for(*state_, *thread, expected_mcp_)) {
        co_return std::expected<void, CodexError>{};
      }
      if (auto listed = co_await request_list_mcp(*thread)) {
        {
          std::lock_guard lock(state_->mcp_ready_mu);
          auto& names = state_->mcp_ready_names[*thread];
          for (const json& entry : *listed) {
            if (!entry.is_object()) {
              continue;
            }
            const json& status =
                entry.contains("runtimeStatus") ? entry.at("runtimeStatus") : json();
            if (status.is_string() && (status == kMcpConnected || status == kMcpReady)) {
              const json& name = entry.contains("name") ? entry.at("name") : json();
              names.insert(sanitize_mcp_name(name.is_string() ? name.get<std::string>() : ""));
            }
          }
        }
        if (ready_for(*state_, *thread, expected_mcp_)) {
          co_return std::expected<void, CodexError>{};
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      std::map<std::string, std::string> statuses;
      {
        std::lock_guard lock(state_->mcp_status_mu);
        statuses = state_->mcp_status;
      }
      co_return std::unexpected(make_codex_error(
          CodexErrorCode::Mcp,
          fmt::format(fmt::runtime(kMcpNotReadyFormat), describe_statuses(statuses),
                      describe_names(expected_mcp_))));
    }
    (void)co_await waiter->wait_until(std::min(deadline, now + state_->waits.codex_tick));
    if (state_->exited.load(std::memory_order_acquire)) {
      co_return std::unexpected(session_transport(std::string(kExitedWaitingMcp)));
    }
  }
}

asio::awaitable<void> CodexSession::shutdown() {
  {
    auto guard = co_await state_->stdin_lock.acquire();
    state_->stdin_writer.reset();
  }
  state_->pid = 0;
  if (child_) {
    co_await child_->kill();
  }
  state_->exited.store(true, std::memory_order_release);
}

asio::awaitable<void> CodexSession::terminate(std::chrono::milliseconds grace) {
  {
    auto guard = co_await state_->stdin_lock.acquire();
    state_->stdin_writer.reset();
  }
  state_->pid = 0;
  if (child_) {
    co_await child_->terminate(grace);
  }
  state_->exited.store(true, std::memory_order_release);
}

bool CodexSession::signal_group(int signal_number) const {
  return child_ && child_->signal_group(signal_number);
}

std::optional<std::uint32_t> CodexSession::pid() const {
  const std::uint32_t pid = state_->pid.load();
  return pid == 0 ? std::nullopt : std::optional<std::uint32_t>(pid);
}

bool CodexSession::exited() const {
  return state_->exited.load(std::memory_order_acquire);
}

link::TurnScope& CodexSession::scope() {
  return state_->link.scope;
}

CodexCancelHandle CodexSession::cancel_handle() const {
  return CodexCancelHandle(state_);
}

}  // namespace ai_provider_adapters::codex::session
