// Prompt turns of a Codex app-server session: "turn/start", the streamed agent text, one
// "turn/interrupt" per turn, and the turn's end at "turn/completed".

#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/codex/rpc.hpp"
#include "ai_provider_adapters/codex/session/codex_session.hpp"
#include "ai_provider_adapters/codex/session/session_state.hpp"
#include "ai_provider_adapters/codex/session/turn_events.hpp"
#include "base/js/utf8.hpp"

// GCC 12 pairs the coroutine frame's sized delete with the wrong allocation function when it
// inlines the frame of a coroutine that returns a moved value; the frame's own operators match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace ai_provider_adapters::codex::session {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

CodexError turn_transport(std::string message) {
  return make_codex_error(CodexErrorCode::Transport, std::move(message));
}

enum class Next : std::uint8_t { Got, Idle, Closed };

// The next notification within `tick`.
asio::awaitable<Next> next_notification(SessionState& state,
                                        std::chrono::milliseconds tick,
                                        json& out) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + tick;
  for (;;) {
    auto waiter = std::make_shared<process_exec::Waiter>(executor);
    state.notifications.arrived.add(waiter);
    {
      std::lock_guard lock(state.notifications.mu);
      if (!state.notifications.items.empty()) {
        out = std::move(state.notifications.items.front());
        state.notifications.items.pop_front();
        co_return Next::Got;
      }
      if (state.notifications.closed) {
        co_return Next::Closed;
      }
    }
    if (!co_await waiter->wait_until(deadline)) {
      co_return Next::Idle;
    }
  }
}

}  // namespace

void CodexCancelHandle::reset_for_turn() const {
  state_->link.scope.disarm_interrupt();
}

asio::awaitable<std::variant<InterruptAlreadyArmed, InterruptAcknowledged, InterruptFailed>>
CodexCancelHandle::request_interrupt() const {
  const link::ArmResult armed = state_->link.scope.arm_interrupt();
  if (std::holds_alternative<link::AlreadyArmed>(armed)) {
    co_return InterruptAlreadyArmed{};
  }
  if (std::holds_alternative<link::IdsMissing>(armed)) {
    co_return InterruptFailed{std::string(kInterruptNeedsIds)};
  }
  const auto& ids = std::get<link::ArmedIds>(armed);
  const std::uint64_t id = state_->link.take_id();
  auto slot = std::make_shared<ReplySlot>();
  state_->link.begin(id, ReplySender(slot));
  {
    auto guard = co_await state_->stdin_lock.acquire();
    if (!state_->stdin_writer) {
      co_return InterruptFailed{std::string(kInterruptStdinClosed)};
    }
    auto line = compact_json({{"id", id},
                              {"method", kTurnInterrupt},
                              {"params", {{"threadId", ids.thread}, {"turnId", ids.turn}}}});
    if (!line) {
      co_return InterruptFailed{fmt::format(fmt::runtime(kSerializeInterruptFormat), line.error())};
    }
    auto written = co_await rpc::write_line(*state_->stdin_writer, *line);
    if (!written) {
      co_return InterruptFailed{
          fmt::format(fmt::runtime(kWriteInterruptFormat), written.error().message())};
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + state_->waits.codex_interrupt_reply;
  switch (co_await wait_slot(slot, deadline)) {
    case SlotWait::Delivered: {
      auto result = take_slot_value(*slot);
      if (!result) {
        co_return InterruptFailed{result.error().message};
      }
      co_return InterruptAcknowledged{};
    }
    case SlotWait::Closed:
      co_return InterruptFailed{std::string(kInterruptChannelClosed)};
    case SlotWait::TimedOut:
      break;
  }
  co_return InterruptFailed{std::string(kInterruptTimedOut)};
}

asio::awaitable<std::expected<CodexTurnDone, CodexError>> CodexSession::turn_streaming(
    std::vector<CodexContentBlock> input,
    std::optional<std::string> effort,
    std::shared_ptr<std::atomic<bool>> cancel,
    Observer observer) {
  std::string thread;
  if (auto bound = state_->link.scope.thread_text()) {
    thread = std::move(*bound);
  } else {
    co_return std::unexpected(
        make_codex_error(CodexErrorCode::Protocol, std::string(kTurnWithoutThread)));
  }
  if (!observer) {
    observer = [](const std::string&) {};
  }
  const CodexCancelHandle handle = cancel_handle();
  handle.reset_for_turn();
  json params{{"input", json::array()}, {"threadId", thread}};
  for (const auto& block : input) {
    params["input"].push_back(block.to_input_item());
  }
  if (effort) {
    if (const std::string_view trimmed = base::js::trim_unicode(*effort); !trimmed.empty()) {
      params["effort"] = std::string(trimmed);
    }
  }
  auto started = co_await request(std::string(kTurnStart), std::move(params));
  if (!started) {
    co_return std::unexpected(std::move(started.error()));
  }
  std::optional<std::string> turn_id = turn_id_of_start_answer(*started);
  if (turn_id) {
    state_->link.scope.set_turn_text(*turn_id);
  }
  TurnEvents events(std::move(thread), std::move(turn_id));

  std::optional<std::chrono::steady_clock::time_point> interrupt_deadline;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_acquire) && !interrupt_deadline) {
      interrupt_deadline = std::chrono::steady_clock::now() + state_->waits.interrupt;
      auto asked = co_await handle.request_interrupt();
      if (auto* failed = std::get_if<InterruptFailed>(&asked)) {
        co_return std::unexpected(
            turn_transport(fmt::format(fmt::runtime(kInterruptSendFailedFormat), failed->reason)));
      }
    }
    if (interrupt_deadline && std::chrono::steady_clock::now() >= *interrupt_deadline) {
      co_return std::unexpected(turn_transport(std::string(kNoTerminalAfterInterrupt)));
    }
    if (state_->exited.load(std::memory_order_acquire)) {
      co_return std::unexpected(turn_transport(std::string(kExitedDuringTurn)));
    }
    json message;
    switch (co_await next_notification(*state_, state_->waits.codex_tick, message)) {
      case Next::Closed:
        // The reader marks the process exited before it closes the queue; that is the cause
        // to report.
        if (state_->exited.load(std::memory_order_acquire)) {
          co_return std::unexpected(turn_transport(std::string(kExitedDuringTurn)));
        }
        co_return std::unexpected(turn_transport(std::string(kEventChannelClosed)));
      case Next::Idle:
        continue;
      case Next::Got:
        break;
    }
    if (auto outcome = events.handle(message, observer)) {
      co_return std::move(*outcome);
    }
  }
}

}  // namespace ai_provider_adapters::codex::session
