#pragma once
// The ACP wire without I/O: newline-delimited JSON-RPC 2.0 frames read from an agent's output
// (line splitting, classification, request ids), the frames the client writes, and the answers
// the client gives to the agent's own requests. Stateless apart from LineSplitter.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/acp/session/acp_error.hpp"

namespace ai_provider_adapters::acp::session {

inline constexpr std::string_view kJsonRpcVersion = "2.0";
inline constexpr std::string_view kDefaultErrorText = "ACP error";
inline constexpr std::string_view kInvalidParamsFormat = "invalid params: {}";
inline constexpr std::int64_t kInvalidParamsCode = -32602;
inline constexpr std::string_view kRequestPermission = "request_permission";
inline constexpr std::string_view kSessionRequestPermission = "session/request_permission";
inline constexpr std::string_view kHooksMarker = "hooks";
inline constexpr std::string_view kExtensionDenyMessage =
    "Orrery Flow rejected this Grok extension request";
inline constexpr std::string_view kAllowOnce = "allow_once";
inline constexpr std::string_view kRejectOnce = "reject_once";
inline constexpr std::string_view kFallbackAllowOptionId = "allow-once";
inline constexpr std::string_view kAgentMessageChunk = "agent_message_chunk";
// The vendor namespace of the Grok agent's own methods, by default.
inline constexpr std::string_view kDefaultVendorExtensionPrefix = "_x.ai/";

// Decides a request of the agent from its params: true refuses it. Called on the session's
// reader; must not block.
using PermissionHandler = std::function<bool(const nlohmann::json& params)>;

// Cuts the bytes of an agent's output into lines: a line ends at a line feed, and a carriage
// return before it is removed. Not thread-safe.
class LineSplitter {
public:
  // Appends bytes read from the output.
  void feed(std::string_view bytes);
  // The next complete line, or none until more bytes arrive.
  [[nodiscard]] std::optional<std::string> next_line();
  // At the end of the output: the unterminated rest as a last line, when there is one.
  [[nodiscard]] std::optional<std::string> finish();

private:
  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
};

// What one line of the agent's output is.
enum class FrameKind : std::uint8_t {
  End,           // not valid UTF-8: the output counts as ended
  Skip,          // blank, not JSON, or none of the shapes below
  Reply,         // no method, an id, and a result or error member
  AgentRequest,  // a method and an id
  Notification,  // a method and no id
};

// Classifies `line` (without its line end); fills `message` with the parsed value for the three
// frame kinds.
[[nodiscard]] FrameKind classify_line(std::string_view line, nlohmann::json& message);

// The request id of a message: a non-negative integer; a negative integer as its two's
// complement; a text of decimal digits with an optional leading "+". None otherwise.
[[nodiscard]] std::optional<std::uint64_t> msg_id_u64(const nlohmann::json& message);

// The error a reply with an "error" member delivers: Auth when the text mentions
// authentication, Protocol "invalid params: ..." for code -32602, else Protocol with the text.
[[nodiscard]] AcpError reply_error(const nlohmann::json& message);

// The result the client answers to a request of the agent (no side effects).
[[nodiscard]] nlohmann::json handle_server_request(std::string_view method,
                                                   const nlohmann::json& params,
                                                   const PermissionHandler& handler,
                                                   std::string_view vendor_extension_prefix);

// The option id of the first option of `kind` in params.options, when it is a text.
[[nodiscard]] std::optional<std::string> permission_option_id(const nlohmann::json& params,
                                                              std::string_view kind);

// The session id an event belongs to: first.sessionId when first has that member, else
// second.sessionId; only a text counts.
[[nodiscard]] std::optional<std::string> mcp_event_session_id(const nlohmann::json& first,
                                                              const nlohmann::json& second);

// The message text of an agent_message_chunk update (or of a value holding one under "update").
[[nodiscard]] std::optional<std::string> extract_agent_message_chunk(const nlohmann::json& value);

// A request frame {"id", "jsonrpc", "method", "params"}.
[[nodiscard]] nlohmann::json request_frame(std::uint64_t id,
                                           std::string_view method,
                                           const nlohmann::json& params);
// `frame` as one compact line ending with a line feed; Transport "encode frame: ..." when it
// cannot be serialised (text that is not UTF-8).
[[nodiscard]] std::expected<std::string, AcpError> encode_line(const nlohmann::json& frame,
                                                               std::string_view failure_format);

}  // namespace ai_provider_adapters::acp::session
