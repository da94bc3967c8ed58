#include "orrery_client/worker_daemon/lanes/pool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/js/number.hpp"
#include "base/text.hpp"

namespace orrery_client::worker_daemon::lanes {

namespace {

constexpr std::string_view kDrainSuffix = " — running lanes drain, none are interrupted";

// The pressure rules in match order: pattern and pressure name.
struct PressureRule {
  std::string_view pattern;
  std::string_view name;
};
constexpr PressureRule kPressureRules[] = {
    {"insufficient_quota|exceeded your current quota|billing hard limit|billing_hard_limit|"
     "check your plan and billing|credit_balance_exhausted|no credits remaining|spending cap|"
     "spend cap|monthly spending limit|(?:weekly|monthly|daily|7-day\\)?) usage limit",
     "quota_exhausted"},
    {"\\b429\\b|rate.?limit|too many requests|overloaded", "rate_limited"},
    {"quota|out of credit|insufficient (?:balance|credit)|billing|payment required|usage limit",
     "quota_exhausted"},
    {"spawn|enomem|out of memory|resource temporarily unavailable|eagain|too many open files|"
     "emfile",
     "resource_pressure"},
    {"child (?:process )?(?:exited|died)|killed by signal|sigkill|sigsegv|crash", "crash"},
};

struct CompiledPressureRules {
  std::vector<std::unique_ptr<RE2>> patterns;
  CompiledPressureRules() {
    for (const PressureRule& rule : kPressureRules) {
      auto re = std::make_unique<RE2>(rule.pattern);
      if (!re->ok()) {
        // The patterns are constants of this file: a failure is a build defect.
        fmt::print(stderr, "{}: {}\n", kPressureRuleDefect, re->error());
        std::abort();
      }
      patterns.push_back(std::move(re));
    }
  }
};

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    out += out.empty() ? "" : ", ";
    out += name;
  }
  return out;
}

std::string fixed2(double value) {
  return fmt::format("{:.2f}", value);
}

}  // namespace

Bounds effective_max(const Policy& policy) {
  Bounds bounds;
  std::int64_t value = policy.max_capacity;
  if (policy.provider_entitlement_max && *policy.provider_entitlement_max < value) {
    value = *policy.provider_entitlement_max;
  }
  if (policy.device_resource_max && *policy.device_resource_max < value) {
    value = *policy.device_resource_max;
  }
  if (!policy.provider_entitlement_max) {
    bounds.missing.emplace_back(kProviderEntitlementMax);
  }
  if (!policy.device_resource_max) {
    bounds.missing.emplace_back(kDeviceResourceMax);
  }
  if (!bounds.missing.empty() && policy.normal_capacity < value) {
    value = policy.normal_capacity;
  }
  if (policy.provider_entitlement_max && *policy.provider_entitlement_max == value) {
    bounds.binding.emplace_back(kProviderEntitlementMax);
  }
  if (policy.device_resource_max && *policy.device_resource_max == value) {
    bounds.binding.emplace_back(kDeviceResourceMax);
  }
  if (bounds.binding.empty() && value == policy.max_capacity) {
    bounds.binding.emplace_back(kMaxCapacity);
  }
  bounds.below_minimum = value < policy.min_capacity;
  bounds.effective = std::max<std::int64_t>(value, 0);
  return bounds;
}

std::int64_t starting_size(const Policy& policy, const Bounds& bounds) {
  const std::int64_t e = bounds.effective;
  const std::int64_t n = std::max<std::int64_t>(policy.normal_capacity, 0);
  if (bounds.below_minimum) {
    return std::min(e, n);
  }
  return std::max(std::min(e, policy.min_capacity), std::min(e, n));
}

std::optional<std::string_view> pressure_from_failure(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  static const CompiledPressureRules rules;
  const std::string lower = base::ascii_lower(text);
  for (std::size_t i = 0; i < rules.patterns.size(); ++i) {
    if (RE2::PartialMatch(lower, *rules.patterns[i])) {
      return kPressureRules[i].name;
    }
  }
  return std::nullopt;
}

Pool Pool::create(const Policy& policy) {
  Pool pool;
  pool.policy = policy;
  pool.bounds = effective_max(policy);
  pool.desired = starting_size(policy, pool.bounds);
  return pool;
}

std::optional<ScaleDecision> Pool::set_desired(std::int64_t count, std::string reason, double now) {
  const std::int64_t e = bounds.effective;
  const std::int64_t next = std::max(std::min(count, e), std::min(e, policy.min_capacity));
  if (next == desired) {
    return std::nullopt;
  }
  const std::int64_t previous = desired;
  desired = next;
  last_scale_at = now;
  low_since.reset();
  std::vector<std::pair<std::int64_t, SlotState>> kept;
  for (auto [index, state] : slots) {
    if (index >= next) {
      if (state == SlotState::Running) {
        kept.emplace_back(index, SlotState::Draining);
      }
      continue;
    }
    // A draining slot back inside the admitted range keeps its lane: it counts as running so
    // that no second lane starts on it while the first finishes.
    kept.emplace_back(index, state == SlotState::Draining ? SlotState::Running : state);
  }
  slots = std::move(kept);
  return ScaleDecision{std::move(reason), std::string(next > previous ? kScaleUp : kScaleDown),
                       previous, next};
}

