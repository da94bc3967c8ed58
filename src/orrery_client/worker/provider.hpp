#pragma once
// The one AI connection a provider lane serves (binding the AI section of the client
// configuration), the process-group wrapper of agent command lines, the Dezi-only permission
// policy of ACP agents, and the running agent session with its launch, turn and forced stop.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/acp/session/frames.hpp"
#include "ai_provider_adapters/agent_waits.hpp"
#include "local_runtime/config/client_config.hpp"
#include "local_runtime/config/cloud.hpp"
#include "orrery_client/worker/api_lane.hpp"
#include "orrery_client/worker/hand_server.hpp"

namespace ai_provider_adapters::acp::session {
class GrokAcpSession;
}

namespace orrery_client::worker::provider {

inline constexpr std::string_view kNoAiConfig =
    "no AI config; add the connection this Worker serves";
inline constexpr std::string_view kClaudeCliRetired =
    "claude_cli (Claude bare) has been retired; configure claude_cli_native for the native CLI "
    "session or api with the Anthropic provider for the Derod tool loop. Existing history remains "
    "readable; no automatic migration.";
inline constexpr std::string_view kNoConnection = "no AI connection configured for this Worker";
inline constexpr std::string_view kSeveralConnections =
    "several AI connections are configured; set cloud.worker_connection_id to the one this Worker "
    "serves";
inline constexpr std::string_view kWireApi = "api";
inline constexpr std::string_view kWireChatCompletions = "chat_completions";
inline constexpr std::string_view kWireClaude = "claude_cli_native";
inline constexpr std::string_view kWireGrok = "grok_cli_native";
inline constexpr std::string_view kWireCodex = "codex_cli_native";
inline constexpr std::string_view kWireKimi = "kimi_cli_native";
inline constexpr std::string_view kWireGemini = "gemini_cli_native";
inline constexpr std::string_view kExecGroupMode = "worker-exec-group";
inline constexpr std::string_view kHandToolPrefix = "orrery-hand__";
inline constexpr std::string_view kApiServedInProcess =
    "API connections are served by the in-process API lane";
inline constexpr std::string_view kClaudeLaunchesItself =
    "the Claude lane launches through claude_lane::run";
inline constexpr std::string_view kCreateRunDirFormat = "create Worker run dir {}: {}";
inline constexpr std::string_view kAcpClientName = "orrery-client";
inline constexpr std::string_view kAcpClientTitle = "Orrery";
inline constexpr std::string_view kDerodRules =
    "You are running under Orrery Derod. Project files and shell commands must go through "
    "orrery-hand MCP tools only (list_files, read_file, write_file, replace_text, read_image, "
    "read_project_rules, and when authorized run_command/read_command/write_stdin/stop_command). "
    "Built-in local project tools are disallowed via agent profile; native permission rules "
    "further constrain this Derod integration directory. Public research tools (e.g. web_search) "
    "and inline MCP remain available. Commands use a pipe, not a PTY. Cite concrete Dezi paths "
    "you actually touched.";
inline constexpr std::string_view kCodexSessionUnavailable =
    "the Codex app-server session is not available in this build";
inline constexpr std::string_view kCodexDeveloperInstructions =
    "You are running under Orrery Derod. Project files and shell commands must go through "
    "orrery_hand MCP tools only (list_files, read_file, write_file, replace_text, read_image, "
    "read_project_rules, and when authorized run_command/read_command/write_stdin/stop_command). "
    "Native Derod-side apply_patch/fileChange is declined; shell_tool and view_image are "
    "disabled. Public research tools remain available unless the user already disabled them. "
    "Cite concrete Dezi paths you actually touched.";
inline constexpr std::string_view kThreadStart = "thread/start";
inline constexpr std::string_view kThreadMissingIdFormat = "thread/start missing thread.id: {}";
inline constexpr std::string_view kCodexTurnEndedFormat = "codex turn ended {}: {}";
inline constexpr std::string_view kCodexApprovalPolicy = "on-request";
inline constexpr std::string_view kCodexSandbox = "read-only";

// Which agent program (or the API lane) a connection is served by; declared in this order.
enum class ProviderFamily : std::uint8_t { Grok, Kimi, Gemini, Codex, Api, Claude };

// The one AI connection a lane serves. Copies share the API transport handle only.
struct BoundProvider {
  std::optional<api_lane::ApiBinding> api;
  std::string executable;
  std::string model;
  std::optional<std::string> effort;
  std::optional<std::string> thinking;
  std::string wire;
  ProviderFamily family = ProviderFamily::Api;
};

// Binds the AI section of `config` to one connection: `cloud.worker_connection_id` when set,
// else the only usable connection. Every refusal is one sentence; never falls back. Pure.
[[nodiscard]] std::expected<BoundProvider, std::string> bind(
    const local_runtime::config::ClientConfig& config,
    const local_runtime::config::CloudConfig& cloud);

// `self`, "worker-exec-group", "--", then `argv`: the agent then leads a process group of its
// own. `self` absent: this program's own path; the system's error text when it cannot be read.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> grouped_argv(
    const std::vector<std::string>& argv,
    const std::optional<std::filesystem::path>& self = std::nullopt);

