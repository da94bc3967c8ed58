#pragma once
// The client side of one Codex app-server: the Codex program in its "app-server" mode as a child,
// spoken to with one JSON object per line (no "jsonrpc" member) over its standard streams.
// Starting the child, the handshake, requests with a reply deadline, notifications, the wait for
// MCP readiness, prompt turns with streamed agent text and one interrupt per turn, and stop.
//
// Concurrency: operations are coroutines on the executor given to spawn; a stdout reader and a
// stderr drain run beside them there. Shared state is internally locked, so cancel handles and
// requests may run from other tasks during a turn. One turn at a time per session.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/agent_waits.hpp"
#include "ai_provider_adapters/codex/link.hpp"
#include "ai_provider_adapters/codex/session/codex_error.hpp"

namespace process_exec {
class PipedChild;
}

namespace ai_provider_adapters::codex::session {

struct SessionState;

// Texts of the session; "{}" marks a value.
inline constexpr std::string_view kEmptyArgv = "empty argv for codex app-server";
inline constexpr std::string_view kSpawnFailedFormat = "spawn codex app-server: {}";
inline constexpr std::string_view kStderrPrefix = "[codex-app-server] ";
inline constexpr std::string_view kUnsupportedReverseFormat =
    "[codex-app-server] unsupported reverse request method {}\n";
inline constexpr std::string_view kReverseStdinClosedFormat =
    "stdin closed while answering reverse request {}";
inline constexpr std::string_view kReverseWriteFailedFormat =
    "reverse request write failed ({}): {}";
inline constexpr std::string_view kStdoutClosed = "codex stdout closed";
inline constexpr std::string_view kErrorAnswerDefault = "codex error";
inline constexpr std::string_view kAlreadyExited = "codex app-server process already exited";
inline constexpr std::string_view kStdinClosedBeforeFormat = "codex stdin closed before {}";
inline constexpr std::string_view kSerializeFormat = "serialize {}: {}";
inline constexpr std::string_view kWriteFormat = "write {}: {}";
inline constexpr std::string_view kChannelClosedFormat = "{} response channel closed";
inline constexpr std::string_view kTimedOutFormat = "{} response timed out";
inline constexpr std::string_view kNotifyStdinClosedFormat = "codex stdin closed before notify {}";
inline constexpr std::string_view kSerializeNotifyFormat = "serialize notify: {}";
inline constexpr std::string_view kWriteNotifyFormat = "write notify: {}";
inline constexpr std::string_view kMcpListStdinClosed = "stdin closed for mcp list";
inline constexpr std::string_view kMcpListWriteFormat = "mcp list write: {}";
inline constexpr std::string_view kMcpListClosed = "mcpServerStatus/list channel closed";
inline constexpr std::string_view kMcpListTimeout = "mcpServerStatus/list timeout";
inline constexpr std::string_view kMcpNotReadyFormat =
    "MCP servers not ready before timeout; status={}\n expected={}";
inline constexpr std::string_view kExitedWaitingMcp =
    "codex process exited while waiting for MCP ready";
// Methods and values of the protocol.
inline constexpr std::string_view kInitialize = "initialize";
inline constexpr std::string_view kInitialized = "initialized";
inline constexpr std::string_view kThreadStarted = "thread/started";
inline constexpr std::string_view kMcpStartupStatus = "mcpServer/startupStatus/updated";
inline constexpr std::string_view kMcpStatusList = "mcpServerStatus/list";
inline constexpr std::string_view kMcpReady = "ready";
inline constexpr std::string_view kMcpConnected = "connected";
// How both callers introduce themselves.
inline constexpr std::string_view kClientName = "orrery-brain";
inline constexpr std::string_view kClientTitle = "Orrery Derod";
inline constexpr std::string_view kClientVersion = "0.1.0";
// The mode of this program that makes the agent the leader of its own process group.
inline constexpr std::string_view kExecGroupMode = "worker-exec-group";

// Texts of a turn.
inline constexpr std::string_view kTurnStart = "turn/start";
inline constexpr std::string_view kTurnInterrupt = "turn/interrupt";
inline constexpr std::string_view kTurnCompleted = "turn/completed";
inline constexpr std::string_view kItemCompleted = "item/completed";
inline constexpr std::string_view kAgentMessageDelta = "item/agentMessage/delta";
inline constexpr std::string_view kAgentMessage = "agentMessage";
inline constexpr std::string_view kAnonymousItem = "__anonymous__";
inline constexpr std::string_view kTurnItem = "__turn_item__";
inline constexpr std::string_view kTurnWithoutThread = "turn/start without threadId";
inline constexpr std::string_view kEventChannelClosed = "event channel closed during turn";
inline constexpr std::string_view kExitedDuringTurn = "codex process exited during turn";
inline constexpr std::string_view kInterruptSendFailedFormat = "turn/interrupt send failed: {}";
inline constexpr std::string_view kNoTerminalAfterInterrupt =
    "turn/interrupt acknowledged but no turn terminal arrived within 20 seconds";
inline constexpr std::string_view kMissingStatusFormat = "turn/completed missing turn.status: {}";
inline constexpr std::string_view kUnknownStatusFormat = "turn/completed unknown status {}";
inline constexpr std::string_view kInterruptNeedsIds =
    "turn/interrupt requires active threadId and turnId";
inline constexpr std::string_view kInterruptStdinClosed =
    "codex stdin closed before turn/interrupt";
inline constexpr std::string_view kSerializeInterruptFormat = "serialize interrupt: {}";
inline constexpr std::string_view kWriteInterruptFormat = "write turn/interrupt: {}";
inline constexpr std::string_view kInterruptChannelClosed =
    "turn/interrupt response channel closed";
inline constexpr std::string_view kInterruptTimedOut = "turn/interrupt response timed out";

// How a session is started and waits.
struct CodexSessionOptions {
  AgentWaits waits;
  // When set, the child is started as `<exec_group_self> worker-exec-group -- <argv...>`.
  std::optional<std::filesystem::path> exec_group_self;
};

// One text block of user input.
struct CodexContentBlock {
  std::string text;

