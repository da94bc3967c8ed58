#include "workflow_engine/validation/family_fields.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workflow_engine/dependency_join.hpp"
#include "workflow_engine/human.hpp"
#include "workflow_engine/json_access.hpp"
#include "workflow_engine/validation/expression_checks.hpp"
#include "workflow_engine/validation/return_targets.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;
using F = Wave1StepFamily;

constexpr std::string_view kIterationPrefix = "Iteration_";

// One step's checks: the id, the step and the list, so that every rule reports in one line.
class FamilyCheck {
public:
  FamilyCheck(std::string_view id, const json& step, Diagnostics& diagnostics)
      : id_(id), step_(step), diagnostics_(diagnostics) {}

  [[nodiscard]] bool has(std::string_view key) const { return step_.contains(key); }
  [[nodiscard]] const json* get(std::string_view key) const {
    return json_access::member(step_, key);
  }
  [[nodiscard]] std::optional<std::string_view> string_of(std::string_view key) const {
    const json* value = get(key);
    if (value == nullptr || !value->is_string()) {
      return std::nullopt;
    }
    return std::string_view(value->get_ref<const std::string&>());
  }

  void report(std::string_view code, std::string message, std::string_view field = {}) {
    std::string path =
        field.empty() ? fmt::format("steps.{}", id_) : fmt::format("steps.{}.{}", id_, field);
    diagnostics_.push_back(
        InternalDiagnostic::error(code, std::move(message), std::move(path), std::string(id_)));
  }
  void warn(std::string message) {
    diagnostics_.push_back(InternalDiagnostic::warning(
        std::move(message), fmt::format("steps.{}", id_), std::string(id_)));
  }

  [[nodiscard]] std::string_view id() const { return id_; }
  [[nodiscard]] const json& step() const { return step_; }
  [[nodiscard]] Diagnostics& diagnostics() { return diagnostics_; }

private:
  std::string_view id_;
  const json& step_;
  Diagnostics& diagnostics_;
};

// An integer literal >= 1; a floating-point value never counts, 5.0 included.
bool positive_integer(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() >= 1;
  }
  return value.is_number_integer() && value.get<std::int64_t>() >= 1;
}

