#pragma once
// The error of every operation of a Codex app-server session and its turns: a kind with a stable
// code text, and the one sentence that says what failed.

#include <cstdint>
#include <string>
#include <string_view>

namespace ai_provider_adapters::codex::session {

// The kinds, in their declaration order.
enum class CodexErrorCode : std::uint8_t {
  Spawn,        // "codex_spawn": the app-server could not be started
  Transport,    // "codex_transport": writing, reading, time-outs, lost replies, the child's end
  Protocol,     // "codex_protocol": an error answer, or an answer that broke an expectation
  Auth,         // "codex_auth"
  Mcp,          // "codex_mcp": the MCP servers did not become ready
  Canceled,     // "codex_canceled"
  Unsupported,  // "codex_unsupported"
};

// The stable code text of `code`.
[[nodiscard]] std::string_view codex_error_code_text(CodexErrorCode code);

// One failure. Plain value.
struct CodexError {
  CodexErrorCode code = CodexErrorCode::Transport;
  std::string message;

  [[nodiscard]] std::string_view code_text() const { return codex_error_code_text(code); }
  // The code, ": " and the message ("codex_transport: codex stdout closed").
  [[nodiscard]] std::string display() const;
  friend bool operator==(const CodexError&, const CodexError&) = default;
};

// An error of `code` carrying `message`.
[[nodiscard]] CodexError make_codex_error(CodexErrorCode code, std::string message);

}  // namespace ai_provider_adapters::codex::session
