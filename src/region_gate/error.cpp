#include "region_gate/error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace region_gate::error {

namespace {

using json = nlohmann::json;

json optional_bool(const std::optional<bool>& flag) {
  return flag ? json(*flag) : json(nullptr);
}

// The flags of a refusal made before anything was spawned: status 403, nothing submitted,
// spawned or started.
void refuse_before_spawn(Refusal& r) {
  r.status = kForbidden;
  r.before_submit = true;
  r.before_spawn = true;
  r.side_effects_started = false;
}

}  // namespace

std::string_view refusal_code_text(RefusalCode code) {
  switch (code) {
    case RefusalCode::BrainRegionBlocked:
      return verdict::kBrainRegionBlocked;
    case RefusalCode::BrainRegionUnverified:
      return verdict::kBrainRegionUnverified;
    case RefusalCode::AiRegionUnverified:
      return policy::kAiRegionUnverified;
    case RefusalCode::AiDirectRegionBlocked:
      return policy::kAiDirectRegionBlocked;
    case RefusalCode::AiBrainUsRequired:
      return policy::kAiBrainUsRequired;
    case RefusalCode::ProviderEgressRefused:
      return kProviderEgressRefused;
    case RefusalCode::AiRouteUnknown:
      return kAiRouteUnknown;
  }
  return kAiRouteUnknown;
}

json Refusal::to_json() const {
  json out = json::object();
  out["beforeSpawn"] = optional_bool(before_spawn);
  out["beforeSubmit"] = before_submit;
  out["brainRegion"] = brain_region ? brain_region->to_json() : json(nullptr);
  out["code"] = refusal_code_text(code);
  out["message"] = message;
  out["retryable"] = optional_bool(retryable);
  out["sideEffectsStarted"] = optional_bool(side_effects_started);
  out["status"] = status ? json(*status) : json(nullptr);
  out["statusCode"] = out["status"];
  return out;
}

Refusal brain_region(const verdict::Verdict& verdict) {
  Refusal r;
  if (verdict.kind == verdict::VerdictKind::Blocked) {
    r.code = RefusalCode::BrainRegionBlocked;
    const bool named = verdict.country && !verdict.country->empty();
    r.message = fmt::format(fmt::runtime(kBlockedMessage),
                            named ? std::string_view(*verdict.country) : kUnsupportedRegion);
  } else {
    r.code = RefusalCode::BrainRegionUnverified;
    r.message = std::string(kUnverifiedMessage);
  }
  r.reason = verdict.reason;
  r.brain_region = verdict.public_form();
  refuse_before_spawn(r);
  r.retryable = false;
  return r;
}

Refusal access(const policy::AccessDecision& decision) {
  Refusal r;
  switch (decision.code) {
    case policy::AccessCode::AiDirectRegionBlocked:
      r.code = RefusalCode::AiDirectRegionBlocked;
      break;
    case policy::AccessCode::AiBrainUsRequired:
      r.code = RefusalCode::AiBrainUsRequired;
      break;
    default:
      r.code = RefusalCode::AiRegionUnverified;
      break;
  }
  r.message = decision.message && !decision.message->empty() ? *decision.message
                                                             : std::string(kAdmissionDenied);
  r.family = decision.family;
  refuse_before_spawn(r);
  return r;
}

Refusal egress(std::string message, std::string reason) {
  Refusal r;
  r.code = RefusalCode::ProviderEgressRefused;
  r.message = std::move(message);
  r.reason = std::move(reason);
  r.before_submit = true;
  return r;
}

Refusal route_unknown(std::string message, std::string reason) {
  Refusal r;
  r.code = RefusalCode::AiRouteUnknown;
  r.message = std::move(message);
  r.reason = std::move(reason);
  refuse_before_spawn(r);
  r.retryable = false;
  return r;
}

}  // namespace region_gate::error