ScaleDecision Pool::evaluate(double now) {
  const std::int64_t t = desired;
  const std::int64_t e = bounds.effective;
  const double u = t < 1 ? 0 : static_cast<double>(running()) / static_cast<double>(t);
  double age = 0;
  bool idle = false;
  if (queued_since) {
    age = std::max(0.0, now - *queued_since);
  } else {
    idle = u <= policy.target_utilization / 3;
    if (idle && !low_since) {
      low_since = now;
    }
  }
  if (!idle) {
    low_since.reset();
  }
  auto hold = [&](std::string reason) {
    return ScaleDecision{std::move(reason), std::string(kHold), t, t};
  };
  if (pressure && now - pressure_at < policy.cooldown) {
    return hold(fmt::format("pressure:{} — growth blocked for the cooldown", *pressure));
  }
  if (last_scale_at && now - *last_scale_at < policy.cooldown) {
    return hold("cooldown has not elapsed since the last scale");
  }
  if (u >= policy.target_utilization || age >= policy.scale_up_queue_age) {
    if (t >= e) {
      if (!bounds.missing.empty()) {
        return hold(fmt::format("at effectiveMax {} — unknown external caps: {}", e,
                                join_names(bounds.missing)));
      }
      return hold(fmt::format(
          "at effectiveMax {} ({})", e,
          bounds.binding.empty() ? std::string(kMaxCapacity) : join_names(bounds.binding)));
    }
    std::string reason = age >= policy.scale_up_queue_age
                             ? fmt::format("oldest queued work has waited {}ms (>= {}ms)",
                                           base::js::number_to_string(std::floor(age + 0.5)),
                                           base::js::number_to_string(policy.scale_up_queue_age))
                             : fmt::format("utilization {} >= target {}", fixed2(u),
                                           base::js::number_to_string(policy.target_utilization));
    if (auto decision = set_desired(t + policy.scale_step, std::move(reason), now)) {
      return std::move(*decision);
    }
    return hold("scale-up produced no change");
  }
  if (idle && low_since && now - *low_since >= policy.scale_down_idle_window &&
      t > std::min(e, policy.min_capacity)) {
    std::string reason = fmt::format("utilization {} stayed <= {} with no queue for {}ms",
                                     fixed2(u), fixed2(policy.target_utilization / 3),
                                     base::js::number_to_string(policy.scale_down_idle_window));
    if (auto decision = set_desired(t - policy.scale_step, std::move(reason), now)) {
      return std::move(*decision);
    }
    return hold("scale-down produced no change");
  }
  return hold("within band");
}

std::optional<std::int64_t> Pool::admit(double now) {
  if (bounds.effective == 0) {
    return std::nullopt;
  }
  const std::int64_t t = std::max<std::int64_t>(desired, 0);
  for (std::int64_t index = 0; index < t; ++index) {
    auto it = std::find_if(slots.begin(), slots.end(),
                           [&](const auto& slot) { return slot.first == index; });
    if (it == slots.end()) {
      slots.emplace_back(index, SlotState::Running);
      return index;
    }
    if (it->second == SlotState::Free) {
      it->second = SlotState::Running;
      return index;
    }
  }
  if (!queued_since && running() > 0) {
    queued_since = now;
  }
  return std::nullopt;
}

void Pool::release(std::int64_t slot) {
  auto it = std::find_if(slots.begin(), slots.end(),
                         [&](const auto& entry) { return entry.first == slot; });
  if (it == slots.end()) {
    return;
  }
  queued_since.reset();
  if (it->second != SlotState::Draining && slot < desired) {
    it->second = SlotState::Free;
    return;
  }
  std::erase_if(slots, [&](const auto& entry) { return entry.first == slot; });
}

std::optional<ScaleDecision> Pool::note_pressure(std::string_view name, double now) {
  const std::optional<double> previous = pressure ? std::optional(pressure_at) : std::nullopt;
  pressure = std::string(name);
  pressure_at = now;
  if (previous && now - *previous < policy.cooldown) {
    return std::nullopt;
  }
  return set_desired(desired - policy.scale_step, fmt::format("pressure:{}", name), now);
}

std::int64_t Pool::running() const {
  return std::count_if(slots.begin(), slots.end(),
                       [](const auto& slot) { return slot.second == SlotState::Running; });
}

std::string scale_line(const ScaleDecision& decision) {
  return fmt::format("[worker] lanes {} → {} ({}){}", decision.from, decision.to, decision.reason,
                     decision.action == kScaleDown ? kDrainSuffix : std::string_view());
}

}  // namespace orrery_client::worker_daemon::lanes
