#include "local_runtime/hand_mcp/catalog.hpp"

#include <nlohmann/json.hpp>

namespace local_runtime::hand_mcp {

bool project_mcp_servers(const config::ClientConfig& config,
                         orrery_protocol::hand::ToolDefinition& tool,
                         const orrery_protocol::hand::Authority& authority) {
  nlohmann::json names = nlohmann::json::array();
  for (const auto& [name, server] : config.mcp_servers) {
    const bool tools = authority.extension_policy(name, false, std::nullopt) !=
                       orrery_protocol::hand::Policy::Deny;
    const bool resources =
        authority.extension_policy(name, true, std::nullopt) != orrery_protocol::hand::Policy::Deny;
    if (tools || resources) {
      names.push_back(name);
    }
  }
  const bool any = !names.empty();
  (*tool.input_schema)["properties"]["server"]["enum"] = std::move(names);
  return any;
}

}  // namespace local_runtime::hand_mcp
