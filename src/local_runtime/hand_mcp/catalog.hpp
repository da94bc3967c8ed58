#pragma once
// Narrowing the external MCP tool of a catalogue to the configured servers a caller may use.

#include "local_runtime/config/client_config.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace local_runtime::hand_mcp {

// Sets the "enum" of the "server" property of the tool's input schema to the configured MCP
// servers of `config` that `authority` does not deny; gives whether any is left.
[[nodiscard]] bool project_mcp_servers(const config::ClientConfig& config,
                                       orrery_protocol::hand::ToolDefinition& tool,
                                       const orrery_protocol::hand::Authority& authority);

}  // namespace local_runtime::hand_mcp
