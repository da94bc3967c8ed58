#pragma once
// The Worker Homes Vuzed-Avov work is done in the name of: the identity of one home (Cloud,
// credential, Worker node id) from its config.json, every home of a directory, the Worker node id
// of a configuration (with the reason when it cannot be settled) and the pairing configuration
// the gateway gives the pairing agent. Blocking reads of files other processes replace
// atomically; any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"

namespace local_gateway::satellite::brain_hand::homes {

inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kDefaultHomeName = ".orrery-worker";
inline constexpr std::string_view kLocalNodeId = "local";

struct HomeIdentity {
  std::string home;
  std::string credential;  // never empty
  std::optional<std::string> cloud;
  std::optional<std::string> device_id;
  std::optional<std::string> worker_node_id;
  std::optional<std::string> session;
  std::optional<std::string> worker_service_token;
  std::optional<std::string> tenant_id;
  std::optional<std::string> device_signing_state_dir;

  friend bool operator==(const HomeIdentity&, const HomeIdentity&) = default;
};

// "wn_" and one or more of a-z, 0-9 (no trimming).
[[nodiscard]] bool is_worker_node_id(std::string_view text);
// String() of a truthy value, trimmed, when it is a Worker node id.
[[nodiscard]] std::optional<std::string> worker_node_id_of(
    const std::optional<base::js::JsValue>& value);
// String() of a truthy value (empty for a falsy one), trimmed; none when empty.
[[nodiscard]] std::optional<std::string> trimmed_or_none(
    const std::optional<base::js::JsValue>& value);
// The plain rule: the first identity's node id when there is a truthy first identity, else the
// configuration's own nodeId.
[[nodiscard]] std::optional<std::string> resolve_orrery_client_node_id(
    const base::js::JsValue& config);
// The strict rule: the one node id every identity (and the legacy id) agrees on, else why not.
struct NodeIdReason {
  std::string reason;
  friend bool operator==(const NodeIdReason&, const NodeIdReason&) = default;
};
[[nodiscard]] std::variant<std::string, NodeIdReason>
resolve_orrery_client_node_id_for_brain_hand_reason(const base::js::JsValue& config);
// The identity of a Worker Home; none for an unreadable home or one without a credential.
[[nodiscard]] std::optional<HomeIdentity> read_home_identity(const std::filesystem::path& home);
// The identities of the Worker Homes in `dir`, in sorted name order.
[[nodiscard]] std::vector<HomeIdentity> list_hand_serve_home_identities(
    const std::filesystem::path& dir);
// The pairing configuration of a Worker Home, or an error text.
[[nodiscard]] std::expected<agent::PairCfg, std::string> gateway_pair_cfg(
    const std::filesystem::path& home);

}  // namespace local_gateway::satellite::brain_hand::homes
