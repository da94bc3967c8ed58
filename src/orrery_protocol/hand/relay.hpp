#pragma once
// Tool definitions projected from the Dezi tool table: the relay definition offered for a leased
// Dezi, the native relay definition a Dezi advertises, the runtime catalogue and the API action
// entries, all sharing one JSON Schema generator per declared argument. Pure functions.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/hand/tools.hpp"

namespace orrery_protocol::hand::relay {

// Fixed result contracts of the native tools.
inline constexpr std::string_view kCommandSessionContract =
    "sessionId, running, exitCode, stdout/stderr and byte offsets; owned by the same "
    "lease/workspace/Dezi";
inline constexpr std::string_view kBatchContract =
    "tool, ok, completed, failed, notRun, cancelled, "
    "steps[{index,tool,status(ok|error|not_run),durationMs,result|error,truncated?,receipt{callId,"
    "step,argsSha256,outcomeSha256}}]";
inline constexpr std::string_view kNativeContract =
    "native JSON result or signed error with executionCertainty; MCP content, structuredContent, "
    "isError and _meta preserved";
// The `arguments` property an API caller passes to the MCP extension tool.
inline constexpr std::string_view kExternalMcpTool = "external_mcp";
inline constexpr std::string_view kExternalMcpArgumentsDescription =
    "call_tool arguments as JSON object text, using the inputSchema returned by list_tools. "
    "Decoded to the original object before the Dezi call.";

// The JSON Schema of one declared argument (keys sorted).
[[nodiscard]] nlohmann::json argument_schema(const HandToolArg& arg);

// The definition the relay offers for a leased Dezi (hidden arguments left out).
[[nodiscard]] ToolDefinition relay_definition(const HandToolSpec& row);

// The relay definition with the row's native-only narrowing, as a Dezi advertises it.
[[nodiscard]] ToolDefinition native_relay_definition(const HandToolSpec& row);

// The tools the local runtime offers, in table order; write-family and process tools only when
// asked for.
[[nodiscard]] Catalog runtime_catalog(bool write_tools, bool process_tools);

// The parameters schema of an API action: a copy of `input_schema`, with the MCP extension
// tool's `arguments` passed as JSON text.
[[nodiscard]] nlohmann::json api_parameters(std::string_view name,
                                            const nlohmann::json& input_schema);

// One {name, description, parameters} entry per tool of the catalogue, in order.
[[nodiscard]] nlohmann::json api_actions(const Catalog& catalog);

}  // namespace orrery_protocol::hand::relay