// The permission policy of ACP agents: only the Dezi's own MCP tools are allowed, every other
// request (and a malformed one) is refused. Stateless; shared with the session's reader.
[[nodiscard]] ai_provider_adapters::acp::session::PermissionHandler hand_only_permission();

// A Codex app-server session as the provider lanes drive it. Implemented by the Codex drivers.
class CodexSession {
public:
  virtual ~CodexSession() = default;
  // One turn on the session's thread; a raised `cancel` interrupts it once.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<TurnOutcome, std::string>> prompt(
      std::string text,
      std::shared_ptr<std::atomic<bool>> cancel,
      std::function<void(const std::string&)> on_chunk) = 0;
  // Closes the app-server's input, kills it and waits for it; marks the session closed.
  [[nodiscard]] virtual boost::asio::awaitable<void> shutdown() = 0;
};

// A running agent session: an ACP agent (Grok, Kimi, Gemini) or a Codex app-server session.
// Dropping it kills the agent. Move-only; used by one task at a time.
class ProviderSession {
public:
  explicit ProviderSession(ai_provider_adapters::acp::session::GrokAcpSession acp);
  explicit ProviderSession(std::unique_ptr<CodexSession> codex);
  ProviderSession(ProviderSession&&) noexcept;
  ProviderSession& operator=(ProviderSession&&) noexcept;
  ~ProviderSession();

  // The forced stop: SIGKILL and a wait for an ACP agent (then the process-id cell is 0), the
  // session's own shutdown for Codex. Never fails; an agent already gone is fine.
  [[nodiscard]] boost::asio::awaitable<void> kill();
  // The ACP session, or null for Codex.
  [[nodiscard]] ai_provider_adapters::acp::session::GrokAcpSession* acp() { return acp_.get(); }
  // The Codex session, or null for ACP.
  [[nodiscard]] CodexSession* codex() { return codex_.get(); }
  // The ACP agent's process id; 0 when there is no live child (always 0 for Codex).
  [[nodiscard]] std::uint32_t pid() const { return pid_cell_->load(); }

private:
  std::unique_ptr<ai_provider_adapters::acp::session::GrokAcpSession> acp_;
  std::unique_ptr<CodexSession> codex_;
  std::shared_ptr<std::atomic<std::uint32_t>> pid_cell_;
};

// Called once right after the agent started, with its process id when known.
using SpawnObserver = std::function<void(std::optional<std::uint32_t> pid)>;
// Receives each ACP session update (other than message chunks) on the session's reader.
using UpdateObserver = std::function<void(const nlohmann::json& update)>;
// Starts a Codex app-server session for a launch; the Codex drivers provide it.
using CodexLauncher =
    std::function<boost::asio::awaitable<std::expected<std::unique_ptr<CodexSession>, std::string>>(
        const BoundProvider& bound,
        const std::string& model,
        const HandServer& hand,
        const std::filesystem::path& run_dir,
        SpawnObserver spawn_observer)>;

// Where a launch finds this program and how long it waits.
struct LaunchSettings {
  std::optional<std::filesystem::path> self;  // absent: this program's own path
  ai_provider_adapters::AgentWaits waits;
  CodexLauncher codex_launcher;  // absent: launch_codex
};

// Starts the Codex app-server of `bound` in its own process group with the Dezi server `hand` as
// its one required MCP server, shakes hands, starts a thread running `model` in `run_dir` and
// waits until the app-server reports the Dezi server ready. Every failure is a Codex error's
// display text ("codex_mcp: ..."); the app-server is stopped then. Runs on the caller's executor.
[[nodiscard]] boost::asio::awaitable<std::expected<std::unique_ptr<CodexSession>, std::string>>
launch_codex(const BoundProvider& bound,
             const std::string& model,
             const HandServer& hand,
             const std::filesystem::path& run_dir,
             SpawnObserver spawn_observer,
             const LaunchSettings& settings);

// Starts the agent of `bound` running `model` in `run_dir` (created when missing) with the Dezi
// server `hand` as its only MCP server, shakes hands, opens the session and checks the MCP
// server. Refuses API and Claude connections before anything starts. A failure after the start
// kills the agent. Runs on `executor`.
[[nodiscard]] boost::asio::awaitable<std::expected<ProviderSession, std::string>> launch(
    boost::asio::any_io_executor executor,
    const BoundProvider& bound,
    const std::string& model,
    const HandServer& hand,
    const std::filesystem::path& run_dir,
    SpawnObserver spawn_observer,
    UpdateObserver update_observer,
    const LaunchSettings& settings);

// One turn with `text` on `session`; each streamed chunk goes to `on_chunk`; a raised `cancel`
// asks the agent to stop. Succeeds only when the agent ends the turn normally.
[[nodiscard]] boost::asio::awaitable<std::expected<TurnOutcome, std::string>> prompt(
    ProviderSession& session,
    std::string text,
    std::shared_ptr<std::atomic<bool>> cancel,
    std::function<void(const std::string&)> on_chunk);

}  // namespace orrery_client::worker::provider
