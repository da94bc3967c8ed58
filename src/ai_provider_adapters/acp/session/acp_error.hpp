#pragma once
// The error of every operation of an ACP agent session: a kind and, for all kinds but Canceled,
// the one sentence that says what failed.

#include <cstdint>
#include <string>
#include <string_view>

namespace ai_provider_adapters::acp::session {

inline constexpr std::string_view kCanceledMessage = "Grok ACP session canceled";

// The kinds, in their declaration order; callers map them to codes of their own.
enum class AcpErrorKind : std::uint8_t {
  Spawn,        // starting the agent failed
  Protocol,     // a JSON-RPC error answer, or an answer that broke an expectation
  Auth,         // the agent wants authentication, or no usable method exists
  Canceled,     // the prompt was canceled
  Mcp,          // an MCP server of the session failed or did not become ready
  Transport,    // writing, reading, time-outs and lost replies
  Unsupported,  // the agent lacks a capability the caller asked for
};

// One failure. Plain value.
struct AcpError {
  AcpErrorKind kind = AcpErrorKind::Transport;
  std::string text;  // empty for Canceled

  // The carried text; for Canceled the fixed kCanceledMessage.
  [[nodiscard]] std::string message() const;
  friend bool operator==(const AcpError&, const AcpError&) = default;
};

// An error of `kind` carrying `text`.
[[nodiscard]] AcpError make_acp_error(AcpErrorKind kind, std::string text);
// The Canceled error.
[[nodiscard]] AcpError canceled_error();

}  // namespace ai_provider_adapters::acp::session