// An integer literal from 0 up to the largest signed 64-bit value.
bool non_negative_i64(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

void check_dependency_join(FamilyCheck& c, F family, bool& done) {
  const json* declared = c.get("dependencyJoin");
  if (declared == nullptr) {
    return;
  }
  std::string reason;
  if (family == F::Noop) {
    auto join = dependency_join::normalize(*declared, c.get("children"));
    if (join) {
      done = true;
      return;
    }
    reason = std::move(join.error());
  } else {
    reason = std::string(family_text::kDependencyJoinRequiresNoop);
  }
  c.report(code::kDependencyJoinInvalid,
           fmt::format(family_text::kDependencyJoinInvalid, c.id(), reason), "dependencyJoin");
}

void check_set(FamilyCheck& c, const RegistryNames& registry) {
  if (c.has("flowHostStepFailure")) {
    return;
  }
  const auto target = c.string_of("target");
  if (registry.undeclared_targets_allowed && target && is_local_target(*target)) {
    return;
  }
  if (target) {
    validate_variable_target(c.id(), *target, registry, c.diagnostics());
    return;
  }
  c.report(code::kSetTargetRequired, fmt::format(family_text::kSetTargetRequired, c.id()),
           "target");
}

void check_loop(FamilyCheck& c, std::string_view version) {
  const bool iteration = c.id().starts_with(kIterationPrefix);
  const bool source = c.has("source");
  const bool while_ = c.has("while");
  const bool until = c.has("until");
  if (iteration) {
    if (static_cast<int>(source) + static_cast<int>(while_) + static_cast<int>(until) != 1) {
      c.report(code::kIterationConditionInvalid,
               fmt::format(family_text::kIterationConditionInvalid, c.id()));
    }
  } else if (source == while_) {
    c.report(code::kLoopSourceWhileExclusive,
             fmt::format(family_text::kLoopSourceWhileExclusive, c.id()));
  }

  const std::string_view mode = c.string_of("mode").value_or("serial");
  if (mode != "serial" && mode != "parallel") {
    c.report(code::kInvalidLoopMode, fmt::format(family_text::kInvalidLoopMode, c.id()), "mode");
  }

  if (while_ || until) {
    if (mode != "serial") {
      c.report(code::kWhileLoopMustBeSerial,
               fmt::format(family_text::kWhileLoopMustBeSerial, c.id()), "mode");
    }
    const json* bound = c.get("maxIterations");
    if (bound == nullptr) {
      bound = c.get("maxRounds");
    }
    if (bound == nullptr && iteration && version == "4.1") {
      c.warn(fmt::format(family_text::kIterationDefaultMaxRounds, c.id()));
    } else if (bound == nullptr || !positive_integer(*bound)) {
      c.report(code::kWhileLoopMaxIterationsRequired,
               fmt::format(family_text::kWhileLoopMaxIterationsRequired, c.id()), "maxIterations");
    }
  } else if (const json* bound = c.get("maxIterations");
             bound != nullptr && !positive_integer(*bound)) {
    c.report(code::kInvalidLoopMaxIterations,
             fmt::format(family_text::kInvalidLoopMaxIterations, c.id()), "maxIterations");
  }

  const json* children = c.get("children");
  if (children == nullptr || !children->is_array() || children->empty()) {
    c.report(code::kLoopChildrenRequired, fmt::format(family_text::kLoopChildrenRequired, c.id()),
             "children");
  }
  for (std::string_view key : {"body", "steps"}) {
    if (c.has(key)) {
      c.report(code::kLoopInlineBodyForbidden,
               fmt::format(family_text::kLoopInlineBodyForbidden, c.id(), key), key);
    }
  }
}

void check_score(FamilyCheck& c) {
  const int sources = static_cast<int>(c.has("path")) + static_cast<int>(c.has("candidates")) +
                      static_cast<int>(c.has("node"));
  if (sources != 1) {
    c.report(code::kInvalidScoreSource, fmt::format(family_text::kInvalidScoreSource, c.id()));
  }
  const json* weights = c.get("weights");
  if (weights == nullptr || !weights->is_object()) {
    c.report(code::kScoreWeightsRequired, fmt::format(family_text::kScoreWeightsRequired, c.id()),
             "weights");
  }
}

void check_grow(FamilyCheck& c) {
  const json* context = c.get("context");
  if (c.has("candidates") ||
      (context != nullptr && context->is_object() && context->contains("gaps"))) {
    return;
  }
  c.report(code::kGrowSourceRequired, fmt::format(family_text::kGrowSourceRequired, c.id()));
}

void check_channel(FamilyCheck& c) {
  if (!c.string_of("channel") && !c.string_of("name")) {
    c.report(code::kChannelNameRequired, fmt::format(family_text::kChannelNameRequired, c.id()),
             "channel");
  }
  const std::string_view action = c.string_of("action").value_or("send");
  if (action != "send" && action != "recv" && action != "peek" && action != "drain") {
    c.report(code::kInvalidChannelAction,
             fmt::format(family_text::kInvalidChannelAction, c.id(), action), "action");
  }
  if (c.has("default")) {
    c.report(code::kInvalidChannelFallback,
             fmt::format(family_text::kInvalidChannelFallback, c.id()), "default");
  }
  if (const json* wait = c.get("wait");
      wait != nullptr && wait->is_boolean() && wait->get<bool>() && action != "recv") {
    c.report(code::kInvalidChannelWait, fmt::format(family_text::kInvalidChannelWait, c.id()),
             "wait");
  }
  if (const json* max_wait = c.get("maxWaitMs");
      max_wait != nullptr && !non_negative_i64(*max_wait)) {
    c.report(code::kInvalidChannelTimeout, fmt::format(family_text::kInvalidChannelTimeout, c.id()),
             "maxWaitMs");
  }
}

void check_topology(FamilyCheck& c) {
  const std::string_view action = c.string_of("action").value_or("select");
  const std::string_view key = action == "prune-edges" ? "edges" : "candidates";
  if ((action == "prune-edges" || action == "select") && c.has(key)) {
    return;
  }
  c.report(code::kInvalidTopologyInput,
           fmt::format(family_text::kInvalidTopologyInput, c.id(), action, key));
}

bool valid_pause_timeout(const json& timeout) {
  if (!timeout.is_object()) {
    return false;
  }
  const json* sec = json_access::member(timeout, "sec");
  const json* on = json_access::member(timeout, "on");
  return sec != nullptr && sec->is_number() && sec->get<double>() > 0.0 && on != nullptr &&
         on->is_string();
}

bool valid_pause_subscription(const json& subscription) {
  if (!subscription.is_object()) {
    return false;
  }
  const json* topic = json_access::member(subscription, "topicReference");
  if (topic == nullptr) {
    topic = json_access::member(subscription, "topic");
  }
  if (topic == nullptr || !topic->is_string() ||
      base::js::trim_unicode(topic->get_ref<const std::string&>()).empty()) {
    return false;
  }
  for (std::string_view policy : {"cursorPolicy", "cancellationPolicy"}) {
    const json* value = json_access::member(subscription, policy);
    if (value != nullptr && !value->is_object()) {
      return false;
    }
  }
  return true;
}

void check_pause(FamilyCheck& c, const RegistryNames& registry) {
  if (const auto target = c.string_of("resumeResultTarget")) {
    validate_variable_target(c.id(), *target, registry, c.diagnostics());
  } else {
    c.report(code::kPauseResultTargetRequired,
             fmt::format(family_text::kPauseResultTargetRequired, c.id()), "resumeResultTarget");
  }
  if (const json* timeout = c.get("timeout");
      timeout != nullptr && !valid_pause_timeout(*timeout)) {
    c.report(code::kInvalidPauseTimeout, fmt::format(family_text::kInvalidPauseTimeout, c.id()),
             "timeout");
  }
  if (const json* subscription = c.get("subscription");
      subscription != nullptr && !valid_pause_subscription(*subscription)) {
    c.report(code::kInvalidPauseSubscription,
             fmt::format(family_text::kInvalidPauseSubscription, c.id()), "subscription");
  }
  human::validate_human_interaction(c.id(), c.step(), c.diagnostics());
  validate_return_targets(c.id(), c.step(), registry, c.diagnostics());
}

bool verifier_gate(const json* gate) {
  if (gate == nullptr) {
    return false;
  }
  if (gate->is_string()) {
    return gate->get_ref<const std::string&>() == "verifier";
  }
  const json* type = json_access::member(*gate, "type");
  return type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "verifier";
}

void check_review(FamilyCheck& c, const RegistryNames& registry) {
  if (c.has("interact") && verifier_gate(c.get("gate"))) {
    c.report(human::code::kInvalidInteract, fmt::format(family_text::kInvalidInteract, c.id()),
             "interact");
  } else {
    human::validate_human_interaction(c.id(), c.step(), c.diagnostics());
  }
  validate_return_targets(c.id(), c.step(), registry, c.diagnostics());
}

}  // namespace

