#pragma once
// The client side of the Agent Client Protocol (version 1, newline-delimited JSON-RPC 2.0 over an
// agent's standard streams), one type for every ACP agent (Grok, Kimi, Gemini): starting the
// agent, requests and replies, the session lifecycle with MCP readiness, prompt turns with
// streamed message text, cancel and stop.
//
// Concurrency: the session's operations are coroutines on the executor given to spawn_stdio; an
// output reader and a standard-error drain run beside them on the same executor. Shared state is
// internally locked, so cancel handles may be used from other tasks during a prompt. One prompt
// at a time per session.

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
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/acp/session/acp_error.hpp"
#include "ai_provider_adapters/acp/session/content_block.hpp"
#include "ai_provider_adapters/acp/session/frames.hpp"
#include "ai_provider_adapters/acp/session/plan.hpp"
#include "ai_provider_adapters/agent_waits.hpp"

namespace process_exec {
class PipedChild;
}

namespace ai_provider_adapters::acp::session {

struct SessionShared;

// Texts of the session's errors and the fixed values of the protocol; "{}" marks a value.
inline constexpr std::string_view kSpawnFailedFormat = "spawn {}: {}";
inline constexpr std::string_view kEncodeFrameFormat = "encode frame: {}";
inline constexpr std::string_view kWriteFrameFormat = "write frame: {}";
inline constexpr std::string_view kEncodeCancelFormat = "encode cancel: {}";
inline constexpr std::string_view kWriteCancelFormat = "write cancel: {}";
inline constexpr std::string_view kChannelDroppedFormat = "{}: response channel dropped";
inline constexpr std::string_view kTimedOutFormat = "{}: timed out waiting for ACP response";
inline constexpr std::string_view kNoWaiterFormat = "no waiter for ACP request id {}";
inline constexpr std::string_view kStdoutClosed = "Grok ACP stdout closed before response";
inline constexpr std::string_view kCancelWithoutSession = "cancel without sessionId";
inline constexpr std::string_view kSessionCancel = "session/cancel";
inline constexpr std::string_view kDefaultClientName = "acp-client";
inline constexpr std::string_view kDefaultClientTitle = "ACP";
inline constexpr std::string_view kDefaultClientVersion = "0.2.0";
inline constexpr std::string_view kCachedToken = "cached_token";
inline constexpr std::string_view kApiKeyMethod = "xai.api_key";
inline constexpr std::string_view kApiKeyVariable = "XAI_API_KEY";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusError = "error";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kUnexpectedVersionFormat = "unexpected ACP protocolVersion {}";
inline constexpr std::string_view kNewWithoutId = "session/new omitted non-empty sessionId";
inline constexpr std::string_view kDifferentIdFormat =
    "{} returned different sessionId {} (wanted {})";
inline constexpr std::string_view kConfigWithoutId = "set_config_option without sessionId";
inline constexpr std::string_view kReceiptMissingFormat =
    "session/set_config_option({}) receipt missing id/currentValue={}: {}";
inline constexpr std::string_view kMcpErrorFormat = "MCP server {} reported error before ready";
inline constexpr std::string_view kMcpStdoutClosed = "ACP stdout closed before MCP ready";
inline constexpr std::string_view kMcpTimedOut =
    "timed out waiting for current MCP connection ready";
inline constexpr std::string_view kPromptWithoutSession = "prompt without sessionId";
inline constexpr std::string_view kPromptDroppedFormat = "ACP id {}: response channel dropped";
inline constexpr std::string_view kEndTurn = "end_turn";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kNoAuthMethodFormat =
    "no usable auth method in {}; run `grok login` on Derod or set XAI_API_KEY (Orrery will not "
    "solicit)";
inline constexpr std::string_view kNoLoadSession =
    "agent did not advertise loadSession; refusing to invent resume";
inline constexpr std::string_view kOmittedStopReason =
    "ACP prompt result omitted stopReason; refusing to treat as success";
inline constexpr std::string_view kUnsupportedStopReasonFormat =
    "unsupported ACP stopReason '{}'; refusing to treat as success";
// The mode of this program that makes the agent the leader of its own process group.
inline constexpr std::string_view kExecGroupMode = "worker-exec-group";

// How a session is started and waits.
struct AcpSessionOptions {
  AgentWaits waits;
  std::string vendor_extension_prefix{kDefaultVendorExtensionPrefix};
  // When set, the agent is started through this program's process-group mode:
  // `<exec_group_self> worker-exec-group -- <argv...>`.
  std::optional<std::filesystem::path> exec_group_self;
};

// The client as announced at initialize.
struct AcpClientInfo {
  std::string name;
  std::string title;
  std::optional<std::string> version;
};

// What initialize learned.
struct AcpInitResult {
  std::vector<std::string> auth_methods;
  std::string result_json;  // the whole result, compact
  std::uint64_t protocol_version = 1;
  bool load_session = false;
  bool resume = false;
  bool close = false;
};

// An MCP server the agent is asked to use.
struct AcpMcpServer {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;

