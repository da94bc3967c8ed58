#include "local_runtime/hand_lsp/catalog.hpp"

#include <nlohmann/json.hpp>

namespace local_runtime::hand_lsp {

bool project_lsp_servers(const config::ClientConfig& config,
                         orrery_protocol::hand::ToolDefinition& tool,
                         const orrery_protocol::hand::Authority& authority) {
  nlohmann::json names = nlohmann::json::array();
  for (const auto& [name, server] : config.lsp_servers) {
    if (authority.lsp_policy(name, std::nullopt) != orrery_protocol::hand::Policy::Deny) {
      names.push_back(name);
    }
  }
  const bool any = !names.empty();
  (*tool.input_schema)["properties"]["server"]["enum"] = std::move(names);
  return any;
}

}  // namespace local_runtime::hand_lsp
