#pragma once
// The human-interaction policy of a Pause or Review step: its `interact` block checked and
// normalized into the policy "br.workflow.human-interaction.v1" (assignee, choices, deadline,
// reminders and what happens on timeout). Validation reports a failure as a diagnostic; the
// evaluator builds the policy of a wait request from the same normalization. Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/diagnostic.hpp"

namespace workflow_engine::human {

inline constexpr std::string_view kSchemaVersion = "br.workflow.human-interaction.v1";

namespace code {
inline constexpr std::string_view kInvalidInteract = "INVALID_INTERACT";
inline constexpr std::string_view kInvalidInteractDuration = "INVALID_INTERACT_DURATION";
inline constexpr std::string_view kInteractTimeoutConflict = "INTERACT_TIMEOUT_CONFLICT";
inline constexpr std::string_view kInvalidInteractTimeoutPolicy = "INVALID_INTERACT_TIMEOUT_POLICY";
inline constexpr std::string_view kInteractDefaultDecisionRequired =
    "INTERACT_DEFAULT_DECISION_REQUIRED";
inline constexpr std::string_view kInvalidInteractAssignee = "INVALID_INTERACT_ASSIGNEE";
}  // namespace code

namespace text {
inline constexpr std::string_view kNotObject = "interact must be an object";
inline constexpr std::string_view kUnknownKey = "interact.{} is not a Spec 4.2 interact field";
inline constexpr std::string_view kSelectMode =
    "interact.selectMode must be single, multiple or freeform";
inline constexpr std::string_view kDuration =
    "interact.{} must be a number of seconds greater than 0";  // key
inline constexpr std::string_view kTimeoutConflict =
    "interact.timeoutSec and the step timeout route cannot both be set; one owner handles a "
    "timeout";
inline constexpr std::string_view kOnTimeoutNotObject =
    "interact.onTimeout must be an object with an action";
inline constexpr std::string_view kOnTimeoutNeedsTimeout =
    "interact.onTimeout needs interact.timeoutSec";
inline constexpr std::string_view kOnTimeoutAction =
    "interact.onTimeout.action must be remind, escalate, reassign or defaultDecision";
inline constexpr std::string_view kDefaultDecisionRequired =
    "interact.onTimeout defaultDecision needs interact.defaultDecision; without it a timeout can "
    "only remind, escalate or reassign";
inline constexpr std::string_view kOnTimeoutNeedsTo = "interact.onTimeout {} needs a to resource";
inline constexpr std::string_view kRoleNameEmpty = "interact.{} role name must not be empty";
inline constexpr std::string_view kRoleNeedsRole =
    "interact.{} of kind role needs a non-empty role";
inline constexpr std::string_view kMembersNotIds =
    "interact.{}.members must be non-empty account ids";
inline constexpr std::string_view kMembersNotArray = "interact.{}.members must be an array";
inline constexpr std::string_view kPersonNeedsId =
    "interact.{} of kind person needs a non-empty id";
inline constexpr std::string_view kNoAi =
    "interact.{} cannot be an AI resource; a human node hands work to AI only through onTimeout "
    "reassign";
inline constexpr std::string_view kRequiresNotObject = "interact.{}.requires must be an object";
inline constexpr std::string_view kKind = "interact.{}.kind must be person or role";
inline constexpr std::string_view kResourceShape =
    "interact.{} must be a role name or an object with a kind";
inline constexpr std::string_view kNodeMessage = "Node `{}`: {}";  // id, message
}  // namespace text

// A failure of the normalization: its stable code, the `interact` field it is about
// ("selectMode", "onTimeout.to", ...) and the message.
struct HumanInteractionError {
  std::string message;
  std::string field;
  std::string code;
  bool operator==(const HumanInteractionError&) const = default;
};

[[nodiscard]] HumanInteractionError error(std::string_view code,
                                          std::string_view field,
                                          std::string message);
// The assignee form: code INVALID_INTERACT_ASSIGNEE.
[[nodiscard]] HumanInteractionError error(std::string_view field, std::string message);

// Nothing when the step has no `interact` key; the normalized policy; or the first failure.
// `has_timeout` says whether the step has its own `timeout` key.
[[nodiscard]] std::expected<std::optional<nlohmann::json>, HumanInteractionError>
normalize_human_interaction(const nlohmann::json& step, bool has_timeout);

// The normalized resource (role, person or, where `allow_ai`, ai) found under `field`.
[[nodiscard]] std::expected<nlohmann::json, HumanInteractionError> normalize_resource(
    const nlohmann::json& value, std::string_view field, bool allow_ai);

// The duration under `key` of `interact` in milliseconds (halves away from zero, capped at the
// largest 64-bit value); nothing when absent or null.
[[nodiscard]] std::expected<std::optional<std::int64_t>, HumanInteractionError> positive_seconds(
    const nlohmann::json& interact, std::string_view key);

// Appends the failure of the step's `interact` block, if any, as an error diagnostic at
// "steps.{id}.interact.{field}".
void validate_human_interaction(std::string_view step_id,
                                const nlohmann::json& step,
                                validation::Diagnostics& diagnostics);

}  // namespace workflow_engine::human