  // {"args", "command", "env": [{"name", "value"}...], "name"}.
  [[nodiscard]] nlohmann::json to_value() const;
};

// The JSON forms of `servers`, in order.
[[nodiscard]] nlohmann::json mcp_servers_value(const std::vector<AcpMcpServer>& servers);

// A successful turn.
struct AcpPromptResult {
  std::string text;
  std::optional<std::string> stop_reason;
  std::string result_json;  // the whole result of session/prompt, compact
};

// Sends session/cancel at most once per prompt and kills the agent. Cheap to copy; keeps no
// process alive.
class GrokCancelHandle {
public:
  explicit GrokCancelHandle(std::shared_ptr<SessionShared> shared) : shared_(std::move(shared)) {}
  // Sends session/cancel for the current session unless this prompt sent one already.
  // Errors: Protocol "cancel without sessionId"; Transport "encode cancel: ..."/"write cancel:
  // ...".
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> request_cancel() const;
  // Rearms request_cancel for the next prompt.
  void reset_for_prompt() const;
  // SIGKILL to the agent's group and then the agent, at once; nothing once it was stopped.
  void kill_child() const;

private:
  std::shared_ptr<SessionShared> shared_;
};

// One running ACP agent and the session it serves. Move-only; dropping it kills the agent's
// group. Operations run on the executor it was started on; one caller at a time.
class GrokAcpSession {
public:
  using UpdateObserver = std::function<void(const nlohmann::json& update)>;
  using ChunkCallback = std::function<void(const std::string& text)>;

  // Starts `argv` with `env` completed by acp_child_env (nothing else of this process's
  // environment), its output reader and its error drain. Errors: Spawn "empty argv", Spawn
  // "spawn {program}: {system error}".
  [[nodiscard]] static std::expected<GrokAcpSession, AcpError> spawn_stdio(
      const boost::asio::any_io_executor& executor,
      const std::vector<std::string>& argv,
      const std::optional<std::filesystem::path>& cwd,
      PermissionHandler handler,
      const EnvPlan& env,
      const AcpSessionOptions& options = {});

  GrokAcpSession(GrokAcpSession&&) noexcept;
  GrokAcpSession& operator=(GrokAcpSession&&) = delete;
  GrokAcpSession(const GrokAcpSession&) = delete;
  GrokAcpSession& operator=(const GrokAcpSession&) = delete;
  // Kills the agent's group if it still runs.
  ~GrokAcpSession();

