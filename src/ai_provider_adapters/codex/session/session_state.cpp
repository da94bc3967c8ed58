#include "ai_provider_adapters/codex/session/session_state.hpp"

#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ai_provider_adapters/acp/session/frames.hpp"
#include "ai_provider_adapters/codex/rpc.hpp"
#include "ai_provider_adapters/codex/session/app_server_plan.hpp"
#include "ai_provider_adapters/codex/session/codex_session.hpp"
#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"

namespace ai_provider_adapters::codex::session {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::size_t kPipeReadBuffer = 8 * 1024;

const json& member_or_null(const json& value, std::string_view name) {
  static const json kNull;
  if (!value.is_object()) {
    return kNull;
  }
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

std::string text_member(const json& value, std::string_view name) {
  const json& member = member_or_null(value, name);
  return member.is_string() ? member.get<std::string>() : std::string();
}

void write_stderr(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void route_response(SessionState& state, const json& message) {
  auto sender = state.link.take_value(message.at("id"));
  if (!sender) {
    return;
  }
  if (message.contains("error")) {
    const json& text = member_or_null(message.at("error"), "message");
    sender->send(std::unexpected(make_codex_error(
        CodexErrorCode::Protocol,
        text.is_string() ? text.get<std::string>() : std::string(kErrorAnswerDefault))));
    return;
  }
  const json& result = member_or_null(message, "result");
  sender->send(message.contains("result") ? result : json::object());
}

void route_notification(SessionState& state, json message) {
  const std::string& method = message.at("method").get_ref<const std::string&>();
  const json no_params = json::object();
  const json& params = message.contains("params") ? message.at("params") : no_params;
  if (method == kThreadStarted) {
    const json* thread = nullptr;
    if (params.is_object()) {
      const json& nested = member_or_null(member_or_null(params, "thread"), "id");
      if (nested.is_string()) {
        thread = &nested;
      } else if (const json& flat = member_or_null(params, "threadId"); flat.is_string()) {
        thread = &flat;
      }
    }
    if (thread != nullptr) {
      state.link.scope.set_thread_text(thread->get_ref<const std::string&>());
    }
  } else if (method == kMcpStartupStatus) {
    const std::string name = text_member(params, "name");
    const std::string status = text_member(params, "status");
    const std::string thread = text_member(params, "threadId");
    {
      std::lock_guard lock(state.mcp_status_mu);
      state.mcp_status[name] = status;
    }
    if (status == kMcpReady && !thread.empty()) {
      {
        std::lock_guard lock(state.mcp_ready_mu);
        state.mcp_ready_names[thread].insert(sanitize_mcp_name(name));
      }
      state.mcp_ready.notify_waiters();
    }
  }
  state.notifications.push(std::move(message));
}

// Answers one request of the app-server before the next line is read.
asio::awaitable<void> answer_reverse_request(std::shared_ptr<SessionState> state,
                                             const json& message) {
  const json id = message.at("id");
  const json& method_value = message.at("method");
  const std::string method =
      method_value.is_string() ? method_value.get<std::string>() : std::string();
  if (method != rpc::kToolCall && method != rpc::kCommandApproval &&
      method != rpc::kFileChangeApproval) {
    write_stderr(fmt::format(fmt::runtime(kUnsupportedReverseFormat), method));
  }
  auto line = compact_json(rpc::interactive_reverse_reply(id, method, state->refusal_text));
  auto guard = co_await state->stdin_lock.acquire();
  if (!state->stdin_writer) {
    state->fail_pending(make_codex_error(
        CodexErrorCode::Transport, fmt::format(fmt::runtime(kReverseStdinClosedFormat), method)));
    co_return;
  }
  if (!line) {
    co_return;  // a copied id is valid JSON; nothing unserialisable can reach here
  }
  auto written = co_await rpc::write_line(*state->stdin_writer, *line);
  if (!written) {
    state->fail_pending(make_codex_error(
        CodexErrorCode::Transport,
        fmt::format(fmt::runtime(kReverseWriteFailedFormat), method, written.error().message())));
  }
}

asio::awaitable<void> handle_line(std::shared_ptr<SessionState> state, const std::string& raw) {
  std::string text = base::utf8_lossy::decode(raw);
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    co_return;
  }
  const bool has_id = message.contains("id");
  const bool has_method = message.contains("method");
  if (has_id && has_method) {
    co_await answer_reverse_request(state, message);
  } else if (has_id) {
    route_response(*state, message);
  } else if (has_method && message.at("method").is_string()) {
    route_notification(*state, std::move(message));
  }
}

}  // namespace

void ReplySlot::deliver(ReplyResult result) {
  {
    std::lock_guard lock(mu);
    if (value || closed) {
      return;
    }
    value = std::move(result);
  }
  ready.notify_or_keep();
}

void ReplySlot::close() {
  {
    std::lock_guard lock(mu);
    if (value || closed) {
      return;
    }
    closed = true;
  }
  ready.notify_or_keep();
}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    if (slot_) {
      slot_->close();
    }
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ReplySender::~ReplySender() {
  if (slot_) {
    slot_->close();
  }
}

void ReplySender::send(ReplyResult result) {
  if (slot_) {
    slot_->deliver(std::move(result));
    slot_.reset();
  }
}

asio::awaitable<SlotWait> wait_slot(std::shared_ptr<ReplySlot> slot,
                                    std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto waiter = std::make_shared<process_exec::Waiter>(executor);
    slot->ready.add(waiter);
    {
      std::lock_guard lock(slot->mu);
      if (slot->value) {
        co_return SlotWait::Delivered;
      }
      if (slot->closed) {
        co_return SlotWait::Closed;
      }
    }
    if (!co_await waiter->wait_until(deadline)) {
      std::lock_guard lock(slot->mu);
      co_return slot->value ? SlotWait::Delivered : SlotWait::TimedOut;
    }
  }
}

