#pragma once
// The executor events a DAG node's receipt records from an agent's session updates.

#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace orrery_client::worker::dag_node {

// The executor event of one ACP session update (tool calls and plans), if any.
[[nodiscard]] std::optional<nlohmann::json> executor_event_acp(const nlohmann::json& update);

}  // namespace orrery_client::worker::dag_node