  // {"text": text, "type": "text"}.
  [[nodiscard]] nlohmann::json to_input_item() const;
};

// A completed turn. A status of failed, canceled, cancelled or interrupted is a normal result.
struct CodexTurnDone {
  std::string text;                    // the agent messages of the turn, in order
  std::string status;                  // as "turn/completed" reported it
  std::optional<std::string> turn_id;  // from the answer to "turn/start"
  std::optional<std::string> error;    // the turn's error message, when reported
};

// The outcome of asking for an interrupt.
struct InterruptAlreadyArmed {};
struct InterruptAcknowledged {};
struct InterruptFailed {
  std::string reason;
};

// Interrupts the session's current turn once. Cheap to copy; keeps no process alive.
class CodexCancelHandle {
public:
  explicit CodexCancelHandle(std::shared_ptr<SessionState> state) : state_(std::move(state)) {}
  // Disarms the interrupt so that the next turn can be interrupted once.
  void reset_for_turn() const;
  // Sends "turn/interrupt" for the bound thread and turn unless this turn sent one already, and
  // waits for its answer; the reason when it could not be sent or was refused.
  [[nodiscard]] boost::asio::awaitable<
      std::variant<InterruptAlreadyArmed, InterruptAcknowledged, InterruptFailed>>
  request_interrupt() const;

private:
  std::shared_ptr<SessionState> state_;
};

// One running Codex app-server. Move-only; dropping it kills the child's group.
class CodexSession {
public:
  using Observer = std::function<void(const std::string& piece)>;

