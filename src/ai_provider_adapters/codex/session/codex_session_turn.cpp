// Prompt turns of a Codex app-server session: "turn/start", the streamed agent text, one
// "turn/interrupt" per turn, and the turn's end at "turn/completed".

#include <algorithm>
#include <map>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/codex/rpc.hpp"
#include "ai_provider_adapters/codex/session/codex_session.hpp"
#include "ai_provider_adapters/codex/session/session_state.hpp"
#include "base/js/utf8.hpp"

namespace ai_provider_adapters::codex::session {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

CodexError turn_transport(std::string message) {
  return make_codex_error(CodexErrorCode::Transport, std::move(message));
}

// A member that counts only when it is a string.
std::optional<std::string> string_member(const json& value, std::string_view name) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The value under the member names `path`, each step into an object; null when absent.
const json& nested(const json& value, std::initializer_list<std::string_view> path) {
  static const json kNull;
  const json* at = &value;
  for (std::string_view name : path) {
    if (!at->is_object()) {
      return kNull;
    }
    const auto it = at->find(name);
    if (it == at->end()) {
      return kNull;
    }
    at = &*it;
  }
  return *at;
}

std::optional<std::string> string_at(const json& value,
                                     std::initializer_list<std::string_view> path) {
  const json& found = nested(value, path);
  return found.is_string() ? std::optional<std::string>(found.get<std::string>()) : std::nullopt;
}

// The agent-message texts of one turn, by item, in the order items were first seen.
class ItemTexts {
public:
  std::string& text_of(const std::string& id) {
    auto [it, inserted] = texts_.try_emplace(id);
    if (inserted) {
      order_.push_back(id);
    }
    return it->second;
  }
  [[nodiscard]] bool known(const std::string& id) const { return texts_.contains(id); }
  [[nodiscard]] std::string joined() const {
    std::string out;
    for (const auto& id : order_) {
      out += texts_.at(id);
    }
    return out;
  }

private:
  std::map<std::string, std::string> texts_;
  std::vector<std::string> order_;
};

struct TurnState {
  std::string thread;
  std::optional<std::string> turn_id;
  ItemTexts items;
};

// Whether the notification belongs to this turn (or names no thread or turn).
bool for_this_turn(const TurnState& turn, const json& params) {
  if (auto thread = string_member(params, "threadId"); thread && *thread != turn.thread) {
    return false;
  }
  auto named = string_member(params, "turnId");
  if (!named) {
    named = string_at(params, {"turn", "id"});
  }
  return !(named && turn.turn_id && !turn.turn_id->empty() && *named != *turn.turn_id);
}

void on_delta(TurnState& turn, const json& params, const CodexSession::Observer& observer) {
  const std::string id = string_member(params, "itemId").value_or(std::string(kAnonymousItem));
  const auto delta = string_member(params, "delta");
  if (!delta || delta->empty()) {
    return;
  }
  turn.items.text_of(id) += *delta;
  observer(*delta);
}

void on_item_completed(TurnState& turn,
                       const json& params,
                       const CodexSession::Observer& observer) {
  const auto item = params.find("item");
  if (item == params.end() || !item->is_object() ||
      string_member(*item, "type") != std::optional<std::string>(kAgentMessage)) {
    return;
  }
  const auto completed = string_member(*item, "text");
  if (!completed) {
    return;
  }
  std::string id = string_member(*item, "id")
                       .or_else([&] { return string_member(params, "itemId"); })
                       .value_or(std::string(kAnonymousItem));
  std::string& streamed = turn.items.text_of(id);
  if (streamed.empty()) {
    streamed = *completed;
    observer(*completed);
  } else if (*completed == streamed) {
    return;
  } else if (completed->starts_with(streamed)) {
    const std::string rest = completed->substr(streamed.size());
    streamed = *completed;
    observer(rest);
  } else if (streamed.starts_with(*completed)) {
    return;
  } else {
    streamed = *completed;
    observer(*completed);
  }
}

std::expected<CodexTurnDone, CodexError> on_turn_completed(TurnState& turn, const json& params) {
  const auto status = string_at(params, {"turn", "status"});
  const link::CloseResult closed = link::TurnScope::close_turn(status);
  if (std::holds_alternative<link::TurnStatusMissing>(closed)) {
    return std::unexpected(
        make_codex_error(CodexErrorCode::Protocol,
                         fmt::format(fmt::runtime(kMissingStatusFormat),
                                     params.dump(-1, ' ', false, json::error_handler_t::replace))));
  }
  if (const auto* unknown = std::get_if<link::TurnStatusUnknown>(&closed)) {
    return std::unexpected(
        make_codex_error(CodexErrorCode::Protocol,
                         fmt::format(fmt::runtime(kUnknownStatusFormat), unknown->status)));
  }
  if (const json& items = nested(params, {"turn", "items"}); items.is_array()) {
    for (const json& entry : items) {
      if (string_member(entry, "type") != std::optional<std::string>(kAgentMessage)) {
        continue;
      }
      const auto text = string_member(entry, "text");
      if (!text) {
        continue;
      }
      const std::string id = string_member(entry, "id").value_or(std::string(kTurnItem));
      if (!turn.items.known(id)) {
        turn.items.text_of(id) = *text;
      }
    }
  }
  return CodexTurnDone{turn.items.joined(), std::get<link::TurnClosed>(closed).status, turn.turn_id,
                       string_at(params, {"turn", "error", "message"})};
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
  TurnState turn;
  if (auto thread = state_->link.scope.thread_text()) {
    turn.thread = std::move(*thread);
  } else {
    co_return std::unexpected(
        make_codex_error(CodexErrorCode::Protocol, std::string(kTurnWithoutThread)));
  }
  const CodexCancelHandle handle = cancel_handle();
  handle.reset_for_turn();
  json params{{"input", json::array()}, {"threadId", turn.thread}};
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
  if (auto id = string_at(*started, {"turn", "id"})) {
    state_->link.scope.set_turn_text(*id);
    turn.turn_id = std::move(*id);
  }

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
    const std::string method = string_member(message, "method").value_or("");
    const json params_of = message.contains("params") ? message.at("params") : json::object();
    if (!for_this_turn(turn, params_of)) {
      continue;
    }
    if (method == kAgentMessageDelta) {
      on_delta(turn, params_of, observer);
    } else if (method == kItemCompleted) {
      if (params_of.is_object()) {
        on_item_completed(turn, params_of, observer);
      }
    } else if (method == kTurnCompleted) {
      co_return on_turn_completed(turn, params_of);
    }
  }
}

}  // namespace ai_provider_adapters::codex::session