ReplyResult take_slot_value(ReplySlot& slot) {
  std::lock_guard lock(slot.mu);
  return std::move(*slot.value);
}

void NotificationQueue::push(json message) {
  {
    std::lock_guard lock(mu);
    items.push_back(std::move(message));
  }
  arrived.notify_or_keep();
}

void NotificationQueue::close() {
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  arrived.notify_or_keep();
}

SessionState::SessionState(const asio::any_io_executor& executor_in,
                           AgentWaits waits_in,
                           std::string refusal_text_in)
    : executor(executor_in),
      waits(waits_in),
      refusal_text(std::move(refusal_text_in)),
      stdin_lock(executor_in) {}

void SessionState::fail_pending(const CodexError& error) {
  exited.store(true, std::memory_order_release);
  for (auto& sender : link.drain()) {
    sender.send(std::unexpected(error));
  }
  mcp_ready.notify_waiters();
}

std::expected<std::string, std::string> compact_json(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

asio::awaitable<void> read_stdout(std::shared_ptr<SessionState> state,
                                  std::unique_ptr<asio::posix::stream_descriptor> output) {
  acp::session::LineSplitter lines;
  char buffer[kPipeReadBuffer];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await output->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) {
      break;  // an unterminated last line is dropped
    }
    lines.feed(std::string_view(buffer, n));
    while (auto line = lines.next_line()) {
      co_await handle_line(state, *line);
    }
  }
  output.reset();
  state->fail_pending(make_codex_error(CodexErrorCode::Transport, std::string(kStdoutClosed)));
  state->notifications.close();
}

asio::awaitable<void> drain_stderr(std::unique_ptr<asio::posix::stream_descriptor> errors) {
  acp::session::LineSplitter lines;
  char buffer[kPipeReadBuffer];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await errors->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) {
      if (auto last = lines.finish(); last && base::js::is_valid_utf8(*last)) {
        write_stderr(std::string(kStderrPrefix) + *last + "\n");
      }
      co_return;
    }
    lines.feed(std::string_view(buffer, n));
    while (auto line = lines.next_line()) {
      if (!base::js::is_valid_utf8(*line)) {
        co_return;
      }
      write_stderr(std::string(kStderrPrefix) + *line + "\n");
    }
  }
}

}  // namespace ai_provider_adapters::codex::session
