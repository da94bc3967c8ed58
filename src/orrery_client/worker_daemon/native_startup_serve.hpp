#pragma once
// The start-up document `orrery.worker-startup.v1` from the start-up facts: the lane policy
// settled against the Authority's resource quota, the applied-quota report, the API health
// cadence and the degraded and unverified records.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_cli/env.hpp"

namespace orrery_client::worker_daemon::native_startup {

// Lines and messages of the document's road.
inline constexpr std::string_view kNoQuotaAssignment =
    "[worker] Authority has no resource-quota assignment; using declared local lane policy";
inline constexpr std::string_view kQuotaMismatch =
    "Authority resource quota does not match the configured Worker/Provider";
inline constexpr std::string_view kQuotaPolicyVersion = "orrery.resource-quota-policy.v1";

// What the identity start decided. Consumed by `serve`.
struct StartupFacts {
  base::js::JsValue env;                 // object
  base::js::JsValue provider_lifecycle;  // may be null
  base::js::JsValue opts;
  base::js::JsValue resolved_runtime;
  std::optional<base::js::JsValue> codex_personal;
  std::string cloud;  // without trailing "/"
  std::string node_id;
  std::string connection_id;
  std::string credential;
  base::js::JsValue provider_connection;
  std::string mode;
  std::optional<std::string> hb_model;
  bool enable_pre_authority = false;
};

// The start-up document, or one error sentence. Makes the quota GET and the applied-quota
// report POST with the facts' credential and writes the start-up lines. Blocks.
[[nodiscard]] std::expected<base::js::JsValue, std::string> serve(const orrery_cli::Env& env,
                                                                  std::string_view home,
                                                                  const base::js::JsValue& config,
                                                                  StartupFacts facts);

// The accepted `desiredMaxSessions` of an Authority quota answer for the facts, or the refusal
// sentence. Pure.
[[nodiscard]] std::expected<double, std::string> validate_quota(const base::js::JsValue& quota,
                                                                const StartupFacts& facts);

}  // namespace orrery_client::worker_daemon::native_startup