  // Starts `argv` (program first) with exactly `env`, its stdout reader and its stderr drain.
  // `expected_mcp` are the servers wait_mcp_ready waits for (compared sanitised); `refusal` is
  // what dynamic tool calls of the agent are answered. Errors: Spawn "empty argv for codex
  // app-server"; Spawn "spawn codex app-server: <system error>".
  [[nodiscard]] static std::expected<CodexSession, CodexError> spawn(
      const boost::asio::any_io_executor& executor,
      const std::vector<std::string>& argv,
      const std::optional<std::filesystem::path>& cwd,
      const std::map<std::string, std::string>& env,
      const std::vector<std::string>& expected_mcp,
      std::string refusal,
      const CodexSessionOptions& options = {});

  CodexSession(CodexSession&&) noexcept;
  CodexSession& operator=(CodexSession&&) = delete;
  CodexSession(const CodexSession&) = delete;
  CodexSession& operator=(const CodexSession&) = delete;
  // Kills the child's group if it still runs.
  ~CodexSession();

  // "initialize" with the client's identity and experimental API, then "initialized"; the
  // initialize result. Call once, first.
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, CodexError>> initialize_with(
      std::string name, std::string title, std::string version);
  // One request; its result within the reply deadline. Errors: Transport (exited, standard input
  // closed, write, time-out, lost reply, end of output), Protocol (error answer, serialising).
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, CodexError>> request(
      std::string method, nlohmann::json params);
  // One notification. Errors: Transport (standard input closed, write), Protocol (serialising).
  [[nodiscard]] boost::asio::awaitable<std::expected<void, CodexError>> notify(
      std::string method, nlohmann::json params);
  // Succeeds once every expected server is ready for the bound thread. Errors: Mcp at the
  // deadline (with the statuses seen), Transport when the child's output ended.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, CodexError>> wait_mcp_ready(
      std::chrono::milliseconds timeout);
  // "mcpServerStatus/list" for `thread_id`: the listed entries ("data", else "servers").
  [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<nlohmann::json>, CodexError>>
  request_list_mcp(std::string thread_id);
  // Closes standard input, kills the child's group at once and reaps it. Never fails.
  [[nodiscard]] boost::asio::awaitable<void> shutdown();
  // Closes standard input, sends SIGTERM to the child's group and the child, SIGKILL to both
  // once `grace` passed with the child still running, and reaps it. For lanes that stop the
  // agent on their own bounds. Never fails.
  [[nodiscard]] boost::asio::awaitable<void> terminate(std::chrono::milliseconds grace);
  // Sends `signal_number` to the child's group, then to the child, while it runs; whether either
  // was accepted. For lanes that escalate on their own bounds.
  bool signal_group(int signal_number) const;
  // The child's process id; none after shutdown.
  [[nodiscard]] std::optional<std::uint32_t> pid() const;
  // Whether the child's output ended or the session was stopped.
  [[nodiscard]] bool exited() const;
  // The bound thread and turn; callers bind the thread they started or resumed.
  [[nodiscard]] link::TurnScope& scope();

  // One turn on the bound thread: "turn/start" with `input` and the trimmed `effort`, each piece
  // of agent text to `observer` (on this task, in order, never after the return), one
  // "turn/interrupt" once `cancel` is raised; ends at the turn's "turn/completed". Errors:
  // Protocol (no thread, missing or unknown status), Transport (queue closed, child exited,
  // interrupt failed, no end within the interrupt bound), or the "turn/start" request's error.
  [[nodiscard]] boost::asio::awaitable<std::expected<CodexTurnDone, CodexError>> turn_streaming(
      std::vector<CodexContentBlock> input,
      std::optional<std::string> effort,
      std::shared_ptr<std::atomic<bool>> cancel,
      Observer observer);
  // A handle that interrupts this session's turns.
  [[nodiscard]] CodexCancelHandle cancel_handle() const;

private:
  CodexSession(std::unique_ptr<process_exec::PipedChild> child,
               std::shared_ptr<SessionState> state,
               std::vector<std::string> expected_mcp);

  std::unique_ptr<process_exec::PipedChild> child_;
  std::shared_ptr<SessionState> state_;
  std::vector<std::string> expected_mcp_;  // sanitised
};

}  // namespace ai_provider_adapters::codex::session
