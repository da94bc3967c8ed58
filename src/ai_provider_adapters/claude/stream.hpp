#pragma once
// The Claude CLI run natively: its command line in print mode with stream-json output, its
// minimal environment, the live decoder of its output (public answer text and evidence of the
// CLI's own sub-agents), the final decoder of the complete output and the verdict of a turn.
// Plain values and functions; the environment ones read the parent's environment.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ai_provider_adapters::claude::stream {

inline constexpr std::string_view kCanceled = "claude CLI run canceled";
inline constexpr std::string_view kMissingResult =
    "claude CLI stream-json output is missing the final result event";
inline constexpr std::string_view kMissingIsError =
    "claude CLI final result is missing a boolean is_error field";
inline constexpr std::string_view kDidNotSucceedFormat =
    "claude CLI did not succeed (state={}, exit={})";
inline constexpr std::string_view kStderrSuffix = "; stderr: ";
inline constexpr std::size_t kStderrShown = 200;  // Unicode scalar values
inline constexpr std::string_view kMask = "***";
inline constexpr std::string_view kStateExited = "exited";
inline constexpr std::string_view kStateCanceled = "canceled";
inline constexpr int kSigtermExitCode = 143;

// The parent variables the CLI receives (when set, valid UTF-8 and not empty), in this order.
inline constexpr std::string_view kNativePassThrough[] = {"HOME",
                                                          "USER",
                                                          "LOGNAME",
                                                          "PATH",
                                                          "LANG",
                                                          "LC_ALL",
                                                          "LC_CTYPE",
                                                          "TERM",
                                                          "XDG_CONFIG_HOME",
                                                          "XDG_DATA_HOME",
                                                          "XDG_CACHE_HOME",
                                                          "SSH_AUTH_SOCK",
                                                          "HTTP_PROXY",
                                                          "HTTPS_PROXY",
                                                          "NO_PROXY",
                                                          "http_proxy",
                                                          "https_proxy",
                                                          "no_proxy",
                                                          "SSL_CERT_FILE",
                                                          "SSL_CERT_DIR",
                                                          "CURL_CA_BUNDLE",
                                                          "REQUESTS_CA_BUNDLE",
                                                          "CLAUDE_CONFIG_DIR",
                                                          "ANTHROPIC_API_KEY",
                                                          "ANTHROPIC_AUTH_TOKEN",
                                                          "ANTHROPIC_BASE_URL"};

// What the AI task service fills in for one native run.
struct ClaudeCliNativeLaunch {
  std::filesystem::path program;
  std::string model;
  std::filesystem::path mcp_config;
  std::string system_prompt;
  std::string disallowed_tools;
  std::string allowed_tools;
  std::optional<std::string> resume_session;
  std::optional<std::string> effort;
};

// The child's whole environment, by name.
using NativeEnv = std::map<std::string, std::string>;

// What the stream shows of the CLI's own sub-agents.
struct SubagentEvidence {
  std::vector<std::string> subagent_tools;    // "Agent", "Task" as offered at init, each once
  std::vector<std::string> foreign_sessions;  // other session ids seen, each once
  std::uint64_t subagent_calls = 0;           // tool_use blocks naming Agent or Task
  std::uint64_t child_events = 0;             // events with a non-empty parent_tool_use_id

  // Takes in one event of type `type`; `session_id` is the run's own id when known.
  void observe(std::string_view type,
               const nlohmann::json& event,
               const std::optional<std::string>& session_id);
  [[nodiscard]] bool any() const;
  // The larger of foreign sessions and calls; 1 when that is 0 and child events were seen.
  [[nodiscard]] std::uint64_t count() const;
  friend bool operator==(const SubagentEvidence&, const SubagentEvidence&) = default;
};

// What the complete output says.
struct StreamJsonResult {
  SubagentEvidence evidence;
  std::optional<std::string> subtype;
  std::optional<std::string> result;
  std::optional<std::string> terminal_reason;
  std::optional<std::string> cli_version;
  std::optional<std::string> error;
  std::optional<std::string> session_id;
  bool is_error = false;
};

// The live decoder: fed each chunk of standard output as it arrives. Never fails; lines that are
// not JSON are skipped. Not thread-safe.
class StreamJsonCursor {
public:
  // Consumes every complete line of the bytes pushed so far.
  void push(std::string_view bytes);
  // The answer shown while the run goes on, trimmed.
  [[nodiscard]] std::string public_text() const;
  [[nodiscard]] const StreamJsonResult& state() const { return state_; }
  [[nodiscard]] bool result_seen() const { return result_seen_; }

private:
  void take_line(std::string_view line);

  std::string buffer_;  // the unfinished line
  StreamJsonResult state_;
  std::string public_text_;
  bool result_seen_ = false;
};

// How a turn ended for the AI task service.
enum class FailureKind : std::uint8_t { Canceled, Provider, InvalidResponse };

struct TurnAnswer {
  std::string result;
  std::optional<std::string> cli_version;
  std::optional<std::string> session_id;
};

struct TurnFailure {
  std::string message;
  FailureKind kind = FailureKind::Provider;
};

using TurnVerdict = std::variant<TurnAnswer, TurnFailure>;

// program, "--print", stream-json output with partial messages, verbose, the model, the tool
// lists, strict MCP config, acceptEdits, the appended system prompt, no slash commands, then
// "--resume" or "--session-id", and "--effort" when the effort is not blank.
[[nodiscard]] std::vector<std::string> native_argv(const ClaudeCliNativeLaunch& launch,
                                                   std::string_view session_id);
// The allowlisted parent variables and PATH (the copied one or the default, with the program's
// folder in front).
[[nodiscard]] NativeEnv native_env(const std::filesystem::path& program);
// native_env with ANTHROPIC_BASE_URL and ANTHROPIC_API_KEY replaced by the trimmed overrides that
// are given and not blank.
[[nodiscard]] NativeEnv native_env_with_overrides(const std::filesystem::path& program,
                                                  const std::optional<std::string>& base_url,
                                                  const std::optional<std::string>& api_key);

// The first of `keys` whose value is a text not blank after trimming, trimmed.
[[nodiscard]] std::optional<std::string> first_string(const nlohmann::json& event,
                                                      std::initializer_list<std::string_view> keys);
// The public text to keep: the current one when `next` is empty or a prefix of it, else `next`.
[[nodiscard]] std::string merge_public(std::string_view current, std::string_view next);

// Decodes the complete output. Errors: kMissingIsError, kMissingResult.
[[nodiscard]] std::expected<StreamJsonResult, std::string> decode_stream_json(
    std::string_view output);

// The verdict of a finished run: `state` is the end-state word, `exit_code` the exit code when
// the process has one; `api_key` is masked in every failure text.
[[nodiscard]] TurnVerdict interpret_turn(std::string_view state,
                                         std::optional<int> exit_code,
                                         std::string_view stdout_text,
                                         std::string_view stderr_text,
                                         std::string_view api_key,
                                         bool canceled);

}  // namespace ai_provider_adapters::claude::stream
