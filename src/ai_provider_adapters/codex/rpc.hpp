#pragma once
// The Codex app-server wire without session state: writing one message line to the child, and
// the fixed replies the client gives to the app-server's own requests.

#include <expected>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json_fwd.hpp>

namespace ai_provider_adapters::codex::rpc {

inline constexpr std::string_view kToolCall = "item/tool/call";
inline constexpr std::string_view kCommandApproval = "item/commandExecution/requestApproval";
inline constexpr std::string_view kFileChangeApproval = "item/fileChange/requestApproval";
inline constexpr std::string_view kDecline = "decline";
inline constexpr std::string_view kInputText = "inputText";
inline constexpr std::string_view kMethodNotFoundPrefix = "Method not found: ";
inline constexpr int kMethodNotFoundCode = -32601;
// The refusal both callers give for the agent's dynamic tools.
inline constexpr std::string_view kDynamicToolRefusal =
    "Orrery CODEX-01 does not execute Codex dynamic tools; use Dezi MCP tools only.";

// Writes `bytes` and, unless they already end with one, a line feed, retrying partial writes.
// The caller holds the session's standard-input lock for the whole call, so lines never
// interleave. Error: the write's own (write-zero when the pipe takes no bytes).
[[nodiscard]] boost::asio::awaitable<std::expected<void, std::error_code>> write_line(
    boost::asio::posix::stream_descriptor& writer, std::string_view bytes);

// The whole reply to the app-server's request `id` (copied as it came) of `method`: a refusal
// result for a dynamic tool call, "decline" for command and file-change approvals, and error
// -32601 "Method not found: <method>" for everything else.
[[nodiscard]] nlohmann::json interactive_reverse_reply(const nlohmann::json& id,
                                                       std::string_view method,
                                                       std::string_view refusal);

}  // namespace ai_provider_adapters::codex::rpc
