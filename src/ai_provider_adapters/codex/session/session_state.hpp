#pragma once
// The state one Codex app-server session shares with its output reader and the cancel handles of
// its turns: the standard-input writer and its lock, the session link (reply waiters, request
// ids, bound thread and turn), the notification queue, MCP statuses and readiness, the process
// id and the exited flag. Internal to the session's files.
//
// Concurrency: internally locked; every lock is short and never held across a wait, except the
// standard-input lock, which is held for one whole line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/agent_waits.hpp"
#include "ai_provider_adapters/codex/link.hpp"
#include "ai_provider_adapters/codex/session/codex_error.hpp"
#include "process_exec/notify.hpp"

namespace ai_provider_adapters::codex::session {

using ReplyResult = std::expected<nlohmann::json, CodexError>;

// A one-shot reply: delivered once by the reader, or closed when its sender goes away.
// Internally locked.
struct ReplySlot {
  std::mutex mu;  // guards value and closed
  std::optional<ReplyResult> value;
  bool closed = false;
  process_exec::Notify ready;

  // Stores `result` unless the slot was delivered or closed already, and wakes the waiter.
  void deliver(ReplyResult result);
  // Marks the slot as abandoned by its sender (unless delivered), and wakes the waiter.
  void close();
};

// The sending end of a reply slot, kept in the session link under the request's id. Releasing it
// without an answer closes the slot, so its waiter sees "response channel closed". Move-only.
class ReplySender {
public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ~ReplySender();

  // Completes the slot (at most once).
  void send(ReplyResult result);

private:
  std::shared_ptr<ReplySlot> slot_;
};

enum class SlotWait : std::uint8_t { Delivered, Closed, TimedOut };

// Waits until `slot` is delivered or closed, or `deadline` passes.
[[nodiscard]] boost::asio::awaitable<SlotWait> wait_slot(
    std::shared_ptr<ReplySlot> slot, std::chrono::steady_clock::time_point deadline);
// The value of a delivered slot.
[[nodiscard]] ReplyResult take_slot_value(ReplySlot& slot);

// The app-server's notifications in arrival order; the reader pushes, the running turn takes.
// Unbounded. Internally locked.
struct NotificationQueue {
  std::mutex mu;  // guards items and closed
  std::deque<nlohmann::json> items;
  bool closed = false;
  process_exec::Notify arrived;

  // Appends one notification and wakes the turn.
  void push(nlohmann::json message);
  // Ends the queue: the turn sees the end after the queued notifications.
  void close();
};

// Shared (by reference count) by the session, its stdout reader, its exit watch and the cancel
// handles of its turns; lives as long as the last of them.
struct SessionState {
  SessionState(const boost::asio::any_io_executor& executor,
               AgentWaits waits,
               std::string refusal_text);
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  const boost::asio::any_io_executor executor;
  const AgentWaits waits;
  const std::string refusal_text;

  process_exec::AsyncLock stdin_lock;  // guards stdin_writer; held for one whole line
  std::unique_ptr<boost::asio::posix::stream_descriptor> stdin_writer;

  link::SessionLink<ReplySender> link;
  NotificationQueue notifications;

  process_exec::Notify mcp_ready;  // wakes the readiness waiters present at the moment
  std::mutex mcp_status_mu;        // guards mcp_status
  std::map<std::string, std::string> mcp_status;  // server name as reported -> last status
  std::mutex mcp_ready_mu;                        // guards mcp_ready_names
  std::map<std::string, std::set<std::string>> mcp_ready_names;  // thread -> sanitised names

  std::atomic<std::uint32_t> pid{0};  // 0: not available
  std::atomic<bool> exited{false};

  // Completes every waiting request with `error` and marks the process exited.
  void fail_pending(const CodexError& error);
};

// Serialises `value` compactly (members in ascending order of name); the serializer's error text
// on failure (text that is not UTF-8).
[[nodiscard]] std::expected<std::string, std::string> compact_json(const nlohmann::json& value);

// Routes every line of the child's standard output until it ends, then fails every waiting
// request with "codex stdout closed" and closes the notification queue.
boost::asio::awaitable<void> read_stdout(
    std::shared_ptr<SessionState> state,
    std::unique_ptr<boost::asio::posix::stream_descriptor> output);
// Copies the child's standard error to ours, line by line with the "[codex-app-server] " prefix,
// until it ends or a line is not UTF-8.
boost::asio::awaitable<void> drain_stderr(
    std::unique_ptr<boost::asio::posix::stream_descriptor> errors);

}  // namespace ai_provider_adapters::codex::session
