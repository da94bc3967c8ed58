#include "orrery_client/worker_daemon/daemon/ticker.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/string.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "http_client/client.hpp"
#include "local_gateway/fleet/plugins.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/disabled_provider.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "orrery_client/worker_daemon/daemon/run.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"
#include "orrery_client/worker_daemon/lifecycle/quota_refresh.hpp"
#include "orrery_client/worker_daemon/lifecycle/receipts.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"
#include "orrery_client/worker_daemon/region/region_gate.hpp"

namespace orrery_client::worker_daemon::daemon {

namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kStatusSchema = "br-base.orrery-capability-status.v1";
constexpr std::string_view kStatusSource = "br-base-status";
constexpr std::string_view kUnconfiguredCode = "CAPABILITY_AUTHORITY_UNCONFIGURED";
constexpr std::string_view kBrBasePortVariable = "ORRERY_BRBASE_PORT";
constexpr double kDefaultBrBasePort = 3510;
constexpr std::chrono::seconds kEngineAuthorityCache{300};
constexpr std::chrono::seconds kEngineProbeTimeout{3};
constexpr double kLargestTime = 8.64e15;
constexpr std::string_view kReceiptRepairReason = "authority_receipt_repair";

// The provider name: the first truthy of the connection's providerId and provider and the
// snapshot's opts.bin and opts.providerKey, String() of it ("null" when none), trimmed and
// lower-cased.
std::string provider_name(const Daemon& daemon) {
  const JsValue* connection = daemon.provider_connection ? &*daemon.provider_connection : nullptr;
  const JsValue* opts = daemon.snapshot_member("opts");
  for (const JsValue* candidate :
       {lifecycle::member(connection, "providerId"), lifecycle::member(connection, "provider"),
        lifecycle::member(opts, "bin"), lifecycle::member(opts, "providerKey")}) {
    if (candidate != nullptr && candidate->truthy()) {
      return base::ascii_lower(base::js::js_trim(candidate->to_js_string()));
    }
  }
  return "null";
}

bool code_shaped(std::string_view code) {
  return code.size() >= 3 && code.size() <= 100 &&
         std::all_of(code.begin(), code.end(), [](unsigned char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// The loopback origin of the local Base runtime, or nothing.
std::optional<std::string> base_origin(const Daemon& daemon) {
  std::string origin;
  const JsValue* configured = lifecycle::member(daemon.snapshot_member("opts"), "brBaseOrigin");
  if (configured != nullptr && configured->is<std::string>()) {
    origin = *configured->get_if<std::string>();
  } else {
    double port = kDefaultBrBasePort;
    if (auto text = daemon.env.var(kBrBasePortVariable)) {
      const double parsed = base::js::js_string_to_number(*text);
      if (parsed != 0 && !std::isnan(parsed)) {
        port = parsed;
      }
    }
    origin = "http://127.0.0.1:" + base::js::number_to_string(port);
  }
  auto url = base::url::parse(origin);
  if (!url || url->scheme != "http" ||
      (url->host != "127.0.0.1" && url->host != "localhost" && url->host != "[::1]" &&
       url->host != "::1")) {
    return std::nullopt;
  }
  std::string out = "http://" + url->host;
  if (url->port) {
    out += ":" + std::to_string(*url->port);
  }
  return out;
}

std::optional<JsValue> probe_engine_authority(const Daemon& daemon) {
  const auto origin = base_origin(daemon);
  if (!origin) {
    return std::nullopt;
  }
  http_client::Request request;
  request.url = *origin + "/api/orrery/capability/status";
  request.timeout = kEngineProbeTimeout;
  auto response = http_client::perform(request);
  if (!response || response->status < 200 || response->status > 299) {
    return std::nullopt;
  }
  auto parsed = base::js::parse(response->body);
  if (!parsed) {
    return std::nullopt;
  }
  return engine_authority(*parsed);
}

JsValue region_verdict(const Daemon& daemon) {
  if (!daemon.region_gate) {
    JsObject out;
    out.set("schema", "orrery.brain-region.v1");
    out.set("verdict", "not_applicable");
    out.set("reason", "loopback_control_plane");
    return JsValue(std::move(out));
  }
  return daemon.region_gate->report();
}

}  // namespace

Ticker::Ticker(std::shared_ptr<Daemon> daemon, std::chrono::milliseconds period)
    : daemon(std::move(daemon)), period(period), poll_slice(std::min(period, kPollSlice)) {}

std::optional<JsValue> engine_authority(const JsValue& status) {
  const JsValue* schema = status.prop("schema");
  const JsValue* authority = status.prop("capabilityAuthority");
  const JsValue* facade = status.prop("runtimeFacade");
  if (schema == nullptr || !schema->is<std::string>() ||
      *schema->get_if<std::string>() != kStatusSchema) {
    return std::nullopt;
  }
  const auto configured = [](const JsValue* part) -> const bool* {
    const JsValue* flag =
        part != nullptr && part->is<JsObject>() ? part->prop("configured") : nullptr;
    return flag != nullptr ? flag->get_if<bool>() : nullptr;
  };
  const bool* authority_configured = configured(authority);
  const bool* facade_configured = configured(facade);
  if (authority_configured == nullptr || facade_configured == nullptr) {
    return std::nullopt;
  }
  JsObject out;
  if (*authority_configured && *facade_configured) {
    out.set("status", "configured");
    out.set("code", nullptr);
    out.set("source", kStatusSource);
    return JsValue(std::move(out));
  }
  const JsValue* failing = !*authority_configured ? authority : facade;
  std::string code(kUnconfiguredCode);
  if (const JsValue* given = failing->prop("code"); given != nullptr && given->truthy()) {
    if (std::string text = given->to_js_string(); code_shaped(text)) {
      code = std::move(text);
    }
  }
  out.set("status", "unconfigured");
  out.set("code", std::move(code));
  out.set("source", kStatusSource);
  return JsValue(std::move(out));
}

std::optional<std::string> Ticker::confirm_heartbeat(const JsValue& observed_at) {
  Daemon& d = *daemon;
  const auto lifecycle_error = [](const lifecycle::LifecycleError& error) {
    return fmt::format("{}{}", lifecycle::kLifecycleLinePrefix, error.display());
  };
  auto entry = d.ports.heartbeat_lifecycle(d, observed_at.to_js_string());
  if (!entry) {
    return entry.error();
  }
  auto confirmed = lifecycle::apply_heartbeat_update(*entry ? &**entry : nullptr, &observed_at);
  if (!confirmed) {
    return lifecycle_error(confirmed.error());
  }
  if (*confirmed) {
    persist_home_lifecycle(report_facts(d), &**confirmed);
  }
  std::lock_guard lock(d.provider_mutex);
  auto& stored = d.provider_state.lifecycle;
  auto updated = lifecycle::apply_heartbeat_update(stored ? &*stored : nullptr, &observed_at);
  if (!updated) {
    return lifecycle_error(updated.error());
  }
  stored = std::move(*updated);
  return std::nullopt;
}

PresenceOutcome Ticker::presence(const JsValue& config, const Auth& auth) {
  Daemon& d = *daemon;
  const std::string name = provider_name(d);
  // The vendor meters, subscription reading and trust attestation are services this build does
  // not have: no reading of any of them goes out.
  const bool no_reading = !local_gateway::fleet::plugins::plugin_enabled(name);
  std::optional<JsValue> refresh_report;
  if (quota_refresh_request) {
    auto report =
        lifecycle::quota_refresh_report(&*quota_refresh_request, nullptr, no_reading, d.now_ms());
    if (!report) {
      return PresenceHandBack{
          fmt::format("{}{}", lifecycle::kLifecycleLinePrefix, report.error().display())};
    }
    refresh_report = std::move(*report);
  }
  const double now = d.now_ms();
  if (!std::isfinite(now) || std::fabs(now) > kLargestTime) {
    return PresenceHandBack{
        fmt::format("{}{}", lifecycle::kLifecycleLinePrefix, lifecycle::kInvalidTimeValue)};
  }
  auto observed = lifecycle::iso_from_ms(now);
  if (!observed) {
    return PresenceHandBack{
        fmt::format("{}{}", lifecycle::kLifecycleLinePrefix, observed.error().display())};
  }
  auto entry = d.ports.heartbeat_lifecycle(d, *observed);
  if (!entry) {
    return PresenceHandBack{entry.error()};
  }
  const std::optional<JsValue> model = d.ports.hb_model(d);
  auto readiness = d.ports.usd_readiness(d, auth, *observed);
  if (!readiness) {
    return PresenceHandBack{readiness.error()};
  }
  const auto monotonic = d.clock.monotonic_now();
  if (!engine_authority_at || monotonic - *engine_authority_at >= kEngineAuthorityCache) {
    cached_engine_authority = probe_engine_authority(d);
    engine_authority_at = monotonic;
  }
  const JsValue* device_name = d.snapshot_member("heartbeatDeviceName");
  const JsValue device = device_name != nullptr ? *device_name : JsValue(nullptr);
  JsObject body;
  body.set("status", "online");
  body.set("deviceName", device);
  if (model) {
    body.set("model", *model);
  }
  if (*entry && (*entry)->truthy()) {
    body.set("providerLifecycle", **entry);
  }
  body.set("workerUsdReadiness", std::move(*readiness));
  if (refresh_report && refresh_report->truthy()) {
    body.set("quotaRefreshReport", std::move(*refresh_report));
  }
  body.set("brainRegion", region_verdict(d));
  if (cached_engine_authority) {
    body.set("engineRuntimeAuthority", *cached_engine_authority);
  }
  body.set("planProtocols", JsArray{JsValue(kPlanProtocol)});
  auto answer = orrery_cli::http::post_json(heartbeat_url(d.cloud, d.node_id),
                                            JsValue(std::move(body)), auth.bearer());
  if (!answer) {
    return std::move(answer.error());
  }
  if (auto reason = confirm_heartbeat(JsValue(*observed))) {
    return PresenceHandBack{std::move(*reason)};
  }
  const JsValue* request = answer->prop("quotaRefreshRequest");
  quota_refresh_request =
      request != nullptr && request->truthy() ? std::optional(*request) : std::nullopt;
  const std::optional<JsValue> current = d.lifecycle();
  auto repair = lifecycle::audit_authority_receipt(
      d.provider_connection ? &*d.provider_connection : nullptr, &*answer, JsValue(d.node_id),
      current ? &*current : nullptr, repair_started_at, d.now_ms());
  if (!repair) {
    return PresenceHandBack{
        fmt::format("{}{}", lifecycle::kLifecycleLinePrefix, repair.error().display())};
  }
  if (*repair) {
    repair_started_at = d.now_ms();
    d.warn_gate.warn_once((*repair)->key, (*repair)->message);
    d.ports.start_background_unverified_recovery(d, kReceiptRepairReason);
  }
  std::optional<JsValue> sent_lifecycle =
      *entry && (*entry)->truthy() ? *entry : std::optional<JsValue>();
  orphan_cleanup(*answer, device, model, sent_lifecycle, auth);
  (void)config;
  return PresenceDone{};
}

}  // namespace orrery_client::worker_daemon::daemon