  // --- transport ---
  // One request; its reply's result within the reply deadline. Errors: the agent's error answer
  // (Auth, Protocol), Transport for writing, time-out, a lost reply or the end of the output.
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, AcpError>> request(
      std::string method, nlohmann::json params);
  // Sends one request and gives its id at once; its reply is kept in the waiter table until the
  // turn that sent it collects it.
  [[nodiscard]] boost::asio::awaitable<std::expected<std::uint64_t, AcpError>> begin_request(
      std::string method, nlohmann::json params);
  // Writes `frame` as one line.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> write_frame(
      nlohmann::json frame);
  // Replaces the decider of the agent's own requests (read by the output reader).
  void set_permission_handler(PermissionHandler handler);
  // The agent's process id while it is known.
  [[nodiscard]] std::optional<std::uint32_t> pid() const;
  // SIGKILL to the agent's group and the agent; waits until it exited.
  [[nodiscard]] boost::asio::awaitable<void> kill();
  // SIGTERM to the group and the agent, SIGKILL after `grace`; waits until it exited.
  [[nodiscard]] boost::asio::awaitable<void> terminate(std::chrono::milliseconds grace);
  // A handle that cancels prompts of this session and kills its agent.
  [[nodiscard]] GrokCancelHandle cancel_handle() const;
  // Whether the agent's output has ended.
  [[nodiscard]] bool stdout_closed() const;

  // --- lifecycle ---
  // The client announced at initialize (replaces the earlier one).
  void set_client_info(AcpClientInfo info);
  // The clientInfo object: the stored info, or the default acp-client/ACP/0.2.0.
  [[nodiscard]] nlohmann::json client_info_value() const;
  // The agent profile sent in the _meta of session/new and session/load.
  void set_agent_profile(nlohmann::json profile);
  // The _meta object: "rules" (trimmed, when not blank) and "agentProfile" when asked for.
  [[nodiscard]] nlohmann::json session_meta(const std::optional<std::string>& rules,
                                            bool include_profile) const;
  // initialize offering no file or terminal services. Error: Protocol when the agent's
  // protocolVersion is not 1; nothing is stored then.
  [[nodiscard]] boost::asio::awaitable<std::expected<AcpInitResult, AcpError>> initialize();
  // initialize with the given client capabilities; stores the methods and capability flags.
  [[nodiscard]] boost::asio::awaitable<std::expected<AcpInitResult, AcpError>>
  initialize_with_client_capabilities(nlohmann::json capabilities);
  // Authenticates with "cached_token", else "xai.api_key" when XAI_API_KEY is set; nothing
  // when the agent lists no method. Errors: Auth (no usable method, or the agent refused).
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> authenticate_first_method();
  // session/new with the agent profile; binds the session to the new id and gives it.
  // Error: Protocol when the id is missing or blank.
  [[nodiscard]] boost::asio::awaitable<std::expected<std::string, AcpError>> session_new(
      std::filesystem::path cwd,
      std::vector<AcpMcpServer> servers,
      std::optional<std::string> rules);
  // session/new without the agent profile (Kimi, Gemini).
  [[nodiscard]] boost::asio::awaitable<std::expected<std::string, AcpError>>
  session_new_without_grok_profile(std::filesystem::path cwd,
                                   std::vector<AcpMcpServer> servers,
                                   std::optional<std::string> rules);
  // session/load of `session_id` with the agent profile. Errors: Unsupported without
  // loadSession (nothing sent); Protocol when the agent answers with another id.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> session_load(
      std::string session_id,
      std::filesystem::path cwd,
      std::vector<AcpMcpServer> servers,
      std::optional<std::string> rules);
  // session/load without the agent profile.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>>
  session_load_without_grok_profile(std::string session_id,
                                    std::filesystem::path cwd,
                                    std::vector<AcpMcpServer> servers,
                                    std::optional<std::string> rules);
  // session/resume (no _meta, no capability check). Error: Protocol for another id.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> session_resume(
      std::string session_id, std::filesystem::path cwd, std::vector<AcpMcpServer> servers);
  // session/set_config_option; its result unchecked. Error: Protocol before a session id.
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, AcpError>> set_config_option(
      std::string config_id, std::string value);
  // Sets and checks "model" (when not blank) and "thinking" (when given and not blank).
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> apply_kimi_model_thinking(
      std::string model, std::optional<std::string> thinking);
  // The servers whose readiness is awaited, for `session_id`; forgets earlier statuses.
  [[nodiscard]] boost::asio::awaitable<void> remember_expected_mcp(
      std::optional<std::string> session_id, std::vector<AcpMcpServer> servers);
  // Binds the session (and the reader and cancel handles) to `session_id`.
  [[nodiscard]] boost::asio::awaitable<void> set_session_id_shared(
      std::optional<std::string> session_id);
  // Succeeds once every expected MCP server reported "ready". Errors: Mcp (a server reported
  // "error"/"failed"; time-out), Transport (the output ended first).
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> wait_mcp_ready(
      std::chrono::milliseconds timeout);
  // Without waiting: fails as wait_mcp_ready would on a reported failure or a closed output.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> poll_mcp_terminal_failures();
  // What the session learned: its id, the agent's methods and capability flags.
  [[nodiscard]] const std::optional<std::string>& session_id() const { return session_id_; }
  [[nodiscard]] const std::vector<std::string>& auth_methods() const { return auth_methods_; }
  [[nodiscard]] bool can_load_session() const { return load_session_; }
  [[nodiscard]] bool can_resume() const { return resume_; }
  [[nodiscard]] bool can_close() const { return close_; }

  // --- prompt turns ---
  // One turn: session/prompt with `blocks`; each message chunk goes to `on_chunk` on the
  // caller's task; a set `cancel` sends one session/cancel. Succeeds only at "end_turn".
  // Errors: Protocol (no session id, no or another stop reason), Canceled, Transport.
  [[nodiscard]] boost::asio::awaitable<std::expected<AcpPromptResult, AcpError>>
  prompt_streaming_blocks(std::vector<AcpContentBlock> blocks,
                          std::shared_ptr<std::atomic<bool>> cancel,
                          ChunkCallback on_chunk);
  // prompt_streaming_blocks with one text block.
  [[nodiscard]] boost::asio::awaitable<std::expected<AcpPromptResult, AcpError>> prompt_streaming(
      std::string text, std::shared_ptr<std::atomic<bool>> cancel, ChunkCallback on_chunk);
  // Called on the reader with each update of the bound session other than message chunks.
  void set_update_observer(UpdateObserver observer);
  // The model the agent last reported, if any.
  [[nodiscard]] std::optional<std::string> reported_model() const;

