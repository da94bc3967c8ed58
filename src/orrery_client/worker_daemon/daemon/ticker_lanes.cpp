// The lane top-up of each tick, and the orphan cleanup after a heartbeat answer.

#include <thread>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "orrery_cli/http/http.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/lane.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "orrery_client/worker_daemon/daemon/ticker.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"
#include "orrery_client/worker_daemon/lifecycle/receipt_ready.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::daemon {

namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::size_t kCleanupErrorUnits = 200;

bool truthy_prop(const JsValue& object, std::string_view key) {
  const JsValue* value = object.prop(key);
  return value != nullptr && value->truthy();
}

JsValue prop_or_null(const JsValue& object, std::string_view key) {
  const JsValue* value = object.prop(key);
  return value != nullptr && value->truthy() ? *value : JsValue(nullptr);
}

}  // namespace

std::optional<std::string> Ticker::top_up_lanes(Auth auth) {
  Daemon& d = *daemon;
  std::expected<bool, lifecycle::LifecycleError> ready = false;
  {
    std::lock_guard lock(d.provider_mutex);
    ready = lifecycle::authority_receipt_ready(
        JsValue(d.node_id), d.provider_state.unverified ? &*d.provider_state.unverified : nullptr,
        d.provider_state.lifecycle ? &*d.provider_state.lifecycle : nullptr,
        d.codex_binding ? &*d.codex_binding : nullptr);
  }
  if (!ready) {
    return fmt::format("{}{}", lifecycle::kLifecycleLinePrefix, ready.error().display());
  }
  std::vector<std::string> kinds;
  if (d.leader_capable) {
    kinds.emplace_back(kKindLeader);
  }
  if (*ready) {
    kinds.emplace_back(kKindInstruction);
  }
  kinds.emplace_back(kKindTask);
  lanes::ScaleDecision decision;
  {
    std::lock_guard lock(d.pool_mutex);
    decision = d.pool.evaluate(d.now_ms());
  }
  if (decision.action != lanes::kHold) {
    fmt::print("{}\n", lanes::scale_line(decision));
    std::fflush(stdout);
  }
  const auto shared_auth = std::make_shared<const Auth>(std::move(auth));
  const auto batch_stop = std::make_shared<std::atomic<bool>>(false);
  bool first = true;
  for (;;) {
    if (shutdown_flag().load(std::memory_order_acquire) ||
        d.stop_requested.load(std::memory_order_acquire) || d.handing_back() ||
        batch_stop->load(std::memory_order_acquire)) {
      break;
    }
    std::optional<std::int64_t> slot;
    {
      std::lock_guard lock(d.pool_mutex);
      slot = d.pool.admit(d.now_ms());
    }
    if (!slot) {
      break;
    }
    auto report = std::make_shared<LaneReport>();
    auto lane = std::make_shared<Lane>(first ? report : nullptr, kinds, daemon, shared_auth,
                                       batch_stop, *slot);
    d.live_lanes.fetch_add(1, std::memory_order_acq_rel);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([lane, done] {
      lane->daemon->ports.lane_body(*lane);
      lane->finish();
      done->store(true, std::memory_order_release);
    });
    d.keep_lane(LaneHandle{done, std::move(thread)});
    if (!first) {
      continue;
    }
    first = false;
    const std::optional<bool> claimed = report->wait();
    if (!claimed || !*claimed) {
      break;
    }
  }
  return std::nullopt;
}

void Ticker::orphan_cleanup(const JsValue& answer,
                            const JsValue& device_name,
                            const std::optional<JsValue>& model,
                            const std::optional<JsValue>& lifecycle_value,
                            const Auth& auth) {
  Daemon& d = *daemon;
  if (!lifecycle::is_true(answer.prop("cancelExecution")) || !truthy_prop(answer, "claimId") ||
      d.live_lanes.load(std::memory_order_acquire) != 0 || !truthy_prop(answer, "slotId") ||
      !truthy_prop(answer, "packetDigest")) {
    return;
  }
  const JsValue* fencing = answer.prop("fencingEpoch");
  if (fencing == nullptr || fencing->is<std::nullptr_t>()) {
    return;
  }
  // In this build no lane runs work, so no local process can still hold the claim.
  const JsValue claim = *answer.prop("claimId");
  JsObject cleanup;
  cleanup.set("kind", "execution_cleanup");
  cleanup.set("status", "verified");
  cleanup.set("authorityLossProven", true);
  cleanup.set("proofKind", "worker_terminal_ack");
  cleanup.set("claimId", claim);
  cleanup.set("slotId", *answer.prop("slotId"));
  cleanup.set("workerResourceId", truthy_prop(answer, "workerResourceId")
                                      ? *answer.prop("workerResourceId")
                                      : JsValue(d.node_id));
  cleanup.set("fencingEpoch", *fencing);
  cleanup.set("packetDigest", *answer.prop("packetDigest"));
  cleanup.set("workspaceLeaseId", prop_or_null(answer, "workspaceLeaseId"));
  cleanup.set("authorityBundleDigest", prop_or_null(answer, "authorityBundleDigest"));
  cleanup.set("completedAt", lifecycle::iso_from_ms(d.now_ms()).value_or(std::string()));
  JsObject body;
  body.set("status", "online");
  body.set("deviceName", device_name);
  if (model) {
    body.set("model", *model);
  }
  if (lifecycle_value && lifecycle_value->truthy()) {
    body.set("providerLifecycle", *lifecycle_value);
  }
  JsObject activity;
  activity.set("claimId", claim);
  body.set("activity", JsValue(std::move(activity)));
  body.set("executionCleanup", JsValue(std::move(cleanup)));
  auto posted = orrery_cli::http::post_json(heartbeat_url(d.cloud, d.node_id),
                                            JsValue(std::move(body)), auth.bearer());
  if (posted) {
    fmt::print(stderr, "[worker] cleaned orphan cancelled claim {} (no local process)\n",
               claim.to_js_string());
  } else {
    fmt::print(stderr, "[worker] orphan claim cleanup failed: {}\n",
               base::js::js_slice_utf16(posted.error().display(), kCleanupErrorUnits));
  }
  std::fflush(stderr);
}

}  // namespace orrery_client::worker_daemon::daemon
