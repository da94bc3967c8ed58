#include "workflow_engine/human.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace workflow_engine::human {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 13> kInteractKeys = {
    "title",      "prompt",   "choices",    "channel",        "fallback",  "media",          "ui",
    "selectMode", "assignee", "timeoutSec", "remindEverySec", "onTimeout", "defaultDecision"};
constexpr std::array<std::string_view, 8> kCopiedKeys = {
    "title", "prompt", "choices", "selectMode", "channel", "fallback", "media", "ui"};
constexpr std::array<std::string_view, 3> kSelectModes = {"single", "multiple", "freeform"};
constexpr std::array<std::string_view, 4> kTimeoutActions = {"remind", "escalate", "reassign",
                                                             "defaultDecision"};

const json* interact_member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The string trimmed of Unicode white space, or nothing when it is not a string or blank.
std::optional<std::string> trimmed_text(const json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  std::string_view t = base::js::trim_unicode(value->get_ref<const std::string&>());
  if (t.empty()) {
    return std::nullopt;
  }
  return std::string(t);
}

bool one_of(const auto& names, std::string_view value) {
  return std::ranges::find(names, value) != names.end();
}

std::unexpected<HumanInteractionError> fail(std::string_view code,
                                            std::string_view field,
                                            std::string message) {
  return std::unexpected(error(code, field, std::move(message)));
}

std::expected<json, HumanInteractionError> role_resource(const json& value,
                                                         std::string_view field) {
  const auto role = trimmed_text(interact_member(value, "role"));
  if (!role) {
    return std::unexpected(error(field, fmt::format(text::kRoleNeedsRole, field)));
  }
  json out = json{{"kind", "role"}, {"role", *role}};
  const json* members = interact_member(value, "members");
  if (members != nullptr && !members->is_null()) {
    if (!members->is_array()) {
      return std::unexpected(error(field, fmt::format(text::kMembersNotArray, field)));
    }
    json ids = json::array();
    for (const json& member : *members) {
      const auto id = trimmed_text(&member);
      if (!id) {
        return std::unexpected(error(field, fmt::format(text::kMembersNotIds, field)));
      }
      ids.push_back(*id);
    }
    out["members"] = std::move(ids);
  }
  return out;
}

std::expected<json, HumanInteractionError> timeout_policy(const json& interact,
                                                          bool timeout_given) {
  const bool has_default = interact.contains("defaultDecision");
  const json* on_timeout = interact_member(interact, "onTimeout");
  std::string action;
  if (on_timeout == nullptr || on_timeout->is_null()) {
    action = has_default ? "defaultDecision" : "remind";
  } else if (!on_timeout->is_object()) {
    return fail(code::kInvalidInteractTimeoutPolicy, "onTimeout",
                std::string(text::kOnTimeoutNotObject));
  } else if (!timeout_given) {
    return fail(code::kInvalidInteractTimeoutPolicy, "onTimeout",
                std::string(text::kOnTimeoutNeedsTimeout));
  } else {
    const json* given = interact_member(*on_timeout, "action");
    if (given == nullptr || !given->is_string() ||
        !one_of(kTimeoutActions, given->get_ref<const std::string&>())) {
      return fail(code::kInvalidInteractTimeoutPolicy, "onTimeout.action",
                  std::string(text::kOnTimeoutAction));
    }
    action = given->get<std::string>();
    if (action == "defaultDecision" && !has_default) {
      return fail(code::kInteractDefaultDecisionRequired, "defaultDecision",
                  std::string(text::kDefaultDecisionRequired));
    }
  }
  json policy = json{{"action", action}};
  if (action == "escalate" || action == "reassign") {
    const json* to = interact_member(*on_timeout, "to");
    if (to == nullptr) {
      return fail(code::kInvalidInteractTimeoutPolicy, "onTimeout.to",
                  fmt::format(text::kOnTimeoutNeedsTo, action));
    }
    auto resource = normalize_resource(*to, "onTimeout.to", action == "reassign");
    if (!resource) {
      return std::unexpected(std::move(resource.error()));
    }
    policy["to"] = std::move(*resource);
  }
  return policy;
}

}  // namespace

HumanInteractionError error(std::string_view code, std::string_view field, std::string message) {
  return HumanInteractionError{std::move(message), std::string(field), std::string(code)};
}

HumanInteractionError error(std::string_view field, std::string message) {
  return error(code::kInvalidInteractAssignee, field, std::move(message));
}