private:
  GrokAcpSession(std::unique_ptr<process_exec::PipedChild> child,
                 std::shared_ptr<SessionShared> shared);
  [[nodiscard]] boost::asio::awaitable<std::expected<std::string, AcpError>> open_session(
      std::filesystem::path cwd,
      std::vector<AcpMcpServer> servers,
      std::optional<std::string> rules,
      bool include_profile);
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> take_up_session(
      std::string method,
      std::string session_id,
      std::filesystem::path cwd,
      std::vector<AcpMcpServer> servers,
      std::optional<std::string> rules,
      bool include_profile,
      bool send_meta);
  // Fails at an expected server that reported "error" or "failed"; sets whether all are ready.
  // session/load unless the agent did not advertise it (Unsupported, nothing sent).
  [[nodiscard]] boost::asio::awaitable<std::expected<void, AcpError>> load_checked(
      std::string session_id,
      std::filesystem::path cwd,
      std::vector<AcpMcpServer> servers,
      std::optional<std::string> rules,
      bool include_profile);
  [[nodiscard]] std::expected<void, AcpError> check_mcp_statuses(bool& all_ready) const;

  std::unique_ptr<process_exec::PipedChild> child_;
  std::shared_ptr<SessionShared> shared_;
  std::vector<std::string> auth_methods_;
  bool load_session_ = false;
  bool resume_ = false;
  bool close_ = false;
  std::optional<std::string> session_id_;
  std::optional<AcpClientInfo> client_info_;
  std::unique_ptr<nlohmann::json> agent_profile_;
};

// The model the agent reports in a session result (/models/currentModelId, a non-empty text).
[[nodiscard]] std::optional<std::string> reported_model_from_session_result(
    const nlohmann::json& result);
// Whether the result of session/set_config_option lists `config_id` with `value` as its current
// value. Error: Protocol "session/set_config_option({}) receipt missing id/currentValue={}: {}".
[[nodiscard]] std::expected<void, AcpError> require_config_option_current_value(
    const nlohmann::json& result, std::string_view config_id, std::string_view value);

}  // namespace ai_provider_adapters::acp::session
