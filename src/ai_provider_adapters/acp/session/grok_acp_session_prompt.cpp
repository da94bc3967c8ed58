// One prompt turn: session/prompt with content blocks, the agent's message text streamed to the
// caller, at most one session/cancel, and the stop reason turned into a result or an error.

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/grok_acp_session.hpp"
#include "ai_provider_adapters/acp/session/session_shared.hpp"

// GCC 12 pairs the coroutine frame's sized delete with the wrong allocation function when it
// inlines the frame of a coroutine that returns a moved value; the frame's own operators match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace ai_provider_adapters::acp::session {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// What a turn's watcher shares with the turn.
struct TurnSignals {
  std::atomic<bool> done{false};
  std::atomic<bool> cancel_fired{false};
  process_exec::Notify wake;  // the cancel signal fired
};

// Looks at the cancel flags every tick until the turn is done; fires the cancel signal once.
asio::awaitable<void> watch_turn_cancel(std::shared_ptr<TurnSignals> signals,
                                        std::shared_ptr<SessionShared> shared,
                                        std::shared_ptr<std::atomic<bool>> caller_cancel,
                                        std::chrono::milliseconds tick) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (signals->done.load()) {
      co_return;
    }
    if ((caller_cancel && caller_cancel->load()) || shared->cancel_requested.load()) {
      signals->cancel_fired = true;
      signals->wake.notify_or_keep();
      co_return;
    }
    timer.expires_after(tick);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

std::optional<std::string> pop_chunk(ChunkChannel& channel) {
  std::lock_guard lock(channel.mu);
  if (channel.texts.empty()) {
    return std::nullopt;
  }
  std::string text = std::move(channel.texts.front());
  channel.texts.pop_front();
  return text;
}

}  // namespace

asio::awaitable<std::expected<AcpPromptResult, AcpError>> GrokAcpSession::prompt_streaming(
    std::string text, std::shared_ptr<std::atomic<bool>> cancel, ChunkCallback on_chunk) {
  std::vector<AcpContentBlock> blocks{AcpContentBlock::text_block(std::move(text))};
  return prompt_streaming_blocks(std::move(blocks), std::move(cancel), std::move(on_chunk));
}

asio::awaitable<std::expected<AcpPromptResult, AcpError>> GrokAcpSession::prompt_streaming_blocks(
    std::vector<AcpContentBlock> blocks,
    std::shared_ptr<std::atomic<bool>> cancel,
    ChunkCallback on_chunk) {
  if (!session_id_) {
    co_return std::unexpected(
        make_acp_error(AcpErrorKind::Protocol, std::string(kPromptWithoutSession)));
  }
  {
    std::lock_guard lock(shared_->text_mu);
    shared_->text_buffer.clear();
  }
  auto channel = std::make_shared<ChunkChannel>();
  {
    std::lock_guard lock(shared_->chunk_mu);
    shared_->chunks = channel;
  }
  shared_->prompt_capture = true;
  json prompt = json::array();
  for (const auto& block : blocks) {
    prompt.push_back(block.to_value());
  }
  json params = json::object();
  params["prompt"] = std::move(prompt);
  params["sessionId"] = *session_id_;
  auto id = co_await begin_request("session/prompt", std::move(params));
  if (!id) {
    co_return std::unexpected(std::move(id.error()));
  }
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(shared_->waiters_mu);
    if (auto it = shared_->waiters.find(*id); it != shared_->waiters.end()) {
      slot = std::move(it->second);
      shared_->waiters.erase(it);
    }
  }
  if (!slot) {
    co_return std::unexpected(
        make_acp_error(AcpErrorKind::Transport, fmt::format(fmt::runtime(kNoWaiterFormat), *id)));
  }
  if (shared_->stdout_closed.load()) {
    // Nothing will answer a turn the agent can no longer reply to: it fails at once instead of
    // waiting for a caller's own limit. A reply delivered already is kept (first one wins).
    slot->deliver(
        std::unexpected(make_acp_error(AcpErrorKind::Transport, std::string(kStdoutClosed))));
  }
  const GrokCancelHandle handle = cancel_handle();
  handle.reset_for_prompt();
  auto signals = std::make_shared<TurnSignals>();
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor,
                 watch_turn_cancel(signals, shared_, cancel, shared_->waits.cancel_watch_tick),
                 asio::detached);

  std::optional<AcpError> remembered;
  bool cancel_handled = false;
  bool dropped = false;
  for (;;) {
    auto waiter = std::make_shared<process_exec::Waiter>(executor);
    slot->ready.add(waiter);
    channel->arrived.add(waiter);
    if (!cancel_handled) {
      signals->wake.add(waiter);
    }
    {
      std::lock_guard lock(slot->mu);
      if (slot->value) {
        break;
      }
      if (slot->dropped) {
        dropped = true;
        break;
      }
    }
    if (auto chunk = pop_chunk(*channel)) {
      if (on_chunk) {
        on_chunk(*chunk);
      }
      continue;
    }
    if (!cancel_handled && signals->cancel_fired.load()) {
      cancel_handled = true;
      if (auto sent = co_await handle.request_cancel(); !sent) {
        remembered = std::move(sent.error());
      }
      continue;
    }
    (void)co_await waiter->wait_until(std::chrono::steady_clock::time_point::max());
  }
  signals->done = true;
  if (dropped) {
    co_return std::unexpected(make_acp_error(AcpErrorKind::Transport,
                                             fmt::format(fmt::runtime(kPromptDroppedFormat), *id)));
  }
  ReplyResult reply = take_slot_value(*slot);
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  while (auto chunk = pop_chunk(*channel)) {
    if (on_chunk) {
      on_chunk(*chunk);
    }
  }
  {
    std::lock_guard lock(shared_->chunk_mu);
    shared_->chunks.reset();
  }
  shared_->prompt_capture = false;

  const json& result = *reply;
  if (!result.is_object() || !result.contains("stopReason") ||
      !result.at("stopReason").is_string()) {
    co_return std::unexpected(
        make_acp_error(AcpErrorKind::Protocol, std::string(kOmittedStopReason)));
  }
  const std::string stop = result.at("stopReason").get<std::string>();
  if (stop == kCancelled) {
    co_return std::unexpected(canceled_error());
  }
  if (stop != kEndTurn) {
    co_return std::unexpected(make_acp_error(
        AcpErrorKind::Protocol, fmt::format(fmt::runtime(kUnsupportedStopReasonFormat), stop)));
  }
  if (remembered) {
    co_return std::unexpected(std::move(*remembered));
  }
  AcpPromptResult out;
  {
    std::lock_guard lock(shared_->text_mu);
    out.text = shared_->text_buffer;
  }
  out.stop_reason = stop;
  out.result_json = result.dump(-1, ' ', false, json::error_handler_t::replace);
  co_return out;
}

}  // namespace ai_provider_adapters::acp::session
