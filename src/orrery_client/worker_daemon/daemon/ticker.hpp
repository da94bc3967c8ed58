#pragma once
// The supervisor loop's own state (`Ticker`) and its duties: the presence heartbeat, the lane
// top-up, the orphan cleanup after a heartbeat answer, and the credential rotation counter.
// Confined to the supervisor thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/js/value.hpp"
#include "orrery_cli/http/http.hpp"
#include "orrery_client/worker_daemon/daemon/auth.hpp"

namespace orrery_client::worker_daemon::daemon {

class Daemon;

// The protocol the heartbeat announces.
inline constexpr std::string_view kPlanProtocol = "orrery.problem-graph-request.v1";

// Presence finished: the heartbeat went out and its answer was handled.
struct PresenceDone {};
// The daemon must hand back with this reason.
struct PresenceHandBack {
  std::string reason;
};
using PresenceOutcome = std::variant<PresenceDone, PresenceHandBack, orrery_cli::http::HttpError>;

class Ticker {
public:
  Ticker(std::shared_ptr<Daemon> daemon, std::chrono::milliseconds period);

  // Posts the presence heartbeat with the configuration and the credential, then acts on the
  // answer. Blocks on the Cloud call.
  [[nodiscard]] PresenceOutcome presence(const base::js::JsValue& config, const Auth& auth);
  // Evaluates the pool and starts lanes on the free admitted slots; a hand-back reason or
  // nothing. Blocks until the batch's first lane reports.
  [[nodiscard]] std::optional<std::string> top_up_lanes(Auth auth);
  // Proves to the Cloud that a cancelled claim has no local process, when no lane runs.
  void orphan_cleanup(const base::js::JsValue& answer,
                      const base::js::JsValue& device_name,
                      const std::optional<base::js::JsValue>& model,
                      const std::optional<base::js::JsValue>& lifecycle,
                      const Auth& auth);

  // After an answered heartbeat at `observed_at`: the heartbeat lifecycle, confirmed, goes into
  // the Worker Home and the stored lifecycle is confirmed too; a hand-back reason on failure.
  [[nodiscard]] std::optional<std::string> confirm_heartbeat(const base::js::JsValue& observed_at);

  std::shared_ptr<Daemon> daemon;
  std::chrono::milliseconds period;
  std::chrono::milliseconds poll_slice;
  std::uint32_t refresh_failures = 0;
  std::optional<base::js::JsValue> quota_refresh_request;
  std::optional<double> repair_started_at;
  std::optional<std::chrono::steady_clock::time_point> engine_authority_at;
  std::optional<base::js::JsValue> cached_engine_authority;
};

// The engine runtime authority summary of a capability status document, or nothing. Pure.
[[nodiscard]] std::optional<base::js::JsValue> engine_authority(const base::js::JsValue& status);

// The heartbeat route of a node: "{cloud}/api/worker-nodes/{node}/heartbeat" (not encoded).
[[nodiscard]] std::string heartbeat_url(std::string_view cloud, std::string_view node_id);

}  // namespace orrery_client::worker_daemon::daemon