bool is_local_target(std::string_view text) {
  if (text.size() < 2 || text.front() != '_') {
    return false;
  }
  for (const char ch : text.substr(1)) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

void validate_family_fields(std::string_view id,
                            const json& step,
                            Wave1StepFamily family,
                            std::string_view version,
                            const RegistryNames& registry,
                            Diagnostics& diagnostics) {
  FamilyCheck c(id, step, diagnostics);
  bool done = false;
  check_dependency_join(c, family, done);
  if (done) {
    return;
  }
  switch (family) {
    case F::Set:
      check_set(c, registry);
      break;
    case F::Loop:
      check_loop(c, version);
      break;
    case F::GraphPatch:
      if (!c.has("patch") && !c.has("graphPatch") && !c.has("operations")) {
        c.report(code::kGraphPatchRequired, fmt::format(family_text::kGraphPatchRequired, id));
      }
      break;
    case F::Score:
      check_score(c);
      break;
    case F::Grow:
      check_grow(c);
      break;
    case F::Channel:
      check_channel(c);
      break;
    case F::Topology:
      check_topology(c);
      break;
    case F::Pause:
      check_pause(c, registry);
      break;
    case F::Review:
      check_review(c, registry);
      break;
    case F::Service:
    case F::Api:
    case F::Component:
    case F::Tool:
    case F::Llm:
    case F::Actor:
    case F::Download:
    case F::Unzip:
    case F::Write:
    case F::Subflow:
      detail::validate_call_family_fields(id, step, family, registry, diagnostics);
      break;
    case F::Branch:
    case F::Stop:
    case F::Noop:
    case F::Host:
      break;
  }
}

}  // namespace workflow_engine::validation