std::expected<json, HumanInteractionError> normalize_resource(const json& value,
                                                              std::string_view field,
                                                              bool allow_ai) {
  if (value.is_string()) {
    const auto role = trimmed_text(&value);
    if (!role) {
      return std::unexpected(error(field, fmt::format(text::kRoleNameEmpty, field)));
    }
    return json{{"kind", "role"}, {"role", *role}};
  }
  if (!value.is_object()) {
    return std::unexpected(error(field, fmt::format(text::kResourceShape, field)));
  }
  const json* kind = interact_member(value, "kind");
  const std::string_view k = kind != nullptr && kind->is_string()
                                 ? std::string_view(kind->get_ref<const std::string&>())
                                 : std::string_view();
  if (k == "role") {
    return role_resource(value, field);
  }
  if (k == "person") {
    const auto id = trimmed_text(interact_member(value, "id"));
    if (!id) {
      return std::unexpected(error(field, fmt::format(text::kPersonNeedsId, field)));
    }
    return json{{"kind", "person"}, {"id", *id}};
  }
  if (k == "ai") {
    if (!allow_ai) {
      return std::unexpected(error(field, fmt::format(text::kNoAi, field)));
    }
    json out = json{{"kind", "ai"}};
    if (const auto id = trimmed_text(interact_member(value, "id"))) {
      out["id"] = *id;
    }
    const json* requires_ = interact_member(value, "requires");
    if (requires_ != nullptr && !requires_->is_null()) {
      if (!requires_->is_object()) {
        return std::unexpected(error(field, fmt::format(text::kRequiresNotObject, field)));
      }
      out["requires"] = *requires_;
    }
    return out;
  }
  return std::unexpected(error(field, fmt::format(text::kKind, field)));
}

std::expected<std::optional<std::int64_t>, HumanInteractionError> positive_seconds(
    const json& interact, std::string_view key) {
  const json* value = interact_member(interact, key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  const double seconds = value->is_number() ? value->get<double>() : 0.0;
  if (!value->is_number() || !std::isfinite(seconds) || !(seconds > 0)) {
    return fail(code::kInvalidInteractDuration, key, fmt::format(text::kDuration, key));
  }
  const double ms = std::round(seconds * 1000.0);
  // 2^63 is the first double past the 64-bit range.
  if (ms >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(ms);
}

std::expected<std::optional<json>, HumanInteractionError> normalize_human_interaction(
    const json& step, bool has_timeout) {
  const json* interact = interact_member(step, "interact");
  if (interact == nullptr) {
    return std::nullopt;
  }
  if (!interact->is_object()) {
    return fail(code::kInvalidInteract, "interact", std::string(text::kNotObject));
  }
  for (const auto& [key, unused] : interact->items()) {
    if (!one_of(kInteractKeys, key)) {
      return fail(code::kInvalidInteract, key, fmt::format(text::kUnknownKey, key));
    }
  }
  json policy = json{{"schemaVersion", std::string(kSchemaVersion)}};
  for (const std::string_view key : kCopiedKeys) {
    if (const json* value = interact_member(*interact, key)) {
      policy[std::string(key)] = *value;
    }
  }
  if (const json* mode = interact_member(*interact, "selectMode")) {
    if (!mode->is_string() || !one_of(kSelectModes, mode->get_ref<const std::string&>())) {
      return fail(code::kInvalidInteract, "selectMode", std::string(text::kSelectMode));
    }
  } else {
    const json* choices = interact_member(*interact, "choices");
    policy["selectMode"] =
        choices != nullptr && choices->is_array() && !choices->empty() ? "single" : "freeform";
  }
  if (const json* assignee = interact_member(*interact, "assignee")) {
    auto resource = normalize_resource(*assignee, "assignee", false);
    if (!resource) {
      return std::unexpected(std::move(resource.error()));
    }
    policy["assignee"] = std::move(*resource);
  }
  auto timeout = positive_seconds(*interact, "timeoutSec");
  if (!timeout) {
    return std::unexpected(std::move(timeout.error()));
  }
  auto remind = positive_seconds(*interact, "remindEverySec");
  if (!remind) {
    return std::unexpected(std::move(remind.error()));
  }
  if (has_timeout && timeout->has_value()) {
    return fail(code::kInteractTimeoutConflict, "timeoutSec", std::string(text::kTimeoutConflict));
  }
  auto on_timeout = timeout_policy(*interact, timeout->has_value());
  if (!on_timeout) {
    return std::unexpected(std::move(on_timeout.error()));
  }
  if (timeout->has_value()) {
    policy["deadlineMs"] = **timeout;
    policy["onTimeout"] = std::move(*on_timeout);
  }
  if (remind->has_value()) {
    policy["remindEveryMs"] = **remind;
  }
  if (const json* decision = interact_member(*interact, "defaultDecision")) {
    policy["defaultDecision"] = *decision;
  }
  return policy;
}

void validate_human_interaction(std::string_view step_id,
                                const json& step,
                                validation::Diagnostics& diagnostics) {
  const auto result =
      normalize_human_interaction(step, step.is_object() && step.contains("timeout"));
  if (result) {
    return;
  }
  const HumanInteractionError& e = result.error();
  diagnostics.push_back(validation::InternalDiagnostic::error(
      e.code, fmt::format(text::kNodeMessage, step_id, e.message),
      fmt::format("steps.{}.interact.{}", step_id, e.field), std::string(step_id)));
}

}  // namespace workflow_engine::human
