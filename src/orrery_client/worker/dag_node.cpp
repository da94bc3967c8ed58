#include "orrery_client/worker/dag_node.hpp"

#include <nlohmann/json.hpp>

namespace orrery_client::worker::dag_node {

std::optional<nlohmann::json> executor_event_acp(const nlohmann::json& update) {
  if (!update.is_object()) {
    return std::nullopt;
  }
  const auto kind = update.find("sessionUpdate");
  if (kind == update.end() || !kind->is_string()) {
    return std::nullopt;
  }
  const std::string& name = kind->get_ref<const std::string&>();
  if (name != "tool_call" && name != "tool_call_update" && name != "plan") {
    return std::nullopt;
  }
  nlohmann::json event = {{"executor", "acp"}, {"type", name}};
  if (auto id = update.find("toolCallId"); id != update.end()) {
    event["toolCallId"] = *id;
  }
  return event;
}

}  // namespace orrery_client::worker::dag_node
