#pragma once
// The state one ACP session shares with its output reader and its cancel handles: the writer and
// its lock, the reply tables, the session id, the turn's text and chunk channel, MCP readiness
// and the observations of the agent's updates. Internal to the session's files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/acp_error.hpp"
#include "ai_provider_adapters/acp/session/frames.hpp"
#include "ai_provider_adapters/agent_waits.hpp"
#include "process_exec/notify.hpp"

namespace ai_provider_adapters::acp::session {

using ReplyResult = std::expected<nlohmann::json, AcpError>;

// A one-shot reply: the reader (or the end of the output) delivers once; the caller waits.
// Internally locked.
struct ReplySlot {
  std::mutex mu;  // guards value and dropped
  std::optional<ReplyResult> value;
  bool dropped = false;  // the delivering side went away without an answer
  process_exec::Notify ready;

  // Stores `result` unless something was delivered already, and wakes the waiter.
  void deliver(ReplyResult result);
  // Marks the slot as abandoned by its sender, and wakes the waiter.
  void drop();
};

// How waiting for a slot ended.
enum class SlotWait : std::uint8_t { Delivered, Dropped, TimedOut };

// Texts of the turn's message chunks, in order; the reader sends, the turn receives. Internally
// locked.
struct ChunkChannel {
  std::mutex mu;  // guards texts
  std::deque<std::string> texts;
  process_exec::Notify arrived;
};

// MCP statuses of the bound session: (session id, server) -> last status.
struct McpReadyState {
  std::optional<std::string> session_id;
  std::map<std::pair<std::string, std::string>, std::string> statuses;
};

// What the reader learns from the agent's updates besides message text.
struct SessionObservations {
  std::shared_mutex observer_mu;  // guards observer; copied under a read lock, called outside
  std::function<void(const nlohmann::json&)> observer;
  std::mutex model_mu;  // guards model
  std::optional<std::string> model;

  // Replaces the reported model.
  void set_model(std::optional<std::string> value);
};

struct SessionShared {
  SessionShared(const boost::asio::any_io_executor& executor,
                AgentWaits waits,
                std::string vendor_extension_prefix,
                PermissionHandler handler);
  // Abandons every reply still pending, so that no waiter is left hanging.
  ~SessionShared();
  SessionShared(const SessionShared&) = delete;
  SessionShared& operator=(const SessionShared&) = delete;

  const boost::asio::any_io_executor executor;
  const AgentWaits waits;
  const std::string vendor_extension_prefix;

  process_exec::AsyncLock write_lock;  // guards stdin_writer; held for one whole line
  std::unique_ptr<boost::asio::posix::stream_descriptor> stdin_writer;

  std::mutex pending_mu;  // guards pending
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> pending;
  std::mutex waiters_mu;  // guards waiters
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> waiters;

  std::mutex session_id_mu;  // guards session_id
  std::optional<std::string> session_id;

  std::atomic<bool> stdout_closed{false};
  std::atomic<bool> prompt_capture{false};
  std::mutex text_mu;  // guards text_buffer
  std::string text_buffer;
  std::mutex chunk_mu;  // guards chunks
  std::shared_ptr<ChunkChannel> chunks;

  std::mutex mcp_mu;  // guards mcp
  McpReadyState mcp;
  process_exec::Notify mcp_signal;
  std::mutex expected_mu;  // guards expected_mcp
  std::set<std::string> expected_mcp;

  std::shared_mutex handler_mu;  // guards handler; copied under a read lock, called outside
  PermissionHandler handler;

  std::atomic<bool> cancel_requested{false};
  std::atomic<std::uint64_t> pid{0};
  SessionObservations observations;
  std::atomic<std::uint64_t> next_id{1};

  [[nodiscard]] std::optional<std::string> shared_session_id();
};

// Waits until `slot` was delivered to or dropped, or `deadline` passed.
[[nodiscard]] boost::asio::awaitable<SlotWait> wait_slot(
    std::shared_ptr<ReplySlot> slot, std::chrono::steady_clock::time_point deadline);
// Takes the value out of a delivered slot.
[[nodiscard]] ReplyResult take_slot_value(ReplySlot& slot);
// Writes `line` whole under the write lock; Transport `failure_format` with the I/O error text.
[[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> write_line(
    std::shared_ptr<SessionShared> shared, std::string line, std::string_view failure_format);
// Records one MCP status event for the bound session and wakes the readiness waiters.
void record_mcp_status(SessionShared& shared,
                       const std::optional<std::string>& event_session_id,
                       const std::string& server,
                       const std::string& status);
// The reader of the agent's output: routes replies, answers the agent's requests and handles
// notifications until the output ends, then fails every pending reply.
boost::asio::awaitable<void> read_agent_output(
    std::shared_ptr<SessionShared> shared,
    std::unique_ptr<boost::asio::posix::stream_descriptor> output);
// Reads the agent's standard error and throws it away until it ends.
boost::asio::awaitable<void> drain_agent_stderr(
    std::unique_ptr<boost::asio::posix::stream_descriptor> errors);

}  // namespace ai_provider_adapters::acp::session
